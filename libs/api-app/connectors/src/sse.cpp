#include "api_app/connectors/sse.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api_app/connectors/received.hpp"
#include "api_app/connectors/stop.hpp"
#include "api_core/time.hpp"
#include "api_protocols/sse/stream.hpp"
#include "api_runtime/task.hpp"

namespace api_app::connectors {

namespace sse_session {
namespace {

namespace sse = api_protocols::sse;
using sessions::Cause;
using sessions::OpenFailure;

constexpr std::size_t kEventLimit = 16u << 20;
constexpr std::uint32_t kFailureLimit = 5;
constexpr auto kReconnectDelay = std::chrono::seconds(3);

OpenFailure open_failure(const sse::OpenError& failed) {
  switch (failed.hint) {
    case sse::Hint::unreachable: {
      const Cause cause = failed.cause == sse::Cause::tls     ? Cause::tls
                          : failed.cause == sse::Cause::proxy ? Cause::proxy
                                                              : Cause::unreachable;
      return OpenFailure::Failed{failed.error.message(), cause};
    }
    case sse::Hint::retry:
      // A transport failure after the connection was made: the server did not open a stream.
      return OpenFailure::Failed{sse::Error::not_a_stream(failed.error.detail).message(), Cause::not_accepted};
    case sse::Hint::final: break;
  }
  if (failed.error.kind == sse::Error::Kind::no_content) return OpenFailure::Failed{failed.error.message(), Cause::other};
  return OpenFailure::Failed{failed.error.message(), Cause::not_accepted};
}

// What one step of the stream means to the session; false when the task is to end.
bool deliver_item(sse::Stream& stream, const std::optional<sessions::InboundSender>& inbound,
                  std::expected<sse::Item, sse::Error> step) {
  if (!step) {
    deliver(inbound, sessions::Inbound::Closed{fmt::format("The stream stopped: {}.", step.error().message())});
    return false;
  }
  if (auto* event = std::get_if<sse::Event>(&*step)) {
    auto message = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                                       api_core::protocol::Direction::received, "event",
                                                       api_core::protocol::Payload::text(std::move(event->data)));
    message.meta["event"] = std::move(event->event);
    if (event->id) message.meta["id"] = std::move(*event->id);
    deliver(inbound, sessions::Inbound::Message{std::move(message)});
    return true;
  }
  const auto& reconnected = std::get<sse::Reconnected>(*step);
  const auto waited = reconnected.waited.count();
  if (auto warning = stream.take_warning()) deliver(inbound, sessions::Inbound::Note{std::move(*warning)});
  const auto& id = reconnected.resumed_after;
  deliver(inbound, sessions::Inbound::Note{
                       id && !id->empty()
                           ? fmt::format("The stream dropped and was reopened in {} ms, resuming after event {}.", waited, *id)
                           : fmt::format("The stream dropped and was reopened in {} ms.", waited)});
  return true;
}

api_runtime::Future<void> sse_task(std::unique_ptr<sse::Stream> stream,
                                   api_runtime::OneshotReceiver<std::monostate> stop,
                                   std::optional<sessions::InboundSender> inbound) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    auto stopping = stop.receive();
    auto stepping = stream->step();
    // A stop that fires during a read, a sleep or a handshake ends the task at that wait.
    auto raced = co_await (std::move(stopping) || std::move(stepping));
    if (raced.index() == 0) co_return;
    if (!deliver_item(*stream, inbound, std::move(std::get<1>(raced)))) co_return;
  }
}

}  // namespace
}  // namespace sse_session

api_runtime::Future<sessions::ConnectResult> SseStream::connect(sessions::Opening opening) const {
  namespace sse = api_protocols::sse;
  using sessions::OpenFailure;
  if (!std::holds_alternative<api_core::protocol::ProtocolRequest::Sse>(opening.request)) {
    co_return std::unexpected(OpenFailure::Invalid{"the request is not an SSE request"});
  }
  auto url = api_core::url::Url::parse(opening.target);
  if (!url) co_return std::unexpected(OpenFailure::Invalid{fmt::format("the URL is not valid: {}", url.error().message())});
  if (url->scheme() != "http" && url->scheme() != "https") {
    co_return std::unexpected(OpenFailure::Invalid{fmt::format("an event stream cannot run over {}", url->scheme())});
  }
  sse::Settings settings;
  settings.options = std::move(opening.options);
  settings.headers = std::move(opening.headers);
  settings.delay = sse_session::kReconnectDelay;
  settings.limit = sse_session::kEventLimit;
  settings.rebuild = std::move(opening.refresh);
  settings.max_attempts = sse_session::kFailureLimit;
  // Opened once, without a last event id; there is no retry while opening.
  const std::optional<std::string> no_id;
  auto opened = co_await sse::open(*url, settings, no_id);
  if (!opened) co_return std::unexpected(sse_session::open_failure(opened.error()));
  // The stream's own transcript is not the session's (the pump keeps that one); it never shows
  // the URL's user name or password.
  api_core::url::Url shown = *url;
  shown.set_username("");
  shown.set_password("");
  auto stream = std::make_unique<sse::Stream>(
      api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::http1, shown.href(),
                                             api_core::time::OffsetDateTime::now_utc()),
      std::move(*url), std::move(settings));
  stream->accept(std::move(*opened));
  auto [stop_to, stop] = api_runtime::oneshot<std::monostate>();
  auto [inbound, events] = api_runtime::unbounded_channel<sessions::Inbound>();
  const api_runtime::Executor ex = co_await boost::asio::this_coro::executor;
  // The task keeps the caller's clock, so a test clock drives the reopen delays.
  auto task = sse_session::sse_task(std::move(stream), std::move(stop), std::optional<sessions::InboundSender>(std::move(inbound)));
  (void)api_runtime::spawn(ex, std::move(task), api_runtime::current_locals());
  sessions::Connected connected{std::make_unique<Stop>(std::string(kEventStreamRefusal), std::move(stop_to)),
                                std::move(events)};
  co_return connected;
}

}  // namespace api_app::connectors
