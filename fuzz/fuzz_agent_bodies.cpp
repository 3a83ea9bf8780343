// Bytes as what a browser sends the agent and what the agent keeps: the body of POST /pair, the
// body of a call, and the paired-browsers file. Nothing may crash; a file that reads is written
// back and read again to the same records; names keep to their limit and stay UTF-8.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_agent/pairing.hpp"
#include "api_agent/routes.hpp"
#include "api_core/text.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace pairing = api_agent::pairing;

QUENLADE_FUZZ_TARGET(fuzz_agent_bodies)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)api_agent::routes::read_call(text);
  if (auto args = pairing::read_pair_args(text)) {
    const std::string code = pairing::without_white_space(args->code);
    if (code.size() > args->code.size()) __builtin_trap();
    const std::string name = pairing::browser_name(args->name);
    if (name.empty() || !api_core::text::is_valid_utf8(name) || name.size() > 400) __builtin_trap();
  }
  if (auto kept = pairing::read_paired_browsers(text)) {
    auto written = pairing::write_paired_browsers(*kept);
    if (written) {
      auto again = pairing::read_paired_browsers(*written);
      if (!again || *again != *kept) __builtin_trap();
    }
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
