// Arbitrary text through the native collection import. Whatever it reads must come back stripped,
// and exporting it again must give a text that imports to the same collection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/quenlade_json.hpp"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = api_format::quenlade_json::import(text);
  if (!read) {
    if (read.error().message().empty()) std::abort();
    return 0;
  }
  if (!read->origin.empty() || read->revision != 0) std::abort();
  auto written = api_format::quenlade_json::export_text(*read);
  if (!written) return 0;
  auto again = api_format::quenlade_json::import(*written);
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
