#include "api_core/vars/parse.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace api_core::vars::parse {
namespace {

// Offset of the first "{{" at or after `from` that can open a reference, or `n`. memchr skips
// the long brace-free stretches that make up nearly all of a real text. Of a run of "{", only the
// last two can open one: an earlier pair is followed by a "{" and so opens nothing, so the run is
// passed over here in one go rather than one pair at a time.
std::size_t find_opening(const char* p, std::size_t n, std::size_t from) {
  while (from + 1 < n) {
    const void* hit = std::memchr(p + from, '{', n - from - 1);
    if (hit == nullptr) return n;
    auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
    if (p[at + 1] == '{') {
      while (at + 2 < n && p[at + 2] == '{') ++at;
      return at;
    }
    // p[at + 1] is no "{", so no "{{" can start there either.
    from = at + 2;
  }
  return n;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// A word whose bytes that equalled `byte` have their high bit set; bytes above the first such
// byte may be marked wrongly, which is harmless since only the lowest mark is used.
constexpr std::uint64_t marks_of(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighs;
}

// Offset of the first "{" or "}" at or after `from`, or `n`. Names are short, but a "{{" that is
// never closed sends this scan over the rest of the text once, so it goes a word at a time.
std::size_t find_brace(const char* p, std::size_t n, std::size_t from) {
  if constexpr (std::endian::native == std::endian::little) {
    while (from + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + from, 8);
      const std::uint64_t marks = marks_of(word, '{') | marks_of(word, '}');
      if (marks != 0) return from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      from += 8;
    }
  }
  for (; from < n; ++from) {
    if (p[from] == '{' || p[from] == '}') return from;
  }
  return n;
}

}  // namespace

std::vector<Reference> find_references(std::string_view text) {
  std::vector<Reference> found;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = find_opening(p, n, from);
    if (open == n) return found;
    const std::size_t name = open + 2;
    const std::size_t stop = find_brace(p, n, name);
    // With no brace left, no "{{" can follow either.
    if (stop == n) return found;
    if (p[stop] == '}' && stop + 1 < n && p[stop + 1] == '}') {
      if (stop > name) found.push_back(Reference{text.substr(name, stop - name), open, stop + 2});
      from = stop + 2;
      continue;
    }
    // The "{{" at `open` opens nothing. The next one cannot start before stop - 1: the bytes from
    // `name` up to `stop` hold no brace, and one at open + 1 would make stop == name, that is
    // open + 1 == stop - 1. Resuming there rather than at open + 1 finds the same references and
    // keeps the pass linear.
    from = stop - 1;
  }
}

}  // namespace api_core::vars::parse
