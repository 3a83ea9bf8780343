#pragma once
// The commands of updates: checks of the signed manifest, the channel and the automatic checks, as
// the managed policy allows.

#include "../row.hpp"
#include "api_app/commands/args/update.hpp"

namespace api_app::commands::bodies {

// {"channel", "configured", "automatic_checks", "checks_managed"}.
Body update_get(const App& app);
// The channel's manifest, believed only once its signature verifies; null when nothing is offered
// (or the build has no update server), else {"version", "notes", "published"}.
Body update_check(const App& app);
// Backs up the user's data, then hands the kept offer to the installer; its progress goes out as
// update events.
Body update_install(const App& app, update::InstallArgs args);
Body update_set(const App& app, update::ChannelArgs args);
Body update_checks_set(const App& app, update::ChecksArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kUpdateRows[] = {
    {.name = "update_check", .decode = &decoder::task_no_args<&bodies::update_check>},
    {.name = "update_checks_set",
     .decode = &decoder::with_body<update::ChecksArgs, &bodies::update_checks_set>},
    {.name = "update_get", .decode = &decoder::task_no_args<&bodies::update_get>},
    {.name = "update_install",
     .decode = &decoder::with_body<update::InstallArgs, &bodies::update_install>},
    {.name = "update_set", .decode = &decoder::with_body<update::ChannelArgs, &bodies::update_set>},
};

}  // namespace api_app::commands::table
