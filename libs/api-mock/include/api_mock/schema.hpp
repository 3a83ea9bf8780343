#pragma once
// Example values from schemas and request bodies checked against them, for routes built from an
// OpenAPI definition. Understood: "type", "enum", "example", "items", "properties", "required",
// "additionalProperties", the numeric bounds ("minimum", "maximum", "exclusiveMinimum",
// "exclusiveMaximum", as flags or as bounds of their own), string lengths and item counts when
// building, "allOf" (parts laid together) and "oneOf"/"anyOf" (the first choice), and local
// "$ref" members resolved against the definition `root` when one is given.
//
// Both are bounded whatever the schema: the builder below depth 7 and within 1000 nodes per
// generation, past which it gives null; a reference adds no level, and a chain of references
// that never reaches a schema ends after parse::MAX_REF_HOPS hops. Neither fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace api_mock::schema {

inline constexpr std::size_t kMaxDepth = 7;
inline constexpr std::uint64_t kMaxNodes = 1000;

struct SchemaError {
  std::string path;  // "$", "$.name", "$[0]", ...
  std::string message;
  friend bool operator==(const SchemaError&, const SchemaError&) = default;
};

// Whether `value` fits the type name ("integer|null" fits either; an unknown name fits all).
bool type_fits(std::string_view type, const nlohmann::json& value);

// An example value; `count` is shared by one whole generation and starts at 0.
nlohmann::json build_example(const nlohmann::json& schema, std::size_t depth, std::uint64_t& count,
                             const nlohmann::json* root = nullptr);

void validate(const nlohmann::json& schema, const nlohmann::json& value, const std::string& path,
              std::vector<SchemaError>& errors, const nlohmann::json* root = nullptr);

}  // namespace api_mock::schema
