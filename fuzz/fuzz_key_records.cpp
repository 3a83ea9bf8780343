// The shared-secrets server's answers as the device reads them: the lists of wrapped keys, sealed
// values, approvals, rotations and holders, and the four whole answers. None may crash or loop.

#include <cstddef>
#include <cstdint>
#include <span>

#include "api_app/json_keys.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_key_records)(const std::uint8_t* data, std::size_t size) {
  namespace json = api_app::json;
  const std::span<const std::uint8_t> text(data, size);
  (void)json::read_holders_from_slice(text);
  (void)json::read_sealed_list_from_slice(text);
  (void)json::read_wrapped_list_from_slice(text);
  (void)json::read_approval_from_slice(text);
  (void)json::read_rotations_from_slice(text);
  (void)json::read_keys_answer(text);
  (void)json::read_values_answer(text);
  (void)json::read_approvals_answer(text);
  (void)json::read_rotations_answer(text);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
