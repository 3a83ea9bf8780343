/*
 * Declares the handlers, which take the App, plus an argument struct where one is needed, and
 * return a Body, and pairs each with its command name in a compile-time table. A row's decoder
 * template names both the argument type and the handler, so changing a handler's signature means
 * changing its row too.
 */
#pragma once
// The commands of synchronisation: the status, set-aside documents and conflicts.

#include "../row.hpp"
#include "api_app/commands/args/sync.hpp"

namespace api_app::commands::bodies {

Body sync_status(const App& app);
Body sync_refused_clear(const App& app, sync::ClearArgs args);
Body sync_conflicts(const App& app);
Body sync_conflict_get(const App& app, sync::ConflictArgs args);
Body sync_conflict_resolve(const App& app, sync::ResolveArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSyncRows[] = {
    {.name = "sync_conflict_get",
     .decode = &decoder::with_body<sync::ConflictArgs, &bodies::sync_conflict_get>},
    {.name = "sync_conflict_resolve",
     .decode = &decoder::with_body<sync::ResolveArgs, &bodies::sync_conflict_resolve>},
    {.name = "sync_conflicts", .decode = &decoder::task_no_args<&bodies::sync_conflicts>},
    {.name = "sync_refused_clear",
     .decode = &decoder::with_body<sync::ClearArgs, &bodies::sync_refused_clear>},
    {.name = "sync_status", .decode = &decoder::task_no_args<&bodies::sync_status>},
};

}  // namespace api_app::commands::table
