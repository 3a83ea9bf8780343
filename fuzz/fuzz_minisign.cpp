// Arbitrary bytes as minisign texts: the key and signature files themselves, their Base64
// wrapping, and a verification of a fixed message against whatever key and signature decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api_app/update/key.hpp"
#include "api_core/base64.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_minisign)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)api_app::update::decode_public_key_file(text);
  (void)api_app::update::decode_signature_file(text);
  // The first line splits the input into a key and a signature, both as configured (Base64).
  const std::size_t split = text.find('\n');
  const std::string_view key_text = text.substr(0, split);
  const std::string_view signature_text =
      split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  auto key = api_app::update::Key::create(key_text);
  if (key) {
    auto checked = key->verify("manifest", signature_text);
    if (!checked && checked.error().empty()) __builtin_trap();
  } else if (key.error() != "The update key is not a minisign public key.") {
    __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
