#pragma once
// Automatic backups in the folder "backups" beside the database: their names, the listing rule,
// the pruning that keeps five, the settings a backup carries, and the copy of a live database
// that never leaves a torn file under a backup's name.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace api_app::store::backup {

struct AutomaticBackup {
  std::string name;    // the file name, invalid UTF-8 replaced
  std::uint64_t size;  // bytes, as the folder entry reports it (links not followed)
  friend bool operator==(const AutomaticBackup&, const AutomaticBackup&) = default;
};

inline constexpr std::string_view PREFIX = "quenlade-backup-auto-";
// A copy under way carries this suffix until it is complete and synced.
inline constexpr std::string_view PARTIAL_SUFFIX = ".partial";

// At least 21 bytes, "quenlade-backup-auto-" first, ".json" or ".db" last.
bool is_automatic_backup(std::string_view name);

// The six installation settings a backup carries, with the defaults for absent ones, in order.
std::vector<std::pair<std::string, nlohmann::json>> default_settings();

// Removes the user name and password from the URL in "requests"."proxy", if there is one.
void without_user_info(nlohmann::json& settings);

// The first free "quenlade-backup-auto-{kind}-{time}.{counter}.{extension}" in `folder`.
std::filesystem::path next_backup_path(const std::filesystem::path& folder, std::string_view kind,
                                       std::string_view extension);

// Keeps the five newest automatic backups by the time and counter in their names (whatever their
// kind), deleting the older ones oldest first; the error text of the first failure.
std::optional<std::string> prune_automatic_backups(const std::filesystem::path& folder);

// Copies the database open on `source` to `target` with SQLite's online backup: written under
// `target` + ".partial" with mode 0600, synced, then renamed over `target`. The error text.
std::expected<void, std::string> copy_database(sqlite3* source, const std::filesystem::path& target);

// Removes copies left half made by an earlier process: "*.partial" files in `folder` whose name
// begins with `prefix`, with SQLite's journal files of them.
void remove_partial_copies(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace api_app::store::backup
