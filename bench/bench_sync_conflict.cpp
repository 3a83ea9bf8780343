// `sync_conflict_get` on a stored conflict of a collection of 5,000 request nodes, through the
// command entry (the arguments decoded, the three sides read from the database and parsed, merged
// afresh and described), timed beside `merge_document` of the same three documents alone. The
// view's extra work is reading the sides and naming the places, so the aim is within twice it.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/runtime.hpp"
#include "api_sql/connection.hpp"
#include "api_sql/pool.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;
namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;
using api_sync::log::Document;

// Made at the first call and kept until exit. main deletes the fixture before it returns, so the
// App is gone while this runtime still exists.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// Builds whole folders of 100 only, so 5,000 requests give 50 folders, and a count such as 250
// would give 2 folders and drop the last 50 requests.
tree::Collection make_collection(std::size_t requests) {
  tree::Collection c;
  c.id = Uuid::new_v4();
  c.name = "Large collection";
  const std::size_t per_folder = 100;
  for (std::size_t f = 0; f < requests / per_folder; ++f) {
    tree::Folder folder;
    folder.id = Uuid::new_v4();
    folder.name = fmt::format("Folder {}", f);
    folder.order = static_cast<std::int64_t>(f + 1) * 1024;
    for (std::size_t r = 0; r < per_folder; ++r) {
      tree::RequestNode node;
      node.id = Uuid::new_v4();
      node.name = fmt::format("Request {}.{}", f, r);
      node.order = static_cast<std::int64_t>(r + 1) * 1024;
      node.request.name = node.name;
      // fmt turns each doubled brace into one, so the four here leave a literal {{base}} in the
      // URL: folder 2, request 5 gets "{{base}}/items/205?page=5".
      node.request.url = fmt::format("{{{{base}}}}/items/{}?page={}", f * per_folder + r, r);
      node.request.headers.append(
          api_core::http::headers::HeaderName::literal("Accept"),
          api_core::http::headers::HeaderValue::literal_bytes(std::string_view("application/json")));
      folder.requests.push_back(std::move(node));
    }
    c.folders.push_back(std::move(folder));
  }
  return c;
}

// Every 25th request renamed by `side` from `offset`, and request 0 of every folder renamed on
// both sides: the conflicts the view lists.
tree::Collection edited(const tree::Collection& base, std::size_t offset, std::string_view side) {
  // The copy keeps every id, so base and both edits describe the same nodes and differ only in
  // names.
  tree::Collection c = base;
  for (std::size_t f = 0; f < c.folders.size(); ++f) {
    for (std::size_t r = 0; r < c.folders[f].requests.size(); ++r) {
      // Offset 3 picks requests 3, 28, 53 and 78 of a folder and offset 11 picks 11, 36, 61 and
      // 86. The two sets never meet, so only request 0 gets two different names: one clash a
      // folder, 50 in all. Equal offsets would make every rename clash.
      if (r % 25 == offset || r == 0) c.folders[f].requests[r].name += fmt::format(" ({})", side);
    }
  }
  return c;
}

struct Fixture {
  fs::path dir;
  std::optional<api_app::App> app;
  Document base, mine, theirs;
  tree::Collection collection;
  // Set by each view() and printed by main; it stays 0 until view() has run.
  std::size_t fields = 0;

  // The App is reset by hand because members are destroyed only after this body, and its database
  // lies in the directory removed here. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void view() {
    const nlohmann::json args{{"kind", "collection"}, {"id", collection.id.to_string()}};
    auto pending = api_app::command(*app, "sync_conflict_get", args);
    if (!pending) std::abort();
    auto done = runtime().block_on(std::move(*pending).run());
    // The outer result is the runtime's and the inner one the command's own. Either failure ends
    // the program, so a failed call is never timed as a quick one.
    if (!done || !*done) std::abort();
    fields = (*done)->value()["fields"].size();
  }

  // Works on the documents fixture() has already made, so no database read or text parsing falls
  // into this time.
  void merge_alone() const {
    auto merged = api_sync::merge::merge_document(&base, &mine, &theirs);
    benchmark::DoNotOptimize(merged);
  }
};

std::string text_of(const tree::Collection& c) { return api_core::json::to_compact(tree::Document{c}).value(); }

// Only a reference is static; the object is on the heap and nothing frees it at exit except the
// delete in main. After that delete the reference dangles, so fixture() must not be used again.
Fixture& fixture() {
  static Fixture& f = *[] {
    auto* made = new Fixture;
    made->dir = fs::temp_directory_path() / fmt::format("bench_sync_conflict-{}", ::getpid());
    fs::remove_all(made->dir);
    fs::create_directories(made->dir);
    auto opened = runtime().block_on(api_app::store::Store::open(made->dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    made->app.emplace(api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>()));
    const tree::Collection base = make_collection(5000);
    const tree::Collection mine = edited(base, 3, "mine");
    const tree::Collection theirs = edited(base, 11, "theirs");
    made->collection = mine;
    made->base = Document::of(base);
    made->mine = Document::of(mine);
    made->theirs = Document::of(theirs);
    // The three sides go to different places: mine is inserted as the stored collection, base goes
    // into sync_revisions and theirs into sync_conflicts, all under the one collection id.
    auto inserted = runtime().block_on(api_app::storage::insert_collection(made->app->storage, mine));
    if (!inserted || !*inserted) std::abort();
    const std::string workspace = made->app->store.workspace_key();
    // The lambda holds workspace, base and theirs by reference, so block_on below has to finish
    // the work before this scope ends.
    auto writing = made->app->store.pool().run(
        [&](api_sql::Connection& c) -> std::expected<void, api_sql::Error> {
          auto r = c.execute("INSERT INTO sync_revisions (workspace, kind, id, revision, document) VALUES (?, 'collection', ?, 1, ?)",
                             {workspace, base.id.to_string(), text_of(base)});
          if (!r) return std::unexpected(r.error());
          // With no column list, the values must match the table's columns in number and order; a
          // change to that table has to be repeated here.
          r = c.execute("INSERT INTO sync_conflicts VALUES (?, 'collection', ?, 2, '[]', ?)",
                        {workspace, base.id.to_string(), text_of(theirs)});
          if (!r) return std::unexpected(r.error());
          return {};
        });
    auto written = runtime().block_on(std::move(writing));
    if (!written || !*written) std::abort();
    return made;
  }();
  return f;
}

void BM_SyncConflictGet(benchmark::State& state) {
  // Fetched before the loop, so building the fixture stays out of the measured time.
  Fixture& f = fixture();
  for (auto _ : state) f.view();
}

void BM_MergeDocumentAlone(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) f.merge_alone();
}

BENCHMARK(BM_SyncConflictGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeDocumentAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Comes after the rounds, since the count printed next is filled in by view().
  Fixture& f = fixture();
  std::printf("conflict on a collection of 5000 requests, %zu conflicting places\n", f.fields);
  rounds.ratio("sync_conflict_get / merge_document alone", "BM_SyncConflictGet",
               "BM_MergeDocumentAlone", verdict::Aim::at_most, 2.0);
  // Runs ~Fixture, which closes the App and removes the temporary directory.
  delete &f;
  return 0;
}
