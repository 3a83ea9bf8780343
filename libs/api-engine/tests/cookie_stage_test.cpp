// The cookie stages of a send and the cookie helpers of each hop: when the jar's `Cookie` header
// replaces the user's, what the `cookies` fact counts, which URL a response's cookies are stored
// for (the redirect target's, never the original URL's), and how hops carry and store cookies.
//
// Every test passes a fixed "now".

#include "api_engine/pipeline/cookies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_core/http/headers.hpp"
#include "api_core/http/response.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/timeline.hpp"
#include "api_runtime/task_local.hpp"

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

using api_core::error::Error;
using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using api_core::http::message::RedirectHop;
using api_core::http::message::Response;
using api_core::http::timeline::FactCount;
using api_core::http::timeline::FactKey;
using api_core::time::OffsetDateTime;
using api_core::url::Url;

// Only for text that parses. Cases about broken URLs pass the raw string to the code under test
// instead.
Url url(std::string_view text) {
  return Url::parse(text).value();
}

// The one instant used both for storing cookies and for reading them back, so expiry cannot differ
// between the two.
const OffsetDateTime kNow = OffsetDateTime::parse_rfc3339("2024-05-01T12:00:00Z").value();

// Appends instead of replacing, so a list with two Set-Cookie entries yields two separate headers,
// in the order given.
Headers headers_of(std::vector<std::pair<std::string, std::string>> list) {
  Headers headers;
  for (const auto& [name, value] : list) {
    headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
  }
  return headers;
}

// Returns all matches in order, so an expected {"a=1"} fails both when the header is missing and
// when a second one was left beside it. Names match whatever their case: asking for "Cookie" finds
// "cookie".
std::vector<std::string> values_of(const Headers& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (api_core::http::headers::names_match(h.name.as_str(), name)) {
      values.emplace_back(h.value.as_byte_str());
    }
  }
  return values;
}

// The same reading for a hop, whose headers are plain pairs of strings instead of typed names and
// values.
std::vector<std::string> values_of(const transport::Outbound& outbound, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : outbound.headers) {
    if (api_core::http::headers::names_match(n, name)) values.push_back(v);
  }
  return values;
}

std::string header_for(const GuardedCookieJar& jar, std::string_view to) {
  return jar.jar.header_for(url(to), kNow).value_or("<none>");
}

// A jar holding the cookies these Set-Cookie lines give for `from`.
std::shared_ptr<GuardedCookieJar> jar_with(std::vector<std::string> lines,
                                           std::string_view from = "http://h.test/") {
  // Shared ownership because the stages are constructed from a shared pointer, while the test
  // keeps its own to inspect the jar afterwards.
  auto jar = std::make_shared<GuardedCookieJar>();
  // A refused line is reported but does not stop the helper: the fatal gtest assertions need a
  // function returning void, and this one returns the jar.
  for (const auto& line : lines)
    EXPECT_TRUE(jar->jar.set_from_header(line, url(from), kNow)) << line;
  return jar;
}

// One stage slot timed as its own phase, the way the run times it.
struct Timed {
  // What the stage itself returned, so a test can look at both the failure and the fact.
  std::expected<void, Error> result;
  // The `cookies` fact of the stage's phase, if it got one.
  std::optional<std::uint64_t> cookies;
};

// Runs one side of a stage under a fresh recorder: before() for the request, after() for the
// response. The fact is then read back from the recorded timeline, since the stage's return value
// carries only success or an error.
Timed run_timed(const Stage& stage, Context& context, bool request_side) {
  auto recorder = std::make_shared<timeline::Recorder>();
  // The recorder must be bound before the span begins, so that the phase and its facts land in
  // this one. The binding lasts until the function returns.
  api_runtime::ThreadScope scope(timeline::CURRENT.bind(recorder));
  auto span = timeline::begin(stage.phase());
  Timed timed{request_side ? stage.before(context) : stage.after(context), std::nullopt};
  // Ended before the timeline is read, so the loop below sees a finished phase.
  span.end();
  for (const auto& phase : recorder->timeline().phases) {
    if (phase.kind != stage.phase()) continue;
    for (const auto& fact : phase.facts) {
      // In this phase no fact with another key is expected; one would fail the test here.
      EXPECT_EQ(fact.key, FactKey::cookies);
      // Without such a fact the member keeps its nullopt, which the tests hold apart from a
      // recorded count of 0.
      if (const auto* count = std::get_if<FactCount>(&fact.value)) timed.cookies = count->value;
    }
  }
  return timed;
}

// gtest builds a new fixture for each test, but the loops inside a test share one context. Each
// case therefore has to set whatever it depends on again.
class CookieStage : public ::testing::Test {
 protected:
  // The stages are handed no time as an argument; the context carries the same instant that the
  // helpers store cookies with.
  CookieStage() { context.started_at = kNow; }

  // Declared before the context, which is built from it: members are constructed in declaration
  // order.
  api_core::vars::store::MemorySecretSource secrets;
  Context context{secrets};
};

// --- attach-cookies ----------------------------------------------------------------------------

TEST_F(CookieStage, JarCookiesReplaceTheUsersHeaderOnlyWhenThereAreAny) {
  struct Case {
    const char* label;
    std::vector<std::string> stored;  // Set-Cookie lines from http://h.test/
    const char* request_url;
    bool cookies_on;
    std::vector<std::string> expected;  // the Cookie headers afterwards
    // nullopt means that nothing was recorded; 0 means that the jar was asked and had nothing for
    // the URL.
    std::optional<std::uint64_t> fact;
  };
  // The fact counts cookies, not headers: three stored cookies make one header "a=1; b=2; c=3" and
  // a fact of 3. With cookies off, or with a URL that does not parse, the user's header stays and
  // there is no fact.
  const Case cases[] = {
      {"cookies off", {"a=1"}, "http://h.test/", false, {"mine=1"}, std::nullopt},
      {"nothing for the url", {"a=1"}, "http://other.test/", true, {"mine=1"}, 0},
      {"one cookie", {"a=1"}, "http://h.test/", true, {"a=1"}, 1},
      {"three cookies", {"a=1", "b=2", "c=3"}, "http://h.test/x", true, {"a=1; b=2; c=3"}, 3},
      // The send fails later, on the URL itself.
      {"unparsable url", {"a=1"}, "http://[h.test/", true, {"mine=1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto jar = jar_with(c.stored);
    context.options.cookies = c.cookies_on;
    context.request.url = c.request_url;
    // The lower-case name matters: a replacement that compared spelling exactly would leave
    // "mine=1" beside the jar's header. Accept is there to show that other headers survive.
    context.request.headers = headers_of({{"Accept", "*/*"}, {"cookie", "mine=1"}});
    const Timed timed = run_timed(AttachCookies(jar), context, true);
    // This holds for the unparsable URL as well, so the cookie stage must not be the one to report
    // it.
    ASSERT_TRUE(timed.result.has_value()) << c.label;
    EXPECT_EQ(values_of(context.request.headers, "Cookie"), c.expected) << c.label;
    EXPECT_EQ(values_of(context.request.headers, "Accept"), std::vector<std::string>{"*/*"})
        << c.label;
    EXPECT_EQ(timed.cookies, c.fact) << c.label;
  }
}

TEST_F(CookieStage, StoredCookieThatIsNoHeaderValueFailsTheSend) {
  auto jar = std::make_shared<GuardedCookieJar>();
  api_engine::cookie::Cookie restored;
  restored.name = "a";
  // The line break would begin a header line of its own if the value were written out as it is.
  restored.value = "1\r\nX-Injected: yes";
  restored.domain = "h.test";
  restored.path = "/";
  // Restored because reading a Set-Cookie line refuses control characters, while a restored list
  // is taken as it stands. That is the way such a value gets into the jar.
  jar->jar.restore({restored});
  context.request.url = "http://h.test/";
  const Timed timed = run_timed(AttachCookies(jar), context, true);
  ASSERT_FALSE(timed.result.has_value());
  // The text shows "<value>" in place of the cookie's content, so the stored value does not appear
  // in the error message.
  EXPECT_EQ(timed.result.error().message(),
            R"(header "Cookie" has an invalid value: a stored cookie is not a header value: )"
            R"(header "<value>" has an invalid value: contains a control character)");
}

// --- update-cookies ----------------------------------------------------------------------------

TEST_F(CookieStage, EverySetCookieHeaderIsCountedStoredOrRefused) {
  auto jar = std::make_shared<GuardedCookieJar>();
  context.request.url = "http://h.test/";
  Response response;
  response.status = 200;
  // Secure over plain HTTP is refused, but still counted.
  response.headers = headers_of({{"Set-Cookie", "kept=1"},
                                 {"Content-Type", "text/plain"},
                                 {"set-cookie", "refused=2; Secure"}});
  context.response = response;
  const Timed timed = run_timed(UpdateCookies(jar), context, false);
  ASSERT_TRUE(timed.result.has_value());
  // Both spellings of the name count and the Content-Type between them does not, giving 2 although
  // one cookie is kept.
  EXPECT_EQ(timed.cookies, std::optional<std::uint64_t>(2));
  EXPECT_EQ(header_for(*jar, "http://h.test/"), "kept=1");
}

TEST_F(CookieStage, NothingIsStoredOrRecordedWithoutResponseOrWithCookiesOff) {
  struct Case {
    const char* label;
    bool has_response;
    bool cookies_on;
  };
  // Each row takes away one of the two conditions and keeps the other, so either alone must be
  // enough to stop the stage.
  const Case cases[] = {{"no response", false, true}, {"cookies off", true, false}};
  for (const Case& c : cases) {
    auto jar = std::make_shared<GuardedCookieJar>();
    context.request.url = "http://h.test/";
    context.options.cookies = c.cookies_on;
    // The context outlives the loop's rounds, so a response from an earlier case has to be
    // cleared.
    context.response.reset();
    if (c.has_response) {
      Response response;
      response.headers = headers_of({{"Set-Cookie", "a=1"}});
      context.response = response;
    }
    const Timed timed = run_timed(UpdateCookies(jar), context, false);
    ASSERT_TRUE(timed.result.has_value()) << c.label;
    // No fact at all, as opposed to a count of 0.
    EXPECT_EQ(timed.cookies, std::nullopt) << c.label;
    EXPECT_TRUE(jar->jar.cookies().empty()) << c.label;
  }
}

// The first argument is the URL that answered with the redirect, and the second is its Location as
// received, which may be relative. Status and method are the same for all hops.
RedirectHop hop(std::string from, std::string location) {
  RedirectHop h;
  h.status = 302;
  h.url = std::move(from);
  h.location = std::move(location);
  h.method = "GET";
  return h;
}

// The final response of a redirected send came from the redirect target: its cookies belong to
// the target's host and path. Stored under the original URL, a host-only cookie of one site
// would be sent to another.
TEST_F(CookieStage, AfterARedirectCookiesAreStoredForTheTargetNeverTheOriginalUrl) {
  auto jar = std::make_shared<GuardedCookieJar>();
  // The request keeps its original URL after a redirect; the chain in the response is what tells
  // where the answer came from.
  context.request.url = "http://a.test/start";
  Response response;
  response.status = 200;
  response.redirect_chain = {hop("http://a.test/start", "http://b.test/land/page")};
  response.headers = headers_of({{"Set-Cookie", "sid=9"}});
  context.response = response;

  const Timed timed = run_timed(UpdateCookies(jar), context, false);
  ASSERT_TRUE(timed.result.has_value());
  EXPECT_EQ(timed.cookies, std::optional<std::uint64_t>(1));
  // Fatal, because the lines below index the first cookie.
  ASSERT_EQ(jar->jar.cookies().size(), 1u);
  EXPECT_EQ(jar->jar.cookies()[0].domain, "b.test");
  // The line names no path, so the default applies: the target's path /land/page up to its last
  // slash.
  EXPECT_EQ(jar->jar.cookies()[0].path, "/land");
  EXPECT_EQ(header_for(*jar, "http://a.test/start"), "<none>");
  // The path /land/x lies under /land, so the cookie goes to the target's site while the original
  // URL gets none.
  EXPECT_EQ(header_for(*jar, "http://b.test/land/x"), "sid=9");
}

TEST(ResponseUrl, IsTheLastRedirectsLocationResolvedAgainstWhatItRedirected) {
  struct Case {
    const char* label;
    std::vector<RedirectHop> chain;
    const char* expected;  // href, or "<none>"
  };
  // A relative location is resolved against the URL of its own hop: "../other?y=2" from /dir/start
  // climbs out of /dir and gives /other?y=2. With two hops, "/2" is resolved against b.test, not
  // a.test where the send began.
  const Case cases[] = {
      {"no redirect", {}, "http://a.test/start?q=1"},
      {"absolute location",
       {hop("http://a.test/start?q=1", "https://b.test/x")},
       "https://b.test/x"},
      {"relative location",
       {hop("http://a.test/dir/start", "../other?y=2")},
       "http://a.test/other?y=2"},
      {"two hops: the last one counts",
       {hop("http://a.test/start?q=1", "http://b.test/1"), hop("http://b.test/1", "/2")},
       "http://b.test/2"},
      // With no URL to trust, nothing may be stored at all.
      {"unreadable hop url", {hop("not a url", "/x")}, "<none>"},
      {"unresolvable location", {hop("http://a.test/", "http://[::1/")}, "<none>"},
  };
  for (const Case& c : cases) {
    Response response;
    response.redirect_chain = c.chain;
    // The same original URL goes in for all cases, so it must come back, query included, when the
    // chain is empty, and must not serve as a fallback when a hop cannot be read.
    auto from = response_url(url("http://a.test/start?q=1"), response);
    EXPECT_EQ(from ? from->href() : "<none>", c.expected) << c.label;
  }
}

// --- hops --------------------------------------------------------------------------------------

transport::Outbound outbound_to(std::string_view to,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
  transport::Outbound outbound;
  outbound.url = url(to);
  outbound.method = "GET";
  outbound.headers = std::move(headers);
  return outbound;
}

TEST(HopCookies, AttachReplacesCarriedCookiesOnlyWhenTheJarHasSome) {
  struct Case {
    const char* label;
    const char* to;
    bool cookies_on;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"cookies off", "http://h.test/", false, {"carried=1"}},
      // The previous hop's header stays when the jar has nothing for this one.
      {"nothing for this hop", "http://other.test/", true, {"carried=1"}},
      {"the hop's cookies", "http://h.test/", true, {"a=1"}},
  };
  for (const Case& c : cases) {
    auto jar = jar_with({"a=1"});
    // Upper case here and lower case in the lookup, so the replacement has to ignore the case of
    // the name.
    auto outbound = outbound_to(c.to, {{"COOKIE", "carried=1"}, {"Accept", "*/*"}});
    outbound.options.cookies = c.cookies_on;
    attach_hop_cookies(*jar, outbound, kNow);
    EXPECT_EQ(values_of(outbound, "cookie"), c.expected) << c.label;
    EXPECT_EQ(values_of(outbound, "accept"), std::vector<std::string>{"*/*"}) << c.label;
  }
}

// A hop differs from the stage, which fails the send on such a value: here the header is dropped
// and the hop goes on. The carried cookie goes too, since the jar did have a cookie for this URL.
TEST(HopCookies, JarValueThatIsNoHeaderValueLeavesTheHopWithoutCookie) {
  GuardedCookieJar jar;
  api_engine::cookie::Cookie restored;
  restored.name = "a";
  restored.value = "1\rx";
  restored.domain = "h.test";
  restored.path = "/";
  jar.jar.restore({restored});
  auto outbound = outbound_to("http://h.test/", {{"Cookie", "carried=1"}});
  attach_hop_cookies(jar, outbound, kNow);
  EXPECT_TRUE(values_of(outbound, "cookie").empty());
}

TEST(HopCookies, RedirectOnOneHostCarriesTheCookiesOfTheNextPath) {
  GuardedCookieJar jar;
  auto first = outbound_to("http://h.test/one");
  attach_hop_cookies(jar, first, kNow);
  // An empty jar adds no header, not even an empty one.
  EXPECT_TRUE(values_of(first, "cookie").empty());
  // Both cookies are stored although the response came from /one, because each line names its own
  // path.
  absorb_hop_cookies(jar, first,
                     headers_of({{"Set-Cookie", "here=1; Path=/one"},
                                 {"Set-Cookie", "there=2; Path=/two"},
                                 {"Location", "/two"}}),
                     kNow);

  auto second = outbound_to("http://h.test/two");
  attach_hop_cookies(jar, second, kNow);
  // The cookie for /one is in the jar too but does not match /two, so the hop's header depends on
  // the path being requested, not on what the last response set.
  EXPECT_EQ(values_of(second, "cookie"), std::vector<std::string>{"there=2"});
}

TEST(HopCookies, EachHopStoresItsResponsesCookiesForItsOwnUrl) {
  GuardedCookieJar jar;
  const auto first = outbound_to("http://a.test/start");
  absorb_hop_cookies(jar, first, headers_of({{"Set-Cookie", "from_a=1"}}), kNow);
  const auto target = outbound_to("http://b.test/land");
  absorb_hop_cookies(jar, target, headers_of({{"set-cookie", "from_b=2"}}), kNow);

  // Neither line names a domain, so each cookie belongs to the host that set it, and neither may
  // show up for the other.
  EXPECT_EQ(header_for(jar, "http://a.test/"), "from_a=1");
  EXPECT_EQ(header_for(jar, "http://b.test/"), "from_b=2");

  auto off = outbound_to("http://c.test/");
  // The switch is read from the hop's own options, so the same jar that stored the cookies above
  // stores nothing here.
  off.options.cookies = false;
  absorb_hop_cookies(jar, off, headers_of({{"Set-Cookie", "from_c=3"}}), kNow);
  EXPECT_EQ(header_for(jar, "http://c.test/"), "<none>");
}

}  // namespace
}  // namespace api_engine::pipeline
