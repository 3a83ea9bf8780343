#pragma once
// The protocol dispatch: the one `ProtocolSend` the send pipeline hands every non-HTTP request
// to. It parses the URL, runs the exchange of the request's protocol within the send's own
// future, and stamps the reply with the wire-protocol word, the total time and the protocol's
// display name. Immutable once built; each send works on its own copy, sharing only the
// transport, so any number of sends run at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"

namespace api_protocols::dispatch {

class Protocols final : public api_engine::pipeline::ProtocolSend {
 public:
  // Replaced by the caller's options on every send.
  api_engine::transport::ConnectionOptions options;
  // Relative file paths of requests are joined onto it.
  std::filesystem::path base_directory;
  // How long the collecting exchanges wait for more after the last data.
  std::chrono::steady_clock::duration quiet_period = std::chrono::seconds(1);
  // For the exchanges that speak plain HTTP.
  std::shared_ptr<const api_engine::transport::Transport> transport;

  boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>>
  send(const api_core::http::message::Request& request, api_core::protocol::ProtocolRequest protocol,
       api_engine::transport::ConnectionOptions options) const override;

  // A SOAP request's WSDL address; none for the other protocols.
  boost::asio::awaitable<std::expected<std::optional<std::string>, api_core::error::Error>>
  address(const api_core::protocol::ProtocolRequest& protocol,
          api_engine::transport::ConnectionOptions options) const override;
};

// The HTTP method a send of this protocol goes out with, whatever method its request holds: POST
// for GraphQL, gRPC and SOAP, GET for the WebSocket and event-stream handshakes; none for MQTT, TCP
// and UDP, which send no HTTP request.
std::optional<std::string_view> sent_method(const api_core::protocol::ProtocolRequest& protocol);

// The reply of a raw exchange: status 200, the bytes as text, and a detail with "bytes", "hex",
// "messages" and "text".
api_engine::pipeline::ProtocolReply raw_reply(std::span<const std::uint8_t> bytes,
                                              std::uint64_t messages);

}  // namespace api_protocols::dispatch
