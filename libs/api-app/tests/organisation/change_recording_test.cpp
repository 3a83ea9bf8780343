// Change recording on a real PostgreSQL server: clocks, the gapless sequence, the stored, revision
// and change rows, the size of a change, and the notification, which only a commit sends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "api_store/sync.hpp"
#include "api_store/tenancy.hpp"
#include "../command/command_fixture.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace sync = api_store::sync;
using nlohmann::json;

// Every test here gets a Database of its own plus one open connection, and drives begin,
// lock_document, record_change and commit in that order, since record_change works from the lock
// it is handed. The results are then read back over the separate admin connection, which sees
// committed rows only, and a Listener tells whether a notification went out. The derived fixtures
// change just the server underneath: they run the same steps where a session or the whole server
// dies.
struct Recording : ::testing::Test {
  // The tests of what a crash leaves override this with the server of durable defaults.
  virtual PostgresServer& server() { return PostgresServer::shared(); }
  // googletest calls SetUp after construction, so an overriding server() in a derived fixture is
  // already in effect. A skip here also skips the test body, which is why the tests use the
  // optionals without checking them. The Database comes first, since the storage and the
  // connection are made from it.
  void SetUp() override {
    if (!server().running()) GTEST_SKIP() << "no PostgreSQL server for this test: " << server().why();
    db.emplace(true, server());
    storage.emplace(db->storage(tenant));
    connection.emplace(db->app_connection());
  }

  // One change of `id` in its own transaction, committed; the new clock.
  pg::Out<std::int64_t> change(const Uuid& id, const json* document, sync::Kind kind = sync::Kind::Collection,
                               const api_store::PgStorage* other = nullptr) {
    // A test may pass another storage to write as a different tenant. The transaction then begins
    // for that storage's organisation, still on the fixture's one connection.
    const api_store::PgStorage& s = other != nullptr ? *other : *storage;
    // Every early return below leaves the transaction uncommitted, and its end of scope has to
    // free the connection for the next call.
    auto tx = api_store::tenancy::begin(*connection, s.organisation);
    if (!tx) return std::unexpected(tx.error());
    auto lock = sync::lock_document(s, *tx, id, "Collection Orders", kind);
    if (!lock) return std::unexpected(lock.error());
    // A null document records a deletion. The name given to lock_document is the one that shows up
    // in the text of its refusals.
    auto clock = sync::record_change(document, "device-1", "Collection Orders", s, *tx, *lock);
    if (!clock) return clock;
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return clock;
  }

  // Answers JSON null unless the query gives exactly one row with a value, so a missing or doubled
  // row fails the comparison with an expected document instead of throwing.
  json stored_json(std::string_view sql, const Uuid& id) {
    auto rows = run(db->admin(), sql, {pg::uuid(id)});
    if (rows.size() != 1 || rows.is_null(0, 0)) return nullptr;
    return json::parse(rows.json_text(0, 0).value());
  }

  std::int64_t head() {
    // max over no rows is NULL, so a workspace without a head row reads as -1 and can't be
    // confused with a head at 0.
    return count(db->admin(), "SELECT COALESCE(max(sequence), -1) FROM sync_heads WHERE workspace_id = $1",
                 {pg::uuid(tenant.workspace)});
  }

  // The tenant supplies the organisation, workspace and account ids the tests compare against.
  // Members are destroyed in reverse order, so the connection and the storage go before the
  // Database they came from.
  Tenant tenant;
  std::optional<Database> db;
  std::optional<api_store::PgStorage> storage;
  std::optional<pg::Connection> connection;
};

TEST_F(Recording, TheFirstChangeMakesTheHeadAndIsHeardOnlyAfterItsCommit) {
  // Listening has to start before the change: PostgreSQL hands a session only the notifications
  // committed after it began to listen.
  Listener listener(*db);
  EXPECT_EQ(head(), -1);
  const Uuid id = Uuid::new_v4();
  const json document = {{"name", "Orders"}, {"format", 2}};

  auto tx = api_store::tenancy::begin(*connection, tenant.organisation);
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  auto lock = sync::lock_document(*storage, *tx, id, "Collection Orders", sync::Kind::Collection);
  ASSERT_TRUE(lock.has_value()) << lock.error().message();
  // The lock of an unknown document starts both counters at 0, and record_change makes them 1. The
  // sequence counts the changes of the workspace, the clock those of this one document.
  EXPECT_EQ(lock->sequence, 0);
  EXPECT_EQ(lock->clock, 0);
  EXPECT_FALSE(lock->exists);
  EXPECT_EQ(lock->previous, nullptr);
  auto clock = sync::record_change(&document, "device-1", "Collection Orders", *storage, *tx, *lock);
  ASSERT_TRUE(clock.has_value()) << clock.error().message();
  EXPECT_EQ(*clock, 1);
  // This check must stand between record_change and commit, as it is the only moment that tells a
  // notification bound to the commit from one sent at once.
  EXPECT_TRUE(listener.quiet()) << "a notification before the commit";
  ASSERT_TRUE(tx->commit().has_value());

  EXPECT_EQ(listener.next(), sync::notification(tenant.organisation, tenant.workspace, 1));
  // The line above compares two results of the same function and would still pass if the format
  // changed. The literal text fixes the exact payload: member order, no spaces, and the nil UUID
  // in "from". The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(sync::notification(tenant.organisation, tenant.workspace, 1),
            fmt::format(R"({{"from":"00000000-0000-0000-0000-000000000000","organisation":"{}",)"
                        R"("sync":{{"sequence":1,"workspace":"{}"}}}})",
                        tenant.organisation.to_string(), tenant.workspace.to_string()));
  EXPECT_EQ(head(), 1);
  auto row = run(db->admin(), "SELECT name, clock, deleted, origin FROM collections WHERE id = $1", {pg::uuid(id)});
  ASSERT_EQ(row.size(), 1);
  EXPECT_EQ(row.text(0, 0).value(), "Orders");
  EXPECT_EQ(row.int8(0, 1).value(), 1);
  EXPECT_FALSE(row.boolean(0, 2).value());
  EXPECT_EQ(row.text(0, 3).value(), "device-1");
  // The change row's author is the account, while the collection row's origin above is the device
  // string passed to record_change.
  auto changed = run(db->admin(), "SELECT sequence, kind, revision, author FROM sync_changes WHERE entity_id = $1",
                     {pg::uuid(id)});
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.int8(0, 0).value(), 1);
  EXPECT_EQ(changed.text(0, 1).value(), "collection");
  EXPECT_EQ(changed.int8(0, 2).value(), 1);
  EXPECT_EQ(changed.uuid(0, 3).value(), tenant.account);
}

TEST_F(Recording, TheCollectionsRevisionAndWorkspaceAreTheRecordedOnesInEveryRow) {
  const Uuid id = Uuid::new_v4();
  // Both extra members carry values that must lose. After the second save the clock is 2, so
  // revision 99 becomes 2 and the workspace becomes the tenant's id.
  const json document = {{"name", "Orders"}, {"revision", 99}, {"workspace", "somewhere else"}};
  ASSERT_EQ(change(id, &document).value(), 1);
  ASSERT_EQ(change(id, &document).value(), 2);
  const json expected = {{"name", "Orders"}, {"revision", 2}, {"workspace", tenant.workspace.to_string()}};
  // The same rewritten document is expected in the current row, the revision row and the change
  // row, so a reader of one can't disagree with a reader of another.
  EXPECT_EQ(stored_json("SELECT document FROM collections WHERE id = $1", id), expected);
  EXPECT_EQ(stored_json("SELECT document FROM collection_revisions WHERE collection = $1 AND clock = 2", id), expected);
  EXPECT_EQ(stored_json("SELECT document FROM sync_changes WHERE entity_id = $1 AND revision = 2", id), expected);
}

TEST_F(Recording, ADeletionKeepsTheRowAndASaveOverItContinuesTheClock) {
  const Uuid id = Uuid::new_v4();
  const json document = {{"name", "Orders"}};
  ASSERT_EQ(change(id, &document).value(), 1);
  // A deletion is a change like a save: it takes the next clock, 2, and the next sequence.
  ASSERT_EQ(change(id, nullptr).value(), 2);

  auto row = run(db->admin(), "SELECT name, clock, deleted, document IS NOT NULL FROM collections WHERE id = $1",
                 {pg::uuid(id)});
  ASSERT_EQ(row.size(), 1);
  EXPECT_EQ(row.text(0, 0).value(), "Orders");
  EXPECT_EQ(row.int8(0, 1).value(), 2);
  EXPECT_TRUE(row.boolean(0, 2).value());
  EXPECT_TRUE(row.boolean(0, 3).value()) << "the last document stays";
  // The change row of a deletion carries no document, and its size is 0 rather than NULL.
  auto deletion = run(db->admin(), "SELECT document IS NULL, size FROM sync_changes WHERE entity_id = $1 AND revision = 2",
                      {pg::uuid(id)});
  ASSERT_EQ(deletion.size(), 1);
  EXPECT_TRUE(deletion.boolean(0, 0).value());
  EXPECT_EQ(deletion.int8(0, 1).value(), 0);
  // Two changes but one revision row: the deletion adds none, so clock 2 has no entry in
  // collection_revisions.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collection_revisions WHERE collection = $1", {pg::uuid(id)}), 1);

  {
    // The inner scope ends this transaction without a commit before change() begins its own on the
    // same connection.
    auto tx = api_store::tenancy::begin(*connection, tenant.organisation);
    ASSERT_TRUE(tx.has_value());
    auto lock = sync::lock_document(*storage, *tx, id, "Collection Orders", sync::Kind::Collection);
    ASSERT_TRUE(lock.has_value());
    // A deleted document still exists for the lock but has no previous content, unlike an unknown
    // one, where exists is false too. The clock of 2 is what the next save builds on.
    EXPECT_TRUE(lock->exists);
    EXPECT_EQ(lock->previous, nullptr);
    EXPECT_EQ(lock->clock, 2);
  }
  const json renamed = {{"name", "Sales"}};
  ASSERT_EQ(change(id, &renamed).value(), 3);
  // The aggregates give one row whatever matches, and a count of 1 shows that the save reused the
  // deleted row and cleared its flag.
  auto saved = run(db->admin(), "SELECT count(*), bool_or(deleted), max(name) FROM collections WHERE id = $1",
                   {pg::uuid(id)});
  EXPECT_EQ(saved.int8(0, 0).value(), 1);
  EXPECT_FALSE(saved.boolean(0, 1).value());
  EXPECT_EQ(saved.text(0, 2).value(), "Sales");
  // Save, deletion and save took sequences 1, 2 and 3.
  EXPECT_EQ(head(), 3);
}

TEST_F(Recording, DocumentsThatAreNotObjectsAreStoredAsGiven) {
  // An array, a text, a number and a boolean have no members, so no revision or workspace can be
  // written into them and they must come back exactly as given.
  const json cases[] = {json::array({1, 2}), json("text"), json(42), json(true)};
  for (const json& document : cases) {
    SCOPED_TRACE(document.dump());
    const Uuid id = Uuid::new_v4();
    ASSERT_EQ(change(id, &document).value(), 1);
    EXPECT_EQ(stored_json("SELECT document FROM collections WHERE id = $1", id), document);
    EXPECT_EQ(stored_json("SELECT document FROM sync_changes WHERE entity_id = $1", id), document);
    // The insert has no name to take: the empty text.
    auto named = run(db->admin(), "SELECT name FROM collections WHERE id = $1", {pg::uuid(id)});
    EXPECT_EQ(named.text(0, 0).value(), "");
    // An update without a name keeps the one stored.
    const json first = {{"name", "Kept"}};
    // A second id is needed, because the row of the first was inserted with the empty name and has
    // none to keep.
    const Uuid other = Uuid::new_v4();
    ASSERT_TRUE(change(other, &first).has_value());
    ASSERT_TRUE(change(other, &document).has_value());
    EXPECT_EQ(run(db->admin(), "SELECT name FROM collections WHERE id = $1", {pg::uuid(other)}).text(0, 0).value(),
              "Kept");
  }
}

TEST_F(Recording, AnEnvironmentChangeHasItsKindAndNoRevisionRow) {
  const Uuid id = Uuid::new_v4();
  // The revision of 5 differs from the clock of 1 on purpose: were environments rewritten as
  // collections are, it would come back as 1.
  const json document = {{"name", "Dev"}, {"revision", 5}};
  ASSERT_EQ(change(id, &document, sync::Kind::Environment).value(), 1);
  EXPECT_EQ(stored_json("SELECT document FROM environments WHERE id = $1", id), document) << "stored unchanged";
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collection_revisions"), 0);
  auto kind = run(db->admin(), "SELECT kind FROM sync_changes WHERE entity_id = $1", {pg::uuid(id)});
  EXPECT_EQ(kind.text(0, 0).value(), "environment");
}

TEST_F(Recording, LockingRefusesOtherWorkspacesAndWritesNothing) {
  const Uuid id = Uuid::new_v4();
  const json document = {{"name", "Orders"}};
  // This change is committed in the fixture's own workspace, so the id is taken when the sibling
  // workspace tries it.
  ASSERT_TRUE(change(id, &document).has_value());

  Tenant sibling{tenant.organisation, Uuid::new_v4(), tenant.account};
  auto in_sibling = db->storage(sibling);
  Tenant stranger{Uuid::new_v4(), Uuid::new_v4(), tenant.account};
  // The workspace does get registered, so the refusal further down comes from its belonging to
  // another organisation and not from its absence.
  db->add_workspace(stranger.organisation, stranger.workspace);
  // The organisation's own id for a workspace of another organisation.
  Tenant borrowed{tenant.organisation, stranger.workspace, tenant.account};
  auto borrowing = db->storage(borrowed, 1, false);

  struct Case {
    const char* name;
    const api_store::PgStorage* storage;
    const char* message;
  };
  // The two messages differ, so each case also shows which check refused it.
  const Case cases[] = {
      {"an id of another workspace", &in_sibling, "Collection Orders was changed elsewhere. Reload it and try again."},
      {"a workspace of another organisation", &borrowing, "The workspace does not exist."},
  };
  // Created after the first change has committed, so that change's notification can't disturb the
  // check for silence.
  Listener listener(*db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = change(id, &document, sync::Kind::Collection, c.storage);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), c.message);
    // A head row made while locking would have to vanish with the refused transaction, so neither
    // workspace may show one.
    EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_heads WHERE workspace_id = $1",
                    {pg::uuid(c.storage->workspace)}),
              0);
  }
  // The one row is the accepted change from the start of the test.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_changes"), 1);
  EXPECT_TRUE(listener.quiet());
  EXPECT_TRUE(connection->idle()) << "the refused transactions were rolled back";
}

TEST_F(Recording, TheSizeIsTheCompactSortedJsonThatPythonWrites) {
  // The cases cover key order at two levels, empty containers, characters outside ASCII, escaped
  // quotes and control characters, a number beyond 32 bits, and objects inside an array.
  const json cases[] = {
      json{{"name", "Orders"}},
      json{{"zeta", 1}, {"alpha", {{"b", json::array({1, "two", nullptr, false})}, {"a", json::object()}}}},
      json{{"name", "Ünïcødé ☃ 𝄞"}, {"quote", "a \"b\" \\ c\n\t\u0001"}, {"slash", "/"}},
      json{{"deep", {{"deeper", {{"deepest", json::array({json::array({json::array()})})}}}}}, {"n", -12345678901}},
      json::array({json{{"b", 1}, {"a", 2}}, "x"}),
  };
  for (const json& document : cases) {
    SCOPED_TRACE(document.dump());
    const Uuid id = Uuid::new_v4();
    ASSERT_TRUE(change(id, &document).has_value());
    auto row = run(db->admin(), "SELECT document, size FROM sync_changes WHERE entity_id = $1", {pg::uuid(id)});
    ASSERT_EQ(row.size(), 1);
    const std::int64_t size = row.int8(0, 1).value();
    // The size is that of the stored document, not of the one passed in. The first case is 17
    // characters in compact form, but its stored form also has the revision and workspace members,
    // and these count. The expected value is therefore worked out from the document read back.
    EXPECT_EQ(size, python_compact_size(row.json_text(0, 0).value()));
    // The second check holds compact_size to the same number, so the C++ and the Python way of
    // counting agree on what the database returned.
    EXPECT_EQ(size, sync::compact_size(stored_json("SELECT document FROM sync_changes WHERE entity_id = $1", id)));
  }
}

// Ends the open transaction's session between its change row and its commit.
struct SessionEnd {
  const char* name;
  bool terminate_backend;  // false: the client process dies
};

struct RecordingCrash : Recording, ::testing::WithParamInterface<SessionEnd> {
  // Crash tests need a server that keeps PostgreSQL's durable settings.
  PostgresServer& server() override { return PostgresServer::durable(); }
};

TEST_P(RecordingCrash, NothingRemainsAndNoNotificationIsHeard) {
  Listener listener(*db);
  const Uuid id = Uuid::new_v4();
  const json document = {{"name", "Orders"}};
  if (GetParam().terminate_backend) {
    // On a pooled connection, as an operation would run it.
    const std::string admin = db->server().conninfo(db->name(), "postgres");
    pg::Pool pool = storage->pool;
    // Setup failures come back as errors, while the outcome of the commit comes back as a bool.
    // The checks below can thus tell a test that never reached the commit from a commit that
    // failed as expected.
    auto running = pool.run([&](pg::Connection& c) -> pg::Out<bool> {
      auto tx = api_store::tenancy::begin(c, tenant.organisation);
      if (!tx) return std::unexpected(tx.error());
      auto lock = sync::lock_document(*storage, *tx, id, "Collection Orders", sync::Kind::Collection);
      if (!lock) return std::unexpected(lock.error());
      auto clock = sync::record_change(&document, "device-1", "Collection Orders", *storage, *tx, *lock);
      if (!clock) return std::unexpected(clock.error());
      // The order comes from a second session, because the pooled one is in the middle of its
      // transaction.
      pg::Connection killer = must_connect(admin);
      run(killer, "SELECT pg_terminate_backend($1)", {pg::Param{pg::Type::int4, std::to_string(c.backend_pid())}});
      // The change is recorded by now and only the commit is left, which has to report the lost
      // session.
      return tx->commit().has_value();
    });
    auto committed = command_test::runtime().block_on(std::move(running));
    ASSERT_TRUE(committed.has_value());
    ASSERT_TRUE(committed->has_value()) << committed->error().message();
    EXPECT_FALSE(**committed) << "a commit on a terminated session";
  } else {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string conninfo = db->app_conninfo();
    // Copied before the fork. The child opens its own connection with these, since using the
    // parent's inherited socket would mix two processes into one session.
    const api_store::PgStorage ids = *storage;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The client: records the change, tells its backend's id, and waits to be killed.
      auto c = pg::Connection::connect(conninfo);
      // 0 stands for failure, so the parent gets an answer on every path on which the child stays
      // alive.
      int pid = 0;
      if (c) {
        auto tx = api_store::tenancy::begin(*c, ids.organisation);
        if (tx) {
          auto lock = sync::lock_document(ids, *tx, id, "Collection Orders", sync::Kind::Collection);
          if (lock && sync::record_change(&document, "device-1", "Collection Orders", ids, *tx, *lock)) {
            pid = c->backend_pid();
          }
          (void)::write(ready[1], &pid, sizeof pid);
          // The child waits inside the transaction's scope, and SIGKILL runs no destructors. The
          // server therefore sees a socket close, not an orderly rollback.
          for (;;) ::pause();
        }
      }
      (void)::write(ready[1], &pid, sizeof pid);
      ::_exit(1);
    }
    ::close(ready[1]);
    int backend = 0;
    // The parent has closed its own write end, so if the child dies without writing, read returns
    // 0 bytes and the assertion fails instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &backend, sizeof backend), static_cast<ssize_t>(sizeof backend));
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child has been killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_NE(backend, 0) << "the client did not record its change";
    // The server ends the session when it sees the socket close.
    for (int i = 0; i < 500 && count(db->admin(), "SELECT count(*) FROM pg_stat_activity WHERE pid = $1",
                                     {pg::Param{pg::Type::int4, std::to_string(backend)}}) > 0;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // For a killed client the loop above has waited up to 500 times 10 ms, about 5 seconds, for the
  // backend to go. Uncommitted rows would be invisible to the admin session anyway, but a backend
  // still alive could hold up the next change with its locks.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collections"), 0);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collection_revisions"), 0);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_changes"), 0);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_heads"), 0);
  EXPECT_TRUE(listener.quiet());

  // The next change through the storage's pool is the first one.
  const std::size_t opened = storage->pool.opened();
  // The same document is saved again by the path an operation takes, with the commit made inside
  // the callback.
  auto saving = api_store::tenancy::scope(*storage, [&](pg::Transaction& tx) -> pg::Out<std::int64_t> {
    auto lock = sync::lock_document(*storage, tx, id, "Collection Orders", sync::Kind::Collection);
    if (!lock) return std::unexpected(lock.error());
    auto clock = sync::record_change(&document, "device-1", "Collection Orders", *storage, tx, *lock);
    if (clock && !tx.commit()) return std::unexpected(pg::failure("commit"));
    return clock;
  });
  auto saved = command_test::runtime().block_on(std::move(saving));
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->has_value()) << saved->error().message();
  // The lost attempt used up no clock value: the document starts at 1 as if it had not been tried.
  EXPECT_EQ(**saved, 1);
  // Only this case ran its transaction on the pool; the forked client had a connection of its own.
  if (GetParam().terminate_backend) {
    EXPECT_EQ(storage->pool.opened(), opened + 1) << "the dead connection was dropped";
  }
  // Sequence 1 shows there is no gap. A PostgreSQL sequence object would not take its number back
  // on rollback and would give 2 here. It is also the first thing this listener hears, although it
  // was listening through the crash.
  EXPECT_EQ(listener.next(), sync::notification(tenant.organisation, tenant.workspace, 1));
}

// The parameter's name becomes part of the test's name, so it must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SessionEnds, RecordingCrash,
                         ::testing::Values(SessionEnd{"backend_terminated", true}, SessionEnd{"client_killed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a crash of the server itself leaves: every change whose commit was acknowledged, with its
// revision, its change row and the head, on a server that runs with PostgreSQL's durable
// defaults (the shared one trades them for speed, so it could show nothing here).
struct ServerCrash : Recording {
  PostgresServer& server() override { return PostgresServer::durable(); }
};

TEST_F(ServerCrash, EveryAcknowledgedChangeSurvivesAServerCrash) {
  // The settings are checked first, because without them the counts after the restart would say
  // nothing about durability.
  EXPECT_EQ(run(db->admin(), "SHOW fsync").text(0, 0).value_or(""), "on");
  EXPECT_EQ(run(db->admin(), "SHOW synchronous_commit").text(0, 0).value_or(""), "on");
  EXPECT_EQ(run(db->admin(), "SHOW full_page_writes").text(0, 0).value_or(""), "on");
  const json document = {{"name", "Orders"}};
  std::vector<Uuid> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(Uuid::new_v4());
    // Each change commits in a transaction of its own, and the assertion makes sure that all 20
    // were acknowledged before the crash.
    auto clock = change(ids.back(), &document);
    ASSERT_TRUE(clock.has_value()) << clock.error().message();
  }
  // The crash ends every session, so the old connection is dropped first, and the admin connection
  // is renewed before the counts.
  connection.reset();
  ASSERT_TRUE(db->server().crash_and_restart()) << db->server().why();
  db->reconnect_admin();
  // Twenty different ids with one save each give 20 rows in each of the three tables, and the
  // workspace's sequence stands at 20 while each document's clock is 1.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_changes"), 20);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collection_revisions"), 20);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collections"), 20);
  EXPECT_EQ(head(), 20);
  // And the organisation goes on where it stopped.
  connection.emplace(db->app_connection());
  auto next = change(Uuid::new_v4(), &document);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  // The sequence goes from 20 to 21, so the restart neither skips a number nor hands one out
  // twice.
  EXPECT_EQ(head(), 21);
}
}  // namespace QUENLADE_FILE_ID
