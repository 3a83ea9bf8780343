/*
 * Builds the texts of JSON failures and prints floating point numbers. The failure functions
 * combine a description of what was found with the caller's words for what was expected, and the
 * result is an Error without any position of its own making. Number printing feeds those
 * descriptions through format_double, and the same digits can be written straight into a caller's
 * buffer with write_double. The wording is assembled in a few shared helpers, so a change to one
 * of them shows up in many messages.
 */
#include "api_core/json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "api_core/json/reader.hpp"
#include "api_core/text.hpp"

namespace api_core::json {

// The position is added only when one is set. Code that passes a failure on to be placed elsewhere
// can use the bare text instead.
std::string Error::message() const {
  if (!has_position()) return text_;
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

namespace {

struct Decimal {
  std::uint64_t significand;  // no trailing zeros
  int exponent;
};

// The shortest digits of a finite `value` above zero. A recording's millisecond counts are whole
// nanoseconds divided by a million; such a count below 10^9 ms is its nanosecond digits shifted
// six places, and no text of fewer digits (at most 15 here) reads back to the same double, so the
// search is needed only for the rest: the differences of two counts, and any other number.
Decimal shortest(double value) {
  // For a very large value the product overflows to infinity, which fails the test below and leads
  // to the general search.
  const double scaled = value * 1e6;
  // Below 10^15 every whole number has an exact double, so turning k back into a double loses
  // nothing.
  if (scaled < 1e15) {
    std::uint64_t k = static_cast<std::uint64_t>(scaled + 0.5);
    // The division proves that k millionths read back to this very double. A k of zero is kept out
    // because the loop below would never end on it.
    if (k != 0 && static_cast<double>(k) / 1e6 == value) {
      int exponent = -6;
      // Moves trailing zeros into the exponent: 1.5 gives k = 1500000, and five rounds leave 15
      // with exponent -1.
      while (k % 10 == 0) {
        k /= 10;
        ++exponent;
      }
      return {k, exponent};
    }
  }
  const auto found = fmt::detail::dragonbox::to_decimal(value);
  return {found.significand, found.exponent};
}

}  // namespace

// Writes without a terminating zero and returns the position after the last character. The caller
// must provide enough room, as append_double does with kDoubleTextMax, since no bound is checked
// here.
char* write_double(char* at, double value) {
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  if (std::isnan(value)) {
    put("NaN");
    return at;
  }
  if (std::isinf(value)) {
    put(value < 0 ? "-inf" : "inf");
    return at;
  }
  // Shortest round-trip digits first, then laid out: plain for decimal exponents from -5 to 16,
  // exponent form beyond. The digits come as a number and its power of ten and are laid out in
  // place: a stored result holds dozens of millisecond counts, and printing each as scientific
  // text only to take that text apart again cost more than finding its digits.
  char digits[24];
  int length = 1;
  int kk = 1;  // position of the decimal point relative to the digits
  // Zero has no shortest digits to look for. The single digit 0 with the starting values of length
  // and kk comes out as 0.0.
  if (value == 0) {
    digits[0] = '0';
  } else {
    const Decimal found = shortest(std::fabs(value));
    length = static_cast<int>(
        std::to_chars(digits, digits + sizeof digits, found.significand).ptr - digits);
    // For 1.5 the digits are 15 with exponent -1, so kk is 1 and the point follows the first
    // digit.
    kk = found.exponent + length;
  }
  // The sign bit is tested rather than value < 0, so negative zero keeps its sign and prints as
  // -0.0.
  if (std::signbit(value)) *at++ = '-';
  const auto copy = [&at](const char* from, int n) {
    std::memcpy(at, from, static_cast<std::size_t>(n));
    at += n;
  };
  const auto zeros = [&at](int n) {
    std::memset(at, '0', static_cast<std::size_t>(n));
    at += n;
  };
  // Whole numbers are padded with zeros and end in .0, which keeps them recognisable as floats.
  // 1e15 has kk 16 and is written out in full, while 1e16 has kk 17 and takes the exponent form.
  if (length <= kk && kk <= 16) {
    copy(digits, length);
    zeros(kk - length);
    put(".0");
  } else if (0 < kk && kk <= 16) {
    copy(digits, kk);
    *at++ = '.';
    copy(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    // For 0.00001234 the digits are 1234 and kk is -4, so four zeros follow the point. 1e-6 has kk
    // -5 and falls to the exponent form.
    put("0.");
    zeros(-kk);
    copy(digits, length);
  } else {
    *at++ = digits[0];
    if (length > 1) {
      *at++ = '.';
      copy(digits + 1, length - 1);
    }
    *at++ = 'e';
    // One digit stands before the point, so the exponent is one less than kk. Eight characters are
    // ample, as a double's exponent needs at most a sign and three digits.
    at = std::to_chars(at, at + 8, kk - 1).ptr;
  }
  return at;
}

void append_double(std::string& out, double value) {
  char buf[kDoubleTextMax];
  out.append(buf, static_cast<std::size_t>(write_double(buf, value) - buf));
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

// Gives the found half of a failure text. Scalars are shown with their value, containers by kind
// alone, and the other kind passes its text through as it stands.
std::string Unexpected::describe() const {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", u);
    case Kind::signed_integer:
      return fmt::format("integer `{}`", i);
    case Kind::floating:
      // Using format_double keeps the .0 of a whole float, so 3.0 is not mistaken for the integer
      // 3 in a message.
      return fmt::format("floating point `{}`", format_double(f));
    case Kind::string:
      return "string " + text::quoted(text);
    case Kind::bytes:
      return "byte array";
    case Kind::sequence:
      return "sequence";
    case Kind::map:
      return "map";
    case Kind::unit_variant:
      return "unit variant";
    case Kind::other:
      return std::string(text);
  }
  return {};
}

Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::u64:
      return Unexpected::of_unsigned(u);
    case Kind::i64:
      return Unexpected::of_signed(i);
    case Kind::f64:
      return Unexpected::of_float(f);
  }
  return {};
}

// Two names are joined with or, and three or more give a list such as: one of `a`, `b`, `c`. No
// names give an empty text, so unknown_field and unknown_variant handle that case before calling.
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
      }
      return out;
    }
  }
}

namespace failure {

// For input of the wrong kind, such as a string where a number is wanted.
Error invalid_type(const Unexpected& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", found.describe(), expected));
}

// For input of a suitable kind whose value is not acceptable, such as 300 for a u8.
Error invalid_value(const Unexpected& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", found.describe(), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view name) {
  return Error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(std::string_view name) {
  return Error(fmt::format("duplicate field `{}`", name));
}

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return Error(fmt::format("unknown field `{}`, there are no fields", name));
  return Error(fmt::format("unknown field `{}`, expected {}", name, one_of(expected)));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) {
    return Error(fmt::format("unknown variant `{}`, there are no variants", name));
  }
  return Error(fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}

Error custom(std::string text) { return Error(std::move(text)); }

}  // namespace failure

// The views point at string literals and stay valid for the whole run. A new Syntax constant needs
// its own case, or its text will be empty.
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_while_parsing_list:
      return "EOF while parsing a list";
    case Syntax::eof_while_parsing_object:
      return "EOF while parsing an object";
    case Syntax::eof_while_parsing_string:
      return "EOF while parsing a string";
    case Syntax::eof_while_parsing_value:
      return "EOF while parsing a value";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case Syntax::expected_some_ident:
      return "expected ident";
    case Syntax::expected_some_value:
      return "expected value";
    case Syntax::expected_double_quote:
      return "expected `\"`";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_unicode_code_point:
      return "invalid unicode code point";
    case Syntax::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_a_string:
      return "key must be a string";
    case Syntax::lone_leading_surrogate_in_hex_escape:
      return "lone leading surrogate in hex escape";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case Syntax::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  return {};
}

}  // namespace api_core::json
