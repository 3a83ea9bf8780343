#pragma once
// Postman version 1 documents: a flat list of requests that name the folder they belong to.
// Credentials of a request's auth helper are moved into imported secrets, as for version 2.x.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/headers.hpp"
#include "api_format/imported.hpp"

namespace api_format::postman_v1 {

// The document is a JSON object already; nothing fails.
Imported import_v1(const nlohmann::json& document);

// One line of the text form of headers: "Name: value", switched off when it starts with "//".
struct HeaderLine {
  std::string name;
  std::string value;
  bool disabled = false;
};
std::vector<HeaderLine> header_lines(std::string_view text);

// An array of {key or name, value} rows, "Name: value" lines, or an object read in name order.
api_core::http::headers::Headers read_headers(const nlohmann::json* value, report::Report& report);

}  // namespace api_format::postman_v1
