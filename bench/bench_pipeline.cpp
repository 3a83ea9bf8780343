// The send pipeline against the HTTP/1.1 transport it drives, both to a local nginx over kept
// connections, in the same run: sequential requests (median per request), and 100 tasks at once
// (requests per second), each task with its own kept-connection slot as each virtual user of a
// performance run has, and on the pipeline's side the recorder that a task's sends take in turn,
// as a collection run's task has. Rounds alternate between the two sides so that a busy moment of the
// machine weighs on both. With 100 tasks, the tasks of each side keep their slots, and so their
// connections, from round to round on one runtime, so that the rounds count requests over kept
// connections only (the connections are made in a first round, not counted); each side goes
// first in every other round, and the figure is the median of the rounds' own ratios. The
// pipeline runs its built-in stages with no scripts, no cookie jar and no certificates: what it
// adds to the exchange is its own work.
//
// With an argument ("one" or "many") only that case runs, so a profile shows one path; a second
// argument ("pipeline" or "transport") runs only that side, without a verdict, so that a profile
// counts one side's work. Each case prints the allocations a request of either side beside
// its figure.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "api_core/vars/store.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "cores.hpp"
#include "counting_new.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

namespace tcp = api_engine::transport::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 5000;
constexpr int kTasks = 100;
constexpr int kRounds = 5;
// With 100 tasks at once a round takes a tenth of a second or less, and this machine's speed swings
// by a fifth from one second to the next: many short rounds, and a ratio per round, whose two
// sides ran next to each other in time.
constexpr int kManyRounds = 31;
constexpr int kManyRequests = 2000;

class Server {
 public:
  Server()
      : nginx_(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
          return fmt::format(
              "server {{ listen 127.0.0.1:{}; keepalive_requests 1000000;\n"
              "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
              ports[0]);
        }) {}
  bool up() const { return nginx_.up(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", nginx_.port()); }

 private:
  bench::Nginx nginx_;
};

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double median(std::vector<double> v) {
  return median_us(std::move(v));
}

// The allocations a request of each side (operator new and aligned_alloc), counted over every
// round.
struct Allocations {
  std::uint64_t pipeline = 0;
  std::uint64_t transport = 0;

  template <class F>
  auto count(bool through_pipeline, F&& run) {
    const std::uint64_t before = bench::allocations.load();
    auto out = run();
    (through_pipeline ? pipeline : transport) += bench::allocations.load() - before;
    return out;
  }
  void print(long requests_a_side) const {
    fmt::print("  {:<28} pipeline {:>8.1f}       transport {:>8.1f}       allocations a request\n",
               "", static_cast<double>(pipeline) / requests_a_side,
               static_cast<double>(transport) / requests_a_side);
  }
};

struct Side {
  std::shared_ptr<tcp::TcpTransport> transport = std::make_shared<tcp::TcpTransport>();
  api_engine::pipeline::Pipeline pipeline;
  api_core::vars::store::MemorySecretSource secrets;
  std::string url;
  Side() { pipeline.transport = transport; }

  // One request either way; true when it came back 200. Either side's input is made outside the
  // coroutine and handed straight to the call, as the application's callers do, so that it takes
  // no room in this frame.
  api_runtime::Future<bool> once(bool through_pipeline) const {
    if (!through_pipeline) {
      auto sending = transport->send(outbound());
      auto response = co_await std::move(sending);
      co_return response && response->status == 200;
    }
    auto running = pipeline.run(assembled(), secrets, false);
    auto ran = co_await std::move(running);
    co_return ran && ran->response && ran->response->status == 200;
  }

  api_engine::transport::Outbound outbound() const {
    api_engine::transport::Outbound o;
    o.url = *api_core::url::Url::parse(url);
    o.method = "GET";
    return o;
  }

  api_engine::assemble::Assembled assembled() const {
    api_engine::assemble::Assembled a;
    a.request.url = url;
    a.started_at = api_core::time::OffsetDateTime::now_utc();
    return a;
  }
};

// What each task of a side runs with: a kept-connection slot of its own, and on the pipeline's
// side the recorder its sends take in turn, as each task of a collection run has.
api_runtime::LocalsPtr task_locals(bool through_pipeline) {
  auto kept = tcp::KEPT.bind(std::make_shared<tcp::KeptSlot>());
  if (!through_pipeline) return kept;
  return api_runtime::Locals::with(kept, &api_engine::timeline::CURRENT,
                                   api_engine::timeline::Recorder::lending());
}

// `count` requests one after another in a kept-connection scope; per-request times.
std::vector<double> sequential(const Side& side, bool through_pipeline, int count, int& failures) {
  api_runtime::Runtime runtime(2);
  auto loop = [&]() -> api_runtime::Future<std::vector<double>> {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const bool ok = co_await side.once(through_pipeline);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!ok) ++failures;
    }
    co_return times;
  };
  auto result = runtime.block_on(loop(), task_locals(through_pipeline));
  return result ? *result : std::vector<double>{};
}

// `kTasks` tasks of one side, each with its own kept-connection slot (and recorder) kept from round
// to round, on one runtime: after the first round every request rides a kept connection, so a
// round measures requests alone and may be short.
class Tasks {
 public:
  explicit Tasks(bool through_pipeline) : through_pipeline_(through_pipeline) {
    for (int i = 0; i < kTasks; ++i) locals_.push_back(task_locals(through_pipeline));
  }

  // The tasks share `count` requests; requests per second.
  double run(api_runtime::Runtime& runtime, const Side& side, int count, int& failures) const {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    auto worker = [&]() -> api_runtime::Future<void> {
      while (next.fetch_add(1) < count)
        if (!co_await side.once(through_pipeline_)) ++failed;
    };
    auto all = [&]() -> api_runtime::Future<void> {
      const auto executor = co_await boost::asio::this_coro::executor;
      std::vector<api_runtime::Task<void>> tasks;
      for (const auto& locals : locals_) tasks.push_back(api_runtime::spawn(executor, worker(), locals));
      for (auto& task : tasks) (void)co_await task.join();
    };
    const auto start = Clock::now();
    (void)runtime.block_on(all());
    failures += failed.load();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  bool through_pipeline_;
  std::vector<api_runtime::LocalsPtr> locals_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string side_only = argc > 2 ? argv[2] : "";
  const bool run_pipeline = side_only.empty() || side_only == "pipeline";
  const bool run_transport = side_only.empty() || side_only == "transport";
  if (!run_pipeline && !run_transport) {
    std::fprintf(stderr, "usage: %s [one|many] [pipeline|transport]\n", argv[0]);
    return 2;
  }
  // Both sides are ours, but each round starts a runtime whose threads the kernel places afresh:
  // left to it, one round could find nginx beside its threads and the next across.
  const bench::Split split;
  Server server;
  if (!server.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  split.clients();
  if (split.splits())
    fmt::print("nginx on core {}, both sides on core {}\n", split.server_core(), split.client_core());
  Side side;
  side.url = server.url();
  int failures = 0;
  fmt::print("HTTP/1.1 GETs over kept connections, the pipeline beside the transport alone\n");
  if (only.empty() || only == "one") {
    std::vector<double> pipeline_us;
    std::vector<double> transport_us;
    Allocations allocations;
    for (int round = 0; round < kRounds; ++round) {
      if (run_pipeline) {
        const auto a = allocations.count(
            true, [&] { return sequential(side, true, kRequests / kRounds, failures); });
        pipeline_us.insert(pipeline_us.end(), a.begin(), a.end());
      }
      if (run_transport) {
        const auto b = allocations.count(
            false, [&] { return sequential(side, false, kRequests / kRounds, failures); });
        transport_us.insert(transport_us.end(), b.begin(), b.end());
      }
    }
    allocations.print(kRequests);
    const double p = median_us(pipeline_us);
    const double t = median_us(transport_us);
    fmt::print("  {:<28} pipeline {:>8.1f} us   transport {:>8.1f} us\n", "one at a time", p, t);
    if (run_pipeline && run_transport)
      verdict::report("one at a time, pipeline / transport per request", t > 0 ? p / t : 0.0,
                      verdict::Aim::at_most, 1.2, "", {failures, 2L * kRequests});
  }
  if (only.empty() || only == "many") {
    std::vector<double> pipeline_rps;
    std::vector<double> transport_rps;
    std::vector<double> ratios;
    Allocations allocations;
    api_runtime::Runtime runtime(2);
    const Tasks pipeline_tasks(true);
    const Tasks transport_tasks(false);
    // Each task opens its connection in this first round, which is not counted.
    if (run_pipeline) (void)pipeline_tasks.run(runtime, side, 4 * kTasks, failures);
    if (run_transport) (void)transport_tasks.run(runtime, side, 4 * kTasks, failures);
    for (int round = 0; round < kManyRounds; ++round) {
      double p = 0;
      double t = 0;
      for (int turn = 0; turn < 2; ++turn) {
        const bool through_pipeline = (turn == 0) == (round % 2 == 0);
        if (through_pipeline && run_pipeline) {
          p = allocations.count(true, [&] { return pipeline_tasks.run(runtime, side, kManyRequests, failures); });
          pipeline_rps.push_back(p);
        } else if (!through_pipeline && run_transport) {
          t = allocations.count(false, [&] { return transport_tasks.run(runtime, side, kManyRequests, failures); });
          transport_rps.push_back(t);
        }
      }
      if (p > 0 && t > 0) ratios.push_back(p / t);
    }
    allocations.print(static_cast<long>(kManyRounds) * kManyRequests);
    fmt::print("  {:<28} pipeline {:>8.0f} req/s transport {:>8.0f} req/s (medians of {} rounds)\n",
               fmt::format("{} tasks at once", kTasks), median(pipeline_rps), median(transport_rps),
               kManyRounds);
    if (run_pipeline && run_transport)
      verdict::report(fmt::format("{} tasks at once, pipeline / transport requests a second", kTasks),
                      median(ratios), verdict::Aim::at_least, 0.8, "",
                      {failures, 2L * (kManyRounds * kManyRequests + 4 * kTasks)});
  }
  if (failures) fmt::print("  {} requests failed\n", failures);
  return failures == 0 ? 0 : 1;
}
