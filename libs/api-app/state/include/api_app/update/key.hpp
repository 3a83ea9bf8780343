#pragma once
// The publisher's minisign public key and the checks of minisign signatures made with it.
//
// Configured keys and signature files are the standard Base64 of the minisign text (the key
// file: an untrusted comment and the key line; the signature: an untrusted comment, the
// signature line, the trusted comment and the global signature). Only signatures over the
// BLAKE2b-512 hash of the data are accepted; the older kind that signs the data itself is not.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace api_app::update {

// A decoded minisign public key: its key id and Ed25519 public key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// A decoded minisign signature, kept as it stands until it is verified.
struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED": over the BLAKE2b-512 hash; "Ed": legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Decoders of the minisign texts themselves (not their Base64 wrapping). The error is a short
// lower-case reason, for diagnostics only.
std::expected<PublicKey, std::string> decode_public_key_file(std::string_view text);
std::expected<Signature, std::string> decode_signature_file(std::string_view text);

class Key {
 public:
  // The configured text: white space around it is ignored, then Base64 of a minisign public-key
  // file. Any failure is "The update key is not a minisign public key.".
  static std::expected<Key, std::string> create(std::string_view configured);

  explicit Key(PublicKey key) : key_(key) {}
  const PublicKey& public_key() const { return key_; }

  // Checks `signature_text` (Base64 of a minisign signature, white space around it ignored) over
  // `data` exactly as given. Fails with "the signature is not a minisign signature" or "the
  // signature does not verify under the update key".
  std::expected<void, std::string> verify(std::string_view data,
                                          std::string_view signature_text) const;

  // The same check over data whose BLAKE2b-512 hash is already known, for downloads hashed while
  // they arrive.
  std::expected<void, std::string> verify_prehashed(const std::array<std::uint8_t, 64>& hash,
                                                    std::string_view signature_text) const;

 private:
  PublicKey key_;
};

// Incremental BLAKE2b-512, the hash minisign signs.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

}  // namespace api_app::update
