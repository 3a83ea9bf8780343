#pragma once
// The commands of backups (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/backup.hpp"

namespace api_app::commands::table {

inline constexpr Row kBackupRows[] = {
    {.name = "backup_create",
     .decode = &decoder::not_built<backup::CreateArgs>,
     .gate = Gate::export_},
    {.name = "backup_restore", .decode = &decoder::not_built<backup::RestoreArgs>},
    {.name = "backups_list", .decode = &decoder::not_built_no_args},
    {.name = "backups_restore", .decode = &decoder::not_built<backup::RestoreFileArgs>},
};

}  // namespace api_app::commands::table
