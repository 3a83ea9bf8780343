#pragma once
// Durations as whole seconds and nanoseconds, and date-times with a fixed offset from UTC, in the
// two forms records carry them: nine integers, and RFC 3339 text.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace api_core::time {

// A span of time; nanos is always below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  // Carries whole seconds out of nanos; none when the seconds overflow.
  static std::optional<Duration> from_parts(std::uint64_t secs, std::uint32_t nanos);
  static Duration from_nanos(std::uint64_t nanos);
  // Negative and non-finite inputs give zero; values past the range saturate.
  static Duration from_secs_f64(double secs);
  static Duration from_millis_f64(double millis);

  double as_secs_f64() const;
  double as_millis_f64() const;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// A component outside its range; name is one of "year", "ordinal", "hour", "minute", "second",
// "nanosecond", "offset hour", "offset minute", "offset second".
struct ComponentRange {
  std::string name;
};

// A wall-clock date and time at an offset from UTC. The offset's three parts always share one
// sign. Comparison is member by member, so two values are equal only when they were made from
// the same nine numbers.
class OffsetDateTime {
 public:
  // 1970-01-01T00:00:00Z
  OffsetDateTime() = default;

  // Checks the components in order (year -9999..=9999, ordinal 1..=365 or 366, hour 0..=23,
  // minute 0..=59, second 0..=59, nanosecond 0..=999999999, offset hours -25..=25, offset
  // minutes and seconds -59..=59) and reports the first out of range. Offset parts of mixed signs
  // take the sign of the first part that is not zero.
  static std::expected<OffsetDateTime, ComponentRange> from_parts(
      std::int32_t year, std::uint16_t ordinal, std::uint8_t hour, std::uint8_t minute,
      std::uint8_t second, std::uint32_t nanosecond, std::int8_t offset_hours,
      std::int8_t offset_minutes, std::int8_t offset_seconds);

  static OffsetDateTime now_utc();
  // Nanoseconds since the Unix epoch, at UTC.
  static OffsetDateTime from_unix_nanos(std::int64_t nanos);
  std::int64_t unix_nanos() const;

  // RFC 3339 with "Z"/"z" or a numeric offset. Failures give the parser's explanation, such as
  // "the 'month' component could not be parsed".
  static std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text);
  // "2024-02-29T12:34:56.5+05:30"; the fraction only when not zero, without trailing zeros; "Z"
  // at UTC. A year outside 0..=9999, an offset of 24 hours or more, or an offset with seconds
  // cannot be written: the failure names the component ("year", "offset_hour",
  // "offset_second").
  std::expected<std::string, std::string> format_rfc3339() const;

  std::int32_t year() const { return year_; }
  std::uint16_t ordinal() const { return ordinal_; }
  std::uint8_t month() const;
  std::uint8_t day() const;
  std::uint8_t hour() const { return hour_; }
  std::uint8_t minute() const { return minute_; }
  std::uint8_t second() const { return second_; }
  std::uint32_t nanosecond() const { return nanosecond_; }
  std::int8_t offset_hours() const { return offset_hours_; }
  std::int8_t offset_minutes() const { return offset_minutes_; }
  std::int8_t offset_seconds() const { return offset_seconds_; }

  friend constexpr auto operator<=>(const OffsetDateTime&, const OffsetDateTime&) = default;

 private:
  std::int32_t year_ = 1970;
  std::uint16_t ordinal_ = 1;
  std::uint8_t hour_ = 0, minute_ = 0, second_ = 0;
  std::uint32_t nanosecond_ = 0;
  std::int8_t offset_hours_ = 0, offset_minutes_ = 0, offset_seconds_ = 0;
};

}  // namespace api_core::time
