// Applying pulled changes against saving the same documents: 5,000 collections of 10 requests
// each, once as one change-log page through `api_app::sync::apply` (each change in its own
// transaction, with the sync records it keeps), and once saved by the store one transaction each.
// The aim is that applying costs at most twice as much as saving.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "api_app/app.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/store/store.hpp"
#include "api_app/sync/engine.hpp"

#include <api_core/model/tree.hpp>
#include <api_runtime/runtime.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;
namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;

constexpr int kDocuments = 5'000;
constexpr int kRequestsEach = 10;

api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

tree::Collection collection(int round, int n) {
  tree::Collection c;
  c.id = *Uuid::parse(fmt::format("{:08x}-0000-4000-8000-{:012}", round, n));
  c.name = fmt::format("Service {}", n);
  for (int r = 0; r < kRequestsEach; ++r) {
    tree::RequestNode node;
    node.id = *Uuid::parse(fmt::format("{:08x}-0001-4000-8000-{:012}", round, n * kRequestsEach + r));
    node.name = fmt::format("Request {}", r);
    node.request.name = node.name;
    node.request.url = fmt::format("https://api.example.test/service/{}/item/{}", n, r);
    c.requests.push_back(std::move(node));
  }
  return c;
}

struct Fixture {
  fs::path dir;
  std::optional<api_app::App> app;
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Built once for the run, removed at exit.
  static Fixture& f = *[] {
    static Fixture made;
    made.dir = fs::temp_directory_path() / fmt::format("bench_sync_apply-{}", ::getpid());
    fs::remove_all(made.dir);
    fs::create_directories(made.dir);
    auto opened = runtime().block_on(api_app::store::Store::open(made.dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    made.app.emplace(api_app::App::with_opener(**opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
                                               std::make_shared<api_app::BrowserOpen>()));
    return &made;
  }();
  return f;
}

// Each round writes documents of new ids, so every round inserts as the first did.
int next_round() {
  static int round = 0;
  return ++round;
}

void ApplyPulled(benchmark::State& state) {
  auto& app = *fixture().app;
  for (auto _ : state) {
    state.PauseTiming();
    const int round = next_round();
    api_app::sync::Page page;
    for (int n = 0; n < kDocuments; ++n) {
      auto c = collection(round, n);
      auto text = api_app::json::collection_to_compact(c);
      if (!text) std::abort();
      api_app::sync::Change change;
      change.key = {api_core::model::document::DocumentKind::collection, c.id};
      change.sequence = static_cast<std::uint64_t>(n + 1);
      change.revision = 1;
      change.document = std::make_shared<const nlohmann::json>(nlohmann::json::parse(*text));
      page.changes.push_back(std::move(change));
    }
    page.next = kDocuments;
    // A workspace of its own for each round: the changes land in empty tables.
    const Uuid workspace = Uuid::new_v4();
    state.ResumeTiming();
    auto applied = runtime().block_on(api_app::sync::apply(app, workspace, std::move(page)));
    if (!applied || !*applied) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void StoreSaves(benchmark::State& state) {
  auto& app = *fixture().app;
  for (auto _ : state) {
    state.PauseTiming();
    const int round = next_round();
    std::vector<tree::Collection> documents;
    for (int n = 0; n < kDocuments; ++n) documents.push_back(collection(round, n));
    state.ResumeTiming();
    for (auto& c : documents) {
      auto saved = runtime().block_on(app.store.insert_collection(std::move(c)));
      if (!saved || !*saved) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

}  // namespace

BENCHMARK(ApplyPulled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StoreSaves)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  rounds.ratio("apply / saves", "ApplyPulled", "StoreSaves", verdict::Aim::at_most, 2.0);
  return 0;
}
