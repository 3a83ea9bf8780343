/*
 * Turns the text of a Set-Cookie header into a ParsedCookie, and reads the Max-Age and date values
 * it may carry. The header is first made valid UTF-8, then cut at semicolons: the first piece must
 * be a name=value pair, and the rest are attributes, of which unknown ones are skipped. An
 * attribute that cannot be read leaves its field empty and does not fail the cookie. Nothing here
 * checks the result against a URL or a clock, and no state is kept between calls.
 */
#include "api_engine/cookie/parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <type_traits>
#include <vector>

#include "api_core/text.hpp"

namespace api_engine::cookie::parse {
namespace {

using api_core::time::OffsetDateTime;

std::string_view trim(std::string_view text) {
  return api_core::text::trim_white_space(text);
}

// A decimal integer of type T with an optional "+" (and "-" when T is signed) and nothing else,
// which is what the date and Max-Age grammars accept.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    if (negative && !std::is_signed_v<T>) return std::nullopt;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Read the magnitude as unsigned so that the most negative value does not overflow on the way.
  using Wide = std::make_unsigned_t<std::common_type_t<T, int>>;
  Wide magnitude = 0;
  // For an unsigned type from_chars accepts no sign, so a second one as in "+-5" fails here, and
  // the end check turns away trailing text as in "5x".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  const auto max = static_cast<Wide>(std::numeric_limits<T>::max());
  if (!negative) {
    if (magnitude > max) return std::nullopt;
    return static_cast<T>(magnitude);
  }
  // The negative range reaches one further than the positive: with a 64-bit T, 9223372036854775808
  // is accepted only behind a minus sign.
  if (magnitude > max + 1) return std::nullopt;
  // Zero has to leave before the next line, where magnitude - 1 would wrap around.
  if (magnitude == 0) return T{0};
  // Taking one off before negating keeps each step inside T. For a 32-bit T, 2147483648 becomes
  // 2147483647, then -2147483647, then -2147483648.
  return static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
}

// Length of the UTF-8 sequence whose lead byte is `lead`, in valid UTF-8.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Reads exactly `length` bytes from i, so the caller must have made sure that many remain.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

// Splits valid UTF-8 at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool in_part = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length =
        std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const bool space = api_core::text::is_white_space(code_point_at(text, i, length));
    if (space && in_part) {
      parts.push_back(text.substr(start, i - start));
      in_part = false;
    } else if (!space && !in_part) {
      start = i;
      in_part = true;
    }
    i += length;
  }
  if (in_part) parts.push_back(text.substr(start));
  return parts;
}

// Keeps empty pieces and returns at least one, even for empty text: "a;;b" gives "a", "" and "b".
// Callers may therefore take the first piece without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool is_leap(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as month_number returns it, because it indexes the table unchecked.
std::uint8_t days_in_month(std::int32_t year, unsigned month) {
  static constexpr std::array<std::uint8_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                         31, 31, 30, 31, 30, 31};
  return static_cast<std::uint8_t>(kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0));
}

std::optional<unsigned> month_number(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = api_core::text::ascii_lower(text);
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

std::optional<ParsedCookie> parse_valid_utf8(std::string_view header) {
  const std::vector<std::string_view> pieces = split(header, ';');
  const std::string_view first = trim(pieces.front());
  // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c".
  const auto equals = first.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  ParsedCookie cookie;
  cookie.name = std::string(trim(first.substr(0, equals)));
  cookie.value = std::string(trim(first.substr(equals + 1)));
  if (cookie.name.empty()) return std::nullopt;

  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = trim(pieces[i]);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Without an "=", eq is npos and substr takes the whole piece as the name.
    const std::string name = api_core::text::ascii_lower(trim(piece.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : trim(piece.substr(eq + 1));
    // Secure and HttpOnly count by their presence alone; a value after "=" is ignored.
    if (name == "secure") {
      cookie.secure = true;
      continue;
    }
    if (name == "httponly") {
      cookie.http_only = true;
      continue;
    }
    if (name == "path") {
      cookie.path = std::string(value);
    } else if (name == "domain") {
      cookie.domain = std::string(value);
    } else if (name == "max-age") {
      // The last occurrence of an attribute wins, even when it cannot be read: "Max-Age=5;
      // Max-Age=x" ends with no max_age.
      cookie.max_age = parse_max_age(value);
    } else if (name == "expires") {
      cookie.expires = parse_cookie_date(value);
    } else if (name == "samesite") {
      std::string word = api_core::text::ascii_lower(value);
      if (word == "lax" || word == "none" || word == "strict") {
        cookie.same_site = std::move(word);
      } else {
        // An unknown word also clears what an earlier SameSite set.
        cookie.same_site.reset();
      }
    }
  }
  return cookie;
}

}  // namespace

std::optional<ParsedCookie> parse_set_cookie(std::string_view header) {
  if (api_core::text::is_valid_utf8(header)) return parse_valid_utf8(header);
  // The decoded text is a temporary that lasts until the call returns, which is long enough
  // because the parser copies what it keeps into strings.
  return parse_valid_utf8(api_core::text::decode_lossy(header));
}

std::optional<std::int64_t> parse_max_age(std::string_view text) {
  return parse_decimal<std::int64_t>(text);
}

std::optional<OffsetDateTime> parse_cookie_date(std::string_view text) {
  // Declared out here because `text`, and the parts cut from it, may point into it until the
  // function ends.
  std::string lossy;
  if (!api_core::text::is_valid_utf8(text)) {
    lossy = api_core::text::decode_lossy(text);
    text = lossy;
  }
  // Drops a leading weekday. "Wed, 09 Jun 2021 10:18:14 GMT" leaves the parts "09", "Jun", "2021",
  // "10:18:14" and "GMT"; the first four are read, and the time is taken as UTC.
  if (const auto comma = text.find(", "); comma != std::string_view::npos) {
    text.remove_prefix(comma + 2);
  }
  const std::vector<std::string_view> parts = split_white_space(text);
  if (parts.size() < 4) return std::nullopt;

  const auto day = parse_decimal<std::uint8_t>(parts[0]);
  const auto month = month_number(parts[1]);
  const auto year = parse_decimal<std::int32_t>(parts[2]);
  if (!day || !month || !year || *year < -9999 || *year > 9999) return std::nullopt;
  // Must follow the check above, since the length of the month depends on a valid month and year.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;

  const std::vector<std::string_view> clock = split(parts[3], ':');
  if (clock.size() < 2) return std::nullopt;
  const auto hour = parse_decimal<std::uint8_t>(clock[0]);
  const auto minute = parse_decimal<std::uint8_t>(clock[1]);
  if (!hour || !minute) return std::nullopt;
  // A missing or unreadable seconds field counts as zero, whereas an unreadable hour or minute
  // fails the date.
  const std::uint8_t second =
      clock.size() >= 3 ? parse_decimal<std::uint8_t>(clock[2]).value_or(0) : 0;
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;

  // The day of the year, counted from 1: 9 June 2021 is 9 + 31 + 28 + 31 + 30 + 31 = 160.
  unsigned ordinal = *day;
  for (unsigned m = 1; m < *month; ++m) ordinal += days_in_month(*year, m);
  auto date = OffsetDateTime::from_parts(*year, static_cast<std::uint16_t>(ordinal), *hour, *minute,
                                         second, 0, 0, 0, 0);
  if (!date) return std::nullopt;
  return *date;
}

}  // namespace api_engine::cookie::parse
