// Arbitrary bytes as an update manifest whose signature verifies: the fuzzer signs each input
// with a key of its own, so the reader's JSON side is reached, not only its signature check.
// Whatever the reader accepts belongs to the channel in effect, and an offer made from it serves
// this platform and is newer than the running version.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api_app/update/manifest.hpp"
#include "api_core/base64.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

// Holds one key pair, its minisign-style key file as the reader takes it, and the means to sign a
// manifest with it. The eight characters of key_id go into both the key and each signature line,
// so the two name the same key.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string key_id = "fuzzkey1";
  std::optional<api_app::update::Key> key;

  Signer() {
    if (sodium_init() < 0) __builtin_trap();
    // The seed is a constant and Ed25519 signing is deterministic, so an input gets the same
    // signature in every run and a crash replays.
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    // Two bytes of algorithm, eight of key id and 32 of public key make 42 bytes before base64.
    const std::string raw = "Ed" + key_id + std::string(public_key.begin(), public_key.end());
    const std::string file = "untrusted comment: fuzz key\n" + api_core::base64::encode(raw) + "\n";
    // The key file is base64-encoded once more as a whole, around the base64 line it already
    // contains; sign wraps its result the same way.
    auto made = api_app::update::Key::create(api_core::base64::encode(file));
    if (!made) __builtin_trap();
    key = std::move(*made);
  }

  std::string sign(std::string_view bytes) const {
    // The signature covers the 64-byte BLAKE2b hash, not the bytes themselves. The "ED" tag below
    // marks this prehashed form, while the key keeps "Ed".
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key.data());
    const std::string comment = "timestamp:0";
    // The second signature covers the first one followed by the comment, so the comment written
    // into the file must be exactly the one signed here.
    std::string global_message(signature.begin(), signature.end());
    global_message += comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key.data());
    const std::string line = "ED" + key_id + std::string(signature.begin(), signature.end());
    const std::string file = "untrusted comment: fuzz\n" + api_core::base64::encode(line) +
                             "\ntrusted comment: " + comment + "\n" +
                             api_core::base64::encode(std::string(global.begin(), global.end())) + "\n";
    return api_core::base64::encode(file);
  }
};

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_update_manifest)(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string signature = signer.sign(bytes);
  for (auto channel : {api_app::update::Channel::stable, api_app::update::Channel::beta}) {
    auto checked = api_app::update::read(*signer.key, channel, bytes, signature);
    if (!checked) {
      // A refusal is a normal result, but it has to carry a message.
      if (checked.error().empty()) __builtin_trap();
      continue;
    }
    if (checked->channel != channel) __builtin_trap();
    const auto running = api_app::update::Version::parse("0.1.0");
    if (!running) __builtin_trap();
    // No offer is fine for any bucket. The comparison is strict: with 0.1.0 running, an offer of
    // 0.1.0 traps and one of 0.1.1 passes.
    for (std::uint32_t bucket : {0u, 50u, 99u}) {
      auto offer = api_app::update::offer(*checked, *running, bucket, api_app::update::kPlatformKey);
      if (offer && !(*running < offer->version)) __builtin_trap();
    }
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
