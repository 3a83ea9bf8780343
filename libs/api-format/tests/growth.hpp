#pragma once
// How an import's time grows with its input: the same work at n and at 4n in one run, each the
// fastest of five tries, so that a slow or busy machine slows both sides alike instead of
// failing a fixed limit. Linear work gives a ratio near 4 and quadratic work near 16.
//
// The time is the CPU time of the calling thread, where the work runs, not the wall clock: on
// busy cores a try that was preempted counted the other programs' turns, and a linear import
// once measured over 10.

#include <time.h>

#include <algorithm>

namespace format_test {

// Below quadratic growth's 16 with room for a busy machine, above linear's 4 and n log n's 4.5.
inline constexpr double kLinearGrowthBound = 9;

inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time of work(make(4 * n)) over that of work(make(n)), each the fastest of five; only the
// work is timed, not the making of its input.
template <class Make, class Work>
double growth_ratio(Make&& make, Work&& work, int n) {
  const auto fastest = [&](const auto& input) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double started = thread_seconds();
      work(input);
      best = std::min(best, thread_seconds() - started);
    }
    return best;
  };
  const double small = fastest(make(n));
  return fastest(make(4 * n)) / std::max(small, 1e-6);
}

}  // namespace format_test
