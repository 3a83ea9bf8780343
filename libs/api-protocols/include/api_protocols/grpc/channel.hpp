#pragma once
// The gRPC client over HTTP/2: a channel is one connection with the descriptor pool that
// describes its services; a call is one RPC on it, one HTTP/2 stream carrying the request head
// and metadata, the framed request messages, and back the response head, the reply messages and
// the trailers with the final status.
//
// Guarantees:
// - every outcome of a started call, from a good reply to a broken connection, a missing status or
//   a passed deadline, ends as one `Status`; only what stops a call from starting is an `Error`;
// - a reply message is refused on its announced length, before its body arrives, and again on its
//   size after gzip, against the call's limit;
// - each DATA chunk's flow-control window goes back to the server as soon as it is buffered, so
//   the server is never stalled by this client while a message is assembled; the buffer holds at
//   most one incomplete message and the chunk that completed it;
// - request messages are queued with the framing layer without waiting for the server's window;
// - the call keeps a transcript of what went each way.
//
// A call is driven by one task at a time. Several calls share one connection as separate streams.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "api_core/http/response.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/h2/client.hpp"
#include "api_engine/transport/options.hpp"
#include "api_protocols/grpc/frame.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The largest reply message the one-shot exchange accepts.
inline constexpr std::uint64_t kDefaultMessageLimit = 4'194'304;

struct CallOptions {
  // In the user's order; a name may repeat.
  HeaderPairs metadata;
  // Counted from the moment the call starts.
  std::optional<Duration> deadline;
  // The largest reply message, announced and after decompression.
  std::uint64_t limit = kDefaultMessageLimit;
  // Request messages go out gzip-compressed.
  bool compress = false;
};

// "{}: {}" per header, a value with a byte outside visible ASCII and tab written "<binary>".
std::vector<std::string> header_lines(const HeaderPairs& headers);
// The pairs as "{}: {}" lines joined with a line feed, as transcripts show received headers.
std::string pairs_text(const HeaderPairs& pairs);
// The status a non-200 HTTP answer without grpc-status means: 400 INTERNAL, 401 UNAUTHENTICATED,
// 403 PERMISSION_DENIED, 404 UNIMPLEMENTED, 429 and 502 to 504 UNAVAILABLE, else UNKNOWN.
std::uint32_t code_for_http_status(std::uint16_t status);
// Header pairs as shown: "-bin" values decoded from base64 when they decode, every value as UTF-8
// with invalid sequences replaced.
HeaderPairs collect_header_values(const api_engine::transport::h2::HeaderList& headers);
// The status grpc-status, grpc-message and grpc-status-details-bin give; none without a readable
// grpc-status.
std::optional<Status> status_from_headers(const HeaderPairs& headers);
// The local status of an HTTP/2 stream or connection failure.
Status status_from_stream_error(const api_engine::transport::h2::Failure& failure);
// The steady-clock instant `deadline` after now.
api_engine::transport::h2::Deadline deadline_from_now(Duration deadline);

class Call;

class Channel {
 public:
  // Connects to `address` (http:// by prior knowledge, https:// with ALPN "h2" alone) and runs the
  // HTTP/2 handshake with a 1 MiB stream window; or, within a scope that keeps connections
  // (api_engine::transport::tcp::KEPT), takes the connection a call there left for the same
  // destination, routes and TLS policy (api_engine::transport::http2::connect_kept).
  static boost::asio::awaitable<std::expected<Channel, Error>> connect(
      api_core::url::Url address, api_engine::transport::ConnectionOptions options, proto::PoolRef pool);

  // The same connection, described by another pool.
  Channel with_pool(proto::PoolRef pool) const;

  // Starts a call of `service`/`method`; a deadline passing before the stream opens gives a call
  // already ended with DEADLINE_EXCEEDED.
  boost::asio::awaitable<std::expected<Call, Error>> call(std::string service, std::string method,
                                                          CallOptions options) const;

  const proto::PoolRef& pool() const { return pool_; }
  const api_core::url::Url& address() const { return address_; }

  // Leaves the connection in the scope's slot for the next call to the same place, once the
  // caller's calls on it have ended; outside a scope, or once it takes no more streams, nothing.
  void keep() const;

 private:
  api_core::url::Url address_;
  api_engine::transport::h2::Handle sender_;
  proto::PoolRef pool_;
  // What `keep` files the connection under, and its facts for the next call's timeline.
  std::string kept_key_;
  std::optional<api_core::http::message::TlsInfo> tls_;
  std::chrono::steady_clock::time_point connected_at_;
  std::uint32_t served_ = 1;
};

class Call {
 public:
  // An already ended call: the status's text is noted in `transcript`.
  static Call failed(proto::MethodDef method, proto::PoolRef pool, api_core::protocol::Transcript transcript,
                     Status status);

  Call(Call&&) noexcept;
  Call& operator=(Call&&) noexcept;
  ~Call();

  // Frames and queues one request message.
  std::expected<void, Error> send(const nlohmann::json& message);
  // Ends the request stream; never fails.
  void end_send();
  // The next reply message, or none once the call has ended (the status is then set). Messages
  // already complete in the buffer are handed out before the end.
  boost::asio::awaitable<std::optional<nlohmann::json>> next();
  // The same, but only the message's text is made, straight from the wire (no value): true when
  // a message came and `text` holds it.
  boost::asio::awaitable<bool> next_text();
  // The JSON text of the message `next` or `next_text` gave last: the value's text, written from
  // the wire.
  const std::string& text() const { return text_; }
  // That text, moved out (`text` is then empty).
  std::string take_text() { return std::move(text_); }
  // Resets the stream with CANCEL and ends the call with CANCELLED, unless it ended already.
  void cancel();
  // The same with a status of the caller's (a bound it sets on what it collects).
  void stop(Status status);

  const proto::MethodDef& method() const { return method_; }
  const std::optional<Status>& status() const { return status_; }
  const HeaderPairs& headers() const { return headers_; }
  const HeaderPairs& trailers() const { return trailers_; }
  const api_core::protocol::Transcript& transcript() const { return transcript_; }
  bool sending() const { return send_open_; }

 private:
  friend class Channel;
  Call() = default;

  void finish(Status status);
  void expire();
  // Resets the stream and drops the response side: the call reads nothing more.
  void drop_streams();
  void end_with(Status status);
  // A complete message in the buffer, taken out (its value when `value` asks for it, else null;
  // its text in `text_` either way); an error status; or none (more is needed).
  std::optional<std::expected<nlohmann::json, Status>> take_message(bool value);
  // `next` (`value`) or `next_text`, which gives a null for each message.
  boost::asio::awaitable<std::optional<nlohmann::json>> receive(bool value);

  proto::MethodDef method_;
  proto::PoolRef pool_;
  std::uint64_t limit_ = kDefaultMessageLimit;
  bool compress_ = false;
  bool response_gzip_ = false;
  api_engine::transport::h2::Deadline deadline_ = api_engine::transport::h2::kNoDeadline;
  // One stream serves both halves; `send_open_` and `receiving_` tell which are still in use.
  std::optional<api_engine::transport::h2::Stream> stream_;
  bool send_open_ = false;
  bool awaiting_head_ = false;
  bool receiving_ = false;
  // Received DATA; the bytes before `buffer_at_` were handed out already.
  std::vector<std::uint8_t> buffer_;
  std::size_t buffer_at_ = 0;
  std::vector<std::uint8_t> chunk_;
  HeaderPairs headers_;
  HeaderPairs trailers_;
  api_core::protocol::Transcript transcript_;
  std::optional<Status> status_;
  std::string text_;
};

}  // namespace api_protocols::grpc
