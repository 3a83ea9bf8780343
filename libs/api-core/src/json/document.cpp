/*
 * Turns text into JSON or Content trees and back, measures nesting and compares values. Depth can
 * be taken from a built tree or straight from text before anything is parsed, and check_text_depth
 * turns a depth over the limit into an error. Neither measurement recurses, while strict_equal
 * does, once per level.
 */
#include "api_core/json/document.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace api_core::json {

std::expected<nlohmann::json, Error> parse_value(std::string_view text) {
  return from_text<nlohmann::json>(text);
}

std::expected<Content, Error> parse_content(std::string_view text) {
  return from_text<Content>(text);
}

std::string compact(const nlohmann::json& v) {
  std::string out;
  TextWriter w(out, false);
  w.value(v);
  return out;
}

std::string pretty(const nlohmann::json& v) {
  std::string out;
  TextWriter w(out, true);
  w.value(v);
  return out;
}

// A scalar has depth 0, an empty array 1, and [[1]] 2.
std::size_t nesting_depth(const nlohmann::json& v) {
  // An explicit stack: a tree built in memory may nest deeper than the call stack allows.
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&v, 0}};
  while (!pending.empty()) {
    const auto [value, above] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    const std::size_t depth = above + 1;
    deepest = std::max(deepest, depth);
    for (const auto& child : *value) {
      // Scalars are left off the stack, so it grows only with containers still to be visited. The
      // test above therefore matters only for the root.
      if (child.is_structured()) pending.emplace_back(&child, depth);
    }
  }
  return deepest;
}

// Counts brackets outside strings and does not check the syntax: {"a":"[["} gives 1, and a closing
// bracket with nothing open is ignored.
std::size_t nesting_depth_of_text(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::expected<void, Error> check_text_depth(std::size_t depth) {
  if (depth <= kMaxTextDepth) return {};
  return std::unexpected(failure::custom(fmt::format(
      "the document nests {} levels deep, more than the {} levels it may have", depth,
      kMaxTextDepth)));
}

bool strict_equal(const nlohmann::json& a, const nlohmann::json& b) {
  using V = nlohmann::json::value_t;
  const auto is_integer = [](V t) { return t == V::number_integer || t == V::number_unsigned; };
  if (is_integer(a.type()) && is_integer(b.type())) {
    const bool a_neg = a.type() == V::number_integer && a.get<std::int64_t>() < 0;
    const bool b_neg = b.type() == V::number_integer && b.get<std::int64_t>() < 0;
    // Signs are compared before the unsigned read below, where -1 would otherwise equal
    // 18446744073709551615.
    if (a_neg != b_neg) return false;
    if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) {
    const bool a_null = a.is_null() || a.is_discarded();
    const bool b_null = b.is_null() || b.is_discarded();
    return a_null && b_null;
  }
  switch (a.type()) {
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!strict_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case V::object: {
      const auto& ao = a.get_ref<const nlohmann::json::object_t&>();
      const auto& bo = b.get_ref<const nlohmann::json::object_t&>();
      if (ao.size() != bo.size()) return false;
      // Walking both objects in step works because the library's default object type keeps its
      // keys sorted.
      for (auto ia = ao.begin(), ib = bo.begin(); ia != ao.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !strict_equal(ia->second, ib->second)) return false;
      }
      return true;
    }
    case V::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // NaN counts as equal to NaN, so a tree that holds one still equals its own copy.
      return x == y || (x != x && y != y);
    }
    default:
      return a == b;
  }
}

}  // namespace api_core::json
