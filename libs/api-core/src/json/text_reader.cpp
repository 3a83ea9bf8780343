/*
 * Pulls JSON values straight out of a text buffer, one step at a time, with index_ as the single
 * cursor. Callers peek at the next value and then call the matching take or begin method; most of
 * these trust that choice and step over the first byte unchecked. Arrays and objects share a stack
 * of frames, which tells whether a comma is due, and a depth budget spent by enter. content_value
 * and json_value build whole trees from the same steps, while skip passes over a value without
 * building anything. A failure stores error_ and returns false, which each caller hands on.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "api_core/json/forms.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/text.hpp"

namespace api_core::json {
namespace {

// Bytes that end the fast scan of a string: the quote, the backslash and control characters.
constexpr auto kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Exactly the four white space bytes JSON allows; a form feed or a no-break space is not skipped
// and fails as a value.
constexpr auto kWhiteSpace = [] {
  std::array<bool, 256> table{};
  table[' '] = table['\n'] = table['\t'] = table['\r'] = true;
  return table;
}();
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the shortest encoding. 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3
// A9. Surrogates are not checked here, so the caller must have combined or refused them.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

TextReader::TextReader(std::string_view text) : TextReader(text, Source::text) {}

TextReader::TextReader(std::string_view text, AsValueTree) : TextReader(text, Source::value) {}

// Nothing is copied: data_ points into the caller's text, which must outlive the reader and any
// view it hands out. The public constructors differ only in the Source given to Reader.
TextReader::TextReader(std::string_view text, Source judged_as)
    : Reader(judged_as),
      data_(reinterpret_cast<const unsigned char*>(text.data())),
      len_(text.size()) {
  // Saves reallocation for ordinary nesting; deeper input still grows the vector.
  frames_.reserve(16);
}

// Pretty text puts a newline and an indent before nearly every value, so runs of white space are
// long and worth a table lookup per byte.
int TextReader::skip_ws() {
  std::size_t i = index_;
  while (i < len_ && kWhiteSpace[data_[i]]) ++i;
  index_ = i;
  // The byte is returned but not consumed. Bytes are 0 to 255, so -1 can only mean the end of the
  // text.
  return i < len_ ? data_[i] : -1;
}

void TextReader::locate(Error& e, std::size_t index) const {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (data_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  e.set_position(line, index - start_of_line);
}

// Always returns false, so that a parsing step can record the failure and leave in one return
// statement.
bool TextReader::error_at(Syntax code, std::size_t index) {
  Error e{std::string(syntax_text(code))};
  locate(e, index);
  error_ = std::move(e);
  return false;
}

// Judges by the first byte alone and consumes only white space. "nope" is reported as null here
// and fails later in take_null; the end of the text and any other byte both give none.
Token TextReader::peek() {
  switch (skip_ws()) {
    case 'n':
      return Token::null;
    case 't':
    case 'f':
      return Token::boolean;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::number;
    case '"':
      return Token::string;
    case '[':
      return Token::seq;
    case '{':
      return Token::map;
    default:
      return Token::none;
  }
}

// Expects the first letter to be consumed already. A wrong byte is consumed before the failure is
// raised. What follows the word is not looked at: in "nullx" the x is left for the next step to
// refuse.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return error(Syntax::eof_while_parsing_value);
    if (data_[index_++] != static_cast<unsigned char>(expected)) {
      return error(Syntax::expected_some_ident);
    }
  }
  return true;
}

// Call only after peek has said null, since the first byte is stepped over without a check.
bool TextReader::take_null() {
  skip_ws();
  ++index_;
  return parse_ident("ull");
}

bool TextReader::take_bool(bool& out) {
  const int c = skip_ws();
  ++index_;
  // Any first byte other than t counts as false and must then be followed by "alse", so peek must
  // have said boolean.
  out = c == 't';
  return parse_ident(out ? "rue" : "alse");
}

bool TextReader::take_number(Number& out) {
  const int c = skip_ws();
  if (c == '-') {
    // start stays on the minus sign while the cursor moves past it, because the conversion to
    // double later reads the whole token, sign included.
    const std::size_t start = index_++;
    return parse_number(false, start, out);
  }
  return parse_number(true, index_, out);
}

// The grammar and failure places follow RFC 8259 strictly: one leading zero, at least one digit
// after a point and in an exponent. Integers stay integers while they fit 64 bits; everything
// else is converted with correct rounding.
bool TextReader::parse_number(bool positive, std::size_t start, Number& out) {
  if (at_end()) return error(Syntax::eof_while_parsing_value);
  unsigned char c = data_[index_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;
  int integer_digits = 0;  // significant digits before the point
  int fraction_zeros = 0;  // zeros after the point before the first other digit
  if (c == '0') {
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, 01 does not.
    if (is_digit(peek_byte())) return peek_error(Syntax::invalid_number);
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    nonzero = true;
    integer_digits = 1;
    for (int p = peek_byte(); is_digit(p); p = peek_byte()) {
      const unsigned digit = static_cast<unsigned>(p - '0');
      // Tests before multiplying, so the 64-bit value never wraps. With 1844674407370955161 so
      // far, a next digit of 5 still fits and gives the maximum, while a 6 sets overflow. Digits
      // are counted even after that, because the range check at the end needs their number.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      ++integer_digits;
      ++index_;
    }
  } else {
    return error(Syntax::invalid_number);
  }

  // An integer too big for 64 bits becomes a double, converted from its text and not from the
  // truncated significand.
  bool is_float = overflow;
  std::int64_t exponent = 0;
  int p = peek_byte();
  if (p == '.') {
    ++index_;
    bool any = false;
    for (p = peek_byte(); is_digit(p); p = peek_byte()) {
      if (p != '0') {
        nonzero = true;
      } else if (!nonzero) {
        // Counts only while no other digit has been seen, so 0.0025 gives 2 and 1.0025 gives 0.
        ++fraction_zeros;
      }
      ++index_;
      any = true;
    }
    if (!any) {
      return at_end() ? peek_error(Syntax::eof_while_parsing_value)
                      : peek_error(Syntax::invalid_number);
    }
    is_float = true;
    p = peek_byte();
  }
  if (p == 'e' || p == 'E') {
    ++index_;
    is_float = true;
    bool positive_exp = true;
    p = peek_byte();
    if (p == '+') {
      ++index_;
    } else if (p == '-') {
      ++index_;
      positive_exp = false;
    }
    if (at_end()) return error(Syntax::eof_while_parsing_value);
    c = data_[index_++];
    if (!is_digit(c)) return error(Syntax::invalid_number);
    std::int32_t exp = c - '0';
    for (p = peek_byte(); is_digit(p); p = peek_byte()) {
      ++index_;
      const int digit = p - '0';
      // The same test as for the significand, here against 32 bits: e2147483647 is still taken,
      // e2147483648 ends up in this branch.
      if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent past 32 bits: zero or out of range, whatever the digits are.
        if (nonzero && positive_exp) return error(Syntax::number_out_of_range);
        while (is_digit(peek_byte())) ++index_;
        // Reached by 0e99999999999 and 1e-99999999999. The remaining digits are consumed first, so
        // the cursor stands after the number, and the minus sign survives as -0.0.
        out = Number{Number::Kind::f64, 0, 0, positive ? 0.0 : -0.0};
        return true;
      }
      exp = exp * 10 + digit;
    }
    // Kept in 64 bits so that adding the digit counts below cannot overflow.
    exponent = positive_exp ? exp : -static_cast<std::int64_t>(exp);
  }

  if (!is_float) {
    if (positive) {
      out = Number{Number::Kind::u64, significand, 0, 0};
    } else if (significand == 0) {
      // An integer has no negative zero, so -0 becomes a double to keep its sign.
      out = Number{Number::Kind::f64, 0, 0, -0.0};
    } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // The limit is one above the signed maximum, so -9223372036854775808 still fits. Subtracting
      // from zero in unsigned arithmetic avoids negating a value that has no positive signed
      // counterpart.
      out = Number{Number::Kind::i64, 0, static_cast<std::int64_t>(0 - significand), 0};
    } else {
      out = Number{Number::Kind::f64, 0, 0, -static_cast<double>(significand)};
    }
    return true;
  }

  const char* first = reinterpret_cast<const char*>(data_ + start);
  const char* last = reinterpret_cast<const char*>(data_ + index_);
  double value = 0;
  // The token has already been checked against the grammar, so only the range result matters here.
  // from_chars ignores the locale and accepts the leading minus.
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range || std::isinf(value)) {
    // from_chars reports too large and too small with the same code, so the place of the first
    // significant digit decides. 1e400 gives 1 + 400, above zero, and fails; 0.001e-400 gives -400
    // - 2 and becomes zero with its sign kept.
    const std::int64_t magnitude =
        integer_digits > 0 ? integer_digits + exponent : exponent - fraction_zeros;
    if (nonzero && magnitude > 0) return error(Syntax::number_out_of_range);
    value = positive ? 0.0 : -0.0;
  }
  out = Number{Number::Kind::f64, 0, 0, value};
  return true;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left the cursor goes to the end of the text, and the failure is an
  // early end even if one of those bytes is no hex digit.
  if (index_ + 4 > len_) {
    index_ = len_;
    return error(Syntax::eof_while_parsing_string);
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(data_[index_++]);
    if (v < 0) return error(Syntax::invalid_escape);
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  out = n;
  return true;
}

bool TextReader::parse_unicode_escape(std::string& out) {
  std::uint16_t n = 0;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(Syntax::lone_leading_surrogate_in_hex_escape);
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return true;
  }
  if (at_end()) return error(Syntax::eof_while_parsing_string);
  if (data_[index_++] != '\\') return error(Syntax::unexpected_end_of_hex_escape);
  if (at_end()) return error(Syntax::eof_while_parsing_string);
  if (data_[index_++] != 'u') return error(Syntax::unexpected_end_of_hex_escape);
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Syntax::lone_leading_surrogate_in_hex_escape);
  push_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Starts after the backslash and appends the decoded text to out, which parse_str passes as
// scratch_.
bool TextReader::parse_escape(std::string& out) {
  if (at_end()) return error(Syntax::eof_while_parsing_string);
  switch (data_[index_++]) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return error(Syntax::invalid_escape);
  }
}

// Reads a string after its opening quote. Text without escapes is handed out in place. Member
// names are refused like values when they are not UTF-8: replacing the bad bytes would make two
// different names one, and an object would silently lose a member.
bool TextReader::parse_str(std::string_view& out) {
  // The result may point into scratch_, and the next string read clears it. Callers must copy or
  // finish with a view before reading another string, including one nested in the value after a
  // key.
  scratch_.clear();
  bool copied = false;
  std::size_t start = index_;
  for (;;) {
    while (index_ < len_ && !kStringStop[data_[index_]]) ++index_;
    if (index_ == len_) return error(Syntax::eof_while_parsing_string);
    const unsigned char c = data_[index_];
    if (c == '"') {
      std::string_view view;
      if (!copied) {
        view = std::string_view(reinterpret_cast<const char*>(data_ + start), index_ - start);
      } else {
        scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
        view = scratch_;
      }
      ++index_;
      // The fast scan lets all bytes from 0x80 up through, so the whole decoded string is checked
      // once at its end. out stays unset on failure.
      if (!text::is_valid_utf8(view)) return error(Syntax::invalid_unicode_code_point);
      out = view;
      return true;
    }
    if (c == '\\') {
      // Flushes the plain run before the escape, then starts a new run after it. For a\nb this
      // appends "a", then the newline, and the closing quote appends "b".
      scratch_.append(reinterpret_cast<const char*>(data_ + start), index_ - start);
      copied = true;
      ++index_;
      if (!parse_escape(scratch_)) return false;
      start = index_;
      continue;
    }
    ++index_;
    return error(Syntax::control_character_while_parsing_string);
  }
}

bool TextReader::take_string_view(std::string_view& out) {
  skip_ws();
  ++index_;
  return parse_str(out);
}

bool TextReader::take_string(std::string& out) {
  std::string_view view;
  if (!take_string_view(view)) return false;
  // Copied because the view may lie in scratch_, which does not survive the next string.
  out.assign(view);
  return true;
}

// A number of one to three digits up to 255 with nothing after it that would make it another
// number: what reading a u8 accepts without a failure. Anything else is left to that reading.
bool TextReader::take_plain_byte(std::uint8_t& out) {
  // White space is not skipped, so the cursor must already be on the first digit. On false it has
  // not moved, and the general reading can start over from the same byte.
  std::size_t i = index_;
  if (i >= len_ || !is_digit(data_[i])) return false;
  unsigned value = data_[i++] - '0';
  if (value != 0) {
    for (int more = 0; more < 2 && i < len_ && is_digit(data_[i]); ++more) value = value * 10 + (data_[i++] - '0');
  }
  if (i < len_) {
    const unsigned char next = data_[i];
    // Rules out 1000, 007, 1.5 and 2e1, whose first digits alone would look like a byte. 256 gets
    // past this test and is refused by the next.
    if (is_digit(next) || next == '.' || next == 'e' || next == 'E') return false;
  }
  if (value > 255) return false;
  out = static_cast<std::uint8_t>(value);
  index_ = i;
  return true;
}

// A body kept as bytes is written as one number per byte, millions of them: each plain element,
// and each plain one that follows it after a comma, is read here without the per-element calls.
bool TextReader::take_byte_seq(Bytes& out) {
  // Collected apart from out, which is replaced only when the whole sequence has been read.
  Bytes items;
  const bool ok = read_seq(*this, "a sequence", [&] {
    std::uint8_t byte = 0;
    if (!take_plain_byte(byte)) {
      // Anything that is not a plain byte goes through the general reading, which accepts it or
      // raises the proper failure.
      items.emplace_back();
      return read_form(*this, items.back());
    }
    for (;;) {
      items.push_back(byte);
      // Marks the place before the comma. In [1, 2, 300] the 300 is not plain, so the cursor
      // returns to just after the 2 and the sequence steps over that comma itself. Without this,
      // it would miss the comma and fail.
      const std::size_t after = index_;
      // Also leaves on a closing bracket, a stray byte or the end of the text; has_next_element
      // then tells these apart.
      if (skip_ws() != ',') return true;
      ++index_;
      skip_ws();
      if (!take_plain_byte(byte)) {
        // The sequence's own step reads the comma again and whatever follows it.
        index_ = after;
        return true;
      }
    }
  });
  if (ok) out = std::move(items);
  return ok;
}

// Decrements before testing, so a remaining budget of 3 admits two more nested levels and refuses
// the third. The opening bracket is consumed only on success.
bool TextReader::enter() {
  if (--remaining_depth_ == 0) return peek_error(Syntax::recursion_limit_exceeded);
  ++index_;
  return true;
}

bool TextReader::begin_seq() {
  skip_ws();
  if (!enter()) return false;
  // Pushed only after enter succeeds, so each frame belongs to a container whose bracket was
  // consumed.
  frames_.push_back({});
  return true;
}

// Leaves the closing bracket for finish_seq, so calling again at the end gives the same no.
// read_array_form relies on that when several trailing members are defaulted.
bool TextReader::has_next_element(bool& more) {
  int c = skip_ws();
  if (c < 0) return peek_error(Syntax::eof_while_parsing_list);
  if (c == ']') {
    more = false;
    return true;
  }
  // The first element needs no comma before it. For "[,1]" this still answers yes, and reading the
  // element fails on the comma.
  Frame& frame = frames_.back();
  if (frame.first) {
    frame.first = false;
    more = true;
    return true;
  }
  if (c != ',') return peek_error(Syntax::expected_list_comma_or_end);
  ++index_;
  c = skip_ws();
  if (c == ']') return peek_error(Syntax::trailing_comma);
  if (c < 0) return peek_error(Syntax::eof_while_parsing_value);
  more = true;
  return true;
}

bool TextReader::next_element(bool& more) { return has_next_element(more); }

// An unread element can remain here, as when an array is longer than the record. [1,2,3] read into
// two members stops at the second comma as trailing characters, while [1,2,] is a trailing comma.
bool TextReader::finish_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++index_;
    return true;
  }
  if (c == ',') {
    ++index_;
    c = skip_ws();
    return peek_error(c == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
  }
  if (c < 0) return peek_error(Syntax::eof_while_parsing_list);
  return peek_error(Syntax::trailing_characters);
}

// Gives back the frame and the depth level before checking the bracket, matching what begin_seq
// took.
bool TextReader::end_seq() {
  frames_.pop_back();
  leave();
  return finish_seq();
}

bool TextReader::begin_map() {
  skip_ws();
  if (!enter()) return false;
  frames_.push_back({});
  return true;
}

// Reads up to and including the key; the colon is left for begin_value. The closing brace is not
// consumed, since finish_map expects it. The key's text is a view that the next string may
// overwrite.
bool TextReader::next_key(bool& more, Key& key) {
  int c = skip_ws();
  if (c == '}') {
    more = false;
    return true;
  }
  Frame& frame = frames_.back();
  if (c == ',' && !frame.first) {
    ++index_;
    c = skip_ws();
  } else if (c < 0) {
    return peek_error(Syntax::eof_while_parsing_object);
  } else if (frame.first) {
    // A comma right after the opening brace also lands here and is then refused as a key that is
    // not a string.
    frame.first = false;
  } else {
    return peek_error(Syntax::expected_object_comma_or_end);
  }
  if (c == '"') {
    ++index_;
    std::string_view name;
    if (!parse_str(name)) return false;
    key = Key{Key::Kind::string, name, 0};
    more = true;
    return true;
  }
  if (c == '}') return peek_error(Syntax::trailing_comma);
  if (c < 0) return peek_error(Syntax::eof_while_parsing_value);
  return peek_error(Syntax::key_must_be_a_string);
}

bool TextReader::parse_colon() {
  const int c = skip_ws();
  if (c == ':') {
    ++index_;
    return true;
  }
  if (c < 0) return peek_error(Syntax::eof_while_parsing_object);
  return peek_error(Syntax::expected_colon);
}

bool TextReader::begin_value() { return parse_colon(); }

bool TextReader::finish_map() {
  const int c = skip_ws();
  if (c == '}') {
    ++index_;
    return true;
  }
  if (c == ',') return peek_error(Syntax::trailing_comma);
  if (c < 0) return peek_error(Syntax::eof_while_parsing_object);
  return peek_error(Syntax::trailing_characters);
}

bool TextReader::end_map() {
  frames_.pop_back();
  leave();
  return finish_map();
}

// A constant answer that leaves the cursor alone, even when the next value is {}.
bool TextReader::peek_empty_map() { return false; }

bool TextReader::ignore_str() {
  for (;;) {
    while (index_ < len_ && !kStringStop[data_[index_]]) ++index_;
    if (index_ == len_) return error(Syntax::eof_while_parsing_string);
    const unsigned char c = data_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c != '\\') return error(Syntax::control_character_while_parsing_string);
    ++index_;
    if (at_end()) return error(Syntax::eof_while_parsing_string);
    switch (data_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!decode_hex_escape(ignored)) return false;
        break;
      }
      default:
        return error(Syntax::invalid_escape);
    }
  }
}

// Takes fractions and exponents too, after the caller has consumed any minus sign. No value is
// computed, so 1e999 can be skipped although reading it is out of range.
bool TextReader::ignore_integer() {
  const int c = at_end() ? 0 : data_[index_++];
  if (c == '0') {
    if (is_digit(peek_byte())) return peek_error(Syntax::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_byte())) ++index_;
  } else {
    return error(Syntax::invalid_number);
  }
  int p = peek_byte();
  if (p == '.') {
    ++index_;
    bool any = false;
    while (is_digit(peek_byte())) {
      ++index_;
      any = true;
    }
    if (!any) return peek_error(Syntax::invalid_number);
    p = peek_byte();
  }
  if (p == 'e' || p == 'E') {
    ++index_;
    p = peek_byte();
    if (p == '+' || p == '-') ++index_;
    const int d = at_end() ? 0 : data_[index_++];
    if (!is_digit(d)) return error(Syntax::invalid_number);
    while (is_digit(peek_byte())) ++index_;
  }
  return true;
}

// Skipping keeps its own stack of open brackets instead of recursing, so a skipped member can
// nest as deep as it likes without touching the depth budget or the call stack.
bool TextReader::skip() {
  // Holds one character per open bracket. For {"a":[1]} it grows to "{[", and after the 1 the
  // inner loop closes both brackets in turn and returns.
  std::string stack;
  for (;;) {
    const int c = skip_ws();
    if (c < 0) return peek_error(Syntax::eof_while_parsing_value);
    char opened = 0;
    switch (c) {
      case 'n':
        ++index_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++index_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++index_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++index_;
        if (!ignore_integer()) return false;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!ignore_integer()) return false;
        break;
      case '"':
        ++index_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        opened = static_cast<char>(c);
        ++index_;
        break;
      default:
        return peek_error(Syntax::expected_some_value);
    }
    // The innermost open bracket stays on the stack while its elements are skipped.
    bool accept_comma = true;
    if (opened != 0) {
      // Right after an opening bracket there may be a closing one but no comma.
      accept_comma = false;
      stack.push_back(opened);
    } else if (stack.empty()) {
      // A plain value with no bracket open is the whole of what was to be skipped.
      return true;
    }
    char frame = stack.back();
    for (;;) {
      const int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++index_;
        stack.pop_back();
        if (stack.empty()) return true;
        frame = stack.back();
        // A closed container is itself a finished element of the one around it, so a comma may
        // follow.
        accept_comma = true;
        continue;
      }
      if (d < 0) {
        return peek_error(frame == '[' ? Syntax::eof_while_parsing_list
                                       : Syntax::eof_while_parsing_object);
      }
      // After a finished element only a comma or the matching bracket will do, so [1} is refused
      // here.
      if (accept_comma) {
        return peek_error(frame == '[' ? Syntax::expected_list_comma_or_end
                                       : Syntax::expected_object_comma_or_end);
      }
      break;
    }
    // Inside an object the key and colon are consumed here, so the outer loop always starts at a
    // value.
    if (frame == '{') {
      const int d = skip_ws();
      if (d < 0) return peek_error(Syntax::eof_while_parsing_object);
      if (d != '"') return peek_error(Syntax::key_must_be_a_string);
      ++index_;
      if (!ignore_str()) return false;
      if (!parse_colon()) return false;
    }
  }
}

// Recurses once per nesting level, bounded by the depth budget that begin_seq and begin_map spend.
// out is assigned only when its value is complete.
bool TextReader::content_value(Content& out) {
  const int c = skip_ws();
  switch (c) {
    case -1:
      return peek_error(Syntax::eof_while_parsing_value);
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      out = Content();
      return true;
    case 't':
    case 'f': {
      bool b = false;
      if (!take_bool(b)) return false;
      out = Content(b);
      return true;
    }
    case '"': {
      std::string_view view;
      if (!take_string_view(view)) return false;
      out = Content(std::string(view));
      return true;
    }
    case '[': {
      if (!begin_seq()) return false;
      ContentSeq seq;
      for (;;) {
        bool more = false;
        if (!has_next_element(more)) return false;
        if (!more) break;
        // The slot is added first and filled in place; seq does not grow again until that call
        // returns, so the reference stays good.
        seq.emplace_back();
        if (!content_value(seq.back())) return false;
      }
      if (!end_seq()) return false;
      out = Content(std::move(seq));
      return true;
    }
    case '{': {
      if (!begin_map()) return false;
      ContentMap map;
      for (;;) {
        bool more = false;
        Key key;
        if (!next_key(more, key)) return false;
        if (!more) break;
        // The key is copied before its value is read, because strings in the value reuse scratch_.
        // Members are appended in order, so a name given twice stays twice.
        map.emplace_back(Content(std::string(key.text)), Content());
        if (!parse_colon()) return false;
        if (!content_value(map.back().second)) return false;
      }
      if (!end_map()) return false;
      out = Content(std::move(map));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!take_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::u64:
            out = Content(n.u);
            break;
          case Number::Kind::i64:
            out = Content(n.i);
            break;
          case Number::Kind::f64:
            out = Content(n.f);
            break;
        }
        return true;
      }
      return peek_error(Syntax::expected_some_value);
  }
}

bool TextReader::take_content(Content& out) { return content_value(out); }

// Fills out as it goes, unlike content_value, so after a failure an array or object may hold only
// part of its elements.
bool TextReader::json_value(nlohmann::json& out) {
  const int c = skip_ws();
  switch (c) {
    case -1:
      return peek_error(Syntax::eof_while_parsing_value);
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
    case 'f': {
      bool b = false;
      if (!take_bool(b)) return false;
      out = b;
      return true;
    }
    case '"': {
      std::string_view view;
      if (!take_string_view(view)) return false;
      out = std::string(view);
      return true;
    }
    case '[': {
      if (!begin_seq()) return false;
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      for (;;) {
        bool more = false;
        if (!has_next_element(more)) return false;
        if (!more) break;
        array.emplace_back();
        if (!json_value(array.back())) return false;
      }
      return end_seq();
    }
    case '{': {
      if (!begin_map()) return false;
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      std::string name;
      for (;;) {
        bool more = false;
        Key key;
        if (!next_key(more, key)) return false;
        if (!more) break;
        // Copied before the value is read, since a string inside it may overwrite the key. It also
        // refills name after the previous round moved it away.
        name.assign(key.text);
        if (!parse_colon()) return false;
        nlohmann::json member;
        if (!json_value(member)) return false;
        // A name given twice keeps its later value, as value trees do.
        object.insert_or_assign(std::move(name), std::move(member));
      }
      return end_map();
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!take_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::u64:
            out = n.u;
            break;
          case Number::Kind::i64:
            out = n.i;
            break;
          case Number::Kind::f64:
            out = n.f;
            break;
        }
        return true;
      }
      return peek_error(Syntax::expected_some_value);
  }
}

bool TextReader::take_value(nlohmann::json& out) { return json_value(out); }

// Accepts "Name" for a variant without payload and {"Name": payload} for one with it. In the
// second form the cursor stops before the colon.
bool TextReader::begin_enum(Key& variant, bool& has_payload) {
  const int c = skip_ws();
  if (c == '{') {
    // Spends a depth level but pushes no frame, since an enum object has exactly one member and
    // needs no comma tracking. end_enum therefore only calls leave.
    if (!enter()) return false;
    const int d = skip_ws();
    if (d < 0) return peek_error(Syntax::eof_while_parsing_value);
    if (d != '"') return fail_invalid_type("variant identifier");
    ++index_;
    std::string_view name;
    if (!parse_str(name)) return false;
    variant = Key{Key::Kind::string, name, 0};
    has_payload = true;
    return true;
  }
  if (c == '"') {
    ++index_;
    std::string_view name;
    if (!parse_str(name)) return false;
    variant = Key{Key::Kind::string, name, 0};
    has_payload = false;
    return true;
  }
  if (c < 0) return peek_error(Syntax::eof_while_parsing_value);
  return peek_error(Syntax::expected_some_value);
}

// Must get the has_payload value begin_enum gave, because only that form has a level to return and
// a brace to close. A second member, as in {"A":1,"B":2}, fails at the comma.
bool TextReader::end_enum(bool had_payload) {
  if (!had_payload) return true;
  leave();
  const int c = skip_ws();
  if (c == '}') {
    ++index_;
    return true;
  }
  if (c < 0) return error(Syntax::eof_while_parsing_object);
  return error(Syntax::expected_some_value);
}

// Reads a plain value to quote it in the message, so the position falls after it; an array or
// object is only named, and the position is at its bracket. If the value is itself malformed, that
// syntax error is reported instead.
bool TextReader::fail_invalid_type(std::string_view expected) {
  const int c = skip_ws();
  if (c < 0) return peek_error(Syntax::eof_while_parsing_value);
  Unexpected found;
  // Declared outside the switch so that the string is still alive when the message is built below.
  std::string text;
  switch (c) {
    case 'n':
      ++index_;
      if (!parse_ident("ull")) return false;
      found = Unexpected::null();
      break;
    case 't':
    case 'f': {
      bool b = false;
      if (!take_bool(b)) return false;
      found = Unexpected::of_bool(b);
      break;
    }
    case '"': {
      std::string_view view;
      if (!take_string_view(view)) return false;
      text.assign(view);
      found = Unexpected::of_string(text);
      break;
    }
    case '[':
      found = Unexpected::of(Unexpected::Kind::sequence);
      break;
    case '{':
      found = Unexpected::of(Unexpected::Kind::map);
      break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!take_number(n)) return false;
        found = n.unexpected();
        break;
      }
      return peek_error(Syntax::expected_some_value);
  }
  Error e = failure::invalid_type(found, expected);
  locate(e, index_);
  error_ = std::move(e);
  return false;
}

bool TextReader::fail_here(Error error) {
  locate(error, index_);
  error_ = std::move(error);
  return false;
}

// Gives a position to a failure raised without one, such as a bad member value. It first steps
// past the container's closing bracket, or in an array past a comma to the next element. A failure
// that already has a position is left alone.
bool TextReader::settle(bool map) {
  if (!error_ || error_->has_position()) return false;
  const int c = skip_ws();
  if (map) {
    if (c == '}') ++index_;
  } else if (c == ']') {
    ++index_;
  } else if (c == ',') {
    ++index_;
    skip_ws();
  }
  locate_here();
  return false;
}

// At the top level there is no bracket or comma to step over, so the cursor is used as it stands.
void TextReader::settle_top() { locate_here(); }

// Call after the top value: only white space may follow, so "1 2" fails at the 2.
bool TextReader::end() {
  if (skip_ws() >= 0) return peek_error(Syntax::trailing_characters);
  return true;
}

}  // namespace api_core::json
