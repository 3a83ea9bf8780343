#pragma once
// The head of an HTTP/1.1 response as the client reads it: the status line and header lines
// parsed from received bytes, and the rule that says how the body after it is delimited. Pure
// functions over byte buffers; the response decoder and the CONNECT tunnel both build on them.
//
// `parse_head` never trusts the peer: the whole head, its ending blank line included, must fit in
// `kMaxHeadBytes`, and every header line must give a valid header name and value (so no NUL or
// lone CR reaches a header value). Lines may end in CRLF or in a bare LF. Bytes that are not
// UTF-8 (obs-text) are read as ISO-8859-1, so names, values and the reason are always UTF-8
// text. A folded line (one that starts with a space or tab) continues the value above it, joined
// by one space; it never becomes a header of its own. Content-Length values that disagree refuse
// the response when they would frame its body. Every failure is a transport failure whose text
// names what was wrong.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "api_core/error.hpp"
#include "api_core/http/headers.hpp"

namespace api_engine::transport::http1 {

// The largest head, its ending blank line included; more bytes without that line refuse it too.
inline constexpr std::size_t kMaxHeadBytes = 131'072;

namespace frame {
// No body follows the head.
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// Exactly `bytes` bytes of body follow.
struct Length {
  std::uint64_t bytes = 0;
  friend bool operator==(const Length&, const Length&) = default;
};
// The body comes in chunks, each with its size, ended by a chunk of size zero.
struct Chunked {
  friend bool operator==(const Chunked&, const Chunked&) = default;
};
// The body ends when the connection closes.
struct UntilClose {
  friend bool operator==(const UntilClose&, const UntilClose&) = default;
};
}  // namespace frame

// How a response body is delimited.
class Framing : public std::variant<frame::None, frame::Length, frame::Chunked, frame::UntilClose> {
 public:
  using variant::variant;
  using None = frame::None;
  using Length = frame::Length;
  using Chunked = frame::Chunked;
  using UntilClose = frame::UntilClose;

  friend bool operator==(const Framing& a, const Framing& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// A parsed response head.
struct Head {
  Framing framing;
  std::string reason;  // possibly empty
  api_core::http::headers::Headers headers;  // in order, duplicates kept
  std::uint16_t status = 0;
  bool http10 = false;  // the version token was exactly "HTTP/1.0"
  std::size_t head_len = 0;  // bytes of the head, its terminating blank line included

  friend bool operator==(const Head&, const Head&) = default;
};

// Where the head at the start of `bytes` ends: `text_end` is where the blank line's line break
// begins (the head's text lies before it), `head_len` counts every byte of the head, the blank
// line included. Lines end in CRLF or a bare LF. None while no blank line is there; `from` lets
// a caller that already searched a prefix start over a few bytes before its end.
struct HeadEnd {
  std::size_t text_end = 0;
  std::size_t head_len = 0;
};
std::optional<HeadEnd> find_head_end(std::span<const std::uint8_t> bytes, std::size_t from = 0);

// The head at the start of `bytes`; none while the blank line that ends it has not arrived (and
// fewer than `kMaxHeadBytes` + 1 bytes are there). `method` is the request's, exactly as sent: it
// decides whether a body follows.
std::expected<std::optional<Head>, api_core::error::Error> parse_head(
    std::span<const std::uint8_t> bytes, std::string_view method);

// The same for a head whose end `find_head_end` has already found in `bytes`, so the bytes are
// not searched again.
std::expected<Head, api_core::error::Error> parse_head_at(std::span<const std::uint8_t> bytes,
                                                          const HeadEnd& end,
                                                          std::string_view method);

// How the body after a head of `status` with `headers`, answering `method`, is delimited. Methods
// compare case-sensitively ("head" is not HEAD).
Framing framing(std::uint16_t status, const api_core::http::headers::Headers& headers,
                std::string_view method);

// Whether the comma-separated parts of a header value, each trimmed, include `token` (any ASCII
// case).
bool value_lists(std::string_view value, std::string_view token);

// The same for a value's raw bytes, read as text with every invalid UTF-8 sequence replaced.
bool value_lists_lossy(std::string_view bytes, std::string_view token);

// Whether a header named Connection (any case) lists `token` (any ASCII case) among its
// comma-separated parts.
bool connection_has(const api_core::http::headers::Headers& headers, std::string_view token);

}  // namespace api_engine::transport::http1
