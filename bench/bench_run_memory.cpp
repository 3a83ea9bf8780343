// The host's memory across collection runs: four runs of 5,000 requests (one request, 5,000
// iterations) and one of 100 iterations of a 1,000-request collection, each started with
// `run_start` against a local nginx and awaited to its "finished" event, on a runtime of the
// development host's size. After each run the process's resident size is read; a run counts
// only when every one of its requests passed. Aims: back within 50 MB of the size before the
// first run after each run, and the peak within 300 MB.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/storage.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0 && line.size() > field.size() && line[field.size()] == ':')
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// The number of requests that passed, from the run's "finished" event; -1 when the events end.
api_runtime::Future<long> until_finished(
    api_runtime::BroadcastReceiver<api_app::commands::runs::RunEvent>& events, std::string id) {
  for (;;) {
    auto receiving = events.receive();
    auto got = co_await std::move(receiving);
    if (!got) {
      if (std::holds_alternative<api_runtime::Closed>(got.error())) co_return -1;
      continue;  // lagged: the finished event is still to come
    }
    if (got->run_id.to_string() != id) continue;
    if (const auto* done = std::get_if<api_app::commands::runs::RunFinished>(&got->event))
      co_return static_cast<long>(done->summary.passed);
  }
}

// What the allocator holds: in use, and free in its arenas (kept from the system, resident
// while touched). A resident size far above what is in use is the allocator's, not the run's.
std::string allocator_held() {
  const struct mallinfo2 info = ::mallinfo2();
  return fmt::format("allocator: {:.0f} MB in use, {:.0f} MB free in its arenas",
                     static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20),
                     static_cast<double>(info.fordblks) / (1 << 20));
}

struct Run {
  std::string what;
  api_core::uuid::Uuid collection;
  std::uint64_t iterations = 0;
  long requests = 0;
};

}  // namespace

int main() {
  // An answer of a few kilobytes, as an API's JSON often is: every result stores its body.
  bench::Nginx nginx(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type application/json; return 200 '{{\"items\":\"{}\"}}'; }} }}\n",
        ports[0], std::string(4000, 'x'));
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(4);
  const auto db = nginx.dir() / "store" / "quenlade.db";
  std::filesystem::create_directories(db.parent_path());
  auto opened = runtime.block_on(api_app::store::Store::open(db));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  const api_app::App app = api_app::App::with_opener(
      **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  const std::string url = fmt::format("http://127.0.0.1:{}/", nginx.port());
  auto collection_of = [&](int requests) -> std::optional<api_core::uuid::Uuid> {
    api_core::model::tree::Collection c;
    c.id = api_core::uuid::Uuid::new_v4();
    c.name = fmt::format("{} requests", requests);
    for (int i = 0; i < requests; ++i) {
      api_core::model::tree::RequestNode node;
      node.id = api_core::uuid::Uuid::new_v4();
      node.name = fmt::format("item {}", i);
      node.request.name = node.name;
      node.request.url = url;
      node.request.method = api_core::http::method::Method::from("GET");
      c.requests.push_back(std::move(node));
    }
    auto inserted = runtime.block_on(api_app::storage::insert_collection(app.storage, c));
    if (!inserted || !*inserted) return std::nullopt;
    return c.id;
  };
  auto one = collection_of(1);
  auto thousand = collection_of(1000);
  if (!one || !thousand) {
    std::fprintf(stderr, "the collections could not be stored\n");
    return 1;
  }
  std::vector<Run> runs;
  for (int i = 1; i <= 4; ++i) runs.push_back({fmt::format("run {} (5,000 requests)", i), *one, 5000, 5000});
  runs.push_back({"run 5 (100 x 1,000 requests)", *thousand, 100, 100'000});

  const double start = status_mb("VmRSS");
  std::printf("before the first run: %.0f MB resident; %s\n", start, allocator_held().c_str());
  double worst_after = 0;
  long lost = 0;
  long planned = 0;
  for (const Run& run : runs) {
    auto events = app.runs->subscribe();
    const nlohmann::json args = {{"collection_id", run.collection.to_string()},
                                 {"iterations", run.iterations},
                                 {"delay_ms", 0},
                                 {"bail", false}};
    auto pending = api_app::command(app, "run_start", args, api_app::Caller::front_end);
    if (!pending) return 1;
    auto answered = runtime.block_on(std::move(*pending).run());
    if (!answered || !*answered) {
      std::fprintf(stderr, "run_start failed\n");
      return 1;
    }
    const std::string id = (*answered)->value()["id"].get<std::string>();
    auto finished = runtime.block_on(until_finished(events, id));
    const long passed = finished ? *finished : -1;
    planned += run.requests;
    lost += run.requests - std::max(passed, 0L);
    const double after = status_mb("VmRSS");
    worst_after = std::max(worst_after, after - start);
    std::printf("after %s: %.0f MB resident (%+.0f MB), %ld of %ld passed; %s\n", run.what.c_str(),
                after, after - start, passed, run.requests, allocator_held().c_str());
    std::fflush(stdout);
  }
  const double peak = status_mb("VmHWM");
  std::printf("peak: %.0f MB resident\n", peak);
  std::error_code ignored;
  std::filesystem::remove_all(db.parent_path(), ignored);
  verdict::report("growth after a run, largest", worst_after, verdict::Aim::at_most, 50, " MB",
                  {lost, planned});
  verdict::report("peak resident size", peak, verdict::Aim::at_most, 300, " MB", {lost, planned});
  return 0;
}
