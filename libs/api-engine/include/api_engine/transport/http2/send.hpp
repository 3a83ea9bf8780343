#pragma once
// HTTP requests over HTTP/2: the connection (ALPN "h2" alone over TLS, prior knowledge over plain
// TCP), shared within one send by the request and its Digest answer, and the exchange of one
// request on a stream of it.
//
// Guarantees:
// - No fallback to HTTP/1.1 and no upgrade: a TLS server that does not select "h2" ends the send.
// - A connection lives as long as the send's slot; nothing is kept between sends, but for the
//   connections of callers that run their own streams (`connect_kept`, `keep`).
// - Every wait has a bound: DNS and each TCP connect, the TLS handshake and the HTTP/2 preface
//   get the connect budget each; the request body, the response head and the response body the
//   request's time limit each.
// - A request head of more than `MAX_HEADER_ENTRIES` entries fails before anything is sent.
// - The response body is stored as it came (no content decoding), spooled past the in-memory
//   limit, and each chunk's window goes back to the server once the chunk is in the sink.
// - The stopwatch is marked as on HTTP/1.1 (dns, connect, tls, request_sent, first_byte,
//   transfer); a reused connection marks dns, connect and tls with nothing in them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/url.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/h2/client.hpp"

namespace api_engine::transport::http2 {

template <class T>
using Async = boost::asio::awaitable<std::expected<T, api_core::error::Error>>;

// Where a connection for an authority goes.
struct Endpoint {
  // "{scheme}://{authority}/", https for TLS and http otherwise.
  api_core::url::Url url;
  // Without IPv6 brackets; empty when the URL has no host.
  std::string host;
  // The explicit port, else the scheme's default.
  std::uint16_t port = 0;
};

// Fails with "{} is not an authority: {}" (a transport failure).
std::expected<Endpoint, api_core::error::Error> endpoint(bool tls, std::string_view authority);

// One open connection of a send.
struct Connection {
  std::string authority;
  // TLS facts; none for plain TCP.
  std::optional<api_core::http::message::TlsInfo> facts;
  std::chrono::steady_clock::time_point connected_at;
  h2::Handle handle;
  std::uint64_t served = 1;
};

// What `connect` gives: the request side of the new connection (its driver already running).
struct Opened {
  h2::Handle handle;
  std::optional<api_core::http::message::TlsInfo> facts;
};

// The connection slot of one send, shared by its request and its Digest answer; held behind an
// asynchronous lock only while it is looked at and, for a new connection, while connecting.
class Slot;
std::shared_ptr<Slot> new_slot();

// Opens a connection for `authority` along the outbound request's routes.
Async<Opened> connect(const Outbound& outbound, std::string_view authority, bool tls,
                      timing::Stopwatch& stopwatch);

// A connection of a caller that runs its own streams on it (a gRPC call): the one the scope's
// slot (tcp::KEPT) keeps when it goes to the same destination by the same routes with the same
// TLS policy, still takes streams and has been idle for less than tcp::kIdleLimit, else a new
// one. `key` is what `keep` files it under once the caller is done.
struct KeptOpened {
  Opened opened;
  std::string key;  // empty outside a scope: then nothing is kept
  std::chrono::steady_clock::time_point connected_at;
  std::uint32_t served = 1;
};
Async<KeptOpened> connect_kept(const Outbound& outbound, std::string_view authority, bool tls,
                               timing::Stopwatch& stopwatch);
// Leaves the connection in the scope's slot for the next `connect_kept` of its key, replacing
// what the slot held; a connection that takes no more streams, or one outside a scope, goes.
void keep(KeptOpened connection);

// One request on a connection: the stream, its body, the response head and body.
Async<api_core::http::message::Response> exchange(
    const Outbound& outbound, const h2::Handle& handle,
    const std::optional<api_core::http::message::TlsInfo>& facts, timing::Stopwatch& stopwatch);

// One request: the slot's connection when it is for the same authority, else a new one.
Async<api_core::http::message::Response> send(const Outbound& outbound, std::string_view authority,
                                              bool tls, const std::shared_ptr<Slot>& slot,
                                              timing::Stopwatch& stopwatch);

}  // namespace api_engine::transport::http2
