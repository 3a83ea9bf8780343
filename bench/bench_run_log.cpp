// The store's log during a collection run of 2,000 GETs to a local nginx whose answers are
// 256 KiB each, every response saved with its result (half a gigabyte through the log), while a
// reader calls run_get on the running run back to back, as the runner screen reads a run it
// shows (an export reads every result alike): each read takes every result stored so far with its
// whole body, seconds apiece near the end. A sampler notes the log file's size every few
// milliseconds; the figure is the largest it reached, printed beside the database's size at the
// end. Every answer of the reader is checked (the run's own summary, results that only grow, each
// body whole); a read that fails or does not check counts as lost. Aim: the log never above
// 64 MiB.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/commands/runs.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"
#include "run_app.hpp"
#include "verdict.hpp"

namespace {

constexpr std::uint64_t kRequests = 2'000;
constexpr std::size_t kBody = 256u << 10;

// The run's finished summary's count of passed requests, or none when the events closed.
api_runtime::Future<std::optional<std::uint64_t>> until_finished(
    api_runtime::BroadcastReceiver<api_app::commands::runs::RunEvent>& events, std::string id) {
  for (;;) {
    auto receiving = events.receive();
    auto got = co_await std::move(receiving);
    if (!got) {
      if (std::holds_alternative<api_runtime::Closed>(got.error())) co_return std::nullopt;
      continue;
    }
    if (got->run_id.to_string() != id) continue;
    if (const auto* done = std::get_if<api_app::commands::runs::RunFinished>(&got->event))
      co_return done->summary.passed;
  }
}

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string& dir, const std::vector<std::uint16_t>& ports) {
    std::filesystem::create_directories(dir + "/www");
    std::ofstream(dir + "/www/big.txt") << std::string(kBody, 'q');
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type text/plain; root {}/www; }} }}\n",
        ports[0], dir);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(2);
  const auto db = nginx.dir() / "store" / "quenlade.db";
  const auto log = std::filesystem::path(db.string() + "-wal");
  auto opened = bench::open_app(runtime, db);
  if (!opened) return 1;
  const api_app::App& app = *opened;
  auto stored = bench::store_collection(runtime, app, "big",
                                        fmt::format("http://127.0.0.1:{}/big.txt", nginx.port()));
  if (!stored) return 1;
  const api_core::model::tree::Collection& collection = *stored;

  std::atomic<bool> running = true;
  std::atomic<std::uintmax_t> largest = 0;
  std::thread sampler([&] {
    while (running) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(log, ec);
      if (!ec && size > largest) largest = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<long> reads = 0;
  std::atomic<long> failed_reads = 0;
  std::atomic<std::size_t> most_read = 0;
  // What one run_get answer must hold: the run asked for, and at least the results of the one
  // before, each with the whole body.
  const auto checks = [&](const nlohmann::json& got, const std::string& id, std::size_t before) {
    try {
      if (got.at("summary").at("id") != id) return false;
      const nlohmann::json& results = got.at("results");
      if (!results.is_array() || results.size() < before) return false;
      for (const nlohmann::json& r : results) {
        const nlohmann::json& body = r.at("response").at("body");
        if (body.at("size") != kBody ||
            body.at("text").get_ref<const std::string&>().size() != kBody)
          return false;
      }
      return true;
    } catch (const nlohmann::json::exception&) {
      return false;
    }
  };
  std::optional<std::thread> reader;

  const nlohmann::json args = {{"collection_id", collection.id.to_string()},
                               {"iterations", kRequests},
                               {"delay_ms", 0},
                               {"bail", false}};
  auto events = app.runs->subscribe();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::uint64_t> passed;
  if (auto pending = api_app::command(app, "run_start", args, api_app::Caller::front_end)) {
    auto answered = runtime.block_on(std::move(*pending).run());
    if (answered && *answered) {
      const std::string id = (*answered)->value()["id"].get<std::string>();
      reader.emplace([&, id] {
        std::size_t seen = 0;
        while (running) {
          auto asked = api_app::command(app, "run_get", {{"id", id}}, api_app::Caller::front_end);
          if (!asked) {
            ++failed_reads;
            continue;
          }
          auto got = runtime.block_on(std::move(*asked).run());
          if (!got || !*got || !checks((*got)->value(), id, seen)) {
            ++failed_reads;
            continue;
          }
          seen = (*got)->value()["results"].size();
          if (seen > most_read) most_read = seen;
          ++reads;
        }
      });
      auto finished = runtime.block_on(until_finished(events, id));
      if (finished) passed = *finished;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  running = false;
  sampler.join();
  if (reader) reader->join();
  if (!passed) {
    std::fprintf(stderr, "the run did not finish\n");
    return 1;
  }
  std::error_code ec;
  const auto db_size = std::filesystem::file_size(db, ec);
  std::printf("%llu requests of %zu KiB saved in %.1f s beside %ld run_get reads of the run "
              "(the largest %zu results), %ld failed\n",
              static_cast<unsigned long long>(kRequests), kBody >> 10, seconds, reads.load(),
              most_read.load(), failed_reads.load());
  std::printf("largest log %.1f MiB, database %.1f MiB\n", largest.load() / 1048576.0,
              db_size / 1048576.0);
  const long lost = static_cast<long>(kRequests - std::min(*passed, kRequests)) + failed_reads;
  verdict::report("largest log", largest.load() / 1048576.0, verdict::Aim::at_most, 64.0, " MiB",
                  {lost, static_cast<long>(kRequests)});
  return 0;
}
