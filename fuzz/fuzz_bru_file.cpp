// Arbitrary text as a Bruno request file, and every line of it as a "vars:secret" list line:
// the parse must end in a request or one of its error texts, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "api_format/bru.hpp"
#include "import_checks.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_bru_file)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  api_format::report::Report report;
  std::vector<api_format::curl::ImportedSecret> secrets;
  auto parsed = api_format::bru::parse_request(text, "folder/file.bru", report, secrets);
  if (!parsed && (parsed.error().empty() || !report.empty() || !secrets.empty())) std::abort();
  for (const auto& block : api_format::bru::blocks(text)) {
    for (const auto& line : block.lines) {
      api_format::bru::ListCursor cursor{line};
      while (auto entry = api_format::bru::next_list_entry(cursor))
        if (entry->name.empty()) std::abort();
    }
  }
  auto imported = api_format::bru::import(text);
  if (!imported && imported.error().empty()) std::abort();
  // One request file imports as its one request, or the report says why it did not.
  if (imported) fuzz_checks::require_arrived_or_named(true, imported->collection, imported->report);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
