// Opening and migrating: the copies taken before a migration, the refusals, the upkeep.

#include "store_fixture.hpp"

#include <sys/stat.h>

namespace store_test {
namespace QUENLADE_FILE_ID {

// Prepares a folder with raw SQL or plain files, opens a store on it, and checks the outcome
// mostly from outside: file names, modes and queries on the database file itself. An open that has
// migrations to run leaves two copies, one beside the database with the old version in its name
// and one in the backups folder. The cases differ in the state they prepare: an older version,
// altered migration records, leftovers, interrupted runs, two openers at once or a crash.
// Preparation has to be finished before the open, because the open does the work under test.
std::vector<std::string> beside(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names_in(dir))
    if (n.starts_with(prefix)) out.push_back(n);
  return out;
}

// Keeps only the permission bits, dropping the file type that st_mode also carries. The struct
// starts zeroed, so a path that can't be read gives 0, which equals neither 0700 nor 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(StoreOpen, OlderDatabasesAreCopiedOnceThenMigrated) {
  // All three are below 17, the version an open migrates to, so each has something pending.
  for (std::int64_t version : {14, 13, 8}) {
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    build_at(db, version);
    auto store = wait(Store::open(db));
    ASSERT_TRUE(store.has_value()) << store.error().message();

    char prefix[64];
    // Pads the version to four digits: 8 gives "quenlade.db.before-0008-", 24 characters, so the
    // whole name has 24 + 15 = 39.
    std::snprintf(prefix, sizeof prefix, "quenlade.db.before-%04lld-", static_cast<long long>(version));
    auto copies = beside(dir.path, prefix);
    ASSERT_EQ(copies.size(), 1u) << version;
    EXPECT_EQ(copies[0].size(), std::string(prefix).size() + 15);  // YYYYMMDDTHHMMSS
    auto backups = names_in(dir.path / "backups");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].starts_with("quenlade-backup-auto-pre-migration-"));
    EXPECT_TRUE(backups[0].ends_with(".000000.db"));
    // Both copies hold the user's data, so the folder and the files are open to their owner alone.
    EXPECT_EQ(mode_of(dir.path / "backups"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "backups" / backups[0]), 0600u);
    EXPECT_EQ(mode_of(dir.path / copies[0]), 0600u);

    // The copy is a whole database at the old version.
    EXPECT_EQ(rows(dir.path / copies[0], "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The old version in the copy shows that it was taken before the first pending migration ran,
    // while the database itself has gone on to 17.
    EXPECT_EQ(rows(dir.path / copies[0], "SELECT max(version) FROM _migrations"),
              std::vector<std::string>{std::to_string(version)});
    EXPECT_EQ(rows(db, "SELECT max(version) FROM _migrations"), std::vector<std::string>{"17"});

    // The second open finds nothing pending, so the counts stay at one copy of each kind.
    auto again = wait(Store::open(db));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(beside(dir.path, "quenlade.db.before-").size(), 1u);
    EXPECT_EQ(names_in(dir.path / "backups").size(), 1u);
  }
}

TEST(StoreOpen, AnEmptyRecordTableMigratesWithoutCopies) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  // The table exists but has no row, so no version counts as applied. Every migration is then
  // pending, yet there is nothing to keep, and not even the backups folder is made.
  exec(db, std::string("CREATE TABLE _migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, ") +
               "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, " +
               "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)");
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_TRUE(beside(dir.path, "quenlade.db.before-").empty());
  EXPECT_FALSE(fs::exists(dir.path / "backups"));
}

TEST(StoreOpen, RefusalsSayWhetherACopyWasMade) {
  // `tamper` is SQL run on the built database before the open. `message_part` is the start of the
  // expected message, and `copied` says whether a copy beside the database is expected.
  struct Case {
    const char* what;
    std::int64_t version;
    const char* tamper;
    StoreError::Kind kind;
    const char* message_part;
    bool copied;
  };
  // The same change to version 3 gives two kinds of error. At 13 migrations are pending, so the
  // copy comes first and the error names it; at 17 nothing is pending, so no copy is made. Version
  // 18 is one past the newest known and is refused without a copy too.
  const Case cases[] = {
      {"changed version 3 with a migration pending", 13,
       "UPDATE _migrations SET checksum = zeroblob(48) WHERE version = 3",
       StoreError::Kind::MigrateWithCopy,
       "Quenlade couldn't update its database: migration 3 was previously applied but has been "
       "modified. Your data is unchanged, and a copy was saved at ",
       true},
      {"changed version 3 with nothing pending", 17,
       "UPDATE _migrations SET checksum = zeroblob(48) WHERE version = 3", StoreError::Kind::Migrate,
       "The local database could not be migrated: migration 3 was previously applied but has been "
       "modified.",
       false},
      {"a version from a newer build", 17,
       "INSERT INTO _migrations (version, description, success, checksum, execution_time) VALUES "
       "(18, 'later', 1, zeroblob(48), 1)",
       StoreError::Kind::Migrate,
       "The local database could not be migrated: migration 18 was previously applied but is "
       "missing in the resolved migrations.",
       false},
  };
  for (const auto& k : cases) {
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    build_at(db, k.version);
    exec(db, k.tamper);
    // Joins the migration records and the schema into one list of two-column rows, so a change to
    // either shows when the lists before and after the open are compared.
    const std::string state = "SELECT version, hex(checksum) FROM _migrations UNION ALL "
                              "SELECT name, sql FROM sqlite_schema";
    auto before = rows(db, state);
    auto store = wait(Store::open(db));
    ASSERT_FALSE(store.has_value()) << k.what;
    EXPECT_EQ(store.error().kind(), k.kind) << k.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the path of the copy may follow.
    EXPECT_EQ(store.error().message().rfind(k.message_part, 0), 0u) << store.error().message();
    auto copies = beside(dir.path, "quenlade.db.before-");
    EXPECT_EQ(copies.size(), k.copied ? 1u : 0u) << k.what;
    // Nothing of the failed run reached the file.
    EXPECT_EQ(rows(db, state), before) << k.what;
    if (k.copied) {
      // The copy's path is known only after the open, so it is checked here and not in the table
      // of cases.
      EXPECT_TRUE(store.error().message().ends_with((dir.path / copies[0]).string() + "."));
    } else {
      EXPECT_FALSE(fs::exists(dir.path / "backups"));
    }
  }
}

TEST(StoreOpen, ABackupsFileStopsTheMigrationAfterTheCopy) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 13);
  { std::ofstream(dir.path / "backups") << "not a folder"; }
  auto store = wait(Store::open(db));
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), StoreError::Kind::AutomaticBackup);
  EXPECT_EQ(store.error().message(),
            "Quenlade couldn't back up its data before updating its database (" +
                (dir.path / "backups").string() + "): Not a directory. Your data is unchanged.");
  // The copy beside the database is taken before the backups folder is needed, so it exists
  // although the open failed. The version is still 13 because migrating waits for both copies.
  EXPECT_EQ(beside(dir.path, "quenlade.db.before-0013-").size(), 1u);
  EXPECT_EQ(rows(db, "SELECT max(version) FROM _migrations"), std::vector<std::string>{"13"});
}

TEST(StoreOpen, PruningKeepsTheCopyJustMadeBesideSixUpdateBackups) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 13);
  fs::create_directories(dir.path / "backups");
  // Six backups and the one this open makes are seven, and five are kept. The two oldest, of
  // January 1 and 2, go, which leaves January 3 to 6 and the new one.
  for (int day = 1; day <= 6; ++day) {
    char name[96];
    std::snprintf(name, sizeof name, "quenlade-backup-auto-pre-update-202501%02dT080000.000000.json", day);
    std::ofstream(dir.path / "backups" / name) << "{}";
  }
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  auto kept = names_in(dir.path / "backups");
  ASSERT_EQ(kept.size(), 5u);
  // The checks by index rely on sorted names: "pre-migration" comes before "pre-update", so the
  // newest file is first in the list although its date is the latest.
  EXPECT_TRUE(kept[0].starts_with("quenlade-backup-auto-pre-migration-"));
  EXPECT_EQ(kept[1], "quenlade-backup-auto-pre-update-20250103T080000.000000.json");
  EXPECT_EQ(kept[4], "quenlade-backup-auto-pre-update-20250106T080000.000000.json");
}

TEST(StoreOpen, LeftoverPartialCopiesAreRemovedAndNeverListed) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  // At version 17 no migration runs, so the open makes no copies of its own and the empty lists
  // below can only mean that the leftovers were removed.
  build_at(db, 17);
  fs::create_directories(dir.path / "backups");
  std::ofstream(dir.path / "backups" / "quenlade-backup-auto-pre-migration-20250101T000000.000000.db.partial") << "x";
  std::ofstream(dir.path / "quenlade.db.before-0013-20250101T000000.partial") << "x";
  std::ofstream(dir.path / "quenlade.db.before-0013-20250101T000000.partial-journal") << "x";
  // Ends in ".partial" but has no name of a copy, so the cleanup has to leave it alone.
  std::ofstream(dir.path / "notes.partial") << "mine";
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(names_in(dir.path / "backups").empty());
  EXPECT_TRUE(beside(dir.path, "quenlade.db.before-").empty());
  EXPECT_TRUE(fs::exists(dir.path / "notes.partial"));
}

TEST(StoreOpen, InterruptedRunsReadCancelledAndTheLastWorkspaceIsEntered) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  // The rows are inserted at version 14 and so pass through the later migrations before the open
  // marks the interrupted runs.
  build_at(db, 14);
  exec(db,
       "INSERT INTO runs (id, collection_id, name, status, started_at, iterations, planned) VALUES ('r', 'c', 'n', 'running', 1, 1, 1), ('d', 'c', 'n', 'passed', 1, 1, 1);"
       "INSERT INTO perf_runs (id, collection_id, name, status, started_at, virtual_users, ramp_up_ms, duration_ms, thresholds) VALUES ('p', 'c', 'n', 'running', 1, 1, 1, 1, '[]');"
       "INSERT INTO flows (id, name, format, document, updated_at) VALUES ('f', 'n', 2, '{}', 0);"
       "INSERT INTO flow_runs (id, flow_id, name, status, started_at) VALUES ('fr', 'f', 'n', 'running', 1);"
       "INSERT INTO workspaces (id, name, server, account, organisation_id, remote_id, listed) VALUES "
       "('11111111-1111-4111-8111-111111111111', 'Listed', 's', 'a', 'o', 'r1', 1),"
       "('22222222-2222-4222-8222-222222222222', 'Gone', 's', 'a', 'o', 'r2', 0);");
  // Taken before the open, in nanoseconds, as the lower bound for the finish time that the open
  // writes.
  auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // Settings hold JSON, so the id is stored with its double quotes inside the SQL string.
  exec(db, "INSERT INTO settings VALUES ('workspace', '\"11111111-1111-4111-8111-111111111111\"')");
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->workspace_key(), "11111111-1111-4111-8111-111111111111");
  for (const char* table : {"runs", "perf_runs", "flow_runs"}) {
    // Each table holds one interrupted row among these ids, and the finished run 'd' is left out.
    // The time is compared in SQL, so a finish time at or after the bound reads as 1, and a
    // missing one would not.
    auto got = rows(db, std::string("SELECT status, finished_at >= ") + std::to_string(started) +
                            " FROM " + table + " WHERE id IN ('r', 'p', 'fr')");
    EXPECT_EQ(got, std::vector<std::string>{"cancelled|1"}) << table;
  }
  EXPECT_EQ(rows(db, "SELECT status FROM runs WHERE id = 'd'"), std::vector<std::string>{"passed"});
  // Rows from before runs kept their errors have none.
  EXPECT_EQ(rows(db, "SELECT count(*) FROM runs WHERE error IS NULL"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(db, "SELECT count(*) FROM flow_runs WHERE error IS NULL"),
            std::vector<std::string>{"1"});
  // The one-time indexing ran and is recorded.
  EXPECT_EQ(rows(db, "SELECT value FROM settings WHERE key = 'search_indexed'"), std::vector<std::string>{"true"});

  // This workspace exists but has `listed` at 0, so the open enters the one with the all-zero id
  // instead of failing.
  exec(db, "UPDATE settings SET value = '\"22222222-2222-4222-8222-222222222222\"' WHERE key = 'workspace'");
  auto unlisted = wait(Store::open(db));
  EXPECT_EQ(unlisted->workspace_key(), "00000000-0000-0000-0000-000000000000");
  // Valid JSON but not a string, so it gives no workspace id and ends in the same fallback.
  exec(db, "UPDATE settings SET value = '42' WHERE key = 'workspace'");
  auto odd = wait(Store::open(db));
  EXPECT_EQ(odd->workspace_key(), "00000000-0000-0000-0000-000000000000");
}

// Two instances started together on an empty folder: whichever migrates first, the other waits
// for it and finds every version applied once and the search index built once.
TEST(StoreOpen, InstancesStartedTogetherOnOneFolderBothOpenOnTheWholeSchema) {
  constexpr int kPairs = 20;
  constexpr int kInstances = 2;
  // Leaves out SQLite's own objects and sorts by name, so databases migrated in different runs can
  // be compared row by row.
  const std::string schema =
      "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY name";
  // A store opened with no rival gives the schema that each contested database has to match.
  TempDir alone;
  ASSERT_TRUE(wait(Store::open(alone.path / "quenlade.db")).has_value());
  const auto whole = rows(alone.path / "quenlade.db", schema);

  // One pair after another: forty opens at once, on the four cores of a whole test run, made one
  // migration last longer than the other instance of its pair waits for the write lock.
  std::vector<std::unique_ptr<TempDir>> dirs;
  // Declared after the folders, so the stores are destroyed before the folders they have open.
  // Until then they stay open while the databases are checked.
  std::vector<Store> opened;
  for (int pair = 0; pair < kPairs; ++pair) {
    dirs.push_back(std::make_unique<TempDir>());
    // Both opens of a pair are spawned before either is waited for, so they can overlap.
    std::vector<api_runtime::Task<std::expected<Store, StoreError>>> opening;
    for (int n = 0; n < kInstances; ++n)
      opening.push_back(runtime().spawn(Store::open(dirs.back()->path / "quenlade.db")));
    // Both are waited for, whatever the other gave.
    for (auto& task : opening) {
      // Two layers can fail: the task may not have ended normally, or it ended and the open inside
      // it gave an error. ADD_FAILURE records either and lets the loop go on.
      auto ended = task.wait_blocking();
      if (!ended) {
        ADD_FAILURE() << ended.error().message;
      } else if (!*ended) {
        ADD_FAILURE() << ended->error().message();
      } else {
        opened.push_back(std::move(**ended));
      }
    }
  }
  for (const auto& dir : dirs) {
    const fs::path db = dir->path / "quenlade.db";
    // Equal counts mean no version was recorded twice, and a minimum of 1 means none is marked as
    // failed.
    EXPECT_EQ(rows(db, "SELECT count(*), count(DISTINCT version), min(success) FROM _migrations"),
              std::vector<std::string>{"17|17|1"});
    EXPECT_EQ(rows(db, schema), whole);
    EXPECT_EQ(rows(db, "SELECT value FROM settings WHERE key = 'search_indexed'"),
              std::vector<std::string>{"true"});
  }
}

TEST(StoreOpen, AFileThatIsNoDatabaseFailsAsDatabase) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  { std::ofstream(db) << std::string(8192, 'q'); }
  // The file has content but no SQLite header. An empty file would not do here, since SQLite takes
  // one for a new database.
  auto store = wait(Store::open(db));
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(store.error().message().rfind("The local database failed: file is not a database", 0), 0u)
      << store.error().message();
}

// A crash leaves the log as it was, however large; the next open copies it in and empties it.
TEST(StoreOpen, ALogLeftByACrashIsEmptiedAtTheNextOpen) {
  TempDir dir;
  const auto db = dir.path / "quenlade.db";
  { ASSERT_TRUE(wait(Store::open(db)).has_value()); }
  const auto crashed = dir.path / "crashed";
  fs::create_directories(crashed);
  {
    // A connection outside the store, so that the test can turn off automatic checkpoints and keep
    // the write in the log. The files are copied while it is open, because closing the last
    // connection would copy the log into the database and remove it.
    api_sql::ConnectOptions o;
    o.path = db;
    o.journal_mode = "WAL";
    auto c = api_sql::Connection::open(o);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("PRAGMA wal_autocheckpoint = 0; CREATE TABLE big (b BLOB); "
                                 "INSERT INTO big VALUES (zeroblob(8388608))"));
    // The files as a process killed now leaves them: the log holds the write, and nobody copied
    // it into the database.
    for (const char* name : {"quenlade.db", "quenlade.db-wal"})
      fs::copy_file(dir.path / name, crashed / name);
  }
  // The blob is 8388608 bytes, exactly 8 MiB, and the log adds headers to its pages, so it has to
  // be larger. This confirms that the copied log really holds the write.
  ASSERT_GT(fs::file_size(crashed / "quenlade.db-wal"), 8u << 20);
  auto store = wait(Store::open(crashed / "quenlade.db"));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  // Measured while the store is still open, so it is the open and not a close that emptied the
  // log. The blob's length then shows that its content reached the database first.
  EXPECT_EQ(fs::file_size(crashed / "quenlade.db-wal"), 0u);
  EXPECT_EQ(rows(crashed / "quenlade.db", "SELECT length(b) FROM big"),
            std::vector<std::string>{"8388608"});
}

}  // namespace
}  // namespace store_test
