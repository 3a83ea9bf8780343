#pragma once
// The one percent-encoding of credentials: how an API key goes into a query, how Digest and the
// OAuth forms quote their values, and the encoded form of a secret that redaction also removes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace api_engine::auth {

// RFC 3986 unreserved bytes (A-Z, a-z, 0-9, "-", ".", "_", "~") stay; every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::span<const std::uint8_t> bytes);
std::string percent_encode(std::string_view text);

}  // namespace api_engine::auth
