#pragma once
// The commands of updates: the channel and the automatic checks, as the managed policy allows.

#include "../row.hpp"
#include "api_app/commands/args/update.hpp"

namespace api_app::commands::bodies {

// {"channel", "configured", "automatic_checks", "checks_managed"}.
Body update_get(const App& app);
Body update_set(const App& app, update::ChannelArgs args);
Body update_checks_set(const App& app, update::ChecksArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kUpdateRows[] = {
    {.name = "update_check", .decode = &decoder::not_built_no_args},
    {.name = "update_checks_set",
     .decode = &decoder::with_body<update::ChecksArgs, &bodies::update_checks_set>},
    {.name = "update_get", .decode = &decoder::task_no_args<&bodies::update_get>},
    {.name = "update_install", .decode = &decoder::not_built<update::InstallArgs>},
    {.name = "update_set", .decode = &decoder::with_body<update::ChannelArgs, &bodies::update_set>},
};

}  // namespace api_app::commands::table
