// Writers at the same time in one workspace: the change sequence stays gapless, and of two saves
// made from one revision exactly one lands.

#include <gtest/gtest.h>

#include <thread>

#include "../command/command_fixture.hpp"
#include "api_app/storage.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace storage = api_app::storage;
using nlohmann::json;

// The random id is fixed here, before the insert, so later saves of the same object address the
// same row.
api_core::model::tree::Collection named(std::string name) {
  api_core::model::tree::Collection c;
  c.id = Uuid::new_v4();
  c.name = std::move(name);
  return c;
}

TEST(OrganisationWriters, EightTasksOfFiftySavesNumberTheirChangesOneToFourHundred) {
  SKIP_WITHOUT_POSTGRES();
  Database db;
  Tenant tenant;
  storage::Storage facade(db.storage(tenant, 8));
  constexpr int kTasks = 8;
  constexpr int kSaves = 50;

  // The lambda captures nothing. The facade and n are parameters, which the coroutine frame
  // copies, so they outlive every suspension.
  auto writer = [](storage::Storage facade, int n) -> api_runtime::Future<std::string> {
    auto c = named(fmt::format("Writer {}", n));
    auto inserting = storage::insert_collection(facade, c);
    auto revision = co_await std::move(inserting);
    if (!revision) co_return revision.error().message();
    // Starts at 1 because the insert counts as the first of the fifty saves: it gives revision 1,
    // and the 49 saves from here bring the collection to revision 50.
    for (int i = 1; i < kSaves; ++i) {
      c.description = fmt::format("save {}", i);
      auto saving = storage::save_collection(facade, c, *revision);
      revision = co_await std::move(saving);
      if (!revision) co_return revision.error().message();
    }
    co_return std::string();
  };
  std::vector<api_runtime::Task<std::string>> tasks;
  // All eight tasks are spawned before the first is waited for; waiting inside this loop would run
  // the writers one after another.
  for (int n = 0; n < kTasks; ++n) tasks.push_back(command_test::runtime().spawn(writer(facade, n)));
  for (auto& task : tasks) {
    auto failure = task.wait_blocking();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "");
  }

  // Together these four numbers prove there is no gap: 400 rows with 400 distinct values between 1
  // and 400 leave no number unused. The count alone would miss a duplicate or a jump.
  auto numbers = run(db.admin(), "SELECT count(*), count(DISTINCT sequence), min(sequence), max(sequence) "
                                 "FROM sync_changes WHERE workspace_id = $1",
                     {pg::uuid(tenant.workspace)});
  ASSERT_EQ(numbers.size(), 1);
  EXPECT_EQ(numbers.int8(0, 0).value(), kTasks * kSaves);
  EXPECT_EQ(numbers.int8(0, 1).value(), kTasks * kSaves);
  EXPECT_EQ(numbers.int8(0, 2).value(), 1);
  EXPECT_EQ(numbers.int8(0, 3).value(), kTasks * kSaves);
  EXPECT_EQ(count(db.admin(), "SELECT sequence FROM sync_heads WHERE workspace_id = $1", {pg::uuid(tenant.workspace)}),
            kTasks * kSaves);
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM collections WHERE clock = $1", {pg::int8(kSaves)}), kTasks);
}

TEST(OrganisationWriters, OfTwoSavesFromOneRevisionOneWinsAndTheOtherIsToldItChanged) {
  SKIP_WITHOUT_POSTGRES();
  Database db;
  Tenant tenant;
  storage::Storage facade(db.storage(tenant, 4));
  auto c = named("Orders");
  ASSERT_EQ(command_test::runtime().block_on(storage::insert_collection(facade, c)).value().value(), 1);

  // Both saves wait behind the workspace's head, so both start from revision 1.
  pg::Connection holder = must_connect(PostgresServer::shared().conninfo(db.name(), "postgres"));
  // The row lock lasts until the transaction ends, so without BEGIN it would be gone as soon as
  // the SELECT finished. FOR UPDATE locks existing rows, hence the insert beforehand.
  run(holder, "BEGIN");
  run(holder, "SELECT sequence FROM sync_heads WHERE workspace_id = $1 FOR UPDATE", {pg::uuid(tenant.workspace)});
  auto first = c;
  first.description = "first";
  auto second = c;
  second.description = "second";
  auto one = command_test::runtime().spawn(storage::save_collection(facade, first, 1));
  auto two = command_test::runtime().spawn(storage::save_collection(facade, second, 1));
  std::int64_t waiting = 0;
  // Polls for at most about ten seconds, 1000 rounds of 10 ms. The holder owns its lock and waits
  // for none, so the expected count is 2, not 3.
  for (int i = 0; i < 1000 && waiting < 2; ++i) {
    waiting = count(db.admin(), "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                    {pg::text(db.name())});
    if (waiting < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not an ASSERT, so that the COMMIT below still runs and releases both saves when the count
  // falls short.
  EXPECT_EQ(waiting, 2);
  run(holder, "COMMIT");

  auto a = one.wait_blocking().value();
  auto b = two.wait_blocking().value();
  // Either save may win. Unequal results rule out both landing and both failing, which the
  // dereferences of a, b and lost below rely on.
  ASSERT_NE(a.has_value(), b.has_value()) << "exactly one save lands";
  const auto& lost = a ? b : a;
  EXPECT_EQ((a ? *a : *b), 2);
  EXPECT_EQ(lost.error().message(), "Collection Orders was changed elsewhere. Reload it and try again.");
  const std::string winner = a ? "first" : "second";

  auto stored = command_test::runtime().block_on(storage::collection(facade, c.id)).value().value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->collection.description, winner);
  // One row at revision 2 with the winner's text shows that the losing save left no change behind.
  auto changes = run(db.admin(), "SELECT document ->> 'description' FROM sync_changes WHERE entity_id = $1 AND revision = 2",
                     {pg::uuid(c.id)});
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.text(0, 0).value(), winner);
}

}  // namespace QUENLADE_FILE_ID
