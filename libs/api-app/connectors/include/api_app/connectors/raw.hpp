#pragma once
// Raw TCP and TLS sessions (key "tcp") and UDP sessions (key "udp"): one connection task per
// session owns the stream or socket; the shared `RawOutlet` puts `RawCommand`s on its channel.
//
// A TCP session writes every message unchanged and delivers what arrives in chunks: a chunk is
// complete after 250 ms without new bytes or at 16 MiB (the rest of the read that crossed the
// limit starts the next chunk). A UDP session sends its one datagram and listens for replies
// until one reply window passes without any.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_app/sessions/connector.hpp"
#include "api_runtime/channel.hpp"

namespace api_app::connectors {

// What the outlet sends to a raw connection task.
namespace raw_command {
struct Send {
  std::vector<std::uint8_t> bytes;
  api_runtime::OneshotSender<sessions::Reply> reply;
};
struct Close {
  api_runtime::OneshotSender<std::monostate> ack;
};
}  // namespace raw_command

struct RawCommand : std::variant<raw_command::Send, raw_command::Close> {
  using Send = raw_command::Send;
  using Close = raw_command::Close;
  using variant::variant;
};

class RawOutlet final : public sessions::Outlet {
 public:
  explicit RawOutlet(api_runtime::Sender<RawCommand> commands) : commands_(std::move(commands)) {}
  api_runtime::Future<sessions::Reply> send(api_core::protocol::Payload payload) override;
  api_runtime::Future<void> close() override;

 private:
  api_runtime::Sender<RawCommand> commands_;
};

class TcpSession final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

class UdpSession final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

// The received message of one chunk or datagram: text when the bytes are printable, else
// binary; kind "data"; meta "length" (decimal) and "hex" (lower-case, the first 4096 bytes).
api_core::protocol::Message received_data(std::span<const std::uint8_t> bytes);

// A raw connect's error text as an open failure: "proxy" -> Failed proxy; "certificate" or
// "tls" -> Failed tls; "is not a tcp://", "is not a udp://" or "did not resolve" -> Invalid;
// anything else -> Failed unreachable. The message is the text in every case.
sessions::OpenFailure classify(std::string_view text);

// UDP session limits.
inline constexpr std::size_t kMaxDatagram = 65507;
inline constexpr std::size_t kDatagramBuffer = 65536;

}  // namespace api_app::connectors
