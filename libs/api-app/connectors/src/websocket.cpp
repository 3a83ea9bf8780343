#include "api_app/connectors/websocket.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/received.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_protocols/websocket/frame.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_app::connectors {

namespace ws = api_protocols::websocket;
using sessions::Cause;
using sessions::OpenFailure;
using sessions::Reply;

// What the outlet puts on its task's channel.
struct Command {
  struct Send {
    api_core::protocol::Payload payload;
    api_runtime::OneshotSender<Reply> reply;
  };
  struct Close {
    api_runtime::OneshotSender<std::monostate> reply;
  };
  std::variant<Send, Close> command;
};

namespace websocket_session {
namespace {

constexpr std::string_view kReconnecting = "the connection dropped and is reconnecting";
constexpr std::array<int, 5> kReconnectWaits = {1, 2, 4, 8, 16};
constexpr std::size_t kSessionMessageLimit = 64u << 20;

using Commands = api_runtime::Receiver<Command>;

void note(const std::optional<sessions::InboundSender>& inbound, std::string text) {
  deliver(inbound, sessions::Inbound::Note{std::move(text)});
}
void closed(const std::optional<sessions::InboundSender>& inbound, std::string reason) {
  deliver(inbound, sessions::Inbound::Closed{std::move(reason)});
}

bool coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

// The socket's next event, written into `slot` only when the read was not abandoned.
api_runtime::Future<void> read_into(ws::Socket& socket, std::optional<std::expected<ws::Event, ws::Error>>& slot) {
  auto got = co_await socket.next();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (!got && state.cancelled() != boost::asio::cancellation_type::none) co_return;
  slot = std::move(got);
}

// The next command (none once every outlet is gone), written into `slot`. A command taken is
// never lost: the receive hands it over only when it returns, and this frame stores it at once.
api_runtime::Future<void> command_into(const Commands& commands, std::optional<std::optional<Command>>& slot) {
  auto got = co_await commands.receive();
  slot = std::move(got);
}

// A command that is there now, without waiting: the command, or none once every outlet is gone.
void take_ready(const Commands& commands, std::optional<std::optional<Command>>& slot) {
  auto got = commands.try_receive();
  if (got) {
    slot = std::optional<Command>(std::move(*got));
  } else if (got.error() == api_runtime::TryReceiveError::closed) {
    slot = std::optional<Command>();
  }
}

// Whether the socket's buffer already ends a text or binary message, so that reading it cannot
// wait on the network.
bool message_buffered(const ws::Socket& socket) {
  if (socket.closed) return false;
  const auto decoded = ws::frame::decode(socket.unread(), socket.limit, true);
  const auto* whole = std::get_if<ws::frame::Decoded>(&decoded);
  if (whole == nullptr || !whole->frame.fin) return false;
  const std::uint8_t opcode = whole->frame.opcode;
  return socket.opcode_in_progress ? opcode == 0 : opcode == 1 || opcode == 2;
}

struct Connection {
  ws::Socket socket;
  ws::Connect settings;
  api_core::url::Url url;
  sessions::Refresh refresh;
  bool reconnect = false;
  Commands commands;
  std::optional<sessions::InboundSender> inbound;
};

// How a session goes on after a command or a reconnect wait.
enum class Next : std::uint8_t { go_on, end };

// Serves commands while the session has no connection: sends are refused, a close (or the end of
// the channel) ends the task. Returns only when the task is to end.
api_runtime::Future<void> refuse_while_reconnecting(const Commands& commands) {
  for (;;) {
    auto got = co_await commands.receive();
    if (!got) co_return;
    if (auto* send = std::get_if<Command::Send>(&got->command)) {
      send->reply.send(std::unexpected(std::string(kReconnecting)));
      continue;
    }
    std::get<Command::Close>(got->command).reply.send(std::monostate{});
    co_return;
  }
}

// One reconnect attempt: the wait, the header refresh and the handshake.
api_runtime::Future<std::expected<ws::Socket, std::string>> attempt(Connection& c, int wait) {
  co_await api_runtime::sleep_for(std::chrono::seconds(wait));
  if (c.refresh && *c.refresh) {
    auto fresh = co_await (*c.refresh)();
    if (fresh) {
      c.settings.headers = std::move(*fresh);
    } else {
      note(c.inbound, fmt::format("Couldn't rebuild the handshake: {}. Trying the previous headers.", fresh.error()));
    }
  }
  ws::Connect settings = c.settings;
  auto opened = co_await ws::connect(c.url, std::move(settings));
  if (!opened) co_return std::unexpected(fmt::format("Couldn't reconnect: {}.", opened.error().message()));
  co_return std::move(*opened);
}

void chose_subprotocol(const Connection& c) {
  if (c.socket.subprotocol) note(c.inbound, fmt::format("The server chose the subprotocol {}.", *c.socket.subprotocol));
}

// Walks the reconnect schedule after a loss with `text`; `go_on` with a new socket in place.
api_runtime::Future<Next> reconnect(Connection& c, std::string text) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::string last = std::move(text);
  for (const int wait : kReconnectWaits) {
    note(c.inbound, fmt::format("{} Reconnecting in {} s.", last, wait));
    auto tried = attempt(c, wait);
    auto served = refuse_while_reconnecting(c.commands);
    auto raced = co_await (std::move(tried) || std::move(served));
    if (raced.index() == 1) co_return Next::end;
    auto& opened = std::get<0>(raced);
    if (!opened) {
      last = std::move(opened.error());
      continue;
    }
    c.socket = std::move(*opened);
    note(c.inbound, "Reconnected.");
    chose_subprotocol(c);
    co_return Next::go_on;
  }
  closed(c.inbound, fmt::format("{} Gave up after {} attempts.", last, kReconnectWaits.size()));
  co_return Next::end;
}

api_runtime::Future<Next> lost(Connection& c, std::string text) {
  if (!c.reconnect) {
    closed(c.inbound, std::move(text));
    co_return Next::end;
  }
  co_return co_await reconnect(c, std::move(text));
}

api_runtime::Future<Next> on_event(Connection& c, std::expected<ws::Event, ws::Error> got) {
  if (!got) {
    const ws::Error& e = got.error();
    std::string text = e.kind == ws::Error::Kind::connection
                           ? fmt::format("The connection dropped: {}.", e.text)
                           : fmt::format("The connection failed: {}.", e.message());
    co_return co_await lost(c, std::move(text));
  }
  if (auto* text = std::get_if<ws::Text>(&*got)) {
    received(c.inbound, "text", api_core::protocol::Payload::text(std::move(text->text)));
  } else if (auto* binary = std::get_if<ws::Binary>(&*got)) {
    received(c.inbound, "binary",
             api_core::protocol::Payload::binary({binary->bytes.begin(), binary->bytes.end()}));
  } else if (auto* close = std::get_if<ws::Close>(&*got)) {
    std::string text = closed_by_server(close->code, close->reason);
    if (!close->code || *close->code == 1000) {
      closed(c.inbound, std::move(text));
      co_return Next::end;
    }
    co_return co_await lost(c, std::move(text));
  }
  co_return Next::go_on;
}

api_runtime::Future<Next> on_command(Connection& c, std::optional<Command> got) {
  if (!got) {
    auto ignored = co_await c.socket.send_close(1000, "");
    (void)ignored;
    co_return Next::end;
  }
  if (auto* send = std::get_if<Command::Send>(&got->command)) {
    std::expected<void, ws::Error> sent;
    if (const auto* text = std::get_if<api_core::protocol::TextPayload>(&send->payload)) {
      sent = co_await c.socket.send_message(1, text->text);
    } else {
      const auto& bytes = std::get<api_core::protocol::BinaryPayload>(send->payload).bytes;
      std::string payload(bytes.begin(), bytes.end());
      sent = co_await c.socket.send_message(2, std::move(payload));
    }
    // A failed send does not end the session: the loss shows on the reading side.
    send->reply.send(sent ? Reply{} : Reply(std::unexpected(sent.error().message())));
    co_return Next::go_on;
  }
  auto ignored = co_await c.socket.send_close(1000, "");
  (void)ignored;
  std::get<Command::Close>(got->command).reply.send(std::monostate{});
  co_return Next::end;
}

api_runtime::Future<void> websocket_connection(Connection c) {
  using namespace boost::asio::experimental::awaitable_operators;
  chose_subprotocol(c);
  for (;;) {
    std::optional<std::expected<ws::Event, ws::Error>> event;
    std::optional<std::optional<Command>> command;
    // What is ready now is taken without a race, in this pass's order: a burst of buffered
    // messages then costs no waits, and a queued command still gets its turn.
    const bool commands_first = coin();
    if (commands_first) take_ready(c.commands, command);
    if (!command && message_buffered(c.socket)) event = co_await c.socket.next();
    if (!command && !event && !commands_first) take_ready(c.commands, command);
    if (!event && !command) {
      auto reading = read_into(c.socket, event);
      auto taking = command_into(c.commands, command);
      if (commands_first) {
        (void)co_await (std::move(taking) || std::move(reading));
      } else {
        (void)co_await (std::move(reading) || std::move(taking));
      }
    }
    // Both can be ready; the event goes first, as it arrived before the command was looked at.
    if (event && co_await on_event(c, std::move(*event)) == Next::end) break;
    if (command && co_await on_command(c, std::move(*command)) == Next::end) break;
  }
  // Ending drops the socket and with it the TCP connection; the server's answering close frame
  // is not awaited.
  if (c.socket.stream) c.socket.stream->close();
}

}  // namespace
}  // namespace websocket_session

class SocketOutlet final : public sessions::Outlet {
 public:
  explicit SocketOutlet(api_runtime::Sender<Command> commands) : commands_(std::move(commands)) {}

  api_runtime::Future<Reply> send(api_core::protocol::Payload payload) override {
    auto make = [&payload](api_runtime::OneshotSender<Reply> reply) {
      return Command{Command::Send{std::move(payload), std::move(reply)}};
    };
    co_return co_await ask(commands_, std::move(make), kConnectionClosed);
  }

  api_runtime::Future<void> close() override {
    auto make = [](api_runtime::OneshotSender<std::monostate> ack) { return Command{Command::Close{std::move(ack)}}; };
    co_await ask_ack(commands_, std::move(make));
  }

 private:
  api_runtime::Sender<Command> commands_;
};

std::expected<api_core::url::Url, std::string> websocket_url(std::string_view target) {
  auto parsed = api_core::url::Url::parse(target);
  if (!parsed) return std::unexpected(fmt::format("the URL is not valid: {}", parsed.error().message()));
  const std::string scheme = parsed->scheme();
  if (scheme == "ws" || scheme == "wss") return std::move(*parsed);
  std::string mapped;
  if (scheme == "http") mapped = "ws";
  else if (scheme == "https") mapped = "wss";
  else return std::unexpected(fmt::format("a WebSocket cannot run over {}", scheme));
  const std::string href = parsed->href();
  auto again = api_core::url::Url::parse(mapped + href.substr(scheme.size()));
  if (!again) return std::unexpected(fmt::format("the URL is not valid: {}", again.error().message()));
  return std::move(*again);
}

std::string closed_by_server(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return "The server closed the connection.";
  if (reason.empty()) return fmt::format("The server closed the connection with {}.", *code);
  return fmt::format("The server closed the connection with {} {}.", *code, reason);
}

OpenFailure handshake_failure(const ws::Error& e) {
  using Kind = ws::Error::Kind;
  switch (e.kind) {
    case Kind::invalid: return OpenFailure::Invalid{e.message()};
    case Kind::unreachable: {
      const Cause cause = e.cause == ws::Error::Cause::tls     ? Cause::tls
                          : e.cause == ws::Error::Cause::proxy ? Cause::proxy
                                                               : Cause::unreachable;
      return OpenFailure::Failed{e.message(), cause};
    }
    case Kind::rejected:
      return OpenFailure::Failed{e.message(), e.code == 401 || e.code == 403 ? Cause::refused : Cause::not_accepted};
    case Kind::handshake: return OpenFailure::Failed{e.message(), Cause::not_accepted};
    default: return OpenFailure::Failed{e.message(), Cause::other};
  }
}

api_runtime::Future<sessions::ConnectResult> WebSocketSession::connect(sessions::Opening opening) const {
  const auto* request = std::get_if<api_core::protocol::ProtocolRequest::WebSocket>(&opening.request);
  if (request == nullptr) co_return std::unexpected(OpenFailure::Invalid{"the request is not a WebSocket request"});
  auto url = websocket_url(opening.target);
  if (!url) co_return std::unexpected(OpenFailure::Invalid{std::move(url.error())});
  ws::Connect settings;
  settings.options = std::move(opening.options);
  settings.headers = std::move(opening.headers);
  settings.subprotocols = request->subprotocols;
  settings.deflate = request->deflate;
  settings.limit = websocket_session::kSessionMessageLimit;
  // The session's pump keeps the transcript.
  settings.record = false;
  ws::Connect first = settings;
  auto opened = co_await ws::connect(*url, std::move(first));
  if (!opened) co_return std::unexpected(handshake_failure(opened.error()));
  auto [commands, tasks_commands] = api_runtime::unbounded_channel<Command>();
  auto [inbound, stream] = api_runtime::unbounded_channel<sessions::Inbound>();
  websocket_session::Connection c{std::move(*opened), std::move(settings), std::move(*url), std::move(opening.refresh),
               request->reconnect, std::move(tasks_commands), std::move(inbound)};
  const api_runtime::Executor ex = co_await boost::asio::this_coro::executor;
  // The task keeps the caller's clock, so a test clock drives the reconnect schedule.
  auto task = websocket_session::websocket_connection(std::move(c));
  (void)api_runtime::spawn(ex, std::move(task), api_runtime::current_locals());
  sessions::Connected connected{std::make_unique<SocketOutlet>(std::move(commands)), std::move(stream)};
  co_return connected;
}

}  // namespace api_app::connectors
