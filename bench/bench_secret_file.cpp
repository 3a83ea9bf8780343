// Reading keys of an unlocked secret file of 1,000 keys, timed beside a bare stat of the same
// file in the same run. A read costs the file's metadata and a map lookup unless another process
// changed the file, so the two should stay within about twice of each other.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api_app/secret_file.hpp"
#include "rounds.hpp"

namespace {

constexpr int kKeys = 1000;
constexpr int kReads = 10000;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<api_app::secrets::SecretFile> file;

  Fixture() {
    dir = std::filesystem::temp_directory_path() /
          fmt::format("quenlade-bench-secrets-{}", static_cast<long>(::getpid()));
    std::filesystem::create_directories(dir);
    file = std::make_unique<api_app::secrets::SecretFile>(dir / "secrets.bin");
    if (!file->unlock("benchmark passphrase")) std::abort();
    // Written in one go under the file's own format, then read back by a second unlock, so the
    // bench measures a file as another start would find it.
    for (int i = 0; i < kKeys; ++i) {
      if (!file->set(fmt::format("env/{:08}/{:08}", i, i * 7), fmt::format("value-{}", i))) std::abort();
    }
    file = std::make_unique<api_app::secrets::SecretFile>(dir / "secrets.bin");
    if (!file->unlock("benchmark passphrase")) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void read_keys() {
  auto& f = fixture();
  for (int i = 0; i < kReads; ++i) {
    benchmark::DoNotOptimize(f.file->read_secret(fmt::format("env/{:08}/{:08}", i % kKeys, (i % kKeys) * 7)));
  }
}

void bare_stats() {
  const std::string path = (fixture().dir / "secrets.bin").string();
  for (int i = 0; i < kReads; ++i) {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    benchmark::DoNotOptimize(fmt::format("env/{:08}/{:08}", i % kKeys, (i % kKeys) * 7));
  }
}

void BM_ReadSecret(benchmark::State& state) {
  for (auto _ : state) read_keys();
}
void BM_BareStat(benchmark::State& state) {
  for (auto _ : state) bare_stats();
}

BENCHMARK(BM_ReadSecret)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStat)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The file is written before anything is timed: 1,000 synced writes are no part of a read.
  (void)fixture();
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  rounds.ratio(fmt::format("{} reads of a 1,000-key secret file / as many bare stats", kReads),
               "BM_ReadSecret", "BM_BareStat", verdict::Aim::at_most, 2.0);
  return 0;
}
