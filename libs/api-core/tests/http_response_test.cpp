// Responses and the facts of their exchange: their JSON forms through every writer and reader,
// the defaults and omissions that stored documents rely on, and the wire-capture rendering.

#include <gtest/gtest.h>

#include "api_core/http/response.hpp"
#include "api_core/json/document.hpp"
#include "json_reading.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace api_core::http::message;
using api_core::http::headers::HeaderName;
using api_core::http::headers::HeaderValue;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::Millis;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::ScriptLevel;
using api_core::http::timeline::Timeline;
using api_core::http::timeline::TimelinePhase;
using api_core::time::Duration;
using api_core::time::OffsetDateTime;

// Reduces a read to one string, either "ok" or the error message, so a table can compare both
// outcomes the same way. Messages from this reader end with a line and column.
template <class T>
std::string outcome_of_text(std::string_view input) {
  auto r = json::from_text<T>(input);
  return r ? "ok" : r.error().message();
}

// Parses into a value tree first, so the messages have no position. The input itself must be valid
// JSON, because the result of that first parse is unwrapped without a check.
template <class T>
std::string outcome_of_value(std::string_view input) {
  auto r = json::from_value<T>(json::parse_value(input).value());
  return r ? "ok" : r.error().message();
}

// Goes through buffered content, the reader kind that also accepts an enum variant by its index.
template <class T>
std::string outcome_of_content(std::string_view input) {
  auto r = json::from_content<T>(json::parse_content(input).value());
  return r ? "ok" : r.error().message();
}

// Fills all ten members of a response, the optional ones included, so a writer or reader that
// drops a member makes the round trip unequal. A member added to Response should be filled here
// too, or the round trip will not cover it.
Response full_response() {
  Response r;
  r.status = 200;
  r.status_text = "OK";
  r.protocol = WireProtocol::http2;
  r.headers.append(HeaderName::try_from("Content-Type").value(),
                   HeaderValue::try_from("text/plain").value());
  // This value starts with 0xFF and 0x01, so it is not valid UTF-8 and survives the round trip
  // only if values are written as bytes.
  r.headers.append(HeaderName::try_from("X-Raw").value(),
                   HeaderValue::literal_bytes(std::string_view("\xff\x01zip")));
  r.body = api_core::http::body::Bytes{{'h', 'i'}};

  Timeline timeline;
  timeline.total_ms = Millis(42.5);
  auto send = TimelinePhase::timed(PhaseKind::attempt, Millis(1.0), Millis(40.0));
  send.fact(FactKey::attempt, FactValue::count(1));
  auto dns = TimelinePhase::timed(PhaseKind::dns, Millis(1.0), Millis(2.25));
  dns.fact(FactKey::host, FactValue::text("example.test"))
      .fact(FactKey::addresses, FactValue::text("127.0.0.1"));
  auto tls = TimelinePhase::timed(PhaseKind::tls, Millis(3.25), Millis(5.0));
  tls.fact(FactKey::resumed, FactValue::flag(false));
  tls.reused = true;
  auto download = TimelinePhase::timed(PhaseKind::download, Millis(30.0), Millis(11.0));
  download.fact(FactKey::wire_bytes, FactValue::bytes(1234));
  download.failed = true;
  auto script = TimelinePhase::timed(PhaseKind::post_response_script, Millis(41.0), Millis(0.5));
  script.fact(FactKey::level, FactValue::level(ScriptLevel::folder))
      .fact(FactKey::tests, FactValue::ms(0.125));
  // The braces copy the phases, so facts and flags have to be set on dns, tls and download before
  // this line, and send has to have its children before it is copied into the timeline below.
  send.children = {dns, tls, download};
  timeline.phases = {send, script};

  std::vector<TimingMark> marks = {
      TimingMark::between("dns", Duration{0, 1000000}, Duration{0, 2250000}),
      TimingMark::between("connect", Duration{0, 3250000}, Duration{0, 500000}),
  };
  r.timing = Timing::from_marks(marks, Duration{0, 42500000});
  // This has to follow the assignment from from_marks, which replaces the whole timing and would
  // drop a timeline set earlier.
  r.timing.timeline = timeline;

  // The second part is the day of the year, not a month: day 61 of the leap year 2024 and day 60
  // of 2025 are both 1 March.
  const auto valid_from = OffsetDateTime::from_parts(2024, 61, 0, 0, 0, 0, 0, 0, 0).value();
  const auto valid_to = OffsetDateTime::from_parts(2025, 60, 12, 0, 0, 0, 2, 0, 0).value();
  TlsInfo info;
  info.protocol = "TLS 1.3";
  info.cipher_suite = "TLS13_AES_128_GCM_SHA256";
  info.alpn = "h2";
  info.server_name = "example.test";
  info.verified = true;
  info.chain = {CertificateInfo{"CN=example.test", "CN=Test CA", "4096", valid_from, valid_to,
                                CertificateInfo::fingerprint_of(std::vector<std::uint8_t>{1, 2})}};
  r.tls = info;
  r.remote_addr = "[::1]:8443";
  RedirectHop hop;
  hop.status = 302;
  hop.location = "/next";
  hop.url = "https://example.test/start";
  hop.method = "GET";
  hop.duration_ms = 7;
  hop.timing = Timing::from_marks({}, Duration{0, 7000000});
  r.redirect_chain = {hop};
  // The backslashes are doubled, so the capture holds the visible characters \r\n, as rendered
  // text does, and no real line break.
  r.wire = WireCapture{"GET / HTTP/1.1\\r\\n", std::nullopt};
  return r;
}

// Writes one response as compact text, pretty text and a value tree, then reads it back through
// the text, tree and buffered readers. The tree is tested both as written directly and as parsed
// from the compact text, since those two can differ in how they hold a number.
TEST(Response, FullResponseRoundTripsThroughEveryWriterAndReader) {
  const Response r = full_response();
  const std::string compact = json::to_compact(r).value();
  const std::string pretty = json::to_pretty(r).value();
  const auto value = json::to_value(r).value();

  EXPECT_EQ(json::from_text<Response>(compact).value(), r);
  EXPECT_EQ(json::from_text<Response>(pretty).value(), r);
  EXPECT_EQ(json::from_value<Response>(value).value(), r);
  EXPECT_EQ(json::from_value<Response>(json::parse_value(compact).value()).value(), r);
  EXPECT_EQ(json::from_content<Response>(json::parse_content(compact).value()).value(), r);
  EXPECT_EQ(json::from_text<Response>(json::compact(value)).value(), r);
  // Header values are written as byte arrays, whether or not they are UTF-8.
  EXPECT_NE(compact.find(R"(["Content-Type",[116,101,120,116,47,112,108,97,105,110]])"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("not_before":[2024,61,0,0,0,0,0,0,0])"), std::string::npos);
  EXPECT_NE(compact.find(R"("not_after":[2025,60,12,0,0,0,2,0,0])"), std::string::npos);
  EXPECT_EQ(compact.find("null,null,null"), std::string::npos);
}

// Compact timing text is written in one pass of its own, pretty text member by member through
// the forms: the two must agree with a timeline and without, and with every part missing.
TEST(Response, CompactTimingIsThePrettyTextWithoutItsLayout) {
  const Response r = full_response();
  Timing odd = r.timing;
  // The largest 64-bit count of seconds with the largest nanosecond part shows whether a writer
  // narrows or rounds an integer.
  odd.tls = Duration{18'446'744'073'709'551'615ull, 999'999'999};
  // The name needs escapes for its quotes and line break, and the last number needs many digits to
  // read back as the same double.
  odd.marks.push_back(TimingMark{"a \"b\"\n", Millis(0.25), Millis(0.033350000000000005)});
  // The four timings are one with a timeline, one with neither marks nor timeline, the default,
  // and the one with awkward values.
  for (const Timing& t : {r.timing, r.redirect_chain[0].timing, Timing{}, odd})
    EXPECT_EQ(json::to_compact(t).value(), test_support::without_layout(json::to_pretty(t).value()));
  // Inside a response the timing is one member among others.
  EXPECT_EQ(json::to_compact(r).value(), test_support::without_layout(json::to_pretty(r).value()));
}

// Only status, status_text and protocol are required. On writing, headers, body and timing appear
// even at their defaults, while tls, remote_addr, redirect_chain and wire are left out when absent
// or empty. The array form may stop after the third element, and an explicit null for an optional
// member reads the same as leaving it out.
TEST(Response, MinimalResponseIsWrittenExactly) {
  const char* minimal = R"({"status":204,"status_text":"No Content","protocol":"http1"})";
  auto r = json::from_text<Response>(minimal);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->headers.empty());
  EXPECT_FALSE(r->tls);
  EXPECT_FALSE(r->remote_addr);
  EXPECT_TRUE(r->redirect_chain.empty());
  EXPECT_FALSE(r->wire);
  EXPECT_EQ(json::to_compact(*r).value(),
            R"({"status":204,"status_text":"No Content","protocol":"http1","headers":[],)"
            R"("body":"empty","timing":{"dns":null,"connect":null,"tls":null,)"
            R"("request_sent":null,"first_byte":null,"transfer":null,)"
            R"("total":{"secs":0,"nanos":0},"marks":[]}})");
  EXPECT_EQ(json::from_text<Response>(R"([204,"No Content","http1"])").value(), *r);
  EXPECT_EQ(
      json::from_text<Response>(
          R"({"status":204,"status_text":"No Content","protocol":"http1","tls":null,"remote_addr":null,"wire":null,"redirect_chain":[]})")
          .value(),
      *r);
}

TEST(Response, RefusalsNameTheMember) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Positions count from 1 and mark where the reader stood. A missing member is reported at the
  // closing brace, column 39 in the first row. A duplicate is reported at the end of the second
  // key, column 22, before its value is read. The value 65536 is one more than a u16 can hold.
  const Case cases[] = {
      {R"({"status_text":"OK","protocol":"http1"})", "missing field `status` at line 1 column 39"},
      {R"({"status":200,"status":201,"status_text":"OK","protocol":"http1"})",
       "duplicate field `status` at line 1 column 22"},
      {R"({"status":65536,"status_text":"OK","protocol":"http1"})",
       "invalid value: integer `65536`, expected u16 at line 1 column 15"},
      {R"({"status":200.0,"status_text":"OK","protocol":"http1"})",
       "invalid type: floating point `200.0`, expected u16 at line 1 column 15"},
      {R"({"status":200,"status_text":"OK","protocol":"HTTP2"})",
       "unknown variant `HTTP2`, expected one of `http1`, `http2`, `http3`, `web_socket`, `grpc`, "
       "`grpc_web`, `mqtt`, `tcp`, `udp`, `soap` at line 1 column 51"},
      {R"({"status":200,"status_text":"OK","protocol":"http1","timing":null})",
       "invalid type: null, expected struct Timing at line 1 column 65"},
      {R"([200,"OK"])", "invalid length 2, expected struct Response with 10 elements at line 1 column 10"},
      {R"({"status":200,"status_text":"OK","protocol":"http1","wire":{"request_bytes":[71]}})",
       "invalid type: sequence, expected a string at line 1 column 76"},
      {R"({"status":200,"status_text":"OK","protocol":"http1","tls":{"verified":true,"client_certificate_sent":false}})",
       "missing field `chain` at line 1 column 107"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome_of_text<Response>(c.input), c.text);
  }
  // The array has eleven elements for ten members. The text reader stops after the tenth and
  // reports the extra 1 at column 75, while the tree reader knows the length beforehand and names
  // it.
  EXPECT_EQ(outcome_of_text<Response>(R"([200,"OK","http1",[],"empty",{"total":[0,0],"marks":[]},null,null,[],null,1])"),
            "trailing characters at line 1 column 75");
  EXPECT_EQ(outcome_of_value<Response>(R"([200,"OK","http1",[],"empty",{"total":[0,0],"marks":[]},null,null,[],null,1])"),
            "invalid length 11, expected fewer elements in array");
}

// A variant reads as its word or as an object with that one key holding null. Indices work only
// from buffered content, where 9 is the last of the ten protocols and 10 is out of range.
TEST(WireProtocolForm, WordsAndTheirAlternatives) {
  EXPECT_EQ(json::from_text<WireProtocol>(R"({"web_socket":null})").value(), WireProtocol::web_socket);
  EXPECT_EQ(json::from_content<WireProtocol>(json::parse_content("9").value()).value(),
            WireProtocol::soap);
  EXPECT_EQ(outcome_of_content<WireProtocol>("10"),
            "invalid value: integer `10`, expected variant index 0 <= i < 10");
  EXPECT_EQ(outcome_of_value<WireProtocol>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(outcome_of_value<WireProtocol>(R"({"grpc":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(outcome_of_value<WireProtocol>("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(json::to_compact(WireProtocol::grpc_web).value(), R"("grpc_web")");
}

TEST(TimingForm, DefaultsOmissionsAndArrayForms) {
  auto t = json::from_text<Timing>(R"({"total":{"secs":0,"nanos":5000000},"marks":[]})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->dns);
  EXPECT_FALSE(t->timeline);
  EXPECT_EQ(outcome_of_text<Timing>(R"({"total":{"secs":0,"nanos":0}})"), "missing field `marks` at line 1 column 30");
  EXPECT_EQ(outcome_of_text<Timing>("{}"), "missing field `total` at line 1 column 2");
  // In array form only the ninth element, the timeline, may be left off. With seven elements the
  // required marks are missing too, and the length is reported.
  EXPECT_EQ(outcome_of_text<Timing>(R"([null,null,null,null,null,null,[0,0],[]])"), "ok");
  EXPECT_EQ(outcome_of_text<Timing>(R"([null,null,null,null,null,null,[0,0]])"),
            "invalid length 7, expected struct Timing with 9 elements at line 1 column 37");
  auto mark = json::from_text<TimingMark>(R"({"name":"dns","at_ms":0,"ms":12})");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->ms.value(), 12.0);
  EXPECT_EQ(outcome_of_text<TimingMark>(R"({"name":"dns","at_ms":0,"ms":null})"),
            "invalid type: null, expected f64 at line 1 column 33");
  const TimingMark odd{"a \"b\"\n", Millis(0.25), Millis(0.033350000000000005)};
  EXPECT_EQ(json::to_compact(odd).value(),
            R"({"name":"a \"b\"\n","at_ms":0.25,"ms":0.033350000000000005})");
  EXPECT_EQ(json::to_compact(std::vector{odd, odd}).value(),
            "[" + json::to_compact(odd).value() + "," + json::to_compact(odd).value() + "]");

  // Two marks share the name dns, with 1 ms and 3 ms. The timing takes 3 ms, not the 4 ms sum, and
  // a step without a mark stays unset.
  const auto from_marks = Timing::from_marks(
      {TimingMark::between("dns", {}, Duration{0, 1000000}),
       TimingMark::between("dns", {}, Duration{0, 3000000}),
       TimingMark::between("transfer", {}, Duration{1, 500000000})},
      Duration{2, 0});
  EXPECT_EQ(from_marks.dns, (Duration{0, 3000000}));
  EXPECT_EQ(from_marks.transfer, (Duration{1, 500000000}));
  EXPECT_FALSE(from_marks.connect);

  // The hop leaves out duration_ms and timing. Writing it back shows duration_ms as null and the
  // default timing in full, but a null timing is refused on reading: it may be absent, not null.
  auto hop = json::from_text<RedirectHop>(R"({"status":301,"location":"/a","url":"http://x/","method":"FROB"})");
  ASSERT_TRUE(hop);
  EXPECT_FALSE(hop->duration_ms);
  EXPECT_EQ(hop->timing, Timing{});
  EXPECT_EQ(json::to_compact(*hop).value(),
            R"({"status":301,"location":"/a","url":"http://x/","method":"FROB","duration_ms":null,)"
            R"("timing":{"dns":null,"connect":null,"tls":null,"request_sent":null,"first_byte":null,)"
            R"("transfer":null,"total":{"secs":0,"nanos":0},"marks":[]}})");
  EXPECT_EQ(outcome_of_text<RedirectHop>(R"({"status":301,"location":"/a","url":"u","method":"GET","timing":null})"),
            "invalid type: null, expected struct Timing at line 1 column 68");
}

// The view gives milliseconds as doubles, so 1,500,000 ns becomes 1.5. It writes a missing
// timeline as null, where the stored form of Timing leaves that member out.
TEST(TimingView, MillisecondsWithNullForUnmeasuredSteps) {
  Timing t = Timing::from_marks({TimingMark::between("dns", {}, Duration{0, 1500000})},
                                Duration{0, 2000000});
  EXPECT_EQ(json::to_compact(TimingView{t}).value(),
            R"({"dns_ms":1.5,"connect_ms":null,"tls_ms":null,"request_sent_ms":null,)"
            R"("first_byte_ms":null,"transfer_ms":null,"total_ms":2.0,)"
            R"("marks":[{"name":"dns","at_ms":0.0,"ms":1.5}],"timeline":null})");
}

TEST(WireCaptureForm, EmptyCaptureIsAnEmptyObject) {
  auto w = json::from_text<WireCapture>("{}");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->request_bytes);
  EXPECT_EQ(json::to_compact(*w).value(), "{}");
  EXPECT_EQ(outcome_of_text<WireCapture>("[]"), "ok");
  EXPECT_EQ(outcome_of_text<WireCapture>("5"), "invalid type: integer `5`, expected struct WireCapture at line 1 column 1");
}

TEST(WireCaptureForm, RendersBytesAsOneLineOfText) {
  struct Case {
    std::string bytes;
    bool truncated;
    std::string text;
  };
  // A blank is put before a hex escape at the start of the text or right after an escaped line
  // break or tab, but not after a letter or another hex escape. Truncation adds a real line break,
  // unlike the escaped ones. The second row splits its literal because the letter a is a hex digit
  // and would otherwise join the \x01 escape.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n\x89PNG", false, "HTTP/1.1 200 OK\\r\\n\\r\\n \\x89PNG"},
      {"\x01" "a\x7f", false, " \\x01a\\x7f"},
      {"a\n\t\x02", false, "a\\n\\t \\x02"},
      {"a\n b\x02", false, "a\\n b\\x02"},
      {"\xff\xfe", false, " \\xff\\xfe"},
      {"GET", true, "GET\n... truncated"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WireCapture::render(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                            c.bytes.size()),
                                  c.truncated),
              c.text);
  }
}

TEST(CertificateInfoForm, FingerprintAndDates) {
  const std::string fp = CertificateInfo::fingerprint_of(std::vector<std::uint8_t>{});
  // A SHA-256 digest has 32 bytes, so 64 hex digits and 31 colons make 95 characters. The prefix
  // below is that of the digest of empty input.
  EXPECT_EQ(fp.size(), 95u);
  EXPECT_EQ(fp.substr(0, 11), "e3:b0:c4:42");
  // Day 366 exists in the leap year 2024 but not in 2023, so the first date passes and the second
  // fails. Column 121 is the closing bracket of that second array, so a date is checked once it
  // has been read whole.
  const char* cert =
      R"({"subject":"CN=a","issuer":"CN=b","serial":"1","not_before":[2024,366,0,0,0,0,0,0,0],)"
      R"("not_after":[2023,366,0,0,0,0,0,0,0],"fingerprint_sha256":"x"})";
  EXPECT_EQ(outcome_of_text<CertificateInfo>(cert),
            "invalid ordinal, expected an in-range value at line 1 column 121");
  EXPECT_EQ(outcome_of_value<CertificateInfo>(
                R"({"subject":"CN=a","issuer":"CN=b","serial":"1","not_before":"2024-01-01T00:00:00Z",)"
                R"("not_after":[2024,1,0,0,0,0,0,0,0],"fingerprint_sha256":"x"})"),
            "invalid type: string \"2024-01-01T00:00:00Z\", expected an `OffsetDateTime`");
}

}  // namespace
