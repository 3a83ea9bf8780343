/*
 * Runs one bounded SSE exchange: it opens the stream, gathers events until a limit, a silence or
 * the end of the stream, and returns them as a single JSON reply. A failure before the stream is
 * open reaches the caller as an error. Stream does the parsing, while this code sets its limits
 * and times the wait for each event.
 */
#include "api_protocols/sse/exchange.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/sse/body.hpp"
#include "api_protocols/sse/stream.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::sse {
namespace {

constexpr std::size_t event_limit = 16u << 20;
constexpr std::size_t max_events = 1000;

api_core::error::Error failure(const Error& error) {
  return api_core::error::Error(api_core::error::Transport{error.message()});
}

nlohmann::json event_json(const Event& e) {
  // An absent id becomes null, while an id the server set to the empty string stays an empty
  // string.
  return nlohmann::json{{"data", e.data}, {"event", e.event}, {"id", e.id ? nlohmann::json(*e.id) : nlohmann::json(nullptr)}};
}

}  // namespace

raw::Reply send_sse(const dispatch::Protocols& protocols, api_core::url::Url url,
                    std::vector<std::pair<std::string, std::string>> headers) {
  if (url.scheme() != "http" && url.scheme() != "https") {
    co_return std::unexpected(failure(
        Error::not_a_stream(fmt::format("{} is not an http:// or https:// address", url.href()))));
  }
  Settings settings;
  settings.options = protocols.options;
  settings.headers = std::move(headers);
  settings.delay = std::chrono::seconds(3);
  settings.limit = event_limit;
  // With zero attempts allowed, the first drop already meets the give-up test in Stream::advance,
  // so no reconnection takes place.
  settings.max_attempts = 0;
  const std::optional<std::string> no_id;
  auto opened = co_await open(url, settings, no_id);
  if (!opened) co_return std::unexpected(failure(opened.error().error));
  // The transcript never shows the URL's user name or password.
  api_core::url::Url shown = url;
  shown.set_username("");
  shown.set_password("");
  // This has to follow open(), since settings is moved away here. The transcript gets the stripped
  // address, the stream the full one.
  Stream stream(api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::http1, shown.href(),
                                                       api_core::time::OffsetDateTime::now_utc()),
                url, std::move(settings));
  stream.accept(std::move(*opened));
  nlohmann::json events = nlohmann::json::array();
  std::size_t data_total = 0;
  // Any error once the stream is open (its end included) ends the collection quietly.
  while (events.size() < max_events && data_total < event_limit) {
    // Renewed for each event, so quiet_period bounds the silence between events and not the whole
    // collection.
    const auto until = api_runtime::clock()->now() + protocols.quiet_period;
    auto next = stream.next();
    auto got = co_await api_runtime::deadline(until, std::move(next));
    // The outer result fails when time runs out, the inner one when the stream ends or breaks.
    if (!got || !*got) break;
    data_total += (*got)->data.size();
    events.push_back(event_json(**got));
  }
  api_engine::pipeline::ProtocolReply reply;
  reply.response.status = 200;
  reply.response.headers.append(api_core::http::headers::HeaderName::try_from("content-type").value(),
                                api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  // Serialised before events is moved into reply.value below.
  const std::string body = events.dump();
  reply.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  const auto& last = stream.last_event_id();
  reply.value = nlohmann::json{{"events", std::move(events)},
                               {"lastEventId", last && !last->empty() ? nlohmann::json(*last) : nlohmann::json(nullptr)}};
  co_return reply;
}

}  // namespace api_protocols::sse
