// Arbitrary text as a request file: every block must end in requests and notes or the one error
// text, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/http.hpp"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::http::import(text);
  if (!imported && imported.error().empty()) std::abort();
  return 0;
}
