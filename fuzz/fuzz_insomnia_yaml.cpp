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

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::insomnia::import(text);
  if (!imported && imported.error().empty()) std::abort();
  if (imported) insomnia_checks::require_requests_arrive(text, *imported);
  return 0;
}
