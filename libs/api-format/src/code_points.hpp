#pragma once
// Walking UTF-8 text one code point at a time, for the readers that split on Unicode white space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace api_format::detail {

struct CodePoint {
  char32_t value = 0;  // U+FFFD also stands for a byte that starts no valid sequence
  std::size_t length = 1;
};

// The code point starting at byte `i` (which must be inside `text`); an invalid byte is one
// U+FFFD of length 1.
CodePoint code_point_at(std::string_view text, std::size_t i);

// Whether any code point of the text has the White_Space property.
bool has_white_space(std::string_view text);

// The text split at runs of White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace api_format::detail
