// Arbitrary bytes as a secret file, opened with a fixed key instead of one derived from a
// passphrase (the derivation would take all the time): the header checks, the seal, and the
// document reader behind it. Whatever opens must seal again and open to the same values.
#include <cstddef>
#include <cstdint>

#include "api_app/secret_file_format.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace ff = api_app::secrets::file_format;

QUENLADE_FUZZ_TARGET(fuzz_secret_file)(const std::uint8_t* data, std::size_t size) {
  static const api_crypto::Key32 kKey = [] {
    api_crypto::Key32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
  }();
  const api_crypto::ByteView contents(data, size);
  // The document reader alone, on the bytes as they come.
  (void)ff::parse_document(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto header = ff::check_header(contents);
  if (!header) return 0;
  auto values = ff::open(contents, *header, kKey);
  if (!values) return 0;
  auto sealed = ff::seal(*values, kKey, header->memory_kib, header->passes, header->salt);
  if (!sealed) __builtin_trap();
  const auto again_header = ff::check_header(*sealed);
  if (!again_header) __builtin_trap();
  auto again = ff::open(*sealed, *again_header, kKey);
  if (!again || *again != *values) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
