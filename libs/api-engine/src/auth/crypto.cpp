/*
 * Wraps one-shot OpenSSL calls and returns their results in vectors cut to the length the library
 * reports. The two hash functions signal failure with an empty vector, `random_bytes` with an
 * error that carries OpenSSL's reason.
 */
#include "crypto.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace api_engine::auth::crypto {

namespace {

const EVP_MD* md_of(Hash hash) {
  switch (hash) {
    case Hash::md5:
      return EVP_md5();
    case Hash::sha256:
      return EVP_sha256();
    case Hash::sha512_256:
      return EVP_sha512_256();
  }
  // Reached only by a value outside the enumerators.
  return EVP_sha256();
}

}  // namespace

std::vector<std::uint8_t> digest(Hash hash, std::span<const std::uint8_t> bytes) {
  // Starts at the largest size OpenSSL needs for a digest and shrinks to `length` afterwards: 16
  // bytes for MD5, 32 for SHA-256.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md_of(hash), nullptr) != 1) {
    return {};
  }
  out.resize(length);
  return out;
}

std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           out.data(), &length) == nullptr) {
    return {};
  }
  out.resize(length);
  return out;
}

std::expected<std::vector<std::uint8_t>, api_core::error::Error> random_bytes(std::size_t count,
                                                                            std::string_view what) {
  std::vector<std::uint8_t> out(count);
  // Success is exactly 1, since failure may be 0 or -1. `count` must fit an `int`.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    ERR_error_string_n(code, reason, sizeof reason);
    return std::unexpected(api_core::error::Crypto{
        fmt::format("could not retrieve random bytes for {}: {}", what, reason)});
  }
  return out;
}

}  // namespace api_engine::auth::crypto
