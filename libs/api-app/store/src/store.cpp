/*
 * Opens the store's database and answers for its workspaces, settings and automatic backups.
 * Opening tidies the folder, then checks and migrates in one job; when a migration is pending on a
 * database that already holds versions, two copies are made first and the versions applied in one
 * transaction. The public methods are thin: they pass the pool or the shared state to a coroutine,
 * which runs the blocking SQL as a job and turns failures into `StoreError`. Copies of a `Store`
 * share one `Store::Shared`, so the current workspace, its lock and the kept settings are the same
 * for all of them.
 */
#include "api_app/store/store.hpp"

#include "api_app/store/migrations.hpp"
#include "api_app/store/probe.hpp"
#include "shared.hpp"

#include <api_core/json/document.hpp>
#include <api_core/text.hpp>
#include <api_runtime/notify.hpp>
#include <api_runtime/runtime.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <shared_mutex>
#include <system_error>

namespace api_app::store {

namespace fs = std::filesystem;
using api_sql::Connection;
using SqlError = api_sql::Error;

namespace {

constexpr std::size_t LOCK_PERMITS = kWorkspaceLockPermits;

// WAL lets readers go on beside a writer. With it, NORMAL can lose the latest commits in a power
// cut but keeps the database consistent. Temp tables stay in memory and do not reach the disk.
api_sql::ConnectOptions connect_options(const fs::path& path) {
  api_sql::ConnectOptions o;
  o.path = path;
  o.journal_mode = "WAL";
  o.synchronous = "NORMAL";
  o.temp_store = "MEMORY";
  return o;
}

std::int64_t now_nanos() {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return static_cast<std::int64_t>(std::min<long long>(n, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

// Decides for reads and writes alike which table a key lives in. Adding a key here moves it to
// `workspace_settings`, and a value stored before in `settings` is then no longer found.
bool is_workspace_key(std::string_view key) {
  return key == "active_environment" || key == "protected_send_skips" ||
         key == "secret_connections";
}

// Each applied version must still be known and have the same checksum; pending versions are not
// looked at. With 1 to 3 applied and 1 and 2 known, it answers that version 3 is missing, as for a
// database a newer build has migrated.
std::expected<void, api_sql::MigrateError> validate_applied(
    const std::vector<api_sql::AppliedMigration>& applied,
    const std::vector<api_sql::Migration>& migrations) {
  for (const auto& a : applied) {
    auto held = std::find_if(migrations.begin(), migrations.end(),
                             [&](const api_sql::Migration& m) { return m.version == a.version; });
    if (held == migrations.end())
      return std::unexpected(api_sql::MigrateError::version_missing(a.version));
    if (held->checksum != a.checksum)
      return std::unexpected(api_sql::MigrateError::version_mismatch(a.version));
  }
  return {};
}

// For data.db at version 7 the name begins with data.db.before-0007- and goes on with the UTC time
// to the second. `before_migration_prefix` has to give the start of these names, or copies left
// half made would not be found.
fs::path before_migration_path(const fs::path& database, std::int64_t version) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string time = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  fs::path copy = database;
  copy.replace_extension(fmt::format("db.before-{:04}-{}", version, time));
  std::error_code ec;
  if (!fs::exists(copy, ec)) return copy;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
               1'000'000'000;
  // Used when a copy of the same second exists. Trailing zeros are dropped, so 500000000 becomes
  // "5", and one digit stays when all are zero.
  std::string fraction = fmt::format("{:09}", nanos);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  copy = database;
  copy.replace_extension(fmt::format("db.before-{:04}-{}.{}", version, time, fraction));
  return copy;
}

namespace {

// The name prefix of every before-migration copy of `database`.
std::string before_migration_prefix(const fs::path& database) {
  fs::path p = database.filename();
  p.replace_extension("db.before-");
  return p.string();
}

// Runs `f(Connection&)` returning expected<T, SqlError> on the pool; SQL failures as Database.
template <class F>
auto sql(const api_sql::Pool& pool, F f) -> Result<typename std::invoke_result_t<F&, Connection&>::value_type> {
  using T = typename std::invoke_result_t<F&, Connection&>::value_type;
  // `pool` is a reference and the caller's may be gone while the job runs, so the coroutine waits
  // with a copy of its own.
  api_sql::Pool p = pool;
  auto running = p.run(std::move(f));
  auto r = co_await std::move(running);
  if (!r) co_return std::expected<T, StoreError>(std::unexpect, StoreError::database(r.error()));
  if constexpr (std::is_void_v<T>)
    co_return std::expected<T, StoreError>();
  else
    co_return std::expected<T, StoreError>(std::move(*r));
}

// A "backups" folder only its owner can enter: the copies hold cookies and tokens.
std::expected<void, std::string> make_backups_folder(const fs::path& folder) {
  std::error_code ec;
  if (!folder.parent_path().empty()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The mode is given as the folder is made, so there is no moment in which others could enter it,
  // as there would be with a chmod afterwards.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  // Read at once, before `is_directory` makes system calls that may change it.
  int e = errno;
  if (e == EEXIST && fs::is_directory(folder, ec)) return {};
  // Something that is not a folder has the name: "not a directory" tells more than "file exists".
  if (e == EEXIST) e = ENOTDIR;
  return std::unexpected(std::error_code(e, std::generic_category()).message());
}

// The database file, made 0600 before SQLite first opens it; its -wal and -shm files take the
// same mode.
void create_private_file(const fs::path& path) {
  // O_EXCL leaves an existing file and its mode as they are. A failure is not reported from here;
  // opening the database follows.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Step 5: every pending version in one transaction, so a failure leaves the file unchanged. The
// transaction is immediate: another instance migrating the same file holds it until it is done,
// and this one then finds nothing pending.
std::expected<void, api_sql::MigrateError> migrate_in_one_transaction(
    Connection& c, const std::vector<api_sql::Migration>& migrations) {
  using api_sql::MigrateError;
  // Taken before the applied versions are read, so that no other instance can add one between the
  // reading and the applying.
  auto tx = api_sql::Transaction::begin_immediate(c);
  if (!tx) return std::unexpected(MigrateError::execute(tx.error()));
  if (auto r = api_sql::ensure_migrations_table(c); !r)
    return std::unexpected(MigrateError::execute(r.error()));
  auto dirty = api_sql::dirty_version(c);
  if (!dirty) return std::unexpected(MigrateError::execute(dirty.error()));
  // The outer value is the statement's result, the inner one the version marked dirty, if there is
  // one. Such a version stops the migration before anything is applied.
  if (*dirty) return std::unexpected(MigrateError::dirty(**dirty));
  auto applied = api_sql::list_applied(c);
  if (!applied) return std::unexpected(MigrateError::execute(applied.error()));
  if (auto v = validate_applied(*applied, migrations); !v) return v;
  for (const auto& m : migrations) {
    if (m.kind == api_sql::MigrationKind::down) continue;
    bool done = std::any_of(applied->begin(), applied->end(),
                            [&](const api_sql::AppliedMigration& a) { return a.version == m.version; });
    // The list is read again here and not carried over from the pre-check, as another instance may
    // have migrated the file while the copies were made.
    if (done) continue;
    // A version that must run outside a transaction cannot be part of this one, so the whole
    // migration is refused before the commit.
    if (m.no_tx) {
      // Not a migration error: carried as one around the configuration text.
      return std::unexpected(MigrateError::execute(
          SqlError::configuration(StoreError::no_transaction(m.version).message())));
    }
    if (auto r = api_sql::apply(c, m); !r) return r;
    probe("migration-applied");
  }
  if (auto r = tx->commit(); !r) return std::unexpected(MigrateError::execute(r.error()));
  return {};
}

// What opening does after migrating, on the connection that migrated (see `Store::open`).
using Upkeep = std::function<std::expected<void, StoreError>(Connection&)>;

// Steps 1, 3 and 6 together, and `upkeep` after them, as one job on one pooled connection: the
// version that must be copied before migrating when a migration is pending on a database that
// holds versions (nothing is run then), otherwise none. A connection that cannot be had fails as
// the reach of step 1 does. The pre-check is made only when the file can be looked at.
std::expected<std::optional<std::int64_t>, StoreError> check_and_migrate(
    Connection& c, bool pre_check, const std::vector<api_sql::Migration>& migrations,
    const Upkeep& upkeep) {
  using Out = std::expected<std::optional<std::int64_t>, StoreError>;
  // A log that a crash left behind (possibly hundreds of megabytes) is copied in and emptied now,
  // while nothing else uses the database; the start goes on whatever this finds. It waits for
  // nobody: beside another instance opening the same file, a wait here held the write lock while
  // it waited for that instance's reads, and the other instance's migration waited in turn until
  // one side's busy timeout ran out (five seconds lost, or the other's start failed as locked).
  sqlite3_busy_timeout(c.handle(), 0);
  (void)c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  // Puts back the usual waiting time, taken from default options. The migration below may have to
  // wait for another instance, and the pool hands this connection to later work.
  sqlite3_busy_timeout(c.handle(), static_cast<int>(connect_options({}).busy_timeout.count()));
  if (pre_check) {
    // 3. Pre-check: is a migration pending on a database that holds versions?
    if (auto r = api_sql::ensure_migrations_table(c); !r)
      return Out(std::unexpect, StoreError::database(r.error()));
    auto listed = api_sql::list_applied(c);
    if (!listed)
      return Out(std::unexpect, StoreError::migrate(api_sql::MigrateError::execute(listed.error())));
    // A database without versions is new and holds nothing worth a copy, so it goes straight to
    // the runner.
    if (!listed->empty()) {
      std::int64_t latest = 0;
      for (const auto& a : *listed) latest = std::max(latest, a.version);
      // With 7 as the latest applied and 8 known, the answer is 7. Only versions above the latest
      // count here; a gap below it is left to the runner.
      bool pending = std::any_of(migrations.begin(), migrations.end(),
                                 [&](const api_sql::Migration& m) { return m.version > latest; });
      if (pending) return Out(latest);
    }
  }
  // 6. The runner, each version in a transaction of its own.
  if (auto migrated = api_sql::run(c, migrations, [](std::int64_t) { probe("migration-applied"); });
      !migrated)
    return Out(std::unexpect, StoreError::migrate(migrated.error()));
  // `Store::connect` gives no upkeep, `Store::open` does.
  if (upkeep) {
    if (auto kept = upkeep(c); !kept) return Out(std::unexpect, kept.error());
  }
  // None tells `connect_impl` that everything is done, the upkeep included.
  return Out(std::nullopt);
}

using Migrations = std::shared_ptr<const std::vector<api_sql::Migration>>;

// Two ways lead through here. Without a version to copy, the first job has done all the work and
// the store is handed out at once. Otherwise that job changed no schema, and the copy, the backup,
// the migration and the upkeep follow as separate jobs, each failure ending the opening before the
// next step.
Result<Store> connect_impl(fs::path path, Migrations migrations,
                           std::shared_ptr<Store::Shared> shared, Store store, Upkeep upkeep) {
  using Out = std::expected<Store, StoreError>;
  api_sql::Pool pool = shared->pool;
  fs::path dir = path.parent_path();
  fs::path folder = dir / "backups";

  // 1, 3, 6: the database can be reached (the pre-check takes a connection first anyway and fails
  // the same way), the pre-check, and the runner when no copy is due: one job, so an up-to-date
  // database opens in one trip to the blocking pool.
  std::error_code ec;
  (void)fs::status(path, ec);
  auto checking = pool.run([pre_check = !ec, migrations, upkeep](Connection& c)
                               -> std::expected<std::expected<std::optional<std::int64_t>, StoreError>, SqlError> {
    return check_and_migrate(c, pre_check, *migrations, upkeep);
  });
  auto checked = co_await std::move(checking);
  // Three layers are opened one by one: whether the job could run, whether the check and migration
  // succeeded, and the version that needs a copy. Later jobs nest the pool's own failure around
  // theirs in the same way.
  if (!checked) co_return Out(std::unexpect, StoreError::database(checked.error()));
  if (!*checked) co_return Out(std::unexpect, checked->error());
  if (!**checked) co_return Out(std::move(store));

  const std::int64_t latest = ***checked;
  fs::path copy = before_migration_path(path, latest);
  {
    // Moves the write-ahead log into the main file and empties it before the file is copied.
    auto checkpoint = sql(pool, [](Connection& c) {
      return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    if (auto r = co_await std::move(checkpoint); !r) co_return Out(std::unexpect, r.error());
    auto copying = pool.run([copy](Connection& c)
                                -> std::expected<std::expected<void, std::string>, SqlError> {
      return backup::copy_database(c.handle(), copy);
    });
    auto copied = co_await std::move(copying);
    if (!copied) co_return Out(std::unexpect, StoreError::database(copied.error()));
    // Without this copy the migration does not start. Its path is kept to the end, as a failed
    // migration names it in its error.
    if (!*copied) co_return Out(std::unexpect, StoreError::copy_file(copy, copied->error()));
  }

  // 4. The automatic backup before migrating.
  if (auto made = make_backups_folder(folder); !made)
    co_return Out(std::unexpect, StoreError::automatic_backup(folder, made.error()));
  auto checkpoint = pool.run([](Connection& c) {
    return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  });
  if (auto r = co_await std::move(checkpoint); !r)
    co_return Out(std::unexpect, StoreError::automatic_backup(path, r.error().message()));
  fs::path name = backup::next_backup_path(folder, "pre-migration", "db");
  auto copying = pool.run([name](Connection& c)
                              -> std::expected<std::expected<void, std::string>, SqlError> {
    return backup::copy_database(c.handle(), name);
  });
  auto copied = co_await std::move(copying);
  if (!copied) co_return Out(std::unexpect, StoreError::automatic_backup(name, copied.error().message()));
  if (!*copied) co_return Out(std::unexpect, StoreError::automatic_backup(name, copied->error()));
  // Runs after the new backup is there, so the pruning counts it too. The value is the error's
  // text; none means success.
  if (auto pruned = backup::prune_automatic_backups(folder))
    co_return Out(std::unexpect, StoreError::automatic_backup(folder, *pruned));

  // 5. Every pending version in one transaction.
  auto migrating = pool.run([migrations](Connection& c)
                                -> std::expected<std::expected<void, api_sql::MigrateError>, SqlError> {
    return migrate_in_one_transaction(c, *migrations);
  });
  auto migrated = co_await std::move(migrating);
  // A job that could not run and a migration that failed end the same way, so both become one
  // error.
  std::optional<api_sql::MigrateError> failure;
  if (!migrated)
    failure = api_sql::MigrateError::execute(migrated.error());
  else if (!*migrated)
    failure = migrated->error();
  if (failure) {
    // The pool is closed before the error goes out, so that the caller, who is told of the copy,
    // is not left with this store's connections open.
    auto closing = pool.close();
    co_await std::move(closing);
    co_return Out(std::unexpect, StoreError::migrate_with_copy(*failure, copy));
  }
  // The first job returned before its upkeep when it asked for a copy, so it is run now, on the
  // migrated tables.
  if (upkeep) {
    auto keeping = pool.run([upkeep](Connection& c) -> std::expected<std::expected<void, StoreError>, SqlError> {
      return upkeep(c);
    });
    auto kept = co_await std::move(keeping);
    if (!kept) co_return Out(std::unexpect, StoreError::database(kept.error()));
    if (!*kept) co_return Out(std::unexpect, kept->error());
  }
  co_return Out(std::move(store));
}

// One stored setting's text, none when the key is not there.
std::expected<std::optional<std::string>, SqlError> setting_text(Connection& c, const char* sql_text,
                                                                 const api_sql::Params& params) {
  // Stays empty when no row is found, so a missing key is told apart from a failed read.
  std::optional<std::string> value;
  auto r = c.query(sql_text, params, [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
    auto t = row.text(0);
    if (!t) return std::unexpected(t.error());
    value = std::move(*t);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return value;
}

constexpr const char* kInstallationSetting = "SELECT value FROM settings WHERE key = ?";
constexpr const char* kWorkspaceSetting =
    "SELECT value FROM workspace_settings WHERE workspace = ? AND key = ?";

// A stored setting's text read as a value tree, as `Store::setting` answers it.
std::expected<std::optional<nlohmann::json>, StoreError> setting_value(
    std::expected<std::optional<std::string>, SqlError> text) {
  using Out = std::expected<std::optional<nlohmann::json>, StoreError>;
  // Keeps three outcomes apart: a failed read is a database error, a missing key is none, and text
  // that is not JSON is a document error. A stored "null" is a value that is there and holds null,
  // not a missing key.
  if (!text) return Out(std::unexpect, StoreError::database(text.error()));
  if (!*text) return Out(std::nullopt);
  auto value = api_core::json::from_text<nlohmann::json>(**text);
  if (!value) return Out(std::unexpect, StoreError::document(value.error()));
  return Out(std::optional<nlohmann::json>(std::move(*value)));
}

// Steps 2 to 4 of opening, blocking, on the connection that migrated: the search index built
// once, the workspace of the last run entered, interrupted runs marked cancelled.
std::expected<void, StoreError> open_upkeep(Connection& c, const Store& store) {
  // 2. The search index, built once for databases that predate it.
  auto indexed = setting_value(setting_text(c, kInstallationSetting, {std::string("search_indexed")}));
  if (!indexed) return std::unexpected(indexed.error());
  // Asks whether the key is there and not what it holds.
  if (!*indexed) {
    if (auto built = search::index_every_collection(c); !built) return built;
  }

  // 3. The workspace of the last run, when it is still there and listed.
  auto stored = setting_value(setting_text(c, kInstallationSetting, {std::string("workspace")}));
  if (!stored) return std::unexpected(stored.error());
  // A value that is no string or no valid id is passed over rather than failing the opening; the
  // store then keeps the workspace it started with.
  if (*stored && (*stored)->is_string()) {
    if (auto id = api_core::uuid::Uuid::parse((*stored)->get<std::string>())) {
      bool found = false;
      auto r = c.query("SELECT 1 FROM workspaces WHERE id = ? AND (server IS NULL OR listed)",
                       {id->to_string()}, [&](const api_sql::Row&) -> std::expected<void, SqlError> {
                         found = true;
                         return {};
                       });
      if (!r) return std::unexpected(StoreError::database(r.error()));
      // Changes the memory alone, as the setting already names this workspace. `store` shares its
      // state with the handle that opening returns, which therefore sees the change.
      if (found) store.enter(*id);
    }
  }

  // 4. Runs the previous exit interrupted: three statements, each with the time taken anew.
  for (const char* statement :
       {"UPDATE runs SET status = ?, finished_at = ? WHERE status = ?",
        "UPDATE perf_runs SET status = ?, finished_at = ? WHERE status = ?",
        "UPDATE flow_runs SET status = ?, finished_at = ? WHERE status = ?"}) {
    // Bound in the order of the placeholders: new status, time, old status. Runs that ended before
    // are left out by the last one, so their finish times stay.
    auto r = c.execute(statement, {std::string("cancelled"), now_nanos(), std::string("running")});
    if (!r) return std::unexpected(StoreError::database(r.error()));
  }
  return {};
}

Result<void> switch_impl(Store store, std::shared_ptr<Store::Shared> shared, Uuid id) {
  // Tries for every permit and does not wait: a single shared hold makes the switch answer busy at
  // once. The permits are held to the end of this coroutine, so nothing can hold the workspace
  // while it changes.
  auto exclusive = shared->workspace_lock.try_acquire(LOCK_PERMITS);
  if (!exclusive) co_return std::expected<void, StoreError>(std::unexpect, StoreError::busy());
  auto writing = store.set_setting("workspace", nlohmann::json(id.to_string()));
  auto written = co_await std::move(writing);
  // The memory follows after the setting was stored. If the write fails, both still name the old
  // workspace and the caller gets the error.
  if (written) {
    std::unique_lock lock(shared->current_mutex);
    shared->current = id;
  }
  co_return written;
}

Result<std::vector<WorkspaceRow>> list_impl(api_sql::Pool pool, std::string statement,
                                            api_sql::Params params) {
  using Out = std::expected<std::vector<WorkspaceRow>, StoreError>;
  // The statement and its values are copied into the job, which runs on another thread.
  auto listing = pool.run([statement, params](Connection& c)
                              -> std::expected<Out, SqlError> {
    return workspaces::collect_rows(c, statement, params);
  });
  auto listed = co_await std::move(listing);
  if (!listed) co_return Out(std::unexpect, StoreError::database(listed.error()));
  co_return std::move(*listed);
}

Result<std::optional<Uuid>> find_impl(api_sql::Pool pool, api_sql::Params params) {
  using Out = std::expected<std::optional<Uuid>, StoreError>;
  auto finding = pool.run([params](Connection& c) -> std::expected<Out, SqlError> {
    // The row callback can fail with an SQL error only, so it takes out the text and the id is
    // parsed after the query, where a `StoreError` can be answered.
    std::optional<std::string> id;
    auto r = c.query(
        "SELECT id FROM workspaces WHERE server = ? AND account = ? AND organisation_id = ?\n"
        "AND remote_id = ? AND listed",
        params, [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
          auto t = row.text(0);
          if (!t) return std::unexpected(t.error());
          id = std::move(*t);
          return {};
        });
    if (!r) return Out(std::unexpect, StoreError::database(r.error()));
    if (!id) return Out(std::nullopt);
    auto parsed = parse_id(std::move(*id));
    if (!parsed) return Out(std::unexpect, parsed.error());
    return Out(std::optional<Uuid>(*parsed));
  });
  auto found = co_await std::move(finding);
  if (!found) co_return Out(std::unexpect, StoreError::database(found.error()));
  co_return std::move(*found);
}

Result<std::optional<workspaces::WorkspaceRemote>> remote_impl(api_sql::Pool pool, std::string id) {
  using Out = std::expected<std::optional<workspaces::WorkspaceRemote>, StoreError>;
  auto finding = pool.run([id = std::move(id)](Connection& c) -> std::expected<Out, SqlError> {
    std::optional<workspaces::WorkspaceRemote> out;
    // Carries a malformed id out of the row callback, whose error type is SQL's; it is looked at
    // before `out`.
    std::optional<StoreError> bad;
    auto r = c.query(
        "SELECT server, account, organisation_id, remote_id FROM workspaces\n"
        "WHERE id = ? AND listed AND server IS NOT NULL AND account IS NOT NULL\n"
        "AND organisation_id IS NOT NULL AND remote_id IS NOT NULL",
        {id}, [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
          auto server = row.text(0);
          if (!server) return std::unexpected(server.error());
          workspaces::WorkspaceRemote found{std::move(*server), {}, {}, {}};
          // In the order of the columns: column 1 is the account, 2 the organisation, 3 the remote
          // id. Column 0 is the server, hence the i + 1 below.
          Uuid* ids[] = {&found.account, &found.organisation, &found.remote};
          for (int i = 0; i < 3; ++i) {
            auto text = row.text(i + 1);
            if (!text) return std::unexpected(text.error());
            auto parsed = parse_id(std::move(*text));
            if (!parsed) {
              bad = parsed.error();
              return {};
            }
            *ids[i] = *parsed;
          }
          // Set after all three ids were parsed, so a half-filled remote is not handed out. A
          // workspace that lacks one of the four values gives no row and so none.
          out = std::move(found);
          return {};
        });
    if (!r) return Out(std::unexpect, StoreError::database(r.error()));
    if (bad) return Out(std::unexpect, std::move(*bad));
    return Out(std::move(out));
  });
  auto found = co_await std::move(finding);
  if (!found) co_return Out(std::unexpect, StoreError::database(found.error()));
  co_return std::move(*found);
}

// Every stored setting of one table (the installation's, or one workspace's).
std::expected<SettingTexts::Texts, SqlError> all_setting_texts(Connection& c, bool per_workspace,
                                                               const std::string& workspace) {
  SettingTexts::Texts texts;
  auto on_row = [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
    auto k = row.text(0);
    if (!k) return std::unexpected(k.error());
    // A value that cannot be read is kept as its error and does not fail the whole reading; it
    // comes up in `SettingTexts::value` when that key is asked for.
    texts.emplace(std::move(*k), row.text(1));
    return {};
  };
  auto r = per_workspace
               ? c.query("SELECT key, value FROM workspace_settings WHERE workspace = ?", {workspace}, on_row)
               : c.query("SELECT key, value FROM settings", {}, on_row);
  if (!r) return std::unexpected(r.error());
  return texts;
}

// Reads the database on each call and does not use the kept settings.
Result<std::optional<nlohmann::json>> setting_impl(api_sql::Pool pool, std::string workspace,
                                                   std::string key) {
  const bool per_workspace = is_workspace_key(key);
  auto reading = pool.run([per_workspace, workspace, key](Connection& c) {
    return per_workspace ? setting_text(c, kWorkspaceSetting, {workspace, key})
                         : setting_text(c, kInstallationSetting, {key});
  });
  auto read = co_await std::move(reading);
  co_return setting_value(std::move(read));
}

// Answers the kept settings when they are those of this workspace, otherwise reads both tables in
// one job and keeps the result. One workspace is kept at a time, so asking for another replaces
// it.
Result<std::shared_ptr<const SettingTexts>> kept_settings_impl(std::shared_ptr<Store::Shared> shared,
                                                               std::string workspace) {
  using Out = std::expected<std::shared_ptr<const SettingTexts>, StoreError>;
  SettingsCache& cache = shared->settings;
  std::uint64_t generation = 0;
  {
    // Held for the look alone and released before the wait below: a mutex must be unlocked by the
    // thread that locked it, and a coroutine may go on in another.
    const std::lock_guard hold(cache.mutex);
    if (cache.kept && cache.kept->workspace == workspace) co_return Out(cache.kept);
    generation = cache.generation;
  }
  auto reading = shared->pool.run([workspace](Connection& c) -> std::expected<SettingTexts, SqlError> {
    SettingTexts texts;
    auto installation = all_setting_texts(c, false, workspace);
    if (!installation) return std::unexpected(installation.error());
    auto own = all_setting_texts(c, true, workspace);
    if (!own) return std::unexpected(own.error());
    texts.workspace = workspace;
    texts.installation = std::move(*installation);
    texts.workspace_keys = std::move(*own);
    return texts;
  });
  auto read = co_await std::move(reading);
  if (!read) co_return Out(std::unexpect, StoreError::database(read.error()));
  auto kept = std::make_shared<const SettingTexts>(std::move(*read));
  const std::lock_guard hold(cache.mutex);
  // If the generation was 5 before the reading and is 6 now, a setting was written meanwhile and
  // these texts may be older than it. The caller still gets them, but they are not kept for the
  // next one.
  if (cache.generation == generation) cache.kept = kept;
  co_return Out(std::move(kept));
}

}  // namespace

// Inserts the key or replaces its value in one statement, so the caller need not know whether it
// was there. The table comes from `is_workspace_key`, the same test the reads use.
std::expected<void, SqlError> detail::write_setting(Connection& c, const std::string& workspace,
                                                    const std::string& key, const std::string& text) {
  auto r = is_workspace_key(key)
               ? c.execute("INSERT INTO workspace_settings (workspace, key, value) VALUES (?, ?, ?)\n"
                           "ON CONFLICT (workspace, key) DO UPDATE SET value = excluded.value",
                           {workspace, key, text})
               : c.execute("INSERT INTO settings (key, value) VALUES (?, ?)\n"
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                           {key, text});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Both steps under one lock: the reset drops what is kept, the new generation stops a reading
// under way from keeping older texts. Callers that already hold the shared settings go on with
// what they have.
void SettingsCache::forget() {
  const std::lock_guard hold(mutex);
  ++generation;
  kept.reset();
}

namespace {

Result<void> set_setting_impl(std::shared_ptr<Store::Shared> shared, std::string workspace,
                              std::string key, std::string text) {
  // The job holds `shared` itself, so the settings cache is still there when the statement is
  // done, even if the last store handle has gone.
  auto writing = sql(shared->pool, [shared, workspace, key, text](Connection& c)
                                       -> std::expected<void, SqlError> {
    auto r = detail::write_setting(c, workspace, key, text);
    // Dropped whatever the statement did: a failed write may still have reached the file.
    shared->settings.forget();
    if (!r) return std::unexpected(r.error());
    return {};
  });
  co_return co_await std::move(writing);
}

Result<std::vector<backup::AutomaticBackup>> automatic_backups_impl(fs::path folder) {
  using Out = std::expected<std::vector<backup::AutomaticBackup>, StoreError>;
  // Reading a folder blocks, so it runs on a blocking thread and not in the coroutine.
  auto listing = api_runtime::spawn_blocking([folder]() -> Out {
    std::vector<backup::AutomaticBackup> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The folder is made with the first backup, so its absence means an empty list and not a
    // failure.
    if (ec == std::errc::no_such_file_or_directory) return found;
    if (ec) return Out(std::unexpect, StoreError::automatic_backup(folder, ec.message()));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return Out(std::unexpect, StoreError::automatic_backup(folder, ec.message()));
      std::string name = api_core::text::decode_lossy(it->path().filename().string());
      if (!backup::is_automatic_backup(name)) continue;
      struct stat st {};
      // `lstat` does not follow links: for a link the size is its own, and one that points nowhere
      // is no error.
      if (::lstat(it->path().c_str(), &st) != 0)
        return Out(std::unexpect, StoreError::automatic_backup(
                                      it->path(), std::error_code(errno, std::generic_category()).message()));
      found.push_back({std::move(name), static_cast<std::uint64_t>(st.st_size)});
    }
    // When `increment` fails, the iterator becomes the end and the loop stops without another look
    // at `ec`; without this test a list cut short would pass as complete.
    if (ec) return Out(std::unexpect, StoreError::automatic_backup(folder, ec.message()));
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.name > b.name; });
    return found;
  });
  co_return co_await std::move(listing);
}

}  // namespace

namespace {

// Before the first connection: copies an earlier process left half made are never listed or
// kept, and the file is made private.
void tidy_before_opening(const fs::path& path) {
  // A path without a folder means the current one, and an empty path cannot be listed, so "."
  // stands in for it.
  backup::remove_partial_copies(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                                before_migration_prefix(path));
  backup::remove_partial_copies(path.parent_path() / "backups", backup::PREFIX);
  // Has to come before the pool is made, as SQLite would otherwise create the file with its own
  // default mode.
  create_private_file(path);
}

}  // namespace

// The migrations are copied into a shared list, because the caller's reference may end before the
// opening does. No upkeep runs: the index, the last workspace and interrupted runs are left as
// they are.
Result<Store> Store::connect(fs::path path, const std::vector<api_sql::Migration>& migrations) {
  tidy_before_opening(path);
  auto shared = std::make_shared<Shared>(api_sql::Pool(connect_options(path)));
  Store store(path, shared);
  return connect_impl(std::move(path), std::make_shared<const std::vector<api_sql::Migration>>(migrations),
                      shared, store, nullptr);
}

Result<Store> Store::open(fs::path path) {
  tidy_before_opening(path);
  auto shared = std::make_shared<Shared>(api_sql::Pool(connect_options(path)));
  Store store(path, shared);
  // The upkeep runs in the job that migrated when no copy was due: an up-to-date database opens
  // in one trip to the blocking pool. The list is the process's own and outlives every open.
  Upkeep upkeep = [store](Connection& c) { return open_upkeep(c, store); };
  // This shared pointer has no owner and just points at the list, so nothing is deleted when its
  // last copy goes.
  return connect_impl(std::move(path), Migrations(Migrations(), &MIGRATOR), shared, store,
                      std::move(upkeep));
}

// A handle with an empty path and default connection options; no migration and no upkeep is run
// for it.
Store Store::closed() {
  return Store({}, std::make_shared<Shared>(api_sql::Pool(api_sql::ConnectOptions{})));
}

api_sql::Pool& Store::pool() const { return shared_->pool; }

run_ends::Unwritten& Store::unwritten_ends() const { return *shared_->unwritten_ends; }

// Answers a copy made under the shared lock, so readers do not block one another and a later
// switch does not change an id already handed out.
Uuid Store::workspace() const {
  std::shared_lock lock(shared_->current_mutex);
  return shared_->current;
}

std::string Store::workspace_key() const { return workspace().to_string(); }

// Sets the current workspace in memory alone, without taking the workspace lock or storing the
// setting; `switch_workspace` does all three. It can be const because the state belongs to all
// handles and not to this one.
void Store::enter(Uuid id) const {
  std::unique_lock lock(shared_->current_mutex);
  shared_->current = id;
}

// Takes every permit for a moment to see whether it can, and gives them back on return. The answer
// can be out of date as soon as it is given, so a switch still has to try for itself.
bool Store::workspace_busy() const {
  auto exclusive = shared_->workspace_lock.try_acquire(LOCK_PERMITS);
  return !exclusive.has_value();
}

// Takes one of the many permits, so holds can exist side by side. While a switch has them all this
// waits, where `switch_workspace` would answer busy.
api_runtime::Future<WorkspaceGuard> Store::hold_workspace() const {
  return shared_->workspace_lock.acquire(1);
}

Result<void> Store::switch_workspace(Uuid id) const { return switch_impl(*this, shared_, id); }

// The id as the last sort key keeps workspaces of the same name in a steady order.
Result<std::vector<WorkspaceRow>> Store::local_workspaces() const {
  return list_impl(shared_->pool,
                   fmt::format("SELECT {} FROM workspaces WHERE server IS NULL ORDER BY name, id",
                               workspaces::COLUMNS),
                   {});
}

Result<std::vector<WorkspaceRow>> Store::server_workspaces(std::string server, Uuid account) const {
  return list_impl(shared_->pool,
                   fmt::format("SELECT {} FROM workspaces\n"
                               "WHERE server = ? AND account = ? AND listed\n"
                               "ORDER BY organisation_name, name, id",
                               workspaces::COLUMNS),
                   {std::move(server), account.to_string()});
}

Result<std::optional<Uuid>> Store::find_server_workspace(std::string server, Uuid account,
                                                         Uuid organisation_id,
                                                         Uuid remote_id) const {
  // The values must stay in the order of the placeholders in `find_impl`: server, account,
  // organisation, remote id.
  return find_impl(shared_->pool, {std::move(server), account.to_string(),
                                   organisation_id.to_string(), remote_id.to_string()});
}

Result<std::optional<workspaces::WorkspaceRemote>> Store::workspace_remote(Uuid id) const {
  return remote_impl(shared_->pool, id.to_string());
}

// The workspace is read when the call is made, so a switch before the answer does not redirect the
// reading.
Result<std::optional<nlohmann::json>> Store::setting(std::string key) const {
  return setting_impl(shared_->pool, workspace_key(), std::move(key));
}

Result<std::shared_ptr<const SettingTexts>> Store::kept_settings() const {
  return kept_settings_impl(shared_, workspace_key());
}

// Answers as `Store::setting` does, but from the texts already read. The text is parsed on each
// call, so malformed JSON fails for its own key alone.
std::expected<std::optional<nlohmann::json>, StoreError> SettingTexts::value(
    std::string_view key) const {
  const Texts& texts = is_workspace_key(key) ? workspace_keys : installation;
  auto found = texts.find(key);
  if (found == texts.end()) return std::optional<nlohmann::json>();
  if (!found->second) return std::unexpected(StoreError::database(found->second.error()));
  return setting_value(std::optional<std::string>(*found->second));
}

// The current workspace is passed for every key; `write_setting` leaves it out for the
// installation's keys.
Result<void> Store::set_setting(std::string key, const nlohmann::json& value) const {
  return set_setting_in(workspace_key(), std::move(key), value);
}

Result<void> Store::set_setting_in(std::string workspace, std::string key,
                                   const nlohmann::json& value) const {
  // Made into text before any coroutine starts, so `value` need not live until the job runs.
  auto text = api_core::json::to_compact(value);
  if (!text) {
    auto error = StoreError::document(text.error());
    // The error is a parameter and not a capture: the coroutine keeps its parameters, while the
    // lambda and its captures are gone at the end of this statement.
    return [](StoreError e) -> Result<void> {
      co_return std::expected<void, StoreError>(std::unexpect, std::move(e));
    }(std::move(error));
  }
  return set_setting_impl(shared_, std::move(workspace), std::move(key), std::move(*text));
}

Result<std::vector<backup::AutomaticBackup>> Store::automatic_backups() const {
  return automatic_backups_impl(path_.parent_path() / "backups");
}

// The handles share one notifier, so a change told through one can wake a waiter that called
// `changes` on another.
void Store::notify_changes() const { shared_->changes.notify_one(); }

api_runtime::Future<void> Store::changes() const { return shared_->changes.notified(); }

}  // namespace api_app::store
