// Searching a kept body of 200 MB for a word that is not in it, beside a plain scan of the same
// file with memmem over 1 MiB reads (the floor any search of the file has to pay). The aim is
// half the plain scan's speed or better; bytes per second are reported for both.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "api_app/commands/body.hpp"
#include "rounds.hpp"

namespace {

constexpr std::size_t kSize = 200 * 1000 * 1000;

const std::filesystem::path& body_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("bench-body-search-" + std::to_string(::getpid()));
    std::ofstream out(p, std::ios::binary);
    std::string line = "{\"id\": 12345, \"name\": \"Quite Ordinary Text\", \"tags\": [\"a\", \"b\"]}\n";
    std::size_t written = 0;
    while (written < kSize) {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      written += line.size();
    }
    return p;
  }();
  return path;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    std::filesystem::remove(body_file(), ignored);
  }
};

void BM_search_file(benchmark::State& state) {
  const auto& path = body_file();
  for (auto _ : state) {
    auto found = api_app::commands::body::search_file(path, "Needle");
    if (!found || found->count != 0) {
      state.SkipWithError("the search failed or found a word that is not there");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_memmem_scan(benchmark::State& state) {
  const auto& path = body_file();
  std::vector<char> buffer(api_app::commands::body::kSearchRead);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t hits = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      if (::memmem(buffer.data(), static_cast<std::size_t>(n), "needle", 6) != nullptr) ++hits;
    }
    ::close(fd);
    if (hits != 0) {
      state.SkipWithError("memmem found a word that is not there");
      break;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_search_file)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_memmem_scan)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  Cleanup cleanup;
  (void)body_file();
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Half memmem's speed is twice its time.
  rounds.ratio("case-folded search time / memmem scan", "BM_search_file", "BM_memmem_scan",
               verdict::Aim::at_most, 2.0);
  return 0;
}
