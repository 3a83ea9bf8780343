#pragma once
// The head of an HTTP/1.1 response as the client reads it: the status line and header lines
// parsed from received bytes, and the rule that says how the body after it is delimited. Pure
// functions over byte buffers; the response decoder and the CONNECT tunnel both build on them.
//
// `parse_head` never trusts the peer: the head must end within `kMaxHeadBytes`, be valid UTF-8,
// and every header line must give a valid header name and value (so no NUL or lone CR reaches a
// header value). Every failure is a transport failure whose text names what was wrong.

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

// Bytes that may arrive without the blank line that ends a head before the head is refused.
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

// The head at the start of `bytes`; none while the blank line that ends it has not arrived (and
// fewer than `kMaxHeadBytes` + 1 bytes are there). `method` is the request's, exactly as sent: it
// decides whether a body follows.
std::expected<std::optional<Head>, api_core::error::Error> parse_head(
    std::span<const std::uint8_t> bytes, std::string_view method);

// How the body after a head of `status` with `headers`, answering `method`, is delimited. Methods
// compare case-sensitively ("head" is not HEAD).
Framing framing(std::uint16_t status, const api_core::http::headers::Headers& headers,
                std::string_view method);

// Whether the comma-separated parts of a header value, each trimmed, include `token` (any ASCII
// case).
bool value_lists(std::string_view value, std::string_view token);

// Whether a header named Connection (any case) lists `token` (any ASCII case) among its
// comma-separated parts.
bool connection_has(const api_core::http::headers::Headers& headers, std::string_view token);

}  // namespace api_engine::transport::http1
