#include "api_core/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"

namespace api_core::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Each byte's JSON form (itself, or its escape of two or six characters) and its length, packed
// in eight bytes so that one fixed-size copy writes any of them.
using Escaped = text::AsciiForm;
static_assert(sizeof(Escaped) == 8);

constexpr auto kEscaped = [] {
  std::array<Escaped, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    Escaped& e = table[c];
    auto put = [&e](char ch) { e.text[e.size++] = ch; };
    const char* named = c == '"'    ? "\\\""
                        : c == '\\'   ? "\\\\"
                        : c == '\b'    ? "\\b"
                        : c == '\t'    ? "\\t"
                        : c == '\n'    ? "\\n"
                        : c == '\f'    ? "\\f"
                        : c == '\r'    ? "\\r"
                                       : nullptr;
    if (named != nullptr) {
      for (const char* q = named; *q != '\0'; ++q) put(*q);
    } else if (c < 0x20) {
      for (const char ch : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}) put(ch);
    } else {
      put(static_cast<char>(c));
    }
  }
  return table;
}();

// The bytes that stand for themselves in any text: printable ASCII but the quote and the
// backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The same escapes for the lossy text of bytes that are not UTF-8, made in the decoding's pass.
constexpr text::LossyForms kEscapedLossy = text::lossy_forms([] {
  text::AsciiForms ascii{};
  for (unsigned c = 0; c < 128; ++c) ascii[c] = kEscaped[c];
  return ascii;
}());

// Written through a pointer into room made a block at a time, every byte by one copy from the
// table and no branch of its own: a binary body's lossy text needs an escape every few bytes,
// where a test per byte mispredicts as often as the bytes change kind.
void escape_valid(std::string& out, std::string_view s) {
  constexpr std::size_t kBlock = 4096;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t at = out.size();
  out.push_back('"');
  ++at;
  for (std::size_t from = 0; from < n; from += kBlock) {
    const std::size_t to = std::min(n, from + kBlock);
    // An escape is at most six bytes; each copy writes eight.
    out.resize_and_overwrite(at + (to - from) * 6 + 2, [&](char* buf, std::size_t) {
      char* w = buf + at;
      for (std::size_t i = from; i < to; ++i) {
        const Escaped& e = kEscaped[p[i]];
        std::memcpy(w, &e, sizeof e);
        w += e.size;
      }
      at = static_cast<std::size_t>(w - buf);
      return at;
    });
  }
  out.push_back('"');
}

void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Most texts written are member names and short values in printable ASCII with nothing to
// escape: they go out as they are, in one copy, without the UTF-8 check and the table's pass.
// Longer texts would be scanned twice when they hold something to escape.
bool plain_and_short(std::string_view s) {
  constexpr std::size_t kShort = 64;
  return s.size() <= kShort &&
         std::all_of(s.begin(), s.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

}  // namespace

void append_escaped_valid(std::string& out, std::string_view s) { escape_valid(out, s); }

void append_escaped_lossy(std::string& out, std::string_view s) {
  out.push_back('"');
  text::append_lossy(out, s, kEscapedLossy);
  out.push_back('"');
}

void append_escaped_string(std::string& out, std::string_view s) {
  if (plain_and_short(s)) {
    const std::size_t at = out.size();
    const std::size_t end = at + s.size() + 2;
    // The size handed to the callback is not used: this library's hands over the room it made,
    // which may be more than was asked.
    out.resize_and_overwrite(end, [&](char* buf, std::size_t) {
      buf[at] = '"';
      std::memcpy(buf + at + 1, s.data(), s.size());
      buf[end - 1] = '"';
      return end;
    });
    return;
  }
  if (text::is_valid_utf8(s)) {
    escape_valid(out, s);
  } else {
    append_escaped_lossy(out, s);
  }
}

void append_tree_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The tree's writer's own digits, so that a whole number keeps its ".0" and an exponent its
  // sign exactly as a dump writes them.
  std::array<char, 64> buf{};
  char* end = ::nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

// ---------------------------------------------------------------------------------------------

void Writer::bytes(std::span<const std::uint8_t> values) {
  begin_array();
  for (const std::uint8_t b : values) u64(b);
  end_array();
}

TextWriter::TextWriter(std::string& out, bool pretty)
    : Writer(pretty ? Style::pretty : Style::compact), out_(out), pretty_(pretty) {
  frames_.reserve(16);
}

void TextWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(frames_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (frames_.empty() || !frames_.back().array) return;
  Frame& f = frames_.back();
  if (!f.empty) out_.push_back(',');
  if (pretty_) newline_indent();
  f.empty = false;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  append_unsigned(out_, v);
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  append_signed(out_, v);
}

void TextWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_double(out_, v);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back({false, true});
  write_pending_tag();
}

void TextWriter::key(std::string_view name) {
  Frame& f = frames_.back();
  const bool comma = !f.empty;
  f.empty = false;
  if (!pretty_ && plain_and_short(name)) {
    // The comma, the quoted name and the colon in one write.
    const std::size_t at = out_.size();
    const std::size_t end = at + (comma ? 1 : 0) + name.size() + 3;
    out_.resize_and_overwrite(end, [&](char* buf, std::size_t) {
      char* w = buf + at;
      if (comma) *w++ = ',';
      *w++ = '"';
      std::memcpy(w, name.data(), name.size());
      w += name.size();
      w[0] = '"';
      w[1] = ':';
      return end;
    });
    return;
  }
  if (comma) out_.push_back(',');
  if (pretty_) newline_indent();
  append_escaped_string(out_, name);
  out_ += pretty_ ? ": " : ":";
}

std::string* TextWriter::compact_value() {
  if (pretty_ || tag_pending()) return nullptr;
  before_value();
  return &out_;
}

void TextWriter::close(char bracket) {
  const bool empty = frames_.back().empty;
  frames_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(bracket);
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back({true, true});
}

void TextWriter::end_array() { close(']'); }

void TextWriter::bytes(std::span<const std::uint8_t> values) {
  if (pretty_) {
    Writer::bytes(values);
    return;
  }
  // Bodies are stored as byte arrays and are most of a large collection's text: each byte's
  // digits and the comma after them come from a table, written in place by one four-byte copy,
  // with no call and no branch per byte; the last comma becomes the closing bracket.
  struct Digits {
    char text[4];
    std::uint32_t size;
  };
  static constexpr auto kDigits = [] {
    std::array<Digits, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
      char text[4] = {};
      std::uint32_t size = 0;
      if (v >= 100) text[size++] = static_cast<char>('0' + v / 100);
      if (v >= 10) text[size++] = static_cast<char>('0' + v / 10 % 10);
      text[size++] = static_cast<char>('0' + v % 10);
      text[size++] = ',';
      table[v] = Digits{{text[0], text[1], text[2], text[3]}, size};
    }
    return table;
  }();
  before_value();
  const std::size_t start = out_.size();
  // The room is written over, never filled first: a large body's room is megabytes.
  out_.resize_and_overwrite(start + 2 + values.size() * 4, [&](char* buf, std::size_t) {
    char* p = buf + start;
    *p++ = '[';
    for (const std::uint8_t v : values) {
      const Digits& d = kDigits[v];
      std::memcpy(p, d.text, 4);
      p += d.size;
    }
    if (values.empty()) {
      *p++ = ']';
    } else {
      p[-1] = ']';
    }
    return static_cast<std::size_t>(p - buf);
  });
}

void TextWriter::value(const nlohmann::json& v) {
  using V = nlohmann::json::value_t;
  switch (v.type()) {
    case V::null:
    case V::discarded:
      null();
      return;
    case V::boolean:
      boolean(v.get<bool>());
      return;
    case V::number_unsigned:
      u64(v.get<std::uint64_t>());
      return;
    case V::number_integer:
      i64(v.get<std::int64_t>());
      return;
    case V::number_float:
      f64(v.get<double>());
      return;
    case V::string:
      string(v.get_ref<const std::string&>());
      return;
    case V::binary:
      bytes(v.get_binary());
      return;
    case V::array:
      begin_array();
      for (const auto& element : v) value(element);
      end_array();
      return;
    case V::object:
      begin_object();
      for (const auto& [name, member] : v.get_ref<const nlohmann::json::object_t&>()) {
        key(name);
        value(member);
      }
      end_object();
      return;
  }
}

// ---------------------------------------------------------------------------------------------

ValueWriter::ValueWriter() : Writer(Style::value), root_(std::make_unique<nlohmann::json>()) {}
ValueWriter::~ValueWriter() = default;

nlohmann::json& ValueWriter::slot() {
  if (stack_.empty()) return *root_;
  nlohmann::json& top = *stack_.back();
  if (top.is_array()) {
    auto& array = top.get_ref<nlohmann::json::array_t&>();
    array.emplace_back();
    return array.back();
  }
  auto& object = top.get_ref<nlohmann::json::object_t&>();
  auto [it, inserted] = object.insert_or_assign(std::move(pending_key_), nlohmann::json());
  pending_key_.clear();
  return it->second;
}

void ValueWriter::null() { slot() = nullptr; }
void ValueWriter::boolean(bool b) { slot() = b; }
void ValueWriter::u64(std::uint64_t v) { slot() = v; }
void ValueWriter::i64(std::int64_t v) {
  if (v >= 0) {
    slot() = static_cast<std::uint64_t>(v);
  } else {
    slot() = v;
  }
}
void ValueWriter::f64(double v) {
  if (std::isfinite(v)) {
    slot() = v;
  } else {
    slot() = nullptr;
  }
}
void ValueWriter::string(std::string_view s) {
  if (text::is_valid_utf8(s)) {
    slot() = std::string(s);
  } else {
    slot() = text::decode_lossy(s);
  }
}
void ValueWriter::begin_object() {
  nlohmann::json& s = slot();
  s = nlohmann::json::object();
  stack_.push_back(&s);
  write_pending_tag();
}
void ValueWriter::key(std::string_view name) {
  if (text::is_valid_utf8(name)) {
    pending_key_.assign(name);
  } else {
    pending_key_ = text::decode_lossy(name);
  }
}
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() {
  nlohmann::json& s = slot();
  s = nlohmann::json::array();
  stack_.push_back(&s);
}
void ValueWriter::end_array() { stack_.pop_back(); }
void ValueWriter::value(const nlohmann::json& v) { slot() = v; }

nlohmann::json ValueWriter::take() { return std::move(*root_); }

}  // namespace api_core::json
