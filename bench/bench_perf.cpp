// The load generator's own cost: a performance run of 10 virtual users against a local nginx
// for 5 s, beside wrk with 10 connections against the same nginx, both on the cores this program
// was started on (wrk is pinned to the same set) with as many threads as there are cores. Aim: at
// least 0.4 of wrk's requests per CPU-second, each side's CPU time being its own process's. It
// also prints both rates (wrk's rate is the nginx worker's limit, so the rates alone flatter the
// run as cores are added), and each side's allocations (the run's: operator new and aligned_alloc,
// which Boost.Asio's frames use) and context switches a request, voluntary and not: where the
// run's CPU goes beside its instructions.
//
// Every latency the run records is kept as well, and the run's p50, p90, p99 and max are checked
// against the exact order statistics of those values: each percentile lies within one histogram
// bucket above the exact value (under 1 %), and the maximum is exact. A miss fails the program.
//
// Each side's instructions a request in user space are counted under callgrind, from two short
// runs of different lengths (their difference, so that starting up falls out); the run's side is
// this program again, in a mode that only makes a run against the server it is given.
//
// A plain main rather than Google Benchmark: each side is one timed run against one server.
// Needs /usr/sbin/nginx, /usr/bin/wrk and /usr/bin/valgrind at run time.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api_core/model/tree.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_test/perf.hpp"
#include "cores.hpp"
#include "counting_new.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

constexpr std::uint64_t kUsers = 10;
constexpr std::uint64_t kSeconds = 5;

class Quiet final : public api_test::perf::Watch {
 public:
  void bucket(const api_core::run::TimelineBucket&, const api_core::run::LatencyStats&) override {}
};

// User and system time of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN: wrk, once it has ended).
double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

double cpu_seconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The kernel's share of this process's CPU time: on loopback most of a request's cost is the
// kernel's TCP work, which no change in user space removes.
double system_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_stime);
}

// User and system time of nginx's workers (the master's children), from /proc.
double nginx_cpu_seconds(pid_t master) {
  std::ifstream children(fmt::format("/proc/{0}/task/{0}/children", master));
  double ticks = 0;
  for (pid_t worker = 0; children >> worker;) {
    std::ifstream stat(fmt::format("/proc/{}/stat", worker));
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How often nginx's workers went to sleep and were woken (voluntary context switches), from
// /proc. A worker that finds one ready connection per wake pays for its epoll_wait, its timers
// and its sleep on every request; one that finds several shares that cost among them. The
// figure a request tells why nginx's CPU per request differs between the two sides.
double nginx_wakes(pid_t master) {
  std::ifstream children(fmt::format("/proc/{0}/task/{0}/children", master));
  double wakes = 0;
  for (pid_t worker = 0; children >> worker;) {
    std::ifstream status(fmt::format("/proc/{}/status", worker));
    for (std::string line; std::getline(status, line);) {
      constexpr std::string_view kKey = "voluntary_ctxt_switches:";
      if (line.starts_with(kKey)) wakes += std::stod(line.substr(kKey.size()));
    }
  }
  return wakes;
}

// What a shell command printed, its standard error included when the command says so, and
// whether it exited 0; nothing when it could not be started.
struct Output {
  std::string text;
  bool succeeded = false;
};

std::optional<Output> output_of(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  Output out;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out.text += chunk.data();
  out.succeeded = ::pclose(pipe) == 0;
  return out;
}

// One wrk run: its "Requests/sec:" and "N requests in" lines, and the CPU time it used. A single
// nginx worker answers at most so many requests a second, and wrk reaches that on any number of
// cores, so its rate per core shrinks as cores are added; its CPU time per request does not.
struct WrkRun {
  double rate = 0;  // 0 when wrk did not run
  double requests = 0;
  double cpu_seconds = 0;
  double switches = 0;  // voluntary and involuntary context switches
};

// Context switches of this process (RUSAGE_SELF) or of its waited-for children.
double context_switches(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

WrkRun wrk_run(const std::string& list, std::uint16_t port, std::size_t threads) {
  const std::string command =
      fmt::format("taskset -c {} /usr/bin/wrk -t{} -c{} -d{}s http://127.0.0.1:{}/ 2>&1", list,
                  threads, kUsers, kSeconds, port);
  WrkRun run;
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const double switches_before = context_switches(RUSAGE_CHILDREN);
  const std::optional<Output> output = output_of(command);
  if (!output) return run;
  const std::string& out = output->text;
  run.cpu_seconds = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
  run.switches = context_switches(RUSAGE_CHILDREN) - switches_before;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    std::fprintf(stderr, "wrk gave no rate:\n%s\n", out.c_str());
    return run;
  }
  run.rate = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(([0-9]+) requests in)")))
    run.requests = std::stod(m[1]);
  return run;
}

// The exact value at the position a percentile names: ceil(n × p / 100), at least 1.
double exact_ms(const std::vector<std::uint64_t>& sorted, double p) {
  const auto n = static_cast<double>(sorted.size());
  const auto position = static_cast<std::size_t>(std::clamp(std::ceil(n * p / 100), 1.0, n));
  return static_cast<double>(sorted[position - 1]) / 1000.0;
}

// The performance run of this program against the server at `port`, for `seconds`, on a runtime
// of `threads` threads; every latency goes into `raw` when it is given, and `before` is called
// once the runtime is up. Nothing when the run's task failed.
std::optional<api_test::perf::Ended> perf_run(std::uint16_t port, std::uint64_t seconds,
                                              std::size_t threads, std::vector<std::uint64_t>* raw,
                                              const std::function<void()>& before = {}) {
  api_engine::pipeline::Pipeline pipeline;
  pipeline.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
  auto plan = std::make_shared<api_test::perf::Plan>();
  api_core::model::tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = "hello";
  node.request.name = node.name;
  node.request.url = fmt::format("http://127.0.0.1:{}/", port);
  node.request.method = api_core::http::method::Method::from("GET");
  plan->collection.requests.push_back(node);
  plan->pipeline = &pipeline;
  plan->load = api_test::perf::Load{kUsers, {}, api_core::time::Duration{seconds, 0}};
  api_runtime::Runtime runtime(threads);
  Quiet watch;
  if (before) before();
  auto ended = runtime.block_on(
      api_test::perf::run(plan, watch, std::make_shared<std::atomic<bool>>(false), raw));
  if (!ended) return std::nullopt;
  return std::move(*ended);
}

// What callgrind counted for one command and the requests it reported.
struct Counted {
  double instructions = 0;
  double requests = 0;
};

// Runs `command` under callgrind on `list` and reads its total and the requests that
// `requests` finds in the command's output; nothing when either is missing.
std::optional<Counted> under_callgrind(const std::string& list, const std::string& command,
                                       const std::regex& requests) {
  const std::string line = fmt::format(
      "taskset -c {} /usr/bin/valgrind --tool=callgrind --callgrind-out-file=/dev/null {} 2>&1",
      list, command);
  const std::optional<Output> output = output_of(line);
  if (!output || !output->succeeded) return std::nullopt;
  const std::string& out = output->text;
  std::smatch m;
  Counted counted;
  if (!std::regex_search(out, m, std::regex(R"(Collected : ([0-9]+))"))) return std::nullopt;
  counted.instructions = std::stod(m[1]);
  if (!std::regex_search(out, m, requests)) return std::nullopt;
  counted.requests = std::stod(m[1]);
  return counted;
}

// Instructions a request of `command(seconds)` under callgrind: a run of one second and one of
// three, the difference of their counts over the difference of their requests. 0 when either
// run failed or they sent as many requests.
double instructions_a_request(const std::string& list,
                              const std::function<std::string(int seconds)>& command,
                              const std::regex& requests) {
  const auto shorter = under_callgrind(list, command(1), requests);
  const auto longer = under_callgrind(list, command(3), requests);
  if (!shorter || !longer || longer->requests <= shorter->requests) return 0;
  return (longer->instructions - shorter->instructions) / (longer->requests - shorter->requests);
}

}  // namespace

int main(int argc, char** argv) {
  // The run's side under callgrind: a run against the server this program's first run started,
  // on one runtime thread or on as many as a last argument asks (to profile the threads'
  // hand-offs, which one thread never makes).
  if ((argc == 4 || argc == 5) && std::string_view(argv[1]) == "--requests-to") {
    const auto port = static_cast<std::uint16_t>(std::stoul(argv[2]));
    auto ended = perf_run(port, std::stoull(argv[3]), argc == 5 ? std::stoul(argv[4]) : 1, nullptr);
    if (!ended || !ended->report || ended->report->total.errors > 0) return 1;
    std::printf("%llu requests\n", static_cast<unsigned long long>(ended->report->total.count));
    return 0;
  }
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
  const std::vector<int> set = bench::allowed_cores();
  if (set.empty()) return 1;
  std::string list;
  for (int c : set) list += (list.empty() ? "" : ",") + std::to_string(c);

  std::vector<std::uint64_t> raw;
  raw.reserve(4'000'000);
  double cpu_before = 0;
  double system_before = 0;
  double nginx_before = 0;
  double nginx_wakes_before = 0;
  std::uint64_t allocations_before = 0;
  double switches_before = 0;
  // Counted from when the runtime is up, as before.
  auto ended = perf_run(nginx.port(), kSeconds, set.size(), &raw, [&] {
    cpu_before = cpu_seconds();
    system_before = system_seconds();
    nginx_before = nginx_cpu_seconds(nginx.pid());
    nginx_wakes_before = nginx_wakes(nginx.pid());
    allocations_before = bench::allocations.load();
    switches_before = context_switches();
  });
  const double switches = context_switches() - switches_before;
  const double cpu = cpu_seconds() - cpu_before;
  const double system = system_seconds() - system_before;
  const double nginx_under_run = nginx_cpu_seconds(nginx.pid()) - nginx_before;
  const double nginx_wakes_under_run = nginx_wakes(nginx.pid()) - nginx_wakes_before;
  const std::uint64_t allocations = bench::allocations.load() - allocations_before;
  if (!ended || !ended->report) {
    std::fprintf(stderr, "the run gave no report\n");
    return 1;
  }
  const api_core::run::LatencyStats& total = ended->report->total;
  if (total.errors > 0 || total.count == 0) {
    std::fprintf(stderr, "the run had %llu errors in %llu requests\n",
                 static_cast<unsigned long long>(total.errors),
                 static_cast<unsigned long long>(total.count));
    return 1;
  }
  const double ours = total.requests_per_second;
  const double nginx_before_wrk = nginx_cpu_seconds(nginx.pid());
  const double nginx_wakes_before_wrk = nginx_wakes(nginx.pid());
  const WrkRun wrk = wrk_run(list, nginx.port(), std::min<std::size_t>(set.size(), kUsers));
  const double nginx_under_wrk = nginx_cpu_seconds(nginx.pid()) - nginx_before_wrk;
  const double nginx_wakes_under_wrk = nginx_wakes(nginx.pid()) - nginx_wakes_before_wrk;
  const double theirs = wrk.rate;
  const auto n = static_cast<double>(set.size());
  const double ours_cpu_us = cpu * 1e6 / static_cast<double>(total.count);
  const double wrk_cpu_us = wrk.requests > 0 ? wrk.cpu_seconds * 1e6 / wrk.requests : 0.0;
  std::printf("cores %s; %llu connections for %llu s against one nginx\n", list.c_str(),
              static_cast<unsigned long long>(kUsers), static_cast<unsigned long long>(kSeconds));
  std::printf("performance run: %.0f requests/s, %.0f per core; CPU %.1f us a request\n", ours,
              ours / n, ours_cpu_us);
  std::printf("                 of which %.1f us in user space, %.1f us in the kernel\n",
              (cpu - system) * 1e6 / static_cast<double>(total.count),
              system * 1e6 / static_cast<double>(total.count));
  std::printf("wrk:             %.0f requests/s, %.0f per core; CPU %.1f us a request\n", theirs,
              theirs / n, wrk_cpu_us);
  std::printf("ratio run / wrk, requests a second: %.3f\n", theirs > 0 ? ours / theirs : 0.0);
  std::printf("allocations a request in the run (operator new and aligned_alloc): %.1f\n",
              static_cast<double>(allocations) / static_cast<double>(total.count));
  std::printf("context switches a request: run %.3f, wrk %.3f\n",
              switches / static_cast<double>(total.count),
              wrk.requests > 0 ? wrk.switches / wrk.requests : 0.0);
  std::printf("nginx CPU a request: %.1f us under the run, %.1f us under wrk\n",
              nginx_under_run * 1e6 / static_cast<double>(total.count),
              wrk.requests > 0 ? nginx_under_wrk * 1e6 / wrk.requests : 0.0);
  // Both sides send the same request (a GET with only Host) and get the same answer, so nginx's
  // work per request is the same; what differs is how many requests each of its wakes serves.
  const double run_wakes = nginx_wakes_under_run / static_cast<double>(total.count);
  const double wrk_wakes = wrk.requests > 0 ? nginx_wakes_under_wrk / wrk.requests : 0.0;
  std::printf("nginx wakes a request: %.2f under the run, %.2f under wrk%s\n", run_wakes, wrk_wakes,
              run_wakes > wrk_wakes * 1.1
                  ? " (each wake serves fewer requests under the run: the slower load generator "
                    "leaves nginx fewer ready connections to serve at once)"
                  : "");
  // Both under callgrind with the same connections and threads, on the same cores.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const double ours_instructions = instructions_a_request(
      list,
      [&](int seconds) {
        return fmt::format("{} --requests-to {} {}", self, nginx.port(), seconds);
      },
      std::regex(R"(([0-9]+) requests)"));
  const double wrk_instructions = instructions_a_request(
      list,
      [&](int seconds) {
        return fmt::format("/usr/bin/wrk -t1 -c{} -d{}s http://127.0.0.1:{}/", kUsers, seconds,
                           nginx.port());
      },
      std::regex(R"(([0-9]+) requests in)"));
  if (ours_instructions > 0 && wrk_instructions > 0) {
    std::printf(
        "instructions a request in user space (callgrind, one thread each): run %.0f, wrk %.0f\n",
        ours_instructions, wrk_instructions);
  } else {
    std::printf("instructions a request: not counted (callgrind did not run)\n");
  }
  std::printf("anchor: wrk with %zu threads on the same cores, its own process's CPU time\n",
              std::min<std::size_t>(set.size(), kUsers));
  verdict::report("run / wrk, requests a CPU-second",
                  ours_cpu_us > 0 ? wrk_cpu_us / ours_cpu_us : 0.0, verdict::Aim::at_least, 0.4);

  std::sort(raw.begin(), raw.end());
  bool exact = raw.size() == total.count;
  struct Check {
    const char* name;
    double reported;
    double p;
  };
  const Check checks[] = {{"p50", total.p50_ms, 50},
                          {"p90", total.p90_ms, 90},
                          {"p99", total.p99_ms, 99},
                          {"max", total.max_ms, 100}};
  for (const Check& c : checks) {
    const double want = exact_ms(raw, c.p);
    // A bucket of values from 256 us on is 1/128 of its power of two wide; below, exact.
    const bool within = c.reported >= want && c.reported <= want * (1 + 1.0 / 128) + 1e-9 &&
                        (c.p < 100 || c.reported == want);
    std::printf("%s: run %.3f ms, exact %.3f ms (%+.3f %%)%s\n", c.name, c.reported, want,
                want > 0 ? (c.reported - want) / want * 100 : 0.0, within ? "" : "  OUTSIDE");
    exact = exact && within;
  }
  if (!exact) {
    std::fprintf(stderr, "a percentile is outside one histogram bucket of the exact value\n");
    verdict::failed("percentiles", "outside one histogram bucket of the exact values");
    return 1;
  }
  return 0;
}
