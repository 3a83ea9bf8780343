// 10,000 GETs to a local nginx as one collection run started with `run_start`, beside the same
// 10,000 requests sent one after another with the run's send alone (`api_test::runner::
// run_request`: no store, no events, no reporter). The run's figure is from the command's call
// to its "finished" event, so it holds every result's store write and event. The two sides take
// turns for a few rounds, so a busy machine slows them alike; the figure is the median of the
// rounds' ratios. Aim: the run within 1.2 times the sends alone.
//
// A plain main rather than Google Benchmark: each side is one long sequence, and both share one
// server started for the run.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/idle.hpp"
#include "api_core/model/tree.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"
#include "api_test/runner.hpp"
#include "nginx_server.hpp"
#include "run_app.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr std::uint64_t kRequests = 10'000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

api_runtime::Future<bool> until_finished(
    api_runtime::BroadcastReceiver<api_app::commands::runs::RunEvent>& events, std::string id) {
  for (;;) {
    auto receiving = events.receive();
    auto got = co_await std::move(receiving);
    if (!got) {
      if (std::holds_alternative<api_runtime::Closed>(got.error())) co_return false;
      continue;  // lagged: the finished event is still to come
    }
    if (got->run_id.to_string() != id) continue;
    if (const auto* done = std::get_if<api_app::commands::runs::RunFinished>(&got->event))
      co_return done->summary.passed == kRequests;
  }
}

// The run's sends one after another, on the same pipeline and kept connection as a run.
api_runtime::Future<bool> send_alone(const api_app::App& app,
                                     const api_core::model::tree::Collection& c) {
  api_test::runner::Runner runner;
  runner.iterations = kRequests;
  runner.pipeline = app.pipeline.get();
  api_test::runner::RunEnvironment environment;
  environment.secrets = app.secrets;
  for (std::uint64_t i = 0; i < kRequests; ++i) {
    auto sending = api_test::runner::run_request(runner, c, c.requests[0], environment, i, i);
    auto result = co_await std::move(sending);
    if (result.status != api_core::run::RunStatus::passed) co_return false;
  }
  co_return true;
}

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
        ports[0]);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(2);
  auto opened = bench::open_app(runtime, nginx.dir() / "store" / "quenlade.db");
  if (!opened) return 1;
  const api_app::App& app = *opened;
  auto stored = bench::store_collection(runtime, app, "hello",
                                        fmt::format("http://127.0.0.1:{}/", nginx.port()));
  if (!stored) return 1;
  const api_core::model::tree::Collection& collection = *stored;
  const nlohmann::json args = {{"collection_id", collection.id.to_string()},
                               {"iterations", kRequests},
                               {"delay_ms", 0},
                               {"bail", false}};
  std::shared_ptr<api_engine::transport::tcp::KeptSlot> slot = app.idle;
  // The sends alone run as the run's do: on the app's kept connections, taking one lending
  // recorder in turn.
  const api_runtime::LocalsPtr locals = api_runtime::Locals::with(
      api_runtime::Locals::with(nullptr, &api_engine::transport::tcp::KEPT, slot),
      &api_engine::timeline::CURRENT, api_engine::timeline::Recorder::lending());

  // One side's turn: the run through its command to its "finished" event, or the sends alone.
  auto run_once = [&]() -> std::optional<double> {
    auto events = app.runs->subscribe();
    const auto start = Clock::now();
    auto pending = api_app::command(app, "run_start", args, api_app::Caller::front_end);
    if (!pending) return std::nullopt;
    auto answered = runtime.block_on(std::move(*pending).run());
    if (!answered || !*answered) {
      std::fprintf(stderr, "run_start failed\n");
      return std::nullopt;
    }
    const std::string id = (*answered)->value()["id"].get<std::string>();
    auto finished = runtime.block_on(until_finished(events, id));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!finished || !*finished) {
      std::fprintf(stderr, "the run did not pass every request\n");
      return std::nullopt;
    }
    return ms;
  };
  auto alone_once = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    auto sent = runtime.block_on(send_alone(app, collection), locals);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!sent || !*sent) {
      std::fprintf(stderr, "a send alone failed\n");
      return std::nullopt;
    }
    return ms;
  };

  // The machine's speed drifts over seconds, so each round's two sides run back to back, each
  // first in every other round, and the figure is the median of the rounds' own ratios.
  std::vector<double> run_ms;
  std::vector<double> alone_ms;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<double> run;
    std::optional<double> alone;
    if (round % 2 == 0) {
      run = run_once();
      if (run) alone = alone_once();
    } else {
      alone = alone_once();
      if (alone) run = run_once();
    }
    if (!run || !alone) return 1;
    run_ms.push_back(*run);
    alone_ms.push_back(*alone);
    ratios.push_back(*alone > 0 ? *run / *alone : 0.0);
    std::printf("round %d: run %.0f ms, sends alone %.0f ms, ratio %.3f\n", round + 1, *run, *alone,
                ratios.back());
  }
  const double run = median(run_ms);
  const double alone = median(alone_ms);
  std::printf(
      "run_start, %llu requests to its finished event: median %.0f ms (%.1f us a request)\n",
      static_cast<unsigned long long>(kRequests), run, run * 1000.0 / kRequests);
  std::printf("run_request alone, %llu requests: median %.0f ms (%.1f us a request)\n",
              static_cast<unsigned long long>(kRequests), alone, alone * 1000.0 / kRequests);
  verdict::report("run / sends alone", median(ratios), verdict::Aim::at_most, 1.2);
  return 0;
}
