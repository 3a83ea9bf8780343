// Arbitrary bytes as a PKCS#12 file: the first byte says how many of the following bytes (at
// most 32) are the passphrase, the rest is the file. Whatever the bytes, the reader answers one
// of its sentences or an identity in PEM, and never takes more than its work budget.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api_app/commands/certificates.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_read_pkcs12)(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pass_length = std::min<std::size_t>(data[0] % 33, size - 1);
  const std::string passphrase(reinterpret_cast<const char*>(data + 1), pass_length);
  const std::span<const std::uint8_t> file(data + 1 + pass_length, size - 1 - pass_length);
  auto read = api_app::commands::certificates::read_pkcs12(file, passphrase);
  if (read) {
    if (read->chain.rfind("-----BEGIN CERTIFICATE-----\n", 0) != 0) __builtin_trap();
    if (read->key.rfind("-----BEGIN PRIVATE KEY-----\n", 0) != 0) __builtin_trap();
    return 0;
  }
  static constexpr std::array<std::string_view, 6> kSentences = {
      "That passphrase doesn't open the file. Check it and try again.",
      "The file is encrypted in a way Quenlade can't read. Export it again with AES-256 or 3DES.",
      "The file couldn't be read as PKCS#12. Check that it is a .p12 or .pfx file.",
      "The file holds no private key. Add its certificates as a CA certificate in PEM, or export "
      "the file again with the key.",
      "The file holds more than one private key. Export only the identity this host needs.",
      "The file holds a private key without its certificate. Export the file again with the "
      "certificate.",
  };
  for (std::string_view sentence : kSentences) {
    if (read.error().message() == sentence) return 0;
  }
  __builtin_trap();
}

}  // namespace QUENLADE_FILE_ID
