// Redirect plans: which responses are redirects, where the next request goes, and what method and
// body it carries.

#include "api_engine/redirect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace api_engine::redirect {
namespace QUENLADE_FILE_ID {

// Uses EXPECT because gtest's ASSERT macros can only be used in functions returning void. If the
// text does not parse, the test is already marked as failed and goes on with a default Url, so a
// later mismatch may be only a consequence of this one.
api_core::url::Url url(std::string_view text) {
  auto parsed = api_core::url::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : api_core::url::Url();
}

// Carries both a query and a fragment so the table can show which of them survive: "#frag" keeps
// q=1 and replaces top, "" keeps q=1 and drops top, and "d" drops both.
constexpr std::string_view kCurrent = "http://h.test/a/c?q=1#top";

struct PlanCase {
  std::uint16_t status;
  std::string_view method;
  // nullopt means no Location at all, which ends the redirects. An empty string is a Location and
  // leads back to the current URL without its fragment.
  std::optional<std::string_view> location;
  // none: not a redirect
  std::optional<std::string_view> next_url;
  // Rows that are not redirects leave these two at their defaults, and the test never reads them
  // for such rows.
  std::string_view next_method = "";
  bool keep_body = false;
};

const PlanCase kPlanCases[] = {
    // Not redirects, whatever they carry.
    {304, "GET", "/b", std::nullopt},
    {304, "GET", std::nullopt, std::nullopt},  // not one, so no Location is needed
    {200, "GET", "/b", std::nullopt},
    {299, "GET", "/b", std::nullopt},
    {400, "GET", "/b", std::nullopt},
    {100, "GET", "/b", std::nullopt},
    // A 3xx that names no place to go is the final answer.
    {300, "GET", std::nullopt, std::nullopt},
    {302, "POST", std::nullopt, std::nullopt},
    {308, "GET", std::nullopt, std::nullopt},
    // Every other 3xx is one.
    {300, "POST", "/b", "http://h.test/b", "POST", true},
    {301, "POST", "/b", "http://h.test/b", "GET", false},
    {302, "POST", "/b", "http://h.test/b", "GET", false},
    {302, "post", "/b", "http://h.test/b", "post", true},
    {302, "PUT", "/b", "http://h.test/b", "PUT", true},
    {303, "HEAD", "/b", "http://h.test/b", "GET", false},
    {305, "GET", "/b", "http://h.test/b", "GET", true},
    {307, "POST", "/b", "http://h.test/b", "POST", true},
    {308, "PATCH", "/b", "http://h.test/b", "PATCH", true},
    {399, "DELETE", "/b", "http://h.test/b", "DELETE", true},
    // Where the Location leads from the current URL.
    {302, "GET", "d", "http://h.test/a/d", "GET", true},
    {302, "GET", "../d?x", "http://h.test/d?x", "GET", true},
    {302, "GET", "?x=2", "http://h.test/a/c?x=2", "GET", true},
    {302, "GET", "#frag", "http://h.test/a/c?q=1#frag", "GET", true},
    {302, "GET", "//other.test/p", "http://other.test/p", "GET", true},
    {302, "GET", "https://other.test:8443/p", "https://other.test:8443/p", "GET", true},
    {302, "GET", "", "http://h.test/a/c?q=1", "GET", true},
    {302, "GET", " /b ", "http://h.test/b", "GET", true},
};

TEST(RedirectPlan, FollowsEvery3xxButNotModifiedToTheResolvedLocation) {
  const RedirectPolicy policy = Follow{10};
  for (const auto& c : kPlanCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.status << " " << c.method << " " << c.location.value_or("(none)"));
    // The result has two layers: the outer one holds an error, the inner one is empty when the
    // response is final. Both must be checked before a Plan can be read.
    const auto plan = policy.plan(url(kCurrent), c.status, c.method, c.location);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->has_value(), c.next_url.has_value());
    // Has to come before the double dereference below. The assertion above has shown that the plan
    // is empty exactly when next_url is, and dereferencing an empty optional is undefined.
    if (!c.next_url) continue;
    const Plan& p = **plan;
    EXPECT_EQ(p.next_url.href(), *c.next_url);
    EXPECT_EQ(p.next_method, c.next_method);
    EXPECT_EQ(p.keep_body, c.keep_body);
    EXPECT_EQ(p.location, *c.location);
    // The method that was sent stays beside the next one: a 301 to a POST has method "POST" and
    // next_method "GET".
    EXPECT_EQ(p.method, c.method);
    EXPECT_EQ(p.status, c.status);
  }
}

TEST(RedirectPlan, RelativeLocationReplacesPathAndQuery) {
  const auto plan = RedirectPolicy{Follow{}}.plan(url("http://h.test/a/c?q=1"), 302, "GET", "/b");
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  EXPECT_EQ((*plan)->next_url.path(), "/b");
  // q=1 of the current URL must not carry over to a Location that brings its own path.
  EXPECT_FALSE((*plan)->next_url.query());
}

TEST(RedirectPlan, PolicyOffReturnsEveryResponseAsItIs) {
  // The same 302 with a Location is followed under Follow, so the empty plan here comes from the
  // policy alone.
  const auto plan = RedirectPolicy{Off{}}.plan(url(kCurrent), 302, "GET", "/b");
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->has_value());
}

TEST(RedirectPlan, ALocationThatDoesNotResolveIsAnInvalidUrlWithTheParsersReason) {
  // In turn: an IPv6 bracket that is never closed, a space in the host, a port above 65535, and no
  // host at all.
  const std::string_view bad[] = {"http://[::1/x", "http://exa mple.test/", "http://h.test:99999/",
                                  "https://"};
  for (const std::string_view location : bad) {
    SCOPED_TRACE(location);
    // Takes the reason from the resolver itself, so the test checks that it is handed on without
    // fixing the parser's wording.
    const auto reason = url(kCurrent).resolve(location);
    ASSERT_FALSE(reason.has_value());
    const auto plan = RedirectPolicy{Follow{}}.plan(url(kCurrent), 301, "GET", location);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), (api_core::error::Error{api_core::error::InvalidUrl{
                                std::string(location), reason.error().message()}}));
  }
}

struct MethodCase {
  std::uint16_t status;
  std::string_view method;
  std::string_view next;
  bool keep_body;
};

// The method is compared with its case: 301 turns "POST" into GET but leaves "Post" alone. 303
// drops the body even when the method was GET already, while a 302 to a GET keeps it. Rows such as
// 200 and 304 show that the function does not itself decide whether a response is a redirect.
const MethodCase kMethodCases[] = {
    {301, "POST", "GET", false}, {302, "POST", "GET", false}, {301, "PUT", "PUT", true},
    {302, "GET", "GET", true},   {302, "post", "post", true}, {301, "Post", "Post", true},
    {303, "HEAD", "GET", false}, {303, "GET", "GET", false},  {303, "DELETE", "GET", false},
    {303, "post", "GET", false}, {307, "POST", "POST", true}, {308, "POST", "POST", true},
    {300, "POST", "POST", true}, {304, "POST", "POST", true}, {399, "PATCH", "PATCH", true},
    {200, "POST", "POST", true},
};

TEST(NextMethodAndBody, OnlySeeOtherAndAPostMovedOrFoundBecomeABodilessGet) {
  for (const auto& c : kMethodCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.method);
    EXPECT_EQ(next_method_and_body(c.status, c.method),
              (NextRequest{std::string(c.next), c.keep_body}));
  }
}

}  // namespace
}  // namespace api_engine::redirect
