#pragma once
// The commands of backups: made and restored by the user, and the automatic ones kept in the
// "backups" folder beside the database.

#include "../row.hpp"
#include "api_app/commands/args/backup.hpp"

namespace api_app::commands::bodies {

// {"file_name", "content", "notes"}: the archive text for the front end to save.
Body backup_create(const App& app, backup::CreateArgs args);
// The secret variables that came back empty, [{"owner", "name"}].
Body backup_restore(const App& app, backup::RestoreArgs args);
Body backups_list(const App& app);
Body backups_restore(const App& app, backup::RestoreFileArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kBackupRows[] = {
    {.name = "backup_create",
     .decode = &decoder::with_body<backup::CreateArgs, &bodies::backup_create>,
     .gate = Gate::export_},
    {.name = "backup_restore",
     .decode = &decoder::with_body<backup::RestoreArgs, &bodies::backup_restore>},
    {.name = "backups_list", .decode = &decoder::task_no_args<&bodies::backups_list>},
    {.name = "backups_restore",
     .decode = &decoder::with_body<backup::RestoreFileArgs, &bodies::backups_restore>},
};

}  // namespace api_app::commands::table
