// Arbitrary text as a HAR document: every entry must end in a request, a note or the errors,
// never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/har.hpp"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = api_format::har::import_with_report(text);
  if (!result && result.error().empty()) std::abort();
  return 0;
}
