/*
 * Converts between calendar dates with a UTC offset, counts of nanoseconds since 1970, RFC 3339
 * text and lengths of time. A date is held as a year and a 1-based day of the year, so month and
 * day are worked out on demand. Text passes through a small reader for syntax, then range checks,
 * and ends in the same component check that other callers use. Counts go through floor division
 * and day arithmetic in both directions. Out-of-range components come back as errors, while
 * lengths made from floating point and far-off instants are pinned to a limit instead.
 */
#include "api_core/time.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace api_core::time {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: the first value whose whole seconds no longer fit.
constexpr double kSecsLimit = 18446744073709551616.0;

// Entry m - 1 holds the days before month m in a common year. The thirteenth entry lets
// days_in_month subtract for December too: 365 - 334 = 31.
constexpr std::array<std::uint16_t, 13> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151, 181,
                                                            212, 243, 273, 304, 334, 365};

// Division rounding towards negative infinity, so dates and instants before the epoch land in
// the day or second that contains them rather than the one after.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero, so -1 / 86400 is 0 with a remainder; the signs differ,
  // and the result is lowered to -1. An exact division such as -86400 / 86400 is left at -1.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr bool is_leap_year(std::int64_t year) {
  // Remainders are only compared with zero, so the test also holds for year 0 and negative years.
  // 1900 is a common year, 2000 a leap year.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr std::uint16_t days_in_year(std::int64_t year) {
  return is_leap_year(year) ? 366 : 365;
}

constexpr std::uint8_t days_in_month(std::int64_t year, unsigned month) {
  // The month must be 1 to 12, since it indexes the table below; parse_rfc3339 checks it before
  // calling.
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  return static_cast<std::uint8_t>(kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1]);
}

constexpr std::uint16_t days_before_month(std::int64_t year, unsigned month) {
  // The leap day counts from March on: 1 March is day 60 of 2023 but day 61 of 2024.
  const bool leap_day_passed = month > 2 && is_leap_year(year);
  return static_cast<std::uint16_t>(kDaysBeforeMonth[month - 1] + (leap_day_passed ? 1 : 0));
}

// Days from 1 January of year 1 to 1 January of `year`, in the proleptic Gregorian calendar.
constexpr std::int64_t days_before_year(std::int64_t year) {
  // y counts the complete years since year 1. For year 0 it is -1, and the floored terms give -365
  // - 1 + 1 - 1 = -366, the length of that leap year; truncating division would lose the leap day.
  const std::int64_t y = year - 1;
  return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Works out to 719162, the distance that turns days since year 1 into days since 1970.
constexpr std::int64_t kEpochDays = days_before_year(1970);

constexpr std::int64_t days_since_epoch(std::int32_t year, std::uint16_t ordinal) {
  // The ordinal starts at 1, hence the final subtraction: day 1 of 1970 gives 0 and day 365 of
  // 1969 gives -1.
  return days_before_year(year) - kEpochDays + ordinal - 1;
}

// A date as civil_from_days returns it; the ordinal runs from 1 to 365, or 366 in a leap year.
struct YearOrdinal {
  std::int32_t year;
  std::uint16_t ordinal;
};

// Counts in 400-year eras that start on 1 March, so the leap day falls at the end of each
// computed year and needs no special case.
constexpr YearOrdinal civil_from_days(std::int64_t days) {
  // Traced for day 0: z is 719468, era 4, day_of_era 135080, year_of_era 369 and day_of_year 306.
  // That gives month_index 10, day 1, January, and the year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719'468;  // days from 0000-03-01 to 1970-01-01
  // An era of 400 years has 146097 days. Flooring keeps day_of_era within 0 to 146096 even for
  // days before the first era, which the divisions below rely on.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t day_of_era = z - era * 146'097;
  // The corrections take out the leap days before dividing by 365. Day 1460 is the leap day
  // closing the fourth year: (1460 - 1) / 365 stays at 3, where 1460 / 365 would already say 4.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat in groups of five that total 153 days, so this linear
  // formula finds the month without a table.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February close a computed year that began the previous March, so they belong to
  // the next calendar year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return YearOrdinal{
      static_cast<std::int32_t>(year),
      static_cast<std::uint16_t>(days_before_month(year, static_cast<unsigned>(month)) + day)};
}

// Both bounds are inclusive. Callers with narrow integers name the types as int so that the value
// and its bounds are compared in one signed type.
template <typename T, typename U>
bool in_range(T value, U min, U max) {
  return value >= min && value <= max;
}

// Drops the value's own sign and applies the given one, so 30 with negative set becomes -30. Its
// callers have already limited values to 59 either way, so the negation fits in eight bits.
std::int8_t signed_like(std::int8_t value, bool negative) {
  const auto magnitude = static_cast<std::int8_t>(value < 0 ? -value : value);
  return negative ? static_cast<std::int8_t>(-magnitude) : magnitude;
}

Duration duration_or_max(std::uint64_t secs, std::uint64_t nanos) {
  // Carries at most one second, so nanos must be below two thousand million. At the largest second
  // count the result pins to the maximum instead of wrapping to zero.
  if (nanos >= kNanosPerSecond) {
    if (secs == kMaxSecs) return Duration{kMaxSecs, kNanosPerSecond - 1};
    ++secs;
    nanos -= kNanosPerSecond;
  }
  return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

// A forward-only reader over the RFC 3339 text; each failure carries the text that callers show.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  std::expected<std::uint32_t, std::string> digits(std::size_t count, std::string_view name) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Running out of text fails in the same way as a non-digit. pos_ moves only after the whole
      // field has been read, so a failure leaves the reader where it was.
      if (pos_ + i >= text_.size() || !is_digit(text_[pos_ + i])) {
        return std::unexpected(fmt::format("the '{}' component could not be parsed", name));
      }
      value = value * 10 + static_cast<std::uint32_t>(text_[pos_ + i] - '0');
    }
    pos_ += count;
    return value;
  }

  // Consumes `c` (or `alt`) when it comes next.
  bool take(char c, char alt = '\0') {
    // The check on alt stops its default of NUL from matching a NUL byte in the text.
    if (pos_ < text_.size() && (text_[pos_] == c || (alt != '\0' && text_[pos_] == alt))) {
      ++pos_;
      return true;
    }
    return false;
  }

  // For characters the grammar requires; take() serves the optional ones, where absence is no
  // error.
  std::expected<void, std::string> literal(char c, char alt = '\0') {
    if (take(c, alt)) return {};
    return std::unexpected(std::string("a character literal was not valid"));
  }

  // Nanoseconds from the digits after the full stop; digits past the ninth are dropped.
  std::expected<std::uint32_t, std::string> fraction() {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      return std::unexpected(std::string("the 'subsecond' component could not be parsed"));
    }
    std::uint32_t value = 0;
    std::uint32_t scale = kNanosPerSecond;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      // Scaling down first gives each digit its place: ".25" adds 2 * 100000000 and 5 * 10000000,
      // making 250000000. After the ninth digit the scale is 0, so further digits are consumed but
      // add nothing.
      scale /= 10;
      value += static_cast<std::uint32_t>(text_[pos_] - '0') * scale;
      ++pos_;
    }
    return value;
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // A view only, so the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The range is printed with both ends included. For 30 February 2023 the text reads "day must be
// in the range 1..=28 given values of other parameters".
std::string out_of_range(std::string_view name, int min, int max, bool depends_on_others = false) {
  return fmt::format("{} must be in the range {}..={}{}", name, min, max,
                     depends_on_others ? " given values of other parameters" : "");
}

}  // namespace

std::optional<Duration> Duration::from_parts(std::uint64_t secs, std::uint32_t nanos) {
  // nanos may hold more than a second's worth, at most 4 whole seconds in 32 bits. The test below
  // subtracts from the maximum because adding first could wrap.
  const std::uint64_t carried = nanos / kNanosPerSecond;
  if (secs > kMaxSecs - carried) return std::nullopt;
  return Duration{secs + carried, nanos % kNanosPerSecond};
}

Duration Duration::from_nanos(std::uint64_t nanos) {
  return Duration{nanos / kNanosPerSecond, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

Duration Duration::from_secs_f64(double secs) {
  // NaN, both infinities and negative values become zero; positive infinity therefore does not
  // reach the pinning below.
  if (!std::isfinite(secs) || secs <= 0.0) return Duration{};
  // Must come before the cast: converting a double that does not fit the integer type is
  // undefined.
  if (secs >= kSecsLimit) return Duration{kMaxSecs, kNanosPerSecond - 1};
  const double whole = std::floor(secs);
  // Both steps are exact for doubles, so only the scaling to nanoseconds rounds.
  const double nanos = std::nearbyint((secs - whole) * 1e9);
  // Rounding can yield a full second: 1.9999999999 leaves 1000000000 nanoseconds, which the helper
  // carries to give exactly 2 seconds.
  return duration_or_max(static_cast<std::uint64_t>(whole), static_cast<std::uint64_t>(nanos));
}

Duration Duration::from_millis_f64(double millis) {
  if (!std::isfinite(millis) || millis <= 0.0) return Duration{};
  const double whole = std::floor(millis);
  // A millisecond count this large cannot be cast to 64 bits although its seconds may still fit,
  // so the division happens in floating point first.
  if (whole >= kSecsLimit) {
    // Past 2^64 milliseconds a double has no sub-second digits left to keep.
    const double secs = std::floor(whole / 1000.0);
    if (secs >= kSecsLimit) return Duration{kMaxSecs, kNanosPerSecond - 1};
    return Duration{static_cast<std::uint64_t>(secs), 0};
  }
  const auto whole_millis = static_cast<std::uint64_t>(whole);
  const auto sub_millis = static_cast<std::uint64_t>(std::nearbyint((millis - whole) * 1e6));
  // For 1500.25, whole_millis is 1500 and sub_millis 250000, giving 1 second and 500250000
  // nanoseconds. If sub_millis rounds up to a full millisecond after 999, the helper carries the
  // second.
  return duration_or_max(whole_millis / 1000, whole_millis % 1000 * 1'000'000 + sub_millis);
}

double Duration::as_secs_f64() const {
  // A double has 53 bits of precision, so with a large second count the low nanosecond digits are
  // rounded away and a round trip need not be exact.
  return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

double Duration::as_millis_f64() const {
  return static_cast<double>(secs) * 1e3 + static_cast<double>(nanos) / 1e6;
}

std::expected<OffsetDateTime, ComponentRange> OffsetDateTime::from_parts(
    std::int32_t year, std::uint16_t ordinal, std::uint8_t hour, std::uint8_t minute,
    std::uint8_t second, std::uint32_t nanosecond, std::int8_t offset_hours,
    std::int8_t offset_minutes, std::int8_t offset_seconds) {
  // The error carries only a component name. The checks run in order and stop at the first
  // failure, so that one is reported when several are out of range.
  const auto refuse = [](const char* name) { return std::unexpected(ComponentRange{name}); };
  if (!in_range(year, -9999, 9999)) return refuse("year");
  // Day 366 passes only when the year is a leap year.
  if (!in_range<int, int>(ordinal, 1, days_in_year(year))) return refuse("ordinal");
  if (hour > 23) return refuse("hour");
  if (minute > 59) return refuse("minute");
  if (second > 59) return refuse("second");
  if (nanosecond >= kNanosPerSecond) return refuse("nanosecond");
  // Wider than the 23 hours parse_rfc3339 accepts; format_rfc3339 refuses values of 24 and beyond,
  // so not every value built here can be written.
  if (!in_range<int, int>(offset_hours, -25, 25)) return refuse("offset hour");
  if (!in_range<int, int>(offset_minutes, -59, 59)) return refuse("offset minute");
  if (!in_range<int, int>(offset_seconds, -59, 59)) return refuse("offset second");

  // The largest nonzero offset part decides the sign of all three, so -5 hours with 30 minutes is
  // stored as -5 and -30. unix_nanos can then simply add the parts.
  const std::int8_t leading = offset_hours != 0     ? offset_hours
                              : offset_minutes != 0 ? offset_minutes
                                                    : offset_seconds;
  const bool negative = leading < 0;

  OffsetDateTime value;
  value.year_ = year;
  value.ordinal_ = ordinal;
  value.hour_ = hour;
  value.minute_ = minute;
  value.second_ = second;
  value.nanosecond_ = nanosecond;
  value.offset_hours_ = signed_like(offset_hours, negative);
  value.offset_minutes_ = signed_like(offset_minutes, negative);
  value.offset_seconds_ = signed_like(offset_seconds, negative);
  return value;
}

OffsetDateTime OffsetDateTime::now_utc() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return from_unix_nanos(since_epoch.count());
}

OffsetDateTime OffsetDateTime::from_unix_nanos(std::int64_t nanos) {
  // Flooring twice keeps the time of day non-negative. For -1 nanosecond, secs and days are both
  // -1 and second_of_day is 86399, which gives 23:59:59.999999999 on 31 December 1969.
  const std::int64_t secs = floor_div(nanos, kNanosPerSecond);
  const std::int64_t days = floor_div(secs, kSecondsPerDay);
  const std::int64_t second_of_day = secs - days * kSecondsPerDay;
  // A signed 64-bit count of nanoseconds spans about 292 years either side of 1970, well inside
  // the years this type holds, so no range check is needed.
  const YearOrdinal date = civil_from_days(days);
  OffsetDateTime value;
  value.year_ = date.year;
  value.ordinal_ = date.ordinal;
  value.hour_ = static_cast<std::uint8_t>(second_of_day / 3600);
  value.minute_ = static_cast<std::uint8_t>(second_of_day / 60 % 60);
  value.second_ = static_cast<std::uint8_t>(second_of_day % 60);
  // From the remainder rather than `nanos - secs * 1e9`, which overflows near the minimum.
  const std::int64_t remainder = nanos % kNanosPerSecond;
  value.nanosecond_ =
      static_cast<std::uint32_t>(remainder < 0 ? remainder + kNanosPerSecond : remainder);
  return value;
}

std::int64_t OffsetDateTime::unix_nanos() const {
  // The parts share one sign, so a plain sum is right. It is subtracted below because the stored
  // clock is local: 02:00 at +02:00 is midnight UTC.
  const std::int64_t offset =
      std::int64_t{offset_hours_} * 3600 + std::int64_t{offset_minutes_} * 60 + offset_seconds_;
  const std::int64_t secs = days_since_epoch(year_, ordinal_) * kSecondsPerDay +
                            std::int64_t{hour_} * 3600 + std::int64_t{minute_} * 60 + second_ -
                            offset;
  // Before the epoch the seconds are scaled one nearer to zero and the fraction made negative,
  // so the last nanoseconds above the minimum do not overflow on the way.
  std::int64_t whole = secs;
  std::int64_t fraction = nanosecond_;
  // For the smallest count, secs is -9223372037 with 145224192 nanoseconds, and scaling that
  // directly overflows. Adjusted, it is -9223372036 seconds and -854775808 nanoseconds, which add
  // up to exactly the minimum.
  if (whole < 0 && fraction > 0) {
    whole += 1;
    fraction -= kNanosPerSecond;
  }
  // Years further than about 292 from 1970 have no nanosecond count; they pin to the ends of the
  // range, which still sorts them correctly against every instant that has one.
  std::int64_t scaled = 0;
  std::int64_t result = 0;
  // The addition runs only if the multiplication fitted; the sign of secs then picks which end to
  // pin to.
  if (__builtin_mul_overflow(whole, std::int64_t{kNanosPerSecond}, &scaled) ||
      __builtin_add_overflow(scaled, fraction, &result)) {
    return secs < 0 ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return result;
}

std::uint8_t OffsetDateTime::month() const {
  // Climbs while the day lies past the end of the current month. Day 60 of 2023 exceeds 59 and
  // lands in March; in 2024 it does not exceed 60 and stays in February, as the 29th. The bound of
  // 12 keeps the table index valid.
  unsigned month = 1;
  while (month < 12 && ordinal_ > days_before_month(year_, month + 1)) ++month;
  return static_cast<std::uint8_t>(month);
}

std::uint8_t OffsetDateTime::day() const {
  return static_cast<std::uint8_t>(ordinal_ - days_before_month(year_, month()));
}

std::expected<OffsetDateTime, std::string> OffsetDateTime::parse_rfc3339(std::string_view text) {
  Rfc3339Reader in(text);
  // Syntax first, then ranges: a text that is not RFC 3339 at all is reported as such even when
  // an earlier number is also out of range.
  auto year = in.digits(4, "year");
  if (!year) return std::unexpected(year.error());
  if (auto ok = in.literal('-'); !ok) return std::unexpected(ok.error());
  auto month = in.digits(2, "month");
  if (!month) return std::unexpected(month.error());
  if (auto ok = in.literal('-'); !ok) return std::unexpected(ok.error());
  auto day = in.digits(2, "day");
  if (!day) return std::unexpected(day.error());
  if (auto ok = in.literal('T', 't'); !ok) return std::unexpected(ok.error());
  auto hour = in.digits(2, "hour");
  if (!hour) return std::unexpected(hour.error());
  if (auto ok = in.literal(':'); !ok) return std::unexpected(ok.error());
  auto minute = in.digits(2, "minute");
  if (!minute) return std::unexpected(minute.error());
  if (auto ok = in.literal(':'); !ok) return std::unexpected(ok.error());
  auto second = in.digits(2, "second");
  if (!second) return std::unexpected(second.error());

  std::uint32_t nanosecond = 0;
  // The fraction is optional, but a full stop with no digit after it is an error.
  if (in.take('.')) {
    auto fraction = in.fraction();
    if (!fraction) return std::unexpected(fraction.error());
    nanosecond = *fraction;
  }

  int offset_hour = 0;
  int offset_minute = 0;
  if (!in.take('Z', 'z')) {
    const bool negative = in.take('-');
    if (!negative && !in.take('+')) {
      return std::unexpected(std::string("the 'offset hour' component could not be parsed"));
    }
    auto hours = in.digits(2, "offset hour");
    if (!hours) return std::unexpected(hours.error());
    if (auto ok = in.literal(':'); !ok) return std::unexpected(ok.error());
    auto minutes = in.digits(2, "offset minute");
    if (!minutes) return std::unexpected(minutes.error());
    // Both parts take the sign, so "-00:30" keeps its direction although the hour is 0. "-00:00"
    // becomes plain zero and is written back as "Z".
    offset_hour = negative ? -static_cast<int>(*hours) : static_cast<int>(*hours);
    offset_minute = negative ? -static_cast<int>(*minutes) : static_cast<int>(*minutes);
  }
  if (!in.at_end()) {
    return std::unexpected(
        std::string("unexpected trailing characters; the end of input was expected"));
  }

  const auto y = static_cast<std::int32_t>(*year);
  // Has to pass before days_in_month, which indexes its table by month. The year needs no check,
  // since four digits give 0 to 9999.
  if (!in_range(*month, 1u, 12u)) return std::unexpected(out_of_range("month", 1, 12));
  const unsigned last_day = days_in_month(y, *month);
  if (!in_range(*day, 1u, last_day)) {
    return std::unexpected(out_of_range("day", 1, static_cast<int>(last_day), true));
  }
  if (*hour > 23) return std::unexpected(out_of_range("hour", 0, 23));
  if (*minute > 59) return std::unexpected(out_of_range("minute", 0, 59));
  // A leap second written as 60 is refused here.
  if (*second > 59) return std::unexpected(out_of_range("second", 0, 59));
  if (!in_range(offset_hour, -23, 23)) return std::unexpected(out_of_range("offset hour", -23, 23));
  if (!in_range(offset_minute, -59, 59)) {
    return std::unexpected(out_of_range("offset minute", -59, 59));
  }

  const auto ordinal = static_cast<std::uint16_t>(days_before_month(y, *month) + *day);
  auto value =
      from_parts(y, ordinal, static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute),
                 static_cast<std::uint8_t>(*second), nanosecond,
                 static_cast<std::int8_t>(offset_hour), static_cast<std::int8_t>(offset_minute), 0);
  // Every component was checked above, so this cannot fail; the guard keeps that promise local.
  if (!value) return std::unexpected(fmt::format("{} is out of range", value.error().name));
  return *value;
}

std::expected<std::string, std::string> OffsetDateTime::format_rfc3339() const {
  // Errors from this method are bare component names. The text form has room for exactly four year
  // digits, no sign, and no offset seconds.
  if (year_ < 0 || year_ > 9999) return std::unexpected(std::string("year"));
  if (offset_hours_ <= -24 || offset_hours_ >= 24) {
    return std::unexpected(std::string("offset_hour"));
  }
  if (offset_seconds_ != 0) return std::unexpected(std::string("offset_second"));

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year_, month(), day(), hour_,
                                minute_, second_);
  if (nanosecond_ != 0) {
    std::string fraction = fmt::format("{:09}", nanosecond_);
    // Padding to nine digits first keeps leading zeros: 5000000 becomes "005000000" and then
    // "005". A nonzero digit always exists here, so the search finds one.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (offset_hours_ == 0 && offset_minutes_ == 0) {
    out += 'Z';
  } else {
    // The minutes are tested too, because an offset of -30 minutes has an hour of 0 that shows no
    // sign.
    const bool negative = offset_hours_ < 0 || offset_minutes_ < 0;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", negative ? '-' : '+',
                   std::abs(offset_hours_), std::abs(offset_minutes_));
  }
  return out;
}

}  // namespace api_core::time
