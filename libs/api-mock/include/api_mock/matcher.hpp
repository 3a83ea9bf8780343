#pragma once
// Whether a mock route accepts a request: the request's Shape (method, path, decoded query), the
// rules a route checks in order, the three matching modes, and the Mismatch that names the first
// rule a request failed, whose text becomes the "closest mock" reason of a 404.
//
// Paths are compared percent-decoded; a rule path may hold `{name}` segments, each matching any
// one segment. Everything here is a pure function of its arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/http/message.hpp"

namespace api_mock::matcher {

struct Shape {
  std::string method;
  std::string path;  // as the URL parser serialises it, still percent-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order

  static Shape of(const api_core::http::message::Request& request);
  // The same from the URL text alone (stored example requests are shaped this way too).
  static Shape of(std::string_view method, std::string_view url);
};

enum class MatchMode : std::uint8_t { Loose = 0, Normal = 1, Strict = 2 };

namespace rule {
struct Method {
  std::string method;
};
struct Path {
  std::string path;
  bool prefix = false;
};
struct Query {
  std::string name;
  std::optional<std::string> expected;
};
struct Header {
  std::string name;
  std::optional<std::string> expected;
};
struct Body {
  std::optional<std::string> contains;
  std::optional<std::string> equals;
};
}  // namespace rule

using Rule = std::variant<rule::Method, rule::Path, rule::Query, rule::Header, rule::Body>;

namespace mismatch {
struct Method {
  std::string expected;
  std::string actual;
};
struct Path {
  std::string expected;
  std::string actual;
};
struct Query {
  std::string expected;
  std::optional<std::string> actual;
  std::string name;
};
struct UnexpectedQuery {
  std::string name;
};
struct Header {
  std::string expected;
  std::optional<std::string> actual;
  std::string name;
};
struct Body {
  std::string detail;  // "equals {}" or "contains {}"
};
}  // namespace mismatch

using Mismatch = std::variant<mismatch::Method, mismatch::Path, mismatch::Query,
                              mismatch::UnexpectedQuery, mismatch::Header, mismatch::Body>;

// The display text of a mismatch ("the method is POST, not GET", ...).
std::string display(const Mismatch& mismatch);

// The first rule the request fails, then (Strict only) the first query name no Query rule names.
std::optional<Mismatch> check(const std::vector<Rule>& rules, MatchMode mode, const Shape& shape,
                              const api_core::http::message::Request& request);

bool path_matches(std::string_view actual, std::string_view rule, bool prefix, MatchMode mode);

// The path a stored request URL or a server URL stands for: cut at "?" or "#", the part after the
// host (or after a leading `{{variable}}`), trailing "/" removed, always starting with "/".
std::string path_of(std::string_view url);

}  // namespace api_mock::matcher
