#pragma once
// The time slices a performance run reports while it runs.

#include <cstdint>
#include <optional>

namespace api_core::run {

// One slice: when it ended (seconds since the run started), how many virtual users were active,
// what was sent and what failed in it, and its latency percentiles (none when nothing finished in
// the slice).
struct TimelineBucket {
  double at_seconds = 0;
  std::uint64_t active_users = 0;
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
  std::optional<double> p50_ms;
  std::optional<double> p90_ms;
  std::optional<double> p95_ms;
  std::optional<double> p99_ms;
  friend bool operator==(const TimelineBucket&, const TimelineBucket&) = default;
};

}  // namespace api_core::run
