#pragma once
// The best wall time of a few runs of one piece of work, in milliseconds: what the benchmarks'
// closing lines compare, since the best run is the one least disturbed by the rest of the
// machine.

#include <algorithm>
#include <chrono>

template <int Runs = 3, class F>
double best_ms(F&& f) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
