#pragma once
// Reading and writing whole documents with a form: the entry points that every record's named
// readers and writers are built from.
//
//   auto request = json::from_text<Request>(text);       // failures carry their place
//   auto request = json::from_value<Request>(arguments);  // no place
//   std::string stored = json::to_compact(request).value();

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_core/json/forms.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/json/writer.hpp"

namespace api_core::json {

// Reads with `Form` from an already positioned reader and settles the failure's place.
template <class T, class Form = Default>
std::expected<T, Error> read_with(Reader& r) {
  T value{};
  if (!Form::read(r, value)) {
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  return value;
}

// A whole JSON text: only white space may follow the value.
template <class T, class Form = Default>
std::expected<T, Error> from_text(std::string_view text) {
  TextReader r(text);
  T value{};
  if (!Form::read(r, value) || !r.end()) {
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  return value;
}

// The same JSON text given as bytes (files, server answers).
template <class T, class Form = Default>
std::expected<T, Error> from_bytes(std::span<const std::uint8_t> bytes) {
  return from_text<T, Form>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <class T, class Form = Default>
std::expected<T, Error> from_value(const nlohmann::json& value) {
  ValueReader r(value);
  return read_with<T, Form>(r);
}

template <class T, class Form = Default>
std::expected<T, Error> from_content(const Content& content) {
  ContentReader r(content);
  return read_with<T, Form>(r);
}

template <class Form = Default, class T>
std::expected<std::string, Error> to_text(const T& v, bool pretty) {
  std::string out;
  TextWriter w(out, pretty);
  Form::write(w, v);
  if (w.failed()) return std::unexpected(*w.error());
  return out;
}

template <class Form = Default, class T>
std::expected<std::string, Error> to_compact(const T& v) {
  return to_text<Form>(v, false);
}

template <class Form = Default, class T>
std::expected<std::string, Error> to_pretty(const T& v) {
  return to_text<Form>(v, true);
}

template <class Form = Default, class T>
std::expected<nlohmann::json, Error> to_value(const T& v) {
  ValueWriter w;
  Form::write(w, v);
  if (w.failed()) return std::unexpected(*w.error());
  return w.take();
}

// A value tree parsed from JSON text; a name given twice keeps its later value.
std::expected<nlohmann::json, Error> parse_value(std::string_view text);
// Buffered content parsed from JSON text.
std::expected<Content, Error> parse_content(std::string_view text);

// A value tree written as text: members in name order.
std::string compact(const nlohmann::json& v);
std::string pretty(const nlohmann::json& v);

// How deep arrays and objects nest: a scalar is 0, `[]` and `{}` are 1, `[[1]]` is 2. The text
// form counts brackets outside strings; it expects text a writer wrote or a reader accepted.
std::size_t nesting_depth(const nlohmann::json& v);
std::size_t nesting_depth_of_text(std::string_view text);
// Refuses a document nested deeper than JSON text can be read back (kMaxTextDepth), so that
// nothing is accepted or stored that would later fail to read: "the document nests {} levels
// deep, more than the 127 levels it may have".
std::expected<void, Error> check_text_depth(std::size_t depth);

// Equality that keeps numbers apart by kind: an integer never equals a float (1 != 1.0), while
// signed and unsigned integers of the same value are equal.
bool strict_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace api_core::json
