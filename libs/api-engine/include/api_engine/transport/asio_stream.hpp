#pragma once
// `ByteStream` over an asio stream: a TCP socket, a TLS stream over one, or any other stream
// with asio's async_read_some / async_write_some and a socket as its lowest layer. Connection
// code wraps what it opened in one of these and hands it on as a `ByteStream`.
//
// Include this from implementation files only: it brings in asio's socket and TLS headers.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "api_engine/transport/stream.hpp"

namespace api_engine::transport {

// The kind and text of an asio error. An end of stream inside a TLS record (the peer closed
// without close_notify) is an unexpected end; our own cancellation is `cancelled`, never
// mistaken for a connection the peer aborted.
inline IoError io_error_from(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  IoError out{IoError::Kind::other, ec.message()};
  if (ec == error::connection_reset) {
    out.kind = IoError::Kind::reset;
  } else if (ec == error::connection_aborted) {
    out.kind = IoError::Kind::aborted;
  } else if (ec == error::broken_pipe) {
    out.kind = IoError::Kind::broken_pipe;
  } else if (ec == boost::asio::ssl::error::stream_truncated) {
    out.kind = IoError::Kind::unexpected_eof;
  } else if (ec == error::timed_out) {
    out.kind = IoError::Kind::timed_out;
  } else if (ec == error::operation_aborted) {
    out.kind = IoError::Kind::cancelled;
  }
  return out;
}

template <class Stream>
class AsioStream final : public ByteStream {
 public:
  explicit AsioStream(Stream stream) : stream_(std::move(stream)) {}

  Stream& get() { return stream_; }

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    auto [ec, n] =
        co_await stream_.async_read_some(boost::asio::buffer(into.data(), into.size()),
                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    // Bytes that arrived count even when an error came with them: the error comes again on the
    // next read.
    if (n > 0) co_return n;
    if (!ec || ec == boost::asio::error::eof) co_return std::size_t{0};
    co_return std::unexpected(io_error_from(ec));
  }

  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    // A plain socket takes the bytes at once whenever its send buffer has room, as it nearly
    // always has: written here, they need no operation of the reactor. Such an operation would
    // complete at once all the same, but through the runtime's shared queue, where another
    // thread, woken for it through the kernel, picks it up and the task moves to that thread's
    // core with every byte it works on. Only a full buffer leaves the bytes to the reactor.
    if constexpr (std::is_same_v<Stream, boost::asio::ip::tcp::socket>) {
      if (stream_.is_open()) {
        const ::ssize_t sent = ::send(stream_.native_handle(), bytes.data(), bytes.size(),
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) co_return static_cast<std::size_t>(sent);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          co_return std::unexpected(
              io_error_from(boost::system::error_code(errno, boost::system::system_category())));
        }
      }
    }
    auto [ec, n] =
        co_await stream_.async_write_some(boost::asio::buffer(bytes.data(), bytes.size()),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
    if (n > 0) co_return n;
    if (ec) co_return std::unexpected(io_error_from(ec));
    co_return std::size_t{0};
  }

  // Sockets and asio's TLS stream write each record as it is made; nothing waits in between.
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool holds_writes() const noexcept override { return false; }

  bool readable_at_once() const override {
    if constexpr (requires(const Stream& s) { s.holds_whole_record(); })
      return stream_.holds_whole_record();
    else
      return false;
  }

  bool quiet() override {
    // A TLS session may hold bytes (decrypted or not) that a look at the socket cannot see.
    if constexpr (requires(Stream & s) { s.holds_unread_bytes(); }) {
      if (stream_.holds_unread_bytes()) return false;
    } else if constexpr (requires(Stream & s) {
                           s.next_layer();
                           ::SSL_pending(s.native_handle());
                         }) {
      if (::SSL_pending(stream_.native_handle()) > 0) return false;
    }
    auto& socket = lowest();
    if (!socket.is_open()) return false;
    std::uint8_t byte = 0;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  void close() noexcept override {
    boost::system::error_code ignored;
    lowest().close(ignored);
  }

  bool can_cancel() const noexcept override { return true; }

  void cancel() noexcept override {
    boost::system::error_code ignored;
    lowest().cancel(ignored);
  }

 private:
  // The TCP socket under the stream.
  auto& lowest() {
    if constexpr (requires(Stream & s) { s.lowest_layer(); })
      return stream_.lowest_layer();
    else
      return stream_.socket();
  }

  Stream stream_;
};

}  // namespace api_engine::transport
