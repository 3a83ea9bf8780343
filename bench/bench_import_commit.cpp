// `import_commit` of a 10 MB Postman collection of 5,000 requests through the command entry (the
// text read, credentials taken out, the collection stored as a new one and answered), timed
// beside the Postman reader alone on the same text, with `import_preview` (the same reading and
// the answer, without the store) between them. Everything past the reader is the command's own
// cost; the aim is to stay within 1.5 times the reader.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_format/postman.hpp"
#include "api_runtime/runtime.hpp"
#include "best_of.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRequests = 5000;

api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// 5,000 requests in 50 folders, each with headers (one a credential), a query and a JSON body of
// about 1.7 KB: 10 MB of text.
std::string postman_collection() {
  const std::string filler(1600, 'x');
  std::string out =
      R"({"info": {"name": "Big", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},)"
      R"( "variable": [{"key": "base", "value": "https://api.example.com"}], "item": [)";
  for (int f = 0; f < kRequests / 100; ++f) {
    if (f > 0) out += ',';
    out += fmt::format(R"({{"name": "folder {}", "item": [)", f);
    for (int r = 0; r < 100; ++r) {
      const int i = f * 100 + r;
      if (r > 0) out += ',';
      out += fmt::format(
          R"({{"name": "request {0}", "request": {{"method": "POST", "url": {{"raw": "{{{{base}}}}/items/{0}?page=2"}},)"
          R"( "header": [{{"key": "Accept", "value": "application/json"}}, {{"key": "Authorization", "value": "Bearer token-{1}"}}],)"
          R"( "body": {{"mode": "raw", "raw": "{{\"id\": {0}, \"note\": \"{2}\"}}"}}}}}})",
          i, i % 7, filler);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

struct Fixture {
  fs::path dir;
  std::optional<api_app::App> app;
  std::string text = postman_collection();

  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture& f = *[] {
    auto* made = new Fixture;
    made->dir = fs::temp_directory_path() / fmt::format("bench_import_commit-{}", ::getpid());
    fs::remove_all(made->dir);
    fs::create_directories(made->dir);
    auto opened = runtime().block_on(api_app::store::Store::open(made->dir / "quenlade.db"));
    if (!opened || !*opened) std::abort();
    made->app.emplace(api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>()));
    return made;
  }();
  return f;
}

void run(const Fixture& f, const char* command) {
  auto pending = api_app::command(*f.app, command, {{"kind", "postman"}, {"text", f.text}});
  if (!pending) std::abort();
  auto done = runtime().block_on(std::move(*pending).run());
  if (!done || !*done) std::abort();
  benchmark::DoNotOptimize(done);
}

void read_alone(const Fixture& f) {
  auto read = api_format::postman::import_any(f.text);
  if (!read) std::abort();
  benchmark::DoNotOptimize(read);
}

void BM_ImportPreviewPostman(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) run(f, "import_preview");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}

void BM_ImportCommitPostman(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) run(f, "import_commit");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}

void BM_PostmanReaderAlone(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) read_alone(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.text.size()));
}

BENCHMARK(BM_PostmanReaderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPreviewPostman)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportCommitPostman)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = fixture();
  const double committed = best_ms([&] { run(f, "import_commit"); });
  const double alone = best_ms([&] { read_alone(f); });
  std::printf("\nPostman collection of %d requests, %zu bytes; best of 3\n", kRequests, f.text.size());
  std::printf("import_commit %8.1f ms   reader alone %8.1f ms   ratio %.2f (aim: 1.5 or less)\n",
              committed, alone, committed / alone);
  benchmark::Shutdown();
  return 0;
}
