#include "history.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api_app/storage.hpp"

namespace api_app::commands::history {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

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

api_runtime::Future<CommandOutcome> list(const App* app, ListArgs args) {
  const std::uint32_t size = std::min(args.limit.value_or(kDefaultPage), kLargestPage);
  nlohmann::json items = nlohmann::json::array();
  if (size == 0) co_return items;
  auto page_read = storage::history_page(app->storage, args.before, size);
  auto page = co_await std::move(page_read);
  if (!page) co_return std::unexpected(error::CommandError::from_store(page.error()));
  for (const store::history::Summary& summary : *page) {
    auto item = list_item(summary);
    if (!item) co_return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  co_return items;
}

api_runtime::Future<CommandOutcome> clear(const App* app) {
  auto clearing = storage::clear_history(app->storage);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(error::CommandError::from_store(cleared.error()));
  co_return nullptr;
}

}  // namespace api_app::commands::history
