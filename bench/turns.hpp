#pragma once
// Two sides of a comparison take turns, a block of calls each per round, so that a busy moment
// of the machine weighs on both; each side's figure is the median of its rounds' medians of one
// call's time.

#include <string>
#include <string_view>
#include <vector>

#include "verdict.hpp"

namespace verdict {

struct Turns {
  std::vector<double> ours;  // each round's median, ms
  std::vector<double> theirs;
  std::string missing;  // why the other side stopped the rounds; empty when it did not

  double ours_ms() const { return median(ours); }
  double theirs_ms() const { return median(theirs); }
};

// `ours(times)` makes our block of calls, adding each one's time; `theirs(times)` makes the other
// side's, adding its times, and answers why it could not (which ends the rounds) or "".
template <class Ours, class Theirs>
Turns take_turns(int rounds, Ours&& ours, Theirs&& theirs) {
  Turns turns;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> times;
    ours(times);
    turns.ours.push_back(median(times));
    times.clear();
    turns.missing = theirs(times);
    if (!turns.missing.empty()) break;
    turns.theirs.push_back(median(times));
  }
  return turns;
}

// Ours over theirs against an upper bound, or the other side's failure by name.
inline bool report_turns(std::string_view what, const Turns& turns, double bound, Loss loss) {
  if (!turns.missing.empty()) return failed(what, turns.missing);
  return report(what, turns.ours_ms() / turns.theirs_ms(), Aim::at_most, bound, "", loss);
}

}  // namespace verdict
