// The HTTP/2 request head built from an outbound request: what is dropped, what moves into the
// pseudo-header fields, and what refuses to be sent; and the reason-phrase table.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_engine/transport.hpp"
#include "api_engine/transport/http2/prepare.hpp"

namespace api_engine::transport::http2 {
namespace QUENLADE_FILE_ID {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Builds the request each case hands to prepare. A URL that fails to parse is reported by EXPECT,
// since ASSERT cannot return from a function with a result, and the default URL then stays in
// place. The target is left unset; a test that needs one sets it afterwards.
Outbound outbound(std::string_view url, HeaderList headers = {}, std::string_view body = {},
                  std::string method = "GET") {
  auto parsed = api_core::url::Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  Outbound out;
  if (parsed) out.url = *parsed;
  out.method = std::move(method);
  out.headers = std::move(headers);
  out.body.assign(body.begin(), body.end());
  return out;
}

// One request and the complete header list it must yield, so order and repeats count as well as
// content.
struct HeadCase {
  std::string_view what;
  HeaderList headers;
  std::string_view body;
  HeaderList expected;
};

TEST(Http2Prepare, KeepsOnlyTheHeadersHttp2Allows) {
  // The Connection value " X-Private , ,Other" is split at commas, its blank element is skipped,
  // and the names match in any case, so both x-private and OTHER go. The te value is matched
  // without its case and outer spaces but passed on unchanged, as " Trailers ". A caller's
  // content-length is always discarded: 999 with the body "hello" becomes 5, placed after the
  // other headers.
  const std::vector<HeadCase> cases = {
      {"names go to lower case, order and repeats kept",
       {{"X-One", "1"}, {"Accept", "a"}, {"x-one", "2"}},
       "",
       {{"x-one", "1"}, {"accept", "a"}, {"x-one", "2"}}},
      {"hop-by-hop headers are dropped",
       {{"Connection", "close"}, {"Keep-Alive", "5"}, {"Proxy-Connection", "x"},
        {"Transfer-Encoding", "chunked"}, {"Upgrade", "h2c"}, {"accept", "a"}},
       "",
       {{"accept", "a"}}},
      {"headers named by Connection are dropped",
       {{"Connection", " X-Private , ,Other"}, {"x-private", "1"}, {"OTHER", "2"}, {"x-kept", "3"}},
       "",
       {{"x-kept", "3"}}},
      {"te survives only as trailers",
       {{"TE", " Trailers "}, {"te", "gzip"}},
       "",
       {{"te", " Trailers "}}},
      {"pseudo-header names are left out", {{":path", "/evil"}, {"a", "b"}}, "", {{"a", "b"}}},
      {"content-length is replaced by the body's length",
       {{"Content-Length", "999"}, {"a", "b"}},
       "hello",
       {{"a", "b"}, {"content-length", "5"}}},
      {"no content-length without a body", {{"content-length", "3"}}, "", {}},
      {"a tab inside a value is allowed", {{"a", "x\ty"}}, "", {{"a", "x\ty"}}},
  };
  for (const auto& c : cases) {
    auto prepared = prepare(outbound("https://example.test/p?q=1", c.headers, c.body));
    // ASSERT ends the test here because the lines below dereference the result; error() is
    // evaluated only when the check fails.
    ASSERT_TRUE(prepared.has_value()) << c.what << ": " << prepared.error().message();
    EXPECT_EQ(prepared->headers, c.expected) << c.what;
    // Follows the body alone: a content-length of 3 without a body still gives 0.
    EXPECT_EQ(prepared->body_length, c.body.size()) << c.what;
    EXPECT_EQ(prepared->uri.href(), "https://example.test/p?q=1") << c.what;
    EXPECT_EQ(prepared->method, "GET") << c.what;
  }
}

// An empty target keeps the URL's own path and query.
struct UriCase {
  std::string_view what;
  std::string_view url;
  HeaderList headers;
  std::optional<std::string> target;
  std::string_view expected;
};

TEST(Http2Prepare, BuildsTheUriFromHostAndTarget) {
  const std::vector<UriCase> cases = {
      {"the URL as it is", "http://a.test:8080/x?y", {}, {}, "http://a.test:8080/x?y"},
      {"Host replaces host and port", "http://a.test:8080/x?y", {{"Host", " b.test:9000 "}}, {},
       "http://b.test:9000/x?y"},
      {"Host without a port goes to the default port", "https://a.test:8443/x",
       {{"host", "b.test"}}, {}, "https://b.test/x"},
      {"Host on port 80 goes to the default port", "https://a.test:8443/x",
       {{"host", "b.test:80"}}, {}, "https://b.test/x"},
      {"an explicit target replaces path and query", "http://a.test:81/x?y", {}, "/raw?z=1",
       "http://a.test:81/raw?z=1"},
      {"Host and target together", "http://a.test/x", {{"host", "c.test:82"}}, "/t",
       "http://c.test:82/t"},
  };
  for (const auto& c : cases) {
    auto out = outbound(c.url, c.headers);
    out.target = c.target;
    auto prepared = prepare(out);
    ASSERT_TRUE(prepared.has_value()) << c.what << ": " << prepared.error().message();
    EXPECT_EQ(prepared->uri.href(), c.expected) << c.what;
    // Host has moved into the URI, so it must not be sent a second time as an ordinary header.
    EXPECT_TRUE(prepared->headers.empty()) << c.what;
  }
}

struct RefusalCase {
  std::string_view what;
  HeaderList headers;
  std::string method;
  std::string_view message;
};

TEST(Http2Prepare, RefusesWhatCannotBeSent) {
  // Messages are compared whole. They show header names in lower case but the Host value
  // untrimmed, which is why the empty Host leaves four spaces in a row: two of its own and one on
  // each side.
  const std::vector<RefusalCase> cases = {
      {"a Host that is no host", {{"host", "bad host:x"}}, "GET",
       R"(header "host" has an invalid value: bad host:x is not a host and port)"},
      {"an empty Host", {{"host", "  "}}, "GET",
       R"(header "host" has an invalid value:    is not a host and port)"},
      {"a name that is no token", {{"Bad Name", "v"}}, "GET", R"("bad name" is not a valid header name)"},
      {"a control byte in a value", {{"X-A", "a\x01z"}}, "GET", R"(header "x-a" is not valid UTF-8)"},
      {"DEL in a value", {{"x-a", "a\x7f"}}, "GET", R"(header "x-a" is not valid UTF-8)"},
      {"a method that is no token", {}, "GE T", R"("GE T" is not a valid HTTP method)"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare(outbound("http://a.test/", c.headers, "", c.method));
    ASSERT_FALSE(prepared.has_value()) << c.what;
    EXPECT_EQ(prepared.error().message(), c.message) << c.what;
  }
}

TEST(Http2Prepare, RefusesMoreHeaderEntriesThanTheLimit) {
  // Fills the list exactly to the limit, which still passes. Adding a body then appends
  // content-length as entry 32769, so the generated header counts towards the limit too.
  HeaderList headers(MAX_HEADER_ENTRIES, {"x-a", "1"});
  EXPECT_TRUE(prepare(outbound("http://a.test/", headers)).has_value());
  auto full = prepare(outbound("http://a.test/", headers, "body"));
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().message().find("more than 32768 header entries"), std::string::npos)
      << full.error().message();
}

TEST(Http2ReasonPhrase, NamesRegisteredCodesAndNothingElse) {
  // Unregistered codes such as 299, and numbers outside the status range, give an empty phrase
  // rather than a substitute text.
  const std::vector<std::pair<std::uint16_t, std::string_view>> cases = {
      {200, "OK"}, {204, "No Content"}, {404, "Not Found"}, {421, "Misdirected Request"},
      {503, "Service Unavailable"}, {299, ""}, {0, ""}, {999, ""}};
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_engine::transport::http2
