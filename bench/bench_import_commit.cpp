// `import_commit` of a 10 MB Postman collection of 5,000 requests through the command entry (the
// text read, credentials taken out, the collection stored as a new one and answered), timed
// beside the Postman reader alone on the same text, with `import_preview` (the same reading and
// the answer, without the store) between them. Everything past the reader is the command's own
// cost. The anchor is what a user would otherwise read the file with, Python's json.loads of the
// same text, taking its turn after each round; the aim is import_commit within 1.5 times it.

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
#include <vector>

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
#include "python_json.hpp"
#include "rounds.hpp"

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
  const Fixture& f = fixture();
  std::printf("Postman collection of %d requests, %zu bytes\n", kRequests, f.text.size());
  std::vector<double> python;
  bool python_failed = false;
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds, 0, [&] {
    if (auto seconds = verdict::python_json_seconds(f.text, 1)) {
      python.push_back(*seconds);
    } else {
      python_failed = true;
    }
  });
  const double anchor = verdict::median(python);
  if (python_failed || anchor <= 0.0) {
    verdict::failed("import_commit / Python's json.loads", "/usr/bin/python3 did not read the text");
    return 0;
  }
  std::printf("Python's json.loads of the same text: median %.1f ms\n", anchor * 1e3);
  const double commit = rounds.seconds("BM_ImportCommitPostman");
  verdict::report("import_commit / Python's json.loads", commit / anchor, verdict::Aim::at_most, 1.5,
                  "", {rounds.errors("BM_ImportCommitPostman"), rounds.rounds("BM_ImportCommitPostman")});
  return 0;
}
