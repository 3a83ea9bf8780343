#pragma once
// Header names, header values and the ordered header list of requests and responses.
//
// A checked HeaderName is trimmed, non-empty and made of token characters only; a checked
// HeaderValue holds no NUL, LF or CR, so neither can split a header line on the wire. The
// `literal` constructors skip the checks for names and values the system itself supplies.
//
// The list keeps entries in the order they were added and allows a name more than once. Its
// operations compare names without regard to ASCII case (A-Z match a-z, other bytes must be
// equal); the spelling given is what is kept and sent.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "api_core/error.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::http::headers {

class HeaderName {
 public:
  // Trims Unicode white space; the rest must be a non-empty token of ASCII letters, digits and
  // "-_!#$%&'*+.^|~" (no backtick, unlike a method). Fails with InvalidHeaderName holding the
  // text as given.
  static std::expected<HeaderName, error::Error> try_from(std::string_view text);
  // Unchecked and untrimmed.
  static HeaderName literal(std::string_view text) { return HeaderName(std::string(text)); }

  std::string_view as_str() const { return text_; }

  // Exact comparison; the list's operations are the ones that ignore case.
  friend bool operator==(const HeaderName&, const HeaderName&) = default;

 private:
  friend class Headers;
  explicit HeaderName(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// A byte string; it need not be UTF-8.
class HeaderValue {
 public:
  // The empty value.
  HeaderValue() = default;

  // The text's bytes, untrimmed. Fails with InvalidHeaderValue ("<value>", "contains a control
  // character") on NUL, LF or CR: the value itself never appears in the error, since it may be a
  // credential.
  static std::expected<HeaderValue, error::Error> try_from(std::string_view text);
  static std::expected<HeaderValue, error::Error> from_bytes(std::vector<std::uint8_t> bytes);
  // Unchecked copies.
  static HeaderValue literal_bytes(std::span<const std::uint8_t> bytes) {
    return HeaderValue(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static HeaderValue literal_bytes(std::string_view bytes) { return HeaderValue(std::string(bytes)); }

  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  // The same bytes seen as chars, for writing them out.
  std::string_view as_byte_str() const { return bytes_; }
  // Decoded as UTF-8, each invalid sequence replaced by U+FFFD.
  std::string to_text() const;

  friend bool operator==(const HeaderValue&, const HeaderValue&) = default;

 private:
  friend class Headers;
  explicit HeaderValue(std::string bytes) : bytes_(std::move(bytes)) {}

  // Any bytes, kept in a string rather than a byte vector: most values of a response's head
  // (a server's name, a type, a length, keep-alive) fit in the string itself, where a vector
  // took an allocation for each of them, five a response from a typical server.
  std::string bytes_;
};

struct Header {
  HeaderName name;
  HeaderValue value;
  friend bool operator==(const Header&, const Header&) = default;
};

class Headers {
 public:
  Headers() = default;

  // Leaves exactly one entry of this name: the first old one is replaced in place (spelled as
  // given here), later ones are removed; with no old one the entry goes at the end.
  void set(HeaderName name, HeaderValue value);
  // Adds the entry at the end; nothing is replaced.
  void append(HeaderName name, HeaderValue value);
  // The same for the entry `HeaderName::try_from(name)` and `HeaderValue::try_from(value)` make,
  // with their checks and failures (the name's first), and nothing added on a failure. The
  // entry is made where it stays: a response's head is read this way, and making the two parts
  // first and moving them in moved each text half a dozen times.
  std::expected<void, error::Error> try_append(std::string_view name, std::string_view value);
  // Room for `n` headers in all, so that appending up to them moves no entry.
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Removes every entry of this name. The name is neither trimmed nor checked.
  void remove(std::string_view name);
  // Whether an entry of this name exists. The name is neither trimmed nor checked.
  bool contains(std::string_view name) const;

  const std::vector<Header>& entries() const { return entries_; }
  std::vector<Header>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Header>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Header> entries_;
};

// Names equal without regard to ASCII case.
bool names_match(std::string_view a, std::string_view b);

// Whether a header of this name carries a credential (Authorization, Cookie, API keys ...), so
// that exports and views can keep its value out. The name is compared without regard to ASCII
// case and is not trimmed.
bool is_credential(std::string_view name);

// JSON: an array of [name, value] pairs. A name is read through HeaderName::try_from. A value is
// read from a string (its UTF-8 bytes) or an array of byte numbers, then checked like
// HeaderValue::from_bytes; it is always written as the array of byte numbers.
bool read_form(json::Reader& r, Headers& out);
void write_form(json::Writer& w, const Headers& v);

}  // namespace api_core::http::headers

// Only "{}": a name is written exactly as held.
template <>
struct fmt::formatter<api_core::http::headers::HeaderName> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    return ctx.begin();
  }

  template <typename FormatContext>
  auto format(const api_core::http::headers::HeaderName& n, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    auto out = ctx.out();
    for (const char c : n.as_str()) *out++ = c;
    return out;
  }
};
