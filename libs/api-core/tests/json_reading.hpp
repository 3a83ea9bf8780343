#pragma once
// How the JSON record tests look at one input through each reader kind: the record a read gives,
// shown as the compact writer writes it, or the failure's display text.

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "api_core/json/document.hpp"

namespace test_support {

namespace json = api_core::json;

// A read record shown as the compact writer writes it, or the failure's display text.
template <class T>
std::string shown(const std::expected<T, json::Error>& r) {
  if (!r) return r.error().message();
  return json::to_compact(*r).value();
}

template <class T>
std::string via_text(std::string_view input) {
  return shown(json::from_text<T>(input));
}

template <class T>
std::string via_value(std::string_view input) {
  auto v = json::parse_value(input);
  if (!v) return "unparsed: " + v.error().message();
  return shown(json::from_value<T>(*v));
}

template <class T>
std::string via_content(std::string_view input) {
  auto c = json::parse_content(input);
  if (!c) return "unparsed: " + c.error().message();
  return shown(json::from_content<T>(*c));
}

// The text with every placeholder of `subs` replaced by its text.
inline std::string substitute(std::string text,
                              std::span<const std::pair<std::string, std::string>> subs) {
  for (const auto& [from, to] : subs) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

inline std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}

namespace cases {

struct ReadCase {
  std::string input;
  std::string text;                      // from JSON text
  std::optional<std::string> value{};    // from a value tree; none: the text outcome without place
  std::optional<std::string> content{};  // from buffered content; none: the value outcome
};

template <class T>
void check(const ReadCase& c) {
  SCOPED_TRACE(c.input);
  const std::string value = c.value.value_or(without_place(c.text));
  const std::string content = c.content.value_or(value);
  EXPECT_EQ(via_text<T>(c.input), c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), content);
}

}  // namespace cases

// Pretty text with its layout taken out: white space outside strings.
inline std::string without_layout(std::string_view pretty) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (const char c : pretty) {
    if (in_string) {
      in_string = escaped || c != '"';
      escaped = !escaped && c == '\\';
    } else if (c == ' ' || c == '\n') {
      continue;
    } else {
      in_string = c == '"';
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace test_support
