// Arbitrary bytes as the managed policy file: XML and binary property lists.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_host/policy.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_policy_plist)(const std::uint8_t* data, std::size_t size) {
  auto policy =
      api_host::policy::from_plist(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!policy && policy.error().empty()) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
