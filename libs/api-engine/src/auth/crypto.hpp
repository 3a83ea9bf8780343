#pragma once
// The few libcrypto operations the authentication schemes share: one-shot digests, HMAC-SHA-256
// and random bytes. Kept private to the engine so OpenSSL's headers stay out of public ones.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "api_core/error.hpp"

namespace api_engine::auth::crypto {

enum class Hash : std::uint8_t { md5, sha256, sha512_256 };

// The digest of `bytes`; the hash functions named here never fail on this path, so a failure of
// the library aborts nothing: it yields an empty result, which no caller can mistake for a hash.
std::vector<std::uint8_t> digest(Hash hash, std::span<const std::uint8_t> bytes);

// RFC 2104 with SHA-256; 32 bytes.
std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message);

// `count` bytes of the thread's cryptographically secure generator, or a Crypto failure naming
// what needed them.
std::expected<std::vector<std::uint8_t>, api_core::error::Error> random_bytes(std::size_t count,
                                                                            std::string_view what);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace api_engine::auth::crypto
