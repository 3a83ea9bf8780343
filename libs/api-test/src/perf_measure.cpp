// The measuring half of a performance run: histogram, tally, recorder, schedule, latency and
// thresholds. Pure computation; the run's task holds the recorder's mutex around every call.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "api_test/perf.hpp"

namespace api_test::perf {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The smallest elapsed time a rate divides by, so an empty interval gives a huge rate, not a
// division by zero.
constexpr double kTinySeconds = 2.220446049250313e-16;

double seconds_of(const Duration& d) {
  return static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9;
}

// The check comes before the multiplication, so a duration too long for 64 bits of microseconds
// becomes the largest value instead of wrapping. Fractions of a microsecond are dropped.
std::uint64_t micros_of(const Duration& d) {
  const std::uint64_t part = d.nanos / 1000;
  if (d.secs > (kU64Max - part) / 1'000'000) return kU64Max;
  return d.secs * 1'000'000 + part;
}

bool later(const Duration& a, const Duration& b) {
  return a.secs != b.secs ? a.secs > b.secs : a.nanos > b.nanos;
}

// Equal or reversed arguments give an empty duration, which keeps the unsigned seconds from
// wrapping. A negative nanosecond part borrows one second: 5.2 s minus 3.9 s is first 2 s and
// -700,000,000 ns, then 1 s and 300,000,000 ns.
Duration minus(const Duration& a, const Duration& b) {
  if (!later(a, b)) return {};
  std::uint64_t secs = a.secs - b.secs;
  std::int64_t nanos = static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

// The first `limit` Unicode scalar values of UTF-8 text (a stray continuation byte counts with
// the character before it).
std::string first_scalars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut is made only
    // where a new character begins, so with a limit of 1 the two bytes of "é" stay together.
    if ((byte & 0xC0) != 0x80) {
      if (seen == limit) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// The rule `kErrorRule` states: a 4xx or 5xx answer is an error even when no test checks it.
bool succeeded(const RunResult& result) {
  if (result.response && result.response->status >= 400) return false;
  return result.status == RunStatus::passed &&
         std::all_of(result.assertions.begin(), result.assertions.end(),
                     [](const api_core::run::AssertionResult& a) { return a.passed; });
}

// Picks one reason in a fixed order: the result's error, the first failed assertion, the status,
// then a fixed text. Recorder::record groups failures by this string.
std::string reason_of(const RunResult& result) {
  if (result.error) {
    if (result.error->find(kNoFreePort) != std::string::npos)
      return "Ran out of local ports; lower the virtual users";
    return *result.error;
  }
  // A test's name says what was checked, not what came back: the reason says that too, or the
  // answer's status where the test left no word of its own.
  for (const auto& a : result.assertions) {
    if (a.passed) continue;
    if (a.message) return fmt::format("{}: {}", a.name, *a.message);
    if (a.actual && a.expected) return fmt::format("{}: expected {}, got {}", a.name, *a.expected, *a.actual);
    if (a.actual) return fmt::format("{}: got {}", a.name, *a.actual);
    if (result.response) return fmt::format("{}: the answer was {}", a.name, result.response->status);
    return a.name;
  }
  if (result.response && result.response->status >= 400)
    return fmt::format("Status {}", result.response->status);
  return result.response ? "Failed" : "No response";
}

}  // namespace

// Values up to 255 have a slot each. Larger ones keep their top 8 bits, so each doubling is split
// into 128 slots, each less than 1 percent wide. 1000 has 10 bits, so the shift is 2 and the index
// 250 + 256 = 506.
std::size_t Histogram::index_of(std::uint64_t value) {
  const auto bits = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::bit_width(value)), 1);
  if (bits <= 8) return static_cast<std::size_t>(value);
  const std::uint64_t shift = bits - 8;
  return static_cast<std::size_t>((value >> shift) + shift * 128);
}

// The inverse of index_of, giving the largest value a slot holds: 506 yields shift 2 and mantissa
// 250, so 251 * 4 - 1 = 1003. The wider type holds the step past 64 bits before the result is
// capped.
std::uint64_t Histogram::top_of(std::size_t index) {
  if (index < 256) return index;
  const std::uint64_t shift = index / 128 - 1;
  const Total mantissa = 128 + index % 128;
  if (shift >= 64) return kU64Max;
  const Total top = ((mantissa + 1) << shift) - 1;
  return top > kU64Max ? kU64Max : static_cast<std::uint64_t>(top);
}

void Histogram::record(std::uint64_t value) {
  const std::size_t index = index_of(value);
  if (counts.size() <= index) counts.resize(index + 1, 0);
  ++counts[index];
  total += value;
  ++count;
  max = std::max(max, value);
}

// Walks the slots until the running sum reaches the rank: for 10 samples the 95th percentile has
// rank ceil(9.5) = 10. The slot's upper edge is capped at the recorded maximum, so a lone sample
// of 1000 reports 1000 and not 1003.
std::uint64_t Histogram::percentile(double p) const {
  double target = std::ceil(p * static_cast<double>(count) / 100.0);
  target = std::clamp(target, 1.0, static_cast<double>(std::max<std::uint64_t>(count, 1)));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    sum += counts[i];
    if (static_cast<double>(sum) >= target) return std::min(top_of(i), max);
  }
  return max;
}

LatencyStats Tally::stats(const Duration& elapsed) const {
  LatencyStats out;
  out.count = histogram.count;
  out.errors = errors;
  out.max_ms = static_cast<double>(histogram.max) / 1000.0;
  // Without samples the rates, mean and percentiles keep their defaults, and the divisions by
  // count below are not reached.
  if (histogram.count == 0) return out;
  const auto count = static_cast<double>(histogram.count);
  out.requests_per_second = count / std::max(seconds_of(elapsed), kTinySeconds);
  out.error_rate = static_cast<double>(errors) / count;
  out.mean_ms = static_cast<double>(histogram.total) / count / 1000.0;
  out.p50_ms = static_cast<double>(histogram.percentile(50)) / 1000.0;
  out.p90_ms = static_cast<double>(histogram.percentile(90)) / 1000.0;
  out.p95_ms = static_cast<double>(histogram.percentile(95)) / 1000.0;
  out.p99_ms = static_cast<double>(histogram.percentile(99)) / 1000.0;
  return out;
}

std::uint64_t Load::counted_users() const { return std::clamp<std::uint64_t>(users, 1, kMaxUsers); }

// Spreads the starts evenly over the ramp-up: 5 users over 10 s begin at 0, 2, 4, 6 and 8 s. The
// negated comparison also catches a value that is not a number, and the upper limit keeps the cast
// to 64 bits in range.
Duration Load::start_of(std::uint64_t index) const {
  const double share = static_cast<double>(index) / static_cast<double>(counted_users());
  const double nanos = std::round(seconds_of(ramp_up) * share * 1e9);
  if (!(nanos > 0)) return {};
  if (nanos >= 1.8e19) return Duration{kU64Max / 1'000'000'000, 0};
  return Duration::from_nanos(static_cast<std::uint64_t>(nanos));
}

// Adds one sample to the whole run, the open bucket and its request, so the three views stay in
// step. A failed request counts in the latencies too.
void Recorder::record(std::size_t index, const Duration& latency, const RunResult& result) {
  const std::uint64_t micros = micros_of(latency);
  const bool failed = !succeeded(result);
  auto add = [&](Tally& tally) {
    tally.histogram.record(micros);
    if (failed) ++tally.errors;
  };
  if (raw != nullptr) raw->push_back(micros);
  add(overall);
  add(bucket);
  if (index < per_request.size()) add(per_request[index]);
  if (!failed) return;
  // Cut before the lookup, so long reasons that differ only past the limit share one entry. Once
  // the list holds kMaxReasons entries, new reasons are counted together in one extra entry.
  std::string reason = first_scalars(reason_of(result), kReasonLength);
  auto known = std::find_if(error_counts.begin(), error_counts.end(),
                            [&](const ErrorCount& e) { return e.reason == reason; });
  if (known != error_counts.end()) {
    ++known->count;
    return;
  }
  if (error_counts.size() < kMaxReasons) {
    error_counts.push_back({std::move(reason), 1});
    return;
  }
  auto other = std::find_if(error_counts.begin(), error_counts.end(),
                            [](const ErrorCount& e) { return e.reason == "Other errors"; });
  if (other != error_counts.end())
    ++other->count;
  else
    error_counts.push_back({"Other errors", 1});
}

// Ends the open bucket at now and begins an empty one. now counts from the start of the run, so it
// is also the elapsed time for the overall figures. The bucket begins at last_close, which
// therefore moves only after it has been read.
std::pair<TimelineBucket, LatencyStats> Recorder::close(const Load& load, const Duration& now) {
  Tally closing = std::exchange(bucket, Tally{});
  const LatencyStats stats = closing.stats(minus(now, last_close));
  TimelineBucket out;
  out.at_seconds = seconds_of(last_close);
  const std::uint64_t users = load.counted_users();
  for (std::uint64_t i = 0; i < users; ++i)
    if (later(now, load.start_of(i))) ++out.active_users;
  out.requests = stats.count;
  out.errors = stats.errors;
  if (stats.count > 0) {
    out.p50_ms = stats.p50_ms;
    out.p90_ms = stats.p90_ms;
    out.p95_ms = stats.p95_ms;
    out.p99_ms = stats.p99_ms;
  }
  last_close = now;
  timeline.push_back(out);
  return {out, overall.stats(now)};
}

// Prefers the response's own timing plus the time of its redirect hops, so 120 ms after a 30 ms
// hop counts as 150 ms. The measured time steps in when there is no response or the sum is zero.
Duration latency(const RunResult& result, const Duration& measured) {
  if (!result.response) return measured;
  const Duration& total = result.response->timing.total;
  Total nanos = static_cast<Total>(total.secs) * 1'000'000'000U + total.nanos;
  for (const auto& hop : result.response->redirect_chain)
    if (hop.duration_ms) nanos += static_cast<Total>(*hop.duration_ms) * 1'000'000U;
  if (nanos == 0) return measured;
  const Total secs = nanos / 1'000'000'000U;
  if (secs > kU64Max) return Duration{kU64Max, 999'999'999};
  return Duration{static_cast<std::uint64_t>(secs),
                  static_cast<std::uint32_t>(nanos % 1'000'000'000U)};
}

// The error rate is turned from a fraction into percent, the unit in which judge compares it and
// the page prints it.
double figure(api_core::run::ThresholdMetric metric, const LatencyStats& stats) {
  using M = api_core::run::ThresholdMetric;
  switch (metric) {
    case M::p50: return stats.p50_ms;
    case M::p90: return stats.p90_ms;
    case M::p95: return stats.p95_ms;
    case M::p99: return stats.p99_ms;
    case M::max: return stats.max_ms;
    case M::mean: return stats.mean_ms;
    case M::error_rate: return stats.error_rate * 100;
    case M::requests_per_second: return stats.requests_per_second;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

ThresholdResult judge(const Threshold& threshold, const LatencyStats& stats) {
  const double actual = figure(threshold.metric, stats);
  // Both comparisons are false for a figure that is not a number, which fails.
  const bool passed = threshold.metric == api_core::run::ThresholdMetric::requests_per_second
                          ? actual >= threshold.value
                          : actual <= threshold.value;
  return ThresholdResult{threshold, actual, passed};
}

}  // namespace api_test::perf
