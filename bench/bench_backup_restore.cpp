// Restoring a backup file of about 50 MB (200 collections of 100 requests, each with a script and
// a description) into a workspace that already holds it, beside nlohmann::json parsing the same
// text alone. The restore reads and checks the file, reads every collection document, and writes
// them with their search entries in one transaction; the aim is within three times the parse.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "api_app/app.hpp"
#include "api_app/commands/backup.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"

#include <api_runtime/runtime.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include "rounds.hpp"

namespace {

namespace fs = std::filesystem;

// Made on first use. Installation's constructor calls this, so the runtime is complete before the
// static Installation is and is destroyed after it.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// Puts `kind` in the first group and `n` in the last, both in hexadecimal: numbered(2, 305) is
// 00000002-0000-4000-8000-000000000131. The ids are the same on each run, and `kind` keeps
// collections and requests apart.
api_core::uuid::Uuid numbered(int kind, int n) {
  return *api_core::uuid::Uuid::parse(fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n));
}

// Built once and shared, so both benchmarks read the same bytes; each asks for it before its timed
// loop. The scripts alone make 200 x 100 x 1,600 = 32 MB, and the other fields and the indentation
// add the rest.
const std::string& archive_text() {
  static const std::string text = [] {
    nlohmann::json archive = {{"quenlade_backup", 1},
                              {"environments", nlohmann::json::array()},
                              {"active_environment", nullptr},
                              {"cookies", nullptr}};
    archive["settings"] = nlohmann::json::parse(
        R"({"appearance":"system","density":"compact","layout":{"response_placement":"right",
            "sidebar_width":248,"split_ratio":0.5},"shortcuts":{},"requests":{},
            "history":{"entries":5000,"days":90}})");
    nlohmann::json collections = nlohmann::json::array();
    const std::string script(1'600, 'x');
    for (int c = 0; c < 200; ++c) {
      api_core::model::tree::Collection collection;
      collection.id = numbered(1, c);
      collection.name = fmt::format("Collection {}", c);
      for (int r = 0; r < 100; ++r) {
        api_core::model::tree::RequestNode node;
        // Unique across collections, not only within one: collection 3, request 5 gives 305, and
        // the last one is 19,999.
        node.id = numbered(2, c * 100 + r);
        node.name = fmt::format("Request {}", r);
        node.order = r;
        node.request.url = fmt::format("https://api.example.test/{}/orders/{}", c, r);
        node.request.description = fmt::format("Lists the orders of account {}", r);
        node.pre_request_script = script;
        collection.requests.push_back(std::move(node));
      }
      auto value = api_app::json::collection_to_value(collection);
      if (!value) std::abort();
      collections.push_back(std::move(*value));
    }
    archive["collections"] = std::move(collections);
    return archive.dump(2);
  }();
  return text;
}

// `app` is optional because it can be made only after the folder exists and the store has opened.
// The process id in the folder's name keeps two runs at the same time apart.
struct Installation {
  fs::path dir;
  std::optional<api_app::App> app;
  Installation() {
    dir = fs::temp_directory_path() / fmt::format("bench_backup_restore-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = runtime().block_on(api_app::store::Store::open(dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    app.emplace(api_app::App::with_opener(**opened,
                                          std::make_shared<api_app::secrets::MemorySecretStore>(),
                                          std::make_shared<api_app::BrowserOpen>()));
  }
  // This body runs before `app` is destroyed, so the files are unlinked while the App still
  // exists, which POSIX allows. The error code keeps a failed removal from throwing out of the
  // destructor.
  ~Installation() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void RestoreArchive(benchmark::State& state) {
  const std::string& text = archive_text();
  // Static, so the workspace lasts across calls of this function: a restore after the first one
  // meets collections with the same ids.
  static Installation installation;
  for (auto _ : state) {
    // Reading belongs to the measured work, and the restore consumes the archive by move, so each
    // iteration has to read it again.
    auto archive = api_app::commands::backup::read(text);
    if (!archive) {
      state.SkipWithError("the archive did not read");
      break;
    }
    auto restored = runtime().block_on(
        api_app::commands::backup::restore(*installation.app, std::move(*archive), true));
    // The outer result tells whether the task ran to its end, the inner one whether the restore
    // succeeded.
    if (!restored || !*restored) {
      // The failure's own text says which path refused, so an intermittent one can be followed.
      const std::string why = !restored ? fmt::format("the task ended: {}", restored.error().message)
                                        : (*restored).error().message();
      const std::string message = fmt::format("the restore failed: {}", why);
      std::fprintf(stderr, "%s\n", message.c_str());
      state.SkipWithError(message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RestoreArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parsed tree is destroyed at the end of each iteration, so the time covers freeing it as well
// as building it.
void NlohmannParseAlone(benchmark::State& state) {
  const std::string& text = archive_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParseAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // The two strings are the benchmark functions' names and must change with them. With a parse of
  // 400 ms, the aim allows a restore of 1,200 ms.
  rounds.ratio("restore / parse alone", "RestoreArchive", "NlohmannParseAlone",
               verdict::Aim::at_most, 3.0);
  return 0;
}
