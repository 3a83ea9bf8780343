#pragma once
// Failures of the JSON record engine. A failure is one text; readers of JSON text and bytes add
// the place where reading stopped (" at line {} column {}"), readers of value trees and buffered
// content add nothing. The texts are part of stored and exchanged formats: callers show them to
// users inside their own sentences, so they are built here once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace api_core::json {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // The text without the position.
  const std::string& text() const { return text_; }
  // The display text: the text, then " at line {} column {}" when the failure has a place.
  std::string message() const;

  bool has_position() const { return line_ != 0; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  void set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// What a reader met where it expected something else, as failures describe it.
struct Unexpected {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    floating,
    string,
    bytes,
    sequence,
    map,
    unit_variant,
    other,
  };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;  // the string met, or the text of `other`

  static Unexpected null() { return {}; }
  static Unexpected of_bool(bool b) {
    Unexpected u;
    u.kind = Kind::boolean;
    u.boolean = b;
    return u;
  }
  static Unexpected of_unsigned(std::uint64_t v) {
    Unexpected u;
    u.kind = Kind::unsigned_integer;
    u.u = v;
    return u;
  }
  static Unexpected of_signed(std::int64_t v) {
    Unexpected u;
    u.kind = Kind::signed_integer;
    u.i = v;
    return u;
  }
  static Unexpected of_float(double v) {
    Unexpected u;
    u.kind = Kind::floating;
    u.f = v;
    return u;
  }
  static Unexpected of_string(std::string_view s) {
    Unexpected u;
    u.kind = Kind::string;
    u.text = s;
    return u;
  }
  static Unexpected of(Kind k) {
    Unexpected u;
    u.kind = k;
    return u;
  }
  static Unexpected of_other(std::string_view s) {
    Unexpected u;
    u.kind = Kind::other;
    u.text = s;
    return u;
  }

  // "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "byte
  // array", "sequence", "map", "unit variant".
  std::string describe() const;
};

// The shortest text that reads back to the same double, in the plain form for moderate exponents
// and the exponent form ("1e20", "1.5e-7") beyond them; a whole number keeps ".0".
std::string format_double(double value);
void append_double(std::string& out, double value);
// The same written at `at`, which has room for `kDoubleTextMax` characters; the end of the text.
inline constexpr std::size_t kDoubleTextMax = 32;
char* write_double(char* at, double value);

// `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names);

namespace failure {
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error custom(std::string text);
}  // namespace failure

// The syntax failures of the text and byte readers.
enum class Syntax : std::uint8_t {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};
std::string_view syntax_text(Syntax s);

}  // namespace api_core::json
