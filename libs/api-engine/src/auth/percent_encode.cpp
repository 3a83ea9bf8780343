/*
 * Percent-encodes bytes for use in a URL: ASCII letters, digits and "-", ".", "_" and "~" pass
 * through unchanged, and each other byte becomes "%" and two upper-case hex digits, so a space
 * gives "%20" and the byte 0xE9 gives "%E9".
 */
#include "api_engine/auth/percent_encode.hpp"

namespace api_engine::auth {

namespace {

bool unreserved(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

}  // namespace

std::string percent_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // A lower bound only, since an escaped byte takes three characters.
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) {
    if (unreserved(b)) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  return percent_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace api_engine::auth
