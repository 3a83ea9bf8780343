#pragma once
// Recording a finished send: the history entry and the trim to the history limits, in one
// commit (defined in history_write.cpp). The send writes its cookie jar after this returns.

#include <cstdint>
#include <expected>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/store/history.hpp"

namespace api_app::storage {

struct HistoryWrite {
  store::history::NewEntry entry;
  std::uint64_t keep_entries = 5000;
  std::uint64_t keep_days = 90;
};

// Fails only when the entry cannot be inserted; a failed trim still counts as written.
api_runtime::Future<std::expected<void, error::CommandError>> write_history(const App& app,
                                                                            HistoryWrite write);

}  // namespace api_app::storage
