#pragma once
// YAML text as one JSON value, for readers that take a document in either form.
//
// The value is built here from the YAML reader's events, so every limit is ours: nesting (128),
// anchors and aliases (50,000 each), scalar bytes (64 MiB), the text itself (64 MiB, which also
// bounds comments), merge keys (10,000), the nodes and bytes kept under anchors (100,000 and
// 64 MiB) and what aliases replay (1,000,000 nodes, 64 MiB). A breach gives "the YAML is too large
// or too complex to read: " and which limit it passed, before memory grows with it. Scalars follow the YAML 1.2 core schema;
// infinities and not-a-number, which JSON cannot hold, stay text.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace api_format::yaml {

inline constexpr std::string_view kTooComplex = "the YAML is too large or too complex to read";

// Exactly one document; objects keep their members in name order.
std::expected<nlohmann::json, std::string> to_json(std::string_view text);

}  // namespace api_format::yaml
