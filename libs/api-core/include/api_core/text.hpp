#pragma once
// Text primitives shared by every layer: strict UTF-8 validation, lossy decoding, Unicode
// White_Space trimming, and the quoted and list forms that messages use to show a value.
//
// Unicode properties come from ICU, so they follow the same tables as the rest of the system.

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
