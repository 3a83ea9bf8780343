/*
 * Turns raw bytes into server-sent events without a connection, checking two layers: Body strips
 * the transfer framing, and Stream parses lines into events. The tests hand bytes in directly, so
 * they choose where one read ends and the next begins. Events wait in the Stream until events_of
 * drains them, while the last ID and the retry time live on in it, so several tests feed one
 * Stream in steps and the order of those steps matters. Body likewise remembers between calls to
 * decode that the body ended or failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "api_protocols/sse/body.hpp"
#include "api_protocols/sse/stream.hpp"

using namespace std::string_literals;

namespace QUENLADE_FILE_ID {

using api_protocols::sse::Body;
using api_protocols::sse::Error;
using api_protocols::sse::Event;
using api_protocols::sse::Stream;

Stream fresh() {
  return Stream(api_core::protocol::Transcript::create(api_core::protocol::WireProtocol::http1,
                                                       "http://h/", api_core::time::OffsetDateTime::now_utc()));
}

// Empties the queue, so a second call on the same Stream returns just the events completed since
// the first.
std::vector<Event> events_of(Stream& s) {
  std::vector<Event> out;
  while (auto e = s.take_event()) out.push_back(std::move(*e));
  return out;
}

// Feeds the text cut at every position into two reads, and in single bytes.
std::vector<std::vector<Event>> every_split(std::string_view text) {
  std::vector<std::vector<Event>> results;
  // The cut runs up to and including the size, so the first and last rounds feed an empty piece:
  // "ab" is tried as ""+"ab", "a"+"b" and "ab"+"".
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Stream s = fresh();
    s.feed(text.substr(0, cut));
    s.feed(text.substr(cut));
    results.push_back(events_of(s));
  }
  Stream s = fresh();
  // Single bytes part each CR from its LF, where one cut can part no more than one pair.
  for (char c : text) s.feed(std::string_view(&c, 1));
  results.push_back(events_of(s));
  return results;
}

TEST(SseStream, LineEndsGiveTheSameEventsHoweverReadsSplitThem) {
  // Two data lines join with a newline. The first event has no ID because the id line comes after
  // it.
  const std::vector<Event> expected = {
      {"message", "a\nb", std::nullopt},
      {"tick", "c", "7"},
  };
  // A CR at the end of a read may be half of a CRLF. If the LF opening the next read counted as a
  // line of its own, "data: a\r" + "\ndata: b" would dispatch "a" too early. In the last text
  // "b\n\r" is a line end and then a blank line, as LF followed by CR is no pair.
  for (const std::string& text : {std::string("data: a\ndata: b\n\nevent: tick\nid: 7\ndata: c\n\n"),
                                  std::string("data: a\rdata: b\r\revent: tick\rid: 7\rdata: c\r\r"),
                                  std::string("data: a\r\ndata: b\r\n\r\nevent: tick\r\nid: 7\r\ndata: c\r\n\r\n"),
                                  std::string("data: a\r\ndata: b\n\revent: tick\rid: 7\r\ndata: c\n\r\n")}) {
    for (const auto& events : every_split(text)) EXPECT_EQ(events, expected) << text;
  }
}

TEST(SseStream, FieldRules) {
  struct Case {
    std::string text;
    std::vector<Event> events;
  };
  // A bare "data" is a field with an empty value and still makes an event, while blank lines alone
  // make none. One space after the colon is removed, so "data:  y" keeps the other. An event
  // without data is dropped together with its type. A bare "id" sets an empty ID, which differs
  // from no ID, and an ID holding a NUL is ignored; that text needs the s suffix, or the string
  // would stop at the NUL.
  const Case cases[] = {
      {"\n\ndata\n\n", {{"message", "", std::nullopt}}},
      {"data:x\n\ndata:  y\n\n", {{"message", "x", std::nullopt}, {"message", " y", std::nullopt}}},
      {": comment\nevent: e\n\ndata: after\n\n", {{"message", "after", std::nullopt}}},
      {"id: 1\ndata: a\n\nid\ndata: b\n\n", {{"message", "a", "1"}, {"message", "b", ""}}},
      {"id: a\0b\ndata: x\n\n"s, {{"message", "x", std::nullopt}}},
      {"unknown: 1\ndata: x\n\n", {{"message", "x", std::nullopt}}},
      {"data: \xff\n\n", {{"message", "\xEF\xBF\xBD", std::nullopt}}},
      {"data: unfinished\n", {}},
  };
  for (const Case& c : cases) {
    Stream s = fresh();
    s.feed(c.text);
    EXPECT_EQ(events_of(s), c.events) << c.text;
  }
}

TEST(SseStream, RetryTakesOnlyDigits) {
  Stream s = fresh();
  s.feed("retry: 2500\n");
  EXPECT_EQ(s.retry_ms(), 2500u);
  // Refused values, the empty one included, leave the 2500 in place.
  s.feed("retry: 1.5\nretry: -1\nretry:\n");
  EXPECT_EQ(s.retry_ms(), 2500u);
  // Digits that are too many for the number type clear the earlier value instead of keeping it.
  s.feed("retry: 99999999999999999999999\n");
  EXPECT_EQ(s.retry_ms(), std::nullopt);
}

TEST(SseStream, ByteOrderMarkIsDroppedOnlyAtTheVeryStart) {
  Stream s = fresh();
  s.feed("\xEF\xBB");
  // The mark is completed across two reads. The second one glues itself to "data", so that line
  // has an unknown field name and b never becomes an event. The literals are split because d and a
  // are hex digits and would be read into the \xBF escape.
  s.feed("\xBF" "data: a\n\n\xEF\xBB\xBF" "data: b\n\n");
  const auto events = events_of(s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a");
  // After a drop, a reopened connection's BOM is kept as part of the field name.
  s.feed("data: half");
  s.drop();
  s.feed("\xEF\xBB\xBF" "data: c\n\ndata: d\n\n");
  const auto after = events_of(s);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].data, "d");
}

TEST(SseStream, DropDiscardsTheHalfEventAndKeepsTheIdAndRetry) {
  Stream s = fresh();
  s.feed("id: 5\nretry: 10\nevent: x\ndata: lost\ndata: par");
  // Finished data lines count with their newline and the unfinished line counts as received: 5 + 9
  // = 14 bytes. The parsed id, retry and event lines add nothing.
  EXPECT_EQ(s.pending_bytes(), std::string("lost\n").size() + std::string("data: par").size());
  s.drop();
  EXPECT_EQ(s.pending_bytes(), 0u);
  // With "data: par" gone, this first newline is just a blank line. The type x went too, so the
  // next event is a plain "message".
  s.feed("\ndata: kept\n\n");
  const auto events = events_of(s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{"message", "kept", "5"}));
  EXPECT_EQ(s.retry_ms(), 10u);
}

TEST(SseStream, RecordsEventsWithTheirMeta) {
  Stream s = fresh();
  s.feed("retry: 300\nevent: e\nid: 4\ndata: hi\n\ndata: plain\n\n");
  // Feeding and taking write nothing to the transcript; two calls to record make exactly two
  // entries.
  for (const auto& e : events_of(s)) s.record(e);
  ASSERT_EQ(s.transcript().entries.size(), 2u);
  const auto& first = std::get<api_core::protocol::Message>(s.transcript().entries[0]);
  EXPECT_EQ(first.kind, "event");
  EXPECT_EQ(first.direction, api_core::protocol::Direction::received);
  EXPECT_EQ(first.payload, api_core::protocol::Payload::text("hi"));
  EXPECT_EQ(first.meta, (std::map<std::string, std::string>{{"event", "e"}, {"id", "4"}, {"retry", "300"}}));
  const auto& second = std::get<api_core::protocol::Message>(s.transcript().entries[1]);
  EXPECT_EQ(second.meta.at("event"), "message");
  // The second event sends no ID of its own and carries the 4 on.
  EXPECT_EQ(second.meta.at("id"), "4");
}

// Decodes the body fed at every two-way split; the decoded bytes joined, and how it ended.
void expect_chunked(std::string_view wire, std::string_view decoded, bool ends) {
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    Body body = Body::chunked();
    std::string out;
    bool ended = false;
    // FAIL returns from this helper alone, so the calling test goes on after it.
    for (std::string_view part : {wire.substr(0, cut), wire.substr(cut)}) {
      auto r = body.decode(part);
      if (auto* bytes = std::get_if<std::string>(&r)) out += *bytes;
      else if (std::holds_alternative<Body::End>(r)) ended = true;
      else FAIL() << std::get<Error>(r).message();
    }
    EXPECT_EQ(out, decoded) << cut;
    if (ends) {
      // When data and the end arrive in one read, decode returns the bytes first and reports End
      // on the next call, which an empty read is enough to trigger.
      EXPECT_TRUE(ended || std::holds_alternative<Body::End>(body.decode(""))) << cut;
    }
  }
}

TEST(SseBody, ChunkedBodiesDecodeAcrossReads) {
  // The size is hexadecimal, so 1a means 26 letters, and what follows the semicolon is ignored.
  expect_chunked("5\r\nhello\r\n1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
                 "helloabcdefghijklmnopqrstuvwxyz", true);
  // A plus sign, a trailing space and a bare LF are accepted. No zero chunk follows, so no end is
  // expected.
  expect_chunked("+3 \r\nabc\r\nA\nABCDEFGHIJ\n", "abcABCDEFGHIJ", false);
  Body body = Body::chunked();
  // The zero size line ends the body without waiting for the blank line after it, and later bytes
  // are not decoded.
  EXPECT_EQ(body.decode("0\r\n"), Body::Result(Body::End{}));
  EXPECT_EQ(body.decode("5\r\nhello\r\n"), Body::Result(Body::End{}));
  Body more = Body::chunked();
  EXPECT_EQ(more.decode("2\r\nab\r\n0\r\n"), Body::Result(std::string("ab")));
  EXPECT_EQ(more.decode(""), Body::Result(Body::End{}));
}

TEST(SseBody, RefusesSizesThatAreNotHexadecimal) {
  // The message quotes the size without its extension, so "; ext" shows as empty quotes. The last
  // size is 16^16 = 2^64, one more than 64 bits can hold.
  const std::pair<std::string, std::string> cases[] = {
      {"zz\r\n", "\"zz\""},
      {"\r\n", "\"\""},
      {"; ext\r\n", "\"\""},
      {"-1\r\n", "\"-1\""},
      {"10000000000000000\r\n", "\"10000000000000000\""},
  };
  for (const auto& [wire, quoted] : cases) {
    Body body = Body::chunked();
    const auto r = body.decode(wire);
    ASSERT_TRUE(std::holds_alternative<Error>(r)) << wire;
    EXPECT_EQ(std::get<Error>(r).message(),
              "the event stream is not framed as it claims: a chunk size " + quoted +
                  " was not hexadecimal");
  }
  // Without chunking the same bytes are plain content and pass through unchanged.
  Body identity = Body::identity();
  EXPECT_EQ(identity.decode("zz\r\n"), Body::Result(std::string("zz\r\n")));
}

TEST(SseError, DisplayTexts) {
  EXPECT_EQ(Error::unreachable("x").message(), "couldn't reach the server: x");
  EXPECT_EQ(Error::not_a_stream("x").message(), "the server did not open an event stream: x");
  EXPECT_EQ(Error::no_content().message(),
            "the server answered 204 No Content, which ends the event stream");
  EXPECT_EQ(Error::reopen("x").message(), "the stream could not be reopened: x");
}

}  // namespace

namespace QUENLADE_FILE_ID {

TEST(SseBody, BytesBeforeABadSizeLineComeBeforeTheError) {
  Body body = Body::chunked();
  // The good chunk is delivered first and the error is kept for the next call. The well-formed
  // chunk passed there does not clear it.
  EXPECT_EQ(body.decode("3\r\nabc\r\nzz\r\n"), Body::Result(std::string("abc")));
  const auto next = body.decode("5\r\nhello\r\n");
  ASSERT_TRUE(std::holds_alternative<Error>(next));
  EXPECT_EQ(std::get<Error>(next).kind, Error::Kind::framing);
}

}  // namespace
