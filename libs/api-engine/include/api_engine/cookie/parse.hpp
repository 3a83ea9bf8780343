#pragma once
// Reading one Set-Cookie header value into its parts, before any decision about the request that
// received it.
//
// `ParsedCookie` is what the header says and nothing more: the name and value, and the attributes
// the jar understands, each already read into its type. Whether the cookie may be stored, for
// which domain and path and until when, is the jar's decision (api_engine/cookie.hpp), made from
// a `ParsedCookie` and the request URL.
//
// Reading rules that callers rely on:
// - The header is split at every ";". The first piece must hold "="; the name is the text before
//   its first "=", the value the text after it, each trimmed of Unicode white space. Quotes stay.
// - Attribute names are matched ignoring ASCII case; unknown attributes are skipped; when an
//   attribute occurs more than once the last occurrence decides.
// - An unreadable Max-Age or Expires forgets an earlier valid one of the same attribute; an
//   unknown SameSite word clears it. None of these refuses the cookie.
//
// Text that is not valid UTF-8 is read as its lossy decoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/time.hpp"

namespace api_engine::cookie::parse {

// The parts of one Set-Cookie header value. Constructed only by `parse_set_cookie`; holds the
// attribute values as written (after trimming), not yet checked against any URL.
struct ParsedCookie {
  std::string name;   // non-empty
  std::string value;  // may be empty
  // Present when the header had the attribute, even with an empty value.
  std::optional<std::string> path;
  std::optional<std::string> domain;
  bool secure = false;
  bool http_only = false;
  // Seconds, as written; may be zero or negative (a deletion).
  std::optional<std::int64_t> max_age;
  std::optional<api_core::time::OffsetDateTime> expires;  // always at UTC
  // "lax", "none" or "strict".
  std::optional<std::string> same_site;
};

// None when the header has no "=" in its first piece or its name is empty.
std::optional<ParsedCookie> parse_set_cookie(std::string_view header);

// A Max-Age value: a signed 64-bit decimal integer with an optional leading sign and nothing
// else. None on an empty value, a lone sign, any other character, or overflow.
std::optional<std::int64_t> parse_max_age(std::string_view text);

// An Expires value in the form "[weekday, ]day month year hour:minute[:second] [zone]": the
// weekday is whatever precedes the first ", "; the day is 0-255 as written and must exist in the
// month; the month is a three-letter English abbreviation in any case; the year is taken as
// written (two digits mean the first century) within -9999..9999; the zone is ignored and UTC
// assumed. A third time piece that does not read counts as second 0.
std::optional<api_core::time::OffsetDateTime> parse_cookie_date(std::string_view text);

}  // namespace api_engine::cookie::parse
