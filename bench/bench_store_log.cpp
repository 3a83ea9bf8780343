// The store's log under a steady run of large writes: 100 commits of 3.8 MB, what the history
// write of a 1 MiB send puts in the log, 10 ms apart as the transfers between sends leave them,
// with short reads beside as the send's own lookups make. Every commit that crosses the log's
// checkpoint size hands the copy to the checkpoint aside; the figure is how far the slowest
// commits are from the median, which a commit that waits behind a copy of the log shows at
// once. Every write is checked; a failed one is lost work. Aims: p90 within 1.5 times the
// median, worst within 3 times.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api_runtime/runtime.hpp"
#include "api_sql/pool.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWrites = 100;
constexpr std::size_t kWriteBytes = 3'800'000;
constexpr auto kBetween = std::chrono::milliseconds(10);

double at_rank(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

int main() {
  // BENCH_DIR: where the database goes (its disk's syncs are part of every figure).
  const char* base = std::getenv("BENCH_DIR");
  const auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
                   ("bench-store-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  api_sql::ConnectOptions options;
  options.path = dir / "store.db";
  options.journal_mode = "WAL";
  options.synchronous = "NORMAL";
  api_runtime::Runtime runtime(2);
  api_sql::Pool pool(options);
  auto made = runtime.block_on(
      pool.run([](api_sql::Connection& c) { return c.execute_batch("CREATE TABLE t (b BLOB)"); }));
  if (!made || !*made) return 1;

  std::atomic<bool> going = true;
  std::thread reader([&] {
    while (going) {
      (void)runtime.block_on(pool.run([](api_sql::Connection& c) {
        return c.query("SELECT count(*) FROM t", {},
                       [](const api_sql::Row&) -> std::expected<void, api_sql::Error> { return {}; });
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<double> ms;
  long lost = 0;
  for (int i = 0; i < kWrites; ++i) {
    std::this_thread::sleep_for(kBetween);
    const auto start = Clock::now();
    auto put = runtime.block_on(pool.run([&](api_sql::Connection& c) -> std::expected<void, api_sql::Error> {
      auto done = c.execute("INSERT INTO t (b) VALUES (?)",
                            {std::vector<std::uint8_t>(kWriteBytes, static_cast<std::uint8_t>(i))});
      if (!done) return std::unexpected(done.error());
      return {};
    }));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!put || !*put) ++lost;
  }
  going = false;
  reader.join();
  runtime.block_on(pool.close());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::sort(ms.begin(), ms.end());
  const double median = at_rank(ms, 0.5);
  std::printf("%d commits of %zu bytes: median %.2f ms, p90 %.2f ms, worst %.2f ms\n", kWrites,
              kWriteBytes, median, at_rank(ms, 0.9), ms.back());
  const verdict::Loss loss{lost, kWrites};
  verdict::report("commit p90 over the median", at_rank(ms, 0.9) / median, verdict::Aim::at_most,
                  1.5, "x", loss);
  verdict::report("worst commit over the median", ms.back() / median, verdict::Aim::at_most, 3.0,
                  "x", loss);
  return 0;
}
