// Feeds arbitrary text, as a damaged or hand-edited store could hold it, through the reader of
// a stored run result, and checks what must hold whatever the text:
// - it answers a result or a failure, never anything else;
// - a result that reads writes back to a text that reads again as the same result, and that
//   second text is stable (writing it once more gives the same bytes).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_core/json/document.hpp"
#include "api_core/run.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_run_result)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = api_core::json::from_text<api_core::run::RunResult>(text);
  if (!read) return 0;
  const auto written = api_core::json::to_compact(*read);
  if (!written) return 0;  // a value the writer refuses (a non-finite number) is not stored
  const auto again = api_core::json::from_text<api_core::run::RunResult>(*written);
  if (!again) std::abort();
  const auto rewritten = api_core::json::to_compact(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
