// HAR documents: names, methods, headers and bodies of the requests, the saved examples and
// their status rules, skipped entries and the two errors.

#include "api_format/har.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.hpp"
#include "fixture.hpp"

namespace QUENLADE_FILE_ID {

namespace har = api_format::har;
namespace body = api_core::http::body;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;

// Compared byte for byte, so an embedded NUL counts and no terminator is added.
body::Body text(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

// Nine entries give seven requests: the string and the entry with no request are dropped and
// noted, while entry 5, whose request is the number 5, still becomes a default GET.
TEST(HarImport, BuildsOneRequestWithItsExamplePerEntry) {
  // In a raw string the \n and \t stay as two characters, so they reach the importer as JSON
  // escapes and are decoded there, not by the C++ compiler.
  const char* document = R"({"log": {"entries": [
    {"request": {"method": "POST", "url": "https://x/a", "comment": "Create",
                 "headers": [{"name": " Content-Type ", "value": "text/plain"}, {"name": ":authority", "value": "x"},
                             {"name": "X-Bad", "value": "a\nb"}, {"name": "X-T", "value": "a\tb"}, "junk",
                             {"name": "X-Dup", "value": "1"}, {"name": "X-Dup", "value": "2"}],
                 "postData": {"mimeType": "application/json", "text": "{\"a\":1}"}},
     "response": {"status": 201, "statusText": "Created",
                  "headers": [{"name": "content-type", "value": "text/html"}],
                  "content": {"mimeType": "application/json", "text": "  <b>ok</b>\n"}}},
    "a string",
    {"response": {}},
    {"request": {"url": "https://x/b", "postData": {"mimeType": ""}}, "response": {"status": 1000,
     "content": {"mimeType": "text/plain"}}},
    {"request": {"method": "PAT CHY", "comment": ""}, "response": null},
    {"request": 5},
    {"request": {"url": "https://x/c", "postData": null}, "response": {"status": 2.0}},
    {"request": {"url": "https://x/d"}, "response": {"status": "200"}},
    {"request": {"url": "https://x/e"}, "response": {"status": -1}}
  ]}})";
  auto result = har::import_with_report(document);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto& c = result->collection;
  EXPECT_EQ(c.name, "HAR import");
  EXPECT_TRUE(c.requests.empty());
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_EQ(c.folders[0].name, "HAR");
  const auto& nodes = c.folders[0].requests;
  // Fatal on a mismatch, because the loop below indexes the seven rows of the expected table by
  // node.
  ASSERT_EQ(nodes.size(), 7u);

  struct Expected {
    std::string name, method, url;
    std::int64_t order;
    std::size_t examples;
    std::uint16_t status;
  };
  // The order is the entry's index in the archive times 1024, so dropped entries leave gaps: entry
  // 3 gets 3 * 1024 = 3072 although it is the second node. The name is the comment, even an empty
  // one as in entry 4, then the url, then "Entry 5" when there is neither. A status of 1000 is
  // capped to 999, while 2.0, "200" and -1 all become 0. Entry 4's null response still makes an
  // example; entry 5, with no response member, makes none.
  const Expected expected[] = {
      {"Create", "POST", "https://x/a", 0, 1, 201},    {"https://x/b", "GET", "https://x/b", 3072, 1, 999},
      {"", "GET", "", 4096, 1, 0},                     {"Entry 5", "GET", "", 5120, 0, 0},
      {"https://x/c", "GET", "https://x/c", 6144, 1, 0}, {"https://x/d", "GET", "https://x/d", 7168, 1, 0},
      {"https://x/e", "GET", "https://x/e", 8192, 1, 0},
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i].name, expected[i].name);
    EXPECT_EQ(nodes[i].request.method.as_str(), expected[i].method);
    EXPECT_EQ(nodes[i].request.url, expected[i].url);
    EXPECT_EQ(nodes[i].order, expected[i].order);
    // Must stop the test here, since the next line reads examples[0].
    ASSERT_EQ(nodes[i].examples.size(), expected[i].examples);
    if (expected[i].examples == 1) { EXPECT_EQ(nodes[i].examples[0].response.status, expected[i].status); }
  }

  const auto& first = nodes[0];
  // The recorded " Content-Type " has its name trimmed and its value replaced by the type of
  // postData. The pseudo-header :authority, the value holding a line break and the "junk" string
  // are left out without a note, a tab inside a value is allowed, and duplicates keep their order.
  EXPECT_EQ(first.request.headers,
            headers({{"Content-Type", "application/json"}, {"X-T", "a\tb"}, {"X-Dup", "1"}, {"X-Dup", "2"}}));
  EXPECT_EQ(first.request.body, text("{\"a\":1}"));
  const auto& example = first.examples[0];
  EXPECT_EQ(example.name, "entry 0");
  EXPECT_EQ(example.request, first.request);
  EXPECT_EQ(example.response.status_text, "Created");
  // A content-type recorded on the response wins over the content's mimeType, the reverse of the
  // request side. The mimeType is used when no such header was recorded, as entry 3 shows below.
  EXPECT_EQ(example.response.headers, headers({{"content-type", "text/html"}}));
  EXPECT_EQ(example.response.body, text("  <b>ok</b>\n"));
  EXPECT_FALSE(example.generated);

  // postData without text is an empty text body; a null one or none is no body.
  EXPECT_EQ(nodes[1].request.body, text(""));
  // The empty mimeType adds no Content-Type header.
  EXPECT_TRUE(nodes[1].request.headers.empty());
  EXPECT_EQ(nodes[1].examples[0].response.headers, headers({{"Content-Type", "text/plain"}}));
  // Examples are numbered by the entry's place in the archive, not by the node's place in the
  // folder, so nodes[1] holds "entry 3".
  EXPECT_EQ(nodes[1].examples[0].name, "entry 3");
  EXPECT_EQ(nodes[4].request.body, body::Body{body::Empty{}});

  // Notes follow the order of the entries, and within entry 4 the method comes before the status.
  // Capping 1000 to 999 leaves no note, whereas each status that became 0 does.
  const std::vector<UnsupportedFlag> notes = {
      {"entry 1", "the entry has no usable request", Outcome::Lost},
      {"entry 2", "the entry has no usable request", Outcome::Lost},
      {"entry 4: method", "PAT CHY is not an HTTP method, so the request was imported as GET", Outcome::Approximated},
      {"entry 4: status", "an entry with no status was imported as 0", Outcome::Approximated},
      {"entry 6: status", "an entry with no status was imported as 0", Outcome::Approximated},
      {"entry 7: status", "an entry with no status was imported as 0", Outcome::Approximated},
      {"entry 8: status", "an entry with no status was imported as 0", Outcome::Approximated},
  };
  EXPECT_EQ(result->report, notes);
}

// Node i comes from entry i here, so the entry numbers in the notes match the indexes used on
// nodes.
TEST(HarImport, DecodesContentBuildsBodiesFromParamsAndBringsInWebSockets) {
  auto result = har::import_with_report(format_test::fixture("har/recorded.har"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto& nodes = result->collection.folders.at(0).requests;
  ASSERT_EQ(nodes.size(), 5u);

  // Base64 content arrives as its bytes; content that only claims to be Base64 stays as recorded.
  ASSERT_EQ(nodes[0].examples.size(), 1u);
  // The length 10 is given because the bytes contain a NUL, at which a plain C string would end
  // and drop the last two bytes.
  EXPECT_EQ(nodes[0].examples[0].response.body, text(std::string_view("\x89PNG\r\n\x1a\n\0\xff", 10)));
  EXPECT_EQ(nodes[4].examples.at(0).response.body, text("not*base64"));

  // The body is rebuilt from the params with form encoding: a space becomes +, and the value a&b=c
  // becomes a%26b%3Dc so that its own & and = do not split the pair.
  EXPECT_EQ(nodes[1].request.body, text("q=red+shoes&size=42&note=a%26b%3Dc"));
  EXPECT_EQ(nodes[1].request.headers, headers({{"Content-Type", "application/x-www-form-urlencoded"}}));

  // A param with recorded file content becomes an upload holding those bytes. One with a file name
  // alone becomes an upload of zero bytes, and that is the one the report names.
  const body::Multipart form{{{"title", body::Text{"Report"}},
                              {"file", body::Upload{"report.csv", {'a', ',', 'b', '\n'}}},
                              {"empty", body::Upload{"blank.bin", {}}}}};
  EXPECT_EQ(nodes[2].request.body, body::Body{form});
  EXPECT_EQ(nodes[2].request.headers, headers({{"X-Kept", "1"}}));

  namespace protocol = api_core::protocol;
  const auto& socket = nodes[3];
  EXPECT_EQ(socket.request.url, "wss://chat.test/live");
  // The handshake's answer is not turned into an example; the report says so instead.
  EXPECT_TRUE(socket.examples.empty());
  EXPECT_EQ(socket.request.headers, headers({{"Origin", "https://chat.test"}}));
  ASSERT_TRUE(socket.protocol.has_value());
  // get_if gives null when the protocol is another kind, so the check below must stop the test
  // before the pointer is used.
  const auto* web_socket = std::get_if<protocol::ProtocolRequest::WebSocket>(&*socket.protocol);
  ASSERT_NE(web_socket, nullptr);
  EXPECT_EQ(web_socket->subprotocols, (std::vector<std::string>{"chat", "v2.chat"}));
  EXPECT_TRUE(web_socket->deflate);
  // Just the two sent messages are listed; the received one is merely counted in the report.
  ASSERT_EQ(web_socket->messages.size(), 2u);
  EXPECT_EQ(web_socket->messages[0].name, "message 1");
  EXPECT_EQ(web_socket->messages[0].body, "{\"join\":\"room\"}");
  // A binary message is held as hex digits, two per byte: 0001ff stands for the three bytes 00, 01
  // and ff.
  EXPECT_EQ(web_socket->messages[1].encoding, protocol::Encoding::hex);
  EXPECT_EQ(web_socket->messages[1].body, "0001ff");

  const std::vector<UnsupportedFlag> notes = {
      {"entry 2: param empty", "approximated: the file blank.bin was recorded without its content, so it is sent empty",
       Outcome::Approximated},
      {"entry 3: websocket",
       "approximated: brought in as a WebSocket request with the messages it sent; the 1 messages it received and the "
       "handshake's answer were not kept",
       Outcome::Approximated},
      {"entry 4: response content",
       "approximated: the content is marked Base64 but is not (invalid symbol * at offset 3), so it was kept as recorded",
       Outcome::Approximated},
  };
  EXPECT_EQ(result->report, notes);
}

// Two errors are told apart: text that does not parse, and a document that parses but has no array
// at log.entries.
TEST(HarImport, RefusesDocumentsWithoutEntries) {
  struct Case {
    std::string text, error_start;
  };
  // [1e999] is well formed, but the number is beyond the range of a double, and the importer
  // refuses it with the parse error.
  const Case cases[] = {
      {"{\"log\": ", "the file is not valid JSON: "},
      {"[1e999]", "the file is not valid JSON: "},
      {"[]", "the document has no log.entries array"},
      {"{\"log\": []}", "the document has no log.entries array"},
      {"{\"log\": {\"entries\": {}}}", "the document has no log.entries array"},
  };
  for (const auto& c : cases) {
    const auto result = har::import_with_report(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    // Compared by prefix, since the parse error goes on with a detail after the colon.
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
  }
  // An empty array is not an error: the HAR folder is still made, and a note explains why it is
  // empty.
  const auto empty = har::import_with_report(R"({"log": {"entries": []}})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->collection.folders.size(), 1u);
  EXPECT_TRUE(empty->collection.folders[0].requests.empty());
  EXPECT_EQ(empty->report,
            (std::vector<UnsupportedFlag>{{"log.entries", "the archive holds no entries", Outcome::Skipped}}));
}

}  // namespace
