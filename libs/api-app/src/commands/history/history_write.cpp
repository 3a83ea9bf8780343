// Recording a finished send in the store's history: the entry and the trim in one commit.

#include "api_app/history_write.hpp"

#include "api_app/storage.hpp"

#include <utility>

namespace api_app::storage {

api_runtime::Future<std::expected<void, error::CommandError>> write_history(const App& app,
                                                                            HistoryWrite write) {
  // One commit for the entry and the trim: the entry is as durable as the store makes any row.
  // A history that could not be trimmed now is trimmed by the next send.
  auto recording =
      record_history(app.storage, std::move(write.entry), write.keep_entries, write.keep_days);
  auto recorded = co_await std::move(recording);
  if (!recorded) co_return std::unexpected(error::CommandError::from_store(recorded.error()));
  co_return std::expected<void, error::CommandError>{};
}

}  // namespace api_app::storage
