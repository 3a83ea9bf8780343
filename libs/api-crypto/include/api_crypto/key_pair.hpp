#pragma once
// A device's (or a recovery holder's) X25519 key pair, the opening of a wrapped data key, and the
// recovery key text.
//
// The secret is kept exactly as drawn (not clamped; X25519 clamps it each time it is used), and
// the public key is always recomputed from it, so a stored secret is the whole key pair.
//
// A recovery key is the secret and the first 3 bytes of its SHA-256, 35 bytes in Crockford's
// Base32 (56 symbols, most significant bits first), written as 14 groups of 4 joined by "-".
// Reading one skips white space and "-", takes lower case, O for 0 and I or L for 1, and tells a
// wrong symbol, a wrong count and a typo (the check bytes) apart.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api_crypto/data_key.hpp"
#include "api_crypto/error.hpp"
#include "api_crypto/primitives.hpp"

namespace api_crypto::key_pair {

inline constexpr std::size_t kRecoveryKeySymbols = 56;
inline constexpr std::size_t kRecoveryKeyLength = 69;

class KeyPair {
 public:
  static KeyPair generate();
  static KeyPair from_secret(const Key32& secret);
  static std::expected<KeyPair, Error> from_recovery_key(std::string_view text);

  const Key32& secret() const { return secret_.bytes(); }
  const Key32& public_key() const { return public_; }

  std::string to_recovery_key() const;
  // The data key of `version` from its 81-byte wrapped form; the context and version must be
  // those of the wrapping.
  std::expected<data_key::DataKey, Error> unwrap_data_key(std::string_view context,
                                                          std::uint32_t version,
                                                          ByteView wrapped) const;

 private:
  explicit KeyPair(const Key32& secret);

  SecretKey secret_;
  Key32 public_{};
};

}  // namespace api_crypto::key_pair
