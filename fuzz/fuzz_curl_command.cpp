// Arbitrary text as a curl command line: the tokenizer and the option reader must end in a
// request or one of their two error texts, never a crash or a hang. A request that comes back has
// its URL, or a note says what became of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_format/curl_command.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_curl_command)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)api_format::curl::tokenize(text);
  auto parsed = api_format::curl::parse(text);
  if (!parsed && parsed.error().empty()) std::abort();
  if (parsed && parsed->request.url.empty() && parsed->report.empty()) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
