/*
 * Decodes UTF-8 through ICU; both scanners advance by the decoded length, which is at least 1, so
 * malformed bytes are stepped over and cannot stall a loop.
 */
#include "code_points.hpp"

#include <unicode/utf8.h>

#include "api_core/text.hpp"

namespace api_format::detail {

CodePoint code_point_at(std::string_view text, std::size_t i) {
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  // U8_NEXT may have moved `at` past several bytes of a broken sequence. Length 1 ignores that, so
  // the next call tries again at the very next byte.
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(at) - i};
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = code_point_at(text, i);
    if (api_core::text::is_white_space(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = code_point_at(text, i);
    const bool space = api_core::text::is_white_space(cp.value);
    // The words are views into `text`, which must outlive them.
    if (space && in_word) words.push_back(text.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += cp.length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

}  // namespace api_format::detail
