// One GET to a local nginx through the `send` command, beside the send pipeline alone over the
// same App, and the same send over a store whose history holds 100,000 entries: the median time
// per request of each, their ratios, and the median of the send's own `history_write` phase.
// The three sides run interleaved, a block of each per round, so a busy machine slows them
// alike; each side's figure is the median of the rounds' medians.
//
// The empty side keeps one entry (its history limit is 1) and the full side keeps 100,000, so
// both insert and trim one entry per send: the difference between them is what the size of the
// history costs a send.
//
// A plain main rather than Google Benchmark: each side is one long sequence whose per-request
// times are what matters, and all share one server started for the run.
//
// Each side prints the operator new calls of a request. With an argument ("pipeline", "send" or
// "full", then optionally a count of requests) only that side runs, with no verdict, so that a
// profile shows one path: the difference of two counts' profiles is what the requests cost.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/runtime.hpp"
#include "api_sql/connection.hpp"
#include "counting_new.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 300;
constexpr std::int64_t kFullHistory = 100'000;

// nginx answering "hello".
class Server {
 public:
  Server()
      : nginx_(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
          return fmt::format(
              "server {{ listen 127.0.0.1:{};\n"
              "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
              ports[0]);
        }) {}
  bool up() const { return nginx_.up(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", nginx_.port()); }
  const std::filesystem::path& dir() const { return nginx_.dir(); }

 private:
  bench::Nginx nginx_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The duration of the first phase of `kind` anywhere in an answer, in microseconds.
std::optional<double> phase_us(const nlohmann::json& value, std::string_view kind) {
  if (value.is_object()) {
    auto k = value.find("kind");
    auto d = value.find("duration_ms");
    if (k != value.end() && d != value.end() && k->is_string() && *k == kind && d->is_number())
      return d->get<double>() * 1000.0;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (auto found = phase_us(item, kind)) return found;
    }
  }
  return std::nullopt;
}

// 100,000 entries written straight into the file, as many sends would have left them.
bool fill_history(const std::filesystem::path& db) {
  api_sql::ConnectOptions options;
  options.path = db;
  auto c = api_sql::Connection::open(options);
  if (!c || !c->execute_batch("BEGIN")) return false;
  for (std::int64_t i = 0; i < kFullHistory; ++i) {
    auto done = c->execute(
        "INSERT INTO history (id, at, method, url, status, duration_ms, document) "
        "VALUES (?, ?, 'GET', ?, 200, 12, '{}')",
        {fmt::format("{:08x}-0000-4000-8000-000000000000", i),
         std::int64_t{1'700'000'000'000'000'000} + i,
         fmt::format("https://api.example.test/orders/{}", i)});
    if (!done) return false;
  }
  return c->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)").has_value();
}

// Every phase's duration in an answer by its kind, in microseconds, nested ones too.
void collect_phases(const nlohmann::json& value, std::map<std::string, std::vector<double>>& out) {
  if (value.is_object()) {
    auto k = value.find("kind");
    auto d = value.find("duration_ms");
    auto s = value.find("start_ms");
    if (k != value.end() && d != value.end() && s != value.end() && k->is_string() && d->is_number())
      out[k->get<std::string>()].push_back(d->get<double>() * 1000.0);
  }
  if (value.is_structured()) {
    for (const auto& item : value) collect_phases(item, out);
  }
}

struct Side {
  std::optional<api_app::App> app;
  std::uint64_t allocations = 0;
  std::uint64_t requests = 0;
  std::vector<double> medians;
  std::vector<double> history_write;
  std::map<std::string, std::vector<double>> phases;
};

std::optional<api_app::App> open_app(api_runtime::Runtime& runtime, const std::filesystem::path& db,
                                     std::int64_t keep) {
  auto opened = runtime.block_on(api_app::store::Store::open(db));
  if (!opened || !*opened) return std::nullopt;
  const nlohmann::json limits = {{"entries", keep}, {"days", 3650}};
  auto set = runtime.block_on((*opened)->set_setting("history", limits));
  if (!set || !*set) return std::nullopt;
  return api_app::App::with_opener(**opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
                                   std::make_shared<api_app::BrowserOpen>());
}

// One block of sends through the command; false when one failed.
bool send_block(api_runtime::Runtime& runtime, Side& side, const nlohmann::json& args,
                int count = kBlock) {
  std::vector<double> times;
  std::vector<double> writes;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t before = bench::allocations.load();
    const auto start = Clock::now();
    auto pending = api_app::command(*side.app, "send", args, api_app::Caller::front_end);
    if (!pending) return false;
    auto answered = runtime.block_on(std::move(*pending).run());
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    side.allocations += bench::allocations.load() - before;
    ++side.requests;
    if (!answered || !*answered) return false;
    if (auto w = phase_us((*answered)->value(), "history_write")) writes.push_back(*w);
    collect_phases((*answered)->value(), side.phases);
  }
  side.medians.push_back(median(times));
  if (!writes.empty()) side.history_write.push_back(median(writes));
  return true;
}

double per_request(std::uint64_t allocations, std::uint64_t requests) {
  return requests > 0 ? static_cast<double>(allocations) / static_cast<double>(requests) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : kRounds * kBlock;
  if (!(only.empty() || only == "pipeline" || only == "send" || only == "full") || count <= 0) {
    std::fprintf(stderr, "usage: bench_send [pipeline|send|full [requests]]\n");
    return 2;
  }
  Server server;
  if (!server.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(2);
  const auto empty_db = server.dir() / "empty" / "quenlade.db";
  const auto full_db = server.dir() / "full" / "quenlade.db";
  std::filesystem::create_directories(empty_db.parent_path());
  std::filesystem::create_directories(full_db.parent_path());
  Side empty;
  Side full;
  empty.app = open_app(runtime, empty_db, 1);
  const bool with_full = only.empty() || only == "full";
  if (with_full) {
    // Made at the current version first, then filled.
    auto made = runtime.block_on(api_app::store::Store::open(full_db));
    if (!made || !*made || !fill_history(full_db)) {
      std::fprintf(stderr, "the full history could not be made\n");
      return 1;
    }
    full.app = open_app(runtime, full_db, kFullHistory);
  }
  if (!empty.app || (with_full && !full.app)) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }

  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", server.url()}, {"method", "GET"}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  api_core::http::message::Request request;
  request.url = server.url();
  std::uint64_t pipeline_allocations = 0;
  // A block of runs of the pipeline alone; false when one failed.
  auto pipeline_block = [&](int n, std::vector<double>& times) {
    for (int i = 0; i < n; ++i) {
      api_engine::assemble::Assembled assembled;
      assembled.request = request;
      assembled.started_at = api_core::time::OffsetDateTime::now_utc();
      const std::uint64_t before = bench::allocations.load();
      const auto start = Clock::now();
      auto ran = runtime.block_on(empty.app->pipeline->run(std::move(assembled), *empty.app->secrets, false));
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      pipeline_allocations += bench::allocations.load() - before;
      if (!ran || !*ran) return false;
    }
    return true;
  };

  if (!only.empty()) {
    std::vector<double> times;
    Side& side = only == "full" ? full : empty;
    const bool done = only == "pipeline" ? pipeline_block(count, times) : send_block(runtime, side, args, count);
    if (!done) {
      std::fprintf(stderr, "a request failed\n");
      return 1;
    }
    const double median_us = only == "pipeline" ? median(times) : median(side.medians);
    const double allocations = only == "pipeline" ? per_request(pipeline_allocations, count)
                                                  : per_request(side.allocations, side.requests);
    std::printf("%s alone: %d requests, median %.1f us, %.1f operator new calls per request\n",
                only.c_str(), count, median_us, allocations);
    return 0;
  }

  std::vector<double> pipeline;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> times;
    if (!pipeline_block(kBlock, times)) {
      std::fprintf(stderr, "a pipeline run failed\n");
      return 1;
    }
    pipeline.push_back(median(times));
    if (!send_block(runtime, empty, args) || !send_block(runtime, full, args)) {
      std::fprintf(stderr, "a send failed\n");
      return 1;
    }
  }
  const double alone = median(pipeline);
  const double at_none = median(empty.medians);
  const double at_full = median(full.medians);
  std::printf("pipeline alone: median %.1f us per request (%d rounds of %d)\n", alone, kRounds, kBlock);
  std::printf("send command, history of 1: median %.1f us per request\n", at_none);
  std::printf("send command, history of 100,000: median %.1f us per request\n", at_full);
  std::printf("history_write phase: median %.1f us (history of 1), %.1f us (history of 100,000)\n",
              median(empty.history_write), median(full.history_write));
  std::printf("operator new calls per request: pipeline alone %.1f, send %.1f (history of 1), %.1f "
              "(history of 100,000)\n",
              per_request(pipeline_allocations, std::uint64_t{kRounds} * kBlock),
              per_request(empty.allocations, empty.requests), per_request(full.allocations, full.requests));
  std::printf("phases of the send (history of 1), median us:");
  for (const auto& [kind, times] : empty.phases) std::printf(" %s %.1f", kind.c_str(), median(times));
  std::printf("\n");
  verdict::report("send / pipeline alone", alone > 0 ? at_none / alone : 0.0, verdict::Aim::at_most,
                  1.5);
  verdict::report("send at 100,000 / send at 1", at_none > 0 ? at_full / at_none : 0.0,
                  verdict::Aim::at_most, 1.2);
  return 0;
}
