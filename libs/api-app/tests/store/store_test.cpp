// The handle: errors and their texts, the workspace lock and switch, the lists, settings, the
// closed store, the automatic backup files and the data folder.

#include "store_fixture.hpp"

#include "api_app/paths.hpp"
#include "api_app/store/backup.hpp"
#include "api_app/store/workspaces.hpp"

#include <api_runtime/notify.hpp>

namespace store_test {
namespace QUENLADE_FILE_ID {

using api_app::store::parse_id;
using api_app::store::Uuid;
namespace backup = api_app::store::backup;

// Holds the exact texts people see, plus two names for each error: `kind_name` tells the variants
// apart, while `command_kind` groups them. Most rows share `storage`, and `Conflict` and `Busy`
// share `conflict`.
TEST(StoreError, TextsFollowTheirTemplates) {
  api_core::json::Error placed("expected value");
  placed.set_position(1, 7);
  struct Case {
    StoreError error;
    const char* name;
    const char* kind;
    std::string text;
  };
  // Two rows cover clean-up of the inserted text. A path byte that is not valid UTF-8 (`\xff`)
  // becomes the replacement character, whose bytes are EF BF BD, and a message that ends in `...`
  // loses its dots so that the sentence closes with a single full stop.
  const Case cases[] = {
      {StoreError::database(api_sql::Error::decode("bad")), "Database", "storage",
       "The local database failed: error occurred while decoding: bad."},
      {StoreError::migrate(api_sql::MigrateError::version_missing(15)), "Migrate", "storage",
       "The local database could not be migrated: migration 15 was previously applied but is "
       "missing in the resolved migrations."},
      {StoreError::migrate_with_copy(api_sql::MigrateError::version_mismatch(3), "/d/q.db.before-0013-x"),
       "MigrateWithCopy", "storage",
       "Quenlade couldn't update its database: migration 3 was previously applied but has been "
       "modified. Your data is unchanged, and a copy was saved at /d/q.db.before-0013-x."},
      {StoreError::copy_file("/d/c\xff.db", "No space left on device"), "CopyFile", "storage",
       "The local database could not be copied to /d/c\xEF\xBF\xBD.db: No space left on device."},
      {StoreError::no_transaction(7), "NoTransaction", "storage",
       "Quenlade couldn't update its database: migration 7 runs outside a transaction, so it "
       "cannot be applied safely."},
      {StoreError::document(placed), "Document", "storage",
       "A stored document could not be read or written: expected value at line 1 column 7."},
      {StoreError::document(api_core::json::Error("ends with a stop...")), "Document", "storage",
       "A stored document could not be read or written: ends with a stop."},
      {StoreError::automatic_backup("/d/backups", "Permission denied"), "AutomaticBackup", "storage",
       "Quenlade couldn't back up its data before updating its database (/d/backups): Permission "
       "denied. Your data is unchanged."},
      {StoreError::newer_format({"Collection API", 3}), "NewerFormat", "storage",
       "Collection API was written by a newer Quenlade (format 3); this version reads up to "
       "format 2. Update Quenlade to open it."},
      {StoreError::conflict("The workspace"), "Conflict", "conflict",
       "The workspace was changed elsewhere. Reload it and try again."},
      {StoreError::not_found("Collection API"), "NotFound", "not_found", "Collection API does not exist."},
      {StoreError::busy(), "Busy", "conflict",
       "Finish or stop the running requests before switching workspaces."},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.error.message(), k.text);
    EXPECT_EQ(k.error.kind_name(), k.name);
    EXPECT_EQ(k.error.command_kind(), k.kind) << k.name;
  }
}

TEST(StoreError, ParseIdFailsAsDatabaseAroundTheParserMessage) {
  auto ok = parse_id("00000000-0000-4000-8000-000000000001");
  ASSERT_TRUE(ok.has_value());
  auto bad = parse_id("not-a-uuid");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), StoreError::Kind::Database);
  // Asks the parser for its own message, so this test checks the wrapping and does not depend on
  // the parser's wording.
  auto parser = api_core::uuid::Uuid::parse("not-a-uuid").error().message();
  EXPECT_EQ(bad.error().message(),
            "The local database failed: error occurred while decoding: " + parser + ".");
}

// A store on a new database in its own folder. `dir` has to be declared before `store`: members
// are built in that order, so the path exists when the store opens, and destroyed in reverse, so
// the store's handle goes before the folder is removed.
struct Opened {
  TempDir dir;
  Store store;
  Opened() : store(open(dir.path / "quenlade.db")) {}
  // Static because it runs while the object is still being built and must not depend on its other
  // members.
  static Store open(const fs::path& p) {
    auto s = wait(Store::open(p));
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return std::move(*s);
  }
  fs::path db() const { return dir.path / "quenlade.db"; }
};

// Local and server workspaces share one table; those with a server and account are found through
// `server_workspaces`, and the three without appear in `local_workspaces`.
TEST(StoreWorkspaces, ListsInTheirOrderAndFindsListedServerWorkspaces) {
  Opened o;
  auto fresh = wait(o.store.local_workspaces());
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].id, Uuid::nil());
  EXPECT_EQ((*fresh)[0].name, "My workspace");
  EXPECT_FALSE((*fresh)[0].permissions.has_value());

  // Rows go in against the expected order: `bbbbbbbb` before `aaaaaaaa` under one name, and the
  // organisation Beta before Alpha. `Off` has `listed` 0 and must stay hidden.
  exec(o.db(),
       "INSERT INTO workspaces (id, name) VALUES ('bbbbbbbb-0000-4000-8000-000000000000', 'Same'),"
       " ('aaaaaaaa-0000-4000-8000-000000000000', 'Same');"
       "INSERT INTO workspaces (id, name, server, account, organisation_id, organisation_name, remote_id, listed, permissions) VALUES"
       " ('11111111-0000-4000-8000-000000000000', 'Zed', 's', 'cccccccc-0000-4000-8000-000000000000', 'dddddddd-0000-4000-8000-000000000000', 'Beta', 'eeeeeeee-0000-4000-8000-000000000001', 1, '[]'),"
       " ('22222222-0000-4000-8000-000000000000', 'Ann', 's', 'cccccccc-0000-4000-8000-000000000000', 'dddddddd-0000-4000-8000-000000000000', 'Beta', 'eeeeeeee-0000-4000-8000-000000000002', 1, '[\"edit\", \"view\"]'),"
       " ('33333333-0000-4000-8000-000000000000', 'Bob', 's', 'cccccccc-0000-4000-8000-000000000000', 'dddddddd-0000-4000-8000-000000000000', 'Alpha', 'eeeeeeee-0000-4000-8000-000000000003', 1, NULL),"
       " ('44444444-0000-4000-8000-000000000000', 'Off', 's', 'cccccccc-0000-4000-8000-000000000000', 'dddddddd-0000-4000-8000-000000000000', 'Alpha', 'eeeeeeee-0000-4000-8000-000000000004', 0, NULL);");
  auto local = wait(o.store.local_workspaces());
  ASSERT_EQ(local->size(), 3u);
  // Equal names are ordered by id.
  EXPECT_EQ((*local)[1].id.to_string(), "aaaaaaaa-0000-4000-8000-000000000000");
  EXPECT_EQ((*local)[2].id.to_string(), "bbbbbbbb-0000-4000-8000-000000000000");

  auto account = *Uuid::parse("cccccccc-0000-4000-8000-000000000000");
  auto org = *Uuid::parse("dddddddd-0000-4000-8000-000000000000");
  auto server = wait(o.store.server_workspaces("s", account));
  ASSERT_TRUE(server.has_value());
  std::vector<std::string> names;
  for (const auto& w : *server) names.push_back(w.name);
  // Sorted by organisation name first and workspace name second: Bob is in Alpha, then Ann and Zed
  // in Beta. By workspace name alone, Ann would lead.
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Ann", "Zed"}));
  EXPECT_EQ((*server)[1].permissions, (std::vector<std::string>{"edit", "view"}));
  // A stored `[]` reads as an empty list, which is different from a NULL column: the local
  // workspace above has no permissions value at all.
  EXPECT_EQ((*server)[2].permissions, std::vector<std::string>{});
  EXPECT_EQ((*server)[0].organisation_id, org);

  // Looks up by the server's `remote_id` and returns the local id, here from `eeeeeeee...03` to
  // `33333333...`.
  auto found = wait(o.store.find_server_workspace("s", account, org, *Uuid::parse("eeeeeeee-0000-4000-8000-000000000003")));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, Uuid::parse("33333333-0000-4000-8000-000000000000").value());
  auto unlisted = wait(o.store.find_server_workspace("s", account, org, *Uuid::parse("eeeeeeee-0000-4000-8000-000000000004")));
  // An unlisted workspace gives no value, not an error, although its row is there.
  EXPECT_EQ(*unlisted, std::nullopt);
}

// The new database already holds a good row, `My workspace`, so each case shows that one
// unreadable row fails the whole list and no shorter list is returned.
TEST(StoreWorkspaces, TheFirstBadRowEndsTheListWithItsError) {
  struct Case {
    const char* row;
    StoreError::Kind kind;
    const char* part;
  };
  // A bad id, in `id` or in `organisation_id`, is a `Database` error, while bad permissions are a
  // `Document` error. `[1]` is valid JSON but not a list of strings, and `[] x` has text after the
  // end of the value.
  const Case cases[] = {
      {"('not-a-uuid', 'A')", StoreError::Kind::Database, "error occurred while decoding: "},
      {"('aaaaaaaa-0000-4000-8000-000000000000', 'A', 'x', NULL)", StoreError::Kind::Database,
       "error occurred while decoding: "},
      {"('aaaaaaaa-0000-4000-8000-000000000000', 'A', NULL, '[1]')", StoreError::Kind::Document,
       "A stored document could not be read or written: "},
      {"('aaaaaaaa-0000-4000-8000-000000000000', 'A', NULL, '[] x')", StoreError::Kind::Document,
       "A stored document could not be read or written: "},
  };
  for (const auto& k : cases) {
    // A fresh store for each case, since a bad row left by the previous one would end the list
    // first.
    Opened o;
    // Fits the column list to the row: the first case has two values, and the others have four and
    // need `organisation_id` and `permissions` as well.
    exec(o.db(), std::string("INSERT INTO workspaces (id, name") +
                     (std::string(k.row).find(", NULL") != std::string::npos ||
                              std::string(k.row).find("'x'") != std::string::npos
                          ? ", organisation_id, permissions"
                          : "") +
                     ") VALUES " + k.row);
    auto listed = wait(o.store.local_workspaces());
    ASSERT_FALSE(listed.has_value()) << k.row;
    EXPECT_EQ(listed.error().kind(), k.kind) << k.row;
    EXPECT_NE(listed.error().message().find(k.part), std::string::npos) << listed.error().message();
  }
}

// Work in progress holds the workspace through a guard, and a switch needs it free. The refusal
// comes back as `Busy` instead of waiting for the guard, which this test itself still holds.
TEST(StoreWorkspaces, SwitchIsRefusedWhileWorkHoldsTheWorkspace) {
  Opened o;
  auto other = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000");
  EXPECT_FALSE(o.store.workspace_busy());
  {
    auto guard = wait(o.store.hold_workspace());
    EXPECT_TRUE(o.store.workspace_busy());
    EXPECT_TRUE(o.store.workspace_busy());  // asking leaves nothing taken
    auto refused = wait(o.store.switch_workspace(other));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::Busy);
    EXPECT_EQ(o.store.workspace_key(), "00000000-0000-0000-0000-000000000000");
    // The refused switch must not have written the setting either, or the next start could read a
    // workspace that was never entered.
    EXPECT_FALSE(wait(o.store.setting("workspace"))->has_value());
  }
  EXPECT_FALSE(o.store.workspace_busy());
  // The guard ended with the block above, so the same switch now goes through. The target has no
  // row in `workspaces`, and the switch does not ask for one.
  auto switched = wait(o.store.switch_workspace(other));
  ASSERT_TRUE(switched.has_value()) << switched.error().message();
  EXPECT_EQ(o.store.workspace_key(), other.to_string());
  // The first dereference takes the result, the second the optional value inside it.
  EXPECT_EQ(**wait(o.store.setting("workspace")), nlohmann::json(other.to_string()));
  // A clone shares the current workspace and the lock.
  Store clone = o.store;
  EXPECT_EQ(clone.workspace(), other);
  auto guard = wait(clone.hold_workspace());
  EXPECT_TRUE(o.store.workspace_busy());
}

// Dropping the table makes the write inside the switch fail. The workspace in memory must then
// still match what is on disk, and the lock taken for the switch must be released, or no later
// switch could succeed.
TEST(StoreWorkspaces, AFailedSettingWriteLeavesTheWorkspaceAsItWas) {
  Opened o;
  exec(o.db(), "DROP TABLE settings");
  auto r = wait(o.store.switch_workspace(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(o.store.workspace(), Uuid::nil());
  EXPECT_FALSE(o.store.workspace_busy());
}

// The key decides where a value is kept. A fixed set of keys goes to `workspace_settings` under
// the workspace id, and the rest go to `settings`, shared by all workspaces.
TEST(StoreSettings, WorkspaceKeysFollowTheWorkspaceAndOthersTheInstallation) {
  Opened o;
  EXPECT_EQ(*wait(o.store.setting("appearance")), std::nullopt);
  ASSERT_TRUE(wait(o.store.set_setting("active_environment", "env-a")));
  ASSERT_TRUE(wait(o.store.set_setting("appearance", "dark")));
  // Keys are compared with their case, so this is not the workspace key `active_environment` and
  // lands in `settings`.
  ASSERT_TRUE(wait(o.store.set_setting("Active_Environment", 1)));
  ASSERT_TRUE(wait(o.store.set_setting("appearance", "light")));
  // Naming a workspace does not make the setting belong to it: `history` is not a workspace key
  // and still goes to `settings`, while `secret_connections` on the next line is stored under the
  // given id.
  ASSERT_TRUE(wait(o.store.set_setting_in("aaaaaaaa-0000-4000-8000-000000000000", "history", {{"days", 3}})));
  ASSERT_TRUE(wait(o.store.set_setting_in("aaaaaaaa-0000-4000-8000-000000000000", "secret_connections",
                                          nlohmann::json::array())));
  // `search_indexed` is not set by this test; opening the store leaves it there. `appearance` has
  // one row with the later value, so a second write replaces the first.
  EXPECT_EQ(rows(o.db(), "SELECT key, value FROM settings ORDER BY key"),
            (std::vector<std::string>{"Active_Environment|1", "appearance|\"light\"", "history|{\"days\":3}",
                                      "search_indexed|true"}));
  EXPECT_EQ(rows(o.db(), "SELECT workspace, key, value FROM workspace_settings ORDER BY workspace"),
            (std::vector<std::string>{"00000000-0000-0000-0000-000000000000|active_environment|\"env-a\"",
                                      "aaaaaaaa-0000-4000-8000-000000000000|secret_connections|[]"}));

  // After the switch the workspace keys are read from the other workspace: `active_environment`
  // has no value there, and `secret_connections` is the one written from outside it above.
  ASSERT_TRUE(wait(o.store.switch_workspace(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000"))));
  EXPECT_EQ(*wait(o.store.setting("active_environment")), std::nullopt);
  EXPECT_EQ(**wait(o.store.setting("appearance")), "light");
  EXPECT_EQ(**wait(o.store.setting("secret_connections")), nlohmann::json::array());

  // The text `{"a": ` stops after six characters, which is where the `column 6` in the message
  // comes from.
  exec(o.db(), "INSERT INTO settings VALUES ('broken', '{\"a\": ')");
  auto broken = wait(o.store.setting("broken"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Document);
  EXPECT_TRUE(broken.error().message().starts_with("A stored document could not be read or written: "));
  EXPECT_TRUE(broken.error().message().ends_with("column 6."));
}

TEST(StoreSettings, KeptSettingsFollowEveryWriteOfThisProcessAndTheWorkspace) {
  Opened o;
  // Fetches the kept settings anew on each call, so every check sees what the store holds at that
  // moment. The result has the same two layers as `setting`: an error or not, then a value or
  // none.
  auto kept = [&](std::string_view key) {
    auto all = wait(o.store.kept_settings());
    EXPECT_TRUE(all.has_value());
    return (*all)->value(key);
  };
  EXPECT_EQ(*kept("appearance"), std::nullopt);
  ASSERT_TRUE(wait(o.store.set_setting("appearance", "dark")));
  EXPECT_EQ(**kept("appearance"), "dark");
  ASSERT_TRUE(wait(o.store.set_setting("active_environment", "env-a")));
  EXPECT_EQ(**kept("active_environment"), "env-a");
  // The kept copy includes workspace keys, so it has to be renewed on a switch as well as on a
  // write. Otherwise `env-a` would still be answered in a workspace that has no such setting.
  ASSERT_TRUE(wait(o.store.switch_workspace(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000"))));
  EXPECT_EQ(*kept("active_environment"), std::nullopt);
  EXPECT_EQ(**kept("appearance"), "dark");

  // Written beside the store: seen once this process writes a setting, and failing as `setting`.
  exec(o.db(), "INSERT INTO settings VALUES ('broken', '{\"a\": ')");
  ASSERT_TRUE(wait(o.store.set_setting("density", "compact")));
  auto broken = kept("broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Document);
  // One unreadable value fails for its own key and leaves the others readable.
  EXPECT_EQ(**kept("density"), "compact");
}

// A closed store has no database behind it, yet it can be asked like an open one: reads and writes
// give an error through the usual result, and the nil workspace is answered from memory.
TEST(StoreClosed, EveryOperationFailsAsDatabaseButTheWorkspaceAnswers) {
  Store closed = Store::closed();
  EXPECT_EQ(closed.workspace_key(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(closed.path().empty());
  auto listed = wait(closed.local_workspaces());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Database);
  auto read = wait(closed.setting("appearance"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), StoreError::Kind::Database);
  auto written = wait(closed.set_setting("appearance", "dark"));
  EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
  auto switched = wait(closed.switch_workspace(*Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000")));
  EXPECT_EQ(switched.error().kind(), StoreError::Kind::Database);
  // The failed switch leaves the workspace at nil, as it does on an open store whose write fails.
  EXPECT_EQ(closed.workspace(), Uuid::nil());
}

TEST(StoreSyncNotification, ANotifyWithNoWaiterIsKeptForTheNextWait) {
  Opened o;
  o.store.notify_changes();
  o.store.notify_changes();
  wait(o.store.changes());  // returns at once: the stored permit
  // The earlier permit is used up, so this wait needs the notify that follows. It may come before
  // the task has begun to wait, and being kept for it is what stops `wait_blocking` from hanging.
  auto waiting = runtime().spawn(o.store.changes());
  o.store.notify_changes();
  auto joined = waiting.wait_blocking();
  EXPECT_TRUE(joined.has_value());
}

// The folder is read by file name: a listed file needs the automatic prefix, a known kind and a
// finished ending.
TEST(StoreBackups, ListsAutomaticBackupsNewestNameFirst) {
  Opened o;
  // No `backups` folder exists yet, and that counts as an empty list.
  EXPECT_EQ(*wait(o.store.automatic_backups()), std::vector<backup::AutomaticBackup>{});
  fs::create_directories(o.dir.path / "backups");
  std::ofstream(o.dir.path / "backups" / "quenlade-backup-auto-pre-migration-20250131T235959.000000.db") << "abc";
  std::ofstream(o.dir.path / "backups" / "quenlade-backup-auto-pre-update-20250201T080000.000000.json") << "{}";
  // This file and the two after it must be passed over: a foreign name, an unknown kind and
  // ending, and a `.partial` file that was not finished.
  std::ofstream(o.dir.path / "backups" / "notes.txt") << "x";
  std::ofstream(o.dir.path / "backups" / "quenlade-backup-auto-x.zip") << "x";
  std::ofstream(o.dir.path / "backups" / "quenlade-backup-auto-pre-update-20250201T090000.000000.json.partial") << "x";
  auto listed = wait(o.store.automatic_backups());
  ASSERT_TRUE(listed.has_value());
  // The number is the size in bytes, 2 for `{}` and 3 for `abc`.
  EXPECT_EQ(*listed, (std::vector<backup::AutomaticBackup>{
                         {"quenlade-backup-auto-pre-update-20250201T080000.000000.json", 2},
                         {"quenlade-backup-auto-pre-migration-20250131T235959.000000.db", 3}}));

  Opened blocked;
  // A plain file stands where the folder should be, so reading it fails. Unlike an absent folder,
  // this is reported as an error.
  std::ofstream(blocked.dir.path / "backups") << "a file";
  auto failed = wait(blocked.store.automatic_backups());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::AutomaticBackup);
}

// Seven backups go in, two migration copies and five update archives, and the two oldest are
// removed. `notes.txt` is not a backup, so it is neither counted nor deleted, which leaves 5 + 1 =
// 6 names.
TEST(StoreBackups, PruningKeepsTheFiveNewestWhateverTheirKind) {
  TempDir dir;
  auto make = [&](const std::string& name) { std::ofstream(dir.path / name) << "x"; };
  make("quenlade-backup-auto-pre-migration-20250101T000000.000000.db");
  make("quenlade-backup-auto-pre-migration-20250102T000000.000000.db");
  for (int d = 3; d <= 7; ++d)
    make("quenlade-backup-auto-pre-update-2025010" + std::to_string(d) + "T000000.000000.json");
  make("notes.txt");
  // No value means that pruning went well; a value carries the failure.
  EXPECT_EQ(backup::prune_automatic_backups(dir.path), std::nullopt);
  auto kept = names_in(dir.path);
  EXPECT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept.front(), "notes.txt");
  EXPECT_EQ(kept[1], "quenlade-backup-auto-pre-update-20250103T000000.000000.json");

  // A newer migration copy outlives older update archives, and the counter orders one second.
  make("quenlade-backup-auto-pre-migration-20250108T000000.000001.db");
  make("quenlade-backup-auto-pre-migration-20250108T000000.000000.db");
  // Seven backups again, so the archives of 3 and 4 January go. The order has to come from the
  // time in the name: sorted by whole name, `pre-migration` comes before `pre-update`, and the two
  // newest copies would be the ones removed.
  EXPECT_EQ(backup::prune_automatic_backups(dir.path), std::nullopt);
  kept = names_in(dir.path);
  EXPECT_EQ(kept, (std::vector<std::string>{
                      "notes.txt", "quenlade-backup-auto-pre-migration-20250108T000000.000000.db",
                      "quenlade-backup-auto-pre-migration-20250108T000000.000001.db",
                      "quenlade-backup-auto-pre-update-20250105T000000.000000.json",
                      "quenlade-backup-auto-pre-update-20250106T000000.000000.json",
                      "quenlade-backup-auto-pre-update-20250107T000000.000000.json"}));
  // A folder that cannot be read is reported, not taken as having nothing to prune.
  EXPECT_NE(backup::prune_automatic_backups(dir.path / "missing"), std::nullopt);
}

// The name is a prefix, a time to the second and a six-digit counter. The fixed width makes names
// of one kind sort by age as plain text.
TEST(StoreBackups, NamesCountWithinOneSecond) {
  TempDir dir;
  auto first = backup::next_backup_path(dir.path, "pre-update", "json");
  std::string name = first.filename().string();
  ASSERT_EQ(name.size(), std::string("quenlade-backup-auto-pre-update-20261214T082033.000000.json").size());
  EXPECT_TRUE(name.starts_with("quenlade-backup-auto-pre-update-"));
  EXPECT_TRUE(name.ends_with(".000000.json"));
  // The prefix `quenlade-backup-auto-pre-update-` has 32 characters and the date 8, so the `T` is
  // at index 40. Six digits of time follow, which is why the first 47 characters below identify
  // the second.
  EXPECT_EQ(name[40], 'T');
  // The file has to exist before the next call, which counts on from the names already taken in
  // the folder.
  std::ofstream(first) << "{}";
  auto second = backup::next_backup_path(dir.path, "pre-update", "json");
  // Unless the second turned meanwhile, the counter moves on.
  if (second.filename().string().substr(0, 47) == name.substr(0, 47)) {
    EXPECT_TRUE(second.filename().string().ends_with(".000001.json"));
  }
}

// Callers receive the defaults as a list in a fixed order, so the checks go by position.
TEST(StoreBackups, DefaultSettingsAndProxyWithoutUserInfo) {
  auto defaults = backup::default_settings();
  ASSERT_EQ(defaults.size(), 6u);
  EXPECT_EQ(defaults[0].first, "appearance");
  EXPECT_EQ(defaults[2].second.dump(), R"({"response_placement":"right","sidebar_width":248,"split_ratio":0.5})");
  EXPECT_EQ(defaults[5].second.dump(), R"({"days":90,"entries":5000})");
  struct Case {
    const char* in;
    const char* out;
  };
  // A proxy with a user and password is written out again without them, which also adds the
  // closing slash. The other values must come through unchanged: a URL with no user info gains no
  // slash, and text that is no URL, a number, or `requests` as an array is left alone.
  const Case cases[] = {
      {R"({"requests":{"proxy":"http://user:pw@proxy.test:8080"}})", R"({"requests":{"proxy":"http://proxy.test:8080/"}})"},
      {R"({"requests":{"proxy":"http://proxy.test:8080"}})", R"({"requests":{"proxy":"http://proxy.test:8080"}})"},
      {R"({"requests":{"proxy":"proxy.test:8080 with user:pw"}})", R"({"requests":{"proxy":"proxy.test:8080 with user:pw"}})"},
      {R"({"requests":{"proxy":3}})", R"({"requests":{"proxy":3}})"},
      {R"({"requests":[]})", R"({"requests":[]})"},
  };
  for (const auto& k : cases) {
    auto v = nlohmann::json::parse(k.in);
    backup::without_user_info(v);
    EXPECT_EQ(v.dump(), k.out);
  }
}

// The store stays open during the copy. Recent rows may still be in the -wal file, so copying the
// main file alone could leave them out.
TEST(StoreBackups, CopiesOfALiveDatabaseAreWholeAndPrivate) {
  Opened o;
  exec(o.db(), "INSERT INTO settings VALUES ('appearance', '\"dark\"')");
  auto target = o.dir.path / "copy.db";
  // Two results are nested: the outer one is the pool's and tells whether the work ran, the inner
  // one is the copy's own and carries its message as text.
  auto copied = wait(o.store.pool().run([&](api_sql::Connection& c)
                                            -> std::expected<std::expected<void, std::string>, api_sql::Error> {
    return backup::copy_database(c.handle(), target);
  }));
  ASSERT_TRUE(copied.has_value());
  ASSERT_TRUE(copied->has_value()) << copied->error();
  // The second value, `true`, is the `search_indexed` setting that opening the store leaves.
  EXPECT_EQ(rows(target, "SELECT value FROM settings ORDER BY key"),
            (std::vector<std::string>{"\"dark\"", "true"}));
  // The work name with `.partial` must be gone after a copy that succeeded.
  EXPECT_FALSE(fs::exists(o.dir.path / "copy.db.partial"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The arguments stand for `XDG_DATA_HOME` and `HOME`, passed in so that the test does not touch
// the environment. A relative data folder is ignored, since it would depend on the directory the
// app was started from, and the home folder is used instead. With neither given there is no path.
TEST(StorePaths, DataFolderFollowsXdgDataHome) {
  EXPECT_EQ(*api_app::paths::data_directory("/x/data", "/home/u"), fs::path("/x/data/com.quenlade.desktop"));
  EXPECT_EQ(*api_app::paths::data_directory(nullptr, "/home/u"),
            fs::path("/home/u/.local/share/com.quenlade.desktop"));
  EXPECT_EQ(*api_app::paths::data_directory("relative", "/home/u"),
            fs::path("/home/u/.local/share/com.quenlade.desktop"));
  EXPECT_FALSE(api_app::paths::data_directory(nullptr, nullptr).has_value());
}

}  // namespace
}  // namespace store_test
