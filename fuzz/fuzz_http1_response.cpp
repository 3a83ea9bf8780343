// Feeds arbitrary bytes, as a server could send them, to the HTTP/1.1 response head parser and
// the incremental response decoder, and checks what must hold whatever the bytes:
// - the head parser asks for more, fails, or gives a head within the size limit whose length
//   ends at a blank line (CRLF or bare LF line ends), with UTF-8 text for reason and values;
// - the decoder reaches the same outcome (status, reason, headers, body, keep-alive, bytes left
//   over, chunk count, failure text) whether the bytes arrive at once or in pieces of a size the
//   input chooses, whether the body stays in memory or goes to a spool file, and whether the
//   pieces go in through `append` and `decode` or through `feed`;
// - a body never holds more bytes than arrived, and bytes left over are bytes that arrived.
//
// Input: one byte for the piece size, one byte of switches (request method, whether to spool,
// whether the peer closes after the last byte, whether pieces are fed), then the bytes of the
// response.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api_core/text.hpp"
#include "api_engine/transport/http1/decoder.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace http1 = api_engine::transport::http1;
namespace spool = api_engine::transport::spool;

// Past this many bytes a head or framing line may be refused only when it arrives in pieces, so
// the outcomes of differently split inputs may rightly differ.
constexpr std::size_t kComparable = http1::kMaxHeadBytes;

[[noreturn]] void broken() { __builtin_trap(); }

struct Outcome {
  bool complete = false;
  std::string error;
  std::uint16_t status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> headers;
  std::vector<std::uint8_t> body;
  bool keep_alive = false;
  std::size_t left_over = 0;  // bytes beyond the response, fed or not
  std::uint64_t chunks = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Spooled bodies are discarded as they are checked; the directory goes when the run ends.
const std::filesystem::path& spool_dir() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("fuzz-http1-" + std::to_string(::getpid()));
  static const bool cleared_at_exit = [] {
    // Made first, so that everything the handler uses outlives it.
    (void)spool::private_directory(dir);
    (void)api_core::http::body::spool_directory();
    return std::atexit([] { (void)spool::clear(dir); }) == 0;
  }();
  (void)cleared_at_exit;
  return dir;
}

Outcome outcome_of(http1::ResponseDecoder::Result result, std::size_t unfed) {
  Outcome out;
  if (!result) {
    out.error = result.error().message();
    return out;
  }
  if (!*result) return out;
  auto& done = **result;
  out.complete = true;
  out.status = done.response.status;
  out.reason = done.response.status_text;
  for (const auto& h : done.response.headers) {
    const std::span<const std::uint8_t> value = h.value.bytes();
    out.headers.emplace_back(std::string(h.name.as_str()),
                             std::vector<std::uint8_t>(value.begin(), value.end()));
  }
  if (const auto* b = std::get_if<api_core::http::body::Bytes>(&done.response.body)) {
    out.body = b->bytes;
  } else if (const auto* s = std::get_if<api_core::http::body::Spool>(&done.response.body)) {
    auto all = done.response.body.read_all();
    if (!all || all->size() != s->len) broken();
    out.body = std::move(*all);
    done.response.body.discard_spool();
  } else {
    broken();  // the decoder makes only bytes and spooled bodies
  }
  out.keep_alive = done.keep_alive;
  out.left_over = done.surplus + unfed;
  out.chunks = done.chunks;
  return out;
}

Outcome decode(std::span<const std::uint8_t> wire, std::size_t piece, const std::string& method,
               bool spooled, bool close, bool fed) {
  http1::ResponseDecoder decoder(method, spool::Sink(spool_dir(), spooled ? 16 : 0));
  if (piece == 0) piece = wire.empty() ? 1 : wire.size();
  http1::ResponseDecoder::Result last = std::optional<http1::ResponseDecoder::Complete>{};
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const auto part = wire.subspan(at, std::min(piece, wire.size() - at));
    if (fed) {
      last = decoder.feed(part);
    } else {
      decoder.append(part);
      last = decoder.decode();
    }
    if (!last || *last) return outcome_of(std::move(last), wire.size() - at - part.size());
  }
  if (close) last = decoder.finish_until_close();
  return outcome_of(std::move(last), 0);
}

void check_head(std::span<const std::uint8_t> wire, const std::string& method) {
  const auto head = http1::parse_head(wire, method);
  if (!head) {
    if (head.error().message().empty()) broken();
    return;
  }
  if (!*head) {
    if (wire.size() > http1::kMaxHeadBytes) broken();
    return;
  }
  const std::size_t len = (*head)->head_len;
  if (len < 2 || len > wire.size() || len > http1::kMaxHeadBytes) broken();
  // The blank line: a line feed, then a line feed or a CRLF.
  const std::string_view before(reinterpret_cast<const char*>(wire.data()), len);
  const bool lf_lf = before.ends_with("\n\n");
  const bool lf_crlf = len >= 3 && before.ends_with("\n\r\n");
  if (!lf_lf && !lf_crlf) broken();
  // Whatever bytes came, the reason and every value are UTF-8 text without line breaks.
  if (!api_core::text::is_valid_utf8((*head)->reason)) broken();
  for (const auto& h : (*head)->headers) {
    const std::string_view value = h.value.as_byte_str();
    if (!api_core::text::is_valid_utf8(value)) broken();
    if (value.find_first_of("\r\n") != std::string_view::npos) broken();
  }
  if ((*head)->framing != http1::framing((*head)->status, (*head)->headers, method)) broken();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_http1_response)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0];
  const std::uint8_t switches = data[1];
  const std::span<const std::uint8_t> wire(data + 2, size - 2);
  static const std::string kMethods[] = {"GET", "HEAD", "CONNECT", "POST"};
  const std::string& method = kMethods[switches & 3];
  const bool spooled = (switches & 4) != 0;
  const bool close = (switches & 8) != 0;
  const bool fed = (switches & 16) != 0;

  check_head(wire, method);

  const Outcome whole = decode(wire, 0, method, false, close, false);
  if (whole.complete) {
    if (whole.body.size() + whole.left_over > wire.size()) broken();
    if (whole.error.size() != 0) broken();
  }
  if (wire.size() > kComparable) return 0;
  const Outcome pieces = decode(wire, piece == 0 ? 1 : piece, method, spooled, close, fed);
  if (!(pieces == whole)) broken();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
