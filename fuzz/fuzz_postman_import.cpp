// Arbitrary text through the Postman import (both versions). It never fails on an item, so every
// JSON object must import; what it imports must also export.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/postman.hpp"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::postman::import_any(text);
  if (!imported) return 0;
  auto written = api_format::postman::export_text(imported->collection);
  if (!written || written->empty()) std::abort();
  (void)api_format::postman::export_notes(imported->collection);
  return 0;
}
