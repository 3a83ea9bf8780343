/*
 * Checks the calendar, Unix-time, RFC 3339 and duration arithmetic of api_core::time with tables
 * of fixed cases, and sweeps the calendar against std::chrono. Many tests build their values with
 * make, which goes through from_parts, so a fault in from_parts shows up in other tests too and
 * its own table is the first to read. A date-time is built from a year, a day of the year, a local
 * time of day and an offset; month, day and Unix time are derived from these. A duration is whole
 * seconds plus a nanosecond part below one second. The tests share constants but no mutable state,
 * so they can run in any order.
 */
#include "api_core/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace api_core::time {
namespace QUENLADE_FILE_ID {

constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::uint64_t>::max();
// The largest Duration: one more nanosecond would carry into a second that 64 bits cannot count.
// Conversions from doubles that saturate are expected to give exactly this value.
const Duration kMaxDuration{kMaxSecs, 999'999'999};

// The defaults give midnight at UTC, so make(2024, 1) is 2024-01-01T00:00:00Z. A refused part is
// reported with EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used
// in a function that returns one. The test then goes on with a default OffsetDateTime, so callers
// must pass valid parts; tests of refusal call from_parts directly.
OffsetDateTime make(std::int32_t year, std::uint16_t ordinal, std::uint8_t hour = 0,
                    std::uint8_t minute = 0, std::uint8_t second = 0, std::uint32_t nanos = 0,
                    std::int8_t oh = 0, std::int8_t om = 0, std::int8_t os = 0) {
  auto value = OffsetDateTime::from_parts(year, ordinal, hour, minute, second, nanos, oh, om, os);
  EXPECT_TRUE(value.has_value());
  return value.value_or(OffsetDateTime{});
}

// Offset hours run from -25 to 25 here, wider than the 23 hours that RFC 3339 text may hold. A
// value can therefore be accepted by from_parts and still be refused by format_rfc3339.
TEST(DateTimeParts, ChecksEachComponentInOrder) {
  struct Case {
    std::int32_t year;
    std::uint16_t ordinal;
    std::uint8_t hour, minute, second;
    std::uint32_t nanos;
    std::int8_t oh, om, os;
    std::string_view refused;  // empty: accepted
  };
  // The limit of the ordinal depends on the year: 366 passes for 2024, 2000 and -4 but not for
  // 2023, nor for 1900, which divides by 100 and not by 400. The year is therefore judged first,
  // and year 10000 with ordinal 400 reports the year.
  const Case cases[] = {
      {2024, 366, 0, 0, 0, 0, 0, 0, 0, ""},
      {2023, 366, 0, 0, 0, 0, 0, 0, 0, "ordinal"},
      {2000, 366, 0, 0, 0, 0, 0, 0, 0, ""},
      {1900, 366, 0, 0, 0, 0, 0, 0, 0, "ordinal"},
      {-4, 366, 0, 0, 0, 0, 0, 0, 0, ""},
      {-9999, 365, 23, 59, 59, 999'999'999, -25, -59, -59, ""},
      {9999, 365, 0, 0, 0, 0, 25, 59, 59, ""},
      {2024, 0, 0, 0, 0, 0, 0, 0, 0, "ordinal"},
      {10000, 1, 0, 0, 0, 0, 0, 0, 0, "year"},
      {-10000, 1, 0, 0, 0, 0, 0, 0, 0, "year"},
      {2024, 1, 24, 0, 0, 0, 0, 0, 0, "hour"},
      {2024, 1, 0, 60, 0, 0, 0, 0, 0, "minute"},
      {2024, 1, 0, 0, 60, 0, 0, 0, 0, "second"},
      {2024, 1, 0, 0, 0, 1'000'000'000, 0, 0, 0, "nanosecond"},
      {2024, 1, 0, 0, 0, 0, 26, 0, 0, "offset hour"},
      {2024, 1, 0, 0, 0, 0, -26, 0, 0, "offset hour"},
      {2024, 1, 0, 0, 0, 0, 0, 60, 0, "offset minute"},
      {2024, 1, 0, 0, 0, 0, 0, 0, -60, "offset second"},
      // Several faults: the earliest component is the one named.
      {10000, 400, 24, 60, 60, 0, 0, 0, 0, "year"},
      {2024, 1, 24, 0, 0, 0, 30, 0, 0, "hour"},
  };
  for (const Case& c : cases) {
    const auto result = OffsetDateTime::from_parts(c.year, c.ordinal, c.hour, c.minute, c.second,
                                                   c.nanos, c.oh, c.om, c.os);
    SCOPED_TRACE(::testing::Message() << c.year << " day " << c.ordinal);
    if (c.refused.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      // Stops the test when a value came back, because error() may not be called on an expected
      // that holds one.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().name, c.refused);
    }
  }
}

// The first non-zero part, in the order hours, minutes, seconds, decides the sign and the others
// keep their size. {5, -30, 0} becomes {5, 30, 0}. In {0, -30, 15} the hours are zero, so the
// minutes decide and the result is {0, -30, -15}.
TEST(DateTimeParts, GivesMixedOffsetSignsTheSignOfTheFirstNonZeroPart) {
  struct Case {
    std::int8_t in[3];
    std::int8_t out[3];
  };
  const Case cases[] = {
      {{5, -30, 0}, {5, 30, 0}},   {{-5, 30, 15}, {-5, -30, -15}}, {{0, -30, 15}, {0, -30, -15}},
      {{0, 30, -15}, {0, 30, 15}}, {{0, 0, -15}, {0, 0, -15}},     {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const OffsetDateTime value = make(2024, 1, 0, 0, 0, 0, c.in[0], c.in[1], c.in[2]);
    EXPECT_EQ(value.offset_hours(), c.out[0]);
    EXPECT_EQ(value.offset_minutes(), c.out[1]);
    EXPECT_EQ(value.offset_seconds(), c.out[2]);
  }
}

TEST(DateTimeCalendar, MonthAndDayFollowTheOrdinal) {
  struct Case {
    std::int32_t year;
    std::uint16_t ordinal;
    unsigned month, day;
  };
  // Ordinal 60 tells the two kinds of year apart: it is 1 March in a common year and 29 February
  // in a leap year. Years before 1 follow the same rule with a year zero, so 0, -4 and -400 are
  // leap, while -1 and -100 are not.
  const Case cases[] = {
      {2023, 1, 1, 1},   {2023, 59, 2, 28},   {2023, 60, 3, 1},    {2024, 60, 2, 29},
      {2024, 61, 3, 1},  {2023, 365, 12, 31}, {2024, 366, 12, 31}, {1900, 60, 3, 1},
      {2000, 60, 2, 29}, {0, 60, 2, 29},      {-4, 60, 2, 29},     {-100, 60, 3, 1},
      {-400, 60, 2, 29}, {-1, 60, 3, 1},      {2024, 182, 6, 30},
  };
  for (const Case& c : cases) {
    const OffsetDateTime value = make(c.year, c.ordinal);
    EXPECT_EQ(value.month(), c.month) << c.year << " day " << c.ordinal;
    EXPECT_EQ(value.day(), c.day) << c.year << " day " << c.ordinal;
  }
}

TEST(DateTimeCalendar, AgreesWithTheStandardCalendarOnEveryDayOfTheNanosecondRange) {
  namespace chr = std::chrono;
  // Every representable day of the nanosecond range, both sides of the epoch.
  for (std::int64_t days = -106'000; days <= 106'000; ++days) {
    const chr::year_month_day expected{chr::sys_days{chr::days{days}}};
    // At 106'000 days the product is about 9.158e18, below the 64-bit limit of about 9.223e18, so
    // it cannot overflow. Widening the loop past 106'751 days would.
    const std::int64_t nanos = days * 86'400'000'000'000;
    const OffsetDateTime value = OffsetDateTime::from_unix_nanos(nanos);
    // ASSERT rather than EXPECT ends the sweep at the first wrong day; a systematic fault would
    // otherwise print a failure for each of some 212'000 days.
    ASSERT_EQ(value.year(), static_cast<int>(expected.year())) << days;
    ASSERT_EQ(value.month(), static_cast<unsigned>(expected.month())) << days;
    ASSERT_EQ(value.day(), static_cast<unsigned>(expected.day())) << days;
    ASSERT_EQ(value.unix_nanos(), nanos) << days;
  }
}

TEST(DateTimeCalendar, AgreesWithTheStandardCalendarAcrossAllYears) {
  namespace chr = std::chrono;
  for (int year = -9999; year <= 9999; ++year) {
    const bool leap = chr::year{year}.is_leap();
    // These ordinals sit on the edges where a month table goes wrong: the end of January, the end
    // of February with and without a leap day, the middle of the year and its last day.
    for (const int ordinal : {1, 31, 32, 59, 60, 61, 182, 365, 366}) {
      if (ordinal == 366 && !leap) continue;
      // The expected date is 1 January plus ordinal - 1 days. For ordinal 60 that is 59 days
      // later: 1 March in 2023, 29 February in 2024.
      const chr::year_month_day expected{chr::sys_days{chr::year{year} / chr::January / 1} +
                                         chr::days{ordinal - 1}};
      const OffsetDateTime value = make(year, static_cast<std::uint16_t>(ordinal));
      ASSERT_EQ(value.month(), static_cast<unsigned>(expected.month())) << year << " " << ordinal;
      ASSERT_EQ(value.day(), static_cast<unsigned>(expected.day())) << year << " " << ordinal;
    }
    // Calls from_parts directly, since in a common year the refusal is the right answer and make
    // would report it as a failure.
    const auto day_366 = OffsetDateTime::from_parts(year, 366, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(day_366.has_value(), leap) << year;
  }
}

TEST(DateTimeUnix, ConvertsBothWaysAroundTheEpoch) {
  struct Case {
    std::int64_t nanos;
    std::int32_t year;
    std::uint16_t ordinal;
    std::uint8_t hour, minute, second;
    std::uint32_t nanosecond;
  };
  // Instants before the epoch must round down, not towards zero: -1 is the last nanosecond of
  // 1969, with a positive fraction of 999'999'999. The two ends of the 64-bit range are exact
  // instants as well, in 1677 and 2262, and must convert back without overflowing on the way.
  const Case cases[] = {
      {0, 1970, 1, 0, 0, 0, 0},
      {-1, 1969, 365, 23, 59, 59, 999'999'999},
      {-500'000'000, 1969, 365, 23, 59, 59, 500'000'000},
      {-86'400'000'000'000, 1969, 365, 0, 0, 0, 0},
      {951'782'400'000'000'000, 2000, 60, 0, 0, 0, 0},
      {std::numeric_limits<std::int64_t>::min(), 1677, 264, 0, 12, 43, 145'224'192},
      {std::numeric_limits<std::int64_t>::min() + 1, 1677, 264, 0, 12, 43, 145'224'193},
      {std::numeric_limits<std::int64_t>::max(), 2262, 101, 23, 47, 16, 854'775'807},
  };
  for (const Case& c : cases) {
    const OffsetDateTime value = OffsetDateTime::from_unix_nanos(c.nanos);
    EXPECT_EQ(value, make(c.year, c.ordinal, c.hour, c.minute, c.second, c.nanosecond)) << c.nanos;
    EXPECT_EQ(value.unix_nanos(), c.nanos);
  }
}

TEST(DateTimeUnix, SubtractsTheOffset) {
  // 12:34:56.5 at +05:30 and 07:04:56.5 UTC are the same instant.
  const OffsetDateTime east = make(2024, 60, 12, 34, 56, 500'000'000, 5, 30);
  const OffsetDateTime utc = make(2024, 60, 7, 4, 56, 500'000'000);
  EXPECT_EQ(east.unix_nanos(), utc.unix_nanos());
  // The fixed count catches a fault that shifts both values alike, which comparing them with each
  // other would miss.
  EXPECT_EQ(utc.unix_nanos(), 1'709'190'296'500'000'000);
  // West of UTC, crossing back into the previous year.
  EXPECT_EQ(make(1969, 365, 23, 0, 0, 0, -1).unix_nanos(), 0);
}

// A nanosecond count in 64 bits reaches from 1677 to 2262, while years run to 9999 on either side.
// Beyond that range unix_nanos gives the nearest limit instead of wrapping, so a limit may stand
// for many different instants.
TEST(DateTimeUnix, PinsInstantsBeyondTheNanosecondRange) {
  EXPECT_EQ(make(9999, 365).unix_nanos(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(make(-9999, 1).unix_nanos(), std::numeric_limits<std::int64_t>::min());
}

TEST(DateTimeNow, IsAtUtc) {
  const OffsetDateTime now = OffsetDateTime::now_utc();
  // Reads the real clock, so this needs a machine whose date is set to 2024 or later.
  EXPECT_GE(now.year(), 2024);
  EXPECT_EQ(now.offset_hours(), 0);
  EXPECT_EQ(now.offset_minutes(), 0);
  EXPECT_EQ(now.offset_seconds(), 0);
}

TEST(Rfc3339, ReadsAndWritesBack) {
  struct Case {
    std::string_view text;
    OffsetDateTime value;
    std::string_view written;  // empty: the text itself
  };
  // Reading keeps nine digits of the fraction and cuts the rest without rounding: .123456789987
  // gives 123'456'789, where rounding would end in 790. Writing settles on one spelling, with
  // capital T and Z, Z for a zero offset and no trailing zeros in the fraction.
  const Case cases[] = {
      {"2024-02-29T12:34:56.5+05:30", make(2024, 60, 12, 34, 56, 500'000'000, 5, 30), ""},
      {"2024-02-29T07:04:56Z", make(2024, 60, 7, 4, 56), ""},
      {"2024-02-29t07:04:56z", make(2024, 60, 7, 4, 56), "2024-02-29T07:04:56Z"},
      {"1985-04-12T23:20:50.52Z", make(1985, 102, 23, 20, 50, 520'000'000), ""},
      {"1996-12-19T16:39:57-08:00", make(1996, 354, 16, 39, 57, 0, -8), ""},
      {"2024-01-01T00:00:00.000000001Z", make(2024, 1, 0, 0, 0, 1), ""},
      {"1990-12-31T23:59:59.123456789987Z", make(1990, 365, 23, 59, 59, 123'456'789),
       "1990-12-31T23:59:59.123456789Z"},
      {"2024-01-01T00:00:00.000Z", make(2024, 1), "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00+00:00", make(2024, 1), "2024-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", make(0, 1), ""},
      {"9999-12-31T23:59:59.999999999-00:30", make(9999, 365, 23, 59, 59, 999'999'999, 0, -30), ""},
      {"2024-06-30T12:00:00-23:59", make(2024, 182, 12, 0, 0, 0, -23, -59), ""},
  };
  for (const Case& c : cases) {
    const auto parsed = OffsetDateTime::parse_rfc3339(c.text);
    // The streamed message is evaluated when the assertion fails, and then parsed does hold an
    // error.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.value) << c.text;
    const auto written = parsed->format_rfc3339();
    ASSERT_TRUE(written.has_value()) << c.text;
    EXPECT_EQ(*written, c.written.empty() ? c.text : c.written);
  }
}

// Reading has two stages. The shape of the text is checked from left to right up to its end, and
// then the numbers are checked against their ranges. Month 13 with a trailing x therefore reports
// the trailing character.
TEST(Rfc3339, ExplainsTheFirstFault) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The upper limit of the day is worked out from month and year: 28 for February 2023, 29 for
  // February 2024, 30 for April. Second 60 is refused even at the end of 2016, where a leap second
  // took place.
  const Case cases[] = {
      {"", "the 'year' component could not be parsed"},
      {"202-01-01T00:00:00Z", "the 'year' component could not be parsed"},
      {"2024/01/01T00:00:00Z", "a character literal was not valid"},
      {"2024-1-01T00:00:00Z", "the 'month' component could not be parsed"},
      {"2024-01-xxT00:00:00Z", "the 'day' component could not be parsed"},
      {"2024-01-01 00:00:00Z", "a character literal was not valid"},
      {"2024-01-01T0:00:00Z", "the 'hour' component could not be parsed"},
      {"2024-01-01T00:0a:00Z", "the 'minute' component could not be parsed"},
      {"2024-01-01T00:00Z", "a character literal was not valid"},
      {"2024-01-01T00:00:", "the 'second' component could not be parsed"},
      {"2024-01-01T00:00:00.Z", "the 'subsecond' component could not be parsed"},
      {"2024-01-01T00:00:00", "the 'offset hour' component could not be parsed"},
      {"2024-01-01T00:00:00 +01:00", "the 'offset hour' component could not be parsed"},
      {"2024-01-01T00:00:00+1:00", "the 'offset hour' component could not be parsed"},
      {"2024-01-01T00:00:00+0100", "a character literal was not valid"},
      {"2024-01-01T00:00:00+01:0", "the 'offset minute' component could not be parsed"},
      {"2024-01-01T00:00:00Zjunk", "unexpected trailing characters; the end of input was expected"},
      {"2024-01-01T00:00:00+01:00:00",
       "unexpected trailing characters; the end of input was expected"},
      {"2024-13-01T00:00:00Z", "month must be in the range 1..=12"},
      {"2024-00-01T00:00:00Z", "month must be in the range 1..=12"},
      {"2023-02-29T00:00:00Z", "day must be in the range 1..=28 given values of other parameters"},
      {"2024-02-30T00:00:00Z", "day must be in the range 1..=29 given values of other parameters"},
      {"2024-04-31T00:00:00Z", "day must be in the range 1..=30 given values of other parameters"},
      {"2024-01-00T00:00:00Z", "day must be in the range 1..=31 given values of other parameters"},
      {"2024-01-01T24:00:00Z", "hour must be in the range 0..=23"},
      {"2024-01-01T00:60:00Z", "minute must be in the range 0..=59"},
      {"2016-12-31T23:59:60Z", "second must be in the range 0..=59"},
      {"2024-01-01T00:00:00+24:00", "offset hour must be in the range -23..=23"},
      {"2024-01-01T00:00:00-05:60", "offset minute must be in the range -59..=59"},
      // A text that is not RFC 3339 at all says so before any range is looked at.
      {"2024-13-01T00:00:00Zx", "unexpected trailing characters; the end of input was expected"},
  };
  for (const Case& c : cases) {
    const auto parsed = OffsetDateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// make accepts each of these values, but RFC 3339 text has four unsigned digits for the year,
// offset hours up to 23 and no offset seconds. The year is checked before the offset, so year -1
// with offset hour 24 names the year.
TEST(Rfc3339, RefusesToWriteWhatTheFormCannotHold) {
  struct Case {
    OffsetDateTime value;
    std::string_view component;
  };
  const Case cases[] = {
      {make(-1, 1), "year"},
      {make(-1, 1, 0, 0, 0, 0, 24), "year"},
      {make(2024, 1, 0, 0, 0, 0, 24), "offset_hour"},
      {make(2024, 1, 0, 0, 0, 0, -25), "offset_hour"},
      {make(2024, 1, 0, 0, 0, 0, 1, 0, 30), "offset_second"},
      {make(2024, 1, 0, 0, 0, 0, 0, 0, -1), "offset_second"},
  };
  for (const Case& c : cases) {
    const auto written = c.value.format_rfc3339();
    ASSERT_FALSE(written.has_value()) << *written;
    EXPECT_EQ(written.error(), c.component);
  }
}

TEST(Rfc3339, WritesTheFractionWithoutTrailingZeros) {
  // The fraction is padded to nine digits before its trailing zeros go: 500 becomes 000000500 and
  // then 0000005. Without the padding it would read as half a second.
  EXPECT_EQ(make(2024, 1, 0, 0, 0, 500).format_rfc3339(), "2024-01-01T00:00:00.0000005Z");
  EXPECT_EQ(make(2024, 1, 0, 0, 0, 120'000'000).format_rfc3339(), "2024-01-01T00:00:00.12Z");
  EXPECT_EQ(make(2024, 1, 0, 0, 0, 0, -3, -30).format_rfc3339(), "2024-01-01T00:00:00-03:30");
  EXPECT_EQ(make(1, 1).format_rfc3339(), "0001-01-01T00:00:00Z");
}

TEST(DurationParts, CarriesWholeSecondsOutOfNanos) {
  struct Case {
    std::uint64_t secs;
    std::uint32_t nanos;
    std::optional<Duration> expected;
  };
  // The largest 32-bit nanos value carries 4 seconds and leaves 294'967'295. Added to kMaxSecs - 4
  // that just fits; added to kMaxSecs - 3 the seconds would overflow, and the result is nullopt
  // instead of a wrapped value.
  const Case cases[] = {
      {1, 1'500'000'000, Duration{2, 500'000'000}},
      {0, 999'999'999, Duration{0, 999'999'999}},
      {0, 4'294'967'295, Duration{4, 294'967'295}},
      {kMaxSecs, 999'999'999, kMaxDuration},
      {kMaxSecs - 4, 4'294'967'295, Duration{kMaxSecs, 294'967'295}},
      {kMaxSecs, 1'000'000'000, std::nullopt},
      {kMaxSecs - 3, 4'294'967'295, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Duration::from_parts(c.secs, c.nanos), c.expected) << c.secs << " " << c.nanos;
  }
  // from_nanos has no failure case: even the largest 64-bit count is about 18.4 billion seconds.
  EXPECT_EQ(Duration::from_nanos(1'500'000'001), (Duration{1, 500'000'001}));
  EXPECT_EQ(Duration::from_nanos(std::numeric_limits<std::uint64_t>::max()),
            (Duration{18'446'744'073, 709'551'615}));
}

TEST(DurationFloat, ClampsNonFiniteAndNegativeAndSaturatesLarge) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    // Each number is read twice, once as seconds and once as milliseconds, so 1.5 is expected as
    // 1'500'000'000 and as 1'500'000 nanoseconds.
    Duration from_secs;
    Duration from_millis;
  };
  // Infinity gives zero, not kMaxDuration; finite values that are too large are the ones that
  // saturate. 0.9999999999 seconds is 999'999'999.9 nanoseconds, which rounds to a full
  // 1'000'000'000 and must carry, since a nanosecond part may not reach one second.
  const Case cases[] = {
      {nan, {}, {}},
      {inf, {}, {}},
      {-inf, {}, {}},
      {-1.5, {}, {}},
      {-0.0, {}, {}},
      {0.0, {}, {}},
      {1e-300, {}, {}},
      {1.5, {1, 500'000'000}, {0, 1'500'000}},
      {0.3, {0, 300'000'000}, {0, 300'000}},
      {2500.25, {2500, 250'000'000}, {2, 500'250'000}},
      // Rounds to the nearest nanosecond, carrying into the next second.
      {0.9999999999, {1, 0}, {0, 1'000'000}},
      // The largest double below 2^64 still fits in whole seconds.
      {18446744073709549568.0,
       {18'446'744'073'709'549'568u, 0},
       {18'446'744'073'709'549, 568'000'000}},
      // 2^63 seconds written in milliseconds: too many for a 64-bit count of milliseconds.
      {9223372036854775808000.0, kMaxDuration, {9'223'372'036'854'775'808u, 0}},
      {1e30, kMaxDuration, kMaxDuration},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Duration::from_secs_f64(c.value), c.from_secs) << c.value;
    EXPECT_EQ(Duration::from_millis_f64(c.value), c.from_millis) << c.value;
  }
  // This is 2^64, the next double after the largest one in the table that fits, so saturation has
  // to begin exactly here.
  EXPECT_EQ(Duration::from_secs_f64(18446744073709551616.0), kMaxDuration);
}

TEST(DurationFloat, ConvertsBackToSecondsAndMilliseconds) {
  EXPECT_DOUBLE_EQ((Duration{2, 500'000'000}).as_secs_f64(), 2.5);
  EXPECT_DOUBLE_EQ((Duration{2, 500'250'000}).as_millis_f64(), 2500.25);
  // The maximum is about 1.8e22 milliseconds, more than a 64-bit integer holds, so the sum has to
  // be formed in floating point.
  EXPECT_TRUE(std::isfinite(kMaxDuration.as_millis_f64()));
  EXPECT_EQ(Duration{}.as_secs_f64(), 0.0);
}

}  // namespace
}  // namespace api_core::time
