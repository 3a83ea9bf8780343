// JSON documents straight into the Postman version 1 reader (flat requests that name their
// folder, string headers, data rows), which the version detection of the whole import reaches
// only for some shapes: it never fails, and a document holding a request object never imports as
// nothing unnoted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_format/postman_v1.hpp"
#include "import_checks.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_postman_v1_import)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return 0;
  const auto imported = api_format::postman_v1::import_v1(document);
  const auto requests = document.find("requests");
  const bool carries = requests != document.end() && requests->is_array() &&
                       std::any_of(requests->begin(), requests->end(), [](const auto& r) { return r.is_object(); });
  fuzz_checks::require_arrived_or_named(carries, imported.collection, imported.report);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
