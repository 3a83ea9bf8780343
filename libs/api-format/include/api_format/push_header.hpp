#pragma once
// The header conversion every importer shares.

#include <string_view>

#include "api_core/http/headers.hpp"

namespace api_format {

// Appends the header when its trimmed name is a header name and its value (taken as given, not
// trimmed) holds no NUL, LF or CR; otherwise leaves it out without a note. Earlier entries of the
// same name stay.
void push_header(api_core::http::headers::Headers& headers, std::string_view name,
                 std::string_view value);

}  // namespace api_format
