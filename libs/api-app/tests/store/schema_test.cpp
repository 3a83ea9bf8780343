// The schema the 17 versions build, the data moves of versions 4, 9 and 10, what version 16
// leaves of the history before it, and the down steps.

#include "store_fixture.hpp"

#include "api_app/json_tree.hpp"
#include "api_app/store/history.hpp"

#include <sys/stat.h>

namespace store_test {
namespace QUENLADE_FILE_ID {

// Leaves out the indexes SQLite makes by itself for PRIMARY KEY and UNIQUE, which have no SQL text
// of their own. Sorting by type and name keeps the dump the same whatever order the migrations
// create things in.
const char* const SCHEMA_DUMP =
    "SELECT type, name, tbl_name, sql FROM sqlite_schema "
    "WHERE name NOT LIKE 'sqlite_autoindex_%' ORDER BY type, name";

// Compares the stored SQL text, so a changed table, index or trigger in a migration needs the
// fixture changed with it, down to the spacing. `read_fixture` gives an empty string for a file it
// cannot read, which then fails here as a difference.
TEST(StoreSchema, FreshDatabaseMatchesTheVersion17Dump) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value()) << store.error().message();

  auto c = connection(db);
  std::string dump;
  // The last line ends in a newline too, so the fixture has to end with exactly one.
  for (const auto& line : rows(c, SCHEMA_DUMP)) dump += line + "\n";
  EXPECT_EQ(dump, read_fixture("store/schema-v17.txt"));

  // The full-text table `search` brings shadow tables whose names start with `search_`. The
  // `search%` filter drops them but takes `search_entries` too, so the UNION adds that one back,
  // and it counts among the 21.
  auto tables = rows(c,
                     "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' AND name NOT LIKE 'search%' AND name <> '_migrations' "
                     "UNION SELECT name FROM sqlite_schema WHERE name = 'search_entries'");
  EXPECT_EQ(tables.size(), 21u);
  EXPECT_EQ(rows(c, "SELECT sql LIKE '%fts5%trigram%' FROM sqlite_schema WHERE name = 'search'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(c, "SELECT name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"history_search_delete", "history_search_insert"}));
  EXPECT_EQ(rows(c, "SELECT id, name FROM workspaces"),
            std::vector<std::string>{"00000000-0000-0000-0000-000000000000|My workspace"});
  // A comparison in SQLite yields 0 or 1, so each sum counts the rows that pass. A SHA-384 digest
  // is 384 / 8 = 48 bytes, and 17 in each column means that every version has a row that passes.
  EXPECT_EQ(rows(c, "SELECT count(*), min(version), max(version), sum(success), "
                    "sum(length(checksum) = 48), sum(execution_time >= 0) FROM _migrations"),
            std::vector<std::string>{"17|1|17|17|17|17"});
  EXPECT_EQ(rows(c, "SELECT count(*) FROM _migrations WHERE success"), std::vector<std::string>{"17"});
  struct stat st {};
  ::stat(db.c_str(), &st);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No copies for a database made from nothing.
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"quenlade.db", "quenlade.db-shm",
                                                          "quenlade.db-wal"}));
}

// Version 1 has no down step and each of the 16 later versions has two entries, which gives 1 + 16
// * 2 = 33. Lookups by index below, and the reverse walk in the down-step test, rely on this
// layout.
TEST(StoreSchema, MigratorHoldsThirtyThreeEntriesWithTheirDigests) {
  const auto& list = api_app::store::MIGRATOR;
  ASSERT_EQ(list.size(), 33u);
  EXPECT_EQ(list[0].version, 1);
  EXPECT_EQ(list[0].kind, api_sql::MigrationKind::up);
  // Odd indexes hold the up step and the next index its down step. For i = 1 the version is 0 + 2
  // = 2, and for i = 31 it is 15 + 2 = 17.
  for (std::size_t i = 1; i < list.size(); i += 2) {
    std::int64_t v = static_cast<std::int64_t>(i / 2) + 2;
    EXPECT_EQ(list[i].version, v);
    EXPECT_EQ(list[i].kind, api_sql::MigrationKind::up);
    EXPECT_EQ(list[i + 1].version, v);
    EXPECT_EQ(list[i + 1].kind, api_sql::MigrationKind::down);
    EXPECT_EQ(list[i].description, list[i + 1].description);
  }
  // The digest is computed again from the SQL, so a text edited without its checksum fails here.
  // An applied migration whose digest changes is reported as modified on databases that already
  // ran it.
  for (const auto& m : list) {
    EXPECT_EQ(m.checksum, api_sql::sha384(m.sql));
    EXPECT_FALSE(m.no_tx);
  }
  // The up step of version v sits at index 2v - 3, so 15 is version 9, 25 is version 14 and 31 is
  // version 17.
  EXPECT_EQ(list[15].description, "workspaces");
  EXPECT_EQ(list[25].description, "collection updated");
  EXPECT_EQ(list[27].description, "run errors");
  EXPECT_EQ(list[29].description, "history protocol");
  EXPECT_EQ(list[31].description, "history search delete by key");
}

// Works on the bare schema at version 14 with plain SQL and no `Store`, so whatever appears in the
// search tables or is refused comes from triggers and constraints alone.
TEST(StoreSchema, HistoryTriggersKeepSearchEntriesAndConstraintsHold) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 14);
  auto c = connection(db);
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO history (id, at, method, url, duration_ms, document, workspace) VALUES "
      "('h1', 1, 'GET', 'https://example.test/orders/{{id}}', 5, '{}', 'w2')"));
  EXPECT_EQ(rows(c, "SELECT e.kind, e.node_id, e.method, e.workspace, s.url FROM search_entries e "
                    "JOIN search s ON s.rowid = e.id"),
            std::vector<std::string>{"history|h1|GET|w2|https://example.test/orders/{{id}}"});
  // The trigram index finds any substring of three characters or more, so a piece from the middle
  // of `orders/{{id}}` matches. The inner double quotes make it one phrase; without them FTS5
  // would read the slash and braces as query syntax.
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search WHERE search MATCH '\"ers/{{i\"'"),
            std::vector<std::string>{"1"});
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  ASSERT_TRUE(c.execute_batch("DELETE FROM history WHERE id = 'h1'"));
  EXPECT_EQ(rows(c, "SELECT (SELECT count(*) FROM search_entries) + (SELECT count(*) FROM search)"),
            std::vector<std::string>{"0"});

  ASSERT_TRUE(c.execute_batch("INSERT INTO sync_outbox (workspace, kind, id, base) VALUES ('w', 'collection', 'c', 0)"));
  // The same item cannot wait in the outbox twice while its `push` is NULL.
  EXPECT_FALSE(c.execute_batch("INSERT INTO sync_outbox (workspace, kind, id, base) VALUES ('w', 'collection', 'c', 0)"));
  // Once the first row carries a push, the same item can be queued again, so a change made while
  // an earlier one is being sent gets a row of its own.
  ASSERT_TRUE(c.execute_batch("UPDATE sync_outbox SET push = 'p'; INSERT INTO sync_outbox (workspace, kind, id, base) VALUES ('w', 'collection', 'c', 0)"));
  EXPECT_FALSE(c.execute_batch(
      "INSERT INTO certificates VALUES ('x', 'w', 'other', 'n', 'h', 's', 'e', 'c', 0)"));

  // Deleting a run takes its results, and deleting a flow takes its runs and, one level further,
  // their steps. SQLite enforces foreign keys per connection, so the cascade needs them switched
  // on in the connection used here. The run names a collection that does not exist and is still
  // accepted.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO runs (id, collection_id, name, status, started_at, iterations, planned) VALUES ('r', 'c', 'n', 'done', 1, 1, 1);"
      "INSERT INTO run_results VALUES ('r', 0, 1, '{}');"
      "INSERT INTO flows (id, name, format, document, updated_at) VALUES ('f', 'n', 2, '{}', 0);"
      "INSERT INTO flow_runs (id, flow_id, name, status, started_at) VALUES ('fr', 'f', 'n', 'done', 1);"
      "INSERT INTO flow_run_steps VALUES ('fr', 0, NULL, '{}');"
      "DELETE FROM runs; DELETE FROM flows;"));
  EXPECT_EQ(rows(c, "SELECT (SELECT count(*) FROM run_results) + (SELECT count(*) FROM flow_runs) + "
                    "(SELECT count(*) FROM flow_run_steps)"),
            std::vector<std::string>{"0"});
}

// Deleting a history entry takes its own search row and entry and leaves another entry's, with
// the trigger of before version 17 and the one after it alike.
TEST(StoreSchema, AHistoryDeleteTakesOnlyItsOwnSearchRow) {
  // Version 17 replaces the delete trigger, so 16 runs the earlier one and 17 the present one,
  // each in a fresh folder. The trace adds the version to a failure message.
  for (std::int64_t version : {16, 17}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    build_at(db, version);
    auto c = connection(db);
    // The last DELETE matches no row, so a row trigger does not fire for it and the entry of `h2`
    // must stay.
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO history (id, at, method, url, duration_ms, document) VALUES "
        "('h1', 1, 'GET', 'https://example.test/orders/1', 5, '{}'), "
        "('h2', 2, 'GET', 'https://example.test/invoices/2', 5, '{}');"
        "DELETE FROM history WHERE id = 'h1'; DELETE FROM history WHERE id = 'absent'"));
    EXPECT_EQ(rows(c, "SELECT e.node_id, s.url FROM search_entries e JOIN search s ON s.rowid = e.id"),
              std::vector<std::string>{"h2|https://example.test/invoices/2"});
    // The join above would hide a row left behind in just one of the two tables, so each is
    // counted by itself.
    EXPECT_EQ(rows(c, "SELECT (SELECT count(*) FROM search_entries), (SELECT count(*) FROM search)"),
              std::vector<std::string>{"1|1"});
    // The word has to be gone from the full-text index as well, since an index that kept its terms
    // would still match the deleted URL.
    EXPECT_EQ(rows(c, "SELECT count(*) FROM search WHERE search MATCH '\"orders\"'"),
              std::vector<std::string>{"0"});
  }
}

// History rows written at version 3 have no search rows, so version 4 has to create them itself.
// `b` is inserted first but has the higher time and id, and `a` still gets entry 1, so the entries
// do not follow the order of insertion.
TEST(StoreSchema, Version4IndexesTheHistoryThatExists) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 3);
  exec(db,
       "INSERT INTO history (id, at, method, url, duration_ms, document) VALUES "
       "('b', 2, 'POST', 'https://b.test/', 1, '{}'), ('a', 1, 'GET', 'https://a.test/', 1, '{}')");
  auto c = connection(db);
  // The list starts again at version 1 because an applied migration that is absent from the list
  // is an error. Those already recorded are not run again, so only version 4 runs here.
  ASSERT_TRUE(api_sql::run(c, up_to(4)));
  EXPECT_EQ(rows(c, "SELECT e.id, e.node_id, e.method, s.url FROM search_entries e JOIN search s "
                    "ON s.rowid = e.id ORDER BY e.id"),
            (std::vector<std::string>{"1|a|GET|https://a.test/", "2|b|POST|https://b.test/"}));
}

// At version 8 the tables have no workspace column, which is why these inserts name none. The
// history insert also fills `search_entries` through its trigger, so the move has to reach that
// table too.
TEST(StoreSchema, Version9GivesEverythingToTheLocalWorkspace) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 8);
  exec(db,
       "INSERT INTO collections VALUES ('c1', 'API', 0, 1, '{}');"
       "INSERT INTO environments VALUES ('e1', 'Dev', '{}');"
       "INSERT INTO history (id, at, method, url, duration_ms, document) VALUES ('h1', 1, 'GET', 'https://h.test/', 1, '{}');"
       "INSERT INTO runs (id, collection_id, name, status, started_at, iterations, planned) VALUES ('r1', 'c1', 'n', 'done', 1, 1, 1);"
       "INSERT INTO settings VALUES ('active_environment', '\"e1\"'), ('appearance', '\"dark\"'),"
       " ('secret_connections', '[]'), ('protected_send_skips', '{}');");
  auto c = connection(db);
  ASSERT_TRUE(api_sql::run(c, up_to(9)));
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(rows(c, "SELECT workspace, id FROM collections"), std::vector<std::string>{nil + "|c1"});
  EXPECT_EQ(rows(c, "SELECT workspace, id FROM environments"), std::vector<std::string>{nil + "|e1"});
  EXPECT_EQ(rows(c, "SELECT workspace FROM history"), std::vector<std::string>{nil});
  EXPECT_EQ(rows(c, "SELECT workspace FROM runs"), std::vector<std::string>{nil});
  EXPECT_EQ(rows(c, "SELECT workspace FROM search_entries"), std::vector<std::string>{nil});
  // Three of the four settings belong to a workspace and move to `workspace_settings`. The check
  // on `settings` after this one shows that they were moved and not copied, with `appearance` left
  // behind for the whole installation.
  EXPECT_EQ(rows(c, "SELECT workspace, key FROM workspace_settings ORDER BY key"),
            (std::vector<std::string>{nil + "|active_environment", nil + "|protected_send_skips",
                                      nil + "|secret_connections"}));
  EXPECT_EQ(rows(c, "SELECT key, value FROM settings"), std::vector<std::string>{"appearance|\"dark\""});
}

// Needs version 9 for its `workspaces` table and version 10 for the outbox. Only `w2` names a
// server; the collection `c9` sits in the local workspace and must not be queued.
TEST(StoreSchema, Version10QueuesWhatAServerWorkspaceMadeBeforeItSynced) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 9);
  exec(db,
       "INSERT INTO workspaces (id, name, server, account, organisation_id, remote_id) VALUES "
       "('w2', 'Team', 'https://s.test', 'a', 'o', 'r');"
       "INSERT INTO collections VALUES ('w2', 'c2', 'B', 1, 1, '{}'), ('w2', 'c1', 'A', 0, 1, '{}'),"
       " ('00000000-0000-0000-0000-000000000000', 'c9', 'Local', 0, 1, '{}');"
       "INSERT INTO environments VALUES ('w2', '00000000-0000-4000-8000-000000000001', 'Globals', '{}');");
  auto c = connection(db);
  ASSERT_TRUE(api_sql::run(c, up_to(10)));
  // `c2` is inserted first but has sort order 1, and `c1` with sort order 0 takes the earlier
  // position. The environment of `w2` gets no outbox row here.
  EXPECT_EQ(rows(c, "SELECT workspace, kind, id, base, push FROM sync_outbox ORDER BY position"),
            (std::vector<std::string>{"w2|collection|c1|0|NULL", "w2|collection|c2|0|NULL"}));
  // Environments gain a revision in this step, and a row that was there before starts at 1.
  EXPECT_EQ(rows(c, "SELECT revision FROM environments"), std::vector<std::string>{"1"});
}

// The history written before its protocol was kept reads as it did: its method as stored and no
// protocol, beside an entry written after that names both.
TEST(StoreSchema, Version16LeavesTheHistoryBeforeItWithoutAProtocol) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 15);
  api_core::model::exchange::Exchange sent;
  sent.request.url = "https://api.test/graphql";
  // The document goes through the app's own writer because `history_entry` reads it back at the
  // end, which a bare `{}` as used in the other tests would not exercise.
  auto document = api_app::json::write_exchange(sent);
  ASSERT_TRUE(document.has_value());
  {
    // The inner block closes this connection before `Store::open` migrates the same file.
    auto c = connection(db);
    ASSERT_TRUE(c.execute("INSERT INTO history (id, at, method, url, duration_ms, document) VALUES "
                          "('00000000-0000-4000-8000-000000000001', 1, 'GET', 'https://api.test/graphql', 5, ?)",
                          {*document}));
  }
  // Opening the store applies versions 16 and 17 to the database left at 15.
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  api_app::store::history::NewEntry later;
  later.id = *api_core::uuid::Uuid::parse("00000000-0000-4000-8000-000000000002");
  // One nanosecond after the old entry, whose time is 1. The page lists the newest first, so this
  // entry is at index 0 and the old one at index 1.
  later.at = api_core::time::OffsetDateTime::from_unix_nanos(2);
  later.exchange.request.url = "https://api.test/graphql";
  later.protocol = "graphql";
  later.method = "POST";
  ASSERT_TRUE(wait(store->insert_history(later)).has_value());

  auto page = wait(store->history_page(std::nullopt, 10));
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].method, "POST");
  EXPECT_EQ((*page)[0].protocol, std::optional<std::string>("graphql"));
  EXPECT_EQ((*page)[1].method, "GET");
  EXPECT_EQ((*page)[1].protocol, std::nullopt);
  auto old = wait(store->history_entry((*page)[1].id));
  ASSERT_TRUE(old.has_value()) << old.error().message();
  // The outer value says that the read worked, the inner one that the entry exists, which is why
  // it is reached with two dereferences below.
  ASSERT_TRUE(old->has_value());
  EXPECT_EQ((**old).summary->protocol, std::nullopt);
  EXPECT_EQ((**old).exchange.request.url, "https://api.test/graphql");
}

// Fills both the local workspace and `w2` at version 17, then undoes the versions in two stages.
// Below version 9 the tables have no workspace column, so rows of `w2` have nowhere to go and must
// be dropped, not mixed in with the local ones.
TEST(StoreSchema, DownStepsFrom17To2KeepOnlyTheLocalWorkspace) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  build_at(db, 17);
  // Carries its SQL quotes with it, because it is spliced straight into the statements below.
  const std::string nil = "'00000000-0000-0000-0000-000000000000'";
  std::string insert;
  for (const std::string& ws : {nil, std::string("'w2'")}) {
    // The tag ends up in every id, as in `c-local` and `c-other`, so the checks can tell which
    // workspace a surviving row came from.
    std::string tag = ws == nil ? "local" : "other";
    insert +=
        "INSERT INTO collections (workspace, id, name, sort_order, revision, document) VALUES (" + ws + ", 'c-" + tag + "', 'n', 0, 1, '{}');"
        "INSERT INTO environments (workspace, id, name, document) VALUES (" + ws + ", 'e-" + tag + "', 'n', '{}');"
        "INSERT INTO runs (id, collection_id, name, status, started_at, iterations, planned, workspace) VALUES ('r-" + tag + "', 'c', 'n', 'done', 1, 1, 1, " + ws + ");"
        "INSERT INTO flows (id, name, format, document, updated_at, workspace) VALUES ('f-" + tag + "', 'n', 2, '{}', 0, " + ws + ");"
        "INSERT INTO history (id, at, method, url, duration_ms, document, workspace) VALUES ('h-" + tag + "', 1, 'GET', 'u', 1, '{}', " + ws + ");"
        "INSERT INTO workspace_settings VALUES (" + ws + ", 'active_environment', '\"" + tag + "\"');";
  }
  insert += "INSERT INTO workspaces (id, name, server) VALUES ('w2', 'Team', 's');";
  exec(db, insert);

  auto c = connection(db);
  const auto& list = api_app::store::MIGRATOR;
  // Walks the list backwards so that each down step meets the schema its own up step left: down
  // 17, then down 16, and so on to `last`. Deleting the row in `_migrations` records the undo, so
  // the second call passes over 17 to 9 and starts at 8.
  auto undo_down_to = [&](std::int64_t last) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->kind != api_sql::MigrationKind::down || it->version < last) continue;
      if (!rows(c, "SELECT 1 FROM _migrations WHERE version = " + std::to_string(it->version)).empty()) {
        auto r = c.execute_batch(it->sql);
        ASSERT_TRUE(r.has_value()) << "down " << it->version << ": " << r.error().message();
        ASSERT_TRUE(c.execute("DELETE FROM _migrations WHERE version = ?", {it->version}));
      }
    }
  };
  undo_down_to(9);
  // The expected id is built from the first letter of the table name, so `runs` must hold just
  // `r-local`.
  for (const char* table : {"collections", "environments", "runs", "flows", "history"})
    EXPECT_EQ(rows(c, std::string("SELECT id FROM ") + table),
              std::vector<std::string>{std::string(1, table[0]) + "-local"})
        << table;
  undo_down_to(2);
  // `runs` and `flows` are not asked here, as their tables are gone by this point.
  for (const char* table : {"collections", "environments", "history"})
    EXPECT_EQ(rows(c, std::string("SELECT id FROM ") + table),
              std::vector<std::string>{std::string(1, table[0]) + "-local"})
        << table;
  // The workspace setting returns to `settings`, and the value of `w2` under the same key does not
  // overwrite it.
  EXPECT_EQ(rows(c, "SELECT key, value FROM settings"),
            std::vector<std::string>{"active_environment|\"local\""});
  // Nothing is filtered out by a search name this time, so a leftover search table or one of its
  // shadow tables would show up in the list.
  EXPECT_EQ(rows(c, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%' AND name <> '_migrations' ORDER BY name"),
            (std::vector<std::string>{"collections", "environments", "history", "settings"}));
  EXPECT_EQ(rows(c, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE "
                    "'sqlite_%'"),
            std::vector<std::string>{"history_at"});
}

}  // namespace
}  // namespace store_test
