/*
 * Tests a request against a list of rules and names the first rule it breaks. A Shape reduces the
 * request to its method, path and query; check takes it, with the full request, through the rules
 * in order, and in strict mode then looks for query names that no rule lists. Path rules go
 * through path_matches, which state transitions use as well, and display turns a mismatch into a
 * sentence. Rules and mismatches are variants, so a new kind needs its own branch in the visitor
 * that handles it.
 */
#include "api_mock/matcher.hpp"

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_mock::matcher {

namespace {

using api_core::text::decode_lossy;
using api_core::text::equals_ignoring_ascii_case;

// "/a//" becomes "/a" and "/" becomes empty, so trailing slashes make no difference to a match.
std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Empty pieces are kept: "/a/b" gives "", "a" and "b", and an empty path gives one empty piece.
// The views point into the given text, which must outlive them.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_template_segment(std::string_view segment) {
  return !segment.empty() && segment.front() == '{' && segment.back() == '}';
}

// The segment counts must agree, so "/orders/{id}" takes "/orders/7/" but not "/orders/7/items". A
// template segment accepts whatever stands in its place; the others must be equal, case included.
bool segments_match(std::string_view actual, std::string_view rule) {
  const std::vector<std::string_view> a = split_segments(without_trailing_slashes(actual));
  const std::vector<std::string_view> r = split_segments(without_trailing_slashes(rule));
  if (a.size() != r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (!is_template_segment(r[i]) && r[i] != a[i]) return false;
  }
  return true;
}

// The first of several parameters with the same name decides. The pointer leads into the shape and
// lasts only as long as it does.
const std::string* first_query(const Shape& shape, std::string_view name) {
  for (const auto& [n, v] : shape.query)
    if (n == name) return &v;
  return nullptr;
}

std::optional<std::string> first_header(const api_core::http::message::Request& request,
                                        std::string_view name) {
  for (const auto& h : request.headers)
    if (equals_ignoring_ascii_case(h.name.as_str(), name)) return h.value.to_text();
  return std::nullopt;
}

// The first refusal of one rule, or none.
std::optional<Mismatch> refusal(const Rule& rule, MatchMode mode, const Shape& shape,
                                const api_core::http::message::Request& request) {
  struct Visit {
    MatchMode mode;
    const Shape& shape;
    const api_core::http::message::Request& request;
    std::optional<Mismatch> operator()(const rule::Method& r) const {
      // Loose mode accepts any method; the other modes compare without regard to ASCII case.
      if (mode == MatchMode::Loose || equals_ignoring_ascii_case(shape.method, r.method))
        return std::nullopt;
      return mismatch::Method{r.method, shape.method};
    }
    std::optional<Mismatch> operator()(const rule::Path& r) const {
      if (path_matches(shape.path, r.path, r.prefix, mode)) return std::nullopt;
      return mismatch::Path{r.path, shape.path};
    }
    std::optional<Mismatch> operator()(const rule::Query& r) const {
      // A rule without an expected value refuses nothing here, but its name still counts in the
      // strict check of unlisted parameters.
      if (!r.expected) return std::nullopt;
      const std::string* found = first_query(shape, r.name);
      if (found != nullptr && *found == *r.expected) return std::nullopt;
      return mismatch::Query{*r.expected, found ? std::optional<std::string>(*found) : std::nullopt,
                             r.name};
    }
    std::optional<Mismatch> operator()(const rule::Header& r) const {
      if (!r.expected) return std::nullopt;
      std::optional<std::string> found = first_header(request, r.name);
      if (found && *found == *r.expected) return std::nullopt;
      return mismatch::Header{*r.expected, std::move(found), r.name};
    }
    std::optional<Mismatch> operator()(const rule::Body& r) const {
      // When both members are set, only "equals" is tested; "contains" is reached only without it.
      if (r.equals) {
        if (request.body.to_text() == *r.equals) return std::nullopt;
        return mismatch::Body{fmt::format("equals {}", *r.equals)};
      }
      if (r.contains) {
        if (request.body.to_text().find(*r.contains) != std::string::npos) return std::nullopt;
        return mismatch::Body{fmt::format("contains {}", *r.contains)};
      }
      return std::nullopt;
    }
  };
  return std::visit(Visit{mode, shape, request}, rule);
}

}  // namespace

Shape Shape::of(std::string_view method, std::string_view url) {
  Shape out;
  out.method = std::string(method);
  auto parsed = api_core::url::Url::parse(url);
  if (parsed) {
    out.path = parsed->path();
    if (parsed->query()) out.query = api_core::url::form_urldecode(*parsed->query());
    return out;
  }
  // A URL that does not parse still yields a path: the text before the first "?" or "#", or all of
  // it when neither occurs. The query stays empty in that case.
  out.path = std::string(url.substr(0, url.find_first_of("?#")));
  return out;
}

Shape Shape::of(const api_core::http::message::Request& request) {
  return of(request.method.as_str(), request.url);
}

std::string display(const Mismatch& mismatch) {
  struct Visit {
    std::string operator()(const mismatch::Method& m) const {
      return fmt::format("the method is {}, not {}", m.actual, m.expected);
    }
    std::string operator()(const mismatch::Path& m) const {
      return fmt::format("the path is {}, not {}", m.actual, m.expected);
    }
    std::string operator()(const mismatch::Query& m) const {
      // An absent actual value means the parameter was not sent at all, which gets its own
      // wording.
      if (m.actual) return fmt::format("query {} is {}, not {}", m.name, *m.actual, m.expected);
      return fmt::format("query {} is missing, expected {}", m.name, m.expected);
    }
    std::string operator()(const mismatch::UnexpectedQuery& m) const {
      return fmt::format("query {} was sent but no rule mentions it", m.name);
    }
    std::string operator()(const mismatch::Header& m) const {
      if (m.actual) return fmt::format("header {} is {}, not {}", m.name, *m.actual, m.expected);
      return fmt::format("header {} is missing, expected {}", m.name, m.expected);
    }
    std::string operator()(const mismatch::Body& m) const {
      return fmt::format("the body does not satisfy: {}", m.detail);
    }
  };
  return std::visit(Visit{}, mismatch);
}

// Rules are tried in order and the first refusal ends the search, so their order decides which
// reason is reported. An empty list accepts the request, except in strict mode when it carries a
// query.
std::optional<Mismatch> check(const std::vector<Rule>& rules, MatchMode mode, const Shape& shape,
                              const api_core::http::message::Request& request) {
  for (const Rule& rule : rules) {
    if (auto refused = refusal(rule, mode, shape, request)) return refused;
  }
  if (mode != MatchMode::Strict) return std::nullopt;
  for (const auto& [name, value] : shape.query) {
    bool named = false;
    for (const Rule& rule : rules) {
      const auto* q = std::get_if<rule::Query>(&rule);
      if (q != nullptr && q->name == name) {
        named = true;
        break;
      }
    }
    if (!named) return mismatch::UnexpectedQuery{name};
  }
  return std::nullopt;
}

// Both sides are percent-decoded before they are compared, so an escaped and a plain spelling of
// the same character match. The prefix flag is tested before the mode and therefore wins over it.
// Prefix and loose matching compare plain text, so "{id}" stands for itself there; only the
// segment comparison treats it as a template.
bool path_matches(std::string_view actual, std::string_view rule, bool prefix, MatchMode mode) {
  const std::string a = decode_lossy(api_core::url::percent_decode(actual));
  const std::string r = decode_lossy(api_core::url::percent_decode(rule));
  if (prefix) return a.starts_with(r);
  if (mode == MatchMode::Loose) return a.find(r) != std::string::npos;
  return segments_match(a, r);
}

std::string path_of(std::string_view url) {
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    // The search starts behind "://", as its own slashes would otherwise be taken for the start of
    // the path.
    const std::size_t slash = text.find('/', scheme + 3);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  } else if (text.starts_with("{{")) {
    const std::size_t close = text.find("}}");
    text = close == std::string_view::npos ? std::string_view() : text.substr(close + 2);
  }
  // The root path is emptied here and gets its slash back from the last return, so the result
  // always begins with one.
  text = without_trailing_slashes(text);
  if (text.starts_with('/')) return std::string(text);
  return "/" + std::string(text);
}

}  // namespace api_mock::matcher
