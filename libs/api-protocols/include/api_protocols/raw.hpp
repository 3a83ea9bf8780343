#pragma once
// Raw TCP, TLS and UDP: the one-shot exchanges, and the transcript entry and rendering the live
// sessions share. A TCP exchange collects until the peer falls quiet, closes or has sent 16 MiB;
// a UDP exchange until the reply timeout passes without a datagram, 1000 datagrams or 16 MiB.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/protocol/records.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/url.hpp"
#include "api_engine/pipeline.hpp"

namespace api_protocols::dispatch {
class Protocols;
}

namespace api_protocols::raw {

// One message text, displayed as it is.
struct Error {
  std::string text;
  const std::string& message() const { return text; }
};

inline constexpr std::size_t tcp_read_size = 16384;
inline constexpr std::size_t udp_read_size = 65536;
inline constexpr std::size_t collect_limit = 16u << 20;
inline constexpr std::size_t max_datagram = 65507;
inline constexpr std::size_t max_datagrams = 1000;

using Reply = boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>>;

Reply send_tcp(const dispatch::Protocols& protocols, api_core::url::Url url,
               std::vector<api_core::protocol::MessageTemplate> messages);
Reply send_udp(const dispatch::Protocols& protocols, api_core::url::Url url,
               std::vector<api_core::protocol::MessageTemplate> messages,
               std::chrono::milliseconds reply_timeout);

// The hex of all bytes and their printable text, when they have one.
std::pair<std::string, std::optional<std::string>> render(std::span<const std::uint8_t> bytes);

// A "data" entry: the bytes as text when printable, else binary; meta "hex" (the first 4096
// bytes) and "length".
void record(api_core::protocol::Transcript& transcript, api_core::protocol::Direction direction,
            std::span<const std::uint8_t> bytes);

}  // namespace api_protocols::raw
