#include "api_app/commands/history.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "api_app/commands/body.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/json_request.hpp"
#include "api_app/json_response.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/protocol/transcript.hpp"
#include "../bodies.hpp"
#include "../ordered.hpp"
#include "../send/views.hpp"

namespace api_app::commands {

namespace history {

api_runtime::Future<std::expected<store::history::HistoryEntry, error::CommandError>> find_entry(
    const App& app, api_core::uuid::Uuid id) {
  auto entry_op = storage::history_entry(app.storage, id);
  auto entry = co_await std::move(entry_op);
  if (!entry) co_return std::unexpected(error::CommandError::from_store(entry.error()));
  if (!*entry) co_return std::unexpected(collections::not_found("The history entry"));
  co_return std::move(**entry);
}

}  // namespace history

namespace {

constexpr std::uint32_t kDefaultHistoryPage = 100;
constexpr std::uint32_t kLargestHistoryPage = 500;

Ordered history_text_or_null(const std::optional<std::string>& text) {
  return text ? Ordered(*text) : Ordered(nullptr);
}

// A list item, members in the order the front end reads them. "protocol" names what the entry
// went over beside HTTP ("graphql", "soap", ...), with "method" the method it went out with; it is
// null for plain HTTP and for entries stored before it was kept.
std::expected<Ordered, error::CommandError> list_item(const store::history::Summary& summary) {
  auto at = summary.at.format_rfc3339();
  if (!at) return std::unexpected(error::result_not_encoded(at.error()));
  return Ordered{
      {"id", summary.id.to_string()},
      {"at", std::move(*at)},
      {"environment_name", history_text_or_null(summary.environment_name)},
      {"method", summary.method},
      {"url", summary.url},
      {"status", summary.status ? Ordered(*summary.status) : Ordered(nullptr)},
      {"duration_ms", summary.duration_ms},
      {"error", history_text_or_null(summary.error)},
      {"session", summary.session},
      {"protocol", history_text_or_null(summary.protocol)},
  };
}

// A kept transcript in its JSON text form, read back as an ordered answer member.
std::expected<Ordered, error::CommandError> transcript_member(
    const api_core::protocol::Transcript& transcript) {
  std::string text;
  api_core::json::TextWriter writer(text, false);
  api_core::protocol::write_form(writer, transcript);
  if (writer.failed()) return std::unexpected(error::result_not_encoded(writer.error()->message()));
  return ordered_from_text(std::move(text));
}

// The entry without its summary's method, url, status and session; the request and response as
// their record writers write them. A session's entry also carries its transcript, the only place
// the page can read the ended conversation from; an entry without one has no such member.
CommandOutcome entry_object(const store::history::HistoryEntry& entry) {
  auto at = entry.at.format_rfc3339();
  if (!at) return std::unexpected(error::result_not_encoded(at.error()));
  auto request = ordered_from_text(json::write_request(entry.exchange.request));
  if (!request) return std::unexpected(std::move(request.error()));
  nlohmann::json authored_holder = nlohmann::json::object();
  if (auto authored = json::value_authored_field(authored_holder, entry.exchange.authored);
      !authored) {
    return std::unexpected(error::result_not_encoded(authored.error().message()));
  }
  Ordered response = nullptr;
  if (entry.exchange.response) {
    std::string text;
    if (auto written = json::write_response(text, *entry.exchange.response); !written) {
      return std::unexpected(error::result_not_encoded(written.error().message()));
    }
    auto read = ordered_from_text(std::move(text));
    if (!read) return std::unexpected(std::move(read.error()));
    response = std::move(*read);
  }
  Ordered answer{
      {"id", entry.id.to_string()},
      {"at", std::move(*at)},
      {"environment_name", history_text_or_null(entry.environment_name)},
      {"request", std::move(*request)},
      {"authored", ordered_from_value(authored_holder["authored"])},
      {"response", std::move(response)},
      {"duration_ms", entry.summary ? entry.summary->duration_ms : 0},
      {"error", entry.summary ? history_text_or_null(entry.summary->error) : Ordered(nullptr)},
  };
  if (entry.exchange.transcript) {
    auto transcript = transcript_member(*entry.exchange.transcript);
    if (!transcript) return std::unexpected(std::move(transcript.error()));
    answer.push_back({"transcript", std::move(*transcript)});
  }
  return ordered_answer(answer);
}

// The outcome of an entry stored before outcomes were kept, told from its response and its
// error text as the send wrote them then. For such old entries only: a send states its outcome.
store::history::Outcome outcome_told_by_text(const store::history::HistoryEntry& entry,
                                             const std::optional<std::string>& error) {
  using store::history::Outcome;
  if (entry.exchange.response) return Outcome::response;
  if (!error) return Outcome::not_sent;
  if (*error == "Cancelled.") return Outcome::cancelled;
  if (error->starts_with("Nothing was sent") || error->starts_with("A script failed")) {
    return Outcome::not_sent;
  }
  return Outcome::transport;
}

// The send answer rebuilt from a stored entry, with the outcome the entry states; none when the
// entry has neither a response nor an error. The scripts' tests and console, the protocol value
// and the timeline are not kept, so they are answered empty. While the entry's body is still
// kept, its size and the truncated and stored flags come from the kept file, not from the head
// the history holds.
std::optional<api_app::Answer> rebuilt_answer(const store::history::HistoryEntry& entry,
                                             const body::Kept* kept) {
  const auto& exchange = entry.exchange;
  const std::optional<std::string> error =
      entry.summary ? entry.summary->error : std::optional<std::string>();
  if (!exchange.response && !error) return std::nullopt;
  send::Answer answer;
  answer.request = send::request_view(exchange.request);
  answer.outcome = entry.outcome ? *entry.outcome : outcome_told_by_text(entry, error);
  answer.error = error;
  answer.history_id = entry.id;
  if (exchange.response) {
    const std::uint64_t duration = entry.summary ? entry.summary->duration_ms : 0;
    std::vector<std::uint8_t> shown = send::shown_body(exchange.response->body);
    send::ResponseView view =
        send::response_view_without_body_text(*exchange.response, shown.size(), duration, 1);
    if (kept != nullptr) {
      // The history holds only the body's head; the kept file knows its true size.
      view.body.size = kept->len;
      view.body.truncated = shown.size() < kept->len;
      view.body.stored = true;
    }
    answer.response = std::move(view);
    answer.shown_body = std::move(shown);
  }
  return send::write_answer(answer);
}

}  // namespace

namespace bodies {

Body history_list(const App& app, history::ListArgs args) {
  const std::uint32_t size = std::min(args.limit.value_or(kDefaultHistoryPage), kLargestHistoryPage);
  Ordered items = Ordered::array();
  if (size == 0) co_return ordered_answer(items);
  auto page_read = storage::history_page(app.storage, args.before, size);
  auto page = co_await std::move(page_read);
  if (!page) co_return std::unexpected(error::CommandError::from_store(page.error()));
  for (const store::history::Summary& summary : *page) {
    auto item = list_item(summary);
    if (!item) co_return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  co_return ordered_answer(items);
}

Body history_get(const App& app, history::IdArgs args) {
  auto lookup = history::find_entry(app, args.id);
  auto entry = co_await std::move(lookup);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  co_return entry_object(*entry);
}

Body history_result(const App& app, history::IdArgs args) {
  auto lookup = history::find_entry(app, args.id);
  auto entry = co_await std::move(lookup);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  auto kept = app.bodies->get(args.id);
  auto result = rebuilt_answer(*entry, kept ? &*kept : nullptr);
  // An entry with neither a response nor an error has no send result to rebuild.
  if (!result) co_return nullptr;
  co_return std::move(*result);
}

Body history_clear(const App& app) {
  auto clearing = storage::clear_history(app.storage);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(error::CommandError::from_store(cleared.error()));
  co_return nullptr;
}

}  // namespace bodies

}  // namespace api_app::commands
