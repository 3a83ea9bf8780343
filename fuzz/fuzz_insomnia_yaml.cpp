// YAML text through the Insomnia import, seeded with YAML exports (the resource list and the
// version 5 collection document), so the YAML reader's anchors, merge keys and block scalars meet
// the importer: every input ends in a collection or an error text, and an export holding a
// request never imports as nothing unnoted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/insomnia.hpp"
#include "insomnia_checks.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_insomnia_yaml)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::insomnia::import(text);
  if (!imported && imported.error().empty()) std::abort();
  if (imported) insomnia_checks::require_requests_arrive(text, *imported);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
