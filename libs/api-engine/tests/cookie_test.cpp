// The cookie jar: reading Set-Cookie lines (attributes, dates, prefixes, refusals), which cookies
// go with a URL and in what order, expiry, replacement and deletion, refusal of public-suffix and
// address domains, and the per-domain and total limits with their eviction order.
//
// Every test passes its own fixed "now", so nothing depends on the clock.

#include "api_engine/cookie.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_engine/cookie/parse.hpp"

namespace QUENLADE_FILE_ID {

using api_core::time::OffsetDateTime;
using api_core::url::Url;
using api_engine::cookie::Cookie;
using api_engine::cookie::CookieJar;
using api_engine::cookie::kMaxCookies;
using api_engine::cookie::kMaxCookiesPerDomain;

// The text must parse; refused input is tested through the Set-Cookie lines and dates, not through
// broken URLs.
Url url(const std::string& text) { return Url::parse(text).value(); }

OffsetDateTime at(const char* rfc3339) { return OffsetDateTime::parse_rfc3339(rfc3339).value(); }

const OffsetDateTime kNow = at("2024-01-01T00:00:00Z");

// Times are compared as text, so the offset and the fraction of a second count too, not just the
// instant.
std::string rfc3339(const OffsetDateTime& t) { return t.format_rfc3339().value(); }

// "none" stands for a cookie without an expiry.
std::string expiry_text(const Cookie& c) { return c.expires ? rfc3339(*c.expires) : "none"; }

std::string header(const CookieJar& jar, const std::string& to, const OffsetDateTime& now = kNow) {
  return jar.header_for(url(to), now).value_or("<none>");
}

// --- Set-Cookie lines ------------------------------------------------------------------------

struct SetCase {
  const char* header;
  const char* from;
  // When false, the jar must stay empty and its numbering untouched.
  bool stored;
  // Checked only when stored.
  const char* name = "a";
  const char* value = "1";
  const char* domain = "h.test";
  const char* path = "/";
  // True unless a Domain attribute widened the cookie. The rows where Domain repeats an address,
  // or where the host is itself the public suffix, keep it true.
  bool host_only = true;
  const char* expires = "none";
  bool secure = false;
  bool http_only = false;
  // "none set" means that no usable SameSite was given; "none" is the value that SameSite=None
  // stores. The two must stay apart.
  const char* same_site = "none set";
};

// Where an attribute is repeated, the last one counts, even if it is unusable: "Max-Age=60;
// Max-Age=x" leaves no expiry, and "Path=/x; Path=" falls back to the default path. That default
// is the URL's path up to its last slash, so /a/b/c gives /a/b and /a gives /. Max-Age wins over
// Expires in either order, but an unreadable Max-Age lets Expires through. The prefixes __Host-
// and __Secure- are matched in exactly that case, so "__host-id" is an ordinary name.
const SetCase kSetCases[] = {
    // The name and value.
    {"a=1", "http://h.test/", true},
    {"  a  =  1  ; ", "http://h.test/", true},
    {"a", "http://h.test/", false},
    {"=1", "http://h.test/", false},
    {" =1", "http://h.test/", false},
    {"", "http://h.test/", false},
    {"a=", "http://h.test/", true, "a", ""},
    {"a=b=c", "http://h.test/", true, "a", "b=c"},
    {"a=\"q v\"", "http://h.test/", true, "a", "\"q v\""},
    {"A=1", "http://h.test/", true, "A"},
    {"a=1\t2", "http://h.test/", true, "a", "1\t2"},
    // Control characters would make every later Cookie header for the URL invalid.
    {"a=1\x01", "http://h.test/", false},
    {"a\x7f=1", "http://h.test/", false},
    // Path.
    {"a=1; Path=/x; Path=/y", "http://h.test/", true, "a", "1", "h.test", "/y"},
    {"a=1; path=/x", "http://h.test/", true, "a", "1", "h.test", "/x"},
    {"a=1; Path=x", "http://h.test/a/b/c", true, "a", "1", "h.test", "/a/b"},
    {"a=1; Path=", "http://h.test/a/b/c", true, "a", "1", "h.test", "/a/b"},
    {"a=1; Path=/x; Path=", "http://h.test/a/b/c", true, "a", "1", "h.test", "/a/b"},
    {"a=1", "http://h.test/a/b/c", true, "a", "1", "h.test", "/a/b"},
    {"a=1", "http://h.test/a/b/", true, "a", "1", "h.test", "/a/b"},
    {"a=1", "http://h.test/a", true, "a", "1", "h.test", "/"},
    {"a=1", "http://h.test", true, "a", "1", "h.test", "/"},
    {"a=1", "x-app://h.test", true, "a", "1", "h.test", "/"},
    // Domain.
    {"a=1; Domain=.B.C", "http://a.b.c/", true, "a", "1", "b.c", "/", false},
    {"a=1; Domain=b.c", "http://b.c/", true, "a", "1", "b.c", "/", false},
    {"a=1; Domain=a.b.c; Domain=b.c", "http://a.b.c/", true, "a", "1", "b.c", "/", false},
    {"a=1", "http://A.B.C/", true, "a", "1", "a.b.c"},
    {"a=1; Domain=", "http://a.b.c/", false},
    {"a=1; Domain=...", "http://a.b.c/", false},
    {"a=1; Domain=d.c", "http://a.b.c/", false},
    {"a=1; Domain=x.a.b.c", "http://a.b.c/", false},
    {"a=1; Domain=b.c", "http://xb.c/", false},
    // Public suffixes: a registry may not be named, except by a host that is the registry.
    {"a=1; Domain=co.uk", "http://www.example.co.uk/", false},
    {"a=1; Domain=.co.uk", "http://www.example.co.uk/", false},
    {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", true, "a", "1", "example.co.uk",
     "/", false},
    {"a=1; Domain=uk", "http://www.example.co.uk/", false},
    {"a=1; Domain=com", "http://example.com/", false},
    {"a=1; Domain=github.io", "http://site.github.io/", false},
    {"a=1; Domain=site.github.io", "http://www.site.github.io/", true, "a", "1",
     "site.github.io", "/", false},
    {"a=1; Domain=test", "http://h.test/", false},
    {"a=1; Domain=co.uk", "http://co.uk/", true, "a", "1", "co.uk", "/", true},
    // Addresses: a Domain may only repeat the address, and the cookie stays with it.
    {"a=1; Domain=0.0.1", "http://10.0.0.1/", false},
    {"a=1; Domain=10.0.0.1", "http://10.0.0.1/", true, "a", "1", "10.0.0.1", "/", true},
    {"a=1", "http://[::1]/", true, "a", "1", "[::1]"},
    {"a=1; Domain=[::1]", "http://[::1]/", true, "a", "1", "[::1]", "/", true},
    {"a=1; Domain=::1", "http://[::1]/", false},
    // Flags.
    {"a=1; Secure", "http://h.test/", false},
    {"a=1; Secure", "https://h.test/", true, "a", "1", "h.test", "/", true, "none", true},
    {"a=1; secure=no", "https://h.test/", true, "a", "1", "h.test", "/", true, "none", true},
    {"a=1; HttpOnly", "http://h.test/", true, "a", "1", "h.test", "/", true, "none", false, true},
    {"a=1; SameSite=Lax", "http://h.test/", true, "a", "1", "h.test", "/", true, "none", false,
     false, "lax"},
    {"a=1; samesite=STRICT", "http://h.test/", true, "a", "1", "h.test", "/", true, "none", false,
     false, "strict"},
    {"a=1; SameSite=None", "http://h.test/", true, "a", "1", "h.test", "/", true, "none", false,
     false, "none"},
    {"a=1; SameSite=Lax; SameSite=bogus", "http://h.test/", true},
    {"a=1; SameSite", "http://h.test/", true},
    {"a=1; Unknown=x; ; Comment", "http://h.test/", true},
    // Expiry (now is 2024-01-01T00:00:00Z).
    {"a=1; Max-Age=60", "http://h.test/", true, "a", "1", "h.test", "/", true,
     "2024-01-01T00:01:00Z"},
    {"a=1; Max-Age=+60", "http://h.test/", true, "a", "1", "h.test", "/", true,
     "2024-01-01T00:01:00Z"},
    {"a=1; Max-Age=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h.test/", true, "a", "1",
     "h.test", "/", true, "2015-10-21T07:28:00Z"},
    {"a=1; Max-Age=60; Max-Age=x", "http://h.test/", true},
    {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h.test/", true, "a", "1",
     "h.test", "/", true, "2024-01-01T00:01:00Z"},
    {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", "http://h.test/", true, "a", "1",
     "h.test", "/", true, "2024-01-01T00:01:00Z"},
    {"a=1; Max-Age=9223372036854775807", "http://h.test/", true, "a", "1", "h.test", "/", true,
     "9999-12-31T23:59:59.999999999Z"},
    {"a=1; Max-Age=9223372036854775808", "http://h.test/", true},
    {"a=1; Expires=21 Oct 2015 07:28 GMT", "http://h.test/", true, "a", "1", "h.test", "/", true,
     "2015-10-21T07:28:00Z"},
    {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Expires=junk", "http://h.test/", true},
    {"a=1; Expires=Wed, 21-Oct-2015 07:28:00 GMT", "http://h.test/", true},
    {"a=1; Expires=Wed, 30 Feb 2015 07:28:00 GMT", "http://h.test/", true},
    {"a=1; Expires=Wed, 21 Oct 15 07:28:00 GMT", "http://h.test/", true, "a", "1", "h.test", "/",
     true, "0015-10-21T07:28:00Z"},
    // Name prefixes.
    {"__Host-id=1; Secure; Path=/", "https://h.test/x", true, "__Host-id", "1", "h.test", "/",
     true, "none", true},
    {"__Host-id=1; Secure; Path=/; Domain=h.test", "https://h.test/x", false},
    {"__Host-id=1; Secure; Path=/; Domain=co.uk", "https://co.uk/x", false},
    {"__Host-id=1; Path=/", "https://h.test/x", false},
    {"__Host-id=1; Secure", "https://h.test/x/y", false},
    {"__Host-id=1; Secure; Path=/x", "https://h.test/", false},
    {"__Host-=1; Secure; Path=/", "https://h.test/", false},
    {"__Secure-id=1; Secure", "https://h.test/", true, "__Secure-id", "1", "h.test", "/", true,
     "none", true},
    {"__Secure-id=1", "https://h.test/", false},
    {"__Secure-=1; Secure", "https://h.test/", false},
    {"__secure-id=1", "http://h.test/", true, "__secure-id"},
    {"__host-id=1", "http://h.test/x/y", true, "__host-id", "1", "h.test", "/x"},
};

TEST(CookieJarSetFromHeader, ReadsEachLineIntoTheCookieItStores) {
  for (const SetCase& c : kSetCases) {
    // Names the line and its URL in a failure, since many rows share the same assertions.
    SCOPED_TRACE(fmt::format("{} from {}", c.header, c.from));
    CookieJar jar;
    const bool stored = jar.set_from_header(c.header, url(c.from), kNow);
    EXPECT_EQ(stored, c.stored);
    if (!c.stored) {
      EXPECT_TRUE(jar.cookies().empty());
      // A refused line must not use up a creation number.
      EXPECT_EQ(jar.next_created(), 0u);
      continue;
    }
    // Fatal, because front() below needs a cookie to be there.
    ASSERT_EQ(jar.cookies().size(), 1u);
    const Cookie& got = jar.cookies().front();
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.domain, c.domain);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.host_only, c.host_only);
    EXPECT_EQ(expiry_text(got), c.expires);
    EXPECT_EQ(got.secure, c.secure);
    EXPECT_EQ(got.http_only, c.http_only);
    // Gives a missing value the same text as the table's default, so one comparison covers both.
    EXPECT_EQ(got.same_site.value_or("none set"), c.same_site);
    EXPECT_EQ(got.created, 0u);
  }
}

TEST(CookieJarSetFromHeader, RefusedLineLeavesTheJarAsItWas) {
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("a=1", url("http://h.test/"), kNow));
  // A copy, so the comparison below sees any change that the refused lines might make.
  const std::vector<Cookie> before = jar.cookies();
  EXPECT_FALSE(jar.set_from_header("a=2; Secure", url("http://h.test/"), kNow));
  // "test" is a public suffix here, so h.test may not name it. The line before is refused for
  // another reason, Secure over plain HTTP.
  EXPECT_FALSE(jar.set_from_header("a=2; Domain=test", url("http://h.test/"), kNow));
  EXPECT_EQ(jar.cookies(), before);
  // Still 1 after the one stored cookie: neither refusal took a number.
  EXPECT_EQ(jar.next_created(), 1u);
}

TEST(CookieJarSetFromHeader, MaxAgeCountsOnTheWallClockOfNowAndSaturatesThere) {
  // The quarter second and the odd offset are there to be carried over: the expiry must keep both
  // instead of turning into UTC or whole seconds.
  const OffsetDateTime now = at("2024-01-01T10:00:00.25+05:30");
  struct Case {
    const char* max_age;
    const char* expires;
  };
  // The limit is the last moment of year 9999 on the clock of that offset. Adding 251698197599
  // seconds reaches 23:59:59.25 on the last day, which still fits. One second more would enter the
  // year 10000, so the result stops at 23:59:59.999999999, as it does for the largest 64-bit
  // number.
  const Case cases[] = {
      {"60", "2024-01-01T10:01:00.25+05:30"},
      {"86400", "2024-01-02T10:00:00.25+05:30"},
      {"31622400", "2025-01-01T10:00:00.25+05:30"},  // 2024 has 366 days
      {"251698197599", "9999-12-31T23:59:59.25+05:30"},
      {"251698197600", "9999-12-31T23:59:59.999999999+05:30"},
      {"9223372036854775807", "9999-12-31T23:59:59.999999999+05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_age);
    CookieJar jar;
    ASSERT_TRUE(jar.set_from_header(fmt::format("a=1; Max-Age={}", c.max_age),
                                    url("http://h.test/"), now));
    EXPECT_EQ(expiry_text(jar.cookies().front()), c.expires);
  }
}

// --- Dates and Max-Age -----------------------------------------------------------------------

TEST(CookieDate, ReadsDayMonthYearAndTimeOnly) {
  struct Case {
    const char* text;
    bool parses;
    // The zeros fill the rows that do not parse, where the fields are not compared.
    std::int32_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  };
  // The year is taken as written, so "15" is the year 15 and no century is added. The zone is
  // ignored: PST gives the same time as GMT. One leading word ending in a comma may be skipped,
  // not two. Seconds are lenient only when unreadable: "07:28:zz" counts as 0, while a readable
  // but impossible 60 refuses the date. Days are checked against the calendar, so 29 Feb passes in
  // 2000 and 2024 but not in 1900 or 2023.
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", true, 2015, 10, 21, 7, 28, 0},
      {"21 Oct 2015 07:28 GMT", true, 2015, 10, 21, 7, 28, 0},
      {"21 oct 2015 7:8:9", true, 2015, 10, 21, 7, 8, 9},
      {"Thursday, 21 OCT 2015 07:28:00 PST", true, 2015, 10, 21, 7, 28, 0},
      {"x, y, 21 Oct 2015 07:28:00", false},
      {"  21   Oct\t2015\u00a007:28:00  ", true, 2015, 10, 21, 7, 28, 0},
      {"21 Oct 2015 07:28:zz", true, 2015, 10, 21, 7, 28, 0},
      {"21 Oct 2015 07:28:05:99 GMT extra", true, 2015, 10, 21, 7, 28, 5},
      {"+21 Oct +2015 +07:+28", true, 2015, 10, 21, 7, 28, 0},
      {"21 Oct 15 07:28:00", true, 15, 10, 21, 7, 28, 0},
      {"21 Oct -44 07:28:00", true, -44, 10, 21, 7, 28, 0},
      {"29 Feb 2024 00:00", true, 2024, 2, 29, 0, 0, 0},
      {"29 Feb 2000 00:00", true, 2000, 2, 29, 0, 0, 0},
      {"31 Dec 9999 23:59:59", true, 9999, 12, 31, 23, 59, 59},
      {"1 Jan -9999 00:00", true, -9999, 1, 1, 0, 0, 0},
      {"29 Feb 2023 00:00", false},
      {"29 Feb 1900 00:00", false},
      {"Wed, 30 Feb 2015 07:28:00 GMT", false},
      {"31 Apr 2015 07:28", false},
      {"0 Oct 2015 07:28", false},
      {"256 Oct 2015 07:28", false},
      {"-1 Oct 2015 07:28", false},
      {"21 October 2015 07:28", false},
      {"21 10 2015 07:28", false},
      {"21 Oct 10000 07:28", false},
      {"21 Oct 2015 24:00", false},
      {"21 Oct 2015 07:60", false},
      {"21 Oct 2015 07:28:60", false},
      {"21 Oct 2015 07", false},
      {"21 Oct 2015 :28", false},
      {"21 Oct 2015 256:00", false},
      {"Wed, 21-Oct-2015 07:28:00 GMT", false},
      {"Wed,21 Oct 2015 07:28:00", false},
      {"21 Oct 2015", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = api_engine::cookie::parse::parse_cookie_date(c.text);
    // Fatal on a mismatch, so the fields below are read only from a date that exists and was
    // expected.
    ASSERT_EQ(date.has_value(), c.parses);
    if (!date) continue;
    EXPECT_EQ(date->year(), c.year);
    EXPECT_EQ(date->month(), c.month);
    EXPECT_EQ(date->day(), c.day);
    EXPECT_EQ(date->hour(), c.hour);
    EXPECT_EQ(date->minute(), c.minute);
    EXPECT_EQ(date->second(), c.second);
    EXPECT_EQ(date->nanosecond(), 0u);
    // The offset is zero whatever zone the text named, so the fields above are to be read as UTC.
    EXPECT_EQ(date->offset_hours(), 0);
  }
}

TEST(CookieMaxAge, IsAWholeSignedDecimalOrNothing) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // The whole text must be one number with at most one sign: "6x", "+-1" and " 6" give nothing.
  // Both ends of the 64-bit range are accepted, and one step beyond either end gives nothing
  // instead of being clamped. Negative values and zero are read normally; what they mean is
  // decided by the jar.
  const Case cases[] = {
      {"60", 60},
      {"+60", 60},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"6x", std::nullopt},
      {"1.5", std::nullopt},
      {" 6", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so a row expecting nothing fails if the parser returns 0.
    EXPECT_EQ(api_engine::cookie::parse::parse_max_age(c.text), c.seconds);
  }
}

// --- Matching and the Cookie header --------------------------------------------------------------

TEST(CookieJarHeader, SendsTheCookiesWhoseDomainPathAndSchemeMatch) {
  // Each cookie varies one condition: d is open to subdomains of b.c, h is bound to a.b.c, p and q
  // differ in the final slash of their path, and s needs a secure scheme. Names are in creation
  // order, which is also the order in the expected headers.
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("d=1; Domain=b.c", url("http://a.b.c/"), kNow));
  ASSERT_TRUE(jar.set_from_header("h=1", url("http://a.b.c/"), kNow));
  ASSERT_TRUE(jar.set_from_header("p=1; Path=/x", url("http://a.b.c/"), kNow));
  ASSERT_TRUE(jar.set_from_header("q=1; Path=/x/", url("http://a.b.c/"), kNow));
  ASSERT_TRUE(jar.set_from_header("s=1; Secure", url("https://a.b.c/"), kNow));

  struct Case {
    const char* to;
    const char* header;
  };
  // A path matches on whole segments: /x covers /x and /x/y but not /xy, while /x/ does not cover
  // /x itself. Hosts ignore case and paths do not. The secure cookie goes to https but not to wss,
  // and xb.c gets nothing because a domain must match at a dot.
  const Case cases[] = {
      {"http://b.c/", "d=1"},
      {"http://x.b.c/", "d=1"},
      {"http://xb.c/", "<none>"},
      {"http://c/", "<none>"},
      {"http://a.b.c/", "d=1; h=1"},
      {"http://A.B.C/", "d=1; h=1"},
      {"http://sub.a.b.c/", "d=1"},
      {"http://a.b.c/x", "d=1; h=1; p=1"},
      {"http://a.b.c/x/", "d=1; h=1; p=1; q=1"},
      {"http://a.b.c/x/y?z#f", "d=1; h=1; p=1; q=1"},
      {"http://a.b.c/xy", "d=1; h=1"},
      {"http://a.b.c/X", "d=1; h=1"},
      {"https://a.b.c/", "d=1; h=1; s=1"},
      {"https://a.b.c/x/y", "d=1; h=1; p=1; q=1; s=1"},
      {"ws://a.b.c/", "d=1; h=1"},
      {"wss://a.b.c/", "d=1; h=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(header(jar, c.to), c.header);
  }
  // The pair form must pick the same cookies in the same order as the header. The path /x leaves
  // out q, whose path is /x/.
  const auto pairs = jar.cookies_for(url("https://a.b.c/x"), kNow);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"d", "1"}, {"h", "1"}, {"p", "1"}, {"s", "1"}};
  EXPECT_EQ(pairs, expected);
}

// Both jars hold the same two cookies and are asked for the same URL, and only the order of
// storing differs, so a sort by path length would fail one of them.
TEST(CookieJarHeader, OrdersByCreationNotByPathLength) {
  CookieJar first_short;
  ASSERT_TRUE(first_short.set_from_header("a=1; Path=/", url("http://h.test/"), kNow));
  ASSERT_TRUE(first_short.set_from_header("b=1; Path=/x", url("http://h.test/"), kNow));
  EXPECT_EQ(header(first_short, "http://h.test/x/y"), "a=1; b=1");

  CookieJar first_long;
  ASSERT_TRUE(first_long.set_from_header("b=1; Path=/x", url("http://h.test/"), kNow));
  ASSERT_TRUE(first_long.set_from_header("a=1; Path=/", url("http://h.test/"), kNow));
  EXPECT_EQ(header(first_long, "http://h.test/x/y"), "b=1; a=1");

  // Restored cookies are ordered by their numbers, not by their place in the list.
  CookieJar restored;
  // The cookie numbered 9 is listed first, yet the one numbered 2 must be sent first.
  restored.restore({
      Cookie{.name = "late", .value = "1", .domain = "h.test", .path = "/", .created = 9},
      Cookie{.name = "early", .value = "1", .domain = "h.test", .path = "/", .created = 2},
  });
  EXPECT_EQ(header(restored, "http://h.test/"), "early=1; late=1");
}

TEST(CookieJarHeader, DomainCookiesNeverSpreadAcrossAddresses) {
  const Cookie domain_cookie{.name = "a", .value = "1", .domain = "0.0.1", .host_only = false};
  struct Case {
    const char* host;
    bool admitted;
  };
  // The identical host is still admitted; what is ruled out is treating a longer address as a
  // subdomain.
  const Case cases[] = {
      {"0.0.1", true},
      {"10.0.0.1", false},
      {"192.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(domain_cookie.matches_host(c.host), c.admitted);
  }
  // The contrast with real names: here the suffix rule applies, at a dot and without regard to
  // case.
  const Cookie name_cookie{.name = "a", .value = "1", .domain = "b.c", .host_only = false};
  EXPECT_TRUE(name_cookie.matches_host("X.B.C"));
  EXPECT_FALSE(name_cookie.matches_host("xb.c"));
  // Host-only admits the same name in any case but no subdomain.
  const Cookie host_cookie{.name = "a", .value = "1", .domain = "b.c", .host_only = true};
  EXPECT_TRUE(host_cookie.matches_host("B.c"));
  EXPECT_FALSE(host_cookie.matches_host("x.b.c"));
}

// --- Expiry, replacement and deletion -----------------------------------------------------------

TEST(CookieJarExpiry, ACookieIsGoneFromTheMomentItExpiresWhateverTheOffset) {
  struct Case {
    const char* expires;
    bool alive;
  };
  // now is 2024-01-01T00:00:00Z.
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", false},
      {"2024-01-01T00:00:00.000000001Z", true},
      {"2023-12-31T23:59:59.999999999Z", false},
      {"2024-01-01T01:00:00+02:00", false},  // 23:00 the day before
      {"2024-01-01T01:00:00+01:00", false},  // exactly now
      {"2023-12-31T23:30:00-01:00", true},   // 00:30
      {"9999-12-31T23:59:59Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    CookieJar jar;
    // Restored instead of read from a line, because the dates of Set-Cookie have no fractions or
    // offsets. The second cookie has no expiry and shows that the expired one is taken out alone.
    jar.restore({Cookie{.name = "a", .value = "1", .domain = "h.test", .path = "/",
                        .expires = at(c.expires)},
                 Cookie{.name = "keep", .value = "1", .domain = "h.test", .path = "/",
                        .created = 1}});
    // Checked before anything is removed: the header must already leave out an expired cookie that
    // the jar still holds.
    EXPECT_EQ(header(jar, "http://h.test/"), c.alive ? "a=1; keep=1" : "keep=1");
    // Reading the header leaves the jar alone; this call is what drops the expired cookie from it.
    jar.remove_expired(kNow);
    ASSERT_EQ(jar.cookies().size(), c.alive ? 2u : 1u);
    EXPECT_EQ(jar.cookies().back().name, "keep");
  }
}

// A past Expires differs from a Max-Age below one: the cookie is stored in place of the old one
// and merely not sent, whereas Max-Age would delete and store nothing.
TEST(CookieJarExpiry, AnAlreadyExpiredCookieReplacesItsNamesakeAndIsNotSent) {
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("a=1", url("http://h.test/"), kNow));
  ASSERT_TRUE(jar.set_from_header("a=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                                  url("http://h.test/"), kNow));
  ASSERT_EQ(jar.cookies().size(), 1u);
  EXPECT_EQ(jar.cookies().front().value, "2");
  EXPECT_EQ(header(jar, "http://h.test/"), "<none>");
}

TEST(CookieJarReplace, AReplacementTakesANewNumberAndGoesLast) {
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("a=1", url("http://h.test/"), kNow));
  ASSERT_TRUE(jar.set_from_header("b=1", url("http://h.test/"), kNow));
  EXPECT_EQ(header(jar, "http://h.test/"), "a=1; b=1");
  // The old cookie is removed and the new one appended, so a takes number 2 after b's 1 and moves
  // from first to last in the header.
  ASSERT_TRUE(jar.set_from_header("a=2; HttpOnly", url("http://h.test/"), kNow));
  EXPECT_EQ(header(jar, "http://h.test/"), "b=1; a=2");
  ASSERT_EQ(jar.cookies().size(), 2u);
  EXPECT_EQ(jar.cookies()[1].name, "a");
  // The numbers 0 and 1 went to the first two cookies; the 0 is not reused.
  EXPECT_EQ(jar.cookies()[1].created, 2u);
  EXPECT_TRUE(jar.cookies()[1].http_only);
  EXPECT_EQ(jar.next_created(), 3u);

  // Another path is another cookie; host-only or not is no part of what a cookie is.
  ASSERT_TRUE(jar.set_from_header("a=3; Path=/x", url("http://h.test/"), kNow));
  // Replaces a=2 and not a=3: name, domain h.test and path / are the same, and the change from
  // host-only to domain cookie does not make it a new one.
  ASSERT_TRUE(jar.set_from_header("a=4; Domain=h.test", url("http://h.test/"), kNow));
  EXPECT_EQ(header(jar, "http://h.test/x"), "b=1; a=3; a=4");
  EXPECT_FALSE(jar.cookies().back().host_only);
  // Names are compared exactly.
  ASSERT_TRUE(jar.set_from_header("A=5", url("http://h.test/"), kNow));
  // Left are b, the a for /x, the a for / and the A. Had A replaced a, there would be three.
  EXPECT_EQ(jar.cookies().size(), 4u);
}

TEST(CookieJarReplace, ARestoredDuplicateGoesWithItsNamesake) {
  CookieJar jar;
  // Restoring does not merge duplicates, so two cookies with the same name, domain and path can
  // sit in the jar until one is set again.
  jar.restore({Cookie{.name = "a", .value = "1", .domain = "h.test", .path = "/", .created = 0},
               Cookie{.name = "b", .value = "1", .domain = "h.test", .path = "/", .created = 1},
               Cookie{.name = "a", .value = "1", .domain = "h.test", .path = "/", .created = 2}});
  ASSERT_TRUE(jar.set_from_header("a=2", url("http://h.test/"), kNow));
  EXPECT_EQ(header(jar, "http://h.test/"), "b=1; a=2");
  // Both old entries went with the one replacement. Removing just the first match would leave
  // three.
  EXPECT_EQ(jar.cookies().size(), 2u);
}

TEST(CookieJarDelete, MaxAgeBelowOneDeletesOnlyTheSameNameDomainAndPath) {
  // Zero, an ordinary negative and the smallest 64-bit number must act alike; the last would
  // overflow if it were simply added to or negated.
  for (const char* max_age : {"0", "-5", "-9223372036854775808"}) {
    SCOPED_TRACE(max_age);
    CookieJar jar;
    // Four cookies, of which one is the target. The others differ from it in path, in host or in
    // name, so a deletion that ignores any of the three would take too much.
    ASSERT_TRUE(jar.set_from_header("a=1", url("http://h.test/"), kNow));
    ASSERT_TRUE(jar.set_from_header("a=1; Path=/x", url("http://h.test/"), kNow));
    ASSERT_TRUE(jar.set_from_header("a=1", url("http://x.h.test/"), kNow));
    ASSERT_TRUE(jar.set_from_header("b=1", url("http://h.test/"), kNow));
    // Returns true although nothing is stored: the result says that the line was accepted, not
    // that the jar gained a cookie.
    EXPECT_TRUE(jar.set_from_header(fmt::format("a=gone; Max-Age={}", max_age),
                                    url("http://h.test/"), kNow));
    // What remains of a here is the cookie for /x; the one for / is gone.
    EXPECT_EQ(header(jar, "http://h.test/x"), "a=1; b=1");
    EXPECT_EQ(header(jar, "http://x.h.test/"), "a=1");
    // Nothing is stored for the deletion, and it uses no creation number.
    ASSERT_EQ(jar.cookies().size(), 3u);
    EXPECT_EQ(jar.cookies().front().path, "/x");
    EXPECT_EQ(jar.cookies().back().name, "b");
    // The four stored cookies used the numbers 0 to 3, and the deletion leaves the next at 4.
    EXPECT_EQ(jar.next_created(), 4u);
    // With no namesake there is nothing to remove, and still nothing is stored.
    EXPECT_TRUE(jar.set_from_header(fmt::format("c=new; Max-Age={}", max_age),
                                    url("http://h.test/"), kNow));
    EXPECT_EQ(jar.cookies().size(), 3u);
    EXPECT_EQ(jar.next_created(), 4u);
  }
}

// A deletion passes the same checks as a cookie to be stored, so a line that could not have set
// this cookie cannot remove it either.
TEST(CookieJarDelete, ADeletionThatBreaksARuleIsRefused) {
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("__Secure-a=1; Secure", url("https://h.test/"), kNow));
  // Refused for the name prefix, which demands the Secure attribute. The next line has the
  // attribute but comes over plain HTTP.
  EXPECT_FALSE(jar.set_from_header("__Secure-a=1; Max-Age=0", url("https://h.test/"), kNow));
  EXPECT_FALSE(jar.set_from_header("__Secure-a=1; Secure; Max-Age=0", url("http://h.test/"), kNow));
  EXPECT_EQ(jar.cookies().size(), 1u);
  EXPECT_TRUE(jar.set_from_header("__Secure-a=1; Secure; Max-Age=0", url("https://h.test/"), kNow));
  EXPECT_TRUE(jar.cookies().empty());
}

// --- Restore ----------------------------------------------------------------------------------

TEST(CookieJarRestore, TakesTheListAsGivenAndNumbersOnFromItsLargest) {
  CookieJar jar;
  ASSERT_TRUE(jar.set_from_header("old=1", url("http://h.test/"), kNow));
  // Replaces the content instead of adding to it, so an empty list empties the jar and the
  // numbering starts over at 0.
  jar.restore({});
  EXPECT_TRUE(jar.cookies().empty());
  EXPECT_EQ(jar.next_created(), 0u);

  // The larger number comes first on purpose: the next number must follow the maximum, not the
  // last entry.
  const std::vector<Cookie> list = {
      Cookie{.name = "x", .value = "1", .domain = "b.c", .path = "/p", .created = 41,
             .host_only = false, .secure = true},
      Cookie{.name = "y", .value = "2", .domain = "h.test", .path = "/", .created = 3},
  };
  jar.restore(list);
  // The given order is kept even though it disagrees with the creation numbers; sorting by number
  // happens when a header is built.
  EXPECT_EQ(jar.cookies(), list);
  // The largest restored number is 41, so the next is 42. Starting lower could give two cookies
  // the same number and blur their order.
  EXPECT_EQ(jar.next_created(), 42u);
  ASSERT_TRUE(jar.set_from_header("z=1", url("http://h.test/"), kNow));
  EXPECT_EQ(jar.cookies().back().created, 42u);
  // The secure flag and the open domain must survive the restore: the cookie goes to a subdomain
  // of b.c, over https, under its path /p.
  EXPECT_EQ(header(jar, "https://a.b.c/p"), "x=1");
}

// --- Limits ------------------------------------------------------------------------------------

// Stores `count` cookies named {prefix}0, {prefix}1, ... for `from`.
void fill(CookieJar& jar, const std::string& from, const std::string& prefix, std::size_t count,
          const std::string& attributes = "") {
  // Stored in counting order, so the cookie ending in 0 is the oldest of its batch and the first
  // that a limit should evict.
  for (std::size_t i = 0; i < count; ++i) {
    // A fatal failure leaves this helper but not the calling test, which then goes on with a jar
    // that is not full.
    ASSERT_TRUE(jar.set_from_header(fmt::format("{}{}=1{}", prefix, i, attributes), url(from),
                                    kNow));
  }
}

// Compares the stored domain exactly and ignores the path, so the tests name the host for
// host-only cookies and the Domain value for the others.
bool holds(const CookieJar& jar, const std::string& name, const std::string& domain) {
  for (const Cookie& c : jar.cookies()) {
    if (c.name == name && c.domain == domain) return true;
  }
  return false;
}

TEST(CookieJarLimits, ASiteKeepsItsNewestCookiesAcrossItsSubdomains) {
  // The site is example.co.uk, since co.uk is a public suffix. Its cookies from a, b and the
  // shared domain add up to 100 + 79 + 1 = 180, exactly the limit. The five of other.test are
  // older still, so they would go first if the limit looked at the whole jar.
  CookieJar jar;
  fill(jar, "http://other.test/", "o", 5);
  fill(jar, "http://a.example.co.uk/", "a", 100);
  fill(jar, "http://b.example.co.uk/", "b", 79);
  ASSERT_TRUE(jar.set_from_header("d=1; Domain=example.co.uk", url("http://b.example.co.uk/"),
                                  kNow));
  EXPECT_EQ(jar.cookies().size(), 5 + kMaxCookiesPerDomain);
  // The 181st and 182nd cookies of the site push out its two oldest, a0 and a1, even though the
  // new ones come from other hosts than a.
  ASSERT_TRUE(jar.set_from_header("e=1", url("http://example.co.uk/"), kNow));
  ASSERT_TRUE(jar.set_from_header("f=1", url("http://b.example.co.uk/"), kNow));
  EXPECT_EQ(jar.cookies().size(), 5 + kMaxCookiesPerDomain);
  EXPECT_FALSE(holds(jar, "a0", "a.example.co.uk"));
  EXPECT_FALSE(holds(jar, "a1", "a.example.co.uk"));
  EXPECT_TRUE(holds(jar, "a2", "a.example.co.uk"));
  EXPECT_TRUE(holds(jar, "e", "example.co.uk"));
  EXPECT_TRUE(holds(jar, "f", "b.example.co.uk"));
  EXPECT_TRUE(holds(jar, "o0", "other.test"));
  // The jar's order of storing survives eviction.
  EXPECT_EQ(jar.cookies()[5].name, "a2");
}

TEST(CookieJarLimits, SitesUnderAPublicSuffixAreCountedApart) {
  CookieJar jar;
  // Filled to the limit on purpose: if github.io counted as one site, the ten cookies of the
  // second host would push out x0 to x9.
  fill(jar, "http://one.github.io/", "x", kMaxCookiesPerDomain);
  fill(jar, "http://two.github.io/", "y", 10);
  // Addresses have no parent domain, so these two count as a site each, although their text looks
  // related.
  fill(jar, "http://10.0.0.1/", "i", 10);
  fill(jar, "http://10.0.0.2/", "j", 10);
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerDomain + 30);
  EXPECT_TRUE(holds(jar, "x0", "one.github.io"));
}

TEST(CookieJarLimits, ExpiredCookiesGoBeforeLiveOnes) {
  CookieJar jar;
  fill(jar, "http://h.test/", "c", 100);
  ASSERT_TRUE(jar.set_from_header("dead=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                                  url("http://h.test/"), kNow));
  // 100 live cookies, the dead one and these 79 make 180, so the next cookie is the first to
  // exceed the limit.
  fill(jar, "http://h.test/", "d", kMaxCookiesPerDomain - 101);
  ASSERT_EQ(jar.cookies().size(), kMaxCookiesPerDomain);
  ASSERT_TRUE(jar.set_from_header("new=1", url("http://h.test/"), kNow));
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerDomain);
  // Expiry outranks age: dead is newer than c0 to c99 and still goes first. With no expired cookie
  // left, the next eviction falls back to the oldest, c0.
  EXPECT_FALSE(holds(jar, "dead", "h.test"));
  EXPECT_TRUE(holds(jar, "c0", "h.test"));
  ASSERT_TRUE(jar.set_from_header("newer=1", url("http://h.test/"), kNow));
  EXPECT_FALSE(holds(jar, "c0", "h.test"));
  EXPECT_TRUE(holds(jar, "c1", "h.test"));
}

TEST(CookieJarLimits, ReplacingAtTheLimitEvictsNothing) {
  CookieJar jar;
  fill(jar, "http://h.test/", "c", kMaxCookiesPerDomain);
  // The namesake is taken out before the limit matters, so the count stays at the limit and c1, by
  // then the oldest, must not be evicted.
  ASSERT_TRUE(jar.set_from_header("c0=2", url("http://h.test/"), kNow));
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerDomain);
  EXPECT_EQ(jar.cookies().back().name, "c0");
  EXPECT_EQ(jar.cookies().back().value, "2");
  EXPECT_TRUE(holds(jar, "c1", "h.test"));
}

TEST(CookieJarLimits, TheWholeJarKeepsItsNewestCookies) {
  CookieJar jar;
  // Below the limit of 180 for one site, so the total alone can cause the evictions that follow.
  const std::size_t per_site = 150;
  const std::size_t sites = kMaxCookies / per_site;  // exactly at the limit
  for (std::size_t s = 0; s < sites; ++s) fill(jar, fmt::format("http://s{}.test/", s), "c", per_site);
  // Confirms that the division above left no remainder; otherwise the three cookies added next
  // might still fit.
  ASSERT_EQ(jar.cookies().size(), kMaxCookies);
  // Three cookies over the total push out the three oldest in the whole jar, c0 to c2 of the first
  // site, although that site is within its own limit.
  fill(jar, "http://late.test/", "n", 3);
  EXPECT_EQ(jar.cookies().size(), kMaxCookies);
  EXPECT_FALSE(holds(jar, "c0", "s0.test"));
  EXPECT_FALSE(holds(jar, "c2", "s0.test"));
  EXPECT_TRUE(holds(jar, "c3", "s0.test"));
  EXPECT_TRUE(holds(jar, "n2", "late.test"));
}

TEST(CookieJarLimits, ARestoredListOverTheLimitsLosesItsOldest) {
  std::vector<Cookie> list;
  // Numbered from the back, so the oldest sit at the end of the list.
  for (std::uint64_t i = 0; i < kMaxCookiesPerDomain + 20; ++i) {
    // Numbers run against the list: with the limit at 180, c0 gets 200 and c199 gets 1. Evicting
    // from the front of the list would therefore remove the wrong cookies.
    list.push_back(Cookie{.name = fmt::format("c{}", i), .value = "1", .domain = "h.test",
                          .path = "/", .created = kMaxCookiesPerDomain + 20 - i});
  }
  // One cookie of another site, to show that the excess is taken from h.test alone.
  list.push_back(Cookie{.name = "o", .value = "1", .domain = "other.test", .path = "/"});
  CookieJar jar;
  jar.restore(list);
  // Of 200 cookies, 180 remain, plus the one of the other site, so the limits apply to a restored
  // list as well as to single lines.
  EXPECT_EQ(jar.cookies().size(), kMaxCookiesPerDomain + 1);
  // One past the largest number, 200, which belongs to c0.
  EXPECT_EQ(jar.next_created(), kMaxCookiesPerDomain + 21);
  EXPECT_TRUE(holds(jar, "c0", "h.test"));
  // The boundary: c179 carries number 21 and is the oldest kept, while c180 carries 20 and is the
  // newest of the twenty evicted.
  EXPECT_TRUE(holds(jar, fmt::format("c{}", kMaxCookiesPerDomain - 1), "h.test"));
  EXPECT_FALSE(holds(jar, fmt::format("c{}", kMaxCookiesPerDomain), "h.test"));
  EXPECT_TRUE(holds(jar, "o", "other.test"));
}

}  // namespace
