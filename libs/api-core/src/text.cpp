#include "api_core/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace api_core::text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Outcome of reading one sequence that starts with a byte of 0x80 or above.
struct Step {
  // Bytes consumed: the whole sequence when valid, otherwise the maximal subpart that was
  // refused (at least 1).
  std::size_t length = 0;
  bool valid = false;
  // The input ended inside a sequence that could still have been completed.
  bool truncated = false;
  char32_t code_point = 0;
};

// The well-formed byte sequences of the Unicode standard (table 3-7): the accepted range of the
// second byte depends on the first, which is what refuses overlong forms, surrogates and code
// points above U+10FFFF without decoding first.
Step read_multibyte(const unsigned char* p, std::size_t available) noexcept {
  const unsigned char lead = p[0];
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return Step{.length = 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == available) return Step{.length = i, .truncated = true};
    const unsigned char b = p[i];
    if (b < low || b > high) return Step{.length = i};
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return Step{.length = need, .valid = true, .code_point = cp};
}

// Skips ASCII from `i`, eight bytes at a time where the input allows.
std::size_t skip_ascii(const unsigned char* p, std::size_t n, std::size_t i) noexcept {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes the character at `i` of text that may hold invalid bytes; those read as U+FFFD and
// consume their maximal subpart.
char32_t decode_at(const unsigned char* p, std::size_t n, std::size_t& i) noexcept {
  if (p[i] < 0x80) return p[i++];
  const Step step = read_multibyte(p + i, n - i);
  i += step.length;
  return step.valid ? step.code_point : U'\uFFFD';
}


bool is_printable(char32_t c) noexcept {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_UNASSIGNED:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
      return false;
    default:
      return true;
  }
}

void append_escaped(std::string& out, char32_t c) {
  if (c >= 0x20 && c < 0x7F && c != U'"' && c != U'\\') {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += "\\\"";
      return;
    default:
      break;
  }
  // A combining mark shown bare would attach itself to the quote or the escape before it.
  const bool shown_as_is =
      !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) && is_printable(c);
  if (shown_as_is) {
    append_utf8(out, c);
  } else {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

template <typename Item>
std::string list_form_of(std::span<const Item> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8Error::message() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, n, i);
    if (i == n) return {};
    const Step step = read_multibyte(p + i, n - i);
    if (!step.valid) {
      Utf8Error error;
      error.valid_up_to = i;
      if (!step.truncated) error.error_len = static_cast<std::uint8_t>(step.length);
      return std::unexpected(error);
    }
    i += step.length;
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  return validate_utf8(bytes).has_value();
}

namespace {

// A byte's lossy form when it stands alone: itself below 0x80, else U+FFFD.
struct Single {
  char text[3];
  std::uint8_t size;
};

constexpr auto kSingles = [] {
  std::array<Single, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b < 0x80) {
      table[b] = Single{{static_cast<char>(b), 0, 0}, 1};
    } else {
      table[b] = Single{{'\xEF', '\xBF', '\xBD'}, 3};
    }
  }
  return table;
}();

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Written through a pointer into room made ahead, a byte or a word at a time: a binary body
  // turns about half its bytes into three-byte replacements, and appending those and the short
  // runs between them one call at a time costs more than the decoding.
  std::string out;
  out.resize(n + n / 2 + 16);
  char* w = out.data();
  char* end = w + out.size();
  std::size_t i = 0;
  while (i < n) {
    if (end - w < 8) {
      const std::size_t at = static_cast<std::size_t>(w - out.data());
      out.resize(out.size() * 2);
      w = out.data() + at;
      end = out.data() + out.size();
    }
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & kHighBits) == 0) {
        std::memcpy(w, &word, sizeof word);
        w += 8;
        i += 8;
        continue;
      }
    }
    const unsigned char lead = p[i];
    // ASCII, and a byte that starts no sequence (one replacement on its own), by one copy from
    // the table: in binary data they alternate at random, and a test between them would
    // mispredict every other byte.
    if (lead < 0xC2 || lead > 0xF4) {
      const Single& one = kSingles[lead];
      std::memcpy(w, &one, sizeof one);
      w += one.size;
      ++i;
      continue;
    }
    const Step step = read_multibyte(p + i, n - i);
    if (step.valid) {
      for (std::size_t k = 0; k < step.length; ++k) w[k] = static_cast<char>(p[i + k]);
      w += step.length;
    } else {
      w[0] = '\xEF';
      w[1] = '\xBF';
      w[2] = '\xBD';
      w += 3;
    }
    i += step.length;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

bool is_white_space(char32_t c) noexcept {
  // The ASCII white space of the Unicode property: tab to carriage return, and the space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Most texts start and end with an ASCII character that is not white space: nothing to decode.
  const auto plain = [](unsigned char c) { return c < 0x80 && c != ' ' && !(c >= '\t' && c <= '\r'); };
  if (end == 0 || (plain(p[0]) && plain(p[end - 1]))) return text;
  while (begin < end) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(p, end, next))) break;
    begin = next;
  }
  while (end > begin) {
    // Back up over at most three continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const char32_t c = decode_at(p, end, next);
    // A stray continuation byte decodes shorter than the span; it is not white space anyway.
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void append_quoted(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  for (std::size_t i = 0; i < n;) append_escaped(out, decode_at(p, n, i));
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string list_form(std::span<const std::string> items) {
  return list_form_of(items);
}

std::string list_form(std::span<const std::string_view> items) {
  return list_form_of(items);
}

}  // namespace api_core::text
