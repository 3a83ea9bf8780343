#pragma once
// Text primitives shared by every layer: strict UTF-8 validation, lossy decoding, Unicode
// White_Space trimming, and the quoted and list forms that messages use to show a value.
//
// Unicode properties come from ICU, so they follow the same tables as the rest of the system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace api_core::text {

// Where and why a byte string stopped being UTF-8.
struct Utf8Error {
  // Bytes before this index form valid UTF-8.
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence that starts at valid_up_to; none when the input ends in the
  // middle of a sequence that could still have been completed.
  std::optional<std::uint8_t> error_len;

  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}".
  std::string message() const;
};

// Bytes seen as the characters they hold, for parsing and searching; nothing is checked.
inline std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Strict validation: overlong forms, surrogates and code points above U+10FFFF are refused.
std::expected<void, Utf8Error> validate_utf8(std::string_view bytes) noexcept;
bool is_valid_utf8(std::string_view bytes) noexcept;

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_utf8(std::string& out, char32_t c);

// Decodes bytes, replacing each maximal invalid subpart with U+FFFD.
std::string decode_lossy(std::string_view bytes);

// What one ASCII byte is written as by `append_lossy`: up to seven bytes (itself, or an escape),
// packed with their count in eight so that one fixed-size copy writes any of them.
struct AsciiForm {
  char text[7];
  std::uint8_t size;
};
using AsciiForms = std::array<AsciiForm, 128>;

// What `append_lossy` writes for every byte value in each of the three ways a byte can end:
// as its form (the given one for ASCII, U+FFFD for any other byte, which then stands alone or
// starts a broken sequence), as itself (a byte of a whole sequence), or not at all (a byte of
// a broken sequence after its start). Made once, as a constant.
struct LossyForms {
  std::array<AsciiForm, 3 * 256> table;
  // Every ASCII byte's form is the byte itself.
  bool ascii_as_is = false;
};
constexpr LossyForms lossy_forms(const AsciiForms& ascii) {
  LossyForms forms{};
  forms.ascii_as_is = true;
  for (unsigned b = 0; b < 128; ++b)
    forms.ascii_as_is = forms.ascii_as_is && ascii[b].size == 1 && ascii[b].text[0] == char(b);
  for (unsigned b = 0; b < 256; ++b) {
    forms.table[b] = b < 128 ? ascii[b] : AsciiForm{{'\xEF', '\xBF', '\xBD'}, 3};
    forms.table[256 + b] = AsciiForm{{static_cast<char>(b)}, 1};
    forms.table[512 + b] = AsciiForm{{}, 0};
  }
  return forms;
}

// Appends the lossy text of `bytes` (what decode_lossy makes of them) with every ASCII character
// written as its form: the decoding and an escaping of its result in one pass, with no text in
// between.
void append_lossy(std::string& out, std::string_view bytes, const LossyForms& forms);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) noexcept;

// ASCII case folding, for the protocol tokens (header names, schemes, host names) that are
// compared without regard to case; bytes outside A-Z are left as they are.
constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The quoted form: the text between double quotes, with `"` and `\` escaped by a backslash, tab,
// carriage return, line feed and NUL as \t \r \n \0, and combining marks and every other
// character that is not printable as \u{hex} (lower-case hex, no leading zeros). Bytes that are
// not valid UTF-8 are shown as U+FFFD.
std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// The list form: "[" then each item in quoted form separated by ", " then "]".
std::string list_form(std::span<const std::string> items);
std::string list_form(std::span<const std::string_view> items);

}  // namespace api_core::text
