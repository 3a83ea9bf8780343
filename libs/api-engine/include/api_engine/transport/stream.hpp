#pragma once
// An open connection as protocol code sees it: bytes in, bytes out, whether plain TCP, TLS or a
// tunnel through a proxy carries them. The HTTP/1.1 exchange, the kept connection and the
// protocol clients take a `ByteStream`, so none of them knows which transport is underneath, and
// tests drive them with an in-memory peer. `AsioStream` (asio_stream.hpp) adapts any asio stream.
//
// Contract of every implementation:
// - Operations are asynchronous and cancellable: a deadline raced against them
//   (`api_runtime::deadline`) or the abort of the task ends the pending operation, which then
//   reports `IoError::Kind::cancelled` (or unwinds with the runtime's cancellation).
// - At most one read and one write are pending at a time.
// - Failures are values; nothing is thrown for an I/O error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace api_engine::transport {

// Why a read or write failed, with the operating system's or the TLS library's own wording.
struct IoError {
  enum class Kind : std::uint8_t {
    reset,           // the peer reset the connection
    aborted,         // the connection was aborted (ECONNABORTED)
    broken_pipe,     // written to after the peer had gone
    unexpected_eof,  // the stream ended in the middle of a record (TLS without close_notify)
    timed_out,       // the operating system gave up on the connection
    cancelled,       // our own cancellation ended the operation
    other,
  };

  Kind kind = Kind::other;
  std::string text;

  // Whether the peer went away: the failures that tell a stale connection from a bad answer.
  bool peer_gone() const {
    return kind == Kind::reset || kind == Kind::aborted || kind == Kind::broken_pipe ||
           kind == Kind::unexpected_eof;
  }
  const std::string& message() const { return text; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

class ByteStream {
 public:
  template <class T>
  using Result = boost::asio::awaitable<std::expected<T, IoError>>;

  virtual ~ByteStream() = default;

  // Reads at least one byte into `into` (which is not empty); 0 means the stream has ended.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
  // Writes some of `bytes` (not empty); 0 means the connection takes no more.
  virtual Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Pushes out whatever the stream itself buffers; streams that buffer nothing complete at once.
  virtual Result<void> flush() = 0;
  // Whether `flush` can have anything to push; a stream that writes every byte through at once
  // says no, and its writers skip the call.
  virtual bool holds_writes() const noexcept { return true; }
  // True when a read would have to wait: nothing buffered or arrived, no end of stream, no
  // error. Never waits and consumes nothing; the kept connection probes an idle stream with it.
  virtual bool quiet() = 0;
  // True when a read would complete from what the stream itself holds, without waiting on the
  // connection (a TLS session holding a whole record). Never waits and makes no system call;
  // false when unsure.
  virtual bool readable_at_once() const { return false; }
  // Closes the connection at once; later operations fail. Safe to call more than once.
  virtual void close() noexcept = 0;
  // Whether `cancel` ends this stream's pending operations. A stream that cannot gets the
  // deadline of an operation by racing the operation against a sleep.
  virtual bool can_cancel() const noexcept { return false; }
  // Ends the pending read and write at once, each reporting `IoError::Kind::cancelled`; the
  // stream stays open. Only from the task that runs the stream's operations.
  virtual void cancel() noexcept {}

  // What the deadlines of this stream's operations keep between one exchange and the next: the
  // timer of a stream that can cancel, armed once and moved rather than made again for every
  // exchange on a kept connection. Let go of with the stream.
  class Timer {
   public:
    virtual ~Timer() = default;
  };
  std::unique_ptr<Timer>& timer() noexcept { return timer_; }

 private:
  std::unique_ptr<Timer> timer_;
};

}  // namespace api_engine::transport
