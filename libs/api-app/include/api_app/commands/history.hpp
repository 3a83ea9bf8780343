#pragma once
// The lookup of one send-history entry that the history commands start with.

#include <expected>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/store/history.hpp"

namespace api_app::commands::history {

// The entry of the current workspace with that id; "The history entry does not exist." of kind
// not_found when there is none (trimmed away or never there).
api_runtime::Future<std::expected<store::history::HistoryEntry, error::CommandError>> find_entry(
    const App& app, api_core::uuid::Uuid id);

}  // namespace api_app::commands::history
