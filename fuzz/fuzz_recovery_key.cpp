// Arbitrary bytes as a typed recovery key: every text either gives a key pair, whose recovery
// key reads back to the same secret, or one of the reader's errors with its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_crypto/key_pair.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_recovery_key)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pair = api_crypto::key_pair::KeyPair::from_recovery_key(text);
  if (!pair) {
    if (pair.error().message().empty()) __builtin_trap();
    return 0;
  }
  const std::string written = pair->to_recovery_key();
  if (written.size() != api_crypto::key_pair::kRecoveryKeyLength) __builtin_trap();
  auto back = api_crypto::key_pair::KeyPair::from_recovery_key(written);
  if (!back || back->secret() != pair->secret()) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
