#pragma once
// The handle of the local database "quenlade.db".
//
// A `Store` is a cheap handle: copies share the connection pool, the current workspace, the
// workspace lock and the sync notification. Every operation on the current workspace reads it
// once, through `workspace_key`, when it builds its first statement. Work that must end in the
// workspace it began in holds `hold_workspace`; switching takes that lock exclusively without
// waiting and fails with Busy while anyone holds it.

#include "api_app/store/backup.hpp"
#include "api_app/store/error.hpp"
#include "api_app/store/workspaces.hpp"

#include <api_core/uuid.hpp>
#include <api_runtime/executor.hpp>
#include <api_runtime/sync.hpp>
#include <api_sql/migrate.hpp>
#include <api_sql/pool.hpp>

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace api_app::store {

using api_core::uuid::Uuid;
using workspaces::WorkspaceRow;
template <class T>
using Result = api_runtime::Future<std::expected<T, StoreError>>;

// A shared hold of the workspace lock; released when dropped.
using WorkspaceGuard = api_runtime::Semaphore::Permit;

// The keys kept per workspace, compared byte for byte; every other key is the installation's.
bool is_workspace_key(std::string_view key);

// `validate_applied`: each applied version must be held by the list with the same checksum.
std::expected<void, api_sql::MigrateError> validate_applied(
    const std::vector<api_sql::AppliedMigration>& applied,
    const std::vector<api_sql::Migration>& migrations);

// The name of the copy taken before migrating a database at `version`, beside it.
std::filesystem::path before_migration_path(const std::filesystem::path& database,
                                            std::int64_t version);

class Store {
 public:
  // Opens, copies when a migration is pending, migrates, then restores the workspace of the last
  // run and marks interrupted runs cancelled.
  static Result<Store> open(std::filesystem::path path);
  // Opens and migrates with `migrations`, without the upkeep of `open`.
  static Result<Store> connect(std::filesystem::path path,
                               const std::vector<api_sql::Migration>& migrations);
  // The handle used when opening failed: every database operation fails with Database.
  static Store closed();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] api_sql::Pool& pool() const;

  [[nodiscard]] Uuid workspace() const;
  [[nodiscard]] std::string workspace_key() const;
  void enter(Uuid id) const;
  [[nodiscard]] bool workspace_busy() const;
  [[nodiscard]] api_runtime::Future<WorkspaceGuard> hold_workspace() const;
  [[nodiscard]] Result<void> switch_workspace(Uuid id) const;

  [[nodiscard]] Result<std::vector<WorkspaceRow>> local_workspaces() const;
  [[nodiscard]] Result<std::vector<WorkspaceRow>> server_workspaces(std::string server,
                                                                    Uuid account) const;
  [[nodiscard]] Result<std::optional<Uuid>> find_server_workspace(std::string server, Uuid account,
                                                                  Uuid organisation_id,
                                                                  Uuid remote_id) const;

  [[nodiscard]] Result<std::optional<nlohmann::json>> setting(std::string key) const;
  [[nodiscard]] Result<void> set_setting(std::string key, const nlohmann::json& value) const;
  [[nodiscard]] Result<void> set_setting_in(std::string workspace, std::string key,
                                            const nlohmann::json& value) const;

  [[nodiscard]] Result<std::vector<backup::AutomaticBackup>> automatic_backups() const;

  // The sync notification: a write that left work for the sync client calls `notify_changes`
  // after its commit; the client waits on `changes`.
  void notify_changes() const;
  [[nodiscard]] api_runtime::Future<void> changes() const;

  struct Shared;

 private:
  Store(std::filesystem::path path, std::shared_ptr<Shared> shared)
      : path_(std::move(path)), shared_(std::move(shared)) {}

  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace api_app::store
