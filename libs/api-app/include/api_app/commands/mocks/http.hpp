#pragma once
// The HTTP/1.1 a mock server speaks, without sockets: reading one request from bytes within fixed
// limits, writing a response head and chunks, choosing which of an answer's headers go out, the
// hit log's redacted target and the Host check. The connection task (serve.cpp) drives these over
// a TCP stream; tests and the fuzz target drive them over byte buffers.
//
// One connection carries one exchange, and every answer closes it. The reader's limits are what
// make a hostile client cheap: a request head of at most 64 KiB (request line and headers
// together), each chunk-size line and the line after its data within a fresh 64 KiB, and a body
// of at most 16 MiB held in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/http/headers.hpp"
#include "api_core/http/message.hpp"

namespace api_app::commands::mocks::http {

inline constexpr std::size_t kHeadBudget = 65'536;
inline constexpr std::size_t kMaxBody = 16'777'216;
inline constexpr std::size_t kReadBuffer = 8'192;
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A request as read from the wire: header names and values trimmed, in order.
struct RawRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  bool head = false;  // the method is HEAD in any case
};

// Reads one request from bytes handed to it in pieces of any size.
class RequestReader {
 public:
  enum class Step : std::uint8_t {
    more,       // needs more bytes
    interim,    // write kContinue now, then call `advance` again
    complete,   // `request()` holds the request
    refused,    // answer `refusal()` and close
  };

  // Takes bytes from the front of `buffer` as far as it can go.
  Step advance(std::string& buffer);
  std::uint16_t refusal() const { return refusal_; }
  const RawRequest& request() const { return request_; }
  RawRequest take() { return std::move(request_); }

 private:
  enum class Phase : std::uint8_t {
    request_line, headers, length_body, chunk_size, chunk_data, chunk_end, trailers, done
  };
  // A whole line from `buffer` (LF and a CR before it removed, UTF-8 repaired) within `budget`;
  // none when more bytes are needed, or when the budget ran out (then `refused` is set).
  std::optional<std::string> line(std::string& buffer, std::size_t& budget);
  Step refuse(std::uint16_t status);
  Step after_headers();

  Phase phase_ = Phase::request_line;
  RawRequest request_;
  std::size_t head_budget_ = kHeadBudget;
  std::size_t chunk_budget_ = kHeadBudget;
  std::uint64_t length_ = 0;     // bytes of the body (or of the current chunk) still to read
  bool continue_sent_ = false;
  std::uint16_t refusal_ = 0;
};

// Framing of a response body: a length, or chunked.
struct Framing {
  bool chunked = false;
  std::uint64_t length = 0;
};

// The standard reason phrase of a status; empty for statuses without one.
std::string_view reason_phrase(std::uint16_t status);
std::string head(std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& lines,
                 Framing framing);
std::string unfinished_chunk(std::string_view data);
// The answer's headers without framing, connection and access-control headers.
std::vector<std::pair<std::string, std::string>> answer_headers(
    const api_core::http::headers::Headers& headers);
// Whether a status answers with body bytes at all (1xx, 204 and 304 never do).
bool allows_body(std::uint16_t status);

// The path and query of a request target; an absolute-form target is cut to its path.
std::string target_path(std::string_view target);
// The request the engine sees: GET for HEAD, the URL on 127.0.0.1 and the port, the headers that
// are valid header lines, the body when there is one.
api_core::http::message::Request engine_request(const RawRequest& raw, std::uint16_t port);
// The first header of that name (ASCII case ignored).
const std::string* find_header(const RawRequest& raw, std::string_view name);
// Whether the request's Connection field names "close": its client sends no request after it.
bool asks_to_close(const RawRequest& raw);

}  // namespace api_app::commands::mocks::http

namespace api_app::commands::mocks {

std::string redact_pair(std::string_view piece);
std::string redact_query(std::string_view target);
bool is_loopback_host(std::string_view value);

}  // namespace api_app::commands::mocks
