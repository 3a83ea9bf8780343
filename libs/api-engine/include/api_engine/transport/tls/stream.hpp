#pragma once
// A TLS session over a TCP connection, and the handshake that opens one with a configuration of
// tls.hpp. The session is an ordinary asynchronous stream (async_read_some, async_write_some,
// get_executor), so the HTTP/1.1 exchange, HTTP/2 and the protocol clients read and write it
// like the plain TCP stream, with any completion token.
//
// The TLS library stays out of this header: the session lives behind a pointer, and each read
// or write is handed to it through a type-erased completion handler. A session may run over a
// TCP socket or inside another session (a destination reached through a proxy spoken to over
// TLS); `socket()` is the TCP connection under both. Like any asio stream, a
// session takes one read and one write at a time, from one strand.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/time.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tls.hpp"

namespace api_engine::transport::tls {

// What a finished handshake established, for the connection's timeline facts and the
// response's TLS facts.
struct SessionFacts {
  // The name the handshake was made for (sent as the server name indication unless it is an IP
  // address, and checked against the certificate unless the policy says otherwise).
  std::string server_name;
  // "TLS 1.3", "TLS 1.2" (see `tcp::tls_version_text`).
  std::optional<std::string> protocol;
  // The standard name of the negotiated suite, such as "TLS13_AES_128_GCM_SHA256".
  std::optional<std::string> cipher_suite;
  // The application protocol the server chose, as text; none when it chose none.
  std::optional<std::string> alpn;
  bool resumed = false;
  // The chain was checked against the trust store: no pins, invalid certificates not accepted.
  bool verified = false;
  bool client_certificate_sent = false;
  // The certificates the server presented, in its order.
  std::vector<api_core::http::message::CertificateInfo> chain;

  api_core::http::message::TlsInfo info() const;
};

class TlsStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using ShutdownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // Opaque; only `handshake` makes one.
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();  // closes the TCP connection without a closing alert

  executor_type get_executor();
  // The TCP connection under the session: for its endpoints, for cancelling, for closing.
  boost::asio::ip::tcp::socket& socket();
  const SessionFacts& facts() const;
  // True when bytes from the server wait inside the session, decrypted or not yet, where a look
  // at the socket cannot see them: a probe of an idle connection must count them.
  bool holds_unread_bytes() const;
  // True when the session holds decrypted bytes, or a whole record from the server not opened
  // yet, so that a read completes without waiting on the connection. A record still arriving
  // does not count: a read would wait for the rest of it.
  bool holds_whole_record() const;

  // Reads into the first non-empty buffer of the sequence (reading fewer bytes than asked is
  // what a read_some may do).
  template <typename MutableBufferSequence, typename ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          start_read(buffer, IoHandler(std::move(handler)));
        },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  // Writes from the first non-empty buffer of the sequence.
  template <typename ConstBufferSequence, typename WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) {
          start_write(buffer, IoHandler(std::move(handler)));
        },
        token, first_buffer<boost::asio::const_buffer>(buffers));
  }

  // Sends the closing alert and waits for the server's; the caller bounds the wait.
  template <typename ShutdownToken>
  auto async_shutdown(ShutdownToken&& token) {
    return boost::asio::async_initiate<ShutdownToken, void(boost::system::error_code)>(
        [this](auto handler) { start_shutdown(ShutdownHandler(std::move(handler))); }, token);
  }

 private:
  template <typename Buffer, typename Sequence>
  static Buffer first_buffer(const Sequence& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() != 0) return buffer;
    }
    return Buffer();
  }

  void start_read(boost::asio::mutable_buffer buffer, IoHandler handler);
  void start_write(boost::asio::const_buffer buffer, IoHandler handler);
  void start_shutdown(ShutdownHandler handler);

  std::unique_ptr<Impl> impl_;
};

// Runs the client handshake over a connected socket within `budget`:
// - `server_name` (a DNS name or an IP address, an IPv6 address with or without brackets) is
//   sent as the server name indication when it is a DNS name, and is the name the certificate
//   must carry when the configuration checks the chain;
// - `alpn`, when given, replaces the configuration's application protocols for this session.
// Failures are TLS failures: "the server name is not usable: {}", "the handshake did not
// complete within the budget", "the handshake failed: {}"; a server whose key matches none of
// the pins gives the pinned-key error instead, which is never worth another attempt.
boost::asio::awaitable<std::expected<TlsStream, api_core::error::Error>> handshake(
    boost::asio::ip::tcp::socket socket, std::shared_ptr<const ClientConfig> config,
    std::string server_name, std::optional<std::vector<std::string>> alpn,
    api_core::time::Duration budget);

// The same over a connection as connection code holds it (`connect_any`, a tunnel): a TCP
// socket, or a TLS session to a proxy spoken to over TLS, inside which the new session then runs
// on the one socket (TLS in TLS). The outer session belongs to the new one from here on.
boost::asio::awaitable<std::expected<TlsStream, api_core::error::Error>> handshake(
    std::unique_ptr<ByteStream> carrier, std::shared_ptr<const ClientConfig> config,
    std::string server_name, std::optional<std::vector<std::string>> alpn,
    api_core::time::Duration budget);

}  // namespace api_engine::transport::tls
