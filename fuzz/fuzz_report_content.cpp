// Arbitrary bytes as text a report might carry and as a queued report file: the scanner answers
// for any text, and whatever the reader accepts either passes the check after trimming or is
// given up, and what passes stays within the size limit and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_app/reporting/report.hpp"
#include "api_app/reporting/scan.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_report_content)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto found = api_app::reporting::scan(text)) {
    if (found->empty()) __builtin_trap();
  }
  auto report = api_app::reporting::report_from_json(text);
  if (!report) return 0;
  auto fitted = api_app::reporting::build::fit(*report);
  if (!fitted) return 0;
  if (!fitted->check()) __builtin_trap();
  auto written = api_app::reporting::to_json(*fitted);
  if (!written || written->size() > api_app::reporting::kMaxReportBytes) __builtin_trap();
  auto again = api_app::reporting::report_from_json(*written);
  if (!again || !(*again == *fitted)) __builtin_trap();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
