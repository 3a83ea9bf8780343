#pragma once
// The bytes of the secret file, apart from its locking and its place on disk (secret_file.hpp):
//
//   0    8   "QUENLADS"
//   8    1   format version 1
//   9    4   Argon2id memory cost in KiB, little-endian (at most 262144)
//   13   4   Argon2id passes, little-endian (at most 8)
//   17  16   Argon2id salt
//   33  24   XChaCha20-Poly1305 nonce
//   57   n   ciphertext of the document
//   57+n 16  tag
//
// The whole 57-byte header is the seal's associated data, so no header byte changes unnoticed.
// The document is one JSON object of strings, keys in byte order, without white space; a reader
// takes any object of strings (the later of two equal keys wins).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api_crypto/primitives.hpp"

namespace api_app::secrets::file_format {

using Values = std::map<std::string, std::string, std::less<>>;
using Salt = std::array<std::uint8_t, 16>;
using Nonce = std::array<std::uint8_t, 24>;

inline constexpr std::string_view kMagic = "QUENLADS";
inline constexpr std::size_t kHeaderSize = 57;
inline constexpr std::uint32_t kMostMemoryKib = 262144;
inline constexpr std::uint32_t kMostPasses = 8;
inline constexpr std::uint32_t kDefaultMemoryKib = 19456;
inline constexpr std::uint32_t kDefaultPasses = 2;

struct Header {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  Salt salt{};
  Nonce nonce{};
};

// None when the file is damaged or from a newer version: 56 bytes or fewer, another magic or
// version, a cost past the limits.
std::optional<Header> check_header(api_crypto::ByteView contents);

enum class OpenFailure : std::uint8_t {
  // The tag does not match, or the sealed part is shorter than a tag.
  wrong_key,
  // The plaintext is not the document.
  damaged,
};

// The values of a file whose header passed `check_header`, opened with `key`. The plaintext is
// wiped before it is let go.
std::expected<Values, OpenFailure> open(api_crypto::ByteView contents, const Header& header,
                                        const api_crypto::Key32& key);

// The whole file for the values under a fresh nonce; none when the document is too large to
// seal.
std::optional<api_crypto::Bytes> seal(const Values& values, const api_crypto::Key32& key,
                                      std::uint32_t memory_kib, std::uint32_t passes,
                                      const Salt& salt);

// Argon2id (version 19, one lane, no secret or associated data) of the passphrase; the
// derivation's own text when it refuses the parameters.
std::expected<api_crypto::Key32, std::string> derive_key(std::string_view passphrase,
                                                        std::uint32_t memory_kib,
                                                        std::uint32_t passes, const Salt& salt);

// The document as written, and read back (none when it is not an object of strings).
std::string serialise(const Values& values);
std::optional<Values> parse_document(std::string_view text);

// Overwrites every value (and key) before the map goes.
void wipe_values(Values& values);

}  // namespace api_app::secrets::file_format
