/*
 * Answers the four history commands from the store, turning store failures into CommandError and
 * results into JSON. history_get and history_result both go through find_entry, so a missing entry
 * gives them the same not-found error. history_list builds its page from summaries, while
 * history_get writes out the full entry. A time or record that cannot be encoded fails the whole
 * command instead of leaving a gap in the answer.
 */
#include "api_app/commands/history.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "api_app/commands/collections.hpp"
#include "api_app/json_request.hpp"
#include "api_app/json_response.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/storage.hpp"
#include "api_app/commands/body.hpp"
#include "bodies.hpp"
#include "send_views.hpp"

namespace api_app::commands {

namespace history {

// Two layers are unwrapped: the outer one fails when the store does, the inner one is empty when
// no entry has this id. Callers therefore get an entry or an error, never an empty success. The
// app is held by reference across the await, so it must outlive the future.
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

constexpr std::uint32_t kDefaultPage = 100;
constexpr std::uint32_t kLargestPage = 500;

// An absent text becomes an explicit null, so the member is present in every object.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

CommandOutcome list_item(const store::history::Summary& summary) {
  auto at = summary.at.format_rfc3339();
  if (!at) return std::unexpected(error::result_not_encoded(at.error()));
  return nlohmann::json{
      {"id", summary.id.to_string()},
      {"at", std::move(*at)},
      {"environment_name", optional_text(summary.environment_name)},
      {"method", summary.method},
      {"url", summary.url},
      {"status", summary.status ? nlohmann::json(*summary.status) : nlohmann::json(nullptr)},
      {"duration_ms", summary.duration_ms},
      {"error", optional_text(summary.error)},
      {"session", summary.session},
  };
}

// The entry without its summary's method, url, status and session, and without a transcript.
CommandOutcome entry_object(const store::history::HistoryEntry& entry) {
  auto at = entry.at.format_rfc3339();
  if (!at) return std::unexpected(error::result_not_encoded(at.error()));
  // Without a summary the entry still answers, with a duration of 0 and a null error.
  nlohmann::json object{
      {"id", entry.id.to_string()},
      {"at", std::move(*at)},
      {"environment_name", optional_text(entry.environment_name)},
      {"duration_ms", entry.summary ? entry.summary->duration_ms : 0},
      {"error", entry.summary ? optional_text(entry.summary->error) : nlohmann::json(nullptr)},
      {"response", nullptr},
  };
  auto request = json::write_request_to_value(entry.exchange.request);
  if (!request) return std::unexpected(error::result_not_encoded(request.error().message()));
  object["request"] = std::move(*request);
  // The member is written into object in place, so only a failure needs handling here.
  if (auto authored = json::value_authored_field(object, entry.exchange.authored); !authored) {
    return std::unexpected(error::result_not_encoded(authored.error().message()));
  }
  // When there is no response, the null set above stays as the answer.
  if (entry.exchange.response) {
    auto response = json::write_response_to_value(*entry.exchange.response);
    if (!response) return std::unexpected(error::result_not_encoded(response.error().message()));
    object["response"] = std::move(*response);
  }
  return object;
}

}  // namespace

namespace bodies {

Body history_list(const App& app, history::ListArgs args) {
  // No limit gives 100, a limit of 2000 gives 500, and 0 stays 0.
  const std::uint32_t size = std::min(args.limit.value_or(kDefaultPage), kLargestPage);
  nlohmann::json items = nlohmann::json::array();
  // A page of size 0 is an empty array, answered without touching the store.
  if (size == 0) co_return items;
  auto page_read = storage::history_page(app.storage, args.before, size);
  auto page = co_await std::move(page_read);
  if (!page) co_return std::unexpected(error::CommandError::from_store(page.error()));
  for (const store::history::Summary& summary : *page) {
    auto item = list_item(summary);
    // One summary that cannot be encoded fails the whole page; the items already built are
    // dropped.
    if (!item) co_return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  co_return items;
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
  // The kept body is looked up only once the entry is known to exist. recorded_result gets a
  // pointer into this local, or null when nothing is kept, so kept must stay alive through that
  // call.
  auto kept = app.bodies->get(args.id);
  auto result = send::recorded_result(*entry, kept ? &*kept : nullptr);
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
