/*
 * Gives the parsed model its text forms and lookups, reading the fields of the document and its
 * operations without changing them.
 */
#include "api_openapi/model.hpp"

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"

namespace api_openapi::model {

std::string_view to_string(ParameterLocation location) {
  switch (location) {
    case ParameterLocation::Path:
      return "path";
    case ParameterLocation::Query:
      return "query";
    case ParameterLocation::Header:
      return "header";
    case ParameterLocation::Cookie:
      return "cookie";
  }
  return "query";
}

// A "get" with operationId listPets gives "GET listPets"; without an id, the path stands in, as in
// "GET /pets".
std::string Operation::key() const {
  std::string out;
  for (const char c : method) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  out.push_back(' ');
  out += operation_id ? *operation_id : path;
  return out;
}

const Operation* Document::find(std::string_view method, std::string_view path) const {
  for (const auto& operation : operations) {
    // The path must match exactly, the method in any ASCII case.
    if (operation.path == path && api_core::text::equals_ignoring_ascii_case(operation.method, method)) {
      return &operation;
    }
  }
  return nullptr;
}

const nlohmann::json& Document::root() const {
  // Static, so the returned reference outlives the call when there is no raw document.
  static const nlohmann::json kNull;
  return raw ? *raw : kNull;
}

}  // namespace api_openapi::model
