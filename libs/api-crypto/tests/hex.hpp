/*
 * Small conversions between hexadecimal text, byte strings and fixed-size keys, shared by the
 * tests.
 */
#pragma once
// Hexadecimal for the tests' vectors and for talking to the Python peers.

#include <cstdint>
#include <string>
#include <string_view>

#include "api_crypto/primitives.hpp"

namespace crypto_test {

// Expects the digits 0-9 and lowercase a-f and does not report others. A trailing odd digit is
// ignored: "abc" gives the single byte ab.
inline api_crypto::Bytes unhex(std::string_view text) {
  api_crypto::Bytes out;
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>(c - 'a' + 10);
  };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>((nibble(text[i]) << 4) | nibble(text[i + 1])));
  return out;
}

// Shorter input leaves the remaining bytes zero, and longer input is cut at 32 bytes.
inline api_crypto::Key32 key32(std::string_view text) {
  const auto bytes = unhex(text);
  api_crypto::Key32 out{};
  for (std::size_t i = 0; i < out.size() && i < bytes.size(); ++i) out[i] = bytes[i];
  return out;
}

// Lowercase with two digits per byte, so unhex reads the result back.
inline std::string hex(api_crypto::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Does not copy: the text has to outlive the returned view.
inline api_crypto::ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace crypto_test
