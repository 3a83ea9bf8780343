// Request files: blocks and their titles, the line kinds, names, variables, bodies and the
// notes on lines that carry no request.

#include "api_format/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "builders.hpp"
#include "fixture.hpp"
#include "growth.hpp"

namespace QUENLADE_FILE_ID {

namespace http = api_format::http;
namespace body = api_core::http::body;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;

std::string text_of(const body::Body& b) {
  const auto* bytes = std::get_if<body::Bytes>(&b);
  return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : "<none>";
}

// A separator may be indented and needs no space before its title: "###x" has the title x, while
// "#####" has none. The \r of a CRLF ending is removed. The final line break leaves one empty line
// in the last block.
TEST(HttpFile, SplitsBlocksAtSeparatorLines) {
  const auto blocks = http::segments("a\r\n  ### First one  \nb\n#####\n###x\n");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].lines, std::vector<std::string>{"a"});
  EXPECT_EQ(blocks[0].title, std::nullopt);
  EXPECT_EQ(blocks[1].title, "First one");
  EXPECT_EQ(blocks[1].lines, std::vector<std::string>{"b"});
  EXPECT_EQ(blocks[2].title, std::nullopt);
  EXPECT_EQ(blocks[3].title, "x");
  EXPECT_EQ(blocks[3].lines, std::vector<std::string>{""});
}

// The first definition of a variable wins, so the second @host is ignored, and @token= defines an
// empty value. The lower-case get is read as GET, and the HTTP/1.1 after the url is dropped.
TEST(HttpFile, ReadsRequestsHeadersBodiesAndNames) {
  const char* text =
      "@host = https://api.test\n"
      "@host = https://other\n"
      "@token=\n"
      "get {{host}}/items HTTP/1.1\n"
      "Accept:  application/json \n"
      "X-Dup: 1\n"
      "X-Dup: 2\n"
      "\n"
      "### Create item\n"
      "# a comment\n"
      "POST {{host}}/items\n"
      "\n"
      "\n"
      "{\"a\": 1}\n"
      "# kept\n"
      "@kept\n"
      "\n"
      "   \n"
      "### Titled\n"
      "// @name  renamed\n"
      "DELETE {{host}}/items/1\n"
      "###\n"
      "PROPPATCH /x\n";
  auto imported = http::import(text);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& c = imported->collection;
  EXPECT_EQ(c.name, "HTTP import");
  EXPECT_TRUE(c.folders.empty());
  const decltype(c.variables) variables = {format_test::text("host", "https://api.test"),
                                           format_test::text("token", "")};
  EXPECT_EQ(c.variables, variables);
  ASSERT_EQ(c.requests.size(), 4u);
  struct Expected {
    std::string name, method, url, body;
    std::int64_t order;
  };
  // The first blank line after POST ends the headers and the second belongs to the body, which
  // therefore starts with a line break. Inside a body "# kept" and "@kept" are plain text, and
  // blank lines at its end are cut. "// @name renamed" wins over the separator's title "Titled",
  // and a block with neither is named by number.
  const Expected expected[] = {
      {"Request 1", "GET", "{{host}}/items", "<none>", 0},
      {"Create item", "POST", "{{host}}/items", "\n{\"a\": 1}\n# kept\n@kept", 1024},
      {"renamed", "DELETE", "{{host}}/items/1", "<none>", 2048},
      {"Request 4", "PROPPATCH", "/x", "<none>", 3072},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& node = c.requests[i];
    EXPECT_EQ(node.name, expected[i].name);
    EXPECT_EQ(node.request.method.as_str(), expected[i].method);
    EXPECT_EQ(node.request.url, expected[i].url);
    EXPECT_EQ(text_of(node.request.body), expected[i].body) << i;
    EXPECT_EQ(node.order, expected[i].order);
    // A request file's requests take their authentication from above rather than having it
    // switched off.
    EXPECT_EQ(node.auth, api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}});
  }
  EXPECT_EQ(c.requests[0].request.headers,
            headers({{"Accept", "application/json"}, {"X-Dup", "1"}, {"X-Dup", "2"}}));
  EXPECT_TRUE(imported->report.empty());
  EXPECT_TRUE(imported->secrets.empty());
}

// The same "@no-equals" gets two different notes: before a request line it is an unread directive,
// after one it is a line that is not a header. The block with just a comment and a variable gets
// no note, because nothing in it looks like a failed request. "FETCH /x" and "GET {" are not
// request lines.
TEST(HttpFile, NotesLinesAndBlocksItCannotRead) {
  const char* text =
      "### Starts with a separator\n"
      "@no-equals\n"
      "FETCH /x\n"
      "GET {\n"
      "###\n"
      "# @name labelled\n"
      "just words\n"
      "###\n"
      "@a = 1\n"
      "# only comments and variables\n"
      "###\n"
      "GET /ok\n"
      "@no-equals\n"
      "Bad Name: v\n"
      ": empty\n"
      "X-Ok: yes\n";
  auto imported = http::import(text);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  ASSERT_EQ(imported->collection.requests.size(), 1u);
  EXPECT_EQ(imported->collection.requests[0].request.headers, headers({{"X-Ok", "yes"}}));
  // A block is named by its @name label or its title. "Bad Name" counts as lost because it has a
  // name and a value that cannot be kept, while ": empty" has no name and is skipped.
  const std::vector<UnsupportedFlag> notes = {
      {"@no-equals", "a directive this build does not read", Outcome::Skipped},
      {"Starts with a separator", "the block holds no request line", Outcome::Skipped},
      {"labelled", "the block holds no request line", Outcome::Skipped},
      {"@no-equals", "a line that is not a header", Outcome::Skipped},
      {"Bad Name", "a header this build cannot represent", Outcome::Lost},
      {": empty", "a line that is not a header", Outcome::Skipped},
  };
  EXPECT_EQ(imported->report, notes);

  // The text before the first separator counts as block 1 even when it is empty, so the unreadable
  // block is "block 2". The empty one is not noted.
  auto unlabelled = http::import("###\nnot a request\n###\nGET /a");
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_EQ(unlabelled->report,
            (std::vector<UnsupportedFlag>{{"block 2", "the block holds no request line", Outcome::Skipped}}));
}

// Things that are not carried must appear in the notes and stay out of the bodies, so both the
// exact bodies and the full report are compared.
TEST(HttpFile, NamesHandlersIncludesAndChainedValuesAndNeverSendsThem) {
  auto imported = http::import(format_test::fixture("http/handlers.http"));
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& requests = imported->collection.requests;
  struct Expected {
    std::string name, method, url;
    body::Body body;
  };
  const auto bytes = [](std::string_view text) {
    return body::Body{body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())}};
  };
  // Upload keeps the path as a file body, to be read when the request is sent. Mixed has text of
  // its own beside an include, so it keeps the text alone and the include is noted as lost.
  const Expected expected[] = {
      {"login", "POST", "{{host}}/login", bytes("{\"user\": \"ann\"}")},
      {"Search", "GET", "{{host}}/search?q=shoes&page=2", body::Body{body::Empty{}}},
      {"Upload", "PUT", "{{host}}/files/1", body::Body{body::File{"./payload.json"}}},
      {"Mixed", "POST", "{{host}}/mixed", bytes("first line")},
  };
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(requests[i].name, expected[i].name);
    EXPECT_EQ(requests[i].request.method.as_str(), expected[i].method);
    EXPECT_EQ(requests[i].request.url, expected[i].url);
    EXPECT_EQ(requests[i].request.body, expected[i].body);
  }
  // The chained value stays as its placeholder, and the report names it, so the user can see which
  // header needs a value.
  EXPECT_EQ(requests[1].request.headers, headers({{"Authorization", "Bearer {{login.response.body.$.token}}"}}));
  const std::vector<UnsupportedFlag> notes = {
      {"login: > {% … %}", "not carried: a response handler written for another tool's script API", Outcome::Lost},
      {"Search: > ./check-search.js", "not carried: the response handler file ./check-search.js was not read",
       Outcome::Lost},
      {"Search: >> ./saved/search.json", "it controls where the response is written, not the request",
       Outcome::Skipped},
      {"Search: {{login.response.body.$.token}}",
       "not carried: the value comes from another request's exchange, which this build does not chain", Outcome::Lost},
      {"Upload: < {% … %}", "not carried: a pre-request script written for another tool's script API", Outcome::Lost},
      {"Upload: < ./payload.json", "a send reads the local file ./payload.json", Outcome::Approximated},
      {"Mixed: < ./part.txt", "not carried: ./part.txt was not read; add its content to the body", Outcome::Lost},
      {"Mixed: <> ./previous-answer.json", "not carried: a response to compare with, which this build does not check",
       Outcome::Lost},
  };
  EXPECT_EQ(imported->report, notes);
}

// A check per definition against every earlier one took minutes for 100,000 variables; one pass
// grows with the file.
TEST(HttpFile, ManyVariablesImportInLinearTime) {
  // The doubled braces are fmt escapes: for a count of 5000 the last line asks for {{v4999}}. The
  // repeated @v0 adds a duplicate that must be found among all earlier names, and the GET line is
  // there because a file without requests is refused.
  const auto file_of = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fmt::format("@v{} = {}\n", i, i);
    return text + fmt::format("@v0 = again\nGET https://x/{{{{v{}}}}}\n", count - 1);
  };
  // Collected over all the timed runs, so an import that fails quickly cannot pass as a fast one.
  bool all_imported = true;
  // Compares 5,000 definitions with 20,000.
  const double ratio = format_test::growth_ratio(
      file_of, [&](const std::string& text) { all_imported = all_imported && http::import(text).has_value(); }, 5000);
  EXPECT_TRUE(all_imported);
  EXPECT_LT(ratio, format_test::kLinearGrowthBound);

  constexpr int kCount = 20000;
  auto imported = http::import(file_of(kCount));
  ASSERT_TRUE(imported.has_value());
  // There are 20,001 definitions but 20,000 variables: the second v0 is dropped, and the first
  // keeps both its place and its value 0.
  ASSERT_EQ(imported->collection.variables.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(imported->collection.variables.front(), format_test::text("v0", "0"));
}

// Empty text, variables alone, a request line inside a comment and an unknown method all end in
// the same error, not in an empty collection.
TEST(HttpFile, RefusesAFileWithoutRequests) {
  for (const char* text : {"", "@a = 1\n@b = 2\n", "### x\n# GET /a\n", "FETCH /x\n"}) {
    const auto imported = http::import(text);
    ASSERT_FALSE(imported.has_value()) << text;
    EXPECT_EQ(imported.error(), "the file holds no requests: a request is a METHOD line and a url");
  }
}

}  // namespace
