/*
 * Checks how a request path is compared with a rule path, how a URL is cut down to its path, and
 * how a whole request is accepted or refused. Each test walks a table, so a new case is a new row.
 * For the last step a Request becomes a Shape with method, path and query; check takes the rules,
 * the mode, that Shape and the Request itself, and display turns a refusal into the sentence that
 * is compared.
 */
#include "api_mock/matcher.hpp"

#include <gtest/gtest.h>

namespace api_mock::matcher {
namespace {

using api_core::http::message::Request;

// Sets just the method and the URL; a test that needs headers or a body adds them to the result,
// as Check does.
Request request_for(std::string_view method, std::string url) {
  Request r;
  r.method = api_core::http::method::Method::from(method);
  r.url = std::move(url);
  return r;
}

TEST(PathMatches, FollowsTemplatesPrefixesAndModes) {
  struct Case {
    std::string_view actual;
    std::string_view rule;
    bool prefix;
    MatchMode mode;
    bool expected;
  };
  // Normal mode forgives a trailing slash, so /users/42/ fits /users/{id}, but {id} stands for
  // exactly one segment: /users and /users/42/orders both fail. Escapes count as the characters
  // they encode, so %C3%A9 equals é. Loose mode finds /users inside /v1/users/42, yet does not let
  // {id} stand for 42.
  const Case cases[] = {
      {"/users/42", "/users/{id}", false, MatchMode::Normal, true},
      {"/users/42/", "/users/{id}", false, MatchMode::Normal, true},
      {"/users", "/users/{id}", false, MatchMode::Normal, false},
      {"/users/42/orders", "/users/{id}", false, MatchMode::Normal, false},
      {"/users//", "/users/{id}", false, MatchMode::Strict, false},
      {"/users/", "/users/{id}/x", false, MatchMode::Normal, false},
      {"/a//b", "/a/{x}/b", false, MatchMode::Normal, true},  // a template takes an empty segment
      {"/", "", false, MatchMode::Normal, true},
      {"", "/", false, MatchMode::Normal, true},
      {"/caf%C3%A9", "/café", false, MatchMode::Normal, true},
      {"/a+b", "/a b", false, MatchMode::Normal, false},  // "+" stays "+"
      {"/users/{id}/x", "/users/{id}", true, MatchMode::Normal, true},
      {"/users/42", "/users/{id}", true, MatchMode::Normal, false},  // prefixes are literal
      {"/v1/users/42", "/users", false, MatchMode::Loose, true},
      {"/v1/users/42", "/users/{id}", false, MatchMode::Loose, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_matches(c.actual, c.rule, c.prefix, c.mode), c.expected)
        << c.actual << " against " << c.rule;
  }
}

TEST(PathOf, CutsHostVariableQueryAndTrailingSlashes) {
  struct Case {
    std::string_view url;
    std::string_view path;
  };
  // The slash in ?x=/y belongs to the query and must not be taken for the start of the path, so
  // that URL gives /. A variable that is never closed leaves no path and gives / too.
  const Case cases[] = {
      {"{{baseUrl}}/users/?x=1", "/users"},
      {"https://api.example.com/v1/", "/v1"},
      {"https://api.example.com", "/"},
      {"https://api.example.com?x=/y", "/"},
      {"users", "/users"},
      {"{{baseUrl", "/"},
      {"/a/b#frag/ment", "/a/b"},
      {"", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_of(c.url), c.path) << c.url;
}

TEST(ShapeOf, ParsesAbsoluteUrlsAndKeepsOthersAsText) {
  struct Case {
    std::string url;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
  };
  // In an absolute URL /a/./b/../c resolves to /a/c, the empty pair in && is dropped, y gets an
  // empty value and a+b%21 decodes to "a b!". Other URLs only lose their query and fragment, and
  // report no query pairs even when they carry ?page=2.
  const Case cases[] = {
      {"http://127.0.0.1:9/a/./b/../c?x=1&&y&z=a+b%21", "/a/c", {{"x", "1"}, {"y", ""}, {"z", "a b!"}}},
      {"http://127.0.0.1:9/caf\xC3\xA9", "/caf%C3%A9", {}},
      {"{{base}}/items?page=2", "{{base}}/items", {}},
      {"relative/path#x?y", "relative/path", {}},
  };
  for (const Case& c : cases) {
    const Shape shape = Shape::of(request_for("get", c.url));
    // The method keeps the case it was given; ignoring case is up to check, where a post rule
    // accepts POST.
    EXPECT_EQ(shape.method, "get");
    EXPECT_EQ(shape.path, c.path) << c.url;
    EXPECT_EQ(shape.query, c.query) << c.url;
  }
}

TEST(Check, NamesTheFirstRefusedRuleInItsText) {
  using namespace rule;
  // The repeated page shows which value counts, and sort is the parameter that strict mode can
  // find unmentioned.
  Request req = request_for("POST", "http://127.0.0.1:9/items?page=2&page=3&sort=asc");
  req.headers.append(api_core::http::headers::HeaderName::literal("content-type"),
                     api_core::http::headers::HeaderValue::literal_bytes(std::string_view("text/plain")));
  req.body = api_core::http::body::Bytes{{'a', 'b', 'c'}};
  struct Case {
    std::vector<Rule> rules;
    MatchMode mode;
    // Empty where the rules accept the request.
    std::optional<std::string> text;
  };
  // A post rule passes, so the path rule after it is the one reported. Header names ignore case,
  // header values do not. Body takes the contains text first and the equals text second. A Query
  // without a value asks only that the name is present, and in strict mode it also counts as
  // mentioning that name.
  const Case cases[] = {
      {{Method{"GET"}}, MatchMode::Normal, "the method is POST, not GET"},
      {{Method{"GET"}}, MatchMode::Loose, std::nullopt},
      {{Method{"post"}, Path{"/users", false}}, MatchMode::Normal, "the path is /items, not /users"},
      {{Query{"page", "2"}}, MatchMode::Normal, std::nullopt},
      {{Query{"page", "3"}}, MatchMode::Normal, "query page is 2, not 3"},  // first one counts
      {{Query{"limit", "5"}}, MatchMode::Normal, "query limit is missing, expected 5"},
      {{Header{"Content-Type", "text/plain"}}, MatchMode::Normal, std::nullopt},
      {{Header{"Content-Type", "text/Plain"}}, MatchMode::Normal,
       "header Content-Type is text/plain, not text/Plain"},
      {{Header{"Accept", "x"}}, MatchMode::Normal, "header Accept is missing, expected x"},
      {{Body{"zzz", "abc"}}, MatchMode::Normal, std::nullopt},  // equals wins over contains
      {{Body{"b", std::nullopt}}, MatchMode::Normal, std::nullopt},
      {{Body{std::nullopt, "ab"}}, MatchMode::Normal, "the body does not satisfy: equals ab"},
      {{Body{"q", std::nullopt}}, MatchMode::Normal, "the body does not satisfy: contains q"},
      {{Query{"page", std::nullopt}}, MatchMode::Strict,
       "query sort was sent but no rule mentions it"},
      {{Query{"page", std::nullopt}, Query{"sort", std::nullopt}}, MatchMode::Strict, std::nullopt},
      {{Query{"page", std::nullopt}}, MatchMode::Normal, std::nullopt},
  };
  const Shape shape = Shape::of(req);
  for (const Case& c : cases) {
    std::optional<Mismatch> got = check(c.rules, c.mode, shape, req);
    // An accepted request leaves the text empty, so one comparison covers both the verdict and the
    // wording.
    std::optional<std::string> text = got ? std::optional(display(*got)) : std::nullopt;
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace api_mock::matcher
