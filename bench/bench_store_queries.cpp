// The store's read paths on a large workspace: 100,000 history entries and 2,500 indexed
// collections of 20 requests each (50,000 requests). Each query runs through the store (pool, blocking hop, row
// decoding) and, beside it, as the same statement on the bare SQLite C API over one connection.
// The aim is that the store adds at most a tenth. The deep page scans from the newest row, as
// its statement does; the figure shows that cost rather than hiding it. A rare term's search is
// also held against the bare full-text match of its pattern alone (every matching row id, nothing
// joined or ordered): the search's branches (requests, history) may add at most a fifth to that,
// so a term that matches little costs little however large the history grows. A term nearly every
// row holds is held against the same bare match: the search reads it in one walk, joined to each
// row's kind, and may add at most a half.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "api_app/store/search.hpp"
#include "api_app/store/store.hpp"

#include <api_core/model/tree.hpp>
#include <api_runtime/runtime.hpp>
#include <api_sql/connection.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = api_app::store;
using api_core::uuid::Uuid;

// The statement of Store::history_page, for the bare side.
constexpr const char* kPageSql =
    "SELECT id, at, environment_name, method, url, status, duration_ms, error, session\n"
    "FROM history WHERE workspace = ?3\n"
    "AND (?1 IS NULL OR (at, id) < (SELECT at, id FROM history WHERE id = ?1))\n"
    "ORDER BY at DESC, id DESC LIMIT ?2";

constexpr int kHistory = 100'000;
constexpr int kCollections = 2'500;
constexpr int kRequestsEach = 20;
constexpr int kPage = 100;

api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

Uuid id_of(int kind, int n) {
  return *Uuid::parse(fmt::format("{:08x}-0000-4000-8000-{:012}", kind, n));
}

struct Fixture {
  fs::path dir;
  store::Store store;
  sqlite3* bare = nullptr;
  // The store's own statements of a phrase's match, run on a connection of their own.
  api_sql::Connection matching;
  std::string workspace;
  Uuid deep_before;

  ~Fixture() {
    sqlite3_close(bare);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

store::Store open_store(const fs::path& db) {
  auto opened = runtime().block_on(store::Store::open(db));
  if (!opened || !*opened) std::abort();
  return std::move(**opened);
}

Fixture& fixture() {
  // Built once for the run, removed at exit.
  static Fixture& f = *[] {
    fs::path dir = fs::temp_directory_path() / fmt::format("bench_store_queries-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    store::Store s = open_store(dir / "quenlade.db");
    for (int c = 0; c < kCollections; ++c) {
      api_core::model::tree::Collection collection;
      collection.id = id_of(1, c);
      collection.name = fmt::format("Service {}", c);
      for (int r = 0; r < kRequestsEach; ++r) {
        api_core::model::tree::RequestNode node;
        node.id = id_of(2, c * kRequestsEach + r);
        node.name = fmt::format("{} item {}", r % 2 == 0 ? "List" : "Update", r);
        node.request.name = node.name;
        // "ers/" is in every URL (common); "rare-fragment" in one request of the workspace.
        node.request.url = c == 7 && r == 3 ? "https://api.example.test/rare-fragment/x"
                                            : fmt::format("https://api.example.test/orders/{}/{{{{id}}}}", r);
        collection.requests.push_back(std::move(node));
      }
      auto inserted = runtime().block_on(s.insert_collection(std::move(collection)));
      if (!inserted || !*inserted) std::abort();
    }
    for (int i = 0; i < kHistory; ++i) {
      store::history::NewEntry e;
      e.id = id_of(3, i);
      e.at = api_core::time::OffsetDateTime::from_unix_nanos(std::int64_t{1'700'000'000} * 1'000'000'000 +
                                                           std::int64_t{i} * 1'000'000);
      e.exchange.request.url = fmt::format("https://api.example.test/customers/{}", i);
      e.duration_ms = 12;
      auto inserted = runtime().block_on(s.insert_history(std::move(e)));
      if (!inserted || !*inserted) std::abort();
    }
    static Fixture made{dir, std::move(s), nullptr, {}, {}, {}};
    if (sqlite3_open_v2((dir / "quenlade.db").c_str(), &made.bare, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
      std::abort();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(made.bare, "SELECT workspace FROM history LIMIT 1", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
    made.workspace = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    api_sql::ConnectOptions options;
    options.path = dir / "quenlade.db";
    options.create = false;
    auto matching = api_sql::Connection::open(options);
    if (!matching) std::abort();
    made.matching = std::move(*matching);
    // Newest first, the entry after which the page 50,000 deep starts.
    made.deep_before = id_of(3, kHistory - 50'000);
    return &made;
  }();
  return f;
}

// The rows of one statement, every column read as the store reads it (as text or integer).
std::size_t bare_rows(sqlite3_stmt* stmt) {
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER)
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i));
      else
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
    }
    ++rows;
  }
  return rows;
}

// The app queries the store from its tasks on the runtime, never from a thread of its own: the
// store side's loop runs in one, so each query costs the store's own hop to the blocking pool and
// back, and not also a hop onto the runtime and off it that no caller in the app makes.
template <class Query>
void in_task(benchmark::State& state, Query query) {
  auto looping = [](benchmark::State& state, Query& query) -> api_runtime::Future<void> {
    for (auto _ : state) co_await query();
  };
  runtime().block_on(looping(state, query));
}

void StorePage(benchmark::State& state, bool deep) {
  Fixture& f = fixture();
  const std::optional<Uuid> before = deep ? std::optional<Uuid>(f.deep_before) : std::nullopt;
  in_task(state, [&]() -> api_runtime::Future<void> {
    auto page = co_await f.store.history_page(before, kPage);
    if (!page || page->size() != kPage) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  });
}

void BarePage(benchmark::State& state, bool deep) {
  Fixture& f = fixture();
  const std::string before = f.deep_before.to_string();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(f.bare, kPageSql, -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_reset(stmt);
    if (deep)
      sqlite3_bind_text(stmt, 1, before.c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt, 1);
    sqlite3_bind_int64(stmt, 2, kPage);
    sqlite3_bind_text(stmt, 3, f.workspace.c_str(), -1, SQLITE_TRANSIENT);
    if (bare_rows(stmt) != kPage) state.SkipWithError("page failed");
  }
  sqlite3_finalize(stmt);
}

void StoreSearch(benchmark::State& state, const char* query) {
  Fixture& f = fixture();
  in_task(state, [&]() -> api_runtime::Future<void> {
    auto hits = co_await f.store.search(query);
    if (!hits || hits->empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  });
}

// The statements of a full-text search, as the store runs them: the store's own match of the
// phrase for the ids it answers, on a connection of its own, then each hit by its id.
void BareSearch(benchmark::State& state, const char* query) {
  Fixture& f = fixture();
  const store::search::Query q = store::search::query_for(query);
  auto prepare = [&](std::string_view text) {
    sqlite3_stmt* stmt = nullptr;
    if (text.empty()) return stmt;
    const std::string sql(text);
    if (sqlite3_prepare_v2(f.bare, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  };
  sqlite3_stmt* first = prepare(q.sql);
  sqlite3_stmt* hit = prepare(q.hit);
  auto search = [&]() -> std::size_t {
    if (first != nullptr) {
      sqlite3_reset(first);
      sqlite3_bind_text(first, 1, q.pattern.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(first, 2, store::search::kHitsPerKind);
      sqlite3_bind_text(first, 3, f.workspace.c_str(), -1, SQLITE_TRANSIENT);
      return bare_rows(first);
    }
    auto ids = store::search::phrase_matches(f.matching, q.pattern, f.workspace);
    if (!ids) return 0;
    std::size_t rows = 0;
    for (const std::int64_t id : *ids) {
      sqlite3_reset(hit);
      sqlite3_bind_int64(hit, 1, id);
      rows += bare_rows(hit);
    }
    return rows;
  };
  for (auto _ : state) {
    const std::size_t rows = search();
    if (rows == 0) state.SkipWithError("search failed");
  }
  sqlite3_finalize(first);
  sqlite3_finalize(hit);
}

// The full-text match alone, every matching row read: what a rare term's search cannot beat.
void BareMatch(benchmark::State& state, const char* query) {
  Fixture& f = fixture();
  const store::search::Query q = store::search::query_for(query);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(f.bare, "SELECT rowid FROM search WHERE search MATCH ?1", -1, &stmt, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, q.pattern.c_str(), -1, SQLITE_TRANSIENT);
    if (bare_rows(stmt) == 0) state.SkipWithError("match failed");
  }
  sqlite3_finalize(stmt);
}

// Sized by wall time: a store query's CPU time on this thread is only its hand-off, so sized by
// CPU time the store's side ran ten times as many iterations as the bare one, over a stretch ten
// times as long.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(StorePage, first, false)->Apply(configure);
BENCHMARK_CAPTURE(BarePage, first, false)->Apply(configure);
BENCHMARK_CAPTURE(StorePage, deep_50000, true)->Apply(configure);
BENCHMARK_CAPTURE(BarePage, deep_50000, true)->Apply(configure);
BENCHMARK_CAPTURE(StoreSearch, like_two_characters, "or")->Apply(configure);
BENCHMARK_CAPTURE(BareSearch, like_two_characters, "or")->Apply(configure);
BENCHMARK_CAPTURE(StoreSearch, trigram_common, "ers/")->Apply(configure);
BENCHMARK_CAPTURE(BareSearch, trigram_common, "ers/")->Apply(configure);
BENCHMARK_CAPTURE(BareMatch, trigram_common, "ers/")->Apply(configure);
BENCHMARK_CAPTURE(StoreSearch, trigram_rare, "rare-fragment")->Apply(configure);
BENCHMARK_CAPTURE(BareSearch, trigram_rare, "rare-fragment")->Apply(configure);
BENCHMARK_CAPTURE(BareMatch, trigram_rare, "rare-fragment")->Apply(configure);

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  // Ten rounds of the whole list, each query once a round, and the median of each query's ten
  // stands. Ten repetitions of one query back to back would put each side of a comparison in a
  // window of its own of several seconds: on a shared machine whose speed can halve from one
  // second to the next, one side's window could fall in a slow stretch the other missed.
  verdict::run_rounds(argc, argv, rounds, 10);
  const std::pair<const char*, const char*> queries[] = {
      {"Page", "first"},
      {"Page", "deep_50000"},
      {"Search", "like_two_characters"},
      {"Search", "trigram_common"},
      {"Search", "trigram_rare"}};
  for (const auto& [kind, name] : queries) {
    rounds.ratio(fmt::format("{} {} through the store / bare SQLite", kind, name),
                 fmt::format("Store{}/{}", kind, name), fmt::format("Bare{}/{}", kind, name),
                 verdict::Aim::at_most, 1.1);
  }
  rounds.ratio("Search trigram_rare through the store / its bare full-text match", "StoreSearch/trigram_rare",
               "BareMatch/trigram_rare", verdict::Aim::at_most, 1.2);
  // A term nearly every row holds is read in one walk of its match: the search may add at most a
  // half to the bare match of its pattern, every row read (the join that tells each row's kind).
  rounds.ratio("Search trigram_common through the store / its bare full-text match", "StoreSearch/trigram_common",
               "BareMatch/trigram_common", verdict::Aim::at_most, 1.5);
  return 0;
}
