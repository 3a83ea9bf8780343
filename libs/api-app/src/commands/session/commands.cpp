// The session commands: open (assemble, connect, register), send, subscribe, unsubscribe, end a
// request stream, close one, close all.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../sessions/commands.hpp"
#include "api_app/commands/session.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/storage.hpp"
#include "api_core/http/headers.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"

namespace api_app::commands::session {

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace protocol = api_core::protocol;

// Picks the protocol named in the session's transcript. gRPC is split by its `web` flag. An
// alternative without a branch of its own ends at http1 with no compile error, so a new kind needs
// its line here.
protocol::WireProtocol wire_protocol_of(const protocol::ProtocolRequest& request) {
  using W = protocol::WireProtocol;
  return std::visit(
      [](const auto& r) -> W {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::WebSocket>) return W::web_socket;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::Grpc>)
          return r.web ? W::grpc_web : W::grpc;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::Mqtt>) return W::mqtt;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::Tcp>) return W::tcp;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::Udp>) return W::udp;
        if constexpr (std::is_same_v<T, protocol::ProtocolRequest::Soap>) return W::soap;
        return W::http1;  // Server-Sent Events and GraphQL subscriptions
      },
      static_cast<const protocol::ProtocolRequest::variant&>(request));
}

// Keeps the members in the order they were set, so `outcome` comes first in the answers of
// session_open.
CommandOutcome encoded(const nlohmann::ordered_json& value) {
  auto answer = Answer::in_order(value);
  if (!answer) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The result could not be encoded: {}.", answer.error())));
  }
  return std::move(*answer);
}

// The request the history entry records: the assembled target and headers, scrubbed; a pair that
// is not a valid header is left out.
api_core::http::message::Request history_request(api_core::http::message::Request request,
                                                 const std::string& target,
                                                 const sessions::Headers& headers,
                                                 const std::vector<std::string>& secrets) {
  namespace headers_ns = api_core::http::headers;
  // Stored as given, unlike the header values: the caller has to pass a target that is already
  // scrubbed, as session_open does.
  request.url = target;
  headers_ns::Headers kept;
  for (const auto& [name, value] : headers) {
    auto n = headers_ns::HeaderName::try_from(name);
    // Scrubbed before the check, so that the text tested is the very text stored.
    auto v = headers_ns::HeaderValue::try_from(protocol::scrub(value, secrets));
    if (n && v) kept.append(std::move(*n), std::move(*v));
  }
  request.headers = std::move(kept);
  return request;
}

// Makes the function a connector can call for new headers. It runs the whole assembly again from
// the original arguments, so variables, secrets and auth are resolved anew, and it hands back just
// the headers or the error's text.
sessions::Refresh make_refresh(OpenArgs args, const App& app) {
  // The captures live in the function object and not in the coroutine's frame. The object, held
  // through the shared pointer, therefore has to outlive the future it returned.
  auto fn = [args = std::move(args), app = app.clone_shallow()]()
      -> api_runtime::Future<std::expected<sessions::Headers, std::string>> {
    auto assembling = assemble(args, app);
    auto assembled = co_await std::move(assembling);
    if (!assembled) co_return std::unexpected(assembled.error().message());
    co_return std::move(assembled->headers);
  };
  return std::make_shared<const sessions::RefreshFn>(std::move(fn));
}

}  // namespace

// The pointer returned shares ownership, so the session's memory stays valid for the caller even
// if the session is closed while the caller waits.
std::expected<sessions::LivePtr, CommandError> open_live(const App& app,
                                                         const api_core::uuid::Uuid& id) {
  auto live = app.sessions->shared()->find(id);
  if (!live) {
    return std::unexpected(
        CommandError(CommandErrorKind::not_found, "The session has ended. Open it again to send."));
  }
  return live;
}

// Takes the session out of the registry, closes its outlet, finishes it and then trims the
// history. session_close and session_close_all both end sessions through it.
api_runtime::Future<std::expected<void, CommandError>> close(App app, api_core::uuid::Uuid id) {
  const auto& shared = app.sessions->shared();
  sessions::LivePtr live = shared->take(id);
  // Nothing found counts as closed: the result is success here, where open_live answers not_found.
  if (!live) co_return std::expected<void, CommandError>{};
  // Held until the trim is done, whose pages are then let go with the session's memory.
  const std::shared_ptr<const void> memory = live->memory;
  // Has to come before finish, which is given the pointer and leaves `live` empty.
  auto closing = live->outlet->close();
  co_await std::move(closing);
  auto finishing = sessions::finish(shared, id, std::move(live), "Closed by you.");
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(CommandError::from_store(finished.error()));
  // The session is already finished at this point. A failure to read the settings is still
  // returned, but does not bring the session back.
  auto reading = settings::read_settings(app);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // Runs after finish, so that whatever finish stored counts towards the limits. The result is
  // discarded: a failed trim does not fail the close.
  auto trimming = storage::trim_history(app.storage, read->history.entries, read->history.days);
  (void)co_await std::move(trimming);
  co_return std::expected<void, CommandError>{};
}

}  // namespace api_app::commands::session

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;
namespace protocol = api_core::protocol;

// Assembles the request, resolves the protocol's own texts, connects, and registers the session
// only once the connection stands. `app` is a reference used after suspensions, so the caller must
// keep it alive until the body has ended.
Body session_open(const App& app, session::OpenArgs args) {
  // Taken before anything is read and later moved into the session, which then keeps it while it
  // lives. On an early return it goes with the coroutine's frame.
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  const std::string_view name = protocol::protocol_word(args.protocol);
  // Looked up first, so that a protocol without a connector is refused before any secret is
  // fetched or token renewed.
  auto connector = app.sessions->connector(name);
  if (!connector) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid, fmt::format("Sessions over {} are not available yet.", name)));
  }
  auto assembling = session::assemble(args, app.clone_shallow());
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));

  // Scopes and source are copied into the job, because the originals are moved into the session at
  // the end. The job is separate from the assembly, as the protocol's texts are not part of what
  // that returns.
  auto resolve = [scopes = assembled->scopes, source = assembled->source,
                  request = args.protocol]() mutable {
    std::vector<std::string> found;
    // `found` is returned beside the result and not inside it, so the secrets met before a failure
    // are still known.
    auto resolved = session::resolve_protocol(scopes, *source, found, request);
    return std::pair{std::move(resolved), std::move(found)};
  };
  auto resolving = api_runtime::spawn_blocking(std::move(resolve));
  auto [resolved, found] = co_await std::move(resolving);
  std::vector<std::string> secrets = std::move(assembled->secrets);
  // Adds what the assembly did not already list. The search runs over the growing list, so a value
  // found twice in the protocol is added once, and no removal of duplicates is needed after the
  // sort.
  for (auto& value : found)
    if (!value.empty() && std::find(secrets.begin(), secrets.end(), value) == secrets.end())
      secrets.push_back(std::move(value));
  std::sort(secrets.begin(), secrets.end());
  // Tested only after the lists are merged, because the message may quote a secret that was found
  // just before the failure.
  if (!resolved) {
    co_return std::unexpected(CommandError(resolved.error().kind(),
                                           protocol::scrub(resolved.error().message(), secrets)));
  }

  // The connection gets the real target; the history and the transcript get this scrubbed copy.
  const std::string shown_target = protocol::scrub(assembled->target, secrets);
  sessions::HistoryFacts facts = std::move(assembled->facts);
  facts.request = session::history_request(std::move(facts.request), shown_target, assembled->headers,
                                  secrets);
  // Read before connecting, so the time spent on the connection belongs to the session. The
  // session and its transcript share this one value.
  const auto started_at = app.clock->now();

  // Target, headers and options are copied from the assembly. `args` is copied into the refresh
  // function too, as its protocol is read again below.
  sessions::Opening opening{std::move(*resolved), assembled->target, assembled->headers,
                            assembled->options, session::make_refresh(args, app)};
  const sessions::Connector& chosen = *connector;
  auto connecting = chosen.connect(std::move(opening));
  auto connected = co_await std::move(connecting);
  if (!connected) {
    const std::string message =
        fmt::format("The session could not open: {}.", connected.error().message());
    // The two failures are answered differently. An Invalid one is a command error. A Failed one
    // is a successful command whose answer says `failed`, so a caller has to look at `outcome`
    // before using a session id. The message is scrubbed in both cases.
    if (std::holds_alternative<sessions::OpenFailure::Invalid>(connected.error())) {
      co_return std::unexpected(
          CommandError(CommandErrorKind::invalid, protocol::scrub(message, secrets)));
    }
    // std::get throws when the variant holds anything else, so a further kind of failure needs a
    // branch before this line.
    const auto& failed = std::get<sessions::OpenFailure::Failed>(connected.error());
    nlohmann::ordered_json answer;
    answer["outcome"] = "failed";
    answer["cause"] = sessions::cause_word(failed.cause);
    answer["message"] = protocol::scrub(message, secrets);
    co_return session::encoded(answer);
  }

  // Made after the connection succeeded; a failed opening leaves no id and no registered session.
  const api_core::uuid::Uuid id = api_core::uuid::Uuid::new_v4();
  // Filled completely before it is inserted, since other commands can find the session by its id
  // from then on.
  auto live = std::make_shared<sessions::Live>();
  live->facts = std::move(facts);
  live->started_at = started_at;
  live->outlet = std::move(connected->outlet);
  live->transcript =
      protocol::Transcript::create(session::wire_protocol_of(args.protocol), shown_target, started_at);
  live->secrets = std::move(secrets);
  live->scopes = std::move(assembled->scopes);
  live->secret_source = std::move(assembled->source);
  live->workspace_hold = std::move(hold);

  const auto& shared = app.sessions->shared();
  // Comes before the pump is started, which is given the registry and this id to work with. `live`
  // is empty after the move.
  shared->insert(id, std::move(live));
  // The pump is spawned as a task of its own and its handle dropped, so the answer goes out while
  // messages are still being received.
  auto executor = co_await boost::asio::this_coro::executor;
  (void)api_runtime::spawn(api_runtime::base_executor(executor),
                           sessions::pump(shared, id, std::move(connected->inbound)),
                           api_runtime::current_locals());
  nlohmann::ordered_json answer;
  answer["outcome"] = "opened";
  answer["session_id"] = id.to_string();
  co_return session::encoded(answer);
}

// Substitutes the variables in the body, decodes it into a payload, records the message and then
// sends or publishes it. A success answers null.
Body session_send(const App& app, session::SendMessageArgs args) {
  auto found = session::open_live(app, args.session_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // This pointer keeps the session's memory for the whole command, even if the session is closed
  // during one of the waits.
  sessions::LivePtr live = std::move(*found);

  // The job holds a pointer of its own, since it runs on another thread. The body is moved into
  // it, so args.body is not to be read afterwards.
  auto substitute = [live, body = std::move(args.body)]() {
    // Each message starts with a fresh allowance, and with the script context's limit, not the one
    // used for opening.
    std::uint64_t budget = api_script::context::kExpansionLimit;
    return live->scopes.substitute_within(body, *live->secret_source, budget);
  };
  auto substituting = api_runtime::spawn_blocking(std::move(substitute));
  auto substituted = co_await std::move(substituting);
  if (!substituted) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::engine,
                     protocol::scrub(fmt::format("{}.", substituted.error().message()),
                                     live->secret_values())));
  }
  // Done before the payload is checked and the message recorded, so that this message's secrets
  // are already known to the scrubbing of both.
  live->add_secrets(substituted->secrets);
  // The encoding decides how the substituted text becomes a payload, so the check can only follow
  // the substitution.
  auto payload = protocol::payload(args.encoding, substituted->text);
  if (!payload) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid,
                     protocol::scrub(fmt::format("The message is {}.", payload.error()),
                                     live->secret_values())));
  }
  const bool text = std::holds_alternative<protocol::TextPayload>(*payload);
  // The message gets a copy of the payload; the original is still needed for the outlet and is
  // moved there below.
  auto message = protocol::Message::create(app.clock->now(), protocol::Direction::sent,
                                           text ? "text" : "binary", *payload);
  // Without a topic these two values are not used.
  const std::uint8_t qos = args.qos.value_or(0);
  const bool retain = args.retain.value_or(false);
  // A topic turns the send into a publish. With topic `a/b` and nothing else given, the record
  // shows qos `0` and retain `false`, the same defaults that are passed to the outlet.
  if (args.topic) {
    message.meta["topic"] = *args.topic;
    message.meta["qos"] = std::to_string(qos);
    message.meta["retain"] = retain ? "true" : "false";
  }
  const auto& shared = app.sessions->shared();
  // Recorded first: the page sees what was sent before anything of its answer.
  shared->record(args.session_id, *live, std::move(message));
  sessions::Reply reply;
  if (args.topic) {
    auto publishing = live->outlet->publish(*args.topic, std::move(*payload), qos, retain);
    reply = co_await std::move(publishing);
  } else {
    auto sending = live->outlet->send(std::move(*payload));
    reply = co_await std::move(sending);
  }
  if (!reply) {
    // The message was recorded before the attempt, so a failure is recorded after it as a line of
    // its own and does not replace it.
    std::string failure = protocol::scrub(
        fmt::format("The message could not be sent: {}.", reply.error()), live->secret_values());
    // Has to precede the return, which moves the text into the error.
    shared->record(args.session_id, *live, failure);
    co_return std::unexpected(CommandError(CommandErrorKind::engine, std::move(failure)));
  }
  co_return nullptr;
}

namespace {

// Shared by subscribe, unsubscribe and end stream: a refusal by the outlet becomes an engine error
// with the outlet's own text, a success answers null.
CommandOutcome outlet_answer(const sessions::Reply& reply) {
  if (!reply) return std::unexpected(CommandError(CommandErrorKind::engine, reply.error()));
  return Answer(nullptr);
}

}  // namespace

// `found` stays in the coroutine's frame, so the session outlives the wait for the reply even if
// it is closed meanwhile.
Body session_subscribe(const App& app, session::SubscribeArgs args) {
  auto found = session::open_live(app, args.session_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  std::vector<protocol::MqttSubscription> subscriptions;
  // Converts each saved subscription to the protocol's type, keeping the order and any duplicates.
  // An empty list is passed on to the outlet as it is.
  for (const auto& saved : args.subscriptions)
    subscriptions.push_back(protocol::MqttSubscription::from(saved));
  auto subscribing = (*found)->outlet->subscribe(std::move(subscriptions));
  auto reply = co_await std::move(subscribing);
  co_return outlet_answer(reply);
}

// The filters go to the outlet unchanged, with no check here that they were ever subscribed.
Body session_unsubscribe(const App& app, session::UnsubscribeArgs args) {
  auto found = session::open_live(app, args.session_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto unsubscribing = (*found)->outlet->unsubscribe(std::move(args.filters));
  auto reply = co_await std::move(unsubscribing);
  co_return outlet_answer(reply);
}

// Ends the sending side through the outlet and does not remove the session from the registry.
// Ending the session itself is the work of session_close.
Body session_end_stream(const App& app, session::IdArgs args) {
  auto found = session::open_live(app, args.session_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto ending = (*found)->outlet->end_send();
  auto reply = co_await std::move(ending);
  co_return outlet_answer(reply);
}

// An id without a session answers null like a real close, so repeating the command does no harm.
Body session_close(const App& app, session::IdArgs args) {
  auto closing = session::close(app.clone_shallow(), args.session_id);
  auto closed = co_await std::move(closing);
  if (!closed) co_return std::unexpected(std::move(closed.error()));
  co_return nullptr;
}

Body session_close_all(const App& app) {
  // Only the sessions open now; one opened while this runs stays open.
  for (const auto& id : app.sessions->shared()->ids()) {
    // Sessions are closed one after another, each with its finish and its history trim. One that
    // another command has closed since the ids were read counts as success.
    auto closing = session::close(app.clone_shallow(), id);
    auto closed = co_await std::move(closing);
    // The first failure ends the loop, and the sessions after it in the list stay open.
    if (!closed) co_return std::unexpected(std::move(closed.error()));
  }
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
