/*
 * Declares the coroutine bodies of the environment commands and binds each command name to one of
 * them in a compile-time table. A row's decoder is a template instantiated with the body's
 * address, so a command that takes arguments also names the argument type its body expects, while
 * one without arguments gets only the App. A new command therefore needs both a declaration and a
 * row, and the two must agree on that type.
 */
#pragma once
// The commands of environments, the globals and the skipped sends.

#include "../row.hpp"
#include "api_app/commands/args/environments.hpp"

namespace api_app::commands::bodies {

Body environment_active(const App& app);
Body environment_create(const App& app, environments::CreateArgs args);
// Refuses the globals, and clears the active environment setting when it named the deleted one.
Body environment_delete(const App& app, environments::IdArgs args);
// The copy gets secret values of its own under new handles, so deleting either environment leaves
// the other's values in place.
Body environment_duplicate(const App& app, environments::IdArgs args);
// Secrets and references are exported with an empty value.
Body environment_export(const App& app, environments::ExportArgs args);
Body environment_get(const App& app, environments::IdArgs args);
Body environment_globals(const App& app);
// Answers a secret value, with one audit row for it; paired browsers never reach it.
Body environment_reveal(const App& app, environments::RevealArgs args);
Body environment_set_active(const App& app, environments::SetActiveArgs args);
Body environment_skip_send(const App& app, environments::SkipArgs args);
Body environment_skips(const App& app);
Body environment_update(const App& app, environments::UpdateArgs args);
Body environments_list(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// Only the export row sets a gate; the other rows leave that member at the default of Row.
inline constexpr Row kEnvironmentsRows[] = {
    {.name = "environment_active", .decode = &decoder::task_no_args<&bodies::environment_active>},
    {.name = "environment_create",
     .decode = &decoder::with_body<environments::CreateArgs, &bodies::environment_create>},
    {.name = "environment_delete",
     .decode = &decoder::with_body<environments::IdArgs, &bodies::environment_delete>},
    {.name = "environment_duplicate",
     .decode = &decoder::with_body<environments::IdArgs, &bodies::environment_duplicate>},
    {.name = "environment_export",
     .decode = &decoder::with_body<environments::ExportArgs, &bodies::environment_export>,
     .gate = Gate::export_},
    {.name = "environment_get",
     .decode = &decoder::with_body<environments::IdArgs, &bodies::environment_get>},
    {.name = "environment_globals", .decode = &decoder::task_no_args<&bodies::environment_globals>},
    {.name = "environment_reveal",
     .decode = &decoder::with_body<environments::RevealArgs, &bodies::environment_reveal>},
    {.name = "environment_set_active",
     .decode = &decoder::with_body<environments::SetActiveArgs, &bodies::environment_set_active>},
    {.name = "environment_skip_send",
     .decode = &decoder::with_body<environments::SkipArgs, &bodies::environment_skip_send>},
    {.name = "environment_skips", .decode = &decoder::task_no_args<&bodies::environment_skips>},
    {.name = "environment_update",
     .decode = &decoder::with_body<environments::UpdateArgs, &bodies::environment_update>},
    {.name = "environments_list", .decode = &decoder::task_no_args<&bodies::environments_list>},
};

}  // namespace api_app::commands::table
