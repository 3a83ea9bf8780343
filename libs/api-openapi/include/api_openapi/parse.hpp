#pragma once
// The reader of API descriptions: text to a JSON value (JSON first, then YAML), and a JSON value
// to the document model. Lenient by design: only three faults stop it (text that is neither JSON
// nor YAML, a value that is not an object, a missing "paths" object outside OpenAPI 3.1);
// everything else of unexpected shape is skipped. Pure functions, safe on any thread.
//
// Only local references ("#" and a JSON Pointer) are ever resolved: a reference to another file or
// a URL names nothing, so reading a document never touches the file system or the network. Every
// chain of references is cut after MAX_REF_HOPS hops, and the JSON and YAML readers cap nesting,
// so neither a cycle nor a deep document can loop or exhaust the stack.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_openapi/model.hpp"

namespace api_openapi::parse {

inline constexpr std::size_t MAX_REF_HOPS = 32;

// The reader's (and the lint configuration reader's) failure: one lower-case text.
class ParseError {
 public:
  explicit ParseError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  std::string text_;
};

std::expected<nlohmann::json, ParseError> parse_text(std::string_view text);
std::expected<model::Document, ParseError> parse_value(nlohmann::json value);

// The value a local reference names inside `root`, or null when it names nothing.
const nlohmann::json* resolve_pointer(const nlohmann::json& root, std::string_view reference);

// Follows the "$ref" chain that starts at `value`, at most MAX_REF_HOPS hops; stops at the last
// object reached when a reference does not resolve.
const nlohmann::json& follow(const nlohmann::json& root, const nlohmann::json& value);

// A JSON Pointer segment: "~" written "~0", then "/" written "~1".
std::string escape_segment(std::string_view segment);

// A Swagger 2.0 document's "basePath" as the server URL takes it; empty when it names none.
std::string base_path(const nlohmann::json& root);

}  // namespace api_openapi::parse
