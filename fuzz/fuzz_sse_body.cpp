// Feeds arbitrary bytes, as a server could send them, through the event-stream body decoder
// (chunked or identity) and the line and field parser, and checks what must hold whatever the
// bytes:
// - decoding in pieces of a size the input chooses gives the same bytes, end and error as
//   decoding at once;
// - the events parsed from the decoded bytes are the same however they are split, and their
//   texts are valid UTF-8.
//
// Input: one byte for the piece size, one byte of switches (bit 0: chunked), then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_protocols/sse/body.hpp"
#include "api_protocols/sse/stream.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace sse = api_protocols::sse;

namespace {

struct Outcome {
  std::string bytes;
  bool ended = false;
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(std::string_view body, bool chunked, std::size_t piece) {
  sse::Body decoder = chunked ? sse::Body::chunked() : sse::Body::identity();
  Outcome out;
  while (!body.empty() && !out.ended && !out.error) {
    // An error found while decoding the last piece shows on the call after it.
    const std::string_view part = body.substr(0, piece);
    body.remove_prefix(part.size());
    auto r = decoder.decode(part);
    if (auto* b = std::get_if<std::string>(&r)) out.bytes += *b;
    else if (std::holds_alternative<sse::Body::End>(r)) out.ended = true;
    else out.error = std::get<sse::Error>(r).message();
  }
  if (!out.ended && !out.error && chunked) {
    auto r = decoder.decode({});
    if (std::holds_alternative<sse::Body::End>(r)) out.ended = true;
    if (auto* e = std::get_if<sse::Error>(&r)) out.error = e->message();
  }
  return out;
}

std::vector<sse::Event> parse(std::string_view bytes, std::size_t piece) {
  sse::Stream stream(api_core::protocol::Transcript::create(
      api_core::protocol::WireProtocol::http1, "http://h/", api_core::time::OffsetDateTime{}));
  std::vector<sse::Event> events;
  while (!bytes.empty()) {
    const std::string_view part = bytes.substr(0, piece);
    bytes.remove_prefix(part.size());
    stream.feed(part);
    while (auto e = stream.take_event()) events.push_back(std::move(*e));
  }
  return events;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_sse_body)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const bool chunked = (data[1] & 1) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome whole = decode(body, chunked, body.size() + 1);
  const Outcome pieces = decode(body, chunked, piece);
  if (!(whole == pieces)) std::abort();
  const auto events = parse(whole.bytes, whole.bytes.size() + 1);
  if (parse(whole.bytes, piece) != events) std::abort();
  for (const auto& e : events) {
    if (!api_core::text::is_valid_utf8(e.data) || !api_core::text::is_valid_utf8(e.event)) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
