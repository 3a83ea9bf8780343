#pragma once
// The benchmarks' generator: a fixed seed keeps each generated input, and so every figure's
// workload, the same from run to run.

#include <cstdint>

namespace bench {

class SplitMix {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 0x5eed;
};

}  // namespace bench
