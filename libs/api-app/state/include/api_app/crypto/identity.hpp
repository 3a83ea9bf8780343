#pragma once
// This device's X25519 key pair for shared secrets, kept in the secret store under
// "crypto/device-key" as its 32 secret bytes in standard Base64 (the public key is recomputed
// each time), created on first use; and the approval code that stands for a public key, so that
// two people can check they approve the right device.

#include <expected>
#include <string>
#include <string_view>

#include "api_app/error.hpp"
#include "api_crypto/key_pair.hpp"

namespace api_app::secrets {
class SecretStore;
}

namespace api_app::crypto {
class Held;
}

namespace api_app::crypto::identity {

inline constexpr std::string_view kDeviceKey = "crypto/device-key";

struct Identity {
  api_crypto::key_pair::KeyPair pair;

  // The cached key when there is one; otherwise the stored key, or a new one stored first. The
  // first read or creation is serialised on `held.creating`, so two first calls on a device
  // without a key cannot each store a different one. Blocks on the store: call it from blocking
  // work.
  static std::expected<Identity, error::CommandError> of(secrets::SecretStore& store, Held& held);
};

// The first 80 bits of the public key's SHA-256 in Crockford's Base32, as four groups of four
// joined by "-": 19 characters.
std::string code(const api_crypto::Key32& public_key);
// Without "-" and spaces, ASCII letters in upper case; nothing else is folded.
std::string normalise_code(std::string_view text);
// Whether a typed code is the expected one: ASCII only, the same non-empty normalised text,
// compared in constant time.
bool same_code(std::string_view typed, std::string_view expected);

}  // namespace api_app::crypto::identity
