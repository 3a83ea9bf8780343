// Raw TCP/TLS and UDP sessions. Each connection task waits on its socket and its command channel
// at once through a parallel group whose results are all read afterwards: a source that lost the
// race loses nothing (the chunk reader keeps what it read, a cancelled receive takes no command
// or datagram), and one that finished in the same instant is handled on the next pass. When both
// are ready, which goes first is drawn at random, so neither starves the other.

#include "api_app/connectors/raw.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/received.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/raw/chunk.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_app::connectors {

namespace {

namespace protocol = api_core::protocol;
using sessions::Inbound;
using sessions::OpenFailure;

bool raw_coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1U) != 0;
}

// The two results of racing `a` against `b`: each present when it finished with a value.
template <class A, class B>
api_runtime::Future<std::pair<std::optional<A>, std::optional<B>>> raw_race(
    api_runtime::Future<A> a, api_runtime::Future<B> b) {
  namespace exp = boost::asio::experimental;
  auto executor = co_await boost::asio::this_coro::executor;
  auto first = boost::asio::co_spawn(executor, std::move(a), boost::asio::deferred);
  auto second = boost::asio::co_spawn(executor, std::move(b), boost::asio::deferred);
  auto group = exp::make_parallel_group(std::move(first), std::move(second));
  const exp::wait_for_one one;
  auto waiting = group.async_wait(one, boost::asio::use_awaitable);
  auto [order, error_a, value_a, error_b, value_b] = co_await std::move(waiting);
  (void)order;
  std::pair<std::optional<A>, std::optional<B>> out;
  if (!error_a) out.first.emplace(std::move(value_a));
  if (!error_b) out.second.emplace(std::move(value_b));
  co_return out;
}

api_runtime::Future<bool> raw_fill(api_protocols::raw::ChunkReader& reader) {
  auto filling = reader.fill();
  co_await std::move(filling);
  co_return true;
}

api_runtime::Future<std::optional<RawCommand>> raw_next_command(
    const api_runtime::Receiver<RawCommand>& commands) {
  auto receiving = commands.receive();
  co_return co_await std::move(receiving);
}

api_runtime::Future<std::expected<void, std::string>> raw_write_all(
    api_engine::transport::ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto writing = stream.write_some(bytes);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(written.error().text);
    if (*written == 0) co_return std::unexpected(std::string("the connection takes no more data"));
    bytes = bytes.subspan(*written);
  }
  auto flushing = stream.flush();
  auto flushed = co_await std::move(flushing);
  if (!flushed) co_return std::unexpected(flushed.error().text);
  co_return std::expected<void, std::string>{};
}

// One TCP or TLS session: chunks up, commands down, until the peer closes, a read fails, the
// outlet closes it or goes away.
api_runtime::Future<void> tcp_task(std::unique_ptr<api_engine::transport::ByteStream> stream,
                                   api_runtime::Receiver<RawCommand> commands,
                                   sessions::InboundSender inbound_sender) {
  const std::optional<sessions::InboundSender> inbound(std::move(inbound_sender));
  api_protocols::raw::ChunkReader reader(*stream);
  // Outer optional: a command was received; inner: none means the channel is closed.
  std::optional<std::optional<RawCommand>> command;
  for (;;) {
    if (!reader.ready() && !command) {
      auto racing = raw_race(raw_fill(reader), raw_next_command(commands));
      auto raced = co_await std::move(racing);
      if (raced.second) command = std::move(raced.second);
    } else if (!command) {
      auto tried = commands.try_receive();
      if (tried) {
        command.emplace(std::move(*tried));
      } else if (tried.error() == api_runtime::TryReceiveError::closed) {
        command.emplace(std::nullopt);
      }
    }
    const bool chunk_first = reader.ready() && (!command || raw_coin());
    if (chunk_first) {
      auto chunk = reader.take();
      if (chunk.error) {
        deliver(inbound, Inbound::Closed{fmt::format("The connection stopped: {}.", chunk.error->text)});
        break;
      }
      if (!chunk.bytes.empty()) deliver(inbound, Inbound::Message{received_data(chunk.bytes)});
      if (chunk.ended) {
        deliver(inbound, Inbound::Closed{"The peer closed the connection."});
        break;
      }
      continue;
    }
    if (!command) continue;
    std::optional<RawCommand> taken = std::move(*command);
    command.reset();
    if (!taken) break;  // the outlet is gone
    if (auto* send = std::get_if<RawCommand::Send>(&*taken)) {
      auto writing = raw_write_all(*stream, send->bytes);
      auto written = co_await std::move(writing);
      send->reply.send(std::move(written));
      continue;
    }
    std::get<RawCommand::Close>(*taken).ack.send(std::monostate{});
    break;
  }
  stream->close();
}

std::string udp_end_reason(std::uint32_t replies, std::uint64_t window_ms) {
  if (replies == 0) return fmt::format("No reply arrived within {} ms.", window_ms);
  if (replies == 1) return fmt::format("1 reply. Stopped listening after {} ms.", window_ms);
  return fmt::format("{} replies. Stopped listening after {} ms.", replies, window_ms);
}

struct UdpReceived {
  boost::system::error_code error;
  std::size_t size = 0;
  bool elapsed = false;
};

// One receive into `buffer`, ended by the deadline when it passes first. A receive the deadline
// cancels takes no datagram.
api_runtime::Future<UdpReceived> udp_receive(boost::asio::ip::udp::socket& socket,
                                             std::vector<std::uint8_t>& buffer,
                                             api_runtime::Clock_time until) {
  auto receive = [&socket, &buffer]() -> api_runtime::Future<UdpReceived> {
    UdpReceived out;
    out.size = co_await socket.async_receive(
        boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, out.error));
    co_return out;
  };
  auto receiving = receive();
  auto raced = co_await api_runtime::deadline(until, std::move(receiving));
  if (!raced) co_return UdpReceived{{}, 0, true};
  co_return std::move(*raced);
}

// One UDP session: the one datagram out, replies up, until a whole window passes without a
// reply once the datagram has been tried.
api_runtime::Future<void> udp_task(boost::asio::ip::udp::socket socket,
                                   api_runtime::Receiver<RawCommand> commands,
                                   sessions::InboundSender inbound_sender,
                                   std::chrono::milliseconds window) {
  const std::optional<sessions::InboundSender> inbound(std::move(inbound_sender));
  std::vector<std::uint8_t> buffer(kDatagramBuffer);
  bool sent = false;
  std::uint32_t replies = 0;
  const auto window_ms = static_cast<std::uint64_t>(window.count());
  for (;;) {
    const auto until = api_runtime::clock()->now() + window;
    std::optional<UdpReceived> datagram;
    std::optional<std::optional<RawCommand>> command;
    {
      auto racing = raw_race(udp_receive(socket, buffer, until), raw_next_command(commands));
      auto raced = co_await std::move(racing);
      datagram = std::move(raced.first);
      command = std::move(raced.second);
    }
    // A receive that lost the race to a command was cancelled: it took no datagram, and its
    // deadline had not passed.
    if (datagram && (datagram->error == boost::asio::error::operation_aborted ||
                     (datagram->elapsed && api_runtime::clock()->now() < until)))
      datagram.reset();
    // A datagram and a command that came together are both handled, in random order.
    const bool datagram_first = datagram && (!command || raw_coin());
    for (int turn = 0; turn < 2; ++turn) {
      const bool take_datagram = (turn == 0) == datagram_first;
      if (take_datagram && datagram) {
        UdpReceived got = *datagram;
        datagram.reset();
        if (got.elapsed) {
          if (!sent) continue;  // waiting for the datagram: no limit
          deliver(inbound, Inbound::Closed{udp_end_reason(replies, window_ms)});
          co_return;
        }
        if (got.error) {
          deliver(inbound,
                  Inbound::Closed{fmt::format("The socket stopped: {}.", got.error.message())});
          co_return;
        }
        ++replies;
        deliver(inbound, Inbound::Message{received_data(
                             std::span<const std::uint8_t>(buffer.data(), got.size))});
      } else if (!take_datagram && command) {
        std::optional<RawCommand> taken = std::move(*command);
        command.reset();
        if (!taken) co_return;
        if (auto* send = std::get_if<RawCommand::Send>(&*taken)) {
          if (sent) {
            send->reply.send(std::unexpected(std::string("a UDP document sends one datagram")));
          } else if (send->bytes.size() > kMaxDatagram) {
            // Refused before it went: the session's one datagram is still to come.
            send->reply.send(
                std::unexpected(std::string("a UDP datagram carries at most 65507 bytes")));
          } else {
            sent = true;
            boost::system::error_code error;
            co_await socket.async_send(boost::asio::buffer(send->bytes),
                                       boost::asio::redirect_error(boost::asio::use_awaitable, error));
            if (error) {
              send->reply.send(std::unexpected(error.message()));
            } else {
              send->reply.send(sessions::Reply{});
            }
          }
          continue;
        }
        std::get<RawCommand::Close>(*taken).ack.send(std::monostate{});
        co_return;
      }
    }
  }
}

void spawn_connection(api_runtime::Future<void> body, const api_runtime::Executor& executor) {
  // The task sleeps on the opener's clock, so a test clock reaches it too.
  (void)api_runtime::spawn(api_runtime::base_executor(executor), std::move(body),
                           api_runtime::current_locals());
}

}  // namespace

protocol::Message received_data(std::span<const std::uint8_t> bytes) {
  auto payload = protocol::Payload::binary({bytes.begin(), bytes.end()});
  if (auto text = payload.printable()) payload = protocol::Payload::text(std::move(*text));
  auto message = protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                           protocol::Direction::received, "data", std::move(payload));
  message.meta["length"] = std::to_string(bytes.size());
  message.meta["hex"] =
      protocol::hex_bytes::encode(bytes.first(std::min<std::size_t>(bytes.size(), 4096)));
  return message;
}

OpenFailure classify(std::string_view text) {
  std::string message(text);
  // Our own address refusals first: "tls://" in them names a scheme, not a TLS failure.
  if (text.find("is not a tcp://") != std::string_view::npos ||
      text.find("is not a udp://") != std::string_view::npos)
    return OpenFailure::Invalid{std::move(message)};
  if (text.find("proxy") != std::string_view::npos)
    return OpenFailure::Failed{std::move(message), sessions::Cause::proxy};
  if (text.find("certificate") != std::string_view::npos ||
      text.find("tls") != std::string_view::npos)
    return OpenFailure::Failed{std::move(message), sessions::Cause::tls};
  if (text.find("did not resolve") != std::string_view::npos)
    return OpenFailure::Invalid{std::move(message)};
  return OpenFailure::Failed{std::move(message), sessions::Cause::unreachable};
}

api_runtime::Future<sessions::ConnectResult> TcpSession::connect(sessions::Opening opening) const {
  if (!std::holds_alternative<protocol::ProtocolRequest::Tcp>(opening.request))
    co_return std::unexpected(OpenFailure::Invalid{"the request is not a TCP request"});
  auto url = api_core::url::Url::parse(opening.target);
  if (!url)
    co_return std::unexpected(
        OpenFailure::Invalid{fmt::format("the URL is not valid: {}", url.error().message())});
  if ((url->scheme() != "tcp" && url->scheme() != "tls") || !url->port()) {
    co_return std::unexpected(classify(fmt::format(
        "{} is not a tcp://host:port or tls://host:port address", opening.target)));
  }
  api_engine::transport::Outbound outbound;
  outbound.options = std::move(opening.options);
  outbound.url = std::move(*url);
  outbound.method = "GET";
  auto connecting = api_engine::transport::connect(outbound);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return std::unexpected(classify(connection.error().message()));
  auto [command_sender, command_receiver] = api_runtime::unbounded_channel<RawCommand>();
  auto [inbound_sender, inbound_receiver] = api_runtime::unbounded_channel<sessions::Inbound>();
  auto executor = co_await boost::asio::this_coro::executor;
  spawn_connection(tcp_task(std::move(connection->stream), std::move(command_receiver),
                            std::move(inbound_sender)),
                   executor);
  co_return sessions::Connected{std::make_unique<RawOutlet>(std::move(command_sender)),
                                std::move(inbound_receiver)};
}

api_runtime::Future<sessions::ConnectResult> UdpSession::connect(sessions::Opening opening) const {
  namespace ip = boost::asio::ip;
  const auto* udp = std::get_if<protocol::ProtocolRequest::Udp>(&opening.request);
  if (udp == nullptr)
    co_return std::unexpected(OpenFailure::Invalid{"the request is not a UDP request"});
  auto url = api_core::url::Url::parse(opening.target);
  if (!url)
    co_return std::unexpected(
        OpenFailure::Invalid{fmt::format("the URL is not valid: {}", url.error().message())});
  const auto host = url->host();
  if (url->scheme() != "udp" || !host || host->empty() || !url->port())
    co_return std::unexpected(
        classify(fmt::format("{} is not a udp://host:port address", opening.target)));
  auto executor = co_await boost::asio::this_coro::executor;
  std::string name(url->bare_host());
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  ip::udp::resolver resolver(executor);
  boost::system::error_code error;
  const std::string service = std::to_string(*url->port());
  auto resolved = co_await resolver.async_resolve(
      name, service, boost::asio::redirect_error(boost::asio::use_awaitable, error));
  if (error) co_return std::unexpected(classify(error.message()));
  if (resolved.empty())
    co_return std::unexpected(classify(fmt::format("{} did not resolve", *host)));
  const ip::address first = resolved.begin()->endpoint().address();
  ip::udp::endpoint local;
  if (first.is_v6()) {
    local = ip::udp::endpoint(first.is_loopback() ? ip::address(ip::address_v6::loopback())
                                                  : ip::address(ip::address_v6::any()),
                              0);
  } else {
    local = ip::udp::endpoint(first.to_v4().to_bytes()[0] == 127
                                  ? ip::address(ip::address_v4::loopback())
                                  : ip::address(ip::address_v4::any()),
                              0);
  }
  ip::udp::socket socket(executor);
  if (socket.open(local.protocol(), error); error) co_return std::unexpected(classify(error.message()));
  if (socket.bind(local, error); error) co_return std::unexpected(classify(error.message()));
  bool connected = false;
  for (const auto& entry : resolved) {
    if (entry.endpoint().protocol() != local.protocol()) continue;
    if (socket.connect(entry.endpoint(), error); !error) {
      connected = true;
      break;
    }
  }
  if (!connected) co_return std::unexpected(classify(error ? error.message() : "no address to connect to"));
  const auto window = std::chrono::milliseconds(
      std::min<std::uint64_t>(udp->reply_timeout_ms,
                              static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())));
  auto [command_sender, command_receiver] = api_runtime::unbounded_channel<RawCommand>();
  auto [inbound_sender, inbound_receiver] = api_runtime::unbounded_channel<sessions::Inbound>();
  spawn_connection(udp_task(std::move(socket), std::move(command_receiver),
                            std::move(inbound_sender), window),
                   executor);
  co_return sessions::Connected{std::make_unique<RawOutlet>(std::move(command_sender)),
                                std::move(inbound_receiver)};
}

}  // namespace api_app::connectors
