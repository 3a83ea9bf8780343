#pragma once
// The JSON forms of plain values: text, booleans, integers of each width, floats, optional values,
// lists, maps, pairs, byte strings, UUIDs, durations, date-times in both forms, and free JSON
// documents. Each form has `read_form(Reader&, T&)` and `write_form(Writer&, const T&)`; record
// and union forms call them through argument-dependent lookup, so a record type gets a form by
// declaring the same two functions in its own namespace.
//
// A member may also name a form of its own (for example `Usize` or `Rfc3339`) where one C++ type
// has several JSON forms.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_core::json {

// --- declarations first, so that every template below sees every overload -------------------

bool read_form(Reader& r, bool& out);
bool read_form(Reader& r, std::uint8_t& out);
bool read_form(Reader& r, std::vector<std::uint8_t>& out);  // a sequence of u8, as any vector
bool read_form(Reader& r, std::uint16_t& out);
bool read_form(Reader& r, std::uint32_t& out);
bool read_form(Reader& r, std::uint64_t& out);
bool read_form(Reader& r, std::int8_t& out);
bool read_form(Reader& r, std::int16_t& out);
bool read_form(Reader& r, std::int32_t& out);
bool read_form(Reader& r, std::int64_t& out);
bool read_form(Reader& r, double& out);
bool read_form(Reader& r, std::string& out);
bool read_form(Reader& r, uuid::Uuid& out);
bool read_form(Reader& r, time::Duration& out);
bool read_form(Reader& r, time::OffsetDateTime& out);  // the nine-integer form
bool read_form(Reader& r, nlohmann::json& out);
bool read_form(Reader& r, Content& out);

void write_form(Writer& w, bool v);
void write_form(Writer& w, std::uint8_t v);
void write_form(Writer& w, std::uint16_t v);
void write_form(Writer& w, std::uint32_t v);
void write_form(Writer& w, std::uint64_t v);
void write_form(Writer& w, const std::vector<std::uint8_t>& v);
void write_form(Writer& w, std::int8_t v);
void write_form(Writer& w, std::int16_t v);
void write_form(Writer& w, std::int32_t v);
void write_form(Writer& w, std::int64_t v);
void write_form(Writer& w, double v);
void write_form(Writer& w, std::string_view v);
void write_form(Writer& w, const std::string& v);
void write_form(Writer& w, const uuid::Uuid& v);
void write_form(Writer& w, const time::Duration& v);
void write_form(Writer& w, const time::OffsetDateTime& v);
void write_form(Writer& w, const nlohmann::json& v);
void write_form(Writer& w, const Content& v);

template <class T>
bool read_form(Reader& r, std::optional<T>& out);
template <class T>
bool read_form(Reader& r, std::vector<T>& out);
template <class V>
bool read_form(Reader& r, std::map<std::string, V>& out);
template <class A, class B>
bool read_form(Reader& r, std::pair<A, B>& out);

template <class T>
void write_form(Writer& w, const std::optional<T>& v);
template <class T>
void write_form(Writer& w, const std::vector<T>& v);
template <class V>
void write_form(Writer& w, const std::map<std::string, V>& v);
template <class A, class B>
void write_form(Writer& w, const std::pair<A, B>& v);

// --- shared steps ------------------------------------------------------------------------------

// An integer of the given range: a float fails with the invalid-type failure and an integer out
// of range with the invalid-value failure, both expecting `expected`.
bool read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out);
bool read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected,
                 std::int64_t& out);
// null; buffered content also takes `{}`.
bool read_unit(Reader& r);
// A list read with `read_element` called once per element.
template <class F>
bool read_seq(Reader& r, std::string_view expected, F&& read_element);

// --- forms of their own ------------------------------------------------------------------------

// A count: an unsigned 64-bit integer whose failures expect "usize".
struct Usize {
  static bool read(Reader& r, std::uint64_t& out);
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};

// A date-time held as RFC 3339 text.
struct Rfc3339 {
  static bool read(Reader& r, time::OffsetDateTime& out);
  static void write(Writer& w, const time::OffsetDateTime& v);
};
struct OptionalRfc3339 {
  static bool read(Reader& r, std::optional<time::OffsetDateTime>& out);
  static void write(Writer& w, const std::optional<time::OffsetDateTime>& v);
};

// The form a member takes when its declaration names none.
struct Default {
  template <class T>
  static bool read(Reader& r, T& out) {
    return read_form(r, out);
  }
  template <class T>
  static void write(Writer& w, const T& v) {
    write_form(w, v);
  }
};

// A member whose records count leftover array elements as a value tree does ("fewer elements in
// array") even when they are read from buffered content, where `Inner` is read otherwise as usual.
template <class Inner = Default>
struct LeftoversAsArray {
  template <class T>
  static bool read(Reader& r, T& out) {
    const bool was = r.leftovers_as_array(true);
    const bool ok = Inner::read(r, out);
    r.leftovers_as_array(was);
    return ok;
  }
  template <class T>
  static void write(Writer& w, const T& v) {
    Inner::write(w, v);
  }
};

// --- template definitions ----------------------------------------------------------------------

template <class F>
bool read_seq(Reader& r, std::string_view expected, F&& read_element) {
  if (r.peek() != Token::seq) return r.fail_invalid_type(expected);
  if (!r.begin_seq()) return false;
  for (;;) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) break;
    if (!read_element()) return r.settle(false);
  }
  return r.end_seq();
}

template <class T>
bool read_form(Reader& r, std::optional<T>& out) {
  if (r.peek() == Token::null) {
    if (!r.take_null()) return false;
    out.reset();
    return true;
  }
  T value{};
  if (!read_form(r, value)) return false;
  out = std::move(value);
  return true;
}

template <class T>
bool read_form(Reader& r, std::vector<T>& out) {
  std::vector<T> items;
  const bool ok = read_seq(r, "a sequence", [&] {
    items.emplace_back();
    return read_form(r, items.back());
  });
  if (ok) out = std::move(items);
  return ok;
}

template <class V>
bool read_form(Reader& r, std::map<std::string, V>& out) {
  if (r.peek() != Token::map) return r.fail_invalid_type("a map");
  if (!r.begin_map()) return false;
  std::map<std::string, V> items;
  for (;;) {
    bool more = false;
    Key key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    if (key.kind == Key::Kind::index || key.kind == Key::Kind::other) {
      return r.fail_in_container(
          failure::invalid_type(key.kind == Key::Kind::index ? Unexpected::of_unsigned(key.index)
                                                             : unexpected_of(*key.content),
                                "a string"),
          true);
    }
    std::string name(key.text);
    if (!r.begin_value()) return false;
    V value{};
    if (!read_form(r, value)) return r.settle(true);
    items.insert_or_assign(std::move(name), std::move(value));
  }
  if (!r.end_map()) return false;
  out = std::move(items);
  return true;
}

template <class A, class B>
bool read_form(Reader& r, std::pair<A, B>& out) {
  constexpr std::string_view expected = "a tuple of size 2";
  if (r.peek() != Token::seq) return r.fail_invalid_type(expected);
  if (!r.begin_seq()) return false;
  std::pair<A, B> value{};
  bool more = false;
  if (!r.next_element(more)) return false;
  if (!more) return r.fail_in_container(failure::invalid_length(0, expected), false);
  if (!read_form(r, value.first)) return r.settle(false);
  if (!r.next_element(more)) return false;
  if (!more) return r.fail_in_container(failure::invalid_length(1, expected), false);
  if (!read_form(r, value.second)) return r.settle(false);
  if (!r.end_seq()) return false;
  out = std::move(value);
  return true;
}

template <class T>
void write_form(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_form(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_form(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& item : v) write_form(w, item);
  w.end_array();
}

template <class V>
void write_form(Writer& w, const std::map<std::string, V>& v) {
  w.begin_object();
  for (const auto& [name, item] : v) {
    w.key(name);
    write_form(w, item);
  }
  w.end_object();
}

template <class A, class B>
void write_form(Writer& w, const std::pair<A, B>& v) {
  w.begin_array();
  write_form(w, v.first);
  write_form(w, v.second);
  w.end_array();
}

}  // namespace api_core::json
