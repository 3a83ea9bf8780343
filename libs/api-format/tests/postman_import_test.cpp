// Postman collections in: version detection, the item tree, request conversion, auth blocks and
// the credentials they give up.

#include "api_format/postman.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_format/postman_v1.hpp"
#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace pm = api_format::postman;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
using api_format::report::Outcome;
using format_test::headers;
using nlohmann::json;

// A refusal is recorded without ending the test, and the caller then gets an empty Imported, so
// tests that index into the result first assert its sizes. GoogleTest evaluates the streamed
// message on failure alone, so r.error() is not read while r holds a value.
api_format::Imported must_import(const std::string& text) {
  auto r = pm::import_any(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *std::move(r) : api_format::Imported{};
}

// Every alternative other than Bytes gives "<not text>", body::Empty included. An empty string
// therefore means a Bytes body of zero length, which the body tests tell apart from having no
// body.
std::string body_text(const body::Body& b) {
  const auto* bytes = std::get_if<body::Bytes>(&b);
  return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : "<not text>";
}

// The chosen reader is not exposed, so it is inferred from the last note. "_postman_id" at the top
// level selects version 1 even beside "item", and so does "requests" without "item". With both
// "requests" and "item", or with neither, the document is read as 2.x. Both version 1 rows hold no
// requests, so each must produce the "requests" note.
TEST(PostmanImport, ChoosesTheVersionFromTheTopLevelMembers) {
  struct Case {
    std::string text;
    bool v1;
  };
  const Case cases[] = {
      {R"({"_postman_id": "x", "item": []})", true},
      {R"({"requests": []})", true},
      {R"({"requests": [], "item": []})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    const auto r = must_import(c.text);
    // Version 1 notes "requests"; version 2.x notes a missing "item" or nothing.
    const bool noted_v1 = !r.report.empty() && r.report.back().flag == "requests";
    EXPECT_EQ(noted_v1, c.v1) << c.text;
  }
}

// "[]" parses as JSON but is refused for its shape, while "{" fails in the parser. The second
// check compares a prefix because the rest of that message is the parser's own wording.
TEST(PostmanImport, RefusesTextThatIsNoJsonObject) {
  EXPECT_EQ(pm::import_any("[]").error(), "the document is not a JSON object");
  const auto broken = pm::import_any("{");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("the file is not valid JSON: ")) << broken.error();
  // A number beyond a double's range is a refusal like any other bad JSON, not an escape.
  const auto overflow = pm::import_any(R"({"info": {"schema": 1e99999}})");
  // nlohmann raises out_of_range for this number, not parse_error, so a handler for parse_error
  // alone would let it through. The expected text also shows that the library's bracketed
  // exception prefix is cut from the message.
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), "the file is not valid JSON: number overflow parsing '1e99999'");
}

// An object without members is not refused: the name falls back to a fixed text and the loss is
// reported as a note. The collection's auth becomes None, since nothing lies above it to inherit
// from, whereas a request without an auth block becomes Inherit.
TEST(PostmanImport, EmptyObjectGivesAnEmptyCollectionWithOneNote) {
  const auto r = must_import("{}");
  EXPECT_EQ(r.collection.name, "Imported collection");
  EXPECT_EQ(r.collection.auth, auth::AuthConfig(auth::None{}));
  ASSERT_EQ(r.report.size(), 1u);
  EXPECT_EQ(r.report[0], (api_format::report::UnsupportedFlag{
                             "item", "the document has no item array, so it holds no requests",
                             Outcome::Lost}));
}

// An entry's order is its index in the item array times 1024, and entries that are dropped still
// use up an index. Here "ping" is at index 0, "nothing" is dropped at index 1, and "Users" at
// index 2 gets 2 * 1024 = 2048.
TEST(PostmanImport, BuildsTheTreeWithOrdersCountingEveryEntry) {
  const auto r = must_import(R"({"info": {"name": {"content": "Shop"}}, "item": [
      {"name": "ping", "request": "https://x/ping", "response": [{"code": 1}], "event": [
        {"listen": "test", "script": {"exec": ["x"]}}]},
      {"name": "nothing"},
      {"name": "Users", "description": "people", "item": [
        {"name": "Get user", "request": {"method": "GET", "url": "https://x/u",
          "header": [{"key": "X Bad", "value": "1"}]}}]},
      7]})");
  const auto& c = r.collection;
  EXPECT_EQ(c.name, "Shop");
  ASSERT_EQ(c.requests.size(), 1u);
  EXPECT_EQ(c.requests[0].order, 0);
  EXPECT_EQ(c.requests[0].request.url, "https://x/ping");
  // "ping" gives its request as a bare string. In that form its saved response and its test script
  // are not carried over, and the report below has no note for them.
  EXPECT_TRUE(c.requests[0].examples.empty());
  EXPECT_FALSE(c.requests[0].post_response_script.has_value());
  EXPECT_EQ(c.requests[0].auth, auth::AuthConfig(auth::Inherit{}));
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_EQ(c.folders[0].order, 2048);
  EXPECT_EQ(c.folders[0].description, "people");
  ASSERT_EQ(c.folders[0].requests.size(), 1u);
  // Notes come in document order, and a note from inside an item is prefixed with the path of
  // names down to it, joined by " / ". The entry 7 is not an object, so it is reported under the
  // name "Unnamed".
  const std::vector<api_format::report::UnsupportedFlag> expected = {
      {"nothing", "the item has neither a request nor child items", Outcome::Lost},
      {"Users / Get user: X Bad", "a header this build cannot represent", Outcome::Lost},
      {"Unnamed", "the item has neither a request nor child items", Outcome::Lost},
  };
  EXPECT_EQ(r.report, expected);
}

TEST(PostmanImport, RefusesFoldersNestedPastWhatACollectionCanHold) {
  // Postman's own item cap (64) lies past the native file's folder depth (40): a tree that deep
  // is refused whole rather than imported and then unreadable.
  for (const bool overfull : {false, true}) {
    // Both runs must give the same message. With a request in the innermost folder there is an
    // item one level further down, yet the reported depth stays 65 because folders are counted,
    // not items.
    std::string inner = overfull ? R"([{"name": "r", "request": "u"}])" : "[]";
    // The text is built from the inside out, so f65 is wrapped first and f1 ends up outermost.
    // Doubled braces are fmt's escape for a literal brace.
    for (int level = 65; level >= 1; --level) inner = fmt::format(R"([{{"name": "f{}", "item": {}}}])", level, inner);
    EXPECT_EQ(pm::import_any(R"({"item": )" + inner + "}").error(),
              "the collection's folders nest 65 levels deep, more than the 40 levels a collection can hold");
  }
}

// One item covers the rules for variables, events and saved responses, so the lists below also
// show which entries pass silently. The value 5 of "t" and the odd status codes leave no note.
TEST(PostmanImport, ReadsVariablesEventsAndExamples) {
  const auto r = must_import(R"({"item": [{"name": "r", "request": {"url": "u"},
      "event": [{"listen": "prerequest", "script": {"exec": ["a", 1, "b"]}},
                {"listen": "prerequest", "script": {"exec": ["second"]}},
                {"listen": "test", "script": {"exec": ["", "  "]}},
                {"listen": "beforeAll", "script": {"exec": ["c"]}}],
      "response": [{"name": "made", "code": 201, "body": "ok"},
                   {"response": {"code": 404}},
                   {"code": 65736},
                   {"code": -1}]}],
    "variable": [{"key": "s", "value": "v", "type": "secret"}, {"key": "t", "value": 5},
                 {"value": "no key"}, {"key": "off", "value": "x", "disabled": true},
                 {"key": "s2", "type": "secret"}]})");
  const auto& c = r.collection;
  ASSERT_EQ(c.variables.size(), 3u);
  // A secret variable keeps its name and kind but loses its value, which is reported. "s2" had no
  // value to lose, so it comes out the same way without a note. The value of "t" is a number
  // rather than a string and becomes empty.
  EXPECT_EQ(c.variables[0], format_test::secret("s", ""));
  EXPECT_EQ(c.variables[1], format_test::text("t", ""));
  EXPECT_EQ(c.variables[2], format_test::secret("s2", ""));
  ASSERT_EQ(c.disabled.size(), 1u);
  // The index is the row's place among the kept entries, enabled and disabled together. "s" is 0,
  // "t" is 1, the entry with no key is not counted, so "off" gets 2 although it stands at index 3
  // in the file.
  EXPECT_EQ(c.disabled[0], (msg::Disabled{msg::DisabledKind::variable, "off", "x", 2}));
  const auto& n = c.requests.at(0);
  // Of two events for the same listener the later one wins; the scripts are not joined. A script
  // whose lines are all blank counts as no script, which is why the "test" event leaves nothing
  // behind.
  EXPECT_EQ(n.pre_request_script, "second");
  EXPECT_FALSE(n.post_response_script.has_value());
  ASSERT_EQ(n.examples.size(), 4u);
  EXPECT_EQ(n.examples[0].name, "made");
  EXPECT_EQ(n.examples[0].response.status, 201);
  EXPECT_EQ(body_text(n.examples[0].response.body), "ok");
  // A saved response that brings no request of its own gets a default one, GET with an empty URL,
  // and not a copy of the item's request, whose URL is "u". The version 1 reader differs here and
  // copies the parent request.
  EXPECT_EQ(n.examples[0].request.method.as_str(), "GET");
  EXPECT_EQ(n.examples[0].request.url, "");
  // An unnamed response is called "Example", and its code may also sit inside a nested "response"
  // object.
  EXPECT_EQ(n.examples[1].name, "Example");
  EXPECT_EQ(n.examples[1].response.status, 404);
  // A status beyond any status line is capped, not wrapped to 200.
  EXPECT_EQ(n.examples[2].response.status, 999);
  // A negative code falls back to 200 instead of being clamped to the nearest bound.
  EXPECT_EQ(n.examples[3].response.status, 200);
  const std::vector<api_format::report::UnsupportedFlag> expected = {
      {"variable s", "a secret variable's value, which needs setting again", Outcome::Lost},
      {"variable", "a variable entry with no name", Outcome::Skipped},
      {"r: beforeAll", "an event this build does not listen for", Outcome::Skipped},
  };
  EXPECT_EQ(r.report, expected);
}

// Entries of exec that are not strings are left out before joining, so ["a", 1, "b"] gives two
// lines with no gap between them. The same reading applies to events at the top of the document.
TEST(PostmanImport, EventScriptJoinsTheStringLinesOfExec) {
  const auto r = must_import(R"({"event": [{"listen": "prerequest",
      "script": {"exec": ["a", 1, "b"]}}], "item": []})");
  EXPECT_EQ(r.collection.pre_request_script, "a\nb");
}

// A "raw" member wins whenever it is present, even when empty, so the host beside it is ignored.
// Without it, host labels are joined with dots and path segments with slashes, the scheme defaults
// to https, and an empty path adds no slash. Disabled query rows stay out of the URL.
TEST(PostmanRequest, BuildsTheUrlFromItsParts) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {R"("https://x/y")", "https://x/y"},
      {"null", "https://"},
      {R"({"raw": "", "host": ["a"]})", ""},
      {R"({"protocol": "http", "host": ["a", "b", "c"], "path": ["p", "q"],
          "query": [{"key": "a", "value": "1"}, {"key": "b", "value": "2", "disabled": true}]})",
       "http://a.b.c/p/q?a=1"},
      {R"({"host": ["a", "b"], "path": []})", "https://a.b"},
  };
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const auto r = pm::convert_request(json::parse(R"({"url": )" + c.url + "}"), notes);
    EXPECT_EQ(r.request.url, c.expected) << c.url;
  }
  api_format::report::Report notes;
  EXPECT_EQ(pm::convert_request(json::object(), notes).request.url, "");
  const auto r = pm::convert_request(
      json::parse(R"({"url": {"host": ["a"], "query": [{"key": "a", "value": "1"},
                  {"key": "b", "value": "2", "disabled": true}]}})"),
      notes);
  ASSERT_EQ(r.request.disabled.size(), 1u);
  // A disabled query row is kept beside the URL instead of being lost. Its index 1 counts the
  // enabled row "a" before it, so the row can be put back in its place.
  EXPECT_EQ(r.request.disabled[0], (msg::Disabled{msg::DisabledKind::query, "b", "2", 1}));
}

// Rows that cannot be kept do not take an index. Accept is 0 and X-Off is 1; "Bad Name" is dropped
// for the space in its name, so X-Off2 gets 2 and not 3. A value with a line feed is refused as
// well, since it would break the header line.
TEST(PostmanRequest, KeepsHeaderRowsAndCountsDisabledIndexesOverKeptEntries) {
  api_format::report::Report notes;
  const auto r = pm::convert_request(json::parse(R"({"method": 42, "header": [
      {"key": "Accept", "value": "*/*"}, {"key": "X-Off", "value": "1", "disabled": true},
      {"key": "Bad Name", "value": "1"}, {"key": "X-Off2", "disabled": true},
      {"value": "no key"}, {"key": "X-Lf", "value": "a\nb"}]})"),
                                     notes);
  // A method that is not a string falls back to GET, and the expected notes below show that this
  // is silent.
  EXPECT_EQ(r.request.method.as_str(), "GET");
  EXPECT_EQ(r.request.headers, headers({{"Accept", "*/*"}}));
  ASSERT_EQ(r.request.disabled.size(), 2u);
  EXPECT_EQ(r.request.disabled[0], (msg::Disabled{msg::DisabledKind::header, "X-Off", "1", 1}));
  // A disabled row without a value is kept with an empty one, so it still takes part in the index
  // count.
  EXPECT_EQ(r.request.disabled[1], (msg::Disabled{msg::DisabledKind::header, "X-Off2", "", 2}));
  const std::vector<api_format::report::UnsupportedFlag> expected = {
      {"Bad Name", "a header this build cannot represent", Outcome::Lost},
      {"header", "a header entry with no name", Outcome::Skipped},
      {"X-Lf", "a header this build cannot represent", Outcome::Lost},
  };
  EXPECT_EQ(notes, expected);
}

// The rows separate an empty text body from no body at all. Mode "raw" without content and a body
// that is a plain string both give empty text, while null and unknown modes give body::Empty. When
// "mode" is absent but "raw" is present, the raw text is used.
TEST(PostmanRequest, ConvertsEachBodyMode) {
  struct Case {
    std::string body;
    std::string text;  // "<none>": no body, "<not text>": another kind
    std::string note;  // the flag of the one note expected, or empty
  };
  const Case cases[] = {
      {R"({"mode": "raw"})", "", ""},
      {R"({"mode": "raw", "raw": "{\"a\":1}"})", "{\"a\":1}", ""},
      {"null", "<none>", ""},
      {R"("x")", "", ""},
      {R"({"raw": "no mode"})", "no mode", ""},
      {R"({"mode": "urlencoded", "urlencoded": [{"key": "a", "value": "1"}, {"key": "b"}]})",
       "a=1&b=", ""},
      {R"({"mode": "binary"})", "<none>", "binary"},
      {R"({"mode": ""})", "<none>", ""},
      {R"({"mode": "file", "file": {"src": "/tmp/x"}})", "<not text>", ""},
  };
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const auto r = pm::convert_request(json::parse(R"({"body": )" + c.body + "}"), notes);
    if (c.text == "<none>")
      EXPECT_TRUE(std::holds_alternative<body::Empty>(r.request.body)) << c.body;
    else
      EXPECT_EQ(body_text(r.request.body), c.text) << c.body;
    // This row does expect a note, one whose flag is the empty mode itself. In the table an empty
    // note means that none is expected, so the row cannot say this and is checked here before the
    // general rule.
    if (c.body == R"({"mode": ""})") {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].flag, "");
      continue;
    }
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.body;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.body;
      EXPECT_EQ(notes[0], (api_format::report::UnsupportedFlag{c.note, "an unknown body mode", Outcome::Lost}));
    }
  }
}

// A model part holds one file path, so a list in "src" is cut to its first entry and reported as
// Approximated, not Lost.
TEST(PostmanRequest, FormDataKeepsTheFirstOfSeveralFilesAndDisabledFilesAsRows) {
  api_format::report::Report notes;
  const auto r = pm::convert_request(json::parse(R"({"body": {"mode": "formdata", "formdata": [
      {"key": "t", "value": "v"}, {"key": "f", "type": "file", "src": ["/a", "/b"]},
      {"key": "off", "type": "file", "src": "/c", "disabled": true}]}})"),
                                     notes);
  const auto& parts = std::get<body::Multipart>(r.request.body).parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (body::Part{"t", body::Text{"v"}}));
  EXPECT_EQ(parts[1], (body::Part{"f", body::File{"/a"}}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (api_format::report::UnsupportedFlag{
                          "formdata f", "a field that sends several files keeps the first",
                          Outcome::Approximated}));
  ASSERT_EQ(r.request.disabled.size(), 1u);
  // A disabled file field has its own kind, so its path "/c" can be told from a text value. The
  // index 2 counts the two enabled parts before it.
  EXPECT_EQ(r.request.disabled[0], (msg::Disabled{msg::DisabledKind::file, "off", "/c", 2}));
}

// Each case uses the same four form fields and varies only the behaviour block, so the note for
// the field "bad" appears in every report. Setting one known switch is enough to give the item its
// own settings; with none it stays on Inherit, even if an unknown switch was reported.
TEST(PostmanImport, CarriesTransferBehaviourAndPartTypes) {
  namespace settings = api_core::model::settings;
  struct Case {
    std::string behavior;
    std::optional<settings::RequestSettings> want;  // none: the item inherits
    std::vector<std::string> notes;
  };
  // The setter starts from default RequestSettings, so the comparison also proves that switches
  // absent from the document were left at their defaults.
  const auto custom = [](auto set) {
    settings::RequestSettings s;
    set(s);
    return std::optional(s);
  };
  const Case cases[] = {
      {R"({})", std::nullopt, {}},
      {R"({"followRedirects": false})", custom([](auto& s) { s.follow_redirects = false; }), {}},
      {R"({"followRedirects": true, "maxRedirects": 3})", custom([](auto& s) {
         s.follow_redirects = true;
         s.max_redirects = 3;
       }), {}},
      {R"({"strictSSL": false, "disableUrlEncoding": true, "disableCookies": true})", custom([](auto& s) {
         s.tls_verify = false;
         s.encode_url = false;
         s.cookies = false;
       }), {}},
      {R"({"insecureHTTPParser": true})", std::nullopt, {"protocolProfileBehavior insecureHTTPParser"}},
  };
  for (const auto& c : cases) {
    const auto imported = must_import(R"({"info": {"schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
        "item": [{"name": "r", "request": {"url": "https://x", "body": {"mode": "formdata", "formdata": [
          {"key": "meta", "value": "{}", "contentType": "application/json"},
          {"key": "pic", "type": "file", "src": "/p.png", "contentType": "image/png"}, {"key": "plain", "value": "v"},
          {"key": "bad", "value": "v", "contentType": "a\r\nX-Injected: 1"}]}},
          "protocolProfileBehavior": )" + c.behavior + "}]}");
    const auto& node = imported.collection.requests.at(0);
    if (c.want) {
      EXPECT_EQ(node.settings, settings::TransportConfig{*c.want}) << c.behavior;
    } else {
      EXPECT_TRUE(std::holds_alternative<settings::Inherit>(node.settings)) << c.behavior;
    }
    std::vector<std::string> flags;
    for (const auto& n : imported.report) flags.push_back(n.flag);
    std::vector<std::string> want_flags = c.notes;
    want_flags.insert(want_flags.begin(), "formdata bad");
    // The prefix is the item's name, which the importer puts before the notes raised inside it.
    for (auto& f : want_flags) f = "r: " + f;
    // Both lists are sorted because this test checks which notes are raised, not whether body or
    // behaviour is read first.
    std::sort(flags.begin(), flags.end());
    std::sort(want_flags.begin(), want_flags.end());
    EXPECT_EQ(flags, want_flags) << c.behavior;
    const auto& parts = std::get<body::Multipart>(node.request.body).parts;
    // The field "bad" stays in the body. Just its content type is left out, because the carriage
    // return and line feed in it would start a new header line.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].content_type, "application/json");
    EXPECT_EQ(parts[1].content_type, "image/png");
    EXPECT_EQ(parts[2].content_type, std::nullopt);
    EXPECT_EQ(parts[3].content_type, std::nullopt) << "a type that cannot be a header line is left out";
  }
}

// The GraphQL payload is returned beside the request, whose own body stays Empty. Variables given
// as a string are kept as written. An object is serialized compactly with sorted keys, so {"b": 1,
// "a": [true]} becomes {"a":[true],"b":1}. A blank string counts as no variables, just like null.
TEST(PostmanRequest, GraphQlModeGivesAProtocolRequest) {
  struct Case {
    std::string variables;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"("{}")", "{}"},
      {R"({"b": 1, "a": [true]})", R"({"a":[true],"b":1})"},
      {R"("  ")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const auto r = pm::convert_request(
        json::parse(R"({"body": {"mode": "graphql", "graphql": {"query": "{ me }", "variables": )" +
                    c.variables + "}}}"),
        notes);
    EXPECT_TRUE(std::holds_alternative<body::Empty>(r.request.body));
    ASSERT_TRUE(r.graphql.has_value());
    EXPECT_EQ(r.graphql->query, "{ me }");
    EXPECT_EQ(r.graphql->variables, c.expected) << c.variables;
  }
}

// The cases run in order against one list of secrets, so the expected names depend on the rows
// before them. Password "p" creates basic_password, a later "p" reuses it, and "q" needs
// basic_password_2. Moving or adding a row can change the suffixes further down.
TEST(PostmanAuth, MapsBlocksAndMovesCredentialsIntoSharedSecrets) {
  struct Case {
    std::string block;
    auth::AuthConfig expected;
    std::string note;  // "flag|reason"
  };
  // This value is also handed to read_auth as the fallback for an absent block. Rows with a null
  // block expect it back, while rows whose scheme is named but unusable expect None.
  const auth::AuthConfig inherit = auth::Inherit{};
  const auth::AuthConfig none = auth::None{};
  // A value holding a {{variable}} stays as it is, spaces included, and adds no secret. A masked
  // password is also left in place, but with a note. An API key sent under "Authorization" becomes
  // Raw, with the whole value as the secret. An oauth2 block without a grant type is read as the
  // authorization code grant, and type names are case sensitive, so "Basic" is unknown.
  const Case cases[] = {
      {"null", inherit, ""},
      {R"({"type": "noauth"})", auth::None{}, ""},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u"}, {"key": "password", "value": "p"}]})",
       auth::Basic{"u", "{{basic_password}}"}, ""},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u2"}, {"key": "password", "value": "p"}]})",
       auth::Basic{"u2", "{{basic_password}}"}, ""},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u"}, {"key": "password", "value": "q"}]})",
       auth::Basic{"u", "{{basic_password_2}}"}, ""},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u"}, {"key": "password", "value": "[redacted]"}]})",
       auth::Basic{"u", "[redacted]"}, "basic password|a masked value, which needs setting again"},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u"}, {"key": "password", "value": " {{pw}} "}]})",
       auth::Basic{"u", " {{pw}} "}, ""},
      {R"({"type": "basic", "basic": [{"key": "username", "value": "u"}]})", auth::Basic{"u", ""}, ""},
      // Version 2.0 writes the entries as an object of named members.
      {R"({"type": "basic", "basic": {"username": "u", "password": "p"}})", auth::Basic{"u", "{{basic_password}}"}, ""},
      // A block naming a scheme that cannot be used sends nothing rather than the parent's
      // credentials.
      {R"({"type": "basic", "basic": {"password": "p"}})", none, "basic|the auth block is missing a username"},
      {R"({"type": "bearer", "bearer": [{"key": "token", "value": "t"}]})",
       auth::Bearer{"{{auth_token}}"}, ""},
      {R"({"type": "bearer", "bearer": []})", none, "bearer|the auth block names no token"},
      {R"({"type": "apikey", "apikey": [{"key": "key", "value": "X-Key"}, {"key": "value", "value": "k"}, {"key": "in", "value": "query"}]})",
       auth::ApiKey{"X-Key", "{{api_key}}", auth::ApiKeyPlacement::query}, ""},
      {R"({"type": "apikey", "apikey": {"key": "Authorization", "value": "Custom k"}})",
       auth::Raw{"{{api_key_2}}"}, ""},
      {R"({"type": "apikey", "apikey": [{"key": "key", "value": "X-Key"}]})", none,
       "apikey|the auth block is missing a key or a value"},
      {R"({"type": "digest", "digest": [{"key": "username", "value": "d"}, {"key": "password", "value": "dp"},
          {"key": "realm", "value": "r"}, {"key": "algorithm", "value": "MD5"}]})",
       auth::Digest{"d", "{{digest_password}}"}, ""},
      {R"({"type": "ntlm", "ntlm": {"username": "n", "password": "{{np}}", "domain": "D", "workstation": "W"}})",
       auth::Ntlm{"n", "{{np}}", "D", "W"}, ""},
      {R"({"type": "awsv4", "awsv4": [{"key": "accessKey", "value": "AK"}, {"key": "secretKey", "value": "SK"},
          {"key": "sessionToken", "value": ""}, {"key": "region", "value": "eu-west-1"}, {"key": "service", "value": "s3"},
          {"key": "addAuthDataToQuery", "value": true}]})",
       auth::AwsSigV4{"AK", "{{aws_secret_key}}", "", "eu-west-1", "s3"},
       "awsv4 addAuthDataToQuery|approximated: the signature is sent in headers, not in the query"},
      {R"({"type": "oauth2", "oauth2": [{"key": "grant_type", "value": "client_credentials"},
          {"key": "accessTokenUrl", "value": "https://t"}, {"key": "clientId", "value": "cid"},
          {"key": "clientSecret", "value": "cs"}, {"key": "scope", "value": "a b"}, {"key": "accessToken", "value": "secret"},
          {"key": "tokenName", "value": "label"}, {"key": "addTokenTo", "value": "header"}]})",
       auth::OAuth2{auth::ClientCredentials{"https://t"}, "cid", "{{oauth2_client_secret}}", "a b", "{{oauth2_token}}"}, ""},
      {R"({"type": "oauth2", "oauth2": {"grant_type": "password_credentials", "accessTokenUrl": "https://t",
          "username": "ann", "password": "pw", "audience": "api"}})",
       auth::OAuth2{auth::Password{"https://t", "ann", "{{oauth2_password}}"}, "", "", "", ""},
       "oauth2 audience|not carried: the model has no place for this setting"},
      {R"({"type": "oauth2", "oauth2": {"authUrl": "https://a", "accessTokenUrl": "https://t", "redirect_uri": "https://cb",
          "addTokenTo": "queryParams"}})",
       auth::OAuth2{auth::Code{"https://a", "https://t", "https://cb"}, "", "", "", ""},
       "oauth2 addTokenTo|not carried: the token is sent in the Authorization header"},
      {R"({"type": "hawk", "hawk": [{"key": "authKey", "value": "k"}]})", none, "hawk|an auth type this build does not model"},
      {R"({"type": "Basic"})", none, "Basic|an auth type this build does not model"},
  };
  // The list is declared outside the loop so that it builds up across all cases; the notes are
  // fresh for each one.
  std::vector<api_format::curl::ImportedSecret> secrets;
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const auto got =
        pm::read_auth(json::parse(R"({"auth": )" + c.block + "}"), inherit, secrets, notes);
    EXPECT_EQ(got, c.expected) << c.block;
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.block;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.block;
      EXPECT_EQ(notes[0].flag + "|" + notes[0].reason, c.note);
    }
  }
  // Each distinct value appears once, in the order of first use, together with the block it came
  // from. The AWS access key and the user names are absent because they stay readable in the auth
  // config. An empty session token adds no entry either.
  const std::vector<api_format::curl::ImportedSecret> expected = {
      {"basic_password", "p", "the basic auth block"},
      {"basic_password_2", "q", "the basic auth block"},
      {"auth_token", "t", "the bearer auth block"},
      {"api_key", "k", "the api key auth block"},
      {"api_key_2", "Custom k", "the api key auth block"},
      {"digest_password", "dp", "the digest auth block"},
      {"aws_secret_key", "SK", "the awsv4 auth block"},
      {"oauth2_client_secret", "cs", "the oauth2 auth block"},
      {"oauth2_token", "secret", "the oauth2 auth block"},
      {"oauth2_password", "pw", "the oauth2 auth block"},
  };
  EXPECT_EQ(secrets, expected);
}

// Version 1 keeps requests in one flat list and ties each to a folder by id. A request that names
// no folder, or an id that no folder has, lands at the top level without a note. A folder without
// an id is still kept, though no request here can refer to it.
TEST(PostmanV1Import, PlacesRequestsInTheFoldersTheyName) {
  const auto r = must_import(R"({"name": "Old", "folders": [{"id": "a", "name": "A"},
      {"id": "b", "name": "B"}, {"name": "no id"}],
    "requests": [
      {"name": "one", "folder": "b", "url": {"host": ["a", "b"]}, "dataMode": "raw", "rawModeData": "x"},
      {"name": "two", "url": "https://two", "method": "PATCH Y", "dataMode": "params",
       "data": [{"key": "a", "value": "1"}, {"key": "b", "value": "2"}],
       "headers": {"X-B": "b", "X-A": 5},
       "responses": [{"code": 1200}, {"code": 0}, {"code": "200"}]},
      {"name": "three", "folder": "a", "dataMode": "urlencoded"},
      {"name": "four", "folder": "nowhere", "headers": [{"name": "N", "value": "v"}, {"value": "x"}]}]})");
  const auto& c = r.collection;
  EXPECT_EQ(c.name, "Old");
  ASSERT_EQ(c.folders.size(), 3u);
  EXPECT_EQ(c.folders[2].name, "no id");
  ASSERT_EQ(c.folders[0].requests.size(), 1u);
  EXPECT_EQ(c.folders[0].requests[0].name, "three");
  EXPECT_EQ(c.folders[0].requests[0].order, 0);
  // The urlencoded mode without data still gives a text body of zero length, not an absent one.
  EXPECT_EQ(body_text(c.folders[0].requests[0].request.body), "");
  ASSERT_EQ(c.folders[1].requests.size(), 1u);
  EXPECT_EQ(c.folders[1].requests[0].request.url, "a.b/");
  EXPECT_EQ(body_text(c.folders[1].requests[0].request.body), "x");
  ASSERT_EQ(c.requests.size(), 2u);
  EXPECT_EQ(c.requests[0].order, 0);
  // Orders count within the place where a request ends up, not over the flat list. "four" is the
  // fourth request in the document but the second at the top level, so it gets 1 * 1024.
  EXPECT_EQ(c.requests[1].order, 1024);
  const auto& two = c.requests[0];
  EXPECT_EQ(two.request.method.as_str(), "GET");
  // Version 1's params are form-data fields.
  EXPECT_EQ(two.request.body, body::Body(body::Multipart{{{"a", body::Text{"1"}}, {"b", body::Text{"2"}}}}));
  // Headers given as an object come out sorted by name, because nlohmann's default object type
  // orders its keys. The number 5 is turned into text here.
  EXPECT_EQ(two.request.headers, headers({{"X-A", "5"}, {"X-B", "b"}}));
  ASSERT_EQ(two.examples.size(), 3u);
  // The code 1200 is capped at 999, as in version 2.x. The code 0 and the string "200" both end up
  // as 200.
  EXPECT_EQ(two.examples[0].response.status, 999);
  EXPECT_EQ(two.examples[1].response.status, 200);
  EXPECT_EQ(two.examples[2].response.status, 200);
  EXPECT_EQ(two.examples[0].request, two.request);
  // In the list form a header's name may be given under "name"; the entry that has a value alone
  // is skipped with a note.
  EXPECT_EQ(c.requests[1].request.headers, headers({{"N", "v"}}));
  const std::vector<api_format::report::UnsupportedFlag> expected = {
      {"method", "PATCH Y is not an HTTP method, so the request was imported as GET", Outcome::Approximated},
      {"responses", "a saved response with no code was imported as 200", Outcome::Approximated},
      {"header", "a v1 header entry with no name", Outcome::Skipped},
  };
  EXPECT_EQ(r.report, expected);
  EXPECT_TRUE(r.secrets.empty());
}

// "_postman_id" marks the document as version 1. Having no requests is a note and not a refusal,
// so the name is still imported.
TEST(PostmanV1Import, DocumentWithoutRequestsIsNoted) {
  const auto r = pm::import_any(R"({"_postman_id": "x", "name": "Only"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->collection.name, "Only");
  ASSERT_EQ(r->report.size(), 1u);
  EXPECT_EQ(r->report[0], (api_format::report::UnsupportedFlag{
                              "requests", "the document declared no requests", Outcome::Lost}));
}

}  // namespace
