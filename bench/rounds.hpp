#pragma once
// Google Benchmark programs run their whole list several times over, so the sides of a comparison
// take turns (a busy moment of the machine weighs on both), and keep each benchmark's median
// wall time per iteration across the rounds for their closing verdict lines. A benchmark that
// stopped with an error is counted, and its comparisons miss.

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "verdict.hpp"

namespace verdict {

class Rounds : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: scripts/bench reads the lines back.
  Rounds() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.error_occurred) {
        ++errors_[name];
        continue;
      }
      // Programs that repeat within a round report only aggregates; their median stands in.
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") seconds_[name].push_back(seconds_of(run));
        continue;
      }
      if (run.iterations > 0) seconds_[name].push_back(seconds_of(run));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median seconds per iteration of the named benchmark: its name as the console shows it, or
  // that name without the settings it adds ("/min_time:0.500", "/iterations:3").
  double seconds(const std::string& name) const {
    auto it = find(seconds_, name);
    return it == seconds_.end() ? 0.0 : median(it->second);
  }

  long errors(const std::string& name) const {
    auto it = find(errors_, name);
    return it == errors_.end() ? 0 : it->second;
  }

  long rounds(const std::string& name) const {
    auto it = find(seconds_, name);
    return (it == seconds_.end() ? 0 : static_cast<long>(it->second.size())) + errors(name);
  }

  // The ratio of two benchmarks' medians against its bound; an error on either side or a side
  // that never ran misses.
  bool ratio(std::string_view what, const std::string& ours, const std::string& theirs, Aim aim,
             double bound) const {
    const double a = seconds(ours);
    const double b = seconds(theirs);
    if (a <= 0.0 || b <= 0.0) return failed(what, "a side did not run");
    return report(what, a / b, aim, bound, "",
                  Loss{errors(ours) + errors(theirs), rounds(ours) + rounds(theirs)});
  }

 private:
  template <class Map>
  static typename Map::const_iterator find(const Map& map, const std::string& name) {
    auto it = map.find(name);
    if (it != map.end()) return it;
    const std::string prefix = name + "/";
    for (it = map.begin(); it != map.end(); ++it) {
      if (it->first.starts_with(prefix)) return it;
    }
    return map.end();
  }

  static double seconds_of(const Run& run) {
    return run.real_accumulated_time / static_cast<double>(run.iterations);
  }

  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, long> errors_;
};

// Runs every registered benchmark `count` times in turn (five unless QUENLADE_BENCH_ROUNDS says
// otherwise) and leaves the figures in `rounds`; `each_round`, if given, runs after every round,
// for an anchor outside the library (another process) to take its turn.
inline void run_rounds(int& argc, char** argv, Rounds& rounds, int count = 0,
                       const std::function<void()>& each_round = {}) {
  benchmark::Initialize(&argc, argv);
  if (count <= 0) {
    const char* env = std::getenv("QUENLADE_BENCH_ROUNDS");
    count = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 5;
  }
  for (int i = 0; i < count; ++i) {
    benchmark::RunSpecifiedBenchmarks(&rounds);
    if (each_round) each_round();
  }
  benchmark::Shutdown();
}

}  // namespace verdict
