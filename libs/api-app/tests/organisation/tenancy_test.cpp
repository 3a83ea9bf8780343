// The tenancy scope seen from the server: what each operation sends (with statement logging on),
// that no pooled connection keeps the organisation setting or a transaction past its operation,
// and that each backend of the facade touches only its own database.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "../command/store_app.hpp"
#include "api_app/storage.hpp"
#include "api_store/tenancy.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace storage = api_app::storage;
using nlohmann::json;

// Returns the operation's own result after unwrapping the one that tells whether the task ended
// with a value, so a refused save reaches the test as an ordinary error it can inspect.
template <class T>
T wait(api_runtime::Future<T> op) {
  auto r = command_test::runtime().block_on(std::move(op));
  if (!r) ADD_FAILURE() << "the task ended without a value: " << r.error().message;
  return std::move(*r);
}

// The statements the server logged for `database` and `application`, first lines only, and the
// parameters logged with them.
struct Logged {
  std::vector<std::string> statements;
  std::vector<std::string> parameters;
};

// Reads the whole server log on each call and keeps the lines that begin with
// "database|application|", so it depends on the server writing its log lines with that prefix.
// Further lines of a multi-line statement do not carry the prefix, which is why only first lines
// are collected.
Logged logged(std::string_view database, std::string_view application) {
  std::ifstream in(PostgresServer::shared().log_path());
  const std::string prefix = fmt::format("{}|{}|", database, application);
  Logged out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix)) continue;
    // The server logs a statement under one of two markers, depending on the protocol used to send
    // it: the first for one executed with the extended protocol, the second for a simple query.
    for (std::string_view marker : {"LOG:  execute <unnamed>: ", "LOG:  statement: "}) {
      auto at = line.find(marker);
      if (at != std::string::npos) out.statements.push_back(line.substr(at + marker.size()));
    }
    auto detail = line.find("DETAIL:  parameters: ");
    // 21 is the length of the marker "DETAIL:  parameters: ", so what remains starts at "$1 = ".
    // The two must change together.
    if (detail != std::string::npos) out.parameters.push_back(line.substr(detail + 21));
  }
  return out;
}

// Every line the server logged for `database`.
std::size_t lines_of(std::string_view database) {
  std::ifstream in(PostgresServer::shared().log_path());
  // The closing bar matters: without it "t_50_1" would also count the lines of "t_50_10".
  const std::string prefix = fmt::format("{}|", database);
  std::size_t n = 0;
  std::string line;
  while (std::getline(in, line)) n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

struct Tenancy : ::testing::Test {
  // Skipping here keeps the test body from running, so the bodies may use db without checking it.
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    db.emplace();
    // A database-level setting applies to sessions that start afterwards. It must therefore be
    // made before a test opens its storage, and the admin connection, already open, keeps its old
    // setting.
    run(db->admin(), fmt::format("ALTER DATABASE {} SET log_statement = 'all'", db->name()));
  }
  Tenant tenant;
  std::optional<Database> db;
};

TEST_F(Tenancy, AReadThatFindsNothingStillBeginsSetsTheOrganisationAndCommits) {
  // The application name is this test's own, so the log can be narrowed to this pool, apart from
  // the fixture's statements.
  storage::Storage facade(db->storage(tenant, 1, true, "tenancy_read"));
  auto read = wait(storage::collection(facade, api_core::uuid::Uuid::new_v4()));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_FALSE(read->has_value());

  const Logged log = logged(db->name(), "tenancy_read");
  // The list is compared whole and in order: a missing COMMIT, a read sent before the organisation
  // is set, or an additional statement all fail the test.
  const std::vector<std::string> expected = {
      "BEGIN",
      "SELECT set_config('quenlade.organisation_id', $1, $2)",
      "SELECT document, clock FROM collections",
      "COMMIT",
  };
  EXPECT_EQ(log.statements, expected);
  ASSERT_FALSE(log.parameters.empty());
  // BEGIN has no parameters, so the first logged set belongs to set_config. Its last argument,
  // 't', makes the setting local to the transaction, and so the COMMIT ends it.
  EXPECT_EQ(log.parameters[0], fmt::format("$1 = '{}', $2 = 't'", tenant.organisation.to_string()));
}

TEST_F(Tenancy, NoPooledConnectionKeepsTheSettingOrATransactionAfterAnOperation) {
  // With a single connection, each step and the look that follows it have to use the same backend,
  // so anything a step left behind would be seen.
  api_store::PgStorage single = db->storage(tenant, 1);
  storage::Storage facade(single);
  // The same pool working for a workspace the organisation does not have: its writes fail inside
  // the transaction, after the tenancy statement.
  api_store::PgStorage astray = single;
  // Only the workspace differs. The copy goes on using the same pool, as the count of opened
  // connections at the end confirms.
  astray.workspace = api_core::uuid::Uuid::new_v4();
  storage::Storage lost(astray);

  api_core::model::tree::Collection c;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Orders";
  api_core::model::environment::Environment e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.name = "Dev";
  api_app::store::history::NewEntry entry;
  entry.id = api_core::uuid::Uuid::new_v4();
  entry.at = api_core::time::OffsetDateTime::now_utc();
  entry.exchange.request.url = "https://a.test/";

  struct Step {
    const char* name;
    std::function<bool()> run;  // whether the operation succeeded
  };
  // The order matters. The insert gives revision 1, the stale save expects 7 and is refused, and
  // the next save with 1 succeeds only because the refused one changed nothing. The environment is
  // never stored, since its save goes to the unknown workspace, so deleting it later must answer
  // false; value_or(true) makes an error there count as a failed step.
  const Step steps[] = {
      {"insert", [&] { return wait(storage::insert_collection(facade, c)).has_value(); }},
      {"read", [&] { return wait(storage::collection(facade, c.id)).has_value(); }},
      {"stale save", [&] { return wait(storage::save_collection(facade, c, 7)).has_value(); }},
      {"save", [&] { return wait(storage::save_collection(facade, c, 1)).has_value(); }},
      {"save in a workspace of no one", [&] { return wait(storage::save_environment(lost, e)).has_value(); }},
      {"delete of nothing", [&] { return wait(storage::delete_environment(facade, e.id)).value_or(true) == false; }},
      {"setting", [&] { return wait(storage::set_setting(facade, "density", "compact")).has_value(); }},
      {"history", [&] { return wait(storage::record_history(facade, entry, 10, 10)).has_value(); }},
      {"search", [&] { return wait(storage::search(facade, "orders")).has_value(); }},
  };
  // Matched to the steps by position: the stale save and the save in the unknown workspace are the
  // two that must fail. They show that the error path cleans up as well as the successful one.
  const bool succeeds[] = {true, true, false, true, false, true, true, true, true};
  int first_backend = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(steps[i].run(), succeeds[i]);
    pg::Pool pool = single.pool;
    // Looks at the connection as the next user would get it. The transaction state is checked
    // before any statement is sent, and the setting and the backend's process id are then read
    // together.
    auto looked = wait(pool.run([](pg::Connection& connection) -> pg::Out<std::pair<std::string, int>> {
      if (connection.in_transaction()) return std::unexpected(pg::failure("handed out inside a transaction"));
      auto rows = connection.execute("SELECT current_setting('quenlade.organisation_id', true), pg_backend_pid()");
      if (!rows) return std::unexpected(rows.error());
      // Two layers again: the outer one tells whether the column could be read, the inner one
      // whether it was null. A setting never made reads as null and one that ended with its
      // transaction as an empty string, and both count as not set.
      auto setting = rows->optional_text(0, 0);
      auto pid = rows->int8(0, 1);
      if (!setting || !pid) return std::unexpected(pg::failure("unreadable"));
      return std::pair<std::string, int>(setting->value_or(""), static_cast<int>(*pid));
    }));
    ASSERT_TRUE(looked.has_value()) << looked.error().message();
    EXPECT_EQ(looked->first, "") << "the organisation setting outlived its transaction";
    if (first_backend == 0) first_backend = looked->second;
    // A pool that opened a fresh connection for every operation would pass the check on the
    // setting without proving anything. The same process id throughout rules that out.
    EXPECT_EQ(looked->second, first_backend) << "the same pooled connection";
  }
  EXPECT_EQ(single.pool.opened(), 1u);
}

TEST_F(Tenancy, ATransactionThatFailedNeverPassesForCommittedOrReachesTheNextUser) {
  // A statement fails inside the transaction: the server answers the COMMIT with a rollback.
  pg::Connection direct = db->app_connection();
  {
    auto tx = api_store::tenancy::begin(direct, tenant.organisation);
    ASSERT_TRUE(tx.has_value());
    // Dividing by zero makes the server abort the transaction, which stays open but can no longer
    // commit.
    EXPECT_FALSE(tx->execute("SELECT 1 / 0").has_value());
    auto committed = tx->commit();
    ASSERT_FALSE(committed.has_value()) << "a rolled-back transaction reported as committed";
    EXPECT_EQ(committed.error().message(), "The local database failed: the transaction had failed and was rolled back.");
  }
  // The refused commit must still end the transaction and leave the connection usable.
  EXPECT_TRUE(direct.idle());

  // Work that leaves its transaction open, failed or not, hands the pool a connection to clean.
  api_store::PgStorage single = db->storage(tenant, 1);
  pg::Pool pool = single.pool;
  // The first round leaves a healthy transaction open, the second an aborted one. Both still count
  // as being in a transaction, so the first callback returns true each time.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "open");
    auto left = wait(pool.run([&](pg::Connection& c) -> pg::Out<bool> {
      (void)c.execute("BEGIN");
      (void)c.execute("SELECT set_config('quenlade.organisation_id', $1, true)", {pg::text(tenant.organisation.to_string())});
      if (fail) (void)c.execute("SELECT 1 / 0");
      return c.in_transaction();
    }));
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(*left);
    // The pool has one connection, so this caller follows directly on the work that left its
    // transaction open. Whether the pool rolled back or replaced the connection is not checked,
    // only that no transaction and no organisation are left.
    auto next = wait(pool.run([](pg::Connection& c) -> pg::Out<std::string> {
      if (c.in_transaction()) return std::unexpected(pg::failure("handed out inside a transaction"));
      auto rows = c.execute("SELECT current_setting('quenlade.organisation_id', true)");
      if (!rows) return std::unexpected(rows.error());
      return rows->optional_text(0, 0).value_or(std::nullopt).value_or("");
    }));
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(*next, "");
  }
}

// Every file of the folder with its content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  // Keyed by path with the full bytes as value, so comparing two snapshots shows files that were
  // added, removed or changed. Folders themselves and file times are not compared.
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    out[entry.path().string()] = content.str();
  }
  return out;
}

TEST_F(Tenancy, EachBackendTouchesOnlyItsOwnDatabase) {
  command_test::StoreApp s;
  ASSERT_TRUE(s.app.has_value());
  // One round of reads and writes that runs unchanged on either backend. The ids are made anew on
  // each call, so the second run does not depend on the first; within a run the save relies on the
  // insert having given revision 1.
  auto exercise = [](const storage::Storage& facade) {
    api_core::model::tree::Collection c;
    c.id = api_core::uuid::Uuid::new_v4();
    c.name = "Orders";
    api_core::model::environment::Environment e;
    e.id = api_core::uuid::Uuid::new_v4();
    e.name = "Dev";
    EXPECT_TRUE(wait(storage::insert_collection(facade, c)).has_value());
    EXPECT_TRUE(wait(storage::save_collection(facade, c, 1)).has_value());
    EXPECT_TRUE(wait(storage::collection_list(facade)).has_value());
    EXPECT_TRUE(wait(storage::save_environment(facade, e)).has_value());
    EXPECT_TRUE(wait(storage::environments(facade)).has_value());
    EXPECT_TRUE(wait(storage::set_setting(facade, "density", "compact")).has_value());
    EXPECT_TRUE(wait(storage::setting(facade, "density")).has_value());
    EXPECT_TRUE(wait(storage::search(facade, "orders")).has_value());
    EXPECT_TRUE(wait(storage::history_page(facade, std::nullopt, 10)).has_value());
    EXPECT_TRUE(wait(storage::delete_environment(facade, e.id)).has_value());
  };

  // Taken after the set-up, so that only lines logged during the local run can change the count.
  const std::size_t before = lines_of(db->name());
  exercise(s.app->storage);
  EXPECT_EQ(lines_of(db->name()), before) << "the local store sent something to PostgreSQL";

  // Taken after the local run, which may write to this folder, and before the organisation storage
  // is used.
  const auto files = snapshot(s.dir);
  api_app::App over = s.app->clone_shallow();
  over.storage = storage::Storage(db->storage(tenant));
  exercise(over.storage);
  // Shows that the second run really reached PostgreSQL; otherwise unchanged local files would
  // prove nothing.
  EXPECT_GT(lines_of(db->name()), before);
  EXPECT_EQ(snapshot(s.dir), files) << "the organisation storage touched the local store";
}

}  // namespace QUENLADE_FILE_ID
