// `node_update` on a stored collection of 10,000 request nodes, through the command entry (the
// arguments decoded, the collection read and checked, changed, written back and answered),
// timed beside reading and writing the same document alone. A tree command reads and writes
// the whole document, so that pair is its floor; the aim is to stay within twice it.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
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
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;
namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;

// Built on the first call and then shared, so opening the store, inserting the collection and each
// update run on the same two-thread runtime. As a function-local static it outlives main's body,
// so the fixture deleted there goes first.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// The division drops a remainder: 10,000 requests give 100 folders of 100, while 250 would give
// 200 nodes and 99 none. Fixture::update indexes folder 50, so it needs at least 5,100.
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
      // Four braces in the format string leave two in the text, so folder 2, request 5 gets
      // {{base}}/items/205/:id?page=5. The :id segment is the path variable set below.
      node.request.url = fmt::format("{{{{base}}}}/items/{}/:id?page={}", f * per_folder + r, r);
      node.request.method = api_core::http::method::Method::from(r % 3 == 0 ? "POST" : "GET");
      node.request.headers.append(
          api_core::http::headers::HeaderName::literal("Accept"),
          api_core::http::headers::HeaderValue::literal_bytes(std::string_view("application/json")));
      node.request.path_variables = {{"id", std::to_string(r)}};
      folder.requests.push_back(std::move(node));
    }
    c.folders.push_back(std::move(folder));
  }
  return c;
}

// Both benchmarks share one of these. The in-memory collection stays as generated; updates take
// only ids from it, and the renames go to the database.
struct Fixture {
  fs::path dir;
  std::optional<api_app::App> app;
  tree::Collection collection;
  std::string stored;  // the stored form of the collection
  // Sent with the next update and replaced by the revision in its answer, so updates must run one
  // after another.
  std::int64_t revision = 1;
  // Counts up so that each patch carries a different name from the one before it, and no update
  // repeats the stored name.
  int renames = 0;

  ~Fixture() {
    // The app goes before its directory, which holds the database file. Left to member
    // destruction, it would close only after remove_all had run. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One folder renamed through the command, under the revision the last one answered.
  void update() {
    const nlohmann::json args{
        {"collection_id", collection.id.to_string()},
        {"revision", revision},
        {"node_id", collection.folders[50].id.to_string()},
        {"patch",
         {{"kind", "folder"},
          {"name", fmt::format("Folder {}", ++renames)},
          {"auth", {{"type", "inherit"}}},
          {"variables", nlohmann::json::array()}}}};
    auto pending = api_app::command(*app, "node_update", args);
    // Failure can show at three points: the command is refused before it runs, its task fails, or
    // the command itself answers an error. Each aborts, since a failed update would be timed as a
    // fast one.
    if (!pending) std::abort();
    auto done = runtime().block_on(std::move(*pending).run());
    if (!done || !*done) std::abort();
    revision = (*done)->value()["revision"].get<std::int64_t>();
  }

  // What the command cannot avoid: the stored text read into a collection and written back.
  void read_and_write() const {
    auto document = api_core::json::parse_value(stored);
    auto c = tree::Collection::from_document(std::move(*document));
    auto text = api_core::json::to_compact(tree::Document{std::move(*c)});
    benchmark::DoNotOptimize(text);
  }
};

// Built on the first call and reached through a reference, so nothing destroys it at exit; main
// deletes it after its last use.
Fixture& fixture() {
  static Fixture& f = *[] {
    auto* made = new Fixture;
    made->dir = fs::temp_directory_path() / fmt::format("bench_node_update-{}", ::getpid());
    // Clears what an earlier process with the same id may have left, so the store opens on an
    // empty directory.
    fs::remove_all(made->dir);
    fs::create_directories(made->dir);
    auto opened = runtime().block_on(api_app::store::Store::open(made->dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    made->app.emplace(api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>()));
    made->collection = make_collection(10000);
    made->stored = api_core::json::to_compact(tree::Document{made->collection}).value();
    auto inserted = runtime().block_on(
        api_app::storage::insert_collection(made->app->storage, made->collection));
    if (!inserted || !*inserted) std::abort();
    return made;
  }();
  return f;
}

void BM_NodeUpdate(benchmark::State& state) {
  // Fetched ahead of the loop, which keeps building and inserting 10,000 requests out of the
  // timing.
  Fixture& f = fixture();
  for (auto _ : state) f.update();
}

void BM_ReadAndWriteDocument(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) f.read_and_write();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored.size()));
}

BENCHMARK(BM_NodeUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteDocument)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  Fixture& f = fixture();
  std::printf("collection of 10000 requests, %zu bytes stored\n", f.stored.size());
  rounds.ratio("node_update / read and write alone", "BM_NodeUpdate", "BM_ReadAndWriteDocument",
               verdict::Aim::at_most, 2.0);
  // Runs the destructor that closes the app and removes the temporary directory.
  delete &f;
  return 0;
}
