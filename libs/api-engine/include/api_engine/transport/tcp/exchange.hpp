#pragma once
// One HTTP/1.1 request and its response over a connection that is already open (plain TCP, TLS
// or a tunnel): the request is written, the response read and framed within the send's time
// limit and size limit, with the phases `request_write`, `server_wait` and `download` on the
// send's timeline and the marks `request_sent`, `first_byte` and `transfer` on its stopwatch.
//
// The exchange never closes the connection: the caller keeps or drops it, guided by the flags
// the exchange leaves. A peer that breaks the connection while the request is being written (a
// server refusing a large body with 413 and closing) may already have answered: that answer is
// read and returned, with `write_failed` set and the connection not to be kept; when no whole
// answer comes, the write's failure stands. Every failure is a transport failure (or a storage failure of the body's
// spool) with a text that names what failed; a cancelled exchange closes its open phases as
// failed.
//
// Time limits. The write must finish within the request's `timeout`, and the complete response
// must arrive within `timeout` after the write; both are measured on the task's clock
// (`api_runtime::clock`), so a test clock applies.

#include <cstddef>
#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/capture.hpp"

namespace api_engine::transport::tcp {

// What an exchange leaves for the exchange loop; all false at the start of each exchange.
struct ExchangeFlags {
  // The request could not be written completely.
  bool write_failed = false;
  // At least one byte of the response arrived.
  bool received = false;
  // The connection was reset, aborted, broken or ended before any response byte arrived.
  bool closed_early = false;
  // The complete response allows the connection to be used again.
  bool keep_alive = false;
  // Bytes beyond the end of the response were already received.
  bool surplus = false;

  friend bool operator==(const ExchangeFlags&, const ExchangeFlags&) = default;
};

// Bytes read from the connection at a time.
inline constexpr std::size_t kReadBufferBytes = 16'384;

// Writes `outbound` on `connection` and reads its response. Every reference must outlive the
// returned awaitable.
boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>>
exchange(ByteStream& connection, const Outbound& outbound, timing::Stopwatch& stopwatch,
         Capture& capture, ExchangeFlags& flags);

// Whether a request header named Connection (any case) carries the token "close": such a request
// leaves no connection to keep.
bool asks_close(const Outbound& outbound);

// Adds the download facts to the open `download` span and ends it: `wire_bytes` (bytes read from
// the connection, head included), `decoded_bytes` (the body's length), `chunks` (when any were
// counted), `encoding` (the first Content-Encoding header, when there is one) and `spooled`.
void downloaded(timeline::Span& span, std::uint64_t bytes_read,
                const api_core::http::message::Response& response, std::uint64_t chunks);

}  // namespace api_engine::transport::tcp
