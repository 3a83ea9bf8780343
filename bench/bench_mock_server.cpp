// A mock server's answers per second against nginx's, both serving the same 1 KiB of JSON: the
// mock from a saved example of a collection, nginx from a file. wrk drives each for the same time
// with "Connection: close" (every mock answer closes its connection, so nginx is held to the same
// one request per connection). Both sides have one thread on one core: nginx one worker process,
// the mock and the development host over the same App one runtime thread, taking turns on the
// servers' core; wrk has another, so the figures compare the servers, not who got the machine.
// The sides alternate for five rounds and each figure is the median of its rounds. wrk's socket
// errors and answers other than 2xx or 3xx are counted as lost. Each side's CPU time per answer is
// printed beside its rate. Aim: the mock gives at least 0.8 of nginx's answers per second, with a
// p99 within twice nginx's, both with nobody listening and with a page reading the host's event
// stream, as the app's page always does: there every hit is an event, read as a standard
// event-stream reader reads it (bench/event_stream.hpp) on wrk's core, each event's data one JSON
// text. Every hit must come once and in order of its number; one missing, repeated, out of order,
// counted in a gap event or not JSON is lost. The page is listening before wrk starts (the stream
// has opened), and its events are counted against the mock's own count of hits for the round, so
// neither hits the page could not yet see nor wrk's requests cut short at its stop blur the count.
//
//   bench_mock_server [seconds]     the servers run on the first core this process may use
//                                   (taskset), wrk on the second; QUENLADE_BENCH_SERVER_CORES
//                                   and QUENLADE_BENCH_CLIENT_CORES override either

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/commands/mocks.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/storage.hpp"
#include "api_host/devhost.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/runtime.hpp"
#include "cores.hpp"
#include "event_stream.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

constexpr int kRounds = 5;

// A page on the host's event stream, checking the mock's events of one round as they come: each
// one's data is one JSON text whose hit number is the next one after the last.
class PageListener {
 public:
  PageListener(std::uint16_t port, const std::string& secret, int core)
      : reader_(port, secret, [this](std::string_view type, std::string_view data) { on_event(type, data); }, core) {}
  bool wait_open() const { return reader_.wait_open(); }
  double cpu_seconds() { return reader_.cpu_seconds(); }
  // From here on the page checks the hits numbered above `hits`: those of an earlier round still
  // on their way are not this round's.
  void count_after(std::uint64_t hits) {
    std::lock_guard lock(mutex_);
    next_ = hits + 1;
    counting_ = true;
  }
  // The number of the last hit received in order.
  [[nodiscard]] std::uint64_t last() const {
    std::lock_guard lock(mutex_);
    return next_ - 1;
  }
  [[nodiscard]] std::uint64_t received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  [[nodiscard]] std::uint64_t gaps() const {
    std::lock_guard lock(mutex_);
    return gaps_;
  }
  // Hits lost so far: skipped (in a gap or not), repeated, out of order or not readable.
  [[nodiscard]] std::uint64_t lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  void on_event(std::string_view type, std::string_view data) {
    if (type != "mock" && type != "gap") return;
    const nlohmann::json payload = nlohmann::json::parse(data, nullptr, false);
    std::lock_guard lock(mutex_);
    if (!counting_) return;
    // A gap's hits show as the jump in the numbers after it, or as the hits never received.
    if (type == "gap") {
      ++gaps_;
      return;
    }
    if (!payload.is_object() || !payload.contains("hit") || !payload["hit"].contains("number") ||
        !payload["hit"]["number"].is_number_unsigned()) {
      ++lost_;
      return;
    }
    const std::uint64_t number = payload["hit"]["number"].get<std::uint64_t>();
    if (number < next_) {
      ++lost_;
      return;
    }
    lost_ += number - next_;
    next_ = number + 1;
    ++received_;
  }

  mutable std::mutex mutex_;
  bool counting_ = false;
  std::uint64_t next_ = 1;
  std::uint64_t received_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t gaps_ = 0;
  bench::EventStreamReader reader_;
};

// The mock's own count of the hits it answered, from its view; none when the view gave none.
std::optional<std::uint64_t> hits_of(api_runtime::Runtime& runtime, const api_app::App& app, const std::string& id) {
  auto pending = api_app::command(app, "mock_get", {{"id", id}}, api_app::Caller::front_end);
  if (!pending) return std::nullopt;
  auto answered = runtime.block_on(std::move(*pending).run());
  if (!answered || !*answered) return std::nullopt;
  const auto view = nlohmann::json::parse(std::move(**answered).text(), nullptr, false);
  if (!view.is_object() || !view.contains("mock") || !view["mock"].is_object()) return std::nullopt;
  const nlohmann::json& mock = view["mock"];
  if (!mock.contains("requests") || !mock["requests"].is_number_unsigned()) return std::nullopt;
  return mock["requests"].get<std::uint64_t>();
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// 1024 bytes of JSON.
std::string kibibyte() {
  std::string body = "{\"items\":[";
  for (int i = 0; body.size() < 1000; ++i) body += fmt::format("{}{{\"id\":{}}}", i ? "," : "", i);
  body += "],\"pad\":\"";
  while (body.size() < 1022) body += 'x';
  return body + "\"}";
}

struct WrkRun {
  double rate = 0;     // answers a second; 0 when wrk did not run
  double p99_ms = 0;
  long answers = 0;
  long failed = 0;     // socket errors and answers other than 2xx or 3xx
};

double wrk_ms(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const double value = std::strtod(out.c_str() + at + label.size(), &end);
  const std::string unit(end, std::min<std::size_t>(2, std::strlen(end)));
  if (unit.starts_with("us")) return value / 1000;
  if (unit.starts_with("ms")) return value;
  if (unit.starts_with('s')) return value * 1000;
  return value;
}

long wrk_count(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  return at == std::string::npos ? 0 : std::strtol(out.c_str() + at + label.size(), nullptr, 10);
}

WrkRun drive(const std::string& cores, const std::string& url, int seconds) {
  const std::string command = fmt::format(
      "taskset -c {} wrk --latency -t2 -c32 -d{}s -H 'Connection: close' {} 2>&1", cores, seconds,
      url);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  WrkRun run;
  if (!pipe) return run;
  std::string out;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) out += chunk;
  const std::size_t at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "wrk gave no figure:\n%s\n", out.c_str());
    return run;
  }
  run.rate = std::strtod(out.c_str() + at + 13, nullptr);
  run.p99_ms = wrk_ms(out, "99%");
  const std::size_t done = out.find(" requests in ");
  if (done != std::string::npos) {
    std::size_t from = out.rfind('\n', done);
    run.answers = std::strtol(out.c_str() + (from == std::string::npos ? 0 : from + 1), nullptr, 10);
  }
  run.failed = wrk_count(out, "Non-2xx or 3xx responses:");
  const std::size_t errors = out.find("Socket errors:");
  if (errors != std::string::npos) {
    for (const char* kind : {"connect ", "read ", "write ", "timeout "}) {
      const std::size_t k = out.find(kind, errors);
      if (k != std::string::npos) run.failed += std::strtol(out.c_str() + k + std::strlen(kind), nullptr, 10);
    }
  }
  return run;
}

// User and system time of this process, which is the mock server (wrk runs in a child).
double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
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

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool pin_to(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < cores.size()) {
    const std::size_t comma = cores.find(',', at);
    const std::string piece = cores.substr(at, comma == std::string::npos ? comma : comma - at);
    const int core = std::atoi(piece.c_str());
    if (core >= 0 && core < CPU_SETSIZE) CPU_SET(core, &set);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<int> cores = bench::allowed_cores();
  if (cores.size() < 2 && (std::getenv("QUENLADE_BENCH_SERVER_CORES") == nullptr ||
                           std::getenv("QUENLADE_BENCH_CLIENT_CORES") == nullptr)) {
    std::fprintf(stderr, "give this program two cores (taskset -c A,B): one for the servers, one for wrk\n");
    return 1;
  }
  const std::string server_cores =
      env_or("QUENLADE_BENCH_SERVER_CORES", cores.empty() ? "" : std::to_string(cores[0]).c_str());
  const std::string client_cores =
      env_or("QUENLADE_BENCH_CLIENT_CORES", cores.size() < 2 ? "" : std::to_string(cores[1]).c_str());
  if (std::system("command -v wrk >/dev/null") != 0) {
    std::fprintf(stderr, "wrk is not installed (scripts/setup bench installs it)\n");
    return 1;
  }
  // This process and nginx (its child) share the server cores.
  if (!pin_to(server_cores)) std::fprintf(stderr, "could not pin to cores %s\n", server_cores.c_str());
  const std::string body = kibibyte();

  bench::Nginx nginx(1, [&](const std::string& dir, const std::vector<std::uint16_t>& ports) {
    std::ofstream(dir + "/example.json") << body;
    return fmt::format(
        "server {{ listen 127.0.0.1:{}; root {}; location / {{ default_type application/json; }} }}",
        ports[0], dir);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  // One thread, as nginx's one worker: the mock, the host and its event stream share it.
  api_runtime::Runtime runtime(1);
  const std::filesystem::path store_dir = nginx.dir() / "store";
  std::filesystem::create_directories(store_dir);
  auto opened = runtime.block_on(api_app::store::Store::open(store_dir / "quenlade.db"));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  api_app::App app = api_app::App::with_opener(**opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
                                               std::make_shared<api_app::BrowserOpen>());
  namespace tree = api_core::model::tree;
  tree::Collection collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "Bench";
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = "Example";
  node.request.url = "{{base}}/example.json";
  tree::Example example;
  example.id = api_core::uuid::Uuid::new_v4();
  example.name = "kibibyte";
  example.request.url = node.request.url;
  example.response.status = 200;
  example.response.body = api_core::http::body::Bytes{{body.begin(), body.end()}};
  example.response.headers.append(api_core::http::headers::HeaderName::literal("content-type"),
                                  api_core::http::headers::HeaderValue::literal_bytes(
                                      std::string_view("application/json")));
  node.examples.push_back(std::move(example));
  collection.requests.push_back(std::move(node));
  auto inserted = runtime.block_on(api_app::storage::insert_collection(app.storage, collection));
  if (!inserted || !*inserted) {
    std::fprintf(stderr, "the collection was not stored\n");
    return 1;
  }
  api_app::commands::mocks::StartArgs args;
  args.source = api_core::model::mock::CollectionSource{collection.id};
  auto started = runtime.block_on(api_app::commands::mocks::start(app, std::move(args)));
  if (!started || !*started) {
    std::fprintf(stderr, "the mock did not start: %s\n",
                 started && !*started ? started->error().message().c_str() : "no answer");
    return 1;
  }
  const std::string mock_url = (**started)["url"].get<std::string>() + "/example.json";
  const std::string mock_id = (**started)["id"].get<std::string>();
  const std::string nginx_url = fmt::format("http://127.0.0.1:{}/example.json", nginx.port());

  // The development host over the same App, its event forwarders running as the app's do; a
  // page connects to its stream only for the rounds that listen.
  api_host::devhost::Server::Options host_options;
  host_options.ui_dir = nginx.dir();
  auto host = api_host::devhost::Server::start(runtime, std::make_shared<const api_app::App>(app), host_options);
  if (!host) {
    std::fprintf(stderr, "the development host did not start: %s\n", host.error().c_str());
    return 1;
  }

  fmt::print("{} rounds of {} s each side, wrk on cores {}, servers on cores {}, Connection: close\n",
             kRounds, seconds, client_cores, server_cores);
  fmt::print("anchor: nginx with one worker process; the mock and the host on one runtime thread\n");
  enum Side { kNginx, kMock, kMockListened };
  std::vector<double> rates[3], p99s[3], cpus[3], busy[3];
  verdict::Loss loss, listened_loss;
  for (int round = 0; round < kRounds; ++round) {
    for (const Side side : {kNginx, kMock, kMockListened}) {
      std::optional<PageListener> page;
      std::optional<std::uint64_t> hits_before;
      if (side == kMockListened) {
        page.emplace((*host)->port(), (*host)->secret(), std::atoi(client_cores.c_str()));
        if (!page->wait_open()) std::fprintf(stderr, "the page's event stream did not open\n");
        hits_before = hits_of(runtime, app, mock_id);
        if (hits_before) page->count_after(*hits_before);
      }
      const bool mock = side != kNginx;
      // The page's thread is this process's too, but not the host's work.
      const auto server_cpu = [&] {
        return mock ? own_cpu_seconds() - (page ? page->cpu_seconds() : 0.0) : nginx_cpu_seconds(nginx.pid());
      };
      const double cpu_before = server_cpu();
      const WrkRun run = drive(client_cores, mock ? mock_url : nginx_url, seconds);
      const double cpu = server_cpu() - cpu_before;
      rates[side].push_back(run.rate);
      p99s[side].push_back(run.p99_ms);
      cpus[side].push_back(run.answers > 0 ? cpu * 1e6 / static_cast<double>(run.answers) : 0);
      busy[side].push_back(cpu / seconds);
      // nginx's round counts for both verdicts; each mock side for its own.
      for (verdict::Loss* counted : {&loss, &listened_loss}) {
        if ((side == kMock && counted == &listened_loss) || (side == kMockListened && counted == &loss)) continue;
        counted->lost += run.failed + (run.rate > 0 ? 0 : 1);
        counted->of += run.answers;
      }
      if (page) {
        // Every hit is an event: those still on their way get a moment after wrk stops, and
        // whatever has not come by then counts as lost, as does a round the mock could not count.
        const std::optional<std::uint64_t> hits_after = hits_of(runtime, app, mock_id);
        if (!hits_before || !hits_after) {
          std::fprintf(stderr, "the mock's view gave no count of its hits\n");
          listened_loss.lost += 1;
        } else {
          const std::uint64_t wanted = *hits_after - *hits_before;
          for (int i = 0; i < 500 && page->last() < *hits_after; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          const std::uint64_t lost = page->lost() + (*hits_after - std::min(*hits_after, page->last()));
          listened_loss.lost += static_cast<long>(lost);
          fmt::print("  round {}: {} answers, {} hits, {} in order on the page, {} lost, {} gap events\n",
                     round + 1, run.answers, wanted, page->received(), lost, page->gaps());
        }
      }
    }
  }
  const double theirs = median_of(rates[kNginx]);
  const char* labels[3] = {"nginx, a 1 KiB file", "mock, a 1 KiB saved example", "mock, a page on /events"};
  for (const Side side : {kNginx, kMock, kMockListened})
    fmt::print("  {:<32} {:>10.0f} answers/s, p99 {:.2f} ms, {:.1f} µs CPU an answer, its core {:.0f}% busy\n",
               labels[side], median_of(rates[side]), median_of(p99s[side]), median_of(cpus[side]),
               median_of(busy[side]) * 100);
  // A server that left its core idle was held back by wrk, not by its own work.
  fmt::print("  (a side whose core is well under 100% busy was paced by wrk: its rate tells little)\n");
  const double nginx_p99 = median_of(p99s[kNginx]);
  verdict::report("mock / nginx answers a second", theirs > 0 ? median_of(rates[kMock]) / theirs : 0.0,
                  verdict::Aim::at_least, 0.8, "", loss);
  verdict::report("mock / nginx p99", nginx_p99 > 0 ? median_of(p99s[kMock]) / nginx_p99 : 0.0,
                  verdict::Aim::at_most, 2.0, "", loss);
  verdict::report("mock with a page on /events / nginx answers a second",
                  theirs > 0 ? median_of(rates[kMockListened]) / theirs : 0.0, verdict::Aim::at_least, 0.8, "",
                  listened_loss);
  verdict::report("mock with a page on /events / nginx p99",
                  nginx_p99 > 0 ? median_of(p99s[kMockListened]) / nginx_p99 : 0.0, verdict::Aim::at_most, 2.0, "",
                  listened_loss);
  return 0;
}
