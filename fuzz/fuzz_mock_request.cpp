// Bytes as one request to a mock server's connection, cut into pieces of a size the first byte
// picks, exactly as reads from a socket would deliver them: the reader gives the same outcome
// for any cut, refuses only with the statuses it knows (501 for a transfer coding it won't
// frame), never holds a body past its limit, and hands the engine a request on the loopback URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api_app/commands/mocks/http.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace http = api_app::commands::mocks::http;
using Step = http::RequestReader::Step;

struct Outcome {
  Step step = Step::more;
  std::uint16_t refusal = 0;
  std::string body;
  std::size_t interims = 0;
};

Outcome read(std::string_view bytes, std::size_t piece) {
  http::RequestReader reader;
  std::string buffer;
  Outcome out;
  std::size_t at = 0;
  for (;;) {
    out.step = reader.advance(buffer);
    if (out.step == Step::interim) {
      ++out.interims;
      continue;
    }
    if (out.step != Step::more || at >= bytes.size()) break;
    buffer.append(bytes.substr(at, piece));
    at += piece;
  }
  out.refusal = reader.refusal();
  if (out.step == Step::complete) {
    const http::RawRequest request = reader.take();
    out.body = request.body;
    const auto engine = http::engine_request(request, 4010);
    if (!engine.url.starts_with("http://127.0.0.1:4010")) std::abort();
  }
  return out;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_mock_request)(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = read(bytes, bytes.size() + 1);
  const Outcome cut = read(bytes, piece);
  if (whole.step != cut.step || whole.refusal != cut.refusal || whole.body != cut.body ||
      whole.interims != cut.interims)
    std::abort();
  if (whole.interims > 1) std::abort();
  if (whole.step == Step::refused) {
    switch (whole.refusal) {
      case 400: case 413: case 431: case 501: case 505: break;
      default: std::abort();
    }
  }
  if (whole.body.size() > http::kMaxBody) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
