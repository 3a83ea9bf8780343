/*
 * Obtains this device's key pair, and turns public keys into short codes that people can type and
 * compare. The key is sought in Held first, then in the secret store as Base64 text, and a new
 * pair is generated only when the store answers that it has none. What is found or made is kept in
 * Held, so later calls need not read the store.
 */
#include "api_app/crypto/identity.hpp"

#include <cstring>

#include "api_app/crypto/held.hpp"
#include "api_app/secrets.hpp"
#include "api_core/base64.hpp"

namespace api_app::crypto::identity {
namespace {

using error::CommandError;
using error::CommandErrorKind;

CommandError unreadable_device_key() {
  return CommandError(CommandErrorKind::storage,
                      "This device's key in the keychain cannot be read, so shared secrets cannot "
                      "be opened on this device.");
}

std::string_view identity_trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

Identity identity_from(const api_crypto::Key32& secret) {
  return Identity{api_crypto::key_pair::KeyPair::from_secret(secret)};
}

}  // namespace

std::expected<Identity, CommandError> Identity::of(secrets::SecretStore& store, Held& held) {
  if (auto cached = held.device_key()) {
    Identity out = identity_from(*cached);
    // The device key arrives as a copy, so this copy is wiped once the pair is built from it.
    api_crypto::wipe(*cached);
    return out;
  }
  // Serialised: a second first call waits here and then finds the key the first one kept.
  std::lock_guard creating(held.creating);
  if (auto cached = held.device_key()) {
    Identity out = identity_from(*cached);
    api_crypto::wipe(*cached);
    return out;
  }
  auto stored = store.read_secret(kDeviceKey);
  // A store that cannot be read ends the call here; going on as if no key existed would write a
  // new one over it.
  if (!stored) return std::unexpected(error::storage_failure(stored.error()));
  if (*stored) {
    std::string& text = **stored;
    auto decoded = api_core::base64::decode(identity_trim(text));
    api_crypto::wipe(std::span<char>(text.data(), text.size()));
    // Text that is not Base64, or does not decode to 32 bytes, is an error too, and the stored
    // entry is left as it stands.
    if (!decoded || decoded->size() != 32) {
      if (decoded) api_crypto::wipe(std::span<char>(decoded->data(), decoded->size()));
      return std::unexpected(unreadable_device_key());
    }
    api_crypto::Key32 secret{};
    std::memcpy(secret.data(), decoded->data(), 32);
    api_crypto::wipe(std::span<char>(decoded->data(), decoded->size()));
    held.keep_device_key(secret);
    Identity out = identity_from(secret);
    api_crypto::wipe(secret);
    return out;
  }
  auto pair = api_crypto::key_pair::KeyPair::generate();
  std::string encoded = api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(pair.secret().data()), pair.secret().size()));
  auto written = store.set(kDeviceKey, encoded);
  // Wiped before the result is looked at, so that both outcomes clear the encoded text.
  api_crypto::wipe(std::span<char>(encoded.data(), encoded.size()));
  if (!written) return std::unexpected(error::storage_failure(written.error()));
  // Kept only after the store has accepted it; a key held in memory alone would be gone at the
  // next start.
  held.keep_device_key(pair.secret());
  return Identity{std::move(pair)};
}

// Writes the first 80 bits of the key's SHA-256 as 16 symbols of 5 bits, in groups of four: 19
// characters with the hyphens. The alphabet leaves out I, L, O and U. A digest starting FF 00
// gives 11111 and 11100, so the code starts ZW.
std::string code(const api_crypto::Key32& public_key) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto digest = api_crypto::sha256(public_key);
  std::uint64_t high = 0;
  for (int i = 0; i < 8; ++i) high = (high << 8) | digest[static_cast<std::size_t>(i)];
  const std::uint64_t low = (std::uint64_t{digest[8]} << 8) | digest[9];
  std::string out;
  out.reserve(19);
  for (int s = 0; s < 16; ++s) {
    // Bit offset of the symbol within the 80 bits, most significant first.
    const int from = s * 5;
    std::uint32_t value = 0;
    for (int b = 0; b < 5; ++b) {
      const int bit = from + b;
      // Bits 0 to 63 come from high and 64 to 79 from low. Symbol 12 starts at bit 60 and takes
      // four bits from high and one from low.
      const std::uint64_t v = bit < 64 ? (high >> (63 - bit)) & 1 : (low >> (79 - bit)) & 1;
      value = (value << 1) | static_cast<std::uint32_t>(v);
    }
    if (s > 0 && s % 4 == 0) out.push_back('-');
    out.push_back(kAlphabet[value]);
  }
  return out;
}

std::string normalise_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '-' || c == ' ') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Compares without regard to case, spaces and hyphens, so ab12-cd34 matches AB12CD34. Text with a
// byte outside ASCII is refused.
bool same_code(std::string_view typed, std::string_view expected) {
  for (const std::string_view text : {typed, expected}) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  const std::string a = normalise_code(typed);
  const std::string b = normalise_code(expected);
  // Two texts with nothing left after normalising would otherwise count as equal.
  if (a.empty() || a.size() != b.size()) return false;
  // Differences are gathered over the full length, with no early exit at the first one.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace api_app::crypto::identity
