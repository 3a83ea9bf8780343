// The retry policy: which outcomes allow another attempt, how long the wait before it is (growth,
// ceiling, saturation), and which methods may be sent again.

#include "api_engine/retry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace api_engine::retry {
namespace QUENLADE_FILE_ID {

using api_core::time::Duration;

// Seconds and nanoseconds are both at their top. As a ceiling it cannot cut anything short, so a
// row using it shows where the arithmetic itself stops; it is also the value expected when the
// product overflows.
constexpr Duration kLargest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};

// The product is 64-bit and unchecked, so n must stay below about 1.8e13; the tables use a few
// thousand at most.
Duration ms(std::uint64_t n) {
  return Duration::from_nanos(n * 1'000'000);
}
Duration s(std::uint64_t n) {
  return Duration{n, 0};
}

// Backoff, base and ceiling keep their defaults, so use it only where the wait's length does not
// matter. attempts counts the first send too: 3 allows a retry after attempts 1 and 2, none after
// 3.
RetryPolicy retrying(std::vector<RetryOn> on, std::uint32_t attempts = 3) {
  RetryPolicy p;
  p.on = std::move(on);
  p.attempts = attempts;
  return p;
}

// attempt is the 1-based number of the attempt that has just ended. retried tells only whether a
// wait comes back, not how long it is.
struct MatchCase {
  std::string_view what;
  RetryPolicy policy;
  std::uint32_t attempt;
  Outcome outcome;
  std::uint16_t status;
  bool retried;
};

// The rows walk the edges: attempts 2, 3 and 4 of 3, and statuses 499, 500, 599 and 600 around the
// server-error range. The 503 given with a network outcome proves that status counts only for
// Outcome::Status, since two of that row's conditions would otherwise match.
const MatchCase kMatchCases[] = {
    {"the default policy allows one attempt", RetryPolicy{}, 1, Outcome::Status, 503, false},
    {"nor after a network failure", RetryPolicy{}, 1, Outcome::Network, 0, false},
    {"the first of three", retrying({ServerError{}}), 1, Outcome::Status, 503, true},
    {"the second of three", retrying({ServerError{}}), 2, Outcome::Status, 503, true},
    {"the last of three", retrying({ServerError{}}), 3, Outcome::Status, 503, false},
    {"past the last", retrying({ServerError{}}), 4, Outcome::Status, 503, false},
    {"no conditions", retrying({}), 1, Outcome::Network, 0, false},
    {"429 is no server error", retrying({ServerError{}}), 1, Outcome::Status, 429, false},
    {"429 by its condition", retrying({TooManyRequests{}}), 1, Outcome::Status, 429, true},
    {"429 by its code", retrying({Status{429}}), 1, Outcome::Status, 429, true},
    {"503 is not 502", retrying({Status{502}}), 1, Outcome::Status, 503, false},
    {"502 by its code", retrying({Status{502}}), 1, Outcome::Status, 502, true},
    {"500 is a server error", retrying({ServerError{}}), 1, Outcome::Status, 500, true},
    {"599 is a server error", retrying({ServerError{}}), 1, Outcome::Status, 599, true},
    {"499 is not", retrying({ServerError{}}), 1, Outcome::Status, 499, false},
    {"600 is not", retrying({ServerError{}}), 1, Outcome::Status, 600, false},
    {"a 404 only by its code", retrying({ServerError{}, TooManyRequests{}}), 1, Outcome::Status,
     404, false},
    {"a 404 by its code", retrying({Status{404}}), 1, Outcome::Status, 404, true},
    {"a network failure by its condition", RetryPolicy{{Network{}}, Fixed{}, ms(1), ms(1), 2}, 1,
     Outcome::Network, 0, true},
    {"a network failure ignores the status",
     retrying({ServerError{}, TooManyRequests{}, Status{503}}), 1, Outcome::Network, 503, false},
    {"a status is no network failure", retrying({Network{}}), 1, Outcome::Status, 503, false},
};

TEST(RetryNextDelay, RetriesOnlyMatchingOutcomesWithinTheAttemptsAllowed) {
  for (const auto& c : kMatchCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.policy.next_delay(c.attempt, c.outcome, c.status).has_value(), c.retried);
  }
}

struct DelayCase {
  std::string_view what;
  Backoff backoff;
  Duration base;
  Duration max;
  std::vector<Duration> after_attempts;  // the delays after attempts 1, 2, ...
};

// Exponential waits are base * factor^(attempt - 1), then cut at max: 200 ms * 2^5 = 6400 ms
// becomes 5 s after attempt 6. A factor of zero still waits the base once, because 0^0 counts as
// 1. Fixed takes no notice of max, and None retries with a zero wait.
const DelayCase kDelayCases[] = {
    {"the defaults double up to five seconds",
     Exponential{2},
     ms(200),
     s(5),
     {ms(200), ms(400), ms(800), ms(1600), ms(3200), s(5), s(5)}},
    {"a base of whole seconds", Exponential{2}, s(3), s(5), {s(3), s(5), s(5)}},
    {"a base of zero retries at once", Exponential{2}, Duration{}, s(5), {{}, {}, {}}},
    {"fixed", Fixed{}, ms(750), s(5), {ms(750), ms(750), ms(750)}},
    {"fixed ignores the ceiling", Fixed{}, s(9), s(5), {s(9), s(9)}},
    {"none", None{}, s(3), s(5), {{}, {}}},
    {"a factor of one", Exponential{1}, ms(300), s(5), {ms(300), ms(300), ms(300)}},
    {"a factor of zero", Exponential{0}, ms(300), s(5), {ms(300), {}, {}}},
    {"a factor of three", Exponential{3}, ms(100), s(5), {ms(100), ms(300), ms(900), ms(2700)}},
    {"nanoseconds carry into seconds",
     Exponential{2},
     Duration{0, 600'000'000},
     s(60),
     {Duration{0, 600'000'000}, Duration{1, 200'000'000}, Duration{2, 400'000'000}}},
    {"the ceiling compares nanoseconds when the seconds agree",
     Exponential{2},
     Duration{0, 800'000'000},
     Duration{1, 500'000'000},
     {Duration{0, 800'000'000}, Duration{1, 500'000'000}}},
};

TEST(RetryNextDelay, GrowsByTheBackoffUpToTheCeiling) {
  for (const auto& c : kDelayCases) {
    SCOPED_TRACE(c.what);
    // 100 attempts lie well past the longest list of seven waits, so the attempt limit never
    // decides a row here.
    const RetryPolicy policy{{ServerError{}}, c.backoff, c.base, c.max, 100};
    for (std::size_t i = 0; i < c.after_attempts.size(); ++i) {
      SCOPED_TRACE(i + 1);
      // An empty optional is unequal to every Duration, so a row expecting a zero wait passes only
      // if a retry is really offered.
      EXPECT_EQ(policy.next_delay(static_cast<std::uint32_t>(i + 1), Outcome::Status, 500),
                c.after_attempts[i]);
    }
  }
}

struct SaturationCase {
  std::string_view what;
  std::uint32_t factor;
  Duration base;
  Duration max;
  std::uint32_t attempt;
  Duration delay;
};

const SaturationCase kSaturationCases[] = {
    {"the power saturates after attempt 40", 2, s(1), s(5), 40, s(5)},
    {"and after the largest attempt number", 2, s(1), s(5),
     std::numeric_limits<std::uint32_t>::max() - 1, s(5)},
    {"the power stops at the 32-bit top", 2, Duration{0, 1}, kLargest, 40,
     Duration{4, 294'967'295}},
    {"a huge factor at once", std::numeric_limits<std::uint32_t>::max(), Duration{0, 1}, kLargest,
     3, Duration{4, 294'967'295}},
    {"the product stops at the largest duration", 2,
     Duration{std::numeric_limits<std::uint64_t>::max() / 2, 0}, kLargest, 3, kLargest},
    {"a carry can overflow the seconds too", 3,  // 3 divides the largest second count
     Duration{std::numeric_limits<std::uint64_t>::max() / 3, 999'999'999}, kLargest, 2, kLargest},
    {"a saturated product still meets the ceiling", 10, s(1'000'000'000), s(5), 50, s(5)},
};

TEST(RetryNextDelay, SaturatesInsteadOfOverflowing) {
  for (const auto& c : kSaturationCases) {
    SCOPED_TRACE(c.what);
    // The largest attempts value leaves room for the row with attempt max - 1, the last number
    // after which a retry is still allowed.
    const RetryPolicy policy{{Network{}},
                             Exponential{c.factor},
                             c.base,
                             c.max,
                             std::numeric_limits<std::uint32_t>::max()};
    EXPECT_EQ(policy.next_delay(c.attempt, Outcome::Network, 0), c.delay);
  }
}

struct MethodCase {
  std::string_view method;
  bool retryable;
};

// Letter case is ignored but the whole name must match, so a trailing space, a prefix, a longer
// word and the empty string are refused. POST and PATCH stay out because a repeat could apply the
// same change twice.
const MethodCase kMethodCases[] = {
    {"GET", true},   {"get", true},    {"Options", true},  {"PUT", true},
    {"HEAD", true},  {"TRACE", true},  {"DELETE", true},   {"dElEtE", true},
    {"POST", false}, {"PATCH", false}, {"CONNECT", false}, {"PURGE", false},
    {"GET ", false}, {"GE", false},    {"GETS", false},    {"", false},
};

TEST(RetryableMethod, OnlyMethodsSafeToRepeatInAnyAsciiCase) {
  for (const auto& c : kMethodCases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(RetryPolicy::is_retryable_method(c.method), c.retryable);
  }
}

}  // namespace
}  // namespace api_engine::retry
