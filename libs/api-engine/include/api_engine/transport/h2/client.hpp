#pragma once
// The client side of HTTP/2 framing, over any `ByteStream`: the connection preface and our
// SETTINGS, streams opened from a request head, request bodies sent as the peer's flow control
// allows, and the response head and DATA chunks handed to whoever opened the stream. HTTP
// requests and the gRPC channel both sit on it; it knows nothing of URLs, timelines or sinks.
//
// One connection is run by its driver (`Handshake::driver`), which the caller spawns as a task
// of its own: it reads frames, answers pings and settings and writes whatever is queued. Any
// number of `Handle` copies may open streams on it from other tasks at the same time.
//
// Guarantees:
// - Received DATA is never acknowledged on its own: a chunk's window goes back to the peer only
//   when its reader calls `Stream::release` for it, so a slow reader holds the peer back instead
//   of piling up memory. Chunks of a stream nobody reads any more are released at once.
// - A response head larger than `kMaxHeadBytes` (names and values, as HTTP/1.1 would count them)
//   fails its stream.
// - Dropping a `Stream` before its response is complete resets it (CANCEL); the request body it
//   was sending is never read again.
// - A peer may answer before the request body is all sent, then reset the stream with NO_ERROR
//   (RFC 9113 section 8.1; a server refusing an oversized body does this): `send_body` then ends
//   without error, the rest of the body unsent, and the response it gave is read as any other.
// - The driver ends when the peer closes the connection, when reading or writing fails, or once
//   no `Handle` and no open stream is left (after a GOAWAY of our own). Every stream still open
//   then fails with the connection's reason.
// - A request body goes out either whole (`send_body`) or as pieces queued over time (`queue`,
//   the streaming calls of gRPC); queued pieces leave in order, as the peer's window allows, and
//   are owned here until framed.
// - Trailers (a HEADERS block after the response head) are kept and given once the DATA ended.
// - A fresh connection's preface leads the driver's first write, which also carries whatever the
//   task that spawned the driver on its own strand opened and queued before it next waited: a
//   one-shot request reaches the server as one write, preface, HEADERS and body. With no stream
//   opened by then, the preface goes out alone as soon as that task waits.
// - Nothing here blocks a thread; no lock is held across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_engine/transport/stream.hpp"

namespace api_engine::transport::h2 {

// The same cap as the HTTP/1.1 reader's: a head this large is an attack, not an answer.
inline constexpr std::size_t kMaxHeadBytes = 131'072;

struct Config {
  // Announced as SETTINGS_INITIAL_WINDOW_SIZE.
  std::uint32_t initial_window = 65'535;
  // The connection's receive window; above the protocol's 65,535 it is raised by a WINDOW_UPDATE
  // on stream 0 right after our SETTINGS, so that a large body is not held to a round trip per
  // half window. Bounds what all streams together may hold unreleased.
  std::uint32_t connection_window = 65'535;
};

// Why a stream or the connection failed, in a lower-case phrase. `closed` marks a stream that
// ended (reset, refused, connection gone) rather than a local error of the framing library.
// `elapsed` marks a wait that reached its deadline.
// `code` is the HTTP/2 error code of the RST_STREAM (or the GOAWAY) that ended the stream, and
// `io` marks a connection whose reading or writing failed: a caller mapping failures to its own
// statuses looks at these, never at the text.
struct Failure {
  std::string text;
  bool closed = false;
  bool elapsed = false;
  std::optional<std::uint32_t> code = std::nullopt;
  bool io = false;
  const std::string& message() const { return text; }
};

// A point on the steady clock of the running task (see `api_runtime::clock`); `kNoDeadline` waits
// without a bound.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

template <class T>
using Async = boost::asio::awaitable<std::expected<T, Failure>>;

struct RequestHead {
  std::string method;
  std::string scheme;
  std::string authority;
  std::string path;
  // Lower-case names; no pseudo-header among them.
  std::vector<std::pair<std::string, std::string>> headers;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResponseHead {
  std::uint16_t status = 0;
  // In the order received; the values as the bytes that came.
  HeaderList headers;
  // The head carried END_STREAM: no DATA and no trailers follow.
  bool end_stream = false;
};

class Core;
struct StreamState;

// One request's stream. Move-only.
class Stream {
 public:
  Stream(std::shared_ptr<Core> core, std::shared_ptr<StreamState> state);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  std::int32_t id() const;

  // Each wait below fails with `elapsed` once `until` has passed with nothing to give. The
  // timer behind it is armed only when the wait has to suspend.

  // Hands `body` to flow control and waits until every byte has been granted and framed, the
  // last piece with END_STREAM, or until the peer, its response complete, stopped the body. `body` must stay alive until this completes or the stream is
  // dropped. Call at most once, and only for a stream opened without END_STREAM.
  Async<void> send_body(std::span<const std::uint8_t> body, Deadline until = kNoDeadline);
  // The final response head (informational 1xx heads are skipped).
  Async<ResponseHead> head(Deadline until = kNoDeadline);
  // Every DATA byte received since the last call, into `into` (whose old content is dropped and
  // whose storage is reused); false at the end of the stream, once everything was taken.
  Async<bool> chunk(std::vector<std::uint8_t>& into, Deadline until = kNoDeadline);
  // The DATA chunks the peer's frames carried so far (several may come out of one `chunk`).
  std::uint64_t chunks_received() const;
  // Gives `bytes` of received DATA back to the peer's flow control.
  void release(std::size_t bytes);

  // Appends `bytes` to the request body without waiting for the peer's window; with `end` the
  // last piece carries END_STREAM (`bytes` may then be empty). Only for a stream opened without
  // END_STREAM on which `send_body` is never called. Fails once the stream closed or a piece
  // with `end` was queued.
  std::expected<void, Failure> queue(std::vector<std::uint8_t> bytes, bool end);
  // The trailers, once `chunk` gave false; none when the stream ended without any.
  std::optional<HeaderList> trailers() const;
  // Ends the stream with RST_STREAM carrying `error_code` (unless it is over already); queued
  // body pieces are dropped and later waits fail with that code.
  void reset(std::uint32_t error_code);

 private:
  void detach() noexcept;

  std::shared_ptr<Core> core_;
  std::shared_ptr<StreamState> state_;
};

// The request side of one connection; copies share it. The connection winds down once every copy
// and every stream is gone.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<Core> core);
  Handle(const Handle& other);
  Handle(Handle&& other) noexcept;
  Handle& operator=(const Handle& other);
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();

  // Queues HEADERS for a new stream; with `end_stream` the request has no body.
  std::expected<Stream, Failure> open(const RequestHead& head, bool end_stream) const;

  // Whether the connection still takes new streams (no failure, no GOAWAY seen).
  bool usable() const;
  // Waits until a stream opened now would start at once: the connection is alive and fewer
  // streams are open than the peer's SETTINGS_MAX_CONCURRENT_STREAMS. Fails with the
  // connection's reason once it is gone or a GOAWAY came.
  Async<void> ready(Deadline until = kNoDeadline) const;

 private:
  void drop() noexcept;

  std::shared_ptr<Core> core_;
};

struct Handshake {
  Handle handle;
  // Runs the connection until it ends; spawn it as a task.
  boost::asio::awaitable<void> driver;
};

// Frames the preface, our SETTINGS (only the initial window) and the WINDOW_UPDATE of a raised
// connection window for `stream`, without waiting for the server's SETTINGS. The driver writes
// them: first, in one write with the streams opened before the task that spawned it next waits
// (see the guarantees above). A failure to write them fails the connection and every stream with
// "the preface could not be written: ..."; nothing is written here.
boost::asio::awaitable<std::expected<Handshake, Failure>> handshake(
    std::unique_ptr<ByteStream> stream, Config config);

}  // namespace api_engine::transport::h2
