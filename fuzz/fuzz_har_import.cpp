// Arbitrary text as a HAR document: every entry must end in a request, a note or the errors,
// never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/har.hpp"
#include "import_checks.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_har_import)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = api_format::har::import_with_report(text);
  if (!result && result.error().empty()) std::abort();
  // Every entry arrives or is noted, and an archive with no entries says so.
  if (result) fuzz_checks::require_arrived_or_named(true, result->collection, result->report);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
