#pragma once
// How every benchmark closes: one line per aim,
//
//   <program>: <what> <figure> (aim: at most|at least <bound>): met|missed
//
// which scripts/bench gathers into its summary of the missed ones. Work a side lost or dropped is
// part of the line and misses the aim whatever the figure says, since a side that skipped work
// is not comparable.

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

enum class Aim { at_most, at_least };

struct Loss {
  long lost = 0;
  long of = 0;
};

inline bool report(std::string_view what, double figure, Aim aim, double bound,
                   std::string_view unit = "", Loss loss = {}) {
  const bool within = aim == Aim::at_most ? figure <= bound : figure >= bound;
  const bool met = within && loss.lost == 0;
  std::printf("%s: %.*s %.3f%.*s (aim: %s %.3f%.*s)", program_invocation_short_name,
              static_cast<int>(what.size()), what.data(), figure, static_cast<int>(unit.size()),
              unit.data(), aim == Aim::at_most ? "at most" : "at least", bound,
              static_cast<int>(unit.size()), unit.data());
  if (loss.lost != 0) std::printf(", lost %ld of %ld", loss.lost, loss.of);
  std::printf(": %s\n", met ? "met" : "missed");
  std::fflush(stdout);
  return met;
}

// A side that could not run at all (a tool missing, a check failed) misses its aim by name.
inline bool failed(std::string_view what, std::string_view why) {
  std::printf("%s: %.*s not measured, %.*s: missed\n", program_invocation_short_name,
              static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
              why.data());
  std::fflush(stdout);
  return false;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace verdict
