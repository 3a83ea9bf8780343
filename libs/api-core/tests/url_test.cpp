/*
 * Checks URL parsing, resolving, editing and serialising, together with the form and percent
 * codecs and the JSON form of Url. Most tests parse a text, act on the result and compare href()
 * or single components with fixed strings. Several parse the href again and require an equal Url,
 * which ties the setters and the serialiser to the parser: whatever they write, the parser must
 * read back unchanged. Special schemes such as http and file follow other rules than unknown ones,
 * so many tables pair an http row with an sc row. The tests share the Case type but no mutable
 * state.
 */
#include "api_core/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/json/document.hpp"

namespace api_core::url {
namespace QUENLADE_FILE_ID {

using namespace std::string_view_literals;

// Expected hrefs were produced once by Node's URL class (the reference this layer follows) and
// pasted here; a case that Node refuses has an empty href and the reason this layer gives.
// An empty base means the input is parsed on its own.
struct Case {
  // Inputs that contain a NUL byte need the sv suffix in the table. A view built from a plain
  // literal ends at the first NUL, so such an input would be cut short without any error.
  std::string_view input;
  std::string_view base;
  std::string_view href;
  std::string_view reason;
};

const Case kCases[] = {
    // scheme and host are lower-cased, default ports dropped, an empty special path becomes "/"
    {"HTTP://EXAMPLE.com:80/a/../b", "", "http://example.com/b", ""},
    {"http://example.com", "", "http://example.com/", ""},
    {"https://example.com:443/", "", "https://example.com/", ""},
    {"https://example.com:8443/x", "", "https://example.com:8443/x", ""},
    {"ws://h:80/", "", "ws://h/", ""},
    {"wss://h:443", "", "wss://h/", ""},
    {"ws://h:443", "", "ws://h:443/", ""},
    {"ftp://h:21/", "", "ftp://h/", ""},
    {"ftp://h:22/", "", "ftp://h:22/", ""},
    {"http://h:0/", "", "http://h:0/", ""},
    {"http://h:65535/", "", "http://h:65535/", ""},
    {"http://h:00080/", "", "http://h/", ""},
    {"http://h:/", "", "http://h/", ""},
    {"http://ExAmPlE.CoM/PaTh", "", "http://example.com/PaTh", ""},
    {"http://example.com./", "", "http://example.com./", ""},
    // surrounding C0 controls and spaces are trimmed, tabs and newlines dropped anywhere
    {"  http://h/  ", "", "http://h/", ""},
    {"\000\037 http://h/ \001"sv, "", "http://h/", ""},
    {"ht\ttp://h\n/p\rath", "", "http://h/path", ""},
    {"x\ty", "http://h/a", "http://h/xy", ""},
    // dot segments, plain and percent-encoded
    {"http://h/a/./b/.", "", "http://h/a/b/", ""},
    {"http://h/a/b/..", "", "http://h/a/", ""},
    {"http://h/a/b/../../../../c", "", "http://h/c", ""},
    {"http://h/%2e/a", "", "http://h/a", ""},
    {"http://h/a/%2E%2e/b", "", "http://h/b", ""},
    {"http://h/a/.%2e/b", "", "http://h/b", ""},
    {"http://h/a%2Fb/..", "", "http://h/", ""},
    {"http://h/..", "", "http://h/", ""},
    // backslashes count as slashes in special URLs only
    {"http:\\\\h\\p", "", "http://h/p", ""},
    {"http://h\\a\\b", "", "http://h/a/b", ""},
    {"http://h/?a\\b", "", "http://h/?a\\b", ""},
    // percent-encoding of each component
    {"http://h/a b/c\"d<e>f`g{h}i|j^k", "", "http://h/a%20b/c%22d%3Ce%3Ef%60g%7Bh%7Di|j^k", ""},
    {"http://h/?a b\"c<d>e'f#g", "", "http://h/?a%20b%22c%3Cd%3Ee%27f#g", ""},
    {"https://h/?a'b", "", "https://h/?a%27b", ""},
    {"sc://h/?a'b", "", "sc://h/?a'b", ""},
    {"http://h/#a b\"c<d>e`f", "", "http://h/#a%20b%22c%3Cd%3Ee%60f", ""},
    {"http://h/%zz%", "", "http://h/%zz%", ""},
    {"http://h/#%zz%", "", "http://h/#%zz%", ""},
    {"http://h/\000\037\177"sv, "", "http://h/%00%1F%7F", ""},
    {"http://h/?\000\177"sv, "", "http://h/?%00%7F", ""},
    {"http://ü.com:8080/ä?ö#ü", "", "http://xn--tda.com:8080/%C3%A4?%C3%B6#%C3%BC", ""},
    {"http://h/€", "", "http://h/%E2%82%AC", ""},
    {"http://h/😀", "", "http://h/%F0%9F%98%80", ""},
    {"http://h/a?b?c#d#e", "", "http://h/a?b?c#d#e", ""},
    {"http://h?", "", "http://h/?", ""},
    {"http://h#", "", "http://h/#", ""},
    // user information
    {"http://user:pass@h/", "", "http://user:pass@h/", ""},
    {"http://:pass@h/", "", "http://:pass@h/", ""},
    {"http://:@h/", "", "http://h/", ""},
    {"http://us er:pa ss@h/", "", "http://us%20er:pa%20ss@h/", ""},
    {"http://a@b@c/", "", "http://a%40b@c/", ""},
    {"http://a:b:c@h/", "", "http://a:b%3Ac@h/", ""},
    {"http://u;s=e@h/", "", "http://u%3Bs%3De@h/", ""},
    {"http://user:p%40ss@h/", "", "http://user:p%40ss@h/", ""},
    {"http://ü:ö@h/", "", "http://%C3%BC:%C3%B6@h/", ""},
    {"non-special://test:@test/x", "", "non-special://test@test/x", ""},
    // IPv6 hosts, compressed and in brackets
    {"http://[::1]:8080/", "", "http://[::1]:8080/", ""},
    {"http://[2001:DB8:0:0:0:0:0:1]/", "", "http://[2001:db8::1]/", ""},
    {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/", ""},
    {"http://[1:0:0:0:1:0:0:1]/", "", "http://[1::1:0:0:1]/", ""},
    {"http://[0:0:0:0:0:0:0:0]/", "", "http://[::]/", ""},
    {"http://[::ffff:1.2.3.4]/", "", "http://[::ffff:102:304]/", ""},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", "", "http://[1:2:3:4:5:6:102:304]/", ""},
    {"http://[::1:2:3:4:5:6:7]/", "", "http://[0:1:2:3:4:5:6:7]/", ""},
    {"http://[1:2:3:4:5:6:7::]/", "", "http://[1:2:3:4:5:6:7:0]/", ""},
    {"sc://[::1]/", "", "sc://[::1]/", ""},
    // IPv4 hosts in every numeric form
    {"http://0x7f.1/", "", "http://127.0.0.1/", ""},
    {"http://0x7f.0.0.1/", "", "http://127.0.0.1/", ""},
    {"http://127.1/", "", "http://127.0.0.1/", ""},
    {"http://2130706433/", "", "http://127.0.0.1/", ""},
    {"http://017700000001/", "", "http://127.0.0.1/", ""},
    {"http://0300.0250.1.1/", "", "http://192.168.1.1/", ""},
    {"http://0xffffffff/", "", "http://255.255.255.255/", ""},
    {"http://1.2.3.4./", "", "http://1.2.3.4/", ""},
    {"http://0/", "", "http://0.0.0.0/", ""},
    {"http://09.foo/", "", "http://09.foo/", ""},
    {"http://1.2.3.4../", "", "http://1.2.3.4../", ""},
    // domains: IDNA, punycode, percent-decoding
    {"http://faß.de/", "", "http://xn--fa-hia.de/", ""},
    {"http://例え。jp/", "", "http://xn--r8jz45g.jp/", ""},
    {"http://ÉXAMPLE.com/", "", "http://xn--xample-9ua.com/", ""},
    {"http://Ｅｘａｍｐｌｅ.com/", "", "http://example.com/", ""},
    {"http://XN--TDA.com/", "", "http://xn--tda.com/", ""},
    {"http://ab--c.com/", "", "http://ab--c.com/", ""},
    {"http://-ü.com/", "", "http://xn----eha.com/", ""},
    {"http://ex%41mple/", "", "http://example/", ""},
    {"http://a..b/", "", "http://a..b/", ""},
    // opaque hosts of other schemes keep their case and percent-encode
    {"sc://H/P", "", "sc://H/P", ""},
    {"sc://ü/", "", "sc://%C3%BC/", ""},
    {"sc://a%20b/", "", "sc://a%20b/", ""},
    {"sc://h", "", "sc://h", ""},
    {"sc:///x", "", "sc:///x", ""},
    {"sc://h:80/", "", "sc://h:80/", ""},
    // opaque paths
    {"mailto:a@b.c", "", "mailto:a@b.c", ""},
    {"data:text/plain,a b ?x", "", "data:text/plain,a b ?x", ""},
    {"sc:a b  #f", "", "sc:a b  #f", ""},
    {"sc:x/../y", "", "sc:x/../y", ""},
    {"javascript:/../x", "", "javascript:/x", ""},
    {"urn:isbn:123", "", "urn:isbn:123", ""},
    // a path that would read back as an authority gets "/."
    {"sc:/..//x", "", "sc:/.//x", ""},
    {"sc://h/..//x", "", "sc://h//x", ""},
    // file URLs
    {"file:///etc/passwd", "", "file:///etc/passwd", ""},
    {"file://localhost/etc", "", "file:///etc", ""},
    {"file://LOCALHOST/etc", "", "file:///etc", ""},
    {"file://host/share/x", "", "file://host/share/x", ""},
    {"file:/x", "", "file:///x", ""},
    {"file:x", "", "file:///x", ""},
    {"file:c:\\x\\y", "", "file:///c:/x/y", ""},
    {"file:///C|/x", "", "file:///C:/x", ""},
    {"file://C:/x", "", "file:///C:/x", ""},
    {"file:///C:/x/../../..", "", "file:///C:/", ""},
    {"file:///../x", "", "file:///x", ""},
    {"file://1.2.3.4/x", "", "file://1.2.3.4/x", ""},
    {"file://ex%41mple/x", "", "file://example/x", ""},
    {"file:", "", "file:///", ""},
    {"file:?q", "", "file:///?q", ""},
    {"FILE:///X", "", "file:///X", ""},
    // relative references against a base
    {"/x", "http://h/a/b?q#f", "http://h/x", ""},
    {"x", "http://h/a/b?q#f", "http://h/a/x", ""},
    {"../../../x", "http://h/a/b", "http://h/x", ""},
    {"?y", "http://h/a/b?q#f", "http://h/a/b?y", ""},
    {"#g", "http://h/a/b?q#f", "http://h/a/b?q#g", ""},
    {"", "http://h/a/b?q#f", "http://h/a/b?q", ""},
    {"//other/x", "http://h/a/b", "http://other/x", ""},
    {"///other/x", "http://h/a/b", "http://other/x", ""},
    {"\\\\other\\x", "http://h/a/b", "http://other/x", ""},
    {"http:x", "http://h/a/b", "http://h/a/x", ""},
    {"https:x", "http://h/a/b", "https://x/", ""},
    {"sc:x", "http://h/a/b", "sc:x", ""},
    {"x", "sc://h/a/b", "sc://h/a/x", ""},
    {"\\x", "sc://h/a/b", "sc://h/a/\\x", ""},
    {"#f", "mailto:a@b", "mailto:a@b#f", ""},
    {" x ", "http://h/a/b", "http://h/a/x", ""},
    {"..", "http://h/a/b/", "http://h/a/", ""},
    {"//h:80/x", "http://g/", "http://h/x", ""},
    {"//h:80/x", "sc://g/", "sc://h:80/x", ""},
    {"x", "file:///C:/a/b", "file:///C:/a/x", ""},
    {"/x", "file:///C:/a/b", "file:///C:/x", ""},
    {"C|/x", "file:///a/b", "file:///C:/x", ""},
    {"..", "file:///C:/", "file:///C:/", ""},
    {"x", "file://host/a/b", "file://host/a/x", ""},
    {"file:", "file:///a?q#f", "file:///a?q", ""},
    // failures
    {"http://h:65536/", "", "", "invalid port number"},
    {"http://h:8a/", "", "", "invalid port number"},
    {"http://h:-1/", "", "", "invalid port number"},
    {"sc://h:65536/", "", "", "invalid port number"},
    {"http://[::1", "", "", "invalid IPv6 address"},
    {"http://[::1]x/", "", "", "invalid IPv6 address"},
    {"http://[:1]/", "", "", "invalid IPv6 address"},
    {"http://[1::2::3]/", "", "", "invalid IPv6 address"},
    {"http://[12345::]/", "", "", "invalid IPv6 address"},
    {"http://[1:2:3:4::5:6:7:8]/", "", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", "", "invalid IPv6 address"},
    {"http://[::1.2.3.04]/", "", "", "invalid IPv6 address"},
    {"http://[fe80::1%25eth0]/", "", "", "invalid IPv6 address"},
    {"http://1.2.3.256/", "", "", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "", "", "invalid IPv4 address"},
    {"http://4294967296/", "", "", "invalid IPv4 address"},
    {"http://0x100000000/", "", "", "invalid IPv4 address"},
    {"http://1.0x1000000/", "", "", "invalid IPv4 address"},
    {"http://foo.09/", "", "", "invalid IPv4 address"},
    {"http://1.2.3.08/", "", "", "invalid IPv4 address"},
    {"http://ex ample/", "", "", "invalid domain character"},
    {"http://ex%20ample/", "", "", "invalid domain character"},
    {"http://a%25b/", "", "", "invalid domain character"},
    {"http://a%00b/", "", "", "invalid domain character"},
    {"http://a^b/", "", "", "invalid domain character"},
    {"http://%/", "", "", "invalid domain character"},
    {"sc://a b/", "", "", "invalid domain character"},
    {"sc://a<b/", "", "", "invalid domain character"},
    {"file://a b/x", "", "", "invalid domain character"},
    {"http://xn--a.com/", "", "", "invalid international domain name"},
    {"http://a.אb/", "", "", "invalid international domain name"},
    {"http://%C2%AD/", "", "", "empty host"},
    {"http://user@/", "", "", "empty host"},
    {"http://:80/", "", "", "empty host"},
    {"http:///", "", "", "empty host"},
    {"sc://:80/", "", "", "empty host"},
    {"sc://u@/", "", "", "empty host"},
    {"//", "http://h/", "", "empty host"},
    {"a/b", "", "", "relative URL without a base"},
    {"1ab:x", "", "", "relative URL without a base"},
    {"://x", "", "", "relative URL without a base"},
    {"x", "mailto:a@b", "", "relative URL with a cannot-be-a-base base"},
    {"?q", "mailto:a@b", "", "relative URL with a cannot-be-a-base base"},
};

TEST(UrlParse, AgreesWithTheReferenceParserOnEveryCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "input " << c.input << " base " << c.base);
    // A placeholder that both branches below replace. A default-constructed expected would hold
    // about:blank and look like a successful parse.
    std::expected<Url, ParseError> url = std::unexpected(ParseError(ParseError::Kind::empty_host));
    if (c.base.empty()) {
      url = Url::parse(c.input);
    } else {
      const auto base = Url::parse(c.base);
      // ASSERT returns from the whole test, so a base that does not parse ends the run here and
      // the line below can dereference it.
      ASSERT_TRUE(base.has_value()) << base.error().reason();
      url = base->resolve(c.input);
    }
    if (c.href.empty()) {
      // When this fails there is a Url to print; when it holds, the message with url->href() is
      // not evaluated.
      ASSERT_FALSE(url.has_value()) << url->href();
      EXPECT_EQ(url.error().reason(), c.reason);
      // A refused input has no serialisation, so the checks below do not apply to it.
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().reason();
    EXPECT_EQ(url->href(), c.href);
    // The serialisation is a fixed point: it reads back as the same URL.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().reason();
    EXPECT_EQ(*again, *url);
  }
}

// Where Node's parser strays from the standard, the standard holds. A ".." that empties the path
// of a non-special URL leaves the empty segment that serialises as "/" (Node drops it in these
// cases), and a relative reference against an opaque path must start with "#" (Node appends
// other references to the opaque path).
TEST(UrlParse, FollowsTheStandardWhereTheReferenceParserStrays) {
  // In "../..?q" against "sc:/a/b" the base first loses its last segment b, the first ".." then
  // removes a, and the second finds nothing to remove but still leaves an empty segment, giving
  // "sc:/?q". "c:/.." has the scheme c; a drive letter has a meaning in file URLs alone. "a#b"
  // contains a fragment but does not start with one, so it is refused.
  const Case cases[] = {
      {"sc://h/..", "", "sc://h/", ""},
      {"c:/..", "", "c:/", ""},
      {"..", "sc://h/a", "sc://h/", ""},
      {"../..?q", "sc:/a/b", "sc:/?q", ""},
      {"a#b", "mailto:x", "", "relative URL with a cannot-be-a-base base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input " << c.input << " base " << c.base);
    const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.base)->resolve(c.input);
    if (c.href.empty()) {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().reason(), c.reason);
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().reason();
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

// ICU's UTS #46 bidi rule refuses these labels, which Node maps; refusing is the safe side.
TEST(UrlParse, RefusesMixedDirectionLabelsTheBidiRuleForbids) {
  // Each host breaks the rule in its own way: a Latin label that contains a Hebrew letter, a label
  // that starts with a digit before a Hebrew letter, a label made of one Arabic digit, and a
  // Hebrew label that contains a Latin letter.
  for (const std::string_view text :
       {"http://a\u05D0.com/", "http://1\u05D0.com/", "http://\u0661.com/", "http://a.\u05D0b/"}) {
    const auto url = Url::parse(text);
    ASSERT_FALSE(url.has_value()) << text << " gave " << url->href();
    EXPECT_EQ(url.error().reason(), "invalid international domain name") << text;
  }
  // A right-to-left label that keeps the rule is mapped.
  EXPECT_EQ(Url::parse("http://\u05D0\u05D1.com/").value().href(), "http://xn--4dbc.com/");
}

TEST(UrlParse, ReadsInvalidUtf8AsItsLossyDecoding) {
  // The literal is split because a hex escape takes as many hex digits as follow it: written in
  // one piece, the a would become part of the escape. The invalid byte turns into U+FFFD, whose
  // UTF-8 bytes EF BF BD are then percent-encoded.
  const auto path = Url::parse(
      "http://h/\xFF"
      "a");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->href(), "http://h/%EF%BF%BDa");
  // U+FFFD is no domain character, so such a host is refused rather than guessed at.
  const auto host = Url::parse("http://\xFF/");
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().reason(), "invalid international domain name");
}

TEST(UrlComponents, GivesEachPartInItsSerialisedForm) {
  // One URL with every component present. The accessors give encoded text, so the user name stays
  // "us%20er", and a caller who wants the plain text has to decode it with percent_decode.
  const auto url = Url::parse("HTTPS://us%20er:p%40ss@[2001:DB8::1]:8443/a/b/?q=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host_kind(), HostKind::ipv6);
  EXPECT_EQ(url->host(), "[2001:db8::1]");
  // The same address without the brackets, which belong to the URL syntax and not to the address.
  EXPECT_EQ(url->bare_host(), "2001:db8::1");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b/");
  // The slash at the end counts: "/a/b/" has a third, empty segment, which sets it apart from
  // "/a/b".
  EXPECT_EQ(url->path_segments(), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  // Only the fragment is left out; credentials and query stay in the text.
  EXPECT_EQ(url->href_without_fragment(), "https://us%20er:p%40ss@[2001:db8::1]:8443/a/b/?q=1");
}

TEST(UrlComponents, TellsAbsentPartsFromEmptyOnes) {
  struct Case {
    std::string_view text;
    HostKind kind;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    // Falls back to the default port of the scheme, and stays absent where the scheme has none, as
    // for sc.
    std::optional<std::uint16_t> port_or_default;
    std::string_view path;
    bool opaque;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
  };
  const Case cases[] = {
      {"http://h", HostKind::domain, "h", {}, 80, "/", false, {}, {}},
      {"http://h:80/?#", HostKind::domain, "h", {}, 80, "/", false, "", ""},
      {"wss://1.2.3.4:444/", HostKind::ipv4, "1.2.3.4", 444, 444, "/", false, {}, {}},
      {"sc://H", HostKind::opaque, "H", {}, {}, "", false, {}, {}},
      {"sc:///x", HostKind::empty, "", {}, {}, "/x", false, {}, {}},
      {"file:///x", HostKind::empty, "", {}, {}, "/x", false, {}, {}},
      {"mailto:a@b?s", HostKind::none, {}, {}, {}, "a@b", true, "s", {}},
      {"sc:/.//x", HostKind::none, {}, {}, {}, "//x", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().reason();
    EXPECT_EQ(url->host_kind(), c.kind);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->port_or_default(), c.port_or_default);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->has_opaque_path(), c.opaque);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

// There is no empty Url: a default-constructed one already holds a complete URL that can be
// serialised and compared.
TEST(UrlComponents, DefaultIsAboutBlank) {
  EXPECT_EQ(Url().href(), "about:blank");
  EXPECT_EQ(Url(), Url::parse("about:blank").value());
}

TEST(UrlOrigin, IsATupleOnlyForNetworkSchemes) {
  struct Case {
    std::string_view text;
    std::string_view origin;  // from Node's URL
  };
  const Case cases[] = {
      {"https://EXAMPLE.com:443/", "https://example.com"},
      {"ws://h:81", "ws://h:81"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"ftp://u:p@h:21/x", "ftp://h"},
      {"blob:https://a.com/x", "https://a.com"},
      {"blob:http://a.com:81/x", "http://a.com:81"},
      {"blob:ftp://a/x", "null"},
      {"blob:xyz", "null"},
      {"file:///x", "null"},
      {"sc://h/", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->origin(), c.origin);
    // "null" is how an origin without a tuple is written, so the expected text also tells what
    // has_tuple_origin must answer.
    EXPECT_EQ(url->has_tuple_origin(), c.origin != "null");
  }
}

// Expected texts come from Node's URL setters and URLSearchParams where they have one.
TEST(UrlSetters, EncodeWhatTheirComponentMayNotHold) {
  auto url = Url::parse("http://h/a#f").value();
  // The setter takes the query without its "?". The # has to become %23, or the rest of the query
  // would read back as the fragment.
  url.set_query("a b\"#<>'");
  EXPECT_EQ(url.href(), "http://h/a?a%20b%22%23%3C%3E%27#f");
  // An empty query keeps its "?" in the text, while nullopt below removes the query together with
  // the mark.
  url.set_query("");
  EXPECT_EQ(url.href(), "http://h/a?#f");
  url.set_query(std::nullopt);
  url.set_fragment("a b`<>#");
  // A # inside the fragment can stay as it is, because the first # has already ended everything
  // before it.
  EXPECT_EQ(url.href(), "http://h/a#a%20b%60%3C%3E#");
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "http://h/a");

  auto other = Url::parse("sc://h/a").value();
  // The apostrophe is encoded in the query of special schemes only, so here it stays, unlike in
  // the http URL above.
  other.set_query("a b'");
  EXPECT_EQ(other.href(), "sc://h/a?a%20b'");
}

TEST(UrlSetters, SetPathReadsThePathAsTheParserDoes) {
  auto url = Url::parse("http://h/a?x=1").value();
  // The path gains its leading slash, "b c" is removed by the "..", and ? and # are encoded. The
  // new path therefore cannot cut into the existing query, which is kept.
  ASSERT_TRUE(url.set_path("b c/../d?e#f"));
  EXPECT_EQ(url.href(), "http://h/d%3Fe%23f?x=1");
  ASSERT_TRUE(url.set_path("\\x\\y"));
  EXPECT_EQ(url.href(), "http://h/x/y?x=1");

  auto other = Url::parse("sc://h/a").value();
  // In a non-special URL the backslash is an ordinary character and stays in the segment, while
  // "/./" is still resolved.
  ASSERT_TRUE(other.set_path("\\x/./y"));
  EXPECT_EQ(other.href(), "sc://h/\\x/y");

  auto no_host = Url::parse("sc:/a").value();
  ASSERT_TRUE(no_host.set_path("//x"));
  // path() gives the real path. The "/." is added by href() alone, to keep "//x" from reading as a
  // host.
  EXPECT_EQ(no_host.path(), "//x");
  EXPECT_EQ(no_host.href(), "sc:/.//x");

  auto opaque = Url::parse("mailto:x").value();
  // An opaque path has no segments to replace, so the setter returns false and leaves the URL as
  // it was.
  EXPECT_FALSE(opaque.set_path("/y"));
  EXPECT_EQ(opaque.href(), "mailto:x");
}

TEST(UrlSetters, CredentialsAreEncodedAndRefusedWhereAUrlCannotCarryThem) {
  auto url = Url::parse("http://h/a").value();
  // Characters that would end the user name or the host part are encoded: "u s:@/" becomes
  // u%20s%3A%40%2F.
  ASSERT_TRUE(url.set_username("u s:@/"));
  // An existing percent sign is kept, so %41 is not encoded a second time. A caller with a literal
  // percent in a password has to pass it as %25.
  ASSERT_TRUE(url.set_password("p@:%41"));
  EXPECT_EQ(url.href(), "http://u%20s%3A%40%2F:p%40%3A%41@h/a");
  // The colon stays while there is a password, since it marks what follows as one. The "@"
  // disappears only when both parts are empty.
  ASSERT_TRUE(url.set_username(""));
  EXPECT_EQ(url.href(), "http://:p%40%3A%41@h/a");
  ASSERT_TRUE(url.set_password(""));
  EXPECT_EQ(url.href(), "http://h/a");

  // A file URL, an empty host and an opaque path have no place for credentials. Both setters must
  // return false and change nothing, so callers need to check the result.
  for (const std::string_view text : {"file:///a", "sc:///a", "mailto:x"}) {
    auto refused = Url::parse(text).value();
    EXPECT_FALSE(refused.set_username("x")) << text;
    EXPECT_FALSE(refused.set_password("x")) << text;
    EXPECT_EQ(refused.href(), text);
  }
}

TEST(UrlSetters, CredentialsKeepTabAndNewlinesEncoded) {
  struct Case {
    std::string_view username;
    std::string_view password;
    std::string_view href;
  };
  // The parser drops tabs and newlines wherever they stand. Written raw, "us\ter" would read back
  // as "user", a different name without any error, so the setter has to encode them.
  const Case cases[] = {
      {"us\ter", "", "http://us%09er@h/"},
      {"u", "p\na\rss", "http://u:p%0Aa%0Dss@h/"},
      {"\t", "\r\n", "http://%09:%0D%0A@h/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    auto url = Url::parse("http://h/").value();
    ASSERT_TRUE(url.set_username(c.username));
    ASSERT_TRUE(url.set_password(c.password));
    EXPECT_EQ(url.href(), c.href);
    EXPECT_EQ(Url::parse(url.href()).value(), url);
  }
}

// Spaces at the end of an opaque path are written raw, and the parser trims spaces at the end of
// its input. Once neither query nor fragment follows, such spaces would be lost on the next parse,
// so the setters remove them together with the last part.
TEST(UrlSetters, RemovingTheLastPartAfterAnOpaquePathKeepsHrefReparsable) {
  enum class Drop : std::uint8_t { fragment, query };
  struct Case {
    std::string_view text;
    Drop drop;
    std::string_view href;
  };
  // In "sc:a b ?q#f" one part remains after either removal, so the space before it stays. The path
  // of the http row is not opaque: its space is already stored as %20 and survives.
  const Case cases[] = {
      {"sc:space #frag", Drop::fragment, "sc:space"},
      {"sc:space  ?q", Drop::query, "sc:space"},
      {"sc:a b ?q#f", Drop::fragment, "sc:a b ?q"},
      {"sc:a b ?q#f", Drop::query, "sc:a b #f"},
      {"http://h/a #f", Drop::fragment, "http://h/a%20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text).value();
    if (c.drop == Drop::fragment) {
      url.set_fragment(std::nullopt);
    } else {
      url.set_query(std::nullopt);
    }
    EXPECT_EQ(url.href(), c.href);
    // Fails if a trailing space is left in the path, since the parsed copy would then have a
    // shorter one.
    EXPECT_EQ(Url::parse(url.href()).value(), url);
  }
}

TEST(UrlSetters, AppendQueryPairFormEncodesAndJoinsWithAmpersand) {
  struct Case {
    std::string_view text;
    std::string_view href;
  };
  // The "&" is needed only after a query that has text: the bare "?" takes the pair directly,
  // while "x=1" gets "&" before it. The pair goes in ahead of the fragment.
  const Case cases[] = {
      {"http://h/", "http://h/?a+b=c%26d%3D%C3%A9"},
      {"http://h/?", "http://h/?a+b=c%26d%3D%C3%A9"},
      {"http://h/?x=1#f", "http://h/?x=1&a+b=c%26d%3D%C3%A9#f"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.text).value();
    // Form rules apply here, not those of set_query: the space becomes "+", and "&" and "=" are
    // encoded so that they cannot split the pair.
    url.append_query_pair("a b", "c&d=\u00e9");
    EXPECT_EQ(url.href(), c.href) << c.text;
  }
}

TEST(FormUrlencoded, KeepsOnlyLettersDigitsAndStarDashDotUnderscore) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b", "*-._~!'()+%&=\u00e9/"}, {"", ""}, {"k", "v"}};
  // A pair with empty name and value still writes its "=", which is why "&=&" stands in the
  // middle.
  EXPECT_EQ(form_urlencode(pairs), "a+b=*-._%7E%21%27%28%29%2B%25%26%3D%C3%A9%2F&=&k=v");

  // Covers all 256 byte values, including lone bytes above 127 that are not valid UTF-8. The
  // encoder works byte by byte and writes byte 255 as %FF, where the URL parser would first
  // replace it with U+FFFD.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The digits are taken from the int b and not from c, because char may be signed and a
    // negative value would index outside the table.
    const std::string expected = kept       ? std::string(1, c)
                                 : c == ' ' ? std::string("+")
                                            : std::string{'%', kHex[b >> 4], kHex[b & 15]};
    EXPECT_EQ(form_urlencode_component(std::string(1, c)), expected) << "byte " << b;
  }
}

TEST(FormUrlencoded, DecodesAsFormsAreRead) {
  // Node's URLSearchParams gives these pairs for the same text.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a b", "c d"},  {"e", ""},    {"", "f"},      {"g", "%zz"},
      {"h", "\uFFFD"}, {"i", "1=2"}, {"\uFFFD", "x"}};
  // The text is split at "&" and empty pieces are skipped, so "&&" adds no pair. The first "="
  // separates name from value: "i=1=2" gives the value "1=2", "e" an empty value and "=f" an empty
  // name. The broken escape %zz stays as text, while %C3 decodes to an incomplete sequence and
  // becomes U+FFFD.
  EXPECT_EQ(form_urldecode("a+b=c%20d&&e&=f&g=%zz&h=%C3&i=1=2&%FF=x"), expected);
  EXPECT_TRUE(form_urldecode("").empty());
  EXPECT_TRUE(form_urldecode("&&").empty());
}

// Holds for valid UTF-8 only, since decoding replaces other bytes with U+FFFD. The "+" in "c+d"
// has to be written as %2B, or it would come back as a space.
TEST(FormUrlencoded, RoundTripsAnyUtf8Text) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b", "c+d"},     {"=&%", "%25%zz"},   {"\u00fcml\u00e4ut", "\U0001F600 \u20ac"},
      {"", "empty name"}, {"empty value", ""}, {"~!'()*", "\t\n"}};
  EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsEverythingElse) {
  // %zz and the cut-off %4% are not escapes and stay unchanged; hex digits count in either case.
  EXPECT_EQ(percent_decode("%41%c3%BC%zz%4%"), "A\u00fc%zz%4%");
  // "+" means a space in form data alone, so form fields need form_urldecode instead.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // The result is raw bytes with no check for UTF-8. The length is passed because a string built
  // from the literal alone would end at the NUL.
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

TEST(PercentEncodeComponent, WritesTextAsTheParserWritesItIntoEachComponent) {
  struct Case {
    std::string text;
    std::string userinfo;
    std::string path;
    std::string query;
    // Applies to the query of special schemes. In these rows it differs from the plain query
    // column in the apostrophe only, written as %27.
    std::string special_query;
    std::string fragment;
  };
  // The percent sign passes through in every column, so "50%off%41" is unchanged and would decode
  // to "50%offA"; text with a literal percent needs it encoded beforehand. Tabs and newlines are
  // encoded here, whereas the parser drops them, and an invalid byte is written as U+FFFD.
  const Case cases[] = {
      {"p@ss word", "p%40ss%20word", "p@ss%20word", "p@ss%20word", "p@ss%20word", "p@ss%20word"},
      {"a+b:c;d=e", "a+b%3Ac%3Bd%3De", "a+b:c;d=e", "a+b:c;d=e", "a+b:c;d=e", "a+b:c;d=e"},
      {"it's `x` {y}", "it's%20%60x%60%20%7By%7D", "it's%20%60x%60%20%7By%7D",
       "it's%20`x`%20{y}", "it%27s%20`x`%20{y}", "it's%20%60x%60%20{y}"},
      {"<\"^|[]>", "%3C%22%5E%7C%5B%5D%3E", "%3C%22^|[]%3E", "%3C%22^|[]%3E", "%3C%22^|[]%3E",
       "%3C%22^|[]%3E"},
      {"\u00e9\u20ac", "%C3%A9%E2%82%AC", "%C3%A9%E2%82%AC", "%C3%A9%E2%82%AC",
       "%C3%A9%E2%82%AC", "%C3%A9%E2%82%AC"},
      {"50%off%41", "50%off%41", "50%off%41", "50%off%41", "50%off%41", "50%off%41"},
      {"t\tn\nr\r", "t%09n%0Ar%0D", "t%09n%0Ar%0D", "t%09n%0Ar%0D", "t%09n%0Ar%0D",
       "t%09n%0Ar%0D"},
      {"x\xffy", "x%EF%BF%BDy", "x%EF%BF%BDy", "x%EF%BF%BDy", "x%EF%BF%BDy", "x%EF%BF%BDy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text, Component::userinfo), c.userinfo);
    EXPECT_EQ(percent_encode(c.text, Component::path), c.path);
    EXPECT_EQ(percent_encode(c.text, Component::query), c.query);
    EXPECT_EQ(percent_encode(c.text, Component::special_query), c.special_query);
    EXPECT_EQ(percent_encode(c.text, Component::fragment), c.fragment);
  }

  // Against the parser itself, over every printable byte that does not end its component.
  std::string printable;
  for (char ch = ' '; ch <= '~'; ++ch)
    if (ch != '#' && ch != '?' && ch != '/' && ch != '\\') printable.push_back(ch);
  printable += "\u00fc";
  // The same text stands in all three components, so one parse shows that each uses its own set of
  // encoded characters. The ü at the end also keeps any space from standing last, where it would
  // be trimmed.
  const auto special = Url::parse("http://h/" + printable + "?" + printable + "#" + printable);
  ASSERT_TRUE(special.has_value());
  EXPECT_EQ(special->path(), "/" + percent_encode(printable, Component::path));
  EXPECT_EQ(special->query(), percent_encode(printable, Component::special_query));
  EXPECT_EQ(special->fragment(), percent_encode(printable, Component::fragment));
  // The plain query set needs a scheme that is not special; an http URL would encode the
  // apostrophe.
  const auto other = Url::parse("sc://h/?" + printable);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->query(), percent_encode(printable, Component::query));
  Url with_user = *special;
  // The user name goes in through the setter, because printable contains ":" and "@", which the
  // parser would take as the end of the name and of the credentials.
  ASSERT_TRUE(with_user.set_username(printable));
  EXPECT_EQ(with_user.username(), percent_encode(printable, Component::userinfo));
}

TEST(UrlJsonForm, ReadsAnAbsoluteUrlAndQuotesTheParserReason) {
  const auto url = json::from_text<Url>("\"HTTP://H:80/a\"");
  ASSERT_TRUE(url.has_value()) << url.error().message();
  EXPECT_EQ(url->href(), "http://h/a");
  EXPECT_EQ(json::to_compact(*url).value(), "\"http://h/a\"");

  // The JSON form has no base to resolve against, so a relative reference is an error. The
  // parser's reason stands where the message names what was expected, and the quoted string is the
  // input as it was given.
  const auto relative = json::from_text<Url>("\"a/b\"");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().text(),
            "invalid value: string \"a/b\", expected relative URL without a base");

  const auto port = json::from_value<Url>(nlohmann::json("http://h:99999/"));
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().text(),
            "invalid value: string \"http://h:99999/\", expected invalid port number");

  // A value that is not a string fails before any URL parsing, with "invalid type" instead of
  // "invalid value" and a fixed description in place of a parser reason.
  const auto number = json::from_text<Url>("5");
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().text(),
            "invalid type: integer `5`, expected a string representing an URL");
}

}  // namespace
}  // namespace api_core::url
