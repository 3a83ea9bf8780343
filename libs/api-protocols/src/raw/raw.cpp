#include "api_protocols/raw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api_core/time.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::raw {
namespace {

using api_core::protocol::MessageTemplate;
using Result = std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>;

api_core::error::Error transport_failure(std::string text) {
  return api_core::error::Error(api_core::error::Transport{std::move(text)});
}

// A connect failure that already is a transport failure keeps its one "transport failure: ";
// the others (TLS, proxy, ...) are wrapped with their display text.
api_core::error::Error connect_failure(const api_core::error::Error& error) {
  if (error.get_if<api_core::error::Transport>() != nullptr) return error;
  return transport_failure(error.message());
}

std::expected<std::vector<std::uint8_t>, std::string> message_bytes(const MessageTemplate& message) {
  auto payload = api_core::protocol::payload(message.encoding, message.body);
  if (!payload) return std::unexpected(fmt::format("message {}: {}", message.name, payload.error()));
  if (const auto* text = std::get_if<api_core::protocol::TextPayload>(&*payload)) {
    return std::vector<std::uint8_t>(text->text.begin(), text->text.end());
  }
  return std::get<api_core::protocol::BinaryPayload>(*payload).bytes;
}

boost::asio::awaitable<std::expected<void, std::string>> write_all(
    api_engine::transport::ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = co_await stream.write_some(bytes);
    if (!written) co_return std::unexpected(written.error().text);
    if (*written == 0) co_return std::unexpected(std::string("the connection takes no more data"));
    bytes = bytes.subspan(*written);
  }
  auto flushed = co_await stream.flush();
  if (!flushed) co_return std::unexpected(flushed.error().text);
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::pair<std::string, std::optional<std::string>> render(std::span<const std::uint8_t> bytes) {
  std::string hex = api_core::protocol::hex_bytes::encode(bytes);
  auto text = api_core::protocol::Payload::binary({bytes.begin(), bytes.end()}).printable();
  return {std::move(hex), std::move(text)};
}

void record(api_core::protocol::Transcript& transcript, api_core::protocol::Direction direction,
            std::span<const std::uint8_t> bytes) {
  auto [hex, text] = render(bytes.first(std::min<std::size_t>(bytes.size(), 4096)));
  auto full = render(bytes);
  auto payload = full.second ? api_core::protocol::Payload::text(std::move(*full.second))
                             : api_core::protocol::Payload::binary({bytes.begin(), bytes.end()});
  auto message = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                                     direction, "data", std::move(payload));
  message.meta["hex"] = std::move(hex);
  message.meta["length"] = std::to_string(bytes.size());
  transcript.entries.emplace_back(std::move(message));
}

Reply send_tcp(const dispatch::Protocols& protocols, api_core::url::Url url,
               std::vector<MessageTemplate> messages) {
  if ((url.scheme() != "tcp" && url.scheme() != "tls") || !url.port()) {
    co_return std::unexpected(transport_failure(
        fmt::format("{} is not a tcp://host:port or tls://host:port address", url.href())));
  }
  api_engine::transport::Outbound outbound;
  outbound.options = protocols.options;
  outbound.url = url;
  outbound.method = "GET";
  auto connection = co_await api_engine::transport::connect(outbound);
  if (!connection) co_return std::unexpected(connect_failure(connection.error()));
  auto& stream = *connection->stream;
  for (const MessageTemplate& message : messages) {
    auto bytes = message_bytes(message);
    if (!bytes) co_return std::unexpected(transport_failure(std::move(bytes.error())));
    auto written = co_await write_all(stream, *bytes);
    if (!written) co_return std::unexpected(transport_failure(std::move(written.error())));
  }
  std::vector<std::uint8_t> collected;
  std::vector<std::uint8_t> buffer(tcp_read_size);
  while (collected.size() < collect_limit) {
    const auto until = api_runtime::clock()->now() + protocols.quiet_period;
    auto read = stream.read_some(buffer);
    auto raced = co_await api_runtime::deadline(until, std::move(read));
    if (!raced) break;  // quiet for a whole period
    if (!*raced) co_return std::unexpected(transport_failure(raced->error().text));
    const std::size_t got = **raced;
    if (got == 0) break;
    const std::size_t keep = std::min(got, collect_limit - collected.size());
    collected.insert(collected.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  stream.close();
  co_return dispatch::raw_reply(collected, 1);
}

Reply send_udp(const dispatch::Protocols& protocols, api_core::url::Url url,
               std::vector<MessageTemplate> messages, std::chrono::milliseconds reply_timeout) {
  (void)protocols;
  namespace ip = boost::asio::ip;
  const auto host = url.host();
  if (url.scheme() != "udp" || !host || host->empty() || !url.port()) {
    co_return std::unexpected(
        transport_failure(fmt::format("{} is not a udp://host:port address", url.href())));
  }
  auto executor = co_await boost::asio::this_coro::executor;
  std::string name(url.bare_host());
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  ip::udp::resolver resolver(executor);
  boost::system::error_code ec;
  const std::string service = std::to_string(*url.port());
  auto resolved = co_await resolver.async_resolve(name, service,
                                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(transport_failure(ec.message()));
  if (resolved.empty()) co_return std::unexpected(transport_failure(fmt::format("{} did not resolve", *host)));
  const ip::udp::endpoint target = resolved.begin()->endpoint();
  const ip::address address = target.address();
  ip::udp::endpoint local;
  if (address.is_v6()) {
    local = ip::udp::endpoint(address.is_loopback() ? ip::address(ip::address_v6::loopback())
                                                    : ip::address(ip::address_v6::any()), 0);
  } else {
    local = ip::udp::endpoint(address.to_v4().to_bytes()[0] == 127 ? ip::address(ip::address_v4::loopback())
                                                                     : ip::address(ip::address_v4::any()), 0);
  }
  ip::udp::socket socket(executor);
  if (socket.open(local.protocol(), ec); ec) co_return std::unexpected(transport_failure(ec.message()));
  if (socket.bind(local, ec); ec) co_return std::unexpected(transport_failure(ec.message()));
  if (socket.connect(target, ec); ec) co_return std::unexpected(transport_failure(ec.message()));
  for (const MessageTemplate& message : messages) {
    auto bytes = message_bytes(message);
    if (!bytes) co_return std::unexpected(transport_failure(std::move(bytes.error())));
    if (bytes->size() > max_datagram) {
      co_return std::unexpected(transport_failure("a UDP datagram carries at most 65507 bytes"));
    }
    co_await socket.async_send(boost::asio::buffer(*bytes),
                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(transport_failure(ec.message()));
  }
  std::vector<std::uint8_t> collected;
  std::uint64_t count = 0;
  while (count < max_datagrams && collected.size() < collect_limit) {
    std::vector<std::uint8_t> datagram(udp_read_size);
    const auto until = api_runtime::clock()->now() + reply_timeout;
    auto receive = [&]() -> boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> {
      boost::system::error_code rec;
      const std::size_t n = co_await socket.async_receive(
          boost::asio::buffer(datagram), boost::asio::redirect_error(boost::asio::use_awaitable, rec));
      co_return std::pair{rec, n};
    };
    auto op = receive();
    auto raced = co_await api_runtime::deadline(until, std::move(op));
    if (!raced) break;
    if (raced->first) co_return std::unexpected(transport_failure(raced->first.message()));
    collected.insert(collected.end(), datagram.begin(),
                     datagram.begin() + static_cast<std::ptrdiff_t>(raced->second));
    ++count;
  }
  co_return dispatch::raw_reply(collected, count);
}

}  // namespace api_protocols::raw
