// The HTTP/1.1 codec on byte buffers: the request bytes and what they refuse to write, the
// response head with its failure texts, body framing, the incremental decoder (fed whole and in
// pieces of every size, which must not change the outcome), and the wire capture.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_engine/transport.hpp"
#include "api_engine/transport/duration_text.hpp"
#include "api_engine/transport/http1/decoder.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "api_engine/transport/http1/request.hpp"
#include "api_engine/transport/tcp/capture.hpp"
#include "api_engine/transport/tcp/exchange.hpp"

namespace api_engine::transport {
namespace QUENLADE_FILE_ID {

using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using http1::Framing;

// The iterators do not convert to a byte, so the braces pick the range constructor and the vector
// gets one element for each character. A view made from a plain literal stops at its first NUL,
// which is why cases with a NUL build a std::string with an explicit length first.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The inverse of bytes_of. Bytes above 0x7f come back as the same char values, so text that is not
// UTF-8 can be compared byte for byte.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds a request without an explicit target, so the writer has to derive one from the URL.
// Headers stay a vector of pairs because their order, their case and their duplicates all show up
// in the expected bytes.
Outbound outbound(std::string_view url, std::string method = "GET",
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string_view body = {}) {
  auto parsed = api_core::url::Url::parse(url);
  // An EXPECT rather than an ASSERT, because a fatal assertion cannot leave a function that
  // returns a value. If the URL does not parse, the test is marked failed and the helper carries
  // on with a default URL instead of reading an absent one.
  EXPECT_TRUE(parsed.has_value()) << url;
  Outbound out;
  if (parsed) out.url = *parsed;
  out.method = std::move(method);
  out.headers = std::move(headers);
  out.body = bytes_of(body);
  return out;
}

// --- the request ---------------------------------------------------------------------------

struct RequestCase {
  std::string_view name;
  Outbound request;
  // The complete expected bytes, body included, so a stray header, a changed order or a missing
  // blank line makes the case fail.
  std::string wire;
};

TEST(Http1Request, IsWrittenWithHostAndLengthOnlyWhereTheyAreMissing) {
  // The URL has a path of its own, so the case proves that the explicit target replaces it: the
  // request line must carry "*" and not "/ignored". The Host line still comes from the URL.
  Outbound explicit_target = outbound("http://example.com/ignored");
  explicit_target.target = "*";
  explicit_target.method = "OPTIONS";
  // The expected bytes pin down who supplies each framing line. Host is written first unless the
  // caller gave one, and Content-Length last, only for a body that has neither a length nor a
  // chunked coding. With chunked, the body becomes a single chunk with its size in lower-case hex:
  // 26 bytes give "1a", then the data, then "0" and a blank line. An empty body must skip the data
  // chunk, since a chunk of size 0 already means the end.
  const RequestCase cases[] = {
      {"host from the authority, the query kept, no fragment",
       outbound("http://example.com:8080/a?b=1#frag"),
       "GET /a?b=1 HTTP/1.1\r\nHost: example.com:8080\r\n\r\n"},
      {"an empty body has no length, whatever the method", outbound("http://h/", "POST"),
       "POST / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a body gets its length after the headers",
       outbound("http://h/p", "PUT", {{"X-A", "1"}, {"x-a", "2"}}, "hello"),
       "PUT /p HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\nContent-Length: 5\r\n\r\nhello"},
      {"a host header of any case replaces the Host line",
       outbound("http://h/", "GET", {{"HOST", "other:1"}}),
       "GET / HTTP/1.1\r\nHOST: other:1\r\n\r\n"},
      {"a given length is sent as given",
       outbound("http://h/", "POST", {{"content-LENGTH", "3"}}, "abc"),
       "POST / HTTP/1.1\r\nHost: h\r\ncontent-LENGTH: 3\r\n\r\nabc"},
      {"a header named like host but longer is an ordinary header",
       outbound("http://h/", "GET", {{"Hosts", "x"}}), "GET / HTTP/1.1\r\nHost: h\r\nHosts: x\r\n\r\n"},
      {"an explicit target goes out unchanged", explicit_target,
       "OPTIONS * HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"a chunked transfer coding of the user's frames the body in chunks, with no length",
       outbound("http://h/", "POST", {{"Transfer-Encoding", "chunked"}}, "hello"),
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"a length given beside chunked is left out",
       outbound("http://h/", "PUT",
                {{"content-length", "5"}, {"transfer-encoding", "gzip, Chunked"}},
                std::string(26, 'z')),
       "PUT / HTTP/1.1\r\nHost: h\r\ntransfer-encoding: gzip, Chunked\r\n\r\n1a\r\n" +
           std::string(26, 'z') + "\r\n0\r\n\r\n"},
      {"an empty chunked body is the last chunk alone",
       outbound("http://h/", "POST", {{"Transfer-Encoding", "chunked"}}),
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"a coding without chunked keeps the length",
       outbound("http://h/", "POST", {{"Transfer-Encoding", "gzip"}}, "ab"),
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab"},
      {"the method keeps its case", outbound("http://[::1]:9000/", "get"),
       "get / HTTP/1.1\r\nHost: [::1]:9000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wire = http1::write_request(c.request);
    // ASSERT ends the whole test at the first request that is refused, because the comparison
    // below needs the written bytes.
    ASSERT_TRUE(wire.has_value()) << wire.error().message();
    EXPECT_EQ(text_of(*wire), c.wire);
  }
}

struct RefusalCase {
  std::string_view name;
  Outbound request;
  // Compared in full, so changing the wording of an error in the writer also means changing it
  // here.
  std::string_view message;
};

// Sets the target directly, so its characters reach the writer without passing through the URL
// parser. An empty string counts as a target that was set: it is refused as empty and does not
// fall back to the "/" of the URL.
Outbound with_target(std::string target) {
  Outbound out = outbound("http://h/");
  out.target = std::move(target);
  return out;
}

TEST(Http1Request, RefusesWhatWouldSplitTheRequestLineOrAHeaderLine) {
  // A method, target or header holding a space, CR or LF could end its line early and start
  // another, so nothing may be written for it. The method is quoted with its CR and LF escaped,
  // which keeps the message on one line. An invalid header value is reported without being
  // repeated. The NUL cases pass their lengths by hand, 4 for "/a\0b" and 3 for "a\0b", as the
  // text would otherwise stop at the NUL.
  const RefusalCase cases[] = {
      {"a space in the method", outbound("http://h/", "GET /evil HTTP/1.1\r\nX:"),
       "transport failure: the method \"GET /evil HTTP/1.1\\r\\nX:\" cannot be sent: it is not a "
       "token"},
      {"an empty method", outbound("http://h/", ""),
       "transport failure: the method \"\" cannot be sent: it is not a token"},
      {"a separator in the method", outbound("http://h/", "GE(T"),
       "transport failure: the method \"GE(T\" cannot be sent: it is not a token"},
      {"a space in the target", with_target("/a b"),
       "transport failure: the request target cannot be sent: it contains a space"},
      {"a carriage return in the target", with_target("/a\rb"),
       "transport failure: the request target cannot be sent: it contains a carriage return"},
      {"a line feed in the target", with_target("/a\nHost: evil"),
       "transport failure: the request target cannot be sent: it contains a line feed"},
      {"a NUL in the target", with_target(std::string("/a\0b", 4)),
       "transport failure: the request target cannot be sent: it contains a NUL byte"},
      {"an empty target", with_target(""),
       "transport failure: the request target cannot be sent: it is empty"},
      {"a header name with a space", outbound("http://h/", "GET", {{"X Y", "1"}}),
       "\"X Y\" is not a valid header name"},
      {"a header name with a colon", outbound("http://h/", "GET", {{"X:Y", "1"}}),
       "\"X:Y\" is not a valid header name"},
      {"a header value that starts another header",
       outbound("http://h/", "GET", {{"X", "1\r\nInjected: yes"}}),
       "header \"<value>\" has an invalid value: contains a control character"},
      {"a NUL in a header value", outbound("http://h/", "GET", {{"X", std::string("a\0b", 3)}}),
       "header \"<value>\" has an invalid value: contains a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wire = http1::write_request(c.request);
    // The error may be read only once it is known that there is one, hence the fatal check first.
    ASSERT_FALSE(wire.has_value());
    EXPECT_EQ(wire.error().message(), c.message);
  }
}

// --- the head ------------------------------------------------------------------------------

TEST(Http1Head, ParsesStatusReasonVersionAndHeadersInOrder) {
  // Single spaces separate version, code and reason, and what follows the second one is the
  // reason, so its inner double space survives. Header values lose the blanks around them, but
  // names keep their case and repeated names stay separate entries.
  const auto wire = bytes_of(
      "HTTP/1.0 404 Not  Found here\r\nX-A:  one \r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
      "Empty:\r\n\r\nbody");
  // The result has two layers: the outer one holds a failure or an answer, and the answer is empty
  // while the head has not ended yet. Both must be checked before the double dereference below.
  const auto head = http1::parse_head(wire, "GET");
  ASSERT_TRUE(head.has_value()) << head.error().message();
  ASSERT_TRUE(head->has_value());
  const http1::Head& h = **head;
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.reason, "Not  Found here");
  EXPECT_TRUE(h.http10);
  // The head length includes the blank line, so it is the offset of the first body byte. Here that
  // leaves just the 4 bytes of "body".
  EXPECT_EQ(h.head_len, wire.size() - 4);
  // There is neither a transfer coding nor a length, so the end of the connection marks the end of
  // the body.
  EXPECT_EQ(h.framing, Framing(Framing::UntilClose{}));
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& entry : h.headers) {
    seen.emplace_back(entry.name.as_str(), entry.value.as_byte_str());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X-A", "one"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"Empty", ""}};
  EXPECT_EQ(seen, expected);
}

struct HeaderLinesCase {
  std::string_view name;
  std::string wire;
  std::string_view reason;
  std::vector<std::pair<std::string, std::string>> headers;
  // Counted in bytes as received, before folds are joined, line ends unified or characters
  // converted. A caller that uses it to find the body would land in the wrong place if it were
  // counted on the cleaned-up text.
  std::size_t head_len;
};

TEST(Http1Head, FoldedLinesLineFeedsAndOldBytesKeepEveryHeaderWhereItBelongs) {
  const HeaderLinesCase cases[] = {
      {"a folded line continues the value above with one space",
       "HTTP/1.1 200 OK\r\nX-A: one\r\n   two  \r\n\tthree\r\nX-B: 2\r\n\r\n", "OK",
       {{"X-A", "one two three"}, {"X-B", "2"}}, 55},
      {"a folded Set-Cookie is no cookie of its own",
       "HTTP/1.1 200 OK\r\nX-Note: hi\r\n Set-Cookie: x=1\r\n\r\n", "OK",
       {{"X-Note", "hi Set-Cookie: x=1"}}, 49},
      {"a fold under an empty value, and a blank fold",
       "HTTP/1.1 200 OK\r\nX-A:\r\n a\r\n \t \r\n\r\n", "OK", {{"X-A", "a"}}, 34},
      {"bytes that are not UTF-8 read as ISO-8859-1",
       "HTTP/1.1 200 Caf\xe9\r\nX-Name: M\xfcller\r\nX-Utf8: M\xc3\xbcller\r\n"
       "X-Mixed: \xc3\xbc \xfc \xc3\r\n\r\n",
       "Caf\xc3\xa9",
       {{"X-Name", "M\xc3\xbcller"}, {"X-Utf8", "M\xc3\xbcller"}, {"X-Mixed", "\xc3\xbc \xc3\xbc \xc3\x83"}},
       71},
      {"bare line feeds, alone or mixed with CRLF",
       "HTTP/1.1 200 OK\nX-A: 1\r\nX-B: 2\n\nbody", "OK", {{"X-A", "1"}, {"X-B", "2"}}, 32},
      {"a CRLF right after a bare line feed ends the head", "HTTP/1.1 200 OK\n\r\nbody", "OK",
       {}, 18},
      {"white space beyond blanks at the ends of names and values is trimmed",
       "HTTP/1.1 200 OK\r\nX-A\v: \v one \xc2\xa0\r\nX-B:\xe3\x80\x80two\xe3\x80\x80\r\n\r\n",
       "OK", {{"X-A", "one"}, {"X-B", "two"}}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The byte vector is a temporary that is gone after this statement, while the checks below
    // still read the reason and headers. The parsed head therefore has to own its texts and must
    // not point into the input.
    const auto head = http1::parse_head(bytes_of(c.wire), "GET");
    ASSERT_TRUE(head.has_value()) << head.error().message();
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->reason, c.reason);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : (*head)->headers) {
      seen.emplace_back(entry.name.as_str(), entry.value.as_byte_str());
    }
    EXPECT_EQ(seen, c.headers);
    EXPECT_EQ((*head)->head_len, c.head_len);
  }
}

struct HeadCase {
  std::string_view name;
  std::string wire;
  // A head that is merely unfinished is not a failure: the parser succeeds with an empty answer,
  // and the caller is expected to bring more bytes.
  std::optional<std::uint16_t> status;  // none: no head yet (when `message` is empty)
  std::string_view message;             // the failure, when there is one
};

TEST(Http1Head, StatusLinesAndHeaderLinesFailWithTheirTexts) {
  // The limit is 131,072 bytes for the head including its blank line. The status line takes 17
  // bytes, "X: " 3 and the closing line ends 4, so a value of 131,072 - 24 bytes fits exactly and
  // one byte more is refused, even though the head is complete. Without a blank line, exactly the
  // limit still means "not yet". Repeated lengths are compared as numbers, so "4" and "+4 " agree,
  // and a conflict matters only where a length would frame the body: 204 and chunked answers pass.
  const HeadCase cases[] = {
      {"a plus sign before the code", "HTTP/1.1 +200 OK\r\n\r\n", 200, ""},
      {"no reason", "HTTP/1.1 204\r\n\r\n", 204, ""},
      {"a version with more after the minor digit", "HTTP/1.1x 200 OK\r\n\r\n", 200, ""},
      {"the largest code", "HTTP/1.1 65535 X\r\n\r\n", 65535, ""},
      {"not terminated yet", "HTTP/1.1 200 OK\r\nX: 1\r\n", std::nullopt, ""},
      {"exactly the limit without the blank line", std::string(131'072, 'a'), std::nullopt, ""},
      {"past the limit without the blank line", std::string(131'073, 'a'), std::nullopt,
       "transport failure: the response headers did not terminate"},
      {"a reason that is not UTF-8", "HTTP/1.1 200 \xff\r\n\r\n", 200, ""},
      {"a value that is not UTF-8", "HTTP/1.1 200 OK\r\nX: \x80\xc3(\r\n\r\n", 200, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nX-A: 1\n\n", 200, ""},
      {"a bare line feed after a CRLF ends the head", "HTTP/1.1 200 OK\r\n\n", 200, ""},
      {"a CRLF after a bare line feed ends the head", "HTTP/1.1 200 OK\n\r\n", 200, ""},
      {"a bare line feed not yet followed by the blank line", "HTTP/1.1 200 OK\nX: 1\n",
       std::nullopt, ""},
      {"a head of exactly the limit",
       "HTTP/1.1 200 OK\r\nX: " + std::string(131'072 - 24, 'a') + "\r\n\r\n", 200, ""},
      {"a head one byte past the limit, in one piece",
       "HTTP/1.1 200 OK\r\nX: " + std::string(131'072 - 23, 'a') + "\r\n\r\n", std::nullopt,
       "transport failure: the response headers did not terminate"},
      {"a head of 140 KiB, in one piece",
       "HTTP/1.1 200 OK\r\nX: " + std::string(140 * 1024, 'a') + "\r\n\r\nbody",
       std::nullopt, "transport failure: the response headers did not terminate"},
      {"a folded line right after the status line",
       "HTTP/1.1 200 OK\r\n Set-Cookie: x=1\r\n\r\n", std::nullopt,
       "transport failure: malformed header line  Set-Cookie: x=1"},
      {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 9\r\n\r\n",
       std::nullopt,
       "transport failure: the response carried conflicting Content-Length values \"4\" and "
       "\"9\""},
      {"a length and a length that is not one",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: x\r\n\r\n", std::nullopt,
       "transport failure: the response carried conflicting Content-Length values \"4\" and "
       "\"x\""},
      {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: +4 \r\n\r\n",
       200, ""},
      {"lengths that differ where no length frames the body",
       "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\n", 204, ""},
      {"lengths that differ beside chunked framing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n"
       "Content-Length: 9\r\n\r\n",
       200, ""},
      {"an empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt,
       "transport failure: the response had no status line"},
      {"a line that starts with a space", " 200 OK\r\n\r\n", std::nullopt,
       "transport failure: the status line had no version"},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", std::nullopt,
       "transport failure: unsupported response version HTTP/2"},
      {"a short version", "HTTP/1 200 OK\r\n\r\n", std::nullopt,
       "transport failure: unsupported response version HTTP/1"},
      {"another protocol", "ICY 200 OK\r\n\r\n", std::nullopt,
       "transport failure: unsupported response version ICY"},
      {"no code", "HTTP/1.1\r\n\r\n", std::nullopt,
       "transport failure: the status line had no status code"},
      {"two spaces before the code", "HTTP/1.1  200 OK\r\n\r\n", std::nullopt,
       "transport failure: the status line had no status code"},
      {"letters for the code", "HTTP/1.1 abc OK\r\n\r\n", std::nullopt,
       "transport failure: the status line had no status code"},
      {"a code past 16 bits", "HTTP/1.1 65536 OK\r\n\r\n", std::nullopt,
       "transport failure: the status line had no status code"},
      {"a negative code", "HTTP/1.1 -1 OK\r\n\r\n", std::nullopt,
       "transport failure: the status line had no status code"},
      {"a header line without a colon", "HTTP/1.1 200 OK\r\nX-A: 1\r\nbroken line\r\n\r\n",
       std::nullopt, "transport failure: malformed header line broken line"},
      {"a header name with a space", "HTTP/1.1 200 OK\r\nBad Name: 1\r\n\r\n", std::nullopt,
       "transport failure: \"Bad Name\" is not a valid header name"},
      {"an empty header name", "HTTP/1.1 200 OK\r\n: 1\r\n\r\n", std::nullopt,
       "transport failure: \"\" is not a valid header name"},
      {"a lone carriage return in a value", "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", std::nullopt,
       "transport failure: header \"<value>\" has an invalid value: contains a control character"},
      {"a NUL in a value", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), std::nullopt,
       "transport failure: header \"<value>\" has an invalid value: contains a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = http1::parse_head(bytes_of(c.wire), "GET");
    // The failure text decides first, because an empty status alone could mean either a failure or
    // a head that has not ended.
    if (!c.message.empty()) {
      ASSERT_FALSE(head.has_value());
      EXPECT_EQ(head.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(head.has_value()) << head.error().message();
    // Fatal, so that the status below is read only when both sides have one. For an unfinished
    // head both are empty and the case ends here.
    ASSERT_EQ(head->has_value(), c.status.has_value());
    if (c.status) {
      EXPECT_EQ((*head)->status, *c.status);
    }
  }
}

// --- framing -------------------------------------------------------------------------------

Headers headers(std::vector<std::pair<std::string_view, std::string_view>> entries) {
  // Appends instead of setting, so that a repeated name stays as two entries. The cases about the
  // first transfer coding or the first length depend on that.
  Headers out;
  for (const auto& [name, value] : entries) {
    out.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
  }
  return out;
}

// The views point at string literals in the table, so they stay valid for as long as the cases are
// used.
struct FramingCase {
  std::string_view name;
  std::uint16_t status;
  std::string_view method;
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  Framing framing;
};

TEST(Http1Framing, FollowsMethodStatusTransferEncodingThenContentLength) {
  // The rules apply in order. Method and status can rule out a body whatever the headers say, so a
  // 304 with chunked has none. Next comes chunked in the first Transfer-Encoding header, then the
  // first Content-Length, and otherwise the body runs to the close. A length that does not parse
  // counts as absent: 18446744073709551615 is the largest 64-bit value and is accepted, while one
  // more falls through to the close. Two differing lengths give the first one here, since it is
  // parse_head that refuses the conflict.
  const FramingCase cases[] = {
      {"a 2xx answer to CONNECT", 200, "CONNECT", {{"Content-Length", "5"}}, Framing::None{}},
      {"a refused CONNECT has its body", 407, "CONNECT", {{"Content-Length", "5"}},
       Framing::Length{5}},
      {"HEAD", 200, "HEAD", {{"Content-Length", "5"}}, Framing::None{}},
      {"methods compare by case", 200, "head", {{"Content-Length", "5"}}, Framing::Length{5}},
      {"1xx", 103, "GET", {{"Content-Length", "5"}}, Framing::None{}},
      {"204", 204, "GET", {{"Content-Length", "5"}}, Framing::None{}},
      {"304", 304, "GET", {{"Transfer-Encoding", "chunked"}}, Framing::None{}},
      {"chunked last", 200, "GET", {{"Transfer-Encoding", "gzip, chunked"}}, Framing::Chunked{}},
      {"chunked in any case, over a length", 200, "GET",
       {{"content-length", "3"}, {"TRANSFER-ENCODING", "Chunked"}}, Framing::Chunked{}},
      {"gzip alone without a length", 200, "GET", {{"Transfer-Encoding", "gzip"}},
       Framing::UntilClose{}},
      {"gzip alone with a length", 200, "GET",
       {{"Transfer-Encoding", "gzip"}, {"Content-Length", "7"}}, Framing::Length{7}},
      {"only the first transfer coding header counts", 200, "GET",
       {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, Framing::UntilClose{}},
      {"a transfer coding that is not UTF-8 is ignored", 200, "GET",
       {{"Transfer-Encoding", "chunked\xff"}, {"Content-Length", "2"}}, Framing::Length{2}},
      {"a length with a plus and blanks", 200, "GET", {{"Content-Length", " +12 "}},
       Framing::Length{12}},
      {"the largest length", 200, "GET", {{"Content-Length", "18446744073709551615"}},
       Framing::Length{18446744073709551615ULL}},
      {"a length past 64 bits", 200, "GET", {{"Content-Length", "18446744073709551616"}},
       Framing::UntilClose{}},
      {"a negative length", 200, "GET", {{"Content-Length", "-1"}}, Framing::UntilClose{}},
      {"a sign alone", 200, "GET", {{"Content-Length", "+"}}, Framing::UntilClose{}},
      {"an empty length", 200, "GET", {{"Content-Length", ""}}, Framing::UntilClose{}},
      {"a list of lengths", 200, "GET", {{"Content-Length", "5, 5"}}, Framing::UntilClose{}},
      {"only the first length counts", 200, "GET",
       {{"Content-Length", "4"}, {"Content-Length", "9"}}, Framing::Length{4}},
      {"no framing header", 200, "GET", {}, Framing::UntilClose{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http1::framing(c.status, headers(c.headers), c.method), c.framing);
  }
}

struct TokenCase {
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view token;
  // Whether the token stands as a whole part of the list. "closed" does not count as "close", and
  // a header with another name, such as Proxy-Connection, does not count at all.
  bool listed;
};

TEST(Http1Connection, ListsATokenInAnyCaseAmongCommaSeparatedParts) {
  // Parts are compared after trimming blanks and ignoring case, and several Connection headers act
  // as one list: "keep-alive" in the first and " close " in the second still lists close.
  const TokenCase cases[] = {
      {{{"Connection", "close"}}, "close", true},
      {{{"connection", "Keep-Alive, CLOSE"}}, "close", true},
      {{{"Connection", "keep-alive"}, {"CONNECTION", " close "}}, "close", true},
      {{{"Connection", "closed"}}, "close", false},
      {{{"Proxy-Connection", "close"}}, "close", false},
      {{{"Connection", "upgrade,keep-alive"}}, "keep-alive", true},
      {{}, "close", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http1::connection_has(headers(c.headers), c.token), c.listed) << c.token;
    Outbound request = outbound("http://h/");
    // The same pairs go into a request, which stores them as plain strings, so that both functions
    // are checked on equal input.
    for (const auto& [name, value] : c.headers) request.headers.emplace_back(name, value);
    // This function asks about close alone. In the row that looks for keep-alive the token is
    // listed, but the request does not ask for a close, so the expectation needs the second
    // condition.
    EXPECT_EQ(tcp::asks_close(request), c.listed && c.token == "close");
  }
}

// --- the decoder ---------------------------------------------------------------------------

// What a decoder made of a response, in a form that compares.
struct Outcome {
  // The decoder cases fill these fields by position, so their order is part of the table format.
  // Swapping surplus and chunks, for example, would still compile and would quietly change what
  // the cases expect.
  std::uint16_t status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;
  // Bytes that lie beyond the end of the response, whether the decoder holds them or they were not
  // handed over at all.
  std::size_t surplus = 0;
  // Counts chunks that carry data. The closing chunk of size 0 is left out, so an answer that is
  // not chunked has 0.
  std::uint64_t chunks = 0;
  std::string error;  // the failure's text; empty for none
  // Tells a finished response from one that still needs bytes. Both leave the error empty, and an
  // unfinished one is otherwise equal to a default Outcome.
  bool complete = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// GoogleTest uses this to print both sides of a mismatch. The reason and the headers are not
// printed, so two outcomes that differ only there look the same in the log.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{complete " << o.complete << ", status " << o.status << ", body \"" << o.body
             << "\", keep_alive " << o.keep_alive << ", surplus " << o.surplus << ", chunks "
             << o.chunks << ", error \"" << o.error << "\"}";
}

// `unfed` bytes were never handed to the decoder; they lie beyond the response too.
Outcome summary(const http1::ResponseDecoder::Result& result, std::size_t unfed = 0) {
  Outcome o;
  // A failure yields its text and nothing else, which is the form that failed() builds for the
  // expected side.
  if (!result) {
    o.error = result.error().message();
    return o;
  }
  // No failure and no response either: the default Outcome returned here is what a case written as
  // {} expects.
  if (!*result) return o;
  const auto& done = **result;
  o.complete = true;
  o.status = done.response.status;
  o.reason = done.response.status_text;
  for (const auto& h : done.response.headers) o.headers.emplace_back(h.name.as_str(), h.value.as_byte_str());
  // The body is a variant, and only its in-memory form is copied. Any other form leaves the body
  // text empty, which shows up as a mismatch in a case that expects content.
  if (const auto* b = std::get_if<api_core::http::body::Bytes>(&done.response.body)) {
    o.body = text_of(b->bytes);
  }
  o.keep_alive = done.keep_alive;
  // The sum makes the outcome independent of the piece size. The 48-byte wire "...helloEXTRA" has
  // its response end at byte 43: with pieces of 3 the decoder finishes at byte 45 holding 2 extra
  // bytes while 3 are unfed, with pieces of 1 it holds none while 5 are unfed, and the total is 5
  // both times.
  o.surplus = done.surplus + unfed;
  o.chunks = done.chunks;
  return o;
}

// Hands `wire` over in pieces of `piece` bytes (0: all at once), decoding after each, and closes
// the connection after the last piece when `close` is set. `fed` hands each piece to `feed`, the
// exchange's way, which reads a head and a body where they lie instead of from the buffer.
Outcome decode(std::string_view wire, std::size_t piece, std::string method = "GET",
               bool close = false, bool fed = false) {
  http1::ResponseDecoder decoder(std::move(method), spool::Sink("/nonexistent", 0));
  // Turns 0 into the full length, or 1 for an empty wire, so the step of the loop below is at
  // least one byte.
  if (piece == 0) piece = wire.size() == 0 ? 1 : wire.size();
  // Starts as "no response yet", which is the right answer when the wire is empty and the loop
  // does not run.
  http1::ResponseDecoder::Result last = std::optional<http1::ResponseDecoder::Complete>{};
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const auto part = bytes_of(wire.substr(at, piece));
    // feed takes the bytes and decodes in one call, while append only stores them and needs decode
    // after it. Both ways must lead to the same result at the same byte.
    if (fed) {
      last = decoder.feed(part);
    } else {
      decoder.append(part);
      last = decoder.decode();
    }
    // Stops at the first failure or complete response, since another decode call would begin on
    // the next response in the surplus. The last piece may reach past the end of the wire, so its
    // end is capped; without that the unsigned subtraction would wrap to a huge count.
    if (!last || *last) return summary(last, wire.size() - std::min(wire.size(), at + piece));
  }
  // Reached only while the response is still open. The close completes a body that runs until the
  // close, but a cut length or chunked body must stay incomplete and not pass for a short one.
  if (close) last = decoder.finish_until_close();
  return summary(last);
}

// Leaves the other fields at their defaults, as summary does for a failure, so the two compare
// equal when the texts match.
Outcome failed(std::string error) {
  Outcome o;
  o.error = std::move(error);
  return o;
}

struct DecodeCase {
  std::string_view name;
  std::string wire;
  Outcome expected;
  std::string method = "GET";
  // Whether the connection ends after the last byte. It has no effect when the response was
  // complete or had failed before that.
  bool close = false;
};

const std::vector<std::pair<std::string, std::string>> kNoHeaders;

TEST(Http1Decoder, FramesBodiesTheSameWayWhateverPiecesTheBytesCameIn) {
  // In the first chunked case 1a is 26 letters and 3 adds "123", giving 29 bytes in 2 chunks, with
  // the trailers consumed but not listed as headers. Interim 100 and 103 heads are dropped along
  // with their headers, while 101 is final and leaves what follows as surplus. A size of 1
  // followed by 16 zeros is 2^64 and does not fit. Sixteen f's do fit the number, and are refused
  // by a separate check on what can be addressed.
  const DecodeCase cases[] = {
      {"a length-delimited body with surplus",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
       {200, "OK", {{"Content-Length", "5"}}, "hello", true, 5, 0, "", true}},
      {"chunks with an extension and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n0\r\nX-Trailer: t\r\nX-B: 2\r\n\r\n",
       {200, "OK", {{"Transfer-Encoding", "chunked"}}, "abcdefghijklmnopqrstuvwxyz123", true, 0, 2,
        "", true}},
      {"chunk sizes with a plus, blanks and upper case",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n +A \r\n0123456789\r\n0\r\n\r\nNEXT",
       {200, "OK", {{"Transfer-Encoding", "chunked"}}, "0123456789", true, 4, 1, "", true}},
      {"the bytes after chunk data are skipped unchecked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiXY0\r\n\r\n",
       {200, "OK", {{"Transfer-Encoding", "chunked"}}, "hi", true, 0, 1, "", true}},
      {"gzip then chunked is chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       {200, "OK", {{"Transfer-Encoding", "gzip, chunked"}}, "z", true, 0, 1, "", true}},
      {"100 Continue before the answer, in the same bytes",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {200, "OK", {{"Content-Length", "2"}}, "ok", true, 0, 0, "", true}},
      {"103 Early Hints before the answer",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       {201, "Created", {{"Content-Length", "0"}}, "", true, 0, 0, "", true}},
      {"101 is the final answer",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nFRAMES",
       {101, "Switching Protocols", {{"Upgrade", "websocket"}}, "", true, 6, 0, "", true}},
      {"204 ends after its head even with a length",
       "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
       {204, "No Content", {{"Content-Length", "5"}}, "", true, 5, 0, "", true}},
      {"304 ends after its head", "HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\n",
       {304, "Not Modified", {{"Content-Length", "3"}}, "", true, 0, 0, "", true}},
      {"an answer to HEAD ends after its head", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n",
       {200, "OK", {{"Content-Length", "3"}}, "", true, 0, 0, "", true}, "HEAD"},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
       {200, "OK", {{"Content-Length", "1"}}, "x", false, 0, 0, "", true}},
      {"HTTP/1.0 asking to be kept",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx",
       {200, "OK", {{"Connection", "Keep-Alive"}, {"Content-Length", "1"}}, "x", true, 0, 0, "",
        true}},
      {"HTTP/1.1 listing keep-alive and close",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 1\r\n\r\nx",
       {200, "OK", {{"Connection", "Keep-Alive, Close"}, {"Content-Length", "1"}}, "x", false, 0,
        0, "", true}},
      {"a body until close ends at the close", "HTTP/1.1 200 OK\r\n\r\nall of it",
       {200, "OK", kNoHeaders, "all of it", false, 0, 0, "", true}, "GET", true},
      {"a body until close is not complete while open", "HTTP/1.1 200 OK\r\n\r\nall of it",
       {}},
      {"a length body cut by the close stays incomplete",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", {}, "GET", true},
      {"chunks cut by the close stay incomplete",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", {}, "GET", true},
      {"an empty last chunk without its blank line yet",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n", {}},
      {"a chunk size of two letters z",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       failed("transport failure: a chunk size zz was not hexadecimal")},
      {"a negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
       failed("transport failure: a chunk size -5 was not hexadecimal")},
      {"a lone plus", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+;ext\r\n",
       failed("transport failure: a chunk size + was not hexadecimal")},
      {"an empty chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
       failed("transport failure: a chunk size  was not hexadecimal")},
      {"a chunk size past 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       failed("transport failure: a chunk size 10000000000000000 was not hexadecimal")},
      {"a chunk size that is not UTF-8",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;\xc3\r\n",
       failed("transport failure: a chunk size was not valid UTF-8")},
      {"a chunk larger than memory can address",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
       failed("transport failure: a chunk claims 18446744073709551615 bytes, more than this "
                 "machine can address")},
      {"a head whose lines end in bare line feeds",
       "HTTP/1.1 200 OK\nContent-Length: 2\n\nokEXTRA",
       {200, "OK", {{"Content-Length", "2"}}, "ok", true, 5, 0, "", true}},
      {"a folded line in a head read in pieces",
       "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\nContent-Length: 0\r\n\r\n",
       {200, "OK", {{"X-A", "a b"}, {"Content-Length", "0"}}, "", true, 0, 0, "", true}},
      {"two lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\nok",
       failed("transport failure: the response carried conflicting Content-Length values \"2\" "
              "and \"20\"")},
      {"an interim head that fails", "HTTP/1.1 100 Continue\r\n\r\nHTTP/3 200 OK\r\n\r\n",
       failed("transport failure: unsupported response version HTTP/3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1 byte put a cut at every possible place, including between CR and LF and inside
    // the blank line. The others shift the cuts against the line ends, and 64 lets several parts
    // arrive together, so state kept between calls is tested in different positions.
    for (const std::size_t piece : {0, 1, 2, 3, 7, 64}) {
      SCOPED_TRACE(piece);
      // Both ways of handing over the bytes are checked against the same expectation, so the
      // buffered path and the direct one cannot drift apart unnoticed.
      EXPECT_EQ(decode(c.wire, piece, c.method, c.close), c.expected);
      EXPECT_EQ(decode(c.wire, piece, c.method, c.close, true), c.expected) << "fed";
    }
  }
}

TEST(Http1Decoder, RefusesFramingLinesThatNeverEnd) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string wire;
    std::string_view error;
  };
  // 140,000 bytes lies beyond the 131,072 allowed for a head, and also beyond what size lines and
  // trailers may take. Without such bounds a peer that does not send a line end would make the
  // buffer grow for as long as it kept sending. The last two cases do end, yet must fail like the
  // open one, so that the result does not depend on whether the end arrived in the same piece.
  const Case cases[] = {
      {"a chunk extension without end", chunked + "1;" + std::string(140'000, 'x'),
       "transport failure: a chunk size line did not terminate"},
      {"trailers without end", chunked + "0\r\nX: " + std::string(140'000, 'x'),
       "transport failure: the response trailers did not terminate"},
      {"a head without end", "HTTP/1.1 200 OK\r\nX: " + std::string(140'000, 'x'),
       "transport failure: the response headers did not terminate"},
      {"a head that ends past the limit",
       "HTTP/1.1 200 OK\r\nX: " + std::string(140'000, 'x') + "\r\n\r\n",
       "transport failure: the response headers did not terminate"},
      {"a head with bare line feeds that ends past the limit",
       "HTTP/1.1 200 OK\nX: " + std::string(140'000, 'x') + "\n\n",
       "transport failure: the response headers did not terminate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 16,384 bytes fall exactly on the limit after the eighth, as 8 * 16,384 is 131,072,
    // while pieces of 1,000 step across it.
    for (const std::size_t piece : {0, 1000, 16'384}) {
      // Only the error is compared, because a failure fills in nothing else.
      EXPECT_EQ(decode(c.wire, piece).error, c.error) << piece;
      EXPECT_EQ(decode(c.wire, piece, "GET", false, true).error, c.error) << piece << " fed";
    }
  }
}

TEST(Http1Decoder, DecodesTheNextResponseFromTheSurplus) {
  http1::ResponseDecoder decoder("GET", spool::Sink("/nonexistent", 0));
  // The buffer holds one whole response and the start of another. The 19 bytes after the body "a"
  // are "HTTP/1.1 404 Gone" and its CRLF, a head without its blank line.
  decoder.append(bytes_of("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 Gone\r\n"));
  // Decoding takes the first response out and keeps the surplus in the buffer, ready for the next
  // call.
  const auto first = summary(decoder.decode());
  EXPECT_EQ(first.body, "a");
  EXPECT_EQ(first.surplus, 19u);
  // Completes the head whose status line is already buffered. If the surplus had been dropped,
  // these bytes would begin with a header and there would be no status line to read.
  decoder.append(bytes_of("Content-Length: 2\r\n\r\nno"));
  const auto second = summary(decoder.decode());
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, "no");
  EXPECT_EQ(second.surplus, 0u);
}

// --- the capture and texts -----------------------------------------------------------------

TEST(WireCapture, KeepsWhatFitsUnderTheLimitAndSaysWhenBytesWereDropped) {
  // With capturing on, the request side holds up to 65,536 bytes; the calls below approach that
  // limit from underneath.
  auto capture = tcp::Capture::for_send(true);
  EXPECT_EQ(capture.request.limit, 65'536u);
  capture.request.append(std::vector<std::uint8_t>(65'000, 'a'));
  EXPECT_FALSE(capture.request.truncated);
  // 65,000 + 536 is exactly 65,536. Reaching the limit loses nothing, so the flag has to stay
  // unset; the single byte that follows is the first to be dropped.
  capture.request.append(std::vector<std::uint8_t>(536, 'b'));
  EXPECT_FALSE(capture.request.truncated);  // exactly the limit
  capture.request.append(bytes_of("c"));
  EXPECT_TRUE(capture.request.truncated);
  EXPECT_EQ(capture.request.bytes.size(), 65'536u);
  // The capture keeps the beginning of the stream: the late "c" is discarded and does not push out
  // an older byte.
  EXPECT_EQ(capture.request.bytes.back(), 'b');

  // Cutting on purpose also resets the flag, so afterwards it no longer speaks of the byte that
  // was dropped earlier.
  capture.request.cut_to(10);
  EXPECT_EQ(capture.request.bytes.size(), 10u);
  EXPECT_FALSE(capture.request.truncated);

  // With capturing off, appending is still allowed but stores nothing, so callers need no check of
  // their own.
  auto off = tcp::Capture::for_send(false);
  off.response.append(bytes_of("x"));
  EXPECT_TRUE(off.response.bytes.empty());
}

TEST(ShortDuration, WritesTheLargestUnitThatFitsWithoutTrailingZeros) {
  struct Case {
    // Given as whole seconds and nanoseconds, so {1, 500'000'000} is one and a half seconds.
    api_core::time::Duration d;
    std::string_view text;
  };
  // The unit is the largest one whose whole part is not zero: 1,500,000 ns is written as 1.5ms.
  // Seconds are the largest unit, so two minutes and a quarter second become 120.25s. Zero has no
  // such unit and is written as 0ns. In {1, 1} the zeros inside the fraction must stay, as
  // dropping them would turn 1.000000001s into 1.1s.
  const Case cases[] = {
      {{30, 0}, "30s"},          {{1, 500'000'000}, "1.5s"}, {{0, 200'000'000}, "200ms"},
      {{0, 1'500'000}, "1.5ms"}, {{0, 10'000}, "10\u00b5s"}, {{0, 7}, "7ns"},
      {{0, 0}, "0ns"},           {{1, 1}, "1.000000001s"},   {{120, 250'000'000}, "120.25s"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_duration(c.d), c.text);
}

}  // namespace
}  // namespace api_engine::transport
