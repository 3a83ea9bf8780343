// Feeds arbitrary bytes, as what a browser (or anything else on this machine) sends to the OAuth
// loopback listener, to the request line reader in chunks whose sizes the first byte picks, and
// the line it gives to the redirect reader, and checks what must hold whatever the bytes:
// - no read asks for more than 1024 bytes, and the reader never holds more than the 8 KiB line
//   and its CR LF, however long the peer goes on;
// - a line it gives is exactly the bytes before the first CR LF and is at most 8 KiB;
// - the redirect reader either gives an http URL (only its query is read afterwards) or fails
//   with the Invalid error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_app/commands/oauth.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_oauth_redirect)(const std::uint8_t* data, std::size_t size) {
  using api_app::commands::oauth::RequestLineReader;
  if (size == 0) return 0;
  const std::size_t step = static_cast<std::size_t>(data[0] % 64) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestLineReader reader;
  RequestLineReader::State state = RequestLineReader::State::more;
  std::size_t taken = 0;
  while (taken < input.size() && state == RequestLineReader::State::more) {
    const std::size_t wanted = reader.wanted();
    if (wanted == 0 || wanted > 1024) std::abort();
    const std::size_t n = std::min({wanted, step, input.size() - taken});
    state = reader.feed(input.substr(taken, n));
    taken += n;
  }
  if (taken > RequestLineReader::kMaxRequestLine + 2) std::abort();
  const std::size_t crlf = input.find("\r\n");
  if (state == RequestLineReader::State::done) {
    if (crlf == std::string_view::npos || crlf > RequestLineReader::kMaxRequestLine) std::abort();
    if (reader.line() != input.substr(0, crlf)) std::abort();
    auto url = api_app::commands::oauth::redirect_of_request_line(reader.line());
    if (url && url->scheme() != "http") std::abort();
    if (!url && url.error().get_if<api_core::error::Invalid>() == nullptr) std::abort();
  } else if (state == RequestLineReader::State::too_long) {
    if (crlf != std::string_view::npos && crlf <= RequestLineReader::kMaxRequestLine) std::abort();
  } else if (crlf != std::string_view::npos) {
    std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
