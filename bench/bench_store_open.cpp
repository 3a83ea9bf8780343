// Opening an up-to-date "quenlade.db" holding 100,000 history rows with `Store::open` (pool,
// migration check, upkeep), beside the bare SQLite C API opening the same file and reading the
// migration table. The aim is within twice the bare open.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "api_app/store/store.hpp"

#include <api_runtime/runtime.hpp>
#include <api_sql/connection.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;

// Built on the first call and shared by the fixture and the timed loop. It is complete before the
// static in database() is, so at exit the files are removed first and the runtime goes after them.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// Made once for the run and removed at exit.
struct Made {
  fs::path db;
  // Removes the whole directory, so files SQLite keeps beside the database go too. The error_code
  // form keeps a failed removal from throwing out of a destructor.
  ~Made() {
    std::error_code ec;
    fs::remove_all(db.parent_path(), ec);
  }
};

const fs::path& database() {
  static const Made made{[] {
    fs::path dir = fs::temp_directory_path() / fmt::format("bench_store_open-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path db = dir / "quenlade.db";
    auto opened = runtime().block_on(api_app::store::Store::open(db));
    // Two layers can fail: the outer result and the one it holds, so both are tested.
    if (!opened || !*opened) std::abort();
    api_sql::ConnectOptions options;
    options.path = db;
    auto c = api_sql::Connection::open(options);
    // One transaction spans all the inserts; without it each row would be a commit of its own.
    if (!c || !c->execute_batch("BEGIN")) std::abort();
    for (std::int64_t i = 0; i < 100'000; ++i) {
      auto s = c->prepare(
          "INSERT INTO history (id, at, method, url, status, duration_ms, document) "
          "VALUES (?, ?, 'GET', ?, 200, 12, '{}')");
      // The row number in hex keeps ids distinct: i = 255 gives
      // 000000ff-0000-4000-8000-000000000000.
      if (!s || !s->bind({fmt::format("{:08x}-0000-4000-8000-000000000000", i), i,
                          fmt::format("https://api.example.test/orders/{}", i)}) ||
          !s->step())
        std::abort();
    }
    if (!c->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    return db;
  }()};
  return made.db;
}

void StoreOpen(benchmark::State& state) {
  const fs::path& db = database();
  for (auto _ : state) {
    // The result dies at the end of each pass, so its destruction is timed too, as sqlite3_close
    // is on the bare side.
    auto opened = runtime().block_on(api_app::store::Store::open(db));
    if (!opened || !*opened) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(StoreOpen)->Unit(benchmark::kMicrosecond);

void BareSqliteOpenAndMigrationTable(benchmark::State& state) {
  const std::string db = database().string();
  for (auto _ : state) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      state.SkipWithError("open failed");
      break;
    }
    sqlite3_stmt* stmt = nullptr;
    // SQLite puts off reading the file until a statement needs the schema, so this query makes the
    // bare open do real work.
    sqlite3_prepare_v2(handle, "SELECT version, checksum FROM _migrations ORDER BY version", -1, &stmt, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) sum += sqlite3_column_int64(stmt, 0);
    // Finalized first, because sqlite3_close refuses a connection that still has statements.
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    // A failed prepare also ends here: stmt stays null, the step returns no row and the sum
    // remains 0.
    if (sum == 0) {
      state.SkipWithError("the migration table was not read");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BareSqliteOpenAndMigrationTable)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Both names must match the registered functions.
  rounds.ratio("Store::open / bare SQLite open", "StoreOpen", "BareSqliteOpenAndMigrationTable",
               verdict::Aim::at_most, 2.0);
  return 0;
}
