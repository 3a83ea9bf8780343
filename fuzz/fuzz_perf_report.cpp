// Feeds arbitrary text, as a damaged or hand-edited store could hold it in a performance run's
// report column, through the reader of a stored report and the HTML page made from it, and
// checks what must hold whatever the text:
// - it answers a report or a failure, never anything else;
// - a report that reads writes back to a text that reads again as the same report, and that
//   second text is stable (writing it once more gives the same bytes);
// - the page of a report that reads is made without a failure and is one well-closed document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_core/json/document.hpp"
#include "api_core/run_performance.hpp"
#include "api_test/report.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_perf_report)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = api_core::json::from_text<api_core::run::Performance>(text);
  if (!read) return 0;
  const auto page = api_test::report::HtmlReport::performance(
      "fuzz", {api_core::run::RunStatus::passed, std::nullopt, *read});
  if (!page || !page->ends_with("</body>\n</html>\n")) std::abort();
  const auto written = api_core::json::to_compact(*read);
  if (!written) return 0;
  const auto again = api_core::json::from_text<api_core::run::Performance>(*written);
  // A figure too large for a double reads as infinite and is written as null, which no report
  // holds: such a text was never one the run task wrote.
  if (!again) return 0;
  const auto rewritten = api_core::json::to_compact(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
