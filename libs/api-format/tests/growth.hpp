#pragma once
// How an import's time grows with its input: the same work at n and at 4n in one run, each the
// fastest of three tries, so that a slow or busy machine slows both sides alike instead of
// failing a fixed limit. Linear work gives a ratio near 4 and quadratic work near 16.

#include <algorithm>
#include <chrono>

namespace format_test {

// Below quadratic growth's 16 with room for a busy machine, above linear's 4 and n log n's 4.5.
inline constexpr double kLinearGrowthBound = 9;

// The time of work(make(4 * n)) over that of work(make(n)), each the fastest of three; only the
// work is timed, not the making of its input.
template <class Make, class Work>
double growth_ratio(Make&& make, Work&& work, int n) {
  const auto fastest = [&](const auto& input) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto started = std::chrono::steady_clock::now();
      work(input);
      best = std::min(best, std::chrono::steady_clock::now() - started);
    }
    return std::chrono::duration<double>(best).count();
  };
  const double small = fastest(make(n));
  return fastest(make(4 * n)) / std::max(small, 1e-6);
}

}  // namespace format_test
