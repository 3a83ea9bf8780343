// Bruno files and folders: block splitting, list entries, request lines, headers, queries,
// authentication, bodies, variables and scripts of one file; then collection folders built in
// temporary directories (ignore list, hidden and environment folders, limits, order).

#include "api_format/bru.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_core/limits.hpp"
#include "builders.hpp"
#include "growth.hpp"

namespace QUENLADE_FILE_ID {

namespace bru = api_format::bru;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
namespace msg = api_core::http::message;
namespace fs = std::filesystem;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;
using Notes = std::vector<UnsupportedFlag>;

body::Body text_body(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

// Reports a failed parse as a test failure and hands back an empty request, so the caller's
// comparisons run on without touching a missing value. Notes and secrets are added to the caller's
// lists, which lets a test parse several files into the same ones.
bru::ParsedRequest must_parse(const std::string& text, Notes& notes, std::vector<api_format::curl::ImportedSecret>& secrets,
                              std::optional<std::string_view> file = std::nullopt) {
  auto parsed = bru::parse_request(text, file, notes, secrets);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *std::move(parsed) : bru::ParsedRequest{};
}

TEST(BruBlocks, SplitsNamedBlocksAtLineStartClosers) {
  // Mixes CRLF and LF line ends, a block name with a space in it, an indented "}" inside a body, a
  // list in square brackets, loose text between blocks and a last block that never closes.
  const auto blocks = bru::blocks(
      "meta {\r\n  name: A\r\n}\nmy block {\n  x: 1\n}\nbody:json {\n  {\n    \"a\": 1\n  }\n}\n"
      "vars:secret [\n  a,\n  ~b\n]\nbody:text {\n  one\n}\ntrailing\ndocs {\n  open");
  // "my block" and the loose text are gone, the indented "}" stayed part of the JSON body, and the
  // unclosed docs block runs to the end of the text.
  const std::vector<bru::Block> expected = {
      {"meta", {"  name: A"}},
      {"body:json", {"  {", "    \"a\": 1", "  }"}},
      {"vars:secret", {"  a,", "  ~b"}},
      {"body:text", {"  one"}},
      {"docs", {"  open"}},
  };
  EXPECT_EQ(blocks, expected);
  // A closing brace at column 0 ends a body early; what follows is outside every block.
  EXPECT_EQ(bru::blocks("body:json {\n{\n}\n  \"a\": 1\n}\n"), (std::vector<bru::Block>{{"body:json", {"{"}}}));
}

TEST(BruListEntries, CutsALineIntoNames) {
  // One line and the names cut from it; the flag is false for a name switched off by "~".
  struct Case {
    std::string line;
    std::vector<bru::ListEntry> entries;
  };
  // One pair of brackets around the line is dropped, so "[ [n] ]" keeps "[n]". All leading tildes
  // go together, but one after a space belongs to the name. A colon ends the name unless it comes
  // first. No-break and ideographic spaces are trimmed, while a zero-width space and a byte order
  // mark stay.
  const Case cases[] = {
      {"a, ~b", {{"a", true}, {"b", false}}},
      {"[a, b, c]", {{"a", true}, {"b", true}, {"c", true}}},
      {"", {}},
      {"   ", {}},
      {",", {}},
      {"[]", {}},
      {"a,", {{"a", true}}},
      {"~~~x", {{"x", false}}},
      {"~", {}},
      {"~ ~x", {{"~x", false}}},
      {"name: value", {{"name", true}}},
      {"~name:", {{"name", false}}},
      {":x", {{":x", true}}},
      {":", {{":", true}}},
      {"~:v", {}},
      {"[ [n] ]", {{"[n]", true}}},
      {"\xC2\xA0n1\xC2\xA0, \xE3\x80\x80n2\xE3\x80\x80", {{"n1", true}, {"n2", true}}},
      {"\xE2\x80\x8Bz\xE2\x80\x8B, \xEF\xBB\xBFw", {{"\xE2\x80\x8Bz\xE2\x80\x8B", true}, {"\xEF\xBB\xBFw", true}}},
      {"a, a", {{"a", true}, {"a", true}}},
      {"in ner, x[y]", {{"in ner", true}, {"x[y", true}}},
  };
  // Reads until the cursor gives nothing, then asks once more: a finished cursor has to stay
  // finished.
  for (const auto& c : cases) {
    bru::ListCursor cursor{c.line};
    std::vector<bru::ListEntry> got;
    while (auto e = bru::next_list_entry(cursor)) got.push_back(*e);
    EXPECT_EQ(got, c.entries) << c.line;
    EXPECT_TRUE(cursor.finished);
    EXPECT_EQ(bru::next_list_entry(cursor), std::nullopt);
  }
}

TEST(BruParse, ReadsNameSeqMethodAndUrl) {
  // `file` is the path the text came from, which can supply the name; `seq` is empty when the file
  // gives no whole number.
  struct Case {
    std::string text;
    std::optional<std::string_view> file;
    std::string name;
    std::optional<std::int64_t> seq;
    std::string method;
    std::string url;
    Notes notes;
  };
  // Without a name in meta, "users/list.bru" gives "list", while "a.txt" and a missing path give
  // "Request". A get block is taken even when a post block stands before it. Query rows are
  // appended to the URL as written, without encoding, and the empty piece in "x=1&&y=2" survives.
  // An assert block passes without a note, unlike settings.
  const Case cases[] = {
      {"meta {\n  name: Users\n  seq: 3\n}\nget {\n  url: https://x/u\n}", std::nullopt, "Users", 3, "GET", "https://x/u", {}},
      {"meta {\n  seq: -2\n}\npost {\n  url: u\n}\nget {\n  url: g\n}", "users/list.bru", "list", -2, "GET", "g", {}},
      {"meta {\n  seq: +7\n}\nhttp {\n  url: u\n}", std::nullopt, "Request", 7, "GET", "u", {}},
      {"meta {\n  seq: 1.5\n}\nhttp {\n  method: fetch\n  url: u\n}", "a.txt", "Request", std::nullopt, "FETCH", "u", {}},
      {"meta {\n  seq: x\n}\nhttp {\n  method: no way\n  url: u\n}", std::nullopt, "Request", std::nullopt, "GET", "u",
       {{"method", "NO WAY is not an HTTP method, so the request was imported as GET", Outcome::Approximated}}},
      {"put {\n  url: {{base}}/a?x=1&&y=2\n}\nparams:query {\n  b: 2\n  ~c: 3\n}\nquery {\n  q: a b\n}", std::nullopt,
       "Request", std::nullopt, "PUT", "{{base}}/a?x=1&&y=2&b=2&q=a b", {}},
      {"get {\n  url: u\n}\nparams:query {\n  ~c: 3\n}\nassert {\n  res.status: eq 200\n}\nsettings {\n}", std::nullopt,
       "Request", std::nullopt, "GET", "u",
       {{"settings", "a block this build does not read", Outcome::Skipped}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Notes notes;
    std::vector<api_format::curl::ImportedSecret> secrets;
    const auto p = must_parse(c.text, notes, secrets, c.file);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.seq, c.seq);
    EXPECT_EQ(p.request.method.as_str(), c.method);
    EXPECT_EQ(p.request.url, c.url);
    EXPECT_EQ(notes, c.notes);
  }
  Notes notes;
  std::vector<api_format::curl::ImportedSecret> secrets;
  const auto p = must_parse("put {\n  url: {{base}}/a?x=1&&y=2\n}\nparams:query {\n  b: 2\n  ~c: 3\n}", notes, secrets);
  // The last number is the row's place among all rows of its kind: x, y and b take 0 to 2, so the
  // disabled c gets 3. The empty piece between the two ampersands is not counted.
  EXPECT_EQ(p.request.disabled, (std::vector<msg::Disabled>{{msg::DisabledKind::query, "c", "3", 3}}));
}

TEST(BruParse, RefusesFilesWithoutARequest) {
  struct Case {
    std::string text, error;
  };
  // From a text without a single block to blocks that lack just the URL. The last case also has a
  // bearer token, so it shows that a refused file does not hand out a secret.
  const Case cases[] = {
      {"", "the file holds no Bruno blocks"},
      {"just text\nmy block {\n}", "the file holds no Bruno blocks"},
      {"meta {\n  name: x\n}", "the file names no request: it has neither an http block nor a method block"},
      {"http {\n  method: get\n}", "the http block names no url"},
      {"get {\n  url:\n}\nauth:bearer {\n  token: t\n}", "the get block names no url"},
  };
  for (const auto& c : cases) {
    Notes notes;
    std::vector<api_format::curl::ImportedSecret> secrets;
    const auto parsed = bru::parse_request(c.text, std::nullopt, notes, secrets);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
    // A refusal must leave the caller's lists as they were, since one import shares them between
    // its files.
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(secrets.empty());
  }
}

TEST(BruParse, ReadsAuthenticationAndTakesItsSecretsOut) {
  // The expected auth holds a {{name}} reference where the file had a secret, and `secrets` lists
  // the name, the value taken out and the block it came from.
  struct Case {
    std::string blocks;
    auth::AuthConfig auth;
    std::vector<api_format::curl::ImportedSecret> secrets;
    Notes notes;
  };
  // A value that is already a {{reference}} or "[redacted]" stays in place and yields no secret.
  // In the basic case the auth block's mode decides although the get block says none, and its
  // password fills in for the empty one. An auth type that cannot be carried over becomes inherit
  // with a note; a request that names no auth inherits without one.
  const Case cases[] = {
      {"auth:bearer {\n  token: abc\n}\nget {\n  url: u\n  auth: bearer\n}", auth::Bearer{"{{auth_token}}"},
       {{"auth_token", "abc", "the bearer auth block"}}, {}},
      {"get {\n  url: u\n  auth: bearer\n}\nauth:bearer {\n  token: {{tok}}\n}", auth::Bearer{"{{tok}}"}, {}, {}},
      {"get {\n  url: u\n  auth: bearer\n}\nauth:bearer {\n  token: [redacted]\n}", auth::Bearer{"[redacted]"}, {}, {}},
      {"get {\n  url: u\n  auth: none\n}\nauth {\n  mode: Basic\n  password: fallback\n}\nauth:basic {\n  username: al\n  password:\n}",
       auth::Basic{"al", "{{basic_password}}"}, {{"basic_password", "fallback", "the basic auth block"}}, {}},
      {"get {\n  url: u\n  auth: digest\n}\nauth:digest {\n  username: d\n  password: p\n}",
       auth::Digest{"d", "{{digest_password}}"}, {{"digest_password", "p", "the digest auth block"}}, {}},
      {"get {\n  url: u\n  auth: apikey\n}\nauth:apikey {\n}", auth::ApiKey{"X-Api-Key", "", auth::ApiKeyPlacement::header}, {}, {}},
      {"get {\n  url: u\n  auth: apikey\n}\nauth:apikey {\n  key: k\n  value: v\n  in: query\n}",
       auth::ApiKey{"k", "{{api_key}}", auth::ApiKeyPlacement::query}, {{"api_key", "v", "the api key auth block"}}, {}},
      {"get {\n  url: u\n  auth: apikey\n}\nauth:apikey {\n  placement: Query\n}",
       auth::ApiKey{"X-Api-Key", "", auth::ApiKeyPlacement::header}, {}, {}},
      {"get {\n  url: u\n  auth: inherit\n}", auth::Inherit{}, {}, {}},
      {"get {\n  url: u\n}", auth::Inherit{}, {}, {}},
      {"get {\n  url: u\n  auth: OAuth2\n}", auth::Inherit{}, {},
       {{"R: OAuth2", "this auth type is carried across as inherit, which needs finishing before sending",
         Outcome::Approximated}}},
      {"get {\n  url: u\n  auth: Hawk\n}", auth::Inherit{}, {},
       {{"R: hawk", "an auth type this build does not model", Outcome::Skipped}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    Notes notes;
    std::vector<api_format::curl::ImportedSecret> secrets;
    // The meta block gives each request the name R, which the notes for unsupported types put in
    // front of the type.
    const auto p = must_parse("meta {\n  name: R\n}\n" + c.blocks, notes, secrets);
    EXPECT_EQ(p.auth, c.auth);
    EXPECT_EQ(secrets, c.secrets);
    EXPECT_EQ(notes, c.notes);
  }

  // Two files of one import: another token takes the next name, the same token shares it.
  Notes notes;
  // Both lists live across the three calls below, because the choice of a secret's name depends on
  // what earlier files have put in them.
  std::vector<api_format::curl::ImportedSecret> secrets;
  const std::string one = "get {\n  url: u\n  auth: bearer\n}\nauth:bearer {\n  token: ";
  EXPECT_EQ(must_parse(one + "a\n}", notes, secrets).auth, auth::AuthConfig{auth::Bearer{"{{auth_token}}"}});
  EXPECT_EQ(must_parse(one + "b\n}", notes, secrets).auth, auth::AuthConfig{auth::Bearer{"{{auth_token_2}}"}});
  EXPECT_EQ(must_parse(one + "a\n}", notes, secrets).auth, auth::AuthConfig{auth::Bearer{"{{auth_token}}"}});
  // The third call found its token already listed, so it added no entry.
  EXPECT_EQ(secrets.size(), 2u);
}

TEST(BruParse, ReadsHeadersAndBodies) {
  // `disabled` expects the rows marked "~", each with its place in the block; `notes` expects what
  // the import tells the user about the body.
  struct Case {
    std::string blocks;
    body::Body body;
    api_core::http::headers::Headers headers;
    std::vector<msg::Disabled> disabled;
    Notes notes;
  };
  // "body: none" wins over a body block that is present, and "body: json" settles for the xml
  // block when that is the only one. A Content-Type is added only if the file sets none, whatever
  // the case of its name. The disabled multipart rows g and h keep places 2 and 3, after t at 0
  // and f at 1. A body read from a local file brings a note that names the path.
  const Case cases[] = {
      {"get {\n  url: u\n  body: none\n}\nbody:json {\n  {\n    \"a\": 1\n  }\n}", body::Empty{}, {}, {}, {}},
      {"get {\n  url: u\n}\nbody:json {\n  {\n    \"a\": 1\n  }\n}", text_body("  {\n    \"a\": 1\n  }"),
       headers({{"Content-Type", "application/json"}}), {}, {}},
      {"get {\n  url: u\n  body: json\n}\nbody:xml {\n  <a/>\n}", text_body("  <a/>"),
       headers({{"Content-Type", "application/xml"}}), {}, {}},
      {"get {\n  url: u\n  body: sparql\n}\nheaders {\n  content-type: x/y\n  ~X-Debug: 1\n  Bad Name: v\n}\nbody:sparql {\nq\n}",
       text_body("q"), headers({{"content-type", "x/y"}}), {{msg::DisabledKind::header, "X-Debug", "1", 1}}, {}},
      {"get {\n  url: u\n}\nbody:form-urlencoded {\n  a: 1\n  ~b: 2\n  c: x y\n}", text_body("a=1&c=x y"),
       headers({{"Content-Type", "application/x-www-form-urlencoded"}}), {{msg::DisabledKind::form, "b", "2", 1}}, {}},
      {"get {\n  url: u\n}\nbody:multipart-form {\n  t: v\n  f: @file(/tmp/a.png)\n  ~g: @x\n  ~h: y\n}",
       body::Multipart{{{"t", body::Text{"v"}}, {"f", body::File{"/tmp/a.png"}}}}, {},
       {{msg::DisabledKind::file, "g", "@x", 2}, {msg::DisabledKind::form, "h", "y", 3}},
       {{"body:multipart-form f", "a send reads the local file /tmp/a.png", Outcome::Approximated}}},
      {"get {\n  url: u\n}\nbody:multipart-form {\n  f: @ /tmp/a.png \n}", body::Multipart{{{"f", body::File{"/tmp/a.png"}}}}, {},
       {}, {{"body:multipart-form f", "a send reads the local file /tmp/a.png", Outcome::Approximated}}},
      {"get {\n  url: u\n}\nbody:file {\n  path: /tmp/b.bin\n}", body::File{"/tmp/b.bin"}, {}, {},
       {{"body:file", "a send reads the local file /tmp/b.bin", Outcome::Approximated}}},
      {"get {\n  url: u\n}\nbody:file {\n  filePath:\n}", body::Empty{}, {}, {},
       {{"body:file", "the block names no file to send", Outcome::Lost}}},
      {"get {\n  url: u\n}\nbody:file {\n  path: /p\n  file:\n}", body::Empty{}, {}, {},
       {{"body:file", "the block names no file to send", Outcome::Lost}}},
      {"get {\n  url: u\n}\nbody:graphql {\n  query { a }\n}", body::Empty{}, {}, {},
       {{"body:graphql", "a body this build does not read", Outcome::Skipped}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    Notes notes;
    std::vector<api_format::curl::ImportedSecret> secrets;
    const auto p = must_parse(c.blocks, notes, secrets);
    EXPECT_EQ(p.request.body, c.body);
    EXPECT_EQ(p.request.headers, c.headers);
    EXPECT_EQ(p.request.disabled, c.disabled);
    EXPECT_EQ(notes, c.notes);
  }
}

// One file with many kinds of rows at once, so it also shows that they do not disturb each other.
TEST(BruParse, ReadsVariablesScriptsAndDocs) {
  Notes notes;
  std::vector<api_format::curl::ImportedSecret> secrets;
  // Holds pairs of blocks with the same name, rows with an empty name, a docs block with nothing
  // but spaces, and a host variable both before the request and after the response.
  const auto p = must_parse(
      "get {\n  url: u\n}\nparams:path {\n  id: 7\n  ~ other : x\n  ~: y\n}\n"
      "vars:pre-request {\n  @token: t1\n  ~off: o\n  host: h1\n}\nvars:secret [\n  a,\n  ~b\n]\n"
      "vars:post-response {\n  host: h2\n}\ndocs {\n  \n}\ntests {\n  test(1)\n}\nscript:pre-request {\n  pre1\n}\n"
      "script:pre-request {\n  pre2\n}\nscript:post-response {\n\n}\nscript:post-response {\n  post\n}",
      notes, secrets);
  // The "@" in front of token is dropped and causes the note on local variables. The host set
  // after the response does not replace h1, and the secret a comes in without a value.
  const api_core::model::tree::Variables variables = {
      format_test::text("token", "t1"), format_test::text("host", "h1"), format_test::secret("a", "")};
  EXPECT_EQ(p.variables, variables);
  // Places run on across both blocks: token, off and host are 0 to 2, then a is 3 and b is 4.
  EXPECT_EQ(p.request.disabled, (std::vector<msg::Disabled>{{msg::DisabledKind::variable, "off", "o", 1},
                                                            {msg::DisabledKind::variable, "b", "", 4}}));
  // A "~" does not switch a path variable off, as `other` shows; the row without a name is
  // dropped.
  EXPECT_EQ(p.request.path_variables, (std::vector<std::pair<std::string, std::string>>{{"id", "7"}, {"other", "x"}}));
  EXPECT_EQ(notes, (Notes{{"vars:pre-request", "local variables became collection variables", Outcome::Approximated}}));
  EXPECT_EQ(p.request.description, std::nullopt);
  // Of two script blocks with the same name, the first that holds text is kept: pre1 here, and
  // below the second post-response block, because the first is blank. The tests block is put in
  // front of it.
  EXPECT_EQ(p.pre_request_script, "pre1");
  EXPECT_EQ(p.post_response_script, "test(1)\npost");
}

// A collection folder written file by file under a fresh temporary directory.
class BruFolder : public ::testing::Test {
 protected:
  // Test name and process id make the path unique, so tests that run at the same time do not share
  // a folder. Removing it first clears what an interrupted run with the same id may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            fmt::format("bru-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the parent folders as needed. Binary mode keeps the bytes exactly as the test gives
  // them, and the temporary stream is closed at the end of the statement, so the file is complete
  // on return.
  void write(const std::string& relative, const std::string& text) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A minimal request file. An empty `seq` leaves the line out, and then the order comes from the
  // file's place in the walk.
  static std::string request(const std::string& name, const std::string& seq = "") {
    return "meta {\n  name: " + name + "\n" + (seq.empty() ? "" : "  seq: " + seq + "\n") + "}\nget {\n  url: https://x/" +
           name + "\n}\n";
  }
  fs::path root_;
};

// Joins name and order, as in "root-a@1024", so that one comparison covers the requests, their
// sequence and their order values.
std::vector<std::string> names_of(const std::vector<api_core::model::tree::RequestNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name + "@" + std::to_string(n.order));
  return out;
}

TEST_F(BruFolder, WalksTheFolderInPathOrderWithItsIgnoreListAndEnvironments) {
  // The ignore list names a folder and a single file; neither may appear in the result.
  write("bruno.json", R"({"version": "1", "name": "Shop", "type": "collection", "ignore": ["node_modules", "skip.bru"]})");
  write("a.bru", request("root-a", "1"));
  write("a/b.bru", request("in-a", "1"));
  write("c.bru", request("root-c"));
  write("broken.bru", "nothing here");
  write("skip.bru", request("skipped"));
  // The extension is matched by case. Were this file read, it would take a place in the walk and
  // vars would come out at 5120 instead of 4096.
  write("sub/x.BRU", request("upper"));
  // Only the environments folder directly under the root holds environments; this one is an
  // ordinary folder with a request in it.
  write("sub/environments/e.bru", request("deep-env"));
  write(".git/g.bru", request("hidden"));
  write("node_modules/n.bru", request("module"));
  write("environments/prod.bru", "vars {\n  host: prod\n  p: 1\n}\n");
  write("environments/dev.bru", "vars {\n  host: dev\n}\nvars:secret [\n  key\n]\n");
  // Holds nothing but a variable that is switched off, so it adds no variable and no note.
  write("environments/off.bru", "vars {\n  ~host: off\n}\n");
  write("environments/notes.txt", "vars {\n  n: 1\n}\n");
  // A request file despite its name: it has a get block, and its variables join those of the
  // collection.
  write("vars.bru", "meta {\n  name: vars\n}\nget {\n  url: u\n}\nvars {\n  host: file\n  own: o\n}\n");
  ASSERT_TRUE(bru::is_bruno_directory(root_));
  EXPECT_FALSE(bru::is_bruno_directory(root_ / "sub"));

  auto imported = bru::import_dir(root_);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& c = imported->collection;
  EXPECT_EQ(c.name, "Shop");
  EXPECT_EQ(c.auth, auth::AuthConfig{auth::None{}});
  ASSERT_EQ(c.folders.size(), 2u);
  EXPECT_EQ(c.folders[0].name, "a");
  EXPECT_EQ(c.folders[0].order, 0);
  // The order is 1024 times the seq. Without a seq the file's place in the walk is used instead,
  // as for root-c at place 2, which gives 2048.
  EXPECT_EQ(names_of(c.folders[0].requests), (std::vector<std::string>{"in-a@1024"}));
  EXPECT_EQ(c.folders[1].name, "sub");
  EXPECT_EQ(c.folders[1].order, 1024);
  ASSERT_EQ(c.folders[1].folders.size(), 1u);
  EXPECT_EQ(names_of(c.folders[1].folders[0].requests), (std::vector<std::string>{"deep-env@3072"}));
  // a/b.bru (0), a.bru (1), broken fails, c.bru (2), sub/environments/e.bru (3)... vars.bru (4).
  EXPECT_EQ(names_of(c.requests), (std::vector<std::string>{"root-a@1024", "root-c@2048", "vars@4096"}));
  // The first value of a name wins, and environments are read in name order before the request
  // files. So host comes from dev, ahead of prod and vars.bru.
  const api_core::model::tree::Variables variables = {format_test::text("host", "dev"), format_test::secret("key", ""),
                                                      format_test::text("p", "1"), format_test::text("own", "o")};
  EXPECT_EQ(c.variables, variables);
  const Notes notes = {
      {"broken.bru", "the file holds no Bruno blocks", Outcome::Lost},
      {"environment", "dev became base variables, not a switchable environment", Outcome::Approximated},
      {"environment", "prod became base variables, not a switchable environment", Outcome::Approximated},
  };
  EXPECT_EQ(imported->report, notes);
}

TEST_F(BruFolder, StopsAtTheFileLimitAndTheDepthLimit) {
  // Readable text that is not JSON costs only the name: the import goes on and uses the folder's
  // name.
  write("bruno.json", "not json");
  // One file more than the limit of 512, with numbers padded to three digits so that path order
  // and number order agree.
  for (int i = 0; i < 513; ++i) write(fmt::format("r{:03}.bru", i), request(fmt::format("r{:03}", i)));
  // A link back to the root is named and not walked again.
  fs::create_directory_symlink(root_, root_ / "loop");
  auto imported = bru::import_dir(root_);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(imported->collection.name, root_.filename().string());
  const auto& c = imported->collection;
  std::size_t total = c.requests.size();
  // Follows the first sub-folder of each level, so requests read a second time through the link
  // would show up in the total.
  for (const auto* f = c.folders.empty() ? nullptr : &c.folders[0]; f != nullptr;
       f = f->folders.empty() ? nullptr : &f->folders[0])
    total += f->requests.size();
  EXPECT_EQ(total, 512u);
  ASSERT_EQ(imported->report.size(), 2u);
  EXPECT_EQ(imported->report[0], (UnsupportedFlag{"loop", "a link to a folder already read, which is not read again", Outcome::Skipped}));
  EXPECT_EQ(imported->report[1],
            (UnsupportedFlag{root_.string(), "the collection holds more than 512 requests, so the rest were not imported",
                             Outcome::Lost}));
}

// A folder a user did not make: a FIFO, a device and files outside reached through links, a link
// that loops on itself and one back up the tree, a file past the cap. The import ends, reads
// only regular files inside the folder, and names every entry it did not take.
TEST_F(BruFolder, ReadsOnlyRegularFilesInsideTheFolder) {
  // Lies beside the test folder, not in it, so TearDown does not remove it; the test does so
  // itself.
  const fs::path outside = root_.string() + "-outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  std::ofstream(outside / "x.bru") << request("outside");
  write("bruno.json", R"({"name": "Hostile"})");
  write("good.bru", request("good"));
  write("sub/s.bru", request("s"));
  write("environments/dev.bru", "vars {\n  host: dev\n}\n");
  // A link whose target is inside the folder is followed, which is why a second request named
  // "good" is expected.
  fs::create_symlink(root_ / "good.bru", root_ / "inner.bru");
  ASSERT_EQ(::mkfifo((root_ / "fifo.bru").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ / "environments" / "pipe.bru").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero.bru");
  fs::create_symlink(root_ / "self.bru", root_ / "self.bru");
  fs::create_directory_symlink(outside, root_ / "out");
  fs::create_symlink(outside / "x.bru", root_ / "outside.bru");
  fs::create_directory_symlink(root_, root_ / "sub" / "up");
  // Begins as a valid request and is then extended to one byte past the cap, so the size alone is
  // the reason for leaving it out.
  std::ofstream(root_ / "big.bru") << request("big");
  fs::resize_file(root_ / "big.bru", bru::kMaxFileBytes + 1);

  // Opening a FIFO for reading blocks until something opens it for writing. The import runs on its
  // own thread with a time limit, so such a wait shows up as a failure after 60 seconds and not as
  // a test that hangs.
  auto running = std::async(std::launch::async, [&] { return bru::import_dir(root_); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the import waits on a FIFO";
    // Opening the other ends lets a blocked reader go.
    for (const auto& fifo : {root_ / "fifo.bru", root_ / "environments" / "pipe.bru"}) {
      // With O_NONBLOCK this open fails at once if nobody is reading. If a reader is waiting, it
      // is let in and finds the end of the file as soon as the descriptor is closed.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  auto imported = running.get();
  // Comes before the first ASSERT, because a failed one leaves the function and the folder would
  // remain.
  fs::remove_all(outside);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& c = imported->collection;
  // The places are good.bru 0, inner.bru 1 and sub/s.bru 2, so the orders are 0, 1024 and 2048.
  // Entries that were not read take no place, big.bru included, although its name sorts first.
  EXPECT_EQ(names_of(c.requests), (std::vector<std::string>{"good@0", "good@1024"}));
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_EQ(names_of(c.folders[0].requests), (std::vector<std::string>{"s@2048"}));
  EXPECT_EQ(c.variables, (api_core::model::tree::Variables{format_test::text("host", "dev")}));
  const std::string pipe = (root_ / "environments" / "pipe.bru").string();
  // Builds the expected text with the limit type's own message, so the test does not repeat its
  // wording.
  const std::string too_large =
      api_core::limits::TooLarge(api_core::limits::Exceeded{root_ / "big.bru", bru::kMaxFileBytes}).message();
  // The order counts as well: first the environments, then what the walk turned away, sorted by
  // path, and last the file that failed on reading.
  const Notes notes = {
      {"environment", "dev became base variables, not a switchable environment", Outcome::Approximated},
      {"pipe", fmt::format("the environment could not be read: {}: it is not a regular file", pipe), Outcome::Lost},
      {"fifo.bru", "not a regular file, so it was not read", Outcome::Lost},
      {"out", "a link out of the collection folder, which the import does not follow", Outcome::Lost},
      {"outside.bru", "a link out of the collection folder, which the import does not follow", Outcome::Lost},
      {"self.bru", "a link that cannot be followed, so it was not read", Outcome::Lost},
      {"sub/up", "a link to a folder already read, which is not read again", Outcome::Skipped},
      {"zero.bru", "a link out of the collection folder, which the import does not follow", Outcome::Lost},
      {"big.bru", "the file could not be read: " + too_large, Outcome::Lost},
  };
  EXPECT_EQ(imported->report, notes);
}

// Sub-folders past the walk's depth are not read, and the first of them is named.
TEST_F(BruFolder, NamesTheFolderPastTheWalkDepth) {
  write("bruno.json", "{}");
  // Grows by one folder per round, d1/ and then d1/d2/ and so on, so every level holds two
  // requests and at most one sub-folder.
  std::string folder;
  for (int level = 1; level <= 20; ++level) {
    folder += fmt::format("d{}/", level);
    write(folder + "a.bru", request(fmt::format("a{}", level)));
    write(folder + "b.bru", request(fmt::format("b{}", level)));
  }
  auto imported = bru::import_dir(root_);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  std::size_t requests = 0, depth = 0;
  // `at` throws if the import produced no folder, which fails the test instead of reading past the
  // end.
  for (const auto* f = &imported->collection.folders.at(0); f != nullptr; f = f->folders.empty() ? nullptr : &f->folders[0]) {
    requests += f->requests.size();
    ++depth;
  }
  EXPECT_EQ(depth, bru::kMaxFolderDepth);
  EXPECT_EQ(requests, 2 * bru::kMaxFolderDepth);
  // The path of the first folder that was not read, one level past the limit: d1/d2 and on to d17
  // for a depth of 16. The levels below it get no notes of their own.
  std::string left;
  for (std::size_t level = 1; level <= bru::kMaxFolderDepth + 1; ++level) left += fmt::format("{}d{}", level > 1 ? "/" : "", level);
  EXPECT_EQ(imported->report,
            (Notes{{left, "nested more than 16 folders below the collection, so the requests in it were not imported", Outcome::Lost}}));
}

// Variables are matched by name through an index: an environment and a request file of them
// import in linear time.
TEST_F(BruFolder, ManyVariablesImportInLinearTime) {
  // Writes a collection whose environment and request file define the same `count` variables, so
  // every name has to be looked up again when the second file is read.
  const auto collection_of = [&](int count) {
    std::string vars = "vars {\n";
    for (int i = 0; i < count; ++i) vars += fmt::format("  v{}: {}\n", i, i);
    vars += "}\n";
    const std::string folder = fmt::format("c{}", count);
    write(folder + "/bruno.json", "{}");
    write(folder + "/environments/dev.bru", vars);
    write(folder + "/r.bru", "get {\n  url: u\n}\n" + vars);
    return root_ / folder;
  };
  bool all_imported = true;
  // Successes are gathered in `all_imported`, since an import that fails early would be quick and
  // make the growth look good.
  const double ratio = format_test::growth_ratio(
      collection_of, [&](const fs::path& folder) { all_imported = all_imported && bru::import_dir(folder).has_value(); },
      5000);
  EXPECT_TRUE(all_imported);
  EXPECT_LT(ratio, format_test::kLinearGrowthBound);

  // Nothing below writes this folder: it has to be one of the sizes growth_ratio built above from
  // the base of 5000. If that base changes, this count must follow.
  constexpr int kCount = 20000;
  auto imported = bru::import_dir(root_ / fmt::format("c{}", kCount));
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& variables = imported->collection.variables;
  // Exactly kCount, not twice as many: the request file's variables matched those of the
  // environment by name.
  ASSERT_EQ(variables.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(variables.back(), format_test::text(fmt::format("v{}", kCount - 1), fmt::format("{}", kCount - 1)));
}

TEST_F(BruFolder, RefusesAnUnreadableCollectionFile) {
  // These bytes are not valid UTF-8. Unlike readable text that is no JSON, this ends the whole
  // import.
  write("bruno.json", "\xff\xfe");
  auto imported = bru::import_dir(root_);
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().starts_with("the collection's bruno.json could not be read: ")) << imported.error();
  EXPECT_FALSE(bru::import_dir(root_ / "missing").has_value());
}

TEST(BruImport, ImportsOnePastedTextOrRefusesTheCollectionFile) {
  auto one = bru::import("meta {\n  name: One\n  seq: 5\n}\nget {\n  url: u\n}\nvars {\n  v: 1\n}");
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->collection.name, "Bruno import");
  ASSERT_EQ(one->collection.requests.size(), 1u);
  // A single pasted request gets order 0, whatever its seq says.
  EXPECT_EQ(one->collection.requests[0].order, 0);
  EXPECT_EQ(one->collection.requests[0].name, "One");
  EXPECT_EQ(one->collection.variables, (api_core::model::tree::Variables{format_test::text("v", "1")}));

  // Pasting bruno.json is an easy mistake, so it gets an answer that says what to choose instead.
  // The JSON after it has an item list and no version, and gets the general refusal.
  const auto refused = bru::import(R"({"version": "1", "name": "Shop", "type": "collection"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "this is the collection's bruno.json, which only names it: choose the collection's .bru files to import its "
            "requests");
  const auto other = bru::import(R"({"name": "Shop", "type": "collection", "item": []})");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "the file holds no Bruno blocks");

  // Folders come from the given paths. "./f/i.bru" and "f/g/h.bru" have to meet in one folder f,
  // which then holds one request and the sub-folder g.
  const auto files = bru::import_files({{"bruno.json", R"({"name": "Named"})"},
                                        {"f/g/h.bru", "get {\n  url: u\n}"},
                                        {"./f/i.bru", "get {\n  url: u\n}"}});
  EXPECT_EQ(files.collection.name, "Named");
  ASSERT_EQ(files.collection.folders.size(), 1u);
  EXPECT_EQ(files.collection.folders[0].requests.size(), 1u);
  EXPECT_EQ(files.collection.folders[0].folders.size(), 1u);
}

// Which scripts read Bruno's own objects, which this build's scripts do not have: the objects a
// pasted request's note names, or none.
TEST(BruImport, NamesScriptsThatReadBrunosOwnObjects) {
  struct Case {
    const char* script;
    const char* names;  // "" for no note
  };
  // The expected names are in alphabetical order, with "and" before the last. Code inside ${...}
  // of a template counts as use, while the text around it does not.
  const Case cases[] = {
      {"bru.setVar(\"a\", 1);", "bru"},
      {"req.setHeader(\"X\", bru.getEnvVar(\"x\"));", "bru and req"},
      {"test(\"ok\", () => { expect(res.status).to.equal(200); });", "expect, res and test"},
      {"const url = `${bru.getEnvVar(\"host\")}/users`;", "bru"},
      {"const x = res?.body;", "res"},
      // Written for pm: "test" and "expect" after a dot are pm's.
      {"pm.test(\"ok\", () => pm.expect(pm.response.code).to.eql(200));", ""},
      // Names in comments, strings and template text are no use of them.
      {"// bru.setVar\n/* res.body */\nconsole.log(\"bru.setVar\", 'req.url', `res.body ${1}`);", ""},
      // A script's own variable, function or parameter of that name is its own.
      {"const res = pm.response;\nconsole.log(res.code);", ""},
      {"function test(name) { return name; }\ntest(\"a\");", ""},
      {"[1].forEach((req) => console.log(req.x));", ""},
      {"function handle(req, res) { return res.x; }", ""},
      // Passed as an argument, an object is still read free.
      {"console.log(res.body, JSON.stringify(req));", "res"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Doubled braces are fmt's way to write single ones. The script is passed as an argument, so
    // its own braces are left alone.
    auto got = bru::import(fmt::format("get {{\n  url: u\n}}\nscript:pre-request {{\n  {}\n}}\n", c.script));
    ASSERT_TRUE(got.has_value()) << got.error();
    // The note is the only effect: the script itself is imported unchanged.
    EXPECT_EQ(got->collection.requests.at(0).pre_request_script, c.script);
    if (std::string_view(c.names).empty()) {
      EXPECT_TRUE(got->report.empty()) << got->report.at(0).reason;
      continue;
    }
    ASSERT_EQ(got->report.size(), 1u);
    // The text has no meta block, so the note carries the default name of a request.
    EXPECT_EQ(got->report[0].flag, "Request");
    EXPECT_EQ(got->report[0].outcome, Outcome::Approximated);
    // Compares only the beginning of the reason, which holds the list of names; the advice after
    // it may change freely.
    EXPECT_TRUE(got->report[0].reason.starts_with(fmt::format("its scripts use {}, script objects of Bruno's", c.names)))
        << got->report[0].reason;
  }
}

}  // namespace
