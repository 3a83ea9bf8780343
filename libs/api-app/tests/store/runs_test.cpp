// The stored runs of a workspace: the row a start writes and the pruning to the newest 100, the
// result rows and their counts, the lookups by iteration and request, and the rows that do not
// read.

#include "api_app/store/run_ends.hpp"
#include "api_app/store/runs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "store_fixture.hpp"

namespace store_test {
namespace QUENLADE_FILE_ID {

namespace runs = api_app::store::runs;
using api_app::store::Uuid;
using api_core::run::RunStatus;
using api_core::time::OffsetDateTime;

struct Opened {
  TempDir dir;
  Store store;
  Opened() : store(open(dir.path / "quenlade.db")) {}
  static Store open(const fs::path& p) {
    auto s = wait(Store::open(p));
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return std::move(*s);
  }
  fs::path db() const { return dir.path / "quenlade.db"; }
};

Uuid id_of(int n) {
  return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

runs::RunSummary summary_at(int n, std::int64_t second) {
  runs::RunSummary s;
  s.id = id_of(n);
  s.collection_id = id_of(n % 2 == 0 ? 1000 : 1001);
  s.name = fmt::format("run {}", n);
  s.environment_name = n == 1 ? std::optional<std::string>("Staging") : std::nullopt;
  s.status = RunStatus::running;
  s.started_at = OffsetDateTime::from_unix_nanos(second * 1'000'000'000);
  s.iterations = 2;
  s.planned = 4;
  return s;
}

api_core::run::RunResult result_of(int request, std::uint64_t iteration, RunStatus status) {
  api_core::run::RunResult r;
  r.request_id = id_of(request);
  r.name = fmt::format("request {}", request);
  r.iteration = iteration;
  r.status = status;
  return r;
}

// From here on the store refuses the result row at `position`, as a full disk would.
void refuse_result_at(const fs::path& db, int position) {
  exec(db, fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON run_results WHEN new.position = {} "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                       position));
}

// An end the store refuses is kept and goes out after the next commit of any write, without a
// read of runs to carry it: errored, with the refusal's text, whatever the run came to.
TEST(StoreRuns, ARefusedEndIsWrittenAfterTheNextCommit) {
  Opened o;
  const runs::RunSummary s = summary_at(1, 100);
  ASSERT_TRUE(wait(runs::insert_run(o.store, s)).has_value());
  exec(o.db(), "CREATE TRIGGER refuse BEFORE UPDATE ON runs BEGIN "
               "SELECT RAISE(ABORT, 'database or disk is full'); END");
  const OffsetDateTime end = OffsetDateTime::from_unix_nanos(200'000'000'000);
  auto refused = wait(runs::finish_run(o.store, s.id, RunStatus::passed, end));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(o.store.unwritten_ends().any());
  exec(o.db(), "DROP TRIGGER refuse");
  ASSERT_TRUE(wait(o.store.set_setting("appearance", nlohmann::json("dark"))).has_value());
  // The write after that commit runs on a connection of its own, within moments.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (o.store.unwritten_ends().any() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_FALSE(o.store.unwritten_ends().any());
  EXPECT_EQ(rows(o.db(), "SELECT status, finished_at, error FROM runs"),
            std::vector<std::string>{"errored|200000000000|" + refused.error().message()});
}

TEST(StoreRuns, WritesReadsAndCountsARun) {
  Opened o;
  const runs::RunSummary s = summary_at(1, 100);
  ASSERT_TRUE(wait(runs::insert_run(o.store, s)).has_value());
  api_core::run::RunResult failing = result_of(7, 1, RunStatus::passed);
  failing.assertions = {{"a", false, std::nullopt, std::nullopt, std::nullopt}};
  const api_core::run::RunResult results[] = {result_of(7, 0, RunStatus::passed),
                                              result_of(8, 0, RunStatus::errored), failing};
  for (std::int64_t i = 0; i < 3; ++i)
    ASSERT_TRUE(wait(runs::insert_result(o.store, s.id, i, results[i])).has_value());

  auto running = wait(runs::run(o.store, s.id));
  ASSERT_TRUE(running.has_value() && running->has_value());
  runs::RunSummary expected = s;
  expected.passed = 1;
  expected.failed = 2;
  EXPECT_EQ(**running, expected);

  const OffsetDateTime end = OffsetDateTime::from_unix_nanos(200'000'000'000);
  ASSERT_TRUE(wait(runs::finish_run(o.store, s.id, RunStatus::failed, end)).has_value());
  auto finished = wait(runs::run(o.store, s.id));
  EXPECT_EQ((*finished)->status, RunStatus::failed);
  EXPECT_EQ((*finished)->finished_at, end);

  auto stored = wait(runs::results(o.store, s.id));
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[2], failing);

  auto one = wait(runs::result(o.store, s.id, 1, id_of(7)));
  ASSERT_TRUE(one.has_value() && one->has_value());
  EXPECT_EQ(**one, failing);
  auto never = wait(runs::result(o.store, s.id, 5, id_of(7)));
  EXPECT_EQ(*never, std::nullopt);
  auto none = wait(runs::run(o.store, id_of(99)));
  EXPECT_EQ(*none, std::nullopt);
}

// The run's writer adds up what each batch stored; the run it reads with those counts is the run
// that counting its rows gives.
TEST(StoreRuns, ABatchOfResultsCountsWhatItStoredAsTheRowsCount) {
  Opened o;
  const runs::RunSummary s = summary_at(1, 100);
  ASSERT_TRUE(wait(runs::insert_run(o.store, s)).has_value());
  api_core::run::RunResult failing = result_of(7, 1, RunStatus::passed);
  failing.assertions = {{"a", false, std::nullopt, std::nullopt, std::nullopt}};
  auto first = wait(runs::insert_results(
      o.store, s.id, 0,
      {result_of(7, 0, RunStatus::passed), result_of(8, 0, RunStatus::errored), failing}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (runs::ResultCounts{1, 2}));
  auto second = wait(runs::insert_results(o.store, s.id, 3, {result_of(7, 1, RunStatus::passed)}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (runs::ResultCounts{1, 0}));

  auto counted = wait(runs::run(o.store, s.id));
  auto given = wait(runs::run_counted(o.store, s.id, {2, 2}));
  ASSERT_TRUE(counted.has_value() && counted->has_value());
  ASSERT_TRUE(given.has_value() && given->has_value());
  EXPECT_EQ((*counted)->passed, 2u);
  EXPECT_EQ((*counted)->failed, 2u);
  EXPECT_EQ(**given, **counted);
  EXPECT_EQ(*wait(runs::run_counted(o.store, id_of(99), {})), std::nullopt);
}

// A batch several INSERT statements long lands whole and in order, each row counted once; a row
// refused in the middle of one of them leaves none of its batch behind.
TEST(StoreRuns, ABatchOfManyRowsIsStoredWholeOrNotAtAll) {
  Opened o;
  const runs::RunSummary s = summary_at(1, 100);
  ASSERT_TRUE(wait(runs::insert_run(o.store, s)).has_value());
  std::vector<api_core::run::RunResult> batch;
  for (int i = 0; i < 37; ++i)
    batch.push_back(result_of(i, static_cast<std::uint64_t>(i),
                              i % 5 == 0 ? RunStatus::failed : RunStatus::passed));
  auto stored = wait(runs::insert_results(o.store, s.id, 0, batch));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, (runs::ResultCounts{29, 8}));
  auto read = wait(runs::results(o.store, s.id));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(*read == batch);

  refuse_result_at(o.db(), 58);
  auto refused = wait(runs::insert_results(o.store, s.id, 37, batch));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("database or disk is full"), std::string::npos);
  EXPECT_EQ(rows(o.db(), "SELECT count(*), min(position), max(position) FROM run_results"),
            std::vector<std::string>{"37|0|36"});
}

// Results of a megabyte and more: a batch past the commit size goes on in commits of its own,
// a refusal keeping the commits before it, and the read takes them back a page at a time, every
// result once and in order.
TEST(StoreRuns, LargeResultsAreCommittedAndReadBackInPartsWholeAndInOrder) {
  Opened o;
  const runs::RunSummary s = summary_at(1, 100);
  ASSERT_TRUE(wait(runs::insert_run(o.store, s)).has_value());
  // Three of these pass a commit's size, two a page's.
  const std::size_t large = runs::kResultCommitBytes / 3 + 1;
  static_assert(runs::kResultPageBytes < runs::kResultCommitBytes);
  std::vector<api_core::run::RunResult> batch;
  for (int i = 0; i < 5; ++i) {
    batch.push_back(result_of(7, static_cast<std::uint64_t>(i), RunStatus::passed));
    batch.back().name = std::string(large, static_cast<char>('a' + i));
  }
  auto stored = wait(runs::insert_results(o.store, s.id, 0, batch));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, (runs::ResultCounts{5, 0}));
  auto read = wait(runs::results(o.store, s.id));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_TRUE(*read == batch);

  // The next batch's fifth row is refused: its first commit (three rows) stays.
  refuse_result_at(o.db(), 9);
  auto refused = wait(runs::insert_results(o.store, s.id, 5, batch));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("database or disk is full"), std::string::npos);
  EXPECT_EQ(rows(o.db(), "SELECT count(*), min(position), max(position) FROM run_results"),
            std::vector<std::string>{"8|0|7"});
  auto counted = wait(runs::run(o.store, s.id));
  ASSERT_TRUE(counted.has_value() && counted->has_value());
  EXPECT_EQ((*counted)->passed, 8u);
}

TEST(StoreRuns, KeepsTheNewestHundredRunsWithTheirResultsAndListsThemNewestFirst) {
  Opened o;
  for (int n = 1; n <= 101; ++n) {
    ASSERT_TRUE(wait(runs::insert_run(o.store, summary_at(n, n))).has_value());
    if (n == 1) {
      ASSERT_TRUE(
          wait(runs::insert_result(o.store, id_of(1), 0, result_of(1, 0, RunStatus::passed)))
              .has_value());
    }
  }
  auto all = wait(runs::list(o.store, std::nullopt));
  ASSERT_EQ(all->size(), 100u);
  EXPECT_EQ(all->front().id, id_of(101));
  EXPECT_EQ(all->back().id, id_of(2));
  EXPECT_EQ(*wait(runs::run(o.store, id_of(1))), std::nullopt);
  EXPECT_TRUE(wait(runs::results(o.store, id_of(1)))->empty());
  auto even = wait(runs::list(o.store, id_of(1000)));
  ASSERT_EQ(even->size(), 50u);
  EXPECT_EQ(even->front().id, id_of(100));
  EXPECT_TRUE(wait(runs::list(o.store, id_of(5)))->empty());
}

TEST(StoreRuns, RowsThatDoNotReadFailTheRead) {
  Opened o;
  ASSERT_TRUE(wait(runs::insert_run(o.store, summary_at(1, 1))).has_value());
  ASSERT_TRUE(wait(runs::insert_run(o.store, summary_at(2, 2))).has_value());
  exec(o.db(), fmt::format("UPDATE runs SET planned = -5 WHERE id = '{}';"
                           "UPDATE runs SET status = 'paused' WHERE id = '{}';"
                           "INSERT INTO run_results VALUES ('{}', 0, 1, '{{\"name\": 1}}');",
                           id_of(1).to_string(), id_of(2).to_string(), id_of(1).to_string()));
  auto negative = wait(runs::run(o.store, id_of(1)));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ((*negative)->planned, 0u);
  auto paused = runtime().block_on(runs::run(o.store, id_of(2)));
  ASSERT_TRUE(paused.has_value());
  EXPECT_FALSE(paused->has_value());
  auto listed = runtime().block_on(runs::list(o.store, std::nullopt));
  EXPECT_FALSE(listed->has_value());
  auto documents = runtime().block_on(runs::results(o.store, id_of(1)));
  EXPECT_FALSE(documents->has_value());
}

}  // namespace QUENLADE_FILE_ID
}  // namespace store_test
