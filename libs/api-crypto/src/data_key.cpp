/*
 * Seals secret values under a data key and wraps that data key for a recipient's X25519 public
 * key. Encryption writes a format byte, the key version, a random nonce and the ciphertext with
 * its tag; decryption checks the first two before it tries the cipher. The place a value belongs
 * to is not stored: both directions rebuild it as associated data, so a different place fails at
 * the tag. Wrapping uses a one-time key from an ephemeral key agreement, and the unwrapping side
 * must derive the same key and associated data through the same helper.
 */
#include "api_crypto/data_key.hpp"

#include <cstring>

namespace api_crypto::data_key {
namespace {

// Most significant byte first: the value 3 over 4 bytes becomes 00 00 00 03. Bits above the
// requested width are dropped.
void seal_put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

ByteView seal_bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool seal_is_utf8(ByteView bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    std::size_t extra = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      extra = 1;
      c = b & 0x1f;
    } else if ((b & 0xf0) == 0xe0) {
      extra = 2;
      c = b & 0x0f;
    } else if ((b & 0xf8) == 0xf0) {
      extra = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    // With 5 bytes in all, a two-byte lead at index 4 gives 4 + 1 >= 5 and is refused here, before
    // the loop would read past the end.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) return false;
      c = (c << 6) | (bytes[i + k] & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // The bit patterns alone would let through overlong forms and surrogates. C0 80 decodes to 0,
    // below the least value 0x80 for two bytes, and ED A0 80 decodes to 0xd800; both are refused.
    if (c < kLeast[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Changing this layout, the field order or a label makes values and wrapped keys that were sealed
// before fail to open, because both sides rebuild these bytes rather than store them.
Bytes data_key_associated_data(std::string_view label, std::uint32_t number,
                               std::span<const std::string_view> fields) {
  std::size_t size = label.size() + 4;
  for (const auto field : fields) size += 8 + field.size();
  Bytes out;
  out.reserve(size);
  out.insert(out.end(), label.begin(), label.end());
  seal_put_be(out, number, 4);
  for (const auto field : fields) {
    seal_put_be(out, field.size(), 8);
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

Bytes secret_label_associated_data(std::uint32_t version, const SealContext& context) {
  return data_key_associated_data(kSealLabel, version, context);
}

DataKey DataKey::generate(std::uint32_t version) {
  Key32 key{};
  random_bytes(key);
  DataKey out(key, version);
  // The key object holds the secret by now, so the stack array is cleared before returning.
  wipe(key);
  return out;
}

DataKey DataKey::from_bytes(const Key32& key, std::uint32_t version) {
  return DataKey(key, version);
}

std::expected<Bytes, Error> DataKey::encrypt(const SealContext& context,
                                             std::string_view value) const {
  std::array<std::uint8_t, kXNonceSize> nonce{};
  random_bytes(nonce);
  const Bytes associated = secret_label_associated_data(version_, context);
  if (value.size() >= kAeadLimit) return std::unexpected(errors::TooLarge{});
  auto sealed = xchacha20poly1305_seal(key_.bytes(), nonce, associated, seal_bytes_of(value));
  if (!sealed) return std::unexpected(errors::TooLarge{});
  Bytes out;
  out.reserve(1 + 4 + kXNonceSize + sealed->size());
  out.push_back(1);
  // The version is readable without the key, which lets decrypt name a wrong version. It is also
  // part of the associated data, so it cannot be altered unnoticed.
  seal_put_be(out, version_, 4);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::expected<std::string, Error> DataKey::decrypt(const SealContext& context,
                                                   ByteView sealed) const {
  // Has to come first: the reads below use fixed offsets, the version in bytes 1 to 4 and the
  // nonce from byte 5.
  if (sealed.size() < kSealOverhead) return std::unexpected(errors::Invalid{kSecretValue, kTooShort});
  if (sealed[0] != 1) return std::unexpected(errors::Invalid{kSecretValue, kUnknownFormat});
  const std::uint32_t found = (std::uint32_t{sealed[1]} << 24) | (std::uint32_t{sealed[2]} << 16) |
                              (std::uint32_t{sealed[3]} << 8) | std::uint32_t{sealed[4]};
  // Checked before the cipher, so a value under another version reports both numbers instead of a
  // plain decryption failure.
  if (found != version_) return std::unexpected(errors::KeyVersion{found, version_});
  const Bytes associated = secret_label_associated_data(found, context);
  const std::span<const std::uint8_t, kXNonceSize> nonce(sealed.data() + 5, kXNonceSize);
  auto opened = xchacha20poly1305_open(key_.bytes(), nonce, associated, sealed.subspan(5 + kXNonceSize));
  if (!opened) return std::unexpected(errors::Decrypt{});
  // Runs after the tag has been verified, so this failure means the sealer encrypted bytes that
  // were not text. The plaintext is wiped on this path as well.
  if (!seal_is_utf8(*opened)) {
    wipe(*opened);
    return std::unexpected(errors::Invalid{kSecretValue, kNotUtf8});
  }
  std::string text(opened->begin(), opened->end());
  wipe(*opened);
  return text;
}

// Both public keys go into the salt, ephemeral first, which ties the derived key to this exact
// exchange. Swapping the two halves on one side would give a different key.
Key32 wrapping_key(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient) {
  std::array<std::uint8_t, 64> salt{};
  std::memcpy(salt.data(), ephemeral_public.data(), 32);
  std::memcpy(salt.data() + 32, recipient.data(), 32);
  Key32 out{};
  hkdf_sha256(salt, shared, seal_bytes_of(kWrapLabel), out);
  return out;
}

// Shared by wrap_for and KeyPair::unwrap_data_key, so the two cannot drift apart in how they
// derive the key or the associated data.
Wrapping wrapping(const Key32& shared, const Key32& ephemeral_public, const Key32& recipient,
                  std::string_view context, std::uint32_t version) {
  Key32 key = wrapping_key(shared, ephemeral_public, recipient);
  Wrapping out{SecretKey(key), {}};
  wipe(key);
  const std::string_view fields[] = {context};
  out.associated = data_key_associated_data(kWrapLabel, version, fields);
  return out;
}

std::expected<Bytes, Error> DataKey::wrap_for(std::string_view context,
                                              const Key32& recipient) const {
  Key32 ephemeral{};
  random_bytes(ephemeral);
  const Key32 ephemeral_public = x25519_public(ephemeral);
  auto shared = x25519(ephemeral, recipient);
  // Wiped before the result is checked, so the ephemeral secret is cleared on the failure path
  // too. Its public half was computed above and is all the recipient needs.
  wipe(ephemeral);
  if (!shared) return std::unexpected(errors::KeyAgreement{});
  const Wrapping sealing = wrapping(*shared, ephemeral_public, recipient, context, version_);
  wipe(*shared);
  // A constant nonce does not repeat under one key here, since each call draws a new ephemeral
  // secret and so derives a new wrapping key.
  auto sealed = chacha20poly1305_seal(sealing.key.bytes(), Wrapping::kNonce, sealing.associated,
                                      key_.bytes());
  Bytes out;
  out.reserve(kWrappedSize);
  out.push_back(1);
  out.insert(out.end(), ephemeral_public.begin(), ephemeral_public.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

}  // namespace api_crypto::data_key
