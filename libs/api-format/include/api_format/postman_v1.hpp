#pragma once
// Postman version 1 documents: a flat list of requests that name the folder they belong to.
// Version 1 carries no credentials that are read, so the secrets of the result are always empty.

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/headers.hpp"
#include "api_format/imported.hpp"

namespace api_format::postman_v1 {

// The document is a JSON object already; nothing fails.
Imported import_v1(const nlohmann::json& document);

// An array of {key or name, value} rows, or an object read in name order.
api_core::http::headers::Headers read_headers(const nlohmann::json* value, report::Report& report);

}  // namespace api_format::postman_v1
