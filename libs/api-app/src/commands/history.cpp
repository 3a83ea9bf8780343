#include "api_app/commands/history.hpp"

#include "api_app/commands/collections.hpp"

namespace api_app::commands::history {

api_runtime::Future<std::expected<store::history::HistoryEntry, error::CommandError>> find_entry(
    const App& app, api_core::uuid::Uuid id) {
  auto entry_op = storage::history_entry(app.storage, id);
  auto entry = co_await std::move(entry_op);
  if (!entry) co_return std::unexpected(error::CommandError::from_store(entry.error()));
  if (!*entry) co_return std::unexpected(collections::not_found("The history entry"));
  co_return std::move(**entry);
}

}  // namespace api_app::commands::history
