/*
 * Keeps an ordered list of HTTP headers whose names and values are checked before they enter it.
 * Names must be tokens and are compared without regard to ASCII case; values are raw bytes without
 * NUL, LF or CR. The same checks serve the factory functions, try_append and the JSON reader, so a
 * stored document cannot bring in a header that code could not create. Repeated names are allowed
 * by append and collapsed by set.
 */
#include "api_core/http/headers.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "api_core/json/forms.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/text.hpp"

namespace api_core::http::headers {
namespace {

// Bytes outside A to Z, non-ASCII ones included, come back unchanged.
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Byte by byte, so every byte of a non-ASCII character is refused.
// The bytes of a token: letters, digits and "-_!#$%&'*+.^|~".
constexpr std::array<bool, 256> kTokenBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("-_!#$%&'*+.^|~"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_name_token(std::string_view text) {
  // all_of is true for an empty range, so an empty name has to be refused separately.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return kTokenBytes[static_cast<unsigned char>(c)];
  });
}

bool has_control_byte(std::span<const std::uint8_t> bytes) {
  // LF and CR would end a header line early in HTTP/1, and NUL is not allowed in a field value.
  // Other control bytes, such as a tab, pass.
  return std::any_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0x00 || b == 0x0A || b == 0x0D; });
}

error::Error control_character() {
  // The value may be a secret, so a fixed stand-in takes the place of the name.
  return error::InvalidHeaderValue{"<value>", "contains a control character"};
}

// A stored header value: a string whose UTF-8 bytes are the value, or the bytes as numbers.
struct RawText {
  std::string text;
};
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};
struct Raw : std::variant<RawText, RawBytes> {
  using variant::variant;
};

struct RawTextForm {
  static bool read(json::Reader& r, RawText& v) { return json::read_form(r, v.text); }
  static void write(json::Writer& w, const RawText& v) { json::write_form(w, v.text); }
};
struct RawBytesForm {
  static bool read(json::Reader& r, RawBytes& v) { return json::read_form(r, v.bytes); }
  static void write(json::Writer& w, const RawBytes& v) { json::write_form(w, v.bytes); }
};

// The union has no tag: the shape of the JSON value, a string or a list of numbers, tells the two
// apart.
const json::Union<Raw>& raw_form() {
  static const json::Union<Raw> form =
      json::Union<Raw>::untagged("Raw", {
                                            json::newtype<Raw, RawText, RawTextForm>("text"),
                                            json::newtype<Raw, RawBytes, RawBytesForm>("bytes"),
                                        });
  return form;
}

// out is filled only when the name is valid. The error of try_from becomes the reader's failure,
// with its message unchanged.
bool read_name(json::Reader& r, std::optional<HeaderName>& out) {
  std::string text;
  if (!json::read_form(r, text)) return false;
  auto name = HeaderName::try_from(text);
  if (!name) return r.fail_here(json::failure::custom(name.error().message()));
  out = std::move(*name);
  return true;
}

bool read_value(json::Reader& r, HeaderValue& out) {
  Raw raw;
  if (!raw_form().read(r, raw)) return false;
  std::vector<std::uint8_t> bytes;
  if (auto* t = std::get_if<RawText>(&raw)) {
    // Both shapes end as bytes and pass through from_bytes, so the control byte check holds for a
    // string and for a list of numbers alike.
    bytes.assign(t->text.begin(), t->text.end());
  } else {
    bytes = std::move(std::get<RawBytes>(raw).bytes);
  }
  auto value = HeaderValue::from_bytes(std::move(bytes));
  if (!value) return r.fail_here(json::failure::custom(value.error().message()));
  out = std::move(*value);
  return true;
}

// One [name, value] entry; the name is checked before the value is read.
bool read_entry(json::Reader& r, std::vector<Header>& out) {
  constexpr std::string_view expected = json::names::kPair;
  if (r.peek() != json::Token::seq) return r.fail_invalid_type(expected);
  if (!r.begin_seq()) return false;
  bool more = false;
  if (!r.next_element(more)) return false;
  // The number is how many elements were found: an empty entry reports 0, and one that stops after
  // the name reports 1 below.
  if (!more) return r.fail_in_container(json::failure::invalid_length(0, expected), false);
  std::optional<HeaderName> name;
  if (!read_name(r, name)) return r.settle(false);
  if (!r.next_element(more)) return false;
  if (!more) return r.fail_in_container(json::failure::invalid_length(1, expected), false);
  HeaderValue value;
  if (!read_value(r, value)) return r.settle(false);
  if (!r.end_seq()) return false;
  // The header is added once both halves have been read and the entry is closed, so a broken entry
  // adds nothing.
  out.push_back(Header{std::move(*name), std::move(value)});
  return true;
}

}  // namespace

namespace {

// The text a header name keeps, or the failure of `HeaderName::try_from`.
std::expected<std::string_view, error::Error> name_text(std::string_view text) {
  // A token holds no white space, so it is its own trimmed form.
  if (is_name_token(text)) return text;
  // Trimming affects the ends alone: " Accept " becomes "Accept", while "X Y" keeps its inner
  // space and is refused. The result is a view into text, so callers copy it before text goes
  // away.
  const std::string_view trimmed = text::trim_white_space(text);
  if (!is_name_token(trimmed)) return std::unexpected(error::InvalidHeaderName{std::string(text)});
  return trimmed;
}

bool value_refused(std::string_view text) {
  return has_control_byte({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

std::expected<HeaderName, error::Error> HeaderName::try_from(std::string_view text) {
  auto kept = name_text(text);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return HeaderName(std::string(*kept));
}

// Unlike a name, a value is not trimmed: it is kept exactly as given or refused.
std::expected<HeaderValue, error::Error> HeaderValue::try_from(std::string_view text) {
  if (value_refused(text)) return std::unexpected(control_character());
  return HeaderValue(std::string(text));
}

std::expected<HeaderValue, error::Error> HeaderValue::from_bytes(std::vector<std::uint8_t> bytes) {
  if (has_control_byte(bytes)) return std::unexpected(control_character());
  // The string serves as a byte container here; its content need not be UTF-8.
  return HeaderValue(std::string(bytes.begin(), bytes.end()));
}

// Bytes that are not UTF-8 are replaced, so the result is for display and cannot be relied on to
// restore the value.
std::string HeaderValue::to_text() const {
  return text::decode_lossy(as_byte_str());
}

bool names_match(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// The first match is replaced in place and later matches are dropped: setting A to 9 in A:1, B:2,
// a:3 leaves A:9, B:2. Without a match the header goes to the end.
void Headers::set(HeaderName name, HeaderValue value) {
  bool replaced = false;
  std::vector<Header> kept;
  kept.reserve(entries_.size() + 1);
  for (auto& entry : entries_) {
    if (!names_match(entry.name.as_str(), name.as_str())) {
      kept.push_back(std::move(entry));
    } else if (!replaced) {
      // Copied, not moved: name is still compared with the entries that follow.
      kept.push_back(Header{name, value});
      replaced = true;
    }
  }
  if (!replaced) kept.push_back(Header{std::move(name), std::move(value)});
  entries_ = std::move(kept);
}

void Headers::append(HeaderName name, HeaderValue value) {
  // Existing headers of the same name stay, as a header such as Set-Cookie may occur several
  // times.
  entries_.push_back(Header{std::move(name), std::move(value)});
}

std::expected<void, error::Error> Headers::try_append(std::string_view name,
                                                      std::string_view value) {
  // Makes the same checks as the two try_from functions, both before the list is touched, so a
  // failure leaves it unchanged.
  auto kept = name_text(name);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (value_refused(value)) return std::unexpected(control_character());
  entries_.emplace_back(HeaderName(std::string(*kept)), HeaderValue(std::string(value)));
  return {};
}

void Headers::remove(std::string_view name) {
  // Removes each header that matches, not just the first; a name that is absent is no error.
  std::erase_if(entries_, [&](const Header& h) { return names_match(h.name.as_str(), name); });
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Header& h) { return names_match(h.name.as_str(), name); });
}

// Matches whole names in any case: "Cookie" counts, "cookie-policy" does not.
bool is_credential(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kCredentials = {
      "authorization", "proxy-authorization", "cookie",
      "set-cookie",    "x-api-key",           "api-key",
      "apikey",        "x-auth-token",        "x-amz-security-token",
  };
  return std::any_of(kCredentials.begin(), kCredentials.end(),
                     [&](std::string_view c) { return names_match(name, c); });
}

bool read_form(json::Reader& r, Headers& out) {
  // Entries are collected apart, so out keeps its old content unless the whole sequence reads
  // well.
  std::vector<Header> entries;
  const bool ok = json::read_seq(r, json::names::kSequence, [&] { return read_entry(r, entries); });
  if (!ok) return false;
  out = Headers();
  for (auto& entry : entries) out.append(std::move(entry.name), std::move(entry.value));
  return true;
}

void write_form(json::Writer& w, const Headers& v) {
  w.begin_array();
  for (const Header& h : v) {
    w.begin_array();
    w.string(h.name.as_str());
    // Written as bytes because a value need not be UTF-8; read_value accepts a string or a list of
    // numbers in return.
    w.bytes(h.value.bytes());
    w.end_array();
  }
  w.end_array();
}

}  // namespace api_core::http::headers
