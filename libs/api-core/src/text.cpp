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

constexpr LossyForms kAsIs = lossy_forms([] {
  AsciiForms table{};
  for (unsigned b = 0; b < 128; ++b) table[b] = AsciiForm{{static_cast<char>(b)}, 1};
  return table;
}());

// The lossy decoding, a block of bytes at a time, in two steps over the block: first every
// byte's fate (written as its form, as itself, or not at all), from the byte and its neighbours
// alone, in loops of fixed length over small arrays that the compiler turns into vector code;
// then the forms, each by one copy from the table, in a loop with no branch. In binary data
// ASCII, lone bytes and sequence starts alternate at random: a decoder that tests which comes
// next mispredicts at nearly every byte, and one that carries its state from byte to byte waits
// on it at every byte.
//
// A byte's fate needs only its neighbours. A byte that starts a sequence (C2 to F4), an ASCII
// byte and a byte that is neither (80 to C1, F5 to FF) are never inside another byte's
// sequence, except that a continuation byte (80 to BF) is when the bytes from a lead up to it
// were accepted. So a lead's fate is its sequence's, read from the three bytes after it; a
// continuation byte's is that of the lead at most three bytes before it whose accepted prefix
// reaches it (there is at most one), or a replacement of its own.
// The input bytes that `append_lossy` makes room for at a time: no form is longer than seven
// bytes, and each copy writes eight.
constexpr std::size_t kLossyRoom = 4096;

bool ascii_only(const std::uint8_t* block) noexcept {
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < 64; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, block + k, sizeof word);
    any |= word;
  }
  return (any & kHighBits) == 0;
}

class LossyBlocks {
 public:
  static constexpr std::size_t kBlock = 64;

  // The block's bytes, then up to three of the next block's (zeros past the input's end, which
  // continue no sequence: a sequence cut by the end is then the same maximal subpart as one
  // cut by a foreign byte).
  std::uint8_t in[kBlock + 16] = {};

  // Fills `fate` for the block in `in`, and keeps what the next block needs of this one.
  void judge() noexcept {
    // Per byte: the length of the prefix of its sequence that is accepted (0 for a byte that
    // starts none), with 8 added when that is the whole sequence. The first three are the
    // previous block's last three.
    for (std::size_t k = 0; k < kBlock; ++k) {
      // Sums and masks of comparisons rather than choices, which would keep the loop scalar.
      const std::uint8_t b = in[k];
      const std::uint8_t two = static_cast<std::uint8_t>(b - 0xC2) < 30;
      const std::uint8_t three = static_cast<std::uint8_t>(b - 0xE0) < 16;
      const std::uint8_t four = static_cast<std::uint8_t>(b - 0xF0) < 5;
      const std::uint8_t need = static_cast<std::uint8_t>(2 * two + 3 * three + 4 * four);
      // The second byte's range (table 3-7), 80 to BF but for E0 (from A0), ED (to 9F), F0
      // (from 90) and F4 (to 8F): what refuses overlong forms, surrogates and code points above
      // U+10FFFF.
      const std::uint8_t e0 = b == 0xE0, ed = b == 0xED, f0 = b == 0xF0, f4 = b == 0xF4;
      const std::uint8_t low = static_cast<std::uint8_t>(0x80 + 0x20 * e0 + 0x10 * f0);
      const std::uint8_t width =
          static_cast<std::uint8_t>(0x3F - 0x20 * (e0 | ed) - 0x10 * f0 - 0x30 * f4);
      const std::uint8_t a1 = static_cast<std::uint8_t>(in[k + 1] - low) <= width;
      const std::uint8_t a2 = a1 & ((in[k + 2] & 0xC0) == 0x80);
      const std::uint8_t a3 = a2 & ((in[k + 3] & 0xC0) == 0x80);
      const std::uint8_t accepted = static_cast<std::uint8_t>(1 + a1 + a2 + a3);
      const std::uint8_t whole = accepted >= need;
      const std::uint8_t starts = two | three | four;
      reach_[3 + k] = static_cast<std::uint8_t>((std::min(accepted, need) | (whole << 3)) &
                                                (0 - starts));
    }
    for (std::size_t k = 0; k < kBlock; ++k) {
      const std::uint8_t continues = (in[k] & 0xC0) == 0x80;
      const std::uint8_t r1 = reach_[2 + k], r2 = reach_[1 + k], r3 = reach_[k];
      const std::uint8_t by1 = (r1 & 7) >= 2, by2 = (r2 & 7) >= 3, by3 = (r3 & 7) >= 4;
      const std::uint8_t covered = continues & (by1 | by2 | by3);
      const std::uint8_t kept =
          continues & ((by1 & (r1 >> 3)) | (by2 & (r2 >> 3)) | (by3 & (r3 >> 3)));
      const std::uint8_t itself = static_cast<std::uint8_t>(reach_[3 + k] >> 3) | kept;
      fate[k] = static_cast<std::uint8_t>(itself | ((covered & (kept ^ 1)) << 1));
    }
    for (std::size_t k = 0; k < 3; ++k) reach_[k] = reach_[kBlock + k];
  }

  // For a block of ASCII alone, whose fates are all "as its form": nothing in it starts a
  // sequence that reaches into the next.
  void forget() noexcept { reach_[0] = reach_[1] = reach_[2] = 0; }

  // Per byte of the block: 0 written as its form, 1 as itself, 2 not at all.
  std::uint8_t fate[kBlock] = {};

 private:
  std::uint8_t reach_[3 + kBlock] = {};
};

}  // namespace

void append_lossy(std::string& out, std::string_view bytes, const LossyForms& forms) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  constexpr std::size_t kBlock = LossyBlocks::kBlock;
  LossyBlocks blocks;
  std::size_t at = out.size();
  for (std::size_t from = 0; from < n; from += kLossyRoom) {
    const std::size_t to = std::min(n, from + kLossyRoom);
    out.resize_and_overwrite(at + (to - from) * 7 + 1, [&](char* buf, std::size_t) {
      char* w = buf + at;
      for (std::size_t i = from; i < to; i += kBlock) {
        const std::size_t count = std::min(kBlock, to - i);
        const std::size_t with_next = std::min(kBlock + 3, n - i);
        std::memcpy(blocks.in, p + i, with_next);
        if (with_next < kBlock + 3) std::memset(blocks.in + with_next, 0, kBlock + 3 - with_next);
        // A block of ASCII alone is all forms, and written as it is where those are the bytes
        // themselves: text that is nearly all ASCII pays for the decoding only where it is not.
        if (count == kBlock && ascii_only(blocks.in)) {
          blocks.forget();
          if (forms.ascii_as_is) {
            std::memcpy(w, blocks.in, kBlock);
            w += kBlock;
            continue;
          }
          for (std::size_t k = 0; k < kBlock; ++k) {
            const AsciiForm& form = forms.table[blocks.in[k]];
            std::memcpy(w, &form, sizeof form);
            w += form.size;
          }
          continue;
        }
        blocks.judge();
        for (std::size_t k = 0; k < count; ++k) {
          const AsciiForm& form = forms.table[blocks.fate[k] * 256u + blocks.in[k]];
          std::memcpy(w, &form, sizeof form);
          w += form.size;
        }
      }
      at = static_cast<std::size_t>(w - buf);
      return at;
    });
  }
}

std::string decode_lossy(std::string_view bytes) {
  // Most texts decoded are short ASCII (header values above all), which is its own text: the
  // block decoding's room and passes are for the rest.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes);
  std::string out;
  // Room for the longest text up front (three bytes for each byte, and the room each step of
  // the writing asks for), so that it never grows by a copy; room never written costs no memory.
  const std::size_t n = bytes.size();
  out.reserve(3 * n + 4 * std::min(n, kLossyRoom) + 1);
  append_lossy(out, bytes, kAsIs);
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
