#include "api_app/connectors/grpc.hpp"

#include <fmt/format.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/received.hpp"
#include "api_core/json/document.hpp"
#include "api_protocols/grpc/channel.hpp"
#include "api_protocols/grpc/exchange.hpp"
#include "api_protocols/grpc/reflection.hpp"
#include "api_runtime/task.hpp"

namespace api_app::connectors {

// What the outlet asks of the call task.
struct GrpcCommand {
  struct Send {
    nlohmann::json message;
    api_runtime::OneshotSender<Reply> reply;
  };
  struct EndSend {
    api_runtime::OneshotSender<Reply> reply;
  };
  struct Close {
    api_runtime::OneshotSender<std::monostate> ack;
  };
  std::variant<Send, EndSend, Close> command;
};

// The outlet of a gRPC session: the only sender of the call task's command channel, so releasing
// it closes the channel and the task cancels the call.
class GrpcOutlet final : public sessions::Outlet {
 public:
  explicit GrpcOutlet(api_runtime::Sender<GrpcCommand> commands) : commands_(std::move(commands)) {}

  // A message is JSON text; bytes and text that does not parse are refused here, before the task.
  api_runtime::Future<Reply> send(api_core::protocol::Payload payload) override;
  api_runtime::Future<Reply> end_send() override;
  api_runtime::Future<void> close() override;

 private:
  api_runtime::Sender<GrpcCommand> commands_;
};

namespace grpc_session {
namespace {

namespace grpc = api_protocols::grpc;
using Commands = api_runtime::Receiver<GrpcCommand>;
using sessions::Cause;
using sessions::OpenFailure;

constexpr std::string_view kNotJson = "the message is not JSON: {}";

// A build error cannot be made into a request at all; a call failure was tried and failed, and
// its text tells which layer failed it.
OpenFailure failure_of(const grpc::Error& e) {
  std::string message = e.message();
  if (e.kind == grpc::Error::Kind::build) return OpenFailure::Invalid{std::move(message)};
  Cause cause = Cause::unreachable;
  if (message.find("proxy") != std::string::npos) cause = Cause::proxy;
  else if (message.find("certificate") != std::string::npos || message.find("tls") != std::string::npos)
    cause = Cause::tls;
  return OpenFailure::Failed{std::move(message), cause};
}

std::expected<nlohmann::json, std::string> parse_message(std::string_view text) {
  auto parsed = api_core::json::parse_value(text);
  if (!parsed) return std::unexpected(fmt::format(kNotJson, parsed.error().message()));
  return std::move(*parsed);
}

bool coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

// The call's next reply (none once it ended), written into `slot` only when the wait finished:
// a wait abandoned for a command throws out of the call's read and leaves the buffered bytes in
// the call.
api_runtime::Future<void> reply_into(grpc::Call& call, std::optional<std::optional<nlohmann::json>>& slot) {
  auto got = co_await call.next();
  slot = std::move(got);
}

// The next command (none once the outlet is gone). The channel hands a command over only when the
// receive returns, and this frame stores it at once, so none is lost to the race.
api_runtime::Future<void> command_into(const Commands& commands, std::optional<std::optional<GrpcCommand>>& slot) {
  auto got = co_await commands.receive();
  slot = std::move(got);
}

void take_ready(const Commands& commands, std::optional<std::optional<GrpcCommand>>& slot) {
  auto got = commands.try_receive();
  if (got) slot = std::optional<GrpcCommand>(std::move(*got));
  else if (got.error() == api_runtime::TryReceiveError::closed) slot = std::optional<GrpcCommand>();
}

// The status note, the trailers note and the closing reason of a call the server ended.
void report_end(const grpc::Call& call, const std::optional<sessions::InboundSender>& inbound) {
  const auto& status = call.status();
  if (!status) {
    deliver(inbound, sessions::Inbound::Closed{"The call ended."});
    return;
  }
  const std::string ended = fmt::format("The call ended with {}.", status->text());
  deliver(inbound, sessions::Inbound::Note{ended});
  if (!call.trailers().empty()) {
    std::string lines;
    for (const auto& [name, value] : call.trailers()) {
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("{}: {}", name, value);
    }
    deliver(inbound, sessions::Inbound::Note{fmt::format("Trailers:\n{}", lines)});
  }
  deliver(inbound, sessions::Inbound::Closed{ended});
}

enum class Next : std::uint8_t { go_on, end };

Next on_command(grpc::Call& call, std::optional<GrpcCommand> got) {
  if (!got) {
    call.cancel();
    return Next::end;
  }
  if (auto* send = std::get_if<GrpcCommand::Send>(&got->command)) {
    auto sent = call.send(send->message);
    send->reply.send(sent ? Reply{} : Reply(std::unexpected(sent.error().message())));
    return Next::go_on;
  }
  if (auto* end = std::get_if<GrpcCommand::EndSend>(&got->command)) {
    call.end_send();
    end->reply.send(Reply{});
    return Next::go_on;
  }
  // The close command ends the session itself: no note and no closing item go up.
  call.cancel();
  std::get<GrpcCommand::Close>(got->command).ack.send(std::monostate{});
  return Next::end;
}

}  // namespace
}  // namespace grpc_session

api_runtime::Future<void> grpc_call(api_protocols::grpc::Call call, api_runtime::Receiver<GrpcCommand> commands,
                                    std::optional<sessions::InboundSender> inbound) {
  using namespace boost::asio::experimental::awaitable_operators;
  namespace g = grpc_session;
  for (;;) {
    std::optional<std::optional<nlohmann::json>> reply;
    std::optional<std::optional<GrpcCommand>> command;
    // A queued command is taken without a race on half the passes, so a stream of replies never
    // holds back a command, nor a burst of commands the replies.
    const bool commands_first = g::coin();
    if (commands_first) g::take_ready(commands, command);
    if (!command) {
      auto reading = g::reply_into(call, reply);
      auto taking = g::command_into(commands, command);
      if (commands_first) {
        (void)co_await (std::move(taking) || std::move(reading));
      } else {
        (void)co_await (std::move(reading) || std::move(taking));
      }
    }
    // Both can be ready; the reply goes first, as it was read before the command was looked at.
    if (reply) {
      if (!*reply) {
        g::report_end(call, inbound);
        break;
      }
      received(inbound, "message", api_core::protocol::Payload::text(api_core::json::compact(**reply)));
    }
    if (command && g::on_command(call, std::move(*command)) == g::Next::end) break;
  }
}

api_runtime::Future<Reply> GrpcOutlet::send(api_core::protocol::Payload payload) {
  const auto* text = std::get_if<api_core::protocol::TextPayload>(&payload);
  if (text == nullptr) co_return std::unexpected(std::string("a gRPC message is JSON; send it as text"));
  auto message = grpc_session::parse_message(text->text);
  if (!message) co_return std::unexpected(std::move(message.error()));
  auto make = [&message](api_runtime::OneshotSender<Reply> reply) {
    return GrpcCommand{GrpcCommand::Send{std::move(*message), std::move(reply)}};
  };
  co_return co_await ask(commands_, std::move(make), kCallEnded);
}

api_runtime::Future<Reply> GrpcOutlet::end_send() {
  auto make = [](api_runtime::OneshotSender<Reply> reply) { return GrpcCommand{GrpcCommand::EndSend{std::move(reply)}}; };
  co_return co_await ask(commands_, std::move(make), kCallEnded);
}

api_runtime::Future<void> GrpcOutlet::close() {
  auto make = [](api_runtime::OneshotSender<std::monostate> ack) { return GrpcCommand{GrpcCommand::Close{std::move(ack)}}; };
  co_await ask_ack(commands_, std::move(make));
}

api_runtime::Future<sessions::ConnectResult> GrpcSession::connect(sessions::Opening opening) const {
  namespace grpc = api_protocols::grpc;
  namespace g = grpc_session;
  using sessions::OpenFailure;
  const auto* request = std::get_if<api_core::protocol::ProtocolRequest::Grpc>(&opening.request);
  if (request == nullptr) co_return std::unexpected(OpenFailure::Invalid{"the request is not a gRPC request"});
  if (request->web) {
    co_return std::unexpected(
        OpenFailure::Invalid{"gRPC-Web has no streams; invoke the call and its replies arrive as one body"});
  }
  // A session sends none of its own headers, so what authentication added stays behind too.
  const grpc::CallOptions options = grpc::call_options(*request, {});
  auto url = api_core::url::Url::parse(opening.target);
  if (!url) co_return std::unexpected(OpenFailure::Invalid{fmt::format("the URL is not valid: {}", url.error().message())});
  auto pool = grpc::request_pool(*request, directory_);
  if (!pool) co_return std::unexpected(OpenFailure::Invalid{std::move(pool.error())});
  const bool reflect = *pool == nullptr;
  const grpc::proto::PoolRef channel_pool = reflect ? grpc::proto::Pool::empty() : *pool;
  auto connecting = grpc::Channel::connect(std::move(*url), std::move(opening.options), channel_pool);
  auto channel = co_await std::move(connecting);
  if (!channel) co_return std::unexpected(g::failure_of(channel.error()));
  if (reflect) {
    auto discovering = grpc::reflection::discover(*channel, options);
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return std::unexpected(g::failure_of(discovered.error()));
    *channel = channel->with_pool(std::move(*discovered));
  }
  auto method = channel->pool()->method(request->service, request->method);
  if (!method) co_return std::unexpected(OpenFailure::Invalid{std::move(method.error())});
  const grpc::proto::MethodDef def = **method;
  if (!def.client_streaming && !def.server_streaming) {
    co_return std::unexpected(OpenFailure::Invalid{
        fmt::format("/{}/{} is a unary call; invoke it with Send", def.service, def.name)});
  }
  auto starting = channel->call(request->service, request->method, options);
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(g::failure_of(started.error()));
  grpc::Call call = std::move(*started);
  if (!def.client_streaming) {
    auto message = g::parse_message(request->message);
    if (!message) co_return std::unexpected(OpenFailure::Invalid{std::move(message.error())});
    // A call whose deadline passed before it started has ended already; its status says so.
    if (call.sending()) {
      if (auto sent = call.send(*message); !sent) co_return std::unexpected(g::failure_of(sent.error()));
    }
    call.end_send();
  }
  auto [commands_to, commands] = api_runtime::unbounded_channel<GrpcCommand>();
  auto [inbound, events] = api_runtime::unbounded_channel<sessions::Inbound>();
  const api_runtime::Executor ex = co_await boost::asio::this_coro::executor;
  auto task = grpc_call(std::move(call), std::move(commands), std::move(inbound));
  (void)api_runtime::spawn(ex, std::move(task), api_runtime::current_locals());
  sessions::Connected connected{std::make_unique<GrpcOutlet>(std::move(commands_to)), std::move(events)};
  co_return connected;
}

}  // namespace api_app::connectors
