#pragma once
// An MQTT client connection over a byte stream (TCP or TLS) or a WebSocket, and the one-shot
// exchange: CONNECT, SUBSCRIBE, PUBLISH with the full QoS 1 and 2 handshakes, listen until the
// broker falls quiet, DISCONNECT. Every wait has a deadline; while a read waits, the keep alive
// sends PINGREQ on time, and packets that arrive while another is awaited (messages, PUBREL,
// PINGREQ) are answered and their messages queued.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api_core/protocol/request.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_protocols/mqtt/packet.hpp"
#include "api_protocols/raw.hpp"

namespace api_protocols::websocket {
class Socket;
}

namespace api_protocols::mqtt {

struct Error {
  enum class Kind : std::uint8_t { connection, protocol, refused, closed, timeout, invalid };
  Kind kind = Kind::connection;
  std::string text;
  std::optional<std::uint8_t> code;  // a refusal's code, or the code of a broker's DISCONNECT

  std::string message() const;
};

// The protocol error's text for a PUBLISH naming an alias that no earlier PUBLISH set.
std::string unknown_topic_alias(std::uint16_t alias);

// The settings of one session.
struct Options {
  api_engine::transport::ConnectionOptions connection;
  std::string client_id;
  bool clean_start = true;
  std::uint16_t keep_alive = 60;  // seconds
  std::optional<packet::Will> will;
  packet::Properties properties;  // of the CONNECT, 5.0 only
  std::optional<std::string> username;
  std::optional<packet::Bytes> password;
  std::chrono::steady_clock::duration wait_timeout =
      std::chrono::seconds(30);  // for each acknowledgement
  std::size_t packet_limit = 16u << 20;
  packet::Version version = packet::Version::V5;
};

// One received application message, its topic alias resolved.
struct Message {
  std::string topic;
  packet::Bytes payload;
  packet::Properties properties;
  bool retain = false;
  std::uint8_t qos = 0;
};

class Connection {
 public:
  template <class T>
  using Async = boost::asio::awaitable<std::expected<T, Error>>;
  using Deadline = std::chrono::steady_clock::time_point;

  inline static constexpr std::size_t read_size = 16384;
  inline static constexpr std::size_t default_packet_limit = 16u << 20;

  Connection(std::unique_ptr<api_engine::transport::ByteStream> stream, bool v5);
  Connection(std::unique_ptr<websocket::Socket> socket, bool v5);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  Async<void> send(const packet::Packet& packet);
  // The next packet, or none once `deadline` passed; keep-alive pings go out meanwhile.
  Async<std::optional<packet::Packet>> next(std::optional<Deadline> deadline);
  Async<void> fill();
  // None when the packet was dealt with; the packet itself when it is not for `handle`.
  Async<std::optional<packet::Packet>> handle(packet::Packet packet);
  // Waits up to the wait timeout for a packet `test` accepts; `name` is what the texts call it.
  Async<packet::Packet> expect(std::string_view name,
                               const std::function<bool(const packet::Packet&)>& test);

  // The oldest queued message.
  std::optional<Message> take();
  // A message there without waiting: the oldest queued, else the next one decoded from bytes
  // already read, every packet before it handled on the way (a packet `handle` gives back is
  // dropped). None once a whole packet is not at hand, so a burst is read without a wait per
  // message.
  Async<std::optional<Message>> ready();
  // 1, 2, ..., 65535, 1, ...: never 0.
  std::uint16_t next_id();
  void set_keep_alive(std::chrono::seconds keep_alive);
  // A byte stream is shut; a WebSocket gets close 1000 first. Failures are ignored.
  boost::asio::awaitable<void> close();

  std::chrono::steady_clock::duration wait_timeout = std::chrono::seconds(30);
  std::size_t packet_limit = default_packet_limit;

 private:
  std::unique_ptr<api_engine::transport::ByteStream> stream_;
  std::unique_ptr<websocket::Socket> socket_;
  bool v5_ = false;
  // Bytes read; those before `consumed_` were decoded already. They are dropped when the next
  // read needs the room, not one packet at a time, which would move the rest of a 16 KiB read
  // for every small message.
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::vector<std::uint8_t> chunk_;
  std::deque<Message> queue_;
  std::chrono::seconds keep_alive_{60};
  Deadline last_send_;
  std::uint16_t id_ = 0;
  std::map<std::uint16_t, std::string> aliases_;
  std::set<std::uint16_t> awaiting_release_;
};

// The connection to the broker at `url`, before CONNECT: mqtt and tcp (port 1883 when none is
// given) and mqtts, tls and ssl (8883, over TLS) open a byte stream through the transport; ws and
// wss open a WebSocket to the URL as it is, offering the subprotocol "mqtt". An unknown scheme or
// a URL that cannot take a port is the error invalid; a failed connect or handshake is the error
// connection with the transport's or the WebSocket's text.
boost::asio::awaitable<std::expected<Connection, Error>> open_connection(
    api_core::url::Url url, api_engine::transport::ConnectionOptions options, bool v5);

raw::Reply send_mqtt(const dispatch::Protocols& protocols, api_core::url::Url url,
                     api_core::protocol::ProtocolRequest::Mqtt settings);

}  // namespace api_protocols::mqtt
