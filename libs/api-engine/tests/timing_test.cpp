// The stopwatch of an exchange: marks tile the time from the start, the named durations come from
// the last mark of each name, and a clock that reads backwards never gives a negative interval.
// Readings are given explicitly, so nothing here depends on how long the test takes.

#include "api_engine/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace api_engine::timing {
namespace QUENLADE_FILE_ID {

using api_core::time::Duration;
using Clock = Stopwatch::Clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kNanosPerSec = 1'000'000'000;

std::uint64_t nanos_of(const Duration& d) {
  return d.secs * kNanosPerSec + d.nanos;
}
Duration ms(std::uint64_t n) {
  return Duration::from_nanos(n * 1'000'000);
}

// Each mark of the record begins exactly where the previous one ended, the first at zero; in
// milliseconds too.
void expect_tiled(const Stopwatch& sw) {
  const auto& marks = sw.marks();
  const auto timing = sw.timing(Duration{});
  ASSERT_EQ(timing.marks.size(), marks.size());
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nanos_of(marks[i].at), end);
    EXPECT_EQ(timing.marks[i].at_ms.value(), Duration::from_nanos(end).as_millis_f64());
    EXPECT_EQ(timing.marks[i].ms.value(), marks[i].length.as_millis_f64());
    EXPECT_EQ(timing.marks[i].name, marks[i].name);
    end += nanos_of(marks[i].length);
  }
}

TEST(Stopwatch, WithoutMarksGivesOnlyTheTotal) {
  const Stopwatch sw(Clock::time_point{});
  const auto timing = sw.timing(Duration{2, 5});
  EXPECT_TRUE(timing.marks.empty());
  EXPECT_FALSE(timing.dns || timing.connect || timing.tls || timing.request_sent ||
               timing.first_byte || timing.transfer);
  EXPECT_EQ(timing.total, (Duration{2, 5}));
  EXPECT_FALSE(timing.timeline);
}

constexpr std::string_view kConnect = "connect";

TEST(Stopwatch, EachStepIsTimedFromTheEndOfThePreviousOne) {
  const Clock::time_point t0{};
  Stopwatch sw(t0);
  sw.mark("dns", t0 + milliseconds(3));
  sw.mark(kConnect, t0 + milliseconds(10));
  sw.mark("tls", t0 + milliseconds(25));
  expect_tiled(sw);

  const auto timing = sw.timing(ms(30));
  EXPECT_EQ(timing.dns, ms(3));
  EXPECT_EQ(timing.connect, ms(7));  // not 10: from the end of the name resolution
  EXPECT_EQ(timing.tls, ms(15));
  ASSERT_EQ(timing.marks.size(), 3u);
  EXPECT_EQ(timing.marks[0].at_ms.value(), 0.0);
  EXPECT_EQ(timing.marks[1].at_ms, timing.marks[0].ms);
  EXPECT_EQ(timing.marks[2].at_ms.value(), 10.0);
  EXPECT_EQ(timing.marks[2].ms.value(), 15.0);
  EXPECT_EQ(timing.total, ms(30));
}

// A mark made at a reading this many milliseconds after the start.
struct MarkAt {
  MarkName name;
  int at_ms;
};

// Which named durations a sequence of marks sets, and to what.
struct FieldCase {
  std::string_view what;
  std::vector<MarkAt> marks;
  std::optional<Duration> dns = {}, connect = {}, tls = {}, request_sent = {}, first_byte = {},
                          transfer = {};
};

const FieldCase kFieldCases[] = {
    {"every named step",
     {{"dns", 1},
      {"connect", 3},
      {"tls", 6},
      {"request_sent", 10},
      {"first_byte", 15},
      {"transfer", 21}},
     ms(1),
     ms(2),
     ms(3),
     ms(4),
     ms(5),
     ms(6)},
    {"the last of two marks of one name wins",
     {{"connect", 4}, {"connect", 5}},
     std::nullopt,
     ms(1)},
    {"a wait between attempts is listed but sets nothing",
     {{"retry_wait", 200}, {"connect", 201}},
     std::nullopt,
     ms(1)},
    {"names match byte for byte", {{"DNS", 1}, {"dns ", 2}, {"Connect", 3}}},
};

TEST(Stopwatch, NamedDurationsComeFromTheLastMarkOfThatName) {
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point t0{};
    Stopwatch sw(t0);
    for (const auto& m : c.marks) sw.mark(m.name, t0 + milliseconds(m.at_ms));
    const auto timing = sw.timing(Duration{});
    EXPECT_EQ(timing.dns, c.dns);
    EXPECT_EQ(timing.connect, c.connect);
    EXPECT_EQ(timing.tls, c.tls);
    EXPECT_EQ(timing.request_sent, c.request_sent);
    EXPECT_EQ(timing.first_byte, c.first_byte);
    EXPECT_EQ(timing.transfer, c.transfer);
    // Every mark is listed, known name or not, in order.
    ASSERT_EQ(timing.marks.size(), c.marks.size());
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      EXPECT_EQ(timing.marks[i].name, c.marks[i].name.text());
    }
    expect_tiled(sw);
  }
}

TEST(Stopwatch, NamedDurationsKeepNanosecondsThatMillisecondsWouldRound) {
  const Clock::time_point t0{};
  Stopwatch sw(t0);
  sw.mark("dns", t0 + std::chrono::nanoseconds(1'234'567'891));
  const auto timing = sw.timing(Duration{});
  EXPECT_EQ(timing.dns, (Duration{1, 234'567'891}));
  EXPECT_DOUBLE_EQ(timing.marks[0].ms.value(), 1234.567891);
}

TEST(Stopwatch, AClockReadingBackwardsGivesEmptyIntervalsAndTheMarksStillTile) {
  const Clock::time_point t0 = Clock::time_point{} + milliseconds(100);
  Stopwatch sw(t0);
  sw.mark("dns", t0 - milliseconds(5));  // before the start
  sw.mark("connect", t0 + milliseconds(10));
  sw.mark("tls", t0 + milliseconds(4));  // before the previous mark
  sw.mark("request_sent", t0 + milliseconds(12));

  const auto& marks = sw.marks();
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].at, Duration{});
  EXPECT_EQ(marks[0].length, Duration{});
  EXPECT_EQ(marks[1].length, ms(10));
  EXPECT_EQ(marks[2].length, Duration{});
  EXPECT_EQ(marks[3].at, ms(10));
  EXPECT_EQ(marks[3].length, ms(2));
  expect_tiled(sw);

  EXPECT_EQ(sw.elapsed_at(t0 - milliseconds(1)), Duration{});
  EXPECT_EQ(sw.elapsed_at(t0 + milliseconds(12)), ms(12));
}

TEST(Stopwatch, MarksOnTheRealClockTileFromTheStart) {
  Stopwatch sw;
  sw.mark("dns");
  sw.mark("connect");
  sw.mark("transfer");
  expect_tiled(sw);
  // The total a caller passes covers every mark.
  std::uint64_t marked = 0;
  for (const auto& m : sw.marks()) marked += nanos_of(m.length);
  EXPECT_GE(nanos_of(sw.elapsed()), marked);
}

}  // namespace
}  // namespace api_engine::timing
