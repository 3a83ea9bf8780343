#pragma once
// The commands of synchronisation (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/sync.hpp"

namespace api_app::commands::table {

inline constexpr Row kSyncRows[] = {
    {.name = "sync_conflict_get", .decode = &decoder::not_built<sync::ConflictArgs>},
    {.name = "sync_conflict_resolve", .decode = &decoder::not_built<sync::ResolveArgs>},
    {.name = "sync_conflicts", .decode = &decoder::not_built_no_args},
    {.name = "sync_refused_clear", .decode = &decoder::not_built<sync::ClearArgs>},
    {.name = "sync_status", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
