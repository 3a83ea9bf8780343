#pragma once
// Example values from schemas and request bodies checked against them, for routes built from an
// OpenAPI definition. Only "type", "enum", "example", "items", "properties", "required" and
// "additionalProperties" are understood; nested "$ref" members count as unknown keywords.
//
// The builder is bounded whatever the schema: below depth 7 and within 1000 nodes per generation,
// past which it gives null. Neither function fails.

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
nlohmann::json build_example(const nlohmann::json& schema, std::size_t depth, std::uint64_t& count);

void validate(const nlohmann::json& schema, const nlohmann::json& value, const std::string& path,
              std::vector<SchemaError>& errors);

}  // namespace api_mock::schema
