/*
 * Opens one GraphQL subscription and then feeds its results to the session from a spawned task.
 * connect checks the request, upgrades the socket and runs the opening exchange; a failure up to
 * there is returned as an open failure. After that the task owns the socket, and a failure goes up
 * as a closing item on the inbound channel instead. In the task, each pass races the next server
 * message against the stop signal, and two flags kept with the socket decide how the end is
 * carried out and worded.
 */
#include "api_app/connectors/graphql.hpp"

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "api_app/connectors/received.hpp"
#include "api_app/connectors/stop.hpp"
#include "api_app/connectors/websocket.hpp"
#include "api_core/json/document.hpp"
#include "api_protocols/graphql/request.hpp"
#include "api_protocols/graphql/subscription.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_app::connectors {

namespace graphql_session {
namespace {

namespace gql = api_protocols::graphql;
namespace ws = api_protocols::websocket;
using sessions::Cause;
using sessions::OpenFailure;

// Used twice: offered in the upgrade by connect, and compared with what the server chose in
// open_subscription.
constexpr std::string_view kSubprotocol = "graphql-transport-ws";
// Every session runs exactly one subscription, so its id never changes.
constexpr std::string_view kId = "1";
constexpr auto kAckWait = std::chrono::seconds(10);
// 64 shifted left by 20 is 67,108,864; connect hands it to the socket as its message limit.
constexpr std::size_t kMessageLimit = 64u << 20;

// nlohmann::json reads the double braces as an object with one member, because the inner list is a
// pair that begins with a text.
nlohmann::json typed(std::string_view type) { return {{"type", type}}; }

// The message's "type" when it is a text.
const std::string* type_of(const nlohmann::json& message) {
  // On a value that is not an object, find returns end(), so a bare array or number counts as a
  // message without a type and does not throw.
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return nullptr;
  // Points into the message, so it is valid only while the caller keeps that message alive and
  // unchanged.
  return &type->get_ref<const std::string&>();
}

OpenFailure failure_of(const gql::Error& e) {
  if (e.kind == gql::Error::Kind::websocket && e.socket) return handshake_failure(*e.socket);
  return OpenFailure::Failed{e.message(), e.kind == gql::Error::Kind::refused ? Cause::refused : Cause::other};
}

api_runtime::Future<std::expected<void, gql::Error>> send_pong(ws::Socket& socket) {
  // A named object, so that it lives in this coroutine's frame until the send has completed.
  const nlohmann::json pong = typed("pong");
  co_return co_await gql::subscription::send_json(socket, pong);
}

// Reads until connection_ack, answering pings; anything else first fails the open.
api_runtime::Future<std::expected<void, gql::Error>> acknowledged(ws::Socket& socket) {
  for (;;) {
    auto got = co_await gql::subscription::receive_json(socket);
    if (!got) co_return std::unexpected(std::move(got.error()));
    const std::string* type = type_of(*got);
    const std::string_view what = type ? std::string_view(*type) : std::string_view("a message without a type");
    if (type && *type == "connection_ack") co_return std::expected<void, gql::Error>{};
    if (type && *type == "pong") continue;
    if (type && *type == "ping") {
      auto sent = co_await send_pong(socket);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      continue;
    }
    // A message of type next, for example, gives "next arrived before connection_ack". The text is
    // built while the received message is still alive, since the type is only a view into it.
    co_return std::unexpected(gql::Error::not_usable(fmt::format("{} arrived before connection_ack", what)));
  }
}

// The opening exchange on an upgraded socket, up to and including subscribe.
api_runtime::Future<std::expected<void, gql::Error>> open_subscription(ws::Socket& socket, const gql::Request& request) {
  // Checked before anything is sent, because a server that chose another subprotocol, or none,
  // would not understand connection_init.
  if (socket.subprotocol != kSubprotocol) {
    co_return std::unexpected(gql::Error::of_socket(
        ws::Error{ws::Error::Kind::handshake, "the server did not agree to the graphql-transport-ws subprotocol"}));
  }
  const nlohmann::json init = typed("connection_init");
  auto sent = co_await gql::subscription::send_json(socket, init);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The wait is measured from the moment connection_init went out.
  const auto until = api_runtime::clock()->now() + kAckWait;
  // The deadline covers the whole reading loop and not a single read, so a server that keeps
  // sending pings cannot stretch the wait.
  auto waiting = acknowledged(socket);
  auto acked = co_await api_runtime::deadline(until, std::move(waiting));
  // Two layers of failure: an empty outer result means the time ran out, while an inner error
  // means that the exchange itself failed within the time.
  if (!acked) co_return std::unexpected(gql::Error::not_usable("the server did not acknowledge the connection"));
  if (!*acked) co_return std::unexpected(std::move(acked->error()));
  const nlohmann::json subscribe = {{"id", kId}, {"payload", request.body(true)}, {"type", "subscribe"}};
  co_return co_await gql::subscription::send_json(socket, subscribe);
}

// The state of a running session. It is moved into the task, which alone uses it, so the flags
// need no lock: next_result sets finished, and the task's loop sets last_error.
struct Subscription {
  ws::Socket socket;
  bool finished = false;    // the server sent "complete" or "error"
  bool last_error = false;  // the last reply came from an "error" message
  std::optional<sessions::InboundSender> inbound;
};

// One result of the subscription: a reply (from "next", or from "error" when `error`), the
// server's end, or a failure.
struct Result {
  struct Replied {
    gql::Reply reply;
    bool error = false;
  };
  struct Ended {};
  std::variant<Replied, Ended, gql::Error> result;
};

Result failed(gql::Error e) { return Result{std::move(e)}; }

// A payload that cannot be read as a reply becomes a failure, which ends the session like a broken
// socket does.
Result reply_of(const nlohmann::json& value, bool error) {
  auto reply = gql::Reply::from_json(200, value);
  if (!reply) return failed(std::move(reply.error()));
  return Result{Result::Replied{std::move(*reply), error}};
}

api_runtime::Future<Result> next_result(Subscription& s) {
  // After an "error" message the reply goes up first and the end is reported by the next call.
  // This check supplies that end without reading a socket on which the server may send nothing
  // more.
  if (s.finished) co_return Result{Result::Ended{}};
  for (;;) {
    auto got = co_await gql::subscription::receive_json(s.socket);
    if (!got) co_return failed(std::move(got.error()));
    const nlohmann::json& message = *got;
    const std::string* type = type_of(message);
    if (type && *type == "ping") {
      auto sent = co_await send_pong(s.socket);
      if (!sent) co_return failed(std::move(sent.error()));
      continue;
    }
    // The id is checked before the type, so a message that lacks both is reported for its id.
    // Pongs carry no id and are let through, and pings were handled above. Testing for a missing
    // type first keeps the comparison from following a null pointer.
    if (!type || *type != "pong") {
      auto id = message.find("id");
      // The id must be the text "1"; the number 1 is refused too, with "a message for subscription
      // 1 arrived". A missing id is shown as null.
      if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>() != kId) {
        const std::string shown = id == message.end() ? "null" : api_core::json::compact(*id);
        co_return failed(gql::Error::not_usable(fmt::format("a message for subscription {} arrived", shown)));
      }
    }
    if (!type) co_return failed(gql::Error::not_usable("a message without a type"));
    if (*type == "pong") continue;
    auto payload = message.find("payload");
    // Stands in for an absent payload. As a named object it lets the reference below bind to
    // either value without a copy and without dangling.
    const nlohmann::json none;
    const nlohmann::json& carried = payload == message.end() ? none : *payload;
    if (*type == "next") co_return reply_of(carried, false);
    if (*type == "error") {
      // Set before the payload is read, so the subscription counts as finished even when that
      // payload turns out to be unreadable.
      s.finished = true;
      // The message carries the errors alone; wrapping them under "errors" gives them the shape of
      // an ordinary GraphQL response, which reply_of can then read.
      const nlohmann::json errors = {{"errors", carried}};
      co_return reply_of(errors, true);
    }
    if (*type == "complete") {
      s.finished = true;
      co_return Result{Result::Ended{}};
    }
    co_return failed(gql::Error::not_usable(fmt::format("{} is not a graphql-transport-ws message", *type)));
  }
}

// A random bit that decides which side of the race is listed first. The generator is one per
// thread, so it needs no lock and is seeded only once on each.
bool stop_first() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

// The next result, or none when the stop signal (or the loss of the outlet) came first.
api_runtime::Future<std::optional<Result>> next_or_stop(Subscription& s,
                                                        const api_runtime::OneshotReceiver<std::monostate>& stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto stopping = stop.receive();
  auto reading = next_result(s);
  // The operand listed first is started first and so has the advantage when both are ready. The
  // result's index follows the operand order: stop is index 0 in this branch and index 1 in the
  // other, so the two tests must not be made alike. The losing side is cancelled.
  if (stop_first()) {
    auto raced = co_await (std::move(stopping) || std::move(reading));
    if (raced.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(raced));
  }
  auto raced = co_await (std::move(reading) || std::move(stopping));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

api_runtime::Future<void> stopped(Subscription& s) {
  // Complete is sent only while the server still considers the subscription open. A stop can also
  // win just after an "error" message, when finished is already set, and then only the close frame
  // goes out.
  if (!s.finished) {
    const nlohmann::json complete = {{"id", kId}, {"type", "complete"}};
    auto sent = co_await gql::subscription::send_json(s.socket, complete);
    // If complete could not be sent, a close frame on the same socket is not tried; the caller
    // drops the stream in either case.
    if (!sent) co_return;
  }
  auto ignored = co_await s.socket.send_close(1000, "");
  (void)ignored;
}

// Takes both arguments by value, so they live in the task's own frame after connect has returned.
api_runtime::Future<void> graphql_subscription(Subscription s, api_runtime::OneshotReceiver<std::monostate> stop) {
  for (;;) {
    auto next = co_await next_or_stop(s, stop);
    if (!next) {
      co_await stopped(s);
      break;
    }
    if (auto* replied = std::get_if<Result::Replied>(&next->result)) {
      auto body = api_protocols::dispatch::reply_body(replied->reply).first;
      received(s.inbound, replied->error ? "error" : "next",
               api_core::protocol::Payload::text(api_core::json::compact(body)));
      // Remembered for the next pass: an "error" reply does not end the loop here, but the Ended
      // result that follows uses the flag to choose its closing text.
      s.last_error = replied->error;
      continue;
    }
    if (std::holds_alternative<Result::Ended>(next->result)) {
      deliver(s.inbound, sessions::Inbound::Closed{s.last_error ? "The server ended the subscription with an error."
                                                                : "The server completed the subscription."});
      break;
    }
    const auto& e = std::get<gql::Error>(next->result);
    deliver(s.inbound, sessions::Inbound::Closed{fmt::format("The subscription stopped: {}.", e.message())});
    break;
  }
  // Ending drops the socket; the server's answering close frame is not awaited.
  if (s.socket.stream) s.socket.stream->close();
}

}  // namespace
}  // namespace graphql_session

api_runtime::Future<sessions::ConnectResult> GraphQlSubscription::connect(sessions::Opening opening) const {
  namespace gql = api_protocols::graphql;
  namespace ws = api_protocols::websocket;
  using sessions::OpenFailure;
  // Points into opening, which this coroutine holds by value, so it stays valid across the waits.
  // The later moves take only the options and headers, not the request.
  const auto* graphql = std::get_if<api_core::protocol::ProtocolRequest::GraphQl>(&opening.request);
  if (graphql == nullptr) co_return std::unexpected(OpenFailure::Invalid{"the request is not a GraphQL request"});
  // Variables and target are checked before any connection is made, so a mistake in the request is
  // reported as Invalid without touching the network.
  auto variables = gql::read_variables(graphql->variables);
  if (!variables) co_return std::unexpected(OpenFailure::Invalid{std::move(variables.error())});
  auto url = websocket_url(opening.target);
  if (!url) co_return std::unexpected(OpenFailure::Invalid{std::move(url.error())});
  const gql::Request request{graphql->query, graphql->operation_name, std::move(*variables), false};
  ws::Connect settings;
  settings.options = std::move(opening.options);
  settings.headers = std::move(opening.headers);
  settings.subprotocols = {std::string(graphql_session::kSubprotocol)};
  settings.deflate = false;
  settings.limit = graphql_session::kMessageLimit;
  // The session's pump keeps the transcript; a subscription opens one connection only, so the
  // opening's refresh is never called.
  settings.record = false;
  auto opened = co_await ws::connect(*url, std::move(settings));
  if (!opened) co_return std::unexpected(handshake_failure(opened.error()));
  auto subscribed = co_await graphql_session::open_subscription(*opened, request);
  if (!subscribed) co_return std::unexpected(graphql_session::failure_of(subscribed.error()));
  // The stop signal runs from the outlet to the task, and the inbound channel from the task to the
  // session. Both are made only once subscribe has succeeded, so a failed open leaves no task or
  // channel behind.
  auto [stop_to, stop] = api_runtime::oneshot<std::monostate>();
  auto [inbound, events] = api_runtime::unbounded_channel<sessions::Inbound>();
  graphql_session::Subscription s{std::move(*opened), false, false, std::move(inbound)};
  const api_runtime::Executor ex = co_await boost::asio::this_coro::executor;
  // Creating the coroutine runs none of its body; it starts when spawned, on the executor of this
  // call. Nothing here waits for it, and results that arrive before the session reads them queue
  // in the unbounded channel.
  auto task = graphql_session::graphql_subscription(std::move(s), std::move(stop));
  (void)api_runtime::spawn(ex, std::move(task), api_runtime::current_locals());
  sessions::Connected connected{std::make_unique<Stop>(std::string(kSubscriptionRefusal), std::move(stop_to)),
                                std::move(events)};
  co_return connected;
}

}  // namespace api_app::connectors
