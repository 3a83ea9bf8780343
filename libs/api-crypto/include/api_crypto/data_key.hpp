#pragma once
// A workspace's data key and the sealed form of a value.
//
// A data key is 32 random bytes and the version it has within its workspace; it is wiped when
// dropped. A sealed value is 45 + n bytes for a value of n bytes:
//
//   0       1   format version 1
//   1       4   the data key's version, big-endian
//   5      24   nonce, fresh for every seal
//   29      n   XChaCha20-Poly1305 ciphertext
//   29+n   16   tag
//
// Its associated data binds the value to its place: the label "xltusgs-nwnpjl/5", the version,
// and three context fields (this system gives the workspace id, the environment id and the
// variable's name), so a sealed value opens only where it was sealed. A data key travels between
// devices only wrapped for a key pair (`wrap_for` here, `KeyPair::unwrap_data_key` in
// key_pair.hpp): 81 bytes whose associated data binds the version and the caller's context.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "api_crypto/error.hpp"
#include "api_crypto/primitives.hpp"

namespace api_crypto::data_key {

// The three context fields of a sealed value, as bytes.
using SealContext = std::array<std::string_view, 3>;

inline constexpr std::string_view kSealLabel = "xltusgs-nwnpjl/5";
inline constexpr std::string_view kWrapLabel = "quenlad-wrap/1";
inline constexpr std::size_t kSealOverhead = 45;
inline constexpr std::size_t kWrappedSize = 81;

// The label's bytes, the number as unsigned 32-bit big-endian, then each field as its length
// (unsigned 64-bit big-endian) and its bytes. Takes one to three fields.
Bytes data_key_associated_data(std::string_view label, std::uint32_t number,
                               std::span<const std::string_view> fields);
// The associated data of a sealed value.
Bytes secret_label_associated_data(std::uint32_t version, const SealContext& context);

class DataKey {
 public:
  // 32 bytes from the operating system's random source.
  static DataKey generate(std::uint32_t version);
  // A data key with the given bytes (an unwrapped key, a test vector).
  static DataKey from_bytes(const Key32& key, std::uint32_t version);

  std::uint32_t version() const { return version_; }
  const Key32& bytes() const { return key_.bytes(); }

  // The sealed form of the value's UTF-8 bytes; Error::TooLarge at 2^38 - 64 bytes or more.
  std::expected<Bytes, Error> encrypt(const SealContext& context, std::string_view value) const;
  // The value, checked in this order: too short, format, version (before any cryptography),
  // the tag, UTF-8.
  std::expected<std::string, Error> decrypt(const SealContext& context, ByteView sealed) const;
  // The 81-byte wrapped form for the recipient's X25519 public key, under a new ephemeral key
  // pair each time; Error::KeyAgreement for a key of low order.
  std::expected<Bytes, Error> wrap_for(std::string_view context, const Key32& recipient) const;

 private:
  DataKey(const Key32& key, std::uint32_t version) : key_(key), version_(version) {}

  SecretKey key_;
  std::uint32_t version_ = 0;
};

// The wrapping key of one wrapping: HKDF-SHA256 with the ephemeral public key then the
// recipient's as the salt, the shared secret as the input and "quenlad-wrap/1" as the info.
Key32 wrapping_key(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient);

// What one wrapping of a data key is sealed with, on both sides: the wrapping key of the
// X25519 agreement, the associated data of the context and version, and the nonce, all zeros,
// which is never reused since every wrapping key seals exactly once.
struct Wrapping {
  SecretKey key;
  Bytes associated;
  static constexpr std::array<std::uint8_t, kNonceSize> kNonce{};
};
Wrapping wrapping(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient,
                  std::string_view context, std::uint32_t version);

}  // namespace api_crypto::data_key
