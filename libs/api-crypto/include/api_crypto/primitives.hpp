#pragma once
// The few primitives the data keys, key pairs and the secret file are built from, each a thin
// call into libsodium or OpenSSL's libcrypto, so no caller includes either. Every function that
// takes a key takes it as bytes and keeps no copy; callers wipe their own buffers with `wipe`.
//
//   XChaCha20-Poly1305 (the IETF construction: HChaCha20 subkey, then RFC 8439) from libsodium;
//   ChaCha20-Poly1305 (RFC 8439), X25519 (RFC 7748), HKDF-SHA256 (RFC 5869) and SHA-256 from
//   libcrypto; random bytes from the operating system's source (libsodium's randombytes).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace api_crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kXNonceSize = 24;
inline constexpr std::size_t kNonceSize = 12;
// The longest plaintext either AEAD takes here is one byte short of this.
inline constexpr std::uint64_t kAeadLimit = (std::uint64_t{1} << 38) - 64;

// Overwrites the bytes with zeros in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::span<char> bytes);

// 32 key bytes that are wiped when they are moved from or destroyed, so a key held by a value
// leaves no copy behind in memory it no longer owns.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(const Key32& bytes) : bytes_(bytes) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
  SecretKey& operator=(SecretKey&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_);
    }
    return *this;
  }
  ~SecretKey() { wipe(bytes_); }

  const Key32& bytes() const { return bytes_; }

 private:
  Key32 bytes_{};
};

// Fills `out` from the operating system's random source. Never fails.
void random_bytes(std::span<std::uint8_t> out);

// ChaCha20-Poly1305 constructions: the ciphertext with its 16-byte tag appended. `seal` gives
// none only for a plaintext at or past kAeadLimit; `open` gives none for a wrong tag or a
// sealed text shorter than the tag. The tag is compared in constant time.
std::optional<Bytes> xchacha20poly1305_seal(const Key32& key,
                                            std::span<const std::uint8_t, kXNonceSize> nonce,
                                            ByteView associated, ByteView plaintext);
std::optional<Bytes> xchacha20poly1305_open(const Key32& key,
                                            std::span<const std::uint8_t, kXNonceSize> nonce,
                                            ByteView associated, ByteView sealed);
std::optional<Bytes> chacha20poly1305_seal(const Key32& key,
                                           std::span<const std::uint8_t, kNonceSize> nonce,
                                           ByteView associated, ByteView plaintext);
std::optional<Bytes> chacha20poly1305_open(const Key32& key,
                                           std::span<const std::uint8_t, kNonceSize> nonce,
                                           ByteView associated, ByteView sealed);

// X25519 of a scalar (clamped as RFC 7748 prescribes, the given bytes are left as they are) and
// a u-coordinate; none when the result is all zeros (a point of low order).
std::optional<Key32> x25519(const Key32& scalar, const Key32& u);
// X25519 of the scalar and the base point 9.
Key32 x25519_public(const Key32& scalar);

// HKDF with SHA-256: extract with `salt`, then expand with `info` into `out` (at most 8160
// bytes).
void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> sha256(ByteView data);

}  // namespace api_crypto
