#pragma once
// The commands of the application itself: its identity, policy, start-up, the service's status
// and the legal pages.

#include "../row.hpp"
#include "api_app/commands/args/legal.hpp"

namespace api_app::commands::bodies {

// Answered at once, inside the command table.
nlohmann::json app_info(const App& app);
CommandOutcome policy_get(const App& app);
// The entry point answers the start-up failure itself; with none there is nothing to say.
nlohmann::json startup_error(const App& app);
Body service_status(const App& app);
Body service_status_open(const App& app);
Body legal_open(const App& app, legal::OpenArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kAppRows[] = {
    {.name = "legal_open", .decode = &decoder::with_body<legal::OpenArgs, &bodies::legal_open>},
    {.name = "service_status", .decode = &decoder::task_no_args<&bodies::service_status>},
    {.name = "service_status_open", .decode = &decoder::task_no_args<&bodies::service_status_open>},
    {.name = "app_info", .decode = &decoder::inline_no_args<&bodies::app_info>},
    {.name = "policy_get", .decode = &decoder::inline_no_args<&bodies::policy_get>},
    {.name = "startup_error", .decode = &decoder::inline_no_args<&bodies::startup_error>},
};

}  // namespace api_app::commands::table
