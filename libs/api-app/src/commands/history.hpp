#pragma once
// The history commands with bodies: the newest-first pages of a workspace's sends and the
// clearing of them.

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/pending.hpp"
#include "api_app/store/history.hpp"

namespace api_app::commands::history {

// Pages hold 100 entries unless the caller asks for another size, and never more than 500.
inline constexpr std::uint32_t kDefaultPage = 100;
inline constexpr std::uint32_t kLargestPage = 500;

api_runtime::Future<CommandOutcome> list(const App* app, ListArgs args);
api_runtime::Future<CommandOutcome> clear(const App* app);

// One list item: id, at (RFC 3339), environment_name, method, url, status, duration_ms, error,
// session.
CommandOutcome list_item(const store::history::Summary& summary);

}  // namespace api_app::commands::history
