/*
 * Runs one request over the protocol its variant names and brings the outcome into a common reply
 * shape. Protocols::send builds a Protocols for this one call and hands it to sending, which picks
 * the exchange by variant; a successful reply then gets its protocol and total time stamped on.
 * Protocols::address answers only for SOAP. sent_method and raw_reply stand apart from that path:
 * one maps a variant to its HTTP method, the other builds a reply from received bytes.
 */
#include "api_protocols/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_protocols/graphql/exchange.hpp"
#include "api_protocols/grpc/exchange.hpp"
#include "api_protocols/mqtt/connection.hpp"
#include "api_protocols/raw.hpp"
#include "api_protocols/soap/exchange.hpp"
#include "api_protocols/sse/exchange.hpp"
#include "api_protocols/websocket/exchange.hpp"

namespace api_protocols::dispatch {
namespace {

using api_core::http::message::WireProtocol;
using api_core::protocol::ProtocolRequest;
using api_engine::pipeline::ProtocolReply;
using Result = std::expected<ProtocolReply, api_core::error::Error>;

// Names the protocol twice: the enum goes into the response, the word into the reply's JSON value.
// The view owns nothing; here it points at string literals, which live as long as the program.
struct Stamp {
  WireProtocol protocol;
  std::string_view display;
};

// The branch is chosen by type for each alternative; only gRPC also looks at the value, so web =
// true gives grpc_web and "gRPC-Web". The last branch takes whatever is not named before it, so a
// new alternative would be stamped SOAP until it gets a branch of its own.
Stamp stamp_of(const ProtocolRequest& protocol) {
  return std::visit(
      [](const auto& kind) -> Stamp {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ProtocolRequest::WebSocket>) return {WireProtocol::web_socket, "WebSocket"};
        else if constexpr (std::is_same_v<K, ProtocolRequest::Sse> || std::is_same_v<K, ProtocolRequest::GraphQl>)
          return {WireProtocol::http1, "HTTP/1.1"};
        else if constexpr (std::is_same_v<K, ProtocolRequest::Grpc>)
          return kind.web ? Stamp{WireProtocol::grpc_web, "gRPC-Web"} : Stamp{WireProtocol::grpc, "gRPC"};
        else if constexpr (std::is_same_v<K, ProtocolRequest::Mqtt>) return {WireProtocol::mqtt, "MQTT"};
        else if constexpr (std::is_same_v<K, ProtocolRequest::Tcp>) return {WireProtocol::tcp, "TCP"};
        else if constexpr (std::is_same_v<K, ProtocolRequest::Udp>) return {WireProtocol::udp, "UDP"};
        else return {WireProtocol::soap, "SOAP"};
      },
      static_cast<const ProtocolRequest::variant&>(protocol));
}

boost::asio::awaitable<Result> unsupported(const ProtocolRequest& protocol) {
  co_return std::unexpected(api_core::error::Error(api_core::error::UnsupportedProtocol{
      std::string(api_engine::pipeline::unsupported_protocol_name(protocol))}));
}

// The exchange of the request's variant; the URL is parsed first for all but SOAP.
boost::asio::awaitable<Result> sending(const Protocols& protocols,
                                       const api_core::http::message::Request& request,
                                       const ProtocolRequest& protocol) {
  // Header values are raw bytes. They are decoded lossily, so a value that is not valid UTF-8 does
  // not stop the request here.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : request.headers) {
    const auto& bytes = header.value.bytes();
    headers.emplace_back(std::string(header.name.as_str()),
                         api_core::text::decode_lossy(std::string_view(
                             reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  // SOAP is handled before the URL check and gets the whole request, so a request URL that does
  // not parse is not refused at this point.
  if (const auto* soap = std::get_if<ProtocolRequest::Soap>(&protocol)) {
    co_return co_await soap::send_soap(protocols, request, std::move(headers), *soap);
  }
  auto url = api_core::url::Url::parse(request.url);
  if (!url) {
    co_return std::unexpected(
        api_core::error::Error(api_core::error::InvalidUrl{request.url, url.error().message()}));
  }
  // The URL and the headers may be moved in several branches because each branch ends in
  // co_return, so no later one sees them emptied.
  if (std::holds_alternative<ProtocolRequest::Sse>(protocol)) {
    co_return co_await sse::send_sse(protocols, std::move(*url), std::move(headers));
  }
  if (const auto* ws = std::get_if<ProtocolRequest::WebSocket>(&protocol)) {
    co_return co_await websocket::send_websocket(protocols, std::move(*url), std::move(headers), ws->subprotocols,
                                                 ws->messages, ws->deflate);
  }
  if (const auto* graphql = std::get_if<ProtocolRequest::GraphQl>(&protocol)) {
    co_return co_await graphql::send_graphql(protocols, std::move(*url), std::move(headers), *graphql);
  }
  if (const auto* grpc = std::get_if<ProtocolRequest::Grpc>(&protocol)) {
    co_return co_await grpc::send_grpc(protocols, std::move(*url), std::move(headers), *grpc);
  }
  // From here on the exchanges take no headers; those of the request are dropped for MQTT, TCP and
  // UDP.
  if (const auto* mqtt = std::get_if<ProtocolRequest::Mqtt>(&protocol)) {
    co_return co_await mqtt::send_mqtt(protocols, std::move(*url), *mqtt);
  }
  if (const auto* tcp = std::get_if<ProtocolRequest::Tcp>(&protocol)) {
    co_return co_await raw::send_tcp(protocols, std::move(*url), tcp->messages);
  }
  if (const auto* udp = std::get_if<ProtocolRequest::Udp>(&protocol)) {
    co_return co_await raw::send_udp(protocols, std::move(*url), udp->messages,
                                     std::chrono::milliseconds(udp->reply_timeout_ms));
  }
  co_return co_await unsupported(protocol);
}

}  // namespace

boost::asio::awaitable<Result> Protocols::send(const api_core::http::message::Request& request,
                                               ProtocolRequest protocol,
                                               api_engine::transport::ConnectionOptions send_options) const {
  // Taken before any set-up, so the total covers URL parsing and every round trip of the exchange.
  const auto start = std::chrono::steady_clock::now();
  // The method is const, so the options of this one send go into a local object. It stays in the
  // coroutine frame until sending has finished, which is needed because sending takes it by
  // reference.
  Protocols copy;
  copy.options = std::move(send_options);
  copy.base_directory = base_directory;
  copy.quiet_period = quiet_period;
  copy.transport = transport;
  Result reply = co_await sending(copy, request, protocol);
  // An error goes back unchanged, with neither stamp nor time.
  if (!reply) co_return reply;
  Stamp stamp = stamp_of(protocol);
  // A GraphQL request goes over the shared HTTP transport: its reply carries the protocol the
  // transport used (HTTP/2 when it was asked for), not a fixed word.
  if (std::holds_alternative<ProtocolRequest::GraphQl>(protocol)) {
    stamp.protocol = reply->response.protocol;
    // A GraphQL reply that came over http2 thus reads "HTTP/2" in place of the "HTTP/1.1" from
    // stamp_of; whatever is neither http2 nor http3 reads "HTTP/1.1".
    stamp.display = stamp.protocol == WireProtocol::http2   ? "HTTP/2"
                    : stamp.protocol == WireProtocol::http3 ? "HTTP/3"
                                                            : "HTTP/1.1";
  }
  reply->response.protocol = stamp.protocol;
  // The lower bound of zero keeps a negative count from wrapping to a huge number in the unsigned
  // cast below.
  const auto elapsed = std::max(std::chrono::steady_clock::now() - start,
                                std::chrono::steady_clock::duration::zero());
  reply->response.timing.total = api_core::time::Duration::from_nanos(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  // A reply written as text names its protocol itself.
  if (reply->value && reply->value->is_object()) (*reply->value)["protocol"] = stamp.display;
  co_return reply;
}

// Has three outcomes: nullopt for a variant other than SOAP, an error when the endpoint lookup
// fails, and otherwise what the lookup found.
boost::asio::awaitable<std::expected<std::optional<std::string>, api_core::error::Error>>
Protocols::address(const ProtocolRequest& protocol,
                   api_engine::transport::ConnectionOptions send_options) const {
  const auto* soap = std::get_if<ProtocolRequest::Soap>(&protocol);
  if (!soap) co_return std::nullopt;
  Protocols copy;
  copy.options = std::move(send_options);
  copy.base_directory = base_directory;
  copy.transport = transport;
  auto address = co_await soap::endpoint_address(copy, *soap);
  if (!address) co_return std::unexpected(std::move(address.error()));
  co_return std::move(*address);
}

// MQTT, TCP and UDP have no HTTP method and give nullopt.
std::optional<std::string_view> sent_method(const ProtocolRequest& protocol) {
  return std::visit(
      [](const auto& kind) -> std::optional<std::string_view> {
        using K = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ProtocolRequest::GraphQl> || std::is_same_v<K, ProtocolRequest::Grpc> ||
                      std::is_same_v<K, ProtocolRequest::Soap>)
          return "POST";
        else if constexpr (std::is_same_v<K, ProtocolRequest::WebSocket> || std::is_same_v<K, ProtocolRequest::Sse>)
          return "GET";
        else
          return std::nullopt;
      },
      static_cast<const ProtocolRequest::variant&>(protocol));
}

// Status 200 is set here, not received. The JSON value keeps the exact bytes as hex with their
// count, while the body is always text: the rendered text if there is one, else a lossy decoding,
// in which case "text" is null. The body's length can therefore differ from "bytes".
ProtocolReply raw_reply(std::span<const std::uint8_t> bytes, std::uint64_t messages) {
  auto [hex, text] = raw::render(bytes);
  ProtocolReply reply;
  reply.response.status = 200;
  const std::string body =
      text ? *text
           : api_core::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  reply.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  nlohmann::json detail = nlohmann::json::object();
  detail["bytes"] = bytes.size();
  detail["hex"] = std::move(hex);
  detail["messages"] = messages;
  detail["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  reply.value = std::move(detail);
  return reply;
}

}  // namespace api_protocols::dispatch
