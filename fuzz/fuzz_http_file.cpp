// Arbitrary text as a request file: every block must end in requests and notes or the one error
// text, never a crash or a hang. A file that imports holds a request with its URL, and none of
// the lines that the reader names as handler or script text ever reaches a body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api_format/http.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_http_file)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::http::import(text);
  if (!imported && imported.error().empty()) std::abort();
  if (!imported) return 0;
  if (imported->collection.requests.empty()) std::abort();
  for (const auto& node : imported->collection.requests) {
    if (node.request.url.empty()) std::abort();
    const auto body = node.request.body.to_text();
    for (std::size_t line = 0; line < body.size();) {
      auto end = body.find('\n', line);
      if (end == std::string::npos) end = body.size();
      auto text = std::string_view(body).substr(line, end - line);
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      if (text.starts_with("> {%") || text.starts_with(">{%") || text.starts_with(">>")) std::abort();
      line = end + 1;
    }
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
