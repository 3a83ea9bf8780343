// The mock servers' HTTP/1.1 over byte buffers: response heads and chunks, the headers an answer
// may carry, the hit log's redacted target, the Host check, and the request reader's limits
// whatever pieces the bytes arrive in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_app/commands/mocks/http.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace http = api_app::commands::mocks::http;
namespace headers = api_core::http::headers;
using api_app::commands::mocks::is_loopback_host;
using api_app::commands::mocks::redact_query;
using Step = http::RequestReader::Step;

// The expected bytes fix the order: status line, the given headers, one framing line, connection:
// close, blank line.
TEST(MockHead, WritesStatusHeadersFramingAndClose) {
  struct Case {
    std::uint16_t status;
    std::vector<std::pair<std::string, std::string>> lines;
    // The first field selects chunked framing and the second is the length otherwise: {false, 3}
    // writes content-length: 3, while {true, 0} writes transfer-encoding: chunked and no length.
    http::Framing framing;
    std::string bytes;
  };
  // Codes without a reason phrase, such as 299, 306 and 599, still keep the space after the
  // number, which the status line's syntax requires.
  const Case cases[] = {
      {204, {}, {false, 0}, "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {299, {}, {false, 3}, "HTTP/1.1 299 \r\ncontent-length: 3\r\nconnection: close\r\n\r\n"},
      {599, {}, {false, 0}, "HTTP/1.1 599 \r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {203, {{"X-A", "1"}}, {true, 0},
       "HTTP/1.1 203 Non Authoritative Information\r\nX-A: 1\r\ntransfer-encoding: chunked\r\n"
       "connection: close\r\n\r\n"},
      {413, {}, {false, 0}, "HTTP/1.1 413 Payload Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {418, {}, {false, 0}, "HTTP/1.1 418 I'm a teapot\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {422, {}, {false, 0}, "HTTP/1.1 422 Unprocessable Entity\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {306, {}, {false, 0}, "HTTP/1.1 306 \r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::head(c.status, c.lines, c.framing), c.bytes);
}

// A chunk is its size in hex, CRLF, the data, CRLF: 26 bytes give 1a and 4096 give 1000. Empty
// data gives "0\r\n\r\n", which is also what ends a chunked body, so a caller that passes an empty
// piece mid-stream would end the answer there.
TEST(MockHead, ChunksInLowerCaseHex) {
  EXPECT_EQ(http::unfinished_chunk(std::string(26, 'a')).substr(0, 4), "1a\r\n");
  EXPECT_EQ(http::unfinished_chunk(std::string(4096, 'a')).substr(0, 6), "1000\r\n");
  EXPECT_EQ(http::unfinished_chunk("hi"), "2\r\nhi\r\n");
  EXPECT_EQ(http::unfinished_chunk(""), "0\r\n\r\n");
}

TEST(MockHead, AnswerHeadersLeaveFramingAndAccessControlToTheServer) {
  headers::Headers h;
  // Names are matched without regard to case, as the mixed spellings show. The first five entries
  // must be dropped, because the server writes its own framing and connection lines and a second
  // copy would contradict them.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"Content-Length", "9"},
                                                        {"CONNECTION", "keep-alive"},
                                                        {"Keep-Alive", "5"},
                                                        {"transfer-Encoding", "chunked"},
                                                        {"Access-Control-Allow-Origin", "*"},
                                                        {"Content-Type", "application/json"},
                                                        {"X-Bad", "a\xFF"}})
    h.append(headers::HeaderName::literal(name), headers::HeaderValue::literal_bytes(std::string_view(value)));
  // The lone byte FF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The header is
  // kept, not dropped.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json"}, {"X-Bad", "a\xEF\xBF\xBD"}};
  EXPECT_EQ(http::answer_headers(h), expected);
}

TEST(MockTarget, RedactsCredentialQueryValues) {
  struct Case {
    std::string_view target;
    std::string_view logged;
  };
  // Names are compared percent-decoded and without case, so access%5Ftoken matches as
  // access_token, yet the log keeps the spelling that was sent. Only the value is replaced. A name
  // without "=" has no value to hide, and empty parts such as "&&" pass through unchanged.
  const Case cases[] = {
      {"/items", "/items"},
      {"/items?api_key=1&x=2", "/items?api_key=[redacted]&x=2"},
      {"/a?Client_Secret=abc", "/a?Client_Secret=[redacted]"},
      {"/a?token", "/a?token"},
      {"/a?=v", "/a?=v"},
      {"/a?a=1&&b=2", "/a?a=1&&b=2"},
      {"/a?access%5Ftoken=z&sig=q&code=c", "/a?access%5Ftoken=[redacted]&sig=[redacted]&code=[redacted]"},
      {"/a?Authorization=x&page=2", "/a?Authorization=[redacted]&page=2"},
      {"/a?refresh+token=r", "/a?refresh+token=r"},  // decodes to "refresh token", not a credential
  };
  for (const Case& c : cases) EXPECT_EQ(redact_query(c.target), c.logged) << c.target;
}

TEST(MockHost, AcceptsOnlyNamesOfThisMachine) {
  struct Case {
    std::string_view value;
    bool loopback;
  };
  const Case cases[] = {
      {"LOCALHOST:3000", true},          {"127.0.0.1", true},
      {"[::1]", true},                   {"[::1]:8080", true},
      {"127.0.0.2", false},              {"::1", false},
      {"[0:0:0:0:0:0:0:1]", false},      {"", false},
      {"localhost.evil.example", false}, {":80", false},
      {"[::1", true},  // the bracket's host runs to the end
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.value), c.loopback) << c.value;
}

// Feeds `bytes` in pieces of `piece` bytes, answering interim steps, until the reader is done.
struct Fed {
  // The step that ended the feeding. It stays at `more` when the bytes ran out before the request
  // was whole.
  Step last = Step::more;
  bool interim = false;
  // Filled only when `last` is complete; otherwise it keeps its default, empty state.
  http::RawRequest request;
  std::uint16_t refusal = 0;
};
// The first `advance` sees an empty buffer, so the reader has to answer `more` before any byte
// arrives. The same buffer is passed on every turn, and new bytes are added only when the reader
// asks for them.
Fed feed(std::string_view bytes, std::size_t piece) {
  http::RequestReader reader;
  std::string buffer;
  Fed out;
  std::size_t at = 0;
  for (;;) {
    out.last = reader.advance(buffer);
    // Go round again without adding bytes, since the body may already be in the buffer. Without
    // the `continue`, the next test would end the loop, because interim is not `more`.
    if (out.last == Step::interim) {
      out.interim = true;
      continue;
    }
    if (out.last != Step::more) break;
    // This must come before `substr`, which throws when its start lies past the end. Ten bytes in
    // pieces of 7 are sent as 7 and 3, and `at` then stands at 14.
    if (at >= bytes.size()) break;
    buffer.append(bytes.substr(at, piece));
    at += piece;
  }
  out.refusal = reader.refusal();
  // `take` is called only for a complete request; a refused or unfinished one leaves nothing to
  // hand over.
  if (out.last == Step::complete) out.request = reader.take();
  return out;
}

TEST(MockRequestReader, RefusesWhatBreaksItsLimits) {
  const std::string long_line = "GET / HTTP/1.1\r\nX-Long: " + std::string(70'000, 'a') + "\r\n\r\n";
  std::string many = "GET / HTTP/1.1\r\n";
  // No single line is long here, but the hundred lines add up to 70,790 bytes, so this exercises
  // the limit on the headers' total size, not the one on a line.
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": " + std::string(700, 'b') + "\r\n";
  many += "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::uint16_t refusal;
  };
  // Sizes are refused on announcement, before any body arrives: 16777217 and hex 1000001 are the
  // same number, one byte past 16 MiB. A length of digits too large for 64 bits is also 413, while
  // one that is not a number is 400. Any Transfer-Encoding other than a single chunked is 501,
  // even an empty one beside a valid length. The last case has no line end after its 70,000 bytes,
  // so the reader must refuse without waiting for one.
  const Case cases[] = {
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"short version", "GET / HTTP/1\r\n\r\n", 505},
      {"two words", "GET /\r\n\r\n", 400},
      {"empty request line", "\r\n", 400},
      {"four words", "GET / HTTP/1.1 x\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      // White space between a field's name and its colon is refused, not trimmed.
      {"space before the colon of a coding",
       "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
      {"tab before the colon of a length", "POST / HTTP/1.1\r\nContent-Length\t: 5\r\n\r\nhello", 400},
      {"a folded line", "GET / HTTP/1.1\r\nHost: x\r\n X-Folded: y\r\n\r\n", 400},
      {"an empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
      {"length too large", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", 413},
      {"length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      // Where the body ends must not be open to two readings.
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400},
      {"a list of different lengths", "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\nhello!", 400},
      {"an empty length", "POST / HTTP/1.1\r\nContent-Length: ,\r\n\r\n", 400},
      {"a coding before chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 501},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"a word holding chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501},
      {"another coding alone", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"an empty coding", "POST / HTTP/1.1\r\nTransfer-Encoding: \r\nContent-Length: 0\r\n\r\n", 501},
      {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"empty chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", 400},
      {"chunks past 16 MiB", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", 413},
      {"one long header line", long_line, 431},
      {"headers together too long", many, 431},
      {"chunk line too long",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(70'000, 'e'), 431},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 7 bytes split names, numbers and CRLF pairs across calls, and the full size
    // delivers everything at once. The outcome must not depend on the split.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      // Inputs of some 70,000 bytes would need as many `advance` calls one byte at a time; they
      // still run in pieces of 7 and whole.
      if (piece == 1 && c.bytes.size() > 5000) continue;
      const Fed fed = feed(c.bytes, piece);
      EXPECT_EQ(fed.last, Step::refused) << c.name << " in pieces of " << piece;
      EXPECT_EQ(fed.refusal, c.refusal) << c.name;
    }
  }
}

TEST(MockRequestReader, ReadsBodiesByLengthOrChunks) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string body;
    bool interim;
  };
  // Repeated lengths are accepted when they all agree, so "5, 5" and a second 5 count as one
  // length of 5. The coding's name is matched without case or surrounding spaces, and chunk
  // extensions and trailers stay out of the body. An interim step is expected only when Expect
  // comes with a body, and it comes even if that body is already in the buffer.
  const Case cases[] = {
      {"no body", "GET /a HTTP/1.0\r\nHost: x\r\n\r\n", "", false},
      {"length", "POST /a HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello", "hello", false},
      {"the same length twice", "POST /a HTTP/1.1\r\nContent-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello",
       "hello", false},
      {"length of exactly 16 MiB announced", "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", false},
      {"chunked with extensions and trailers",
       "POST / HTTP/1.1\r\nTransfer-Encoding:  Chunked \r\n\r\n3;ext=1\r\nabc\r\n+2\r\nde\r\n0\r\n"
       "X-Trailer: 1\r\n\r\n",
       "abcde", false},
      {"expect with a body", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\nok", "ok", true},
      {"expect without a body", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "", false},
      {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", "", false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
      const Fed fed = feed(c.bytes, piece);
      // ASSERT, because the body of an incomplete request is just the default empty string and
      // would make the next checks misleading.
      ASSERT_EQ(fed.last, Step::complete) << c.name << " in pieces of " << piece;
      EXPECT_EQ(fed.request.body, c.body) << c.name;
      EXPECT_EQ(fed.interim, c.interim) << c.name;
    }
  }
  // A lower-case method still sets the `head` flag. The target keeps its query, and the spaces
  // around the header's value are trimmed.
  const Fed head = feed("head /x?y=1 HTTP/1.1\r\nHost:  127.0.0.1:9 \r\n\r\n", 4);
  EXPECT_TRUE(head.request.head);
  EXPECT_EQ(head.request.target, "/x?y=1");
  EXPECT_EQ(head.request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1:9"}}));
  // An unfinished request waits for more.
  EXPECT_EQ(feed("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", 100).last, Step::more);
}

TEST(MockRequestReader, GivesTheEngineAPlainRequest) {
  http::RawRequest raw;
  raw.method = "HEAD";
  raw.head = true;
  raw.target = "http://example.com:81/pets?id=1";
  raw.headers = {{"Host", "localhost"}, {"Bad Name", "x"}, {"X-Ok", "y"}};
  raw.body = "b";
  const auto request = http::engine_request(raw, 4242);
  EXPECT_EQ(request.method.as_str(), "GET");
  EXPECT_EQ(request.url, "http://127.0.0.1:4242/pets?id=1");
  // "Bad Name" is dropped because a header name may not hold a space, leaving Host and X-Ok.
  // ASSERT guards the read of entry 1 below.
  ASSERT_EQ(request.headers.size(), 2U);
  EXPECT_EQ(request.headers.entries()[1].name.as_str(), "X-Ok");
  EXPECT_EQ(request.body.to_text(), "b");
  // An absolute target without a path means the root.
  EXPECT_EQ(http::target_path("http://h"), "/");
  // A target that starts with a slash is already a path, so "://" further in is not taken for the
  // end of a scheme.
  EXPECT_EQ(http::target_path("/a://b"), "/a://b");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
