#include "api_sql/connection.hpp"
#include "api_sql/migrate.hpp"
#include "api_sql/pool.hpp"

#include <api_runtime/runtime.hpp>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace QUENLADE_FILE_ID {

using api_sql::Connection;
using api_sql::Error;
using api_sql::Migration;
using api_sql::MigrationKind;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("api_sql_test-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  // SQLite removes a connection's -shm and -wal files as it closes, possibly under the walk.
  ~TempDir() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (!error) return;
    }
  }
};

api_sql::ConnectOptions wal(const std::filesystem::path& path) {
  api_sql::ConnectOptions o;
  o.path = path;
  o.journal_mode = "WAL";
  return o;
}

Connection memory() {
  auto c = Connection::open({});
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

std::int64_t count(Connection& c, const std::string& table) {
  std::int64_t n = -1;
  auto r = c.query("SELECT count(*) FROM " + table, {}, [&](const api_sql::Row& row) {
    n = *row.int64(0);
    return std::expected<void, Error>{};
  });
  EXPECT_TRUE(r.has_value());
  return n;
}

TEST(SqlConnection, DecodingFailuresNameTheColumnAndWhatWasFound) {
  auto c = memory();
  struct Case {
    const char* sql;
    int kind;  // 0 int64, 1 text, 2 blob
    const char* message;
  };
  const Case cases[] = {
      {"SELECT NULL AS a", 0,
       "error occurred while decoding: column 0 (\"a\"): expected INTEGER, found NULL"},
      {"SELECT 1 AS b", 1, "error occurred while decoding: column 0 (\"b\"): expected TEXT, found INTEGER"},
      {"SELECT 'x' AS c", 2, "error occurred while decoding: column 0 (\"c\"): expected BLOB, found TEXT"},
  };
  for (const auto& k : cases) {
    std::string got;
    auto r = c.query(k.sql, {}, [&](const api_sql::Row& row) -> std::expected<void, Error> {
      std::optional<Error> e;
      if (k.kind == 0) e = row.int64(0).error();
      if (k.kind == 1) e = row.text(0).error();
      if (k.kind == 2) e = row.blob(0).error();
      return std::unexpected(*e);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), k.message) << k.sql;
  }
}

TEST(SqlConnection, BindsParametersInOrderAndRefusesAWrongCount) {
  auto c = memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a INTEGER, b TEXT, c BLOB, d REAL, e TEXT)"));
  auto n = c.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                     {std::int64_t{7}, std::string("x'); DROP TABLE t; --"),
                      std::vector<std::uint8_t>{0, 1}, 0.5, nullptr});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  auto r = c.query("SELECT a, b, c, e FROM t", {}, [](const api_sql::Row& row) {
    EXPECT_EQ(*row.int64(0), 7);
    EXPECT_EQ(*row.text(1), "x'); DROP TABLE t; --");
    EXPECT_EQ(row.blob(2)->size(), 2u);
    EXPECT_FALSE(row.optional_text(3)->has_value());
    return std::expected<void, Error>{};
  });
  EXPECT_TRUE(r.has_value());
  // Text bound in place is stored as it stood when the statement ran; the kept statement then
  // runs again with other values.
  {
    std::string document(100'000, 'd');
    ASSERT_TRUE(c.execute("INSERT INTO t (a, e) VALUES (?, ?)",
                          {std::int64_t{8}, api_sql::TextInPlace{document}}));
    document.assign(3, 'x');
  }
  ASSERT_TRUE(c.execute("INSERT INTO t (a, e) VALUES (?, ?)", {std::int64_t{9}, std::string("y")}));
  std::vector<std::string> stored;
  ASSERT_TRUE(c.query("SELECT e FROM t WHERE a >= 8 ORDER BY a", {}, [&](const api_sql::Row& row) {
    stored.push_back(*row.text(0));
    return std::expected<void, Error>{};
  }));
  EXPECT_EQ(stored, (std::vector<std::string>{std::string(100'000, 'd'), "y"}));
  auto wrong = c.execute("INSERT INTO t (a) VALUES (?)", {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), Error::Kind::configuration);
  EXPECT_EQ(wrong.error().message(),
            "error with configuration: the statement takes 1 parameters, 0 were given");
}

TEST(SqlConnection, DroppedTransactionAndSavepointRollBack) {
  auto c = memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a INTEGER)"));
  {
    auto tx = api_sql::Transaction::begin(c);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(c, "t"), 0);
  EXPECT_TRUE(c.autocommit());
  {
    auto tx = api_sql::Transaction::begin(c);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)"));
    {
      auto sp = api_sql::Savepoint::begin(c);
      ASSERT_TRUE(sp.has_value());
      ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2)"));
    }
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(c, "t"), 1);
}

// A commit refused (here by a deferred foreign key) leaves the transaction open and in force: the
// caller mends it and commits again, or drops it and everything rolls back. The statements that
// begin and commit are kept on the connection, so each of those runs again after a failure.
TEST(SqlConnection, RefusedCommitLeavesTheTransactionToMendOrDrop) {
  auto c = memory();
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);\n"
      "CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)"));
  for (const bool mend : {true, false, true}) {
    SCOPED_TRACE(mend ? "mended" : "dropped");
    const std::int64_t before = count(c, "child");
    {
      auto tx = api_sql::Transaction::begin(c);
      ASSERT_TRUE(tx.has_value());
      ASSERT_TRUE(c.execute("INSERT INTO child VALUES (?)", {before + 1}));
      auto refused = tx->commit();
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code(), SQLITE_CONSTRAINT_FOREIGNKEY);
      EXPECT_FALSE(c.autocommit());
      if (mend) {
        ASSERT_TRUE(c.execute("INSERT INTO parent VALUES (?)", {before + 1}));
        ASSERT_TRUE(tx->commit().has_value());
      }
    }
    EXPECT_TRUE(c.autocommit());
    EXPECT_EQ(count(c, "child"), before + (mend ? 1 : 0));
  }
  EXPECT_EQ(count(c, "parent"), 2);
}

TEST(SqlConnection, OpensWithForeignKeysWalAndAFileThatIsNoDatabaseFails) {
  TempDir dir;
  auto path = dir.path / "x.db";
  auto c = Connection::open(wal(path));
  ASSERT_TRUE(c.has_value());
  auto r = c->query("PRAGMA foreign_keys", {}, [](const api_sql::Row& row) {
    EXPECT_EQ(*row.int64(0), 1);
    return std::expected<void, Error>{};
  });
  EXPECT_TRUE(r.has_value());
  auto mode = c->query("PRAGMA journal_mode", {}, [](const api_sql::Row& row) {
    EXPECT_EQ(*row.text(0), "wal");
    return std::expected<void, Error>{};
  });
  EXPECT_TRUE(mode.has_value());

  auto junk = dir.path / "junk.db";
  { std::ofstream(junk) << std::string(4096, 'j'); }
  auto bad = Connection::open(wal(junk));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), Error::Kind::database);
  EXPECT_NE(bad.error().message().find("file is not a database"), std::string::npos);

  auto none = wal(dir.path / "none.db");
  none.create = false;
  auto missing = Connection::open(none);
  EXPECT_FALSE(missing.has_value());
}

// Each pragma an option names is set only when the option is given. A statement's own journal
// inside a transaction spills to a temporary file past 64 KiB unless temporary storage is kept
// in memory.
TEST(SqlConnection, PragmasAreSetOnlyWhenAsked) {
  TempDir dir;
  struct Case {
    std::optional<std::string> api_sql::ConnectOptions::*option;
    const char* pragma;
    std::optional<std::string> value;
    std::int64_t expected;  // SQLite's number for the mode
  };
  const Case cases[] = {
      {&api_sql::ConnectOptions::synchronous, "synchronous", std::nullopt, 2},
      {&api_sql::ConnectOptions::synchronous, "synchronous", "NORMAL", 1},
      {&api_sql::ConnectOptions::temp_store, "temp_store", std::nullopt, 0},
      {&api_sql::ConnectOptions::temp_store, "temp_store", "MEMORY", 2},
  };
  for (const auto& c : cases) {
    auto options = wal(dir.path / "s.db");
    options.*c.option = c.value;
    auto opened = Connection::open(options);
    ASSERT_TRUE(opened.has_value());
    std::int64_t mode = -1;
    auto r = opened->query(std::string("PRAGMA ") + c.pragma, {}, [&](const api_sql::Row& row) {
      mode = *row.int64(0);
      return std::expected<void, Error>{};
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(mode, c.expected) << c.pragma << " " << c.value.value_or("default");
  }
}

TEST(SqlConnection, KeptStatementsRunAgainNestedAndPastTheCacheSize) {
  Connection c = memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
  const std::string sum = "SELECT n FROM t WHERE n >= ? ORDER BY n";
  // The same text run again from inside its own row handler gets a statement of its own.
  std::vector<std::int64_t> seen;
  auto outer = c.query(sum, {std::int64_t{2}}, [&](const api_sql::Row& row) {
    seen.push_back(*row.int64(0));
    return c.query(sum, {std::int64_t{3}}, [&](const api_sql::Row& inner) {
      seen.push_back(*inner.int64(0) * 10);
      return std::expected<void, Error>{};
    });
  });
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 30, 3, 30}));

  // A kept statement that failed on its last use runs again cleanly, with new parameters.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE u (n INTEGER UNIQUE)"));
  ASSERT_TRUE(c.execute("INSERT INTO u VALUES (?)", {std::int64_t{1}}));
  EXPECT_FALSE(c.execute("INSERT INTO u VALUES (?)", {std::int64_t{1}}).has_value());
  EXPECT_TRUE(c.execute("INSERT INTO u VALUES (?)", {std::int64_t{2}}).has_value());

  // Many texts, more than are kept, each still answers its own result.
  for (int i = 0; i < 200; ++i) {
    std::int64_t got = -1;
    auto r = c.query("SELECT " + std::to_string(i) + " + count(*) FROM t", {},
                     [&](const api_sql::Row& row) {
                       got = *row.int64(0);
                       return std::expected<void, Error>{};
                     });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(got, i + 3);
  }
  // A kept statement holds no read: another connection's write is seen by the next run.
  EXPECT_EQ(count(c, "t"), 3);
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?)", {std::int64_t{4}}));
  EXPECT_EQ(count(c, "t"), 4);
}

TEST(SqlConnection, KeptStatementsLetAnotherConnectionCheckpointAndWrite) {
  TempDir dir;
  auto path = dir.path / "k.db";
  auto a = Connection::open(wal(path));
  auto b = Connection::open(wal(path));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->execute_batch("CREATE TABLE t (n INTEGER)"));
  ASSERT_TRUE(a->execute("INSERT INTO t VALUES (?)", {std::int64_t{1}}));
  EXPECT_EQ(count(*a, "t"), 1);
  // Were a's kept statements left mid-read, b could neither write past it nor truncate the log.
  ASSERT_TRUE(b->execute("INSERT INTO t VALUES (?)", {std::int64_t{2}}));
  ASSERT_TRUE(b->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::int64_t busy = -1;
  auto r = b->query("PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](const api_sql::Row& row) {
    busy = *row.int64(0);
    return std::expected<void, Error>{};
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(count(*a, "t"), 2);
}

TEST(SqlPool, RunsOffTheWorkersReusesConnectionsAndKeepsToItsLimit) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  api_sql::PoolOptions limits;
  limits.max_connections = 2;
  api_sql::Pool pool(wal(dir.path / "p.db"), limits);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto body = [&]() -> api_runtime::Future<int> {
    std::vector<api_runtime::Task<std::expected<int, Error>>> tasks;
    for (int i = 0; i < 6; ++i) {
      tasks.push_back(rt.spawn(pool.run([&](Connection& c) -> std::expected<int, Error> {
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        return c.ping() ? 1 : 0;
      })));
    }
    int sum = 0;
    for (auto& t : tasks) {
      auto joining = t.join();
      auto r = co_await std::move(joining);
      sum += **r;
    }
    co_return sum;
  };
  auto r = rt.block_on(body());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 6);
  EXPECT_EQ(most.load(), 2);
  EXPECT_LE(pool.idle_connections(), 2u);
  EXPECT_GE(pool.idle_connections(), 1u);

  rt.block_on(pool.close());
  auto after = rt.block_on(pool.run([](Connection&) { return std::expected<int, Error>(1); }));
  ASSERT_TRUE(after.has_value());
  ASSERT_FALSE(after->has_value());
  EXPECT_EQ(after->error().kind(), Error::Kind::pool_closed);
}

// Work on the caller's thread runs only on an idle connection and never waits: with none idle it
// does not run, and a database another connection holds locked answers busy at once, where the
// same connection afterwards waits out its busy timeout again as every pooled one does.
TEST(SqlPool, WorkHereRunsOnAnIdleConnectionAndNeverWaits) {
  TempDir dir;
  api_runtime::Runtime rt(1);
  api_sql::Pool pool(wal(dir.path / "h.db"));
  const auto create = [](Connection& c) { return c.execute_batch("CREATE TABLE t (x INTEGER)"); };
  EXPECT_FALSE(pool.try_run_here(create).has_value()) << "no connection is open yet";
  auto made = rt.block_on(pool.run(create));
  ASSERT_TRUE(made.has_value() && made->has_value());
  const auto insert = [](Connection& c) { return c.execute("INSERT INTO t VALUES (1)"); };
  auto here = pool.try_run_here(insert);
  ASSERT_TRUE(here.has_value());
  ASSERT_TRUE(here->has_value()) << here->error().message();

  auto holder = Connection::open(wal(dir.path / "h.db"));
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE").has_value());
  const auto started = std::chrono::steady_clock::now();
  auto refused = pool.try_run_here([](Connection& c) { return api_sql::Transaction::begin_immediate(c); });
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->has_value());
  EXPECT_TRUE(refused->error().busy()) << refused->error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // The lock goes only once the pool's insert is under way, so that insert meets it held and
  // must wait through its busy timeout, which the refused try above had set to nothing.
  std::atomic<bool> entered = false;
  std::thread release([&] {
    entered.wait(false);
    EXPECT_TRUE(holder->execute_batch("ROLLBACK").has_value());
  });
  auto waited = rt.block_on(pool.run([&](Connection& c) {
    entered = true;
    entered.notify_one();
    return c.execute("INSERT INTO t VALUES (1)");
  }));
  release.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_TRUE(waited->has_value()) << waited->error().message();
  EXPECT_EQ(pool.idle_connections(), 1u);
  auto counted = rt.block_on(pool.run([](Connection& c) { return std::expected<std::int64_t, Error>(count(c, "t")); }));
  EXPECT_EQ(counted.value().value(), 2);
}

// A commit that leaves the log past its checkpoint size returns without copying it into the
// database; the copy follows on a connection of its own, and what was written reads back.
TEST(SqlPool, LogPastItsSizeReachesTheDatabaseAfterTheCommit) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  const auto file = dir.path / "c.db";
  api_sql::Pool pool(wal(file));
  constexpr std::size_t kBlob = 8u << 20;
  auto wrote = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
    if (auto made = c.execute_batch("CREATE TABLE t (b BLOB)"); !made) return made;
    auto put = c.execute("INSERT INTO t (b) VALUES (?)",
                         {std::vector<std::uint8_t>(kBlob, 0x5a)});
    if (!put) return std::unexpected(put.error());
    return {};
  }));
  ASSERT_TRUE(wrote && *wrote);
  // Only a checkpoint grows the database file past the blob; nothing else writes to it.
  while (std::filesystem::file_size(file) < kBlob) std::this_thread::yield();
  std::int64_t length = 0;
  auto read = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
    return c.query("SELECT length(b) FROM t", {}, [&](const api_sql::Row& row) -> std::expected<void, Error> {
      auto n = row.int64(0);
      if (!n) return std::unexpected(n.error());
      length = *n;
      return {};
    });
  }));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(length, static_cast<std::int64_t>(kBlob));
  rt.block_on(pool.close());
}

// The log's place in its shared index, read without a connection: the last valid frame (the
// wal-index header's mxFrame, 16 bytes in) and how many of them are in the database (the
// checkpoint's nBackfill, after the header's two copies).
struct LogState {
  std::uint32_t frames = UINT32_MAX;
  std::uint32_t copied = 0;
};
LogState log_state(const std::filesystem::path& file) {
  std::ifstream index(file.string() + "-shm", std::ios::binary);
  char header[100] = {};
  LogState state;
  if (!index.read(header, sizeof header)) return state;
  std::memcpy(&state.frames, header + 16, sizeof state.frames);
  std::memcpy(&state.copied, header + 96, sizeof state.copied);
  return state;
}

// Large writes with pauses between them, as sends whose answers are read: after each commit the
// checkpoint aside copies the log whole beside the writers, and the next write starts the log
// again, so it never holds more than one write and nothing written is lost.
TEST(SqlPool, ALogCopiedWholeStartsAgainWithTheNextWrite) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  const auto file = dir.path / "r.db";
  api_sql::Pool pool(wal(file));
  constexpr std::size_t kBlob = 4u << 20;
  constexpr int kWrites = 12;
  // A blob of 4 MiB is a thousand pages and more: the log past the aside's size after each write.
  constexpr std::uint32_t kWriteFrames = 1100;
  const auto copied_whole = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    LogState state = log_state(file);
    while (state.copied != state.frames && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      state = log_state(file);
    }
    return state.copied == state.frames;
  };
  auto made = rt.block_on(pool.run([](Connection& c) { return c.execute_batch("CREATE TABLE t (b BLOB)"); }));
  ASSERT_TRUE(made && *made);
  std::uint32_t largest = 0;
  for (int i = 0; i < kWrites; ++i) {
    auto put = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
      auto done = c.execute("INSERT INTO t (b) VALUES (?)",
                            {std::vector<std::uint8_t>(kBlob, static_cast<std::uint8_t>(i))});
      if (!done) return std::unexpected(done.error());
      return {};
    }));
    ASSERT_TRUE(put && *put);
    largest = std::max(largest, log_state(file).frames);
    ASSERT_TRUE(copied_whole()) << "write " << i;
  }
  EXPECT_LT(largest, kWriteFrames + 64) << "the log held more than one write";
  std::int64_t rows = 0;
  std::int64_t right = 0;
  auto read = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
    rows = count(c, "t");
    // Row n holds bytes of value n - 1: its first and last byte tell a blob from another's.
    return c.query("SELECT count(*) FROM t WHERE length(b) = ? AND substr(b, 1, 1) = substr(b, -1, 1)\n"
                   "AND hex(substr(b, 1, 1)) = printf('%02X', rowid - 1)",
                   {static_cast<std::int64_t>(kBlob)},
                   [&](const api_sql::Row& row) -> std::expected<void, Error> {
                     right = *row.int64(0);
                     return {};
                   });
  }));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(rows, kWrites);
  EXPECT_EQ(right, kWrites);
  rt.block_on(pool.close());
}

// Writes back to back beside a reader that reads again and again, so that some read is always in
// the log and the log never finds a moment to start again: the writer empties it past its bound,
// and its file never grows far past that. Each read takes the newest rows, which live in the log, and lasts well under the emptying
// checkpoint's wait however busy the machine is: a read longer than that wait is allowed to keep
// the log, so a whole-table read would make the bound depend on the machine's speed.
TEST(SqlPool, TheLogStaysBoundedUnderWritesBackToBackBesideLongReads) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  const auto file = dir.path / "b.db";
  const auto log_file = dir.path / "b.db-wal";
  api_sql::Pool pool(wal(file));
  auto made = rt.block_on(pool.run([](Connection& c) {
    return c.execute_batch("CREATE TABLE t (b BLOB)");
  }));
  ASSERT_TRUE(made && *made);

  std::atomic<bool> writing = true;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    auto c = Connection::open(wal(file));
    ASSERT_TRUE(c.has_value());
    while (writing) {
      // instr reads every byte of the blobs it is given: the eight newest, two megabytes.
      auto r = c->query("SELECT sum(instr(b, x'01')) FROM t WHERE rowid > (SELECT max(rowid) FROM t) - 8", {},
                        [](const api_sql::Row&) -> std::expected<void, Error> { return {}; });
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();

  // Each write of 256 KiB drops the rows past the sixteen newest, so the database stays small:
  // at least 150 MiB through the log, past its bound, and twice that where deletion writes over
  // what it drops. A read that outlasts the writer's wait for readers leaves the log to the next
  // commit, which adds no more than half a MiB.
  constexpr std::size_t kBlob = 256u << 10;
  constexpr int kWrites = 600;
  const std::uintmax_t bound = static_cast<std::uintmax_t>(api_sql::kLogSizeLimit) * 5 / 4;
  std::uintmax_t largest = 0;
  for (int i = 0; i < kWrites; ++i) {
    auto put = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
      auto tx = api_sql::Transaction::begin(c);
      if (!tx) return std::unexpected(tx.error());
      auto done = c.execute("INSERT INTO t (b) VALUES (?)",
                            {std::vector<std::uint8_t>(kBlob, static_cast<std::uint8_t>(i))});
      if (!done) return std::unexpected(done.error());
      auto dropped = c.execute("DELETE FROM t WHERE rowid <= (SELECT max(rowid) FROM t) - 16", {});
      if (!dropped) return std::unexpected(dropped.error());
      return tx->commit();
    }));
    ASSERT_TRUE(put && *put);
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(log_file, ec));
  }
  writing = false;
  reader.join();
  EXPECT_GT(reads.load(), 1);
  EXPECT_LE(largest, bound) << "the log reached " << (largest >> 20) << " MiB";
  rt.block_on(pool.close());
}

// What waits for the database to take a write again runs after the next commit, on a connection
// of its own, and only while it is wanted: its own commit does not start it again.
TEST(SqlPool, WorkAfterCommitsRunsOnceAWriteGoesThroughWhileItIsWanted) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  api_sql::Pool pool(wal(dir.path / "a.db"));
  std::atomic<bool> wanted = false;
  std::atomic<int> runs = 0;
  std::promise<void> ran;
  pool.after_commits([&] { return wanted.load(); },
                     [&](Connection& c) {
                       ++runs;
                       EXPECT_TRUE(c.execute_batch("INSERT INTO later VALUES (1)").has_value());
                       wanted = false;
                       ran.set_value();
                     });
  auto write = [&](const char* sql) {
    auto done = rt.block_on(pool.run([sql](Connection& c) { return c.execute_batch(sql); }));
    ASSERT_TRUE(done && *done) << sql;
  };
  write("CREATE TABLE t (x INTEGER); CREATE TABLE later (x INTEGER)");
  write("INSERT INTO t VALUES (1)");
  EXPECT_EQ(runs.load(), 0);
  wanted = true;
  write("INSERT INTO t VALUES (2)");
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  write("INSERT INTO t VALUES (3)");
  EXPECT_EQ(runs.load(), 1);
  std::int64_t later = -1;
  auto read = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
    later = count(c, "later");
    return {};
  }));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(later, 1);
  rt.block_on(pool.close());
}

std::int64_t cache_misses(Connection& c) {
  int now = 0;
  int most = 0;
  EXPECT_EQ(sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &most, 0), SQLITE_OK);
  return now;
}

// A connection drops its page cache once another one changed the file, so the next job goes to
// the connection that committed last, which holds what it wrote, even when another connection was
// given back after it; the work aside leaves that connection to the next job.
TEST(SqlPool, TheConnectionThatCommittedLastIsTakenNextAndLeftByTheWorkAside) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  api_sql::Pool pool(wal(dir.path / "w.db"));
  auto made = rt.block_on(pool.run([](Connection& c) {
    return c.execute_batch("CREATE TABLE t (n INTEGER PRIMARY KEY, v INTEGER, pad BLOB);"
                           "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 200)"
                           "INSERT INTO t SELECT n, 0, randomblob(600) FROM s");
  }));
  ASSERT_TRUE(made && *made);
  // One connection reads and keeps its connection while another writes every row of the table
  // and is given back first.
  sqlite3* reader = nullptr;
  sqlite3* writer = nullptr;
  auto outer = pool.try_run_here([&](Connection& x) -> std::expected<std::uint64_t, Error> {
    reader = x.handle();
    EXPECT_EQ(count(x, "t"), 200);
    auto inner = rt.block_on(pool.run([&](Connection& y) {
      writer = y.handle();
      return y.execute("UPDATE t SET v = v + 1");
    }));
    if (!inner) return std::unexpected(Error::configuration("the write did not run"));
    return *inner;
  });
  ASSERT_TRUE(outer.has_value() && outer->has_value());
  ASSERT_EQ(**outer, 200u);
  ASSERT_NE(reader, writer);
  ASSERT_EQ(pool.idle_connections(), 2u);

  // Read from its cache, without a page from the file.
  auto next = pool.try_run_here([&](Connection& c) -> std::expected<std::int64_t, Error> {
    EXPECT_EQ(c.handle(), writer);
    const std::int64_t before = cache_misses(c);
    std::int64_t sum = 0;
    auto read = c.query("SELECT sum(v) FROM t", {}, [&](const api_sql::Row& row) -> std::expected<void, Error> {
      sum = *row.int64(0);
      return {};
    });
    if (!read) return std::unexpected(read.error());
    EXPECT_EQ(sum, 200);
    return cache_misses(c) - before;
  });
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, 0);

  std::promise<sqlite3*> aside;
  std::atomic<bool> wanted = true;
  pool.after_commits([&] { return wanted.exchange(false); },
                     [&](Connection& c) { aside.set_value(c.handle()); });
  auto wrote = pool.try_run_here([&](Connection& c) {
    EXPECT_EQ(c.handle(), writer);
    return c.execute("UPDATE t SET v = v + 1 WHERE n = 1");
  });
  ASSERT_TRUE(wrote.has_value() && wrote->has_value());
  auto ran = aside.get_future();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(ran.get(), reader);
  rt.block_on(pool.close());
}

// A watched table's count moves with each commit that changed one of its rows, by the statement
// itself or by a trigger, and by the time the commit returns; a commit of other tables, a write
// rolled back and a pool without WAL leave it alone.
TEST(SqlPool, AWatchCountsTheCommitsThatChangedItsTable) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  api_sql::Pool pool(wal(dir.path / "w.db"));
  auto watched = pool.watch("kept");
  ASSERT_TRUE(watched.has_value());
  auto write = [&](const std::string& sql) {
    auto done = rt.block_on(pool.run([sql](Connection& c) { return c.execute_batch(sql); }));
    ASSERT_TRUE(done && *done) << sql;
  };
  write("CREATE TABLE kept (x INTEGER); CREATE TABLE other (x INTEGER);"
        "CREATE TABLE feed (x INTEGER);"
        "CREATE TRIGGER fed AFTER INSERT ON feed BEGIN INSERT INTO kept VALUES (new.x); END");
  struct Case {
    const char* sql;
    std::uint64_t moved;
  };
  const Case cases[] = {
      {"INSERT INTO kept VALUES (1)", 1},
      {"UPDATE kept SET x = 2", 1},
      {"INSERT INTO other VALUES (1)", 0},
      {"INSERT INTO feed VALUES (3)", 1},
      {"BEGIN; INSERT INTO other VALUES (2); INSERT INTO kept VALUES (4); COMMIT", 1},
      {"BEGIN; DELETE FROM kept WHERE x = 2; ROLLBACK", 0},
      {"UPDATE other SET x = 5", 0},
      {"DELETE FROM kept WHERE x = 4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::uint64_t before = watched->commits();
    write(c.sql);
    EXPECT_EQ(watched->commits(), before + c.moved);
  }
  // Watching the same table again counts the same commits.
  auto again = pool.watch("kept");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->commits(), watched->commits());
  rt.block_on(pool.close());

  api_sql::ConnectOptions rollback_journal;
  rollback_journal.path = dir.path / "j.db";
  api_sql::Pool plain(rollback_journal);
  EXPECT_FALSE(plain.watch("kept").has_value());
}

// A large write leaves its pages in the cache of the connection that made it; releasing the idle
// connections gives that memory back, and the data reads again from the file.
TEST(SqlPool, ReleasingIdleConnectionsEmptiesTheirPageCaches) {
  TempDir dir;
  api_runtime::Runtime rt(2);
  api_sql::Pool pool(wal(dir.path / "r.db"));
  // Under a MiB, so that the commit leaves the log below the size that starts the checkpoint
  // aside, which would take the idle connection for a moment.
  constexpr std::int64_t kBytes = 800'000;
  auto wrote = rt.block_on(pool.run([](Connection& c) {
    return c.execute_batch("CREATE TABLE big (b BLOB);"
                           "INSERT INTO big VALUES (randomblob(800000))");
  }));
  ASSERT_TRUE(wrote && *wrote);
  ASSERT_EQ(pool.idle_connections(), 1u);
  const std::int64_t cached = sqlite3_memory_used();
  pool.release_idle_memory();
  EXPECT_LT(sqlite3_memory_used(), cached - kBytes / 2);
  std::int64_t length = 0;
  auto read = rt.block_on(pool.run([&](Connection& c) -> std::expected<void, Error> {
    return c.query("SELECT length(b) FROM big", {}, [&](const api_sql::Row& row) -> std::expected<void, Error> {
      auto n = row.int64(0);
      if (!n) return std::unexpected(n.error());
      length = *n;
      return {};
    });
  }));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(length, kBytes);
  rt.block_on(pool.close());
}

std::vector<Migration> two() {
  return {Migration::make(1, "one", MigrationKind::up, "CREATE TABLE a (x INTEGER);"),
          Migration::make(2, "two", MigrationKind::up, "CREATE TABLE b (x INTEGER);"),
          Migration::make(2, "two", MigrationKind::down, "DROP TABLE b;")};
}

TEST(SqlMigrate, AppliesEachVersionOnceWithItsChecksum) {
  auto c = memory();
  auto list = two();
  ASSERT_TRUE(api_sql::run(c, list));
  ASSERT_TRUE(api_sql::run(c, list));
  auto applied = api_sql::list_applied(c);
  ASSERT_TRUE(applied.has_value());
  ASSERT_EQ(applied->size(), 2u);
  EXPECT_EQ((*applied)[1].checksum, api_sql::sha384("CREATE TABLE b (x INTEGER);"));
  EXPECT_EQ((*applied)[1].checksum.size(), 48u);
  EXPECT_EQ(count(c, "b"), 0);
}

// An immediate transaction waits for another connection's write lock within its busy timeout
// and fails with SQLite's "database is locked" past it; a migration runner on a second
// connection waits the same way and then applies nothing twice.
TEST(SqlTransaction, ImmediateWaitsForAnotherWriterWithinTheBusyTimeout) {
  TempDir dir;
  const auto file = dir.path / "t.db";
  auto holder = Connection::open(wal(file));
  ASSERT_TRUE(holder.has_value());
  auto impatient_options = wal(file);
  impatient_options.busy_timeout = std::chrono::milliseconds(100);
  auto impatient = Connection::open(impatient_options);
  auto patient = Connection::open(wal(file));
  ASSERT_TRUE(impatient.has_value() && patient.has_value());

  auto held = api_sql::Transaction::begin_immediate(*holder);
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(holder->execute_batch("CREATE TABLE held (x INTEGER)").has_value());
  auto refused = api_sql::Transaction::begin_immediate(*impatient);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), 5);  // SQLITE_BUSY
  EXPECT_EQ(refused.error().text(), "database is locked");

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(held->commit().has_value());
  });
  auto second = api_sql::run(*patient, two());
  release.join();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(count(*patient, "_migrations"), 2);
  EXPECT_EQ(count(*patient, "held"), 0);
}

TEST(SqlMigrate, RefusesChangedMissingAndHalfAppliedVersions) {
  auto list = two();
  {
    auto c = memory();
    ASSERT_TRUE(api_sql::run(c, list));
    auto changed = list;
    changed[0] = Migration::make(1, "one", MigrationKind::up, "CREATE TABLE a (y INTEGER);");
    auto r = api_sql::run(c, changed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "migration 1 was previously applied but has been modified");
    auto fewer = std::vector<Migration>{list[0]};
    auto m = api_sql::run(c, fewer);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(),
              "migration 2 was previously applied but is missing in the resolved migrations");
    ASSERT_TRUE(c.execute("UPDATE _migrations SET success = false WHERE version = 2"));
    auto d = api_sql::run(c, list);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind(), api_sql::MigrateError::Kind::dirty);
    EXPECT_NE(d.error().message().find("migration 2 is partially applied"), std::string::npos);
  }
  {
    auto c = memory();
    auto broken = list;
    broken[1] = Migration::make(2, "two", MigrationKind::up, "CREATE TABLE b (x INTEGER); nonsense;");
    auto r = api_sql::run(c, broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().rfind("while executing migration 2: ", 0), 0u);
    // The failed version left nothing: neither its table nor its row.
    auto applied = api_sql::list_applied(c);
    EXPECT_EQ(applied->size(), 1u);
    EXPECT_FALSE(c.execute("SELECT * FROM b").has_value());
  }
}

}  // namespace
