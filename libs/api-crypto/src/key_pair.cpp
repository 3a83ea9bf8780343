/*
 * Holds an X25519 key pair, converts its secret to and from a typed recovery key, and opens data
 * keys wrapped for its public key. The recovery text is the 32 secret bytes followed by the first
 * 3 bytes of their SHA-256, written in base 32. Reading it back drops separators, maps lookalike
 * letters, checks the symbol count and then recomputes the digest bytes, so a mistyped key is
 * reported and not turned into another secret. Intermediate buffers that hold secret bits are
 * wiped along the way.
 */
#include "api_crypto/key_pair.hpp"

#include <cstring>

namespace api_crypto::key_pair {
namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 32 secret bytes plus 3 check bytes make 280 bits, which is exactly 56 symbols of 5 bits, so no
// padding is needed.
constexpr std::size_t kRecoveryBytes = 35;

// The White_Space property of Unicode, every code point of it.
bool recovery_is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// The next scalar value of `text` from `at`, moving `at` past it; bytes that are not UTF-8 read
// as U+FFFD, one byte at a time.
char32_t recovery_next_character(std::string_view text, std::size_t& at) {
  const auto b = static_cast<std::uint8_t>(text[at]);
  if (b < 0x80) {
    ++at;
    return b;
  }
  std::size_t extra = 0;
  char32_t c = 0;
  if ((b & 0xe0) == 0xc0) {
    extra = 1;
    c = b & 0x1f;
  } else if ((b & 0xf0) == 0xe0) {
    extra = 2;
    c = b & 0x0f;
  } else if ((b & 0xf8) == 0xf0) {
    extra = 3;
    c = b & 0x07;
  } else {
    ++at;
    return 0xfffd;
  }
  // The sequence is cut off by the end of the text. Moving one byte on, rather than to the end,
  // lets the bytes after it be read on their own.
  if (at + extra >= text.size()) {
    ++at;
    return 0xfffd;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<std::uint8_t>(text[at + k]);
    if ((next & 0xc0) != 0x80) {
      ++at;
      return 0xfffd;
    }
    c = (c << 6) | (next & 0x3f);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++at;
    return 0xfffd;
  }
  at += extra + 1;
  return c;
}

// The symbol's value, or -1 for a character no recovery key uses.
int recovery_symbol_value(char32_t c) {
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  // The alphabet leaves out I, L, O and U. The first three are read as the digits they resemble; U
  // has no lookalike here and ends up as -1.
  if (c == U'O') return 0;
  if (c == U'I' || c == U'L') return 1;
  // Must precede the cast to char below: U+0141 would be narrowed to 0x41 and pass for the letter
  // A.
  if (c >= 0x80) return -1;
  const auto at = kCrockford.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

// The public key is computed from the argument, not from secret_, so it does not depend on the
// order in which the members are initialised.
KeyPair::KeyPair(const Key32& secret) : secret_(secret), public_(x25519_public(secret)) {}

KeyPair KeyPair::generate() {
  Key32 secret{};
  random_bytes(secret);
  KeyPair out(secret);
  wipe(secret);
  return out;
}

KeyPair KeyPair::from_secret(const Key32& secret) { return KeyPair(secret); }

std::string KeyPair::to_recovery_key() const {
  std::array<std::uint8_t, kRecoveryBytes> buffer{};
  std::memcpy(buffer.data(), secret_.bytes().data(), 32);
  auto digest = sha256(secret_.bytes());
  std::memcpy(buffer.data() + 32, digest.data(), 3);
  wipe(digest);
  std::string out;
  out.reserve(kRecoveryKeyLength);
  std::size_t symbols = 0;
  // Five bytes are 40 bits, or eight whole symbols, so each block stands alone. Bytes 00 01 02 03
  // 04 split into 0, 0, 0, 16, 4, 0, 24, 4 and are written as 000G-40R4.
  for (std::size_t block = 0; block < kRecoveryBytes; block += 5) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 5; ++k) bits = (bits << 8) | buffer[block + k];
    for (int s = 7; s >= 0; --s) {
      // The dash goes before a symbol, never after one, so the text does not end in a dash: 56
      // symbols and 13 dashes.
      if (symbols > 0 && symbols % 4 == 0) out.push_back('-');
      out.push_back(kCrockford[(bits >> (5 * s)) & 0x1f]);
      ++symbols;
    }
    bits = 0;
  }
  wipe(buffer);
  return out;
}

std::expected<KeyPair, Error> KeyPair::from_recovery_key(std::string_view text) {
  std::array<std::uint8_t, kRecoveryKeySymbols> symbols{};
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = recovery_next_character(text, at);
    if (c == U'-' || recovery_is_space(c)) continue;
    const int value = recovery_symbol_value(c);
    if (value < 0) {
      wipe(symbols);
      return std::unexpected(errors::RecoveryKeyCharacter{c});
    }
    // Symbols past the array are counted but not stored, so the length error can give the real
    // number, such as 57.
    if (count < kRecoveryKeySymbols) symbols[count] = static_cast<std::uint8_t>(value);
    ++count;
  }
  if (count != kRecoveryKeySymbols) {
    wipe(symbols);
    return std::unexpected(errors::RecoveryKeyLength{count});
  }
  std::array<std::uint8_t, kRecoveryBytes> buffer{};
  for (std::size_t block = 0; block < 7; ++block) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 8; ++k) bits = (bits << 5) | symbols[block * 8 + k];
    for (std::size_t k = 0; k < 5; ++k)
      buffer[block * 5 + k] = static_cast<std::uint8_t>(bits >> (8 * (4 - k)));
  }
  wipe(symbols);
  Key32 secret{};
  std::memcpy(secret.data(), buffer.data(), 32);
  auto digest = sha256(secret);
  // A wrong symbol that is still in the alphabet is caught here, except for a 1 in 2^24 chance
  // that the three digest bytes agree anyway.
  const bool matches = std::memcmp(digest.data(), buffer.data() + 32, 3) == 0;
  wipe(digest);
  wipe(buffer);
  if (!matches) {
    wipe(secret);
    return std::unexpected(errors::RecoveryKeyTypo{});
  }
  KeyPair out(secret);
  wipe(secret);
  return out;
}

// The wrapped form does not carry its version or context. Both go into the associated data, so a
// wrong one shows up as Unwrap, the same as altered bytes or another device.
std::expected<data_key::DataKey, Error> KeyPair::unwrap_data_key(std::string_view context,
                                                                 std::uint32_t version,
                                                                 ByteView wrapped) const {
  if (wrapped.size() != data_key::kWrappedSize)
    return std::unexpected(errors::Invalid{kWrappedDataKey, kWrongLength});
  if (wrapped[0] != 1) return std::unexpected(errors::Invalid{kWrappedDataKey, kUnknownFormat});
  Key32 ephemeral{};
  std::memcpy(ephemeral.data(), wrapped.data() + 1, 32);
  auto shared = x25519(secret_.bytes(), ephemeral);
  if (!shared) return std::unexpected(errors::KeyAgreement{});
  // public_ must be the key the sender used as recipient, because it is part of the salt for the
  // wrapping key.
  const data_key::Wrapping sealing = data_key::wrapping(*shared, ephemeral, public_, context, version);
  wipe(*shared);
  // The body starts at 33, after the format byte and the 32-byte ephemeral key.
  auto opened = chacha20poly1305_open(sealing.key.bytes(), data_key::Wrapping::kNonce,
                                      sealing.associated, wrapped.subspan(33));
  // The size test guards the 32-byte copy below.
  if (!opened || opened->size() != 32) return std::unexpected(errors::Unwrap{});
  Key32 bytes{};
  std::memcpy(bytes.data(), opened->data(), 32);
  wipe(*opened);
  auto out = data_key::DataKey::from_bytes(bytes, version);
  wipe(bytes);
  return out;
}

}  // namespace api_crypto::key_pair
