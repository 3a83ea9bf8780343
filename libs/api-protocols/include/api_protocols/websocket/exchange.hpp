#pragma once
// The WebSocket client over the transport's connection: the upgrade handshake, the socket that
// sends and receives whole messages with the checks RFC 6455 asks of a client, and the one-shot
// exchange: send the saved messages, collect until the server falls quiet, close, answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/protocol/transcript.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_protocols/raw.hpp"
#include "api_protocols/websocket/deflate.hpp"
#include "api_protocols/websocket/frame.hpp"

namespace api_protocols::websocket {

struct Error {
  enum class Kind : std::uint8_t {
    invalid,
    unreachable,
    rejected,
    handshake,
    protocol,
    connection,
    closed
  };
  // What stood in the way of an unreachable server.
  enum class Cause : std::uint8_t { network, proxy, tls };
  Kind kind = Kind::connection;
  std::string text;
  std::uint16_t code = 0;  // the HTTP status of a rejection, or the close code of a protocol error
  Cause cause = Cause::network;  // for `Kind::unreachable`

  std::string message() const;
};

// What opening a connection needs.
struct Connect {
  api_engine::transport::ConnectionOptions options;
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers, in order
  std::vector<std::string> subprotocols;                     // offered, in order
  std::size_t limit = 64u << 20;                             // largest message or frame payload
  bool deflate = false;                                      // offer permessage-deflate
  bool record = true;                                        // write transcript entries
};

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Binary {
  std::string bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};
struct Pong {
  std::string payload;
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Close {
  std::optional<std::uint16_t> code;
  std::string reason;
  friend bool operator==(const Close&, const Close&) = default;
};
using Event = std::variant<Text, Binary, Pong, Close>;

// One open connection, used by one task at a time. A partly received message lives in the
// socket, so a `next` abandoned at a deadline loses nothing that already arrived.
class Socket {
 public:
  template <class T>
  using Async = boost::asio::awaitable<std::expected<T, Error>>;

  std::unique_ptr<api_engine::transport::ByteStream> stream;
  std::string inbound;   // read; its first `inbound_decoded` bytes are decoded already
  std::size_t inbound_decoded = 0;
  std::string outbound;  // encoded, not yet written
  api_core::protocol::Transcript transcript;
  std::optional<std::string> subprotocol;
  std::optional<deflate::Deflate> compression;
  std::size_t limit = 64u << 20;
  bool record = true;
  std::optional<std::uint8_t> opcode_in_progress;
  bool compressed_in_progress = false;
  std::string message_in_progress;
  bool sending_closed = false;
  bool closed = false;

  // What was read and not yet decoded.
  std::string_view unread() const { return std::string_view(inbound).substr(inbound_decoded); }

  // `opcode` 1 sends text, 2 binary; one frame, recorded only once it was written.
  Async<void> send_message(std::uint8_t opcode, std::string payload);
  // Masks, records, encodes and writes one frame.
  Async<void> send_frame(frame::Frame f);
  Async<void> flush();
  Async<Event> next();
  // Does nothing once a close was sent.
  Async<void> send_close(std::optional<std::uint16_t> code, std::string_view reason);
  // Closes with the code and phrase, shuts the stream and answers the protocol error. The phrase
  // is copied before the first suspension: callers pass literals and text they hold.
  Async<Event> fail(std::uint16_t code, std::string_view reason);

  void record_frame(api_core::protocol::Direction direction, const frame::Frame& f);
  void record_message(api_core::protocol::Direction direction, std::string_view kind,
                      std::string_view bytes);
};

// The upgrade handshake to a ws:// or wss:// URL.
boost::asio::awaitable<std::expected<Socket, Error>> connect(const api_core::url::Url& url,
                                                             Connect settings);

// The value of the first header of that name, compared ignoring ASCII case.
std::optional<std::string> header(const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view name);
// Whether a Connection value lists the "upgrade" token.
bool connection_has_upgrade(const std::optional<std::string>& value);
// The (name, value) lines of a head after its status line; lines without a colon are skipped.
std::vector<std::pair<std::string, std::string>> header_lines(std::string_view head);

raw::Reply send_websocket(const dispatch::Protocols& protocols, api_core::url::Url url,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::vector<std::string> subprotocols,
                          std::vector<api_core::protocol::MessageTemplate> messages, bool deflate);

}  // namespace api_protocols::websocket
