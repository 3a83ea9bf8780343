#pragma once
// The handle of the local database "quenlade.db".
//
// A `Store` is a cheap handle: copies share the connection pool, the current workspace, the
// workspace lock and the sync notification. Every operation on the current workspace reads it
// once, through `workspace_key`, when it builds its first statement. Work that must end in the
// workspace it began in holds `hold_workspace`; switching takes that lock exclusively without
// waiting and fails with Busy while anyone holds it.

#include "api_app/store/backup.hpp"
#include "api_app/store/certificates.hpp"
#include "api_app/store/collections.hpp"
#include "api_app/store/cookies.hpp"
#include "api_app/store/error.hpp"
#include "api_app/store/history.hpp"
#include "api_app/store/search.hpp"
#include "api_app/store/workspaces.hpp"

#include <api_core/model/environment.hpp>
#include <api_core/model/tree.hpp>

#include <api_core/uuid.hpp>
#include <api_runtime/executor.hpp>
#include <api_runtime/sync.hpp>
#include <api_sql/migrate.hpp>
#include <api_sql/pool.hpp>

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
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

struct RestoreContents;  // api_app/store/restore.hpp

namespace run_ends {
class Unwritten;  // api_app/store/run_ends.hpp
}  // namespace run_ends

// The keys kept per workspace, compared byte for byte; every other key is the installation's.
bool is_workspace_key(std::string_view key);

// `validate_applied`: each applied version must be held by the list with the same checksum.
std::expected<void, api_sql::MigrateError> validate_applied(
    const std::vector<api_sql::AppliedMigration>& applied,
    const std::vector<api_sql::Migration>& migrations);

// The name of the copy taken before migrating a database at `version`, beside it.
std::filesystem::path before_migration_path(const std::filesystem::path& database,
                                            std::int64_t version);

// Every stored setting's text at one moment: the installation's, and the keys of `workspace`.
// A value that is not text keeps its read failure, answered when that key is asked for.
struct SettingTexts {
  using Texts = std::map<std::string, std::expected<std::string, api_sql::Error>, std::less<>>;
  std::string workspace;
  Texts installation;
  Texts workspace_keys;
  // The key's value as `Store::setting` reads it.
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, StoreError> value(
      std::string_view key) const;
};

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
  // The server identity of a listed server workspace; none for a local or unlisted one.
  [[nodiscard]] Result<std::optional<workspaces::WorkspaceRemote>> workspace_remote(Uuid id) const;

  [[nodiscard]] Result<std::optional<nlohmann::json>> setting(std::string key) const;
  // Every setting in one read, the current workspace's keys with the installation's, kept for
  // the process until any setting write of its own changes them or the workspace changes: what
  // every send reads. Another instance's setting writes are seen after such a change or the
  // next open; `setting` always reads the database.
  [[nodiscard]] Result<std::shared_ptr<const SettingTexts>> kept_settings() const;
  [[nodiscard]] Result<void> set_setting(std::string key, const nlohmann::json& value) const;
  [[nodiscard]] Result<void> set_setting_in(std::string workspace, std::string key,
                                            const nlohmann::json& value) const;

  [[nodiscard]] Result<std::vector<backup::AutomaticBackup>> automatic_backups() const;
  // The backup document of the current workspace and the installation's settings; secrets and
  // HttpOnly cookies stay behind. Holds the workspace for its whole read.
  [[nodiscard]] Result<nlohmann::json> backup_document(bool include_cookies) const;
  // Replaces the collections, environments, cookies (when given) and settings of `workspace`
  // with `contents` in one transaction; collections not in it go with their runs. Revisions
  // continue from the stored ones. Wakes the sync client when an edit was queued.
  [[nodiscard]] Result<void> restore_backup(Uuid workspace, RestoreContents contents) const;

  // --- collections (current workspace) ---
  using Collection = api_core::model::tree::Collection;
  struct StoredCollection {
    Collection collection;
    std::int64_t revision = 0;
  };
  [[nodiscard]] Result<std::optional<StoredCollection>> collection(Uuid id) const;
  // A collection as its answer text: the stored document as it is when this build's writer
  // wrote it under the row's revision (reading and writing it again would give the same bytes),
  // else the document read and written again; with the row's revision and updated_at.
  struct CollectionText {
    std::string text;
    std::int64_t revision = 0;
    std::optional<api_core::time::OffsetDateTime> updated_at;
    // The row's rowid.
    std::int64_t row = 0;
  };
  [[nodiscard]] Result<std::optional<CollectionText>> collection_text(Uuid id) const;
  // A collection row's rowid and revision, read without its document (the columns stored after
  // it, updated_at among them, take a walk through all of its pages); none when the collection
  // is not there. Every write of a document moves the revision on, and a collection deleted and
  // made again is a new row.
  struct CollectionStamp {
    std::int64_t row = 0;
    std::int64_t revision = 0;
  };
  [[nodiscard]] Result<std::optional<CollectionStamp>> collection_stamp(Uuid id) const;
  [[nodiscard]] Result<std::vector<collections::CollectionRow>> collections() const;
  // The revision, always 1.
  [[nodiscard]] Result<std::int64_t> insert_collection(Collection collection) const;
  // The new revision; Conflict or NotFound for "Collection {name}" when `revision` is stale.
  [[nodiscard]] Result<std::int64_t> update_collection(Collection collection,
                                                       std::int64_t revision) const;
  // On the caller's transaction: the row, its search entries, runs and performance runs; the
  // last three also when no row is there. Whether a row was deleted.
  static std::expected<bool, StoreError> delete_collection(api_sql::Transaction& tx,
                                                           std::string_view workspace, Uuid id);
  [[nodiscard]] Result<bool> remove_collection(Uuid id) const;
  // When this device last wrote the collection; none for no row or a row from before the column.
  [[nodiscard]] Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(
      Uuid id) const;

  // --- environments (current workspace) ---
  using Environment = api_core::model::environment::Environment;
  [[nodiscard]] Result<std::optional<Environment>> environment(Uuid id) const;
  [[nodiscard]] Result<std::vector<Environment>> environment_documents() const;
  // Inserts or overwrites; the row's revision after the write.
  [[nodiscard]] Result<std::int64_t> save_environment(Environment environment) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> environment_revision(Uuid id) const;
  // The new revision; Conflict or NotFound for "Environment {name}" when `revision` is stale.
  [[nodiscard]] Result<std::int64_t> update_environment(Environment environment,
                                                        std::int64_t revision) const;
  [[nodiscard]] Result<bool> delete_environment(Uuid id) const;

  // --- secret handles (every workspace) ---
  // Where the store still names a secret-store handle: in an environment of any workspace; else
  // in a record of synchronisation (a queued edit, a server copy, a document set aside); else
  // nowhere. One answer per handle, in the order given.
  enum class HandleUse : std::uint8_t { nowhere, environment, sync_record };
  [[nodiscard]] Result<std::vector<HandleUse>> handle_uses(std::vector<std::string> handles) const;

  // --- search (current workspace) ---
  // Hits for a query: at most 50 of each kind, requests, folders, collections, then history
  // newest first. White space around the query is ignored; nothing else gives no hits.
  [[nodiscard]] Result<std::vector<search::SearchHit>> search(std::string query) const;

  // --- history (current workspace) ---
  [[nodiscard]] Result<void> insert_history(history::NewEntry entry) const;
  [[nodiscard]] Result<std::optional<history::HistoryEntry>> history_entry(Uuid id) const;
  // Newest first, strictly older than `before` when given.
  [[nodiscard]] Result<std::vector<history::Summary>> history_page(std::optional<Uuid> before,
                                                                   std::int64_t limit) const;
  // Keeps the entries of the last `days` days, and among them the `entries` newest.
  [[nodiscard]] Result<void> trim_history(std::uint64_t entries, std::uint64_t days) const;
  // `insert_history` and then `trim_history` in one transaction: one commit for both. A trim
  // that fails is rolled back alone and the entry still commits; the answer says whether the trim
  // ran. The trim counts the workspace's entries once and then keeps the count (see shared.hpp),
  // so a send costs the same with an empty history and a full one. An entry with small bodies is
  // written on the awaiting thread when a connection is free and no other writer holds the lock,
  // without waiting; any other, or one that finds the store busy, is written on the blocking pool.
  [[nodiscard]] Result<bool> record_history(history::NewEntry entry, std::uint64_t entries,
                                            std::uint64_t days) const;
  // Every entry of the current workspace; the triggers take their search rows with them.
  [[nodiscard]] Result<void> clear_history() const;

  // --- certificates and cookies (the caller's workspace) ---
  [[nodiscard]] Result<std::vector<certificates::CertificateRow>> certificates(Uuid workspace) const;
  [[nodiscard]] Result<bool> delete_certificate(Uuid workspace, Uuid id) const;
  // Last in the add order of the whole table. A name the workspace already has is Conflict for
  // "A certificate named {name}"; an expiry RFC 3339 cannot write is a Database failure.
  [[nodiscard]] Result<void> insert_certificate(Uuid workspace,
                                                certificates::CertificateRow row) const;

  // --- the audit log (current workspace) ---
  // One row: a new id, the current workspace, `at` in nanoseconds since the epoch.
  [[nodiscard]] Result<void> insert_audit(std::int64_t at, std::string action,
                                          std::string resource) const;
  // The unexpired cookies in their creation order.
  [[nodiscard]] Result<std::vector<cookies::CookieRow>> cookies(Uuid workspace) const;
  // Whether a cookie of exactly that name, domain and path was removed.
  [[nodiscard]] Result<bool> delete_cookie(Uuid workspace, std::string name, std::string domain,
                                           std::string path) const;
  // The unexpired cookies as `cookies` reads them, taken as what this process knows of the
  // stored jar: the saves after it write only what the jar changed against them.
  [[nodiscard]] Result<std::vector<cookies::CookieRow>> load_jar(Uuid workspace) const;
  // Stores the jar in one transaction as its changes: against what this process last loaded or
  // saved (or, knowing nothing yet, against the stored rows), a cookie the jar added or changed
  // is written and one it dropped is deleted, so the cookies another instance stored meanwhile
  // stay; rows whose expiry has passed are deleted.
  [[nodiscard]] Result<void> save_cookies(Uuid workspace,
                                          std::vector<api_engine::cookie::Cookie> jar) const;
  // Deletes every stored cookie of the workspace, whoever stored it.
  [[nodiscard]] Result<void> clear_cookies(Uuid workspace) const;

  // The sync notification: a write that left work for the sync client calls `notify_changes`
  // after its commit; the client waits on `changes`.
  void notify_changes() const;
  [[nodiscard]] api_runtime::Future<void> changes() const;

  // The run ends this store refused to write, written after its next commit (run_ends.hpp).
  [[nodiscard]] run_ends::Unwritten& unwritten_ends() const;

  struct Shared;

 private:
  Store(std::filesystem::path path, std::shared_ptr<Shared> shared)
      : path_(std::move(path)), shared_(std::move(shared)) {}

  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace api_app::store
