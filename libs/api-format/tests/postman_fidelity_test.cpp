// What Postman files carry arrives whole, and what cannot arrive is named: every auth scheme at
// each level, both forms of auth entries, version 1's text headers, helpers, scripts and form
// params, urlencoded bodies, environment files; and collections that go out and come back in.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_format/postman.hpp"
#include "api_format/quenlade_json.hpp"
#include "builders.hpp"
#include "fixture.hpp"

namespace QUENLADE_FILE_ID {

namespace pm = api_format::postman;
namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
namespace vv = api_core::vars::value;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;

std::string fixture(const std::string& name) { return format_test::fixture("postman/" + name); }

// A failed import is recorded without stopping the test, and the caller then gets an empty
// Imported. Callers therefore check node pointers and folder counts with ASSERT before they read
// through them. The conditional in the message keeps error() from being called on a result that
// holds a value.
api_format::Imported imported(const std::string& name) {
  auto r = pm::import_any(fixture(name));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
  return r ? *std::move(r) : api_format::Imported{};
}

// The bytes are copied with no terminator, so a body compared with this one must match byte for
// byte, length included.
body::Body text(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

// The node at a path of names: folders, then the request.
const tree::RequestNode* node_at(const tree::Collection& c, const std::vector<std::string>& path) {
  // Two pointers walk the tree together, one to the folders and one to the requests of the current
  // level, starting at the collection itself. The path must hold at least one name, because back()
  // below is undefined on an empty vector. The result points into the collection, so that
  // collection must outlive it and its vectors must not grow meanwhile.
  const std::vector<tree::Folder>* folders = &c.folders;
  const std::vector<tree::RequestNode>* requests = &c.requests;
  // Writing i + 1 < size() avoids the unsigned wrap that size() - 1 would give on an empty path.
  // For {"Signed", "Digest"} the loop runs once, entering Signed, and Digest is left for the
  // request lookup. A path of one name skips the loop and searches the top level.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // The first folder of that name wins, so a fixture with two folders of one name at the same
    // level could not reach the second.
    const auto it = std::ranges::find(*folders, path[i], &tree::Folder::name);
    if (it == folders->end()) return nullptr;
    requests = &it->requests;
    folders = &it->folders;
  }
  const auto it = std::ranges::find(*requests, path.back(), &tree::RequestNode::name);
  return it == requests->end() ? nullptr : &*it;
}

// Two fixtures are read, one for each form of auth entries. The schemes are checked first on the
// collections, then on a folder, then on requests through a table, and last come the secrets taken
// out of them.
TEST(PostmanFidelity, EveryAuthBlockArrivesAsItsOwnSchemeAtEachLevel) {
  const auto every = imported("every_auth.postman_collection.json");
  const auto object = imported("object_auth.postman_collection.json");
  // The client secret is expected as a reference, {{oauth2_client_secret}}, while its plain value
  // must turn up in the secrets list further down under the same name without braces.
  EXPECT_EQ(every.collection.auth,
            auth::AuthConfig(auth::OAuth2{auth::Code{"https://id.example/authorize", "https://id.example/token",
                                                     "https://app.example/cb"},
                                          "web", "{{oauth2_client_secret}}", "read write", "{{oauth:1}}"}));
  ASSERT_EQ(every.collection.folders.size(), 1u);
  // The empty third string is part of the comparison, so a session token that came from nowhere
  // would fail here.
  EXPECT_EQ(every.collection.folders[0].auth,
            auth::AuthConfig(auth::AwsSigV4{"AKIDEXAMPLE", "{{aws_secret_key}}", "", "eu-west-1", "execute-api"}));
  EXPECT_EQ(object.collection.auth, auth::AuthConfig(auth::Basic{"ann", "{{basic_password}}"}));

  // Each row points at the import it reads from, so one table serves both files without copying
  // them. The pointers stay valid because every and object live until the test ends.
  struct Case {
    const api_format::Imported* file;
    std::vector<std::string> path;
    auth::AuthConfig expected;
  };
  const Case cases[] = {
      {&every, {"Signed", "Digest"}, auth::Digest{"dee", "{{digest_password}}"}},
      {&every, {"Signed", "Inherits"}, auth::Inherit{}},
      {&every, {"NTLM"}, auth::Ntlm{"nat", "{{ntlm_password}}", "CORP", "WS1"}},
      // A scheme the model lacks sends nothing, never the collection's OAuth token.
      {&every, {"Hawk"}, auth::None{}},
      {&object, {"Bearer"}, auth::Bearer{"{{auth_token}}"}},
      {&object, {"Key"}, auth::ApiKey{"X-Key", "{{key}}", auth::ApiKeyPlacement::query}},
      {&object, {"Masked"}, auth::Digest{"dee", "[redacted]"}},
  };
  for (const auto& c : cases) {
    const auto* n = node_at(c.file->collection, c.path);
    // This has to be an ASSERT, since the next line reads through the pointer.
    ASSERT_NE(n, nullptr) << c.path.back();
    EXPECT_EQ(n->auth, c.expected) << c.path.back();
  }

  const std::vector<api_format::curl::ImportedSecret> every_secrets = {
      {"oauth2_client_secret", "client-secret", "the oauth2 auth block"},
      {"aws_secret_key", "wJalrXUtnFEMI", "the awsv4 auth block"},
      {"digest_password", "digest-pw", "the digest auth block"},
      {"ntlm_password", "ntlm-pw", "the ntlm auth block"},
  };
  // Vectors compare in order, so the sequence matters as well as the content: collection first,
  // then the Signed folder, its Digest request, and the later NTLM request.
  EXPECT_EQ(every.secrets, every_secrets);
  const std::vector<api_format::curl::ImportedSecret> object_secrets = {
      {"basic_password", "basic-pw", "the basic auth block"},
      {"auth_token", "bearer-token", "the bearer auth block"},
  };
  // Key and Masked have no row here. The first holds the reference {{key}} and the second holds
  // the mark [redacted], so neither gives a secret value to store.
  EXPECT_EQ(object.secrets, object_secrets);
}

TEST(PostmanFidelity, NamesEveryItemThatDoesNotArrive) {
  struct Case {
    std::string file;
    std::vector<UnsupportedFlag> notes;
  };
  const Case cases[] = {
      {"every_auth.postman_collection.json",
       {{"Hawk: hawk", "an auth type this build does not model", Outcome::Lost}}},
      {"object_auth.postman_collection.json",
       {{"Masked: digest password", "a masked value, which needs setting again", Outcome::Lost}}},
      {"version1.postman_collection.json", {{"oAuth1", "an auth type this build does not model", Outcome::Lost}}},
  };
  for (const auto& c : cases) {
    const auto r = imported(c.file);
    // The whole report is compared, so an extra note fails just as a missing one does, and so does
    // a note with another Outcome.
    EXPECT_EQ(r.report, c.notes) << c.file;
    // This loop runs over the notes that were actually given, even when the comparison above has
    // failed, because EXPECT does not stop the test.
    for (const auto& n : r.report) EXPECT_EQ(n.reason.find("carried across"), std::string::npos) << c.file;
  }
}

TEST(PostmanFidelity, UrlencodedBodiesAreFormEncodedWithTheirTypeAndDisabledRows) {
  const auto r = imported("every_auth.postman_collection.json");
  const auto* n = node_at(r.collection, {"Form"});
  ASSERT_NE(n, nullptr);
  // Spaces become plus signs, and & = / inside a value become %26 %3D %2F, so they cannot be taken
  // for separators. The euro sign is escaped as its three UTF-8 bytes, E2 82 AC. The braces of
  // {{tok}} stay bare, since an escaped reference would no longer read as a variable.
  EXPECT_EQ(n->request.body, text("full+name=Ann+Lee&sym=a%26b%3Dc%2F%E2%82%AC&tok={{tok}}"));
  EXPECT_EQ(n->request.headers,
            headers({{"Accept", "*/*"}, {"Content-Type", "application/x-www-form-urlencoded"}}));
  // The switched-off row must be absent from the body above and be kept here instead, so turning a
  // field off does not delete it.
  EXPECT_EQ(n->request.disabled, (std::vector<msg::Disabled>{{msg::DisabledKind::form, "off", "x", 1}}));

  // A type the request names itself stays the only one.
  api_format::report::Report notes;
  const auto own = pm::convert_request(nlohmann::json::parse(R"({"header": [{"key": "content-type",
      "value": "application/x-www-form-urlencoded; charset=utf-8"}], "body": {"mode": "urlencoded",
      "urlencoded": [{"key": "a b", "value": "+"}]}})"),
                                       notes);
  // The request spells the header in lower case and adds a charset, so the match on the name has
  // to ignore case. The text must come through as written, with no second Content-Type beside it.
  EXPECT_EQ(own.request.headers, headers({{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}}));
  // A literal plus must turn into %2B, because a bare + in form encoding means a space, as it does
  // in the key "a b".
  EXPECT_EQ(own.request.body, text("a+b=%2B"));
  EXPECT_TRUE(notes.empty());
}

TEST(PostmanV1Fidelity, ReadsTextHeadersHelpersScriptsAndFormParams) {
  const auto r = imported("version1.postman_collection.json");
  const auto* login = node_at(r.collection, {"Login"});
  const auto* upload = node_at(r.collection, {"Upload"});
  ASSERT_NE(login, nullptr);
  ASSERT_NE(upload, nullptr);

  EXPECT_EQ(login->request.method.as_str(), "POST");
  EXPECT_EQ(login->request.headers,
            headers({{"Accept", "application/json"}, {"X-Trace", "t-1"},
                     {"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(login->request.body, text("user+name=Ann+Lee&next=%2Fhome%3Fx%3D1"));
  // One list holds both kinds of disabled entry, and the header comes before the form field. A
  // change in the order they are collected would show here.
  EXPECT_EQ(login->request.disabled, (std::vector<msg::Disabled>{{msg::DisabledKind::header, "X-Debug", "1", 1},
                                                                 {msg::DisabledKind::form, "skip", "1", 1}}));
  EXPECT_EQ(login->auth, auth::AuthConfig(auth::Basic{"ann", "{{basic_password}}"}));
  EXPECT_EQ(login->pre_request_script, "pm.variables.set(\"a\", 1);");
  EXPECT_EQ(login->post_response_script, "pm.test(\"ok\", () => pm.response.to.be.ok);");

  // The file part carries the path and not the file's content, so the test needs no such file on
  // disk.
  EXPECT_EQ(upload->request.body, body::Body(body::Multipart{{{"title", body::Text{"Report"}},
                                                              {"file", body::File{"/home/ann/report.pdf"}}}}));
  EXPECT_EQ(upload->request.disabled,
            (std::vector<msg::Disabled>{{msg::DisabledKind::file, "old", "old.pdf", 2}}));
  // Unlike Login, whose urlencoded body brings a Content-Type header with it, a multipart body
  // must leave the headers empty.
  EXPECT_TRUE(upload->request.headers.empty());
  // None is a different value from Inherit: the request sends no auth of its own and does not take
  // its parent's either.
  EXPECT_EQ(upload->auth, auth::AuthConfig(auth::None{}));

  const std::vector<api_format::curl::ImportedSecret> secrets = {
      {"basic_password", "v1-pw", "the basicAuth helper"}};
  EXPECT_EQ(r.secrets, secrets);
}

TEST(PostmanEnvironment, ReadsVariablesAndNamesSecretValues) {
  auto r = pm::parse_environment(fixture("dev.postman_environment.json"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->environment.name, "Dev");
  // The test checks merely that an id is present and does not pin its value.
  EXPECT_FALSE(r->environment.id.is_nil());
  // token and unset_secret both arrive as an empty Secret, so a secret's value never enters the
  // environment. A disabled variable stays in the list with false as its last field.
  const std::vector<api_core::model::environment::EnvironmentVariable> expected = {
      {"base_url", vv::Text{"https://dev.example"}, true},
      {"token", vv::Secret{}, true},
      {"unset_secret", vv::Secret{}, true},
      {"old", vv::Text{"1"}, false},
  };
  EXPECT_EQ(r->environment.variables, expected);
  // token is named because a value was dropped, while unset_secret gets no note. The nameless
  // entry is Skipped rather than Lost, and it has no place in the variables above.
  const std::vector<UnsupportedFlag> notes = {
      {"variable token", "a secret variable's value, which needs setting again", Outcome::Lost},
      {"variable", "a variable entry with no name", Outcome::Skipped},
  };
  EXPECT_EQ(r->report, notes);

  struct Case {
    std::string text;
    std::string error_start;
  };
  // A document of the wrong shape and one that does not parse must give different errors. The
  // second is matched by its start alone, since further detail follows the colon.
  const Case refused[] = {
      {"[]", "the document is not a JSON object"},
      {"{", "the file is not valid JSON: "},
  };
  for (const auto& c : refused) {
    const auto e = pm::parse_environment(c.text);
    ASSERT_FALSE(e.has_value()) << c.text;
    EXPECT_TRUE(e.error().starts_with(c.error_start)) << e.error();
  }
  // An empty object is accepted rather than refused: it gets a default name, no variables and a
  // note saying why.
  const auto bare = pm::parse_environment("{}");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->environment.name, "Imported environment");
  EXPECT_EQ(bare->report, (std::vector<UnsupportedFlag>{
                              {"values", "the document has no values array, so it holds no variables", Outcome::Lost}}));
}

TEST(PostmanFidelity, ReadingTopLevelItemsOneAtATimeGivesWhatTheWholeDocumentGives) {
  // These are shapes where reading piece by piece could drift from a full parse. The first repeats
  // the "item" key; nlohmann keeps the last value, so request a must vanish from both results.
  // Others put an object where a list belongs, mix numbers and strings among the items, and use
  // the password p1 twice, once at the collection and once in a request.
  const std::string texts[] = {
      R"({"item": [{"name": "a", "request": "https://a"}], "item": [1, {"name": "b", "request": "https://b"},
          {"name": "f", "item": [{"name": "c", "request": {"url": "https://c", "auth": {"type": "basic",
          "basic": {"username": "u", "password": "p2"}}}}]}]})",
      R"({"item": {"name": "not a list"}, "variable": [{"key": "v", "value": "1"}]})",
      R"({"variable": [7, {"key": "off", "value": "x", "disabled": true}, {"key": "s", "value": "k", "type": "secret"}],
          "auth": {"type": "basic", "basic": {"username": "u", "password": "p1"}}, "event": [{"listen": "x",
          "script": {"exec": ["y"]}}], "item": [{"name": "r", "request": {"auth": {"type": "bearer",
          "bearer": {"token": "p1"}}, "url": "https://r"}}, "scalar", []]})",
      R"({"info": {"name": "v"}, "variable": [], "item": []})",
  };
  for (const auto& t : texts) {
    auto streamed = pm::import_any(t);
    auto whole = pm::import_document(nlohmann::json::parse(t));
    ASSERT_TRUE(streamed.has_value() && whole.has_value()) << t;
    // Each import makes fresh ids, so the two collections could not be equal as they stand; their
    // exported texts are compared instead.
    EXPECT_EQ(pm::export_text(streamed->collection), pm::export_text(whole->collection)) << t;
    EXPECT_EQ(streamed->report, whole->report) << t;
    EXPECT_EQ(streamed->secrets, whole->secrets) << t;
    // The entries switched off on the collection are compared directly as well, so a difference
    // shows even if the export did not reveal it.
    EXPECT_EQ(streamed->collection.disabled, whole->collection.disabled) << t;
  }
}

// --- round trips -----------------------------------------------------------------------------

api_core::http::headers::HeaderName name(std::string_view n) {
  return api_core::http::headers::HeaderName::literal(n);
}

tree::RequestNode request(std::string node_name, std::string url, auth::AuthConfig a) {
  auto n = format_test::node(std::move(node_name), std::move(url));
  n.auth = std::move(a);
  return n;
}

// A collection using every auth scheme (at the collection, folder and request levels) and every
// body kind both files can hold.
tree::Collection every_kind() {
  tree::Collection c;
  // The id is new on each call, so a test must call this once and copy the result. Two calls give
  // collections that are not equal.
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Round trip";
  c.description = "All of it";
  c.auth = auth::OAuth2{auth::Code{"https://id/a", "https://id/t", "https://cb"}, "web", "cs", "read", "{{oauth:1}}"};
  c.variables = {format_test::text("base", "https://api.example"), format_test::secret("token", "key-1")};
  c.disabled = {{msg::DisabledKind::variable, "off", "1", 1}};
  c.pre_request_script = "console.log(1);";
  // The script has two lines so that a round trip which loses or doubles the newline is caught.
  c.post_response_script = "pm.test(\"x\", () => {});\nconsole.log(2);";

  auto schemes = format_test::folder("Schemes");
  schemes.description = "Every scheme";
  schemes.auth = auth::Digest{"dee", "dpw"};
  schemes.variables = {format_test::text("v", "1")};
  schemes.pre_request_script = "console.log(3);";
  auto inner = format_test::folder("Inner");
  // This scheme holds two secrets, a key and a session token, and the Postman round trip expects a
  // separate note for each.
  inner.auth = auth::AwsSigV4{"AK", "SK", "ST", "eu-west-1", "s3"};
  inner.requests.push_back(request("Inner get", "https://api.example/inner", auth::Inherit{}));
  schemes.folders.push_back(std::move(inner));
  // Plain values and {{...}} references are mixed on purpose of coverage: a plain one such as "pw"
  // is masked on export, while "{{tok}}" and "{{k}}" must pass unchanged. The order of the rows is
  // also the order of the notes in the Postman round trip.
  const std::pair<std::string, auth::AuthConfig> schemes_rows[] = {
      {"Basic", auth::Basic{"ann", "pw"}},
      {"Bearer", auth::Bearer{"{{tok}}"}},
      {"Key in query", auth::ApiKey{"api_key", "k", auth::ApiKeyPlacement::query}},
      {"Key in header", auth::ApiKey{"X-Key", "{{k}}", auth::ApiKeyPlacement::header}},
      {"Raw", auth::Raw{"Custom abc"}},
      {"NTLM", auth::Ntlm{"nat", "npw", "CORP", "WS"}},
      {"Password grant", auth::OAuth2{auth::Password{"https://id/t", "ann", "pw"}, "cli", "", "", ""}},
      {"Client grant", auth::OAuth2{auth::ClientCredentials{"https://id/t"}, "cli", "s", "a b", ""}},
      {"Refresh grant", auth::OAuth2{auth::Refresh{"https://id/t", "rt"}, "cli", "", "", ""}},
      {"Device grant", auth::OAuth2{auth::Device{"https://id/d", "https://id/t"}, "cli", "", "", ""}},
      {"None", auth::None{}},
      {"Inherit", auth::Inherit{}},
  };
  for (const auto& [n, a] : schemes_rows) schemes.requests.push_back(request(n, "https://api.example/" + n, a));
  c.folders.push_back(std::move(schemes));

  auto raw = request("Raw JSON", "https://ann:pw@api.example/items/:id?page=2", auth::Inherit{});
  raw.request.method = api_core::http::method::Method::from_str("PUT").value();
  // The Authorization header holds a literal token, so secrets outside the auth block are covered
  // too. The disabled Cookie header and the example's Set-Cookie below do the same for their
  // places.
  raw.request.headers = headers({{"Content-Type", "application/json"}, {"Authorization", "Bearer literal"}});
  raw.request.disabled = {{msg::DisabledKind::query, "debug", "1", 1},
                          {msg::DisabledKind::header, "Cookie", "a=b", 2}};
  // The name matches :id in the URL above.
  raw.request.path_variables = {{"id", "7"}};
  raw.request.body = text(R"({"a": 1})");
  raw.request.description = "Puts an item";
  tree::Example example;
  example.id = api_core::uuid::Uuid::new_v4();
  example.name = "Saved";
  example.request.url = "https://api.example/items/7";
  example.request.method = api_core::http::method::Method::from_str("GET").value();
  example.response.status = 201;
  example.response.status_text = "Created";
  example.response.headers = headers({{"Content-Type", "application/json"}, {"Set-Cookie", "s=1"}});
  example.response.body = text("{}");
  example.recorded_at = api_core::time::OffsetDateTime::now_utc();
  raw.examples.push_back(std::move(example));
  c.requests.push_back(std::move(raw));

  auto form = request("Form", "https://api.example/form", auth::Inherit{});
  form.request.method = api_core::http::method::Method::from_str("POST").value();
  form.request.headers = headers({{"Content-Type", "application/x-www-form-urlencoded"}});
  form.request.body = text("full+name=Ann+Lee&sym=a%26b&tok={{tok}}");
  form.request.disabled = {{msg::DisabledKind::form, "off", "x", 1}};
  c.requests.push_back(std::move(form));

  auto multipart = request("Multipart", "https://api.example/upload", auth::Inherit{});
  multipart.request.method = api_core::http::method::Method::from_str("POST").value();
  multipart.request.body = body::Multipart{{{"title", body::Text{"Report"}}, {"file", body::File{"/tmp/r.pdf"}}}};
  multipart.request.disabled = {{msg::DisabledKind::file, "old", "/tmp/old.pdf", 2}};
  c.requests.push_back(std::move(multipart));

  auto file = request("File", "https://api.example/file", auth::Inherit{});
  file.request.method = api_core::http::method::Method::from_str("POST").value();
  file.request.body = body::File{"/tmp/body.bin"};
  c.requests.push_back(std::move(file));

  auto graphql = request("GraphQL", "https://api.example/graphql", auth::Inherit{});
  graphql.request.method = api_core::http::method::Method::from_str("POST").value();
  api_core::protocol::protocol_request::GraphQl g;
  g.query = "{ me { id } }";
  g.variables = R"({"a":1})";
  // The query travels in the protocol field, and the request body is left unset.
  graphql.protocol = api_core::protocol::ProtocolRequest{g};
  c.requests.push_back(std::move(graphql));

  // This request should stay last: the native text test overwrites the body of requests.back() and
  // relies on that one having none of its own.
  c.requests.push_back(request("Empty", "https://api.example/empty", auth::None{}));
  return c;
}

// Ids, orders and recording times are made afresh by an import; take them from `from`.
void adopt_identity(tree::Folder& to, const tree::Folder& from);
void adopt_nodes(std::vector<tree::RequestNode>& to, const std::vector<tree::RequestNode>& from) {
  // Nodes are paired by position, and the shorter list sets the limit. A missing or extra node is
  // thus not hidden here and fails the later comparison, without reading past the end.
  for (std::size_t i = 0; i < std::min(to.size(), from.size()); ++i) {
    to[i].id = from[i].id;
    to[i].order = from[i].order;
    for (std::size_t e = 0; e < std::min(to[i].examples.size(), from[i].examples.size()); ++e) {
      to[i].examples[e].id = from[i].examples[e].id;
      to[i].examples[e].recorded_at = from[i].examples[e].recorded_at;
    }
  }
}
void adopt_folders(std::vector<tree::Folder>& to, const std::vector<tree::Folder>& from) {
  for (std::size_t i = 0; i < std::min(to.size(), from.size()); ++i) adopt_identity(to[i], from[i]);
}
// Together with adopt_folders this recurses through the tree, which is why it is declared ahead.
// Names, auth, scripts and the rest are left alone, so the comparison still tests them.
void adopt_identity(tree::Folder& to, const tree::Folder& from) {
  to.id = from.id;
  to.order = from.order;
  adopt_folders(to.folders, from.folders);
  adopt_nodes(to.requests, from.requests);
}

TEST(CollectionRoundTrip, NativeExportThenImportGivesTheStrippedCollection) {
  const auto c = every_kind();
  auto expected = c;
  // Stripping changes the copy in place. The unstripped c is what gets exported below, so the
  // export itself has to do the same stripping for the results to match.
  api_format::quenlade_json::strip_collection(expected);
  const auto text_out = api_format::quenlade_json::export_text(c);
  ASSERT_TRUE(text_out.has_value());
  const auto back = api_format::quenlade_json::import(*text_out);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // No identity is adopted here: the native format must bring back ids, orders and recording times
  // as they were.
  EXPECT_EQ(*back, expected);
}

TEST(CollectionRoundTrip, NativeFileReadsTheSameFromTextAsFromTheValueTree) {
  auto c = every_kind();
  // A body that is no text is written as the array of its bytes.
  c.requests.back().request.body = body::Bytes{{0xff, 0x00, 0x80, 0x7b}};
  auto expected = c;
  api_format::quenlade_json::strip_collection(expected);
  const std::string current = api_format::quenlade_json::export_text(c).value();
  const auto at = current.find("\"format\": 2");
  // If the text were not found, replace would throw out_of_range and end the test with a less
  // useful message.
  ASSERT_NE(at, std::string::npos);
  // The current form is read from its text; the others go through the value tree.
  const std::string variants[] = {
      current,
      std::string(current).replace(current.find("\"quenlade_collection\": 2"), 24, "\"quenlade_collection\": 1"),
      std::string(current).replace(at, 11, "\"format\": \"2\""),
      std::string(current).replace(current.find("\"quenlade_collection\": 2"), 24, "\"quenlad_collection\": 2"),
  };
  // The variants change the version number to 1, turn the format number into a string, and
  // misspell the marker key. The replaced lengths, 24 and 11, are those of the searched texts, so
  // nothing else in the file moves.
  for (const auto& text_in : variants) {
    const auto back = api_format::quenlade_json::import(text_in);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, expected) << text_in.substr(0, 80);
  }
}

TEST(CollectionRoundTrip, PostmanExportThenImportGivesTheSameCollectionWithMaskedSecretsNamed) {
  const auto c = every_kind();
  auto expected = c;
  api_format::quenlade_json::strip_collection(expected);
  const auto text_out = pm::export_text(c);
  ASSERT_TRUE(text_out.has_value());
  auto back = pm::import_any(*text_out);
  ASSERT_TRUE(back.has_value()) << back.error();
  auto& got = back->collection;
  // The collection's own id is set here because the two helpers below begin at its folders and
  // requests.
  got.id = expected.id;
  adopt_folders(got.folders, expected.folders);
  adopt_nodes(got.requests, expected.requests);
  // These narrower checks come before the full comparison so that a failure points at the part or
  // request that differs.
  EXPECT_EQ(got.auth, expected.auth);
  EXPECT_EQ(got.variables, expected.variables);
  EXPECT_EQ(got.disabled, expected.disabled);
  ASSERT_EQ(got.folders.size(), 1u);
  for (std::size_t i = 0; i < std::min(got.folders[0].requests.size(), expected.folders[0].requests.size()); ++i)
    EXPECT_EQ(got.folders[0].requests[i], expected.folders[0].requests[i]) << expected.folders[0].requests[i].name;
  for (std::size_t i = 0; i < std::min(got.requests.size(), expected.requests.size()); ++i)
    EXPECT_EQ(got.requests[i], expected.requests[i]) << expected.requests[i].name;
  // The full comparison covers what the checks above leave out, such as names, descriptions,
  // scripts and any difference in list lengths.
  EXPECT_EQ(got, expected);

  // Each masked value arrives as the mark and is named; nothing else is noted.
  const std::vector<std::string> masked = {
      "oauth2 client_secret",
      "Schemes: digest password",
      "Schemes / Inner: awsv4 secretKey",
      "Schemes / Inner: awsv4 sessionToken",
      "Schemes / Basic: basic password",
      "Schemes / Key in query: apikey value",
      "Schemes / Raw: apikey value",
      "Schemes / NTLM: ntlm password",
      "Schemes / Password grant: oauth2 password",
      "Schemes / Client grant: oauth2 client_secret",
      "Schemes / Refresh grant: oauth2 refreshToken",
      "Raw JSON: Authorization",
      "Raw JSON: Cookie",
      "Raw JSON: Set-Cookie",
  };
  std::vector<std::string> flags;
  for (const auto& n : back->report) {
    EXPECT_EQ(n.reason, "a masked value, which needs setting again") << n.flag;
    flags.push_back(n.flag);
  }
  // The order is fixed too: the collection's auth, then the folder's, then its subfolder's, then
  // the folder's requests, then the top-level requests. Raw is listed as an apikey value, the form
  // in which it goes through a Postman file. Password grant has one note, because its client
  // secret is empty.
  EXPECT_EQ(flags, masked);
  // A mark is not a secret, so nothing may be offered for storing, unlike an import that holds
  // plain passwords.
  EXPECT_TRUE(back->secrets.empty());
}

TEST(CollectionRoundTrip, PostmanExportNamesTheUploadedFilesItCannotCarry) {
  tree::Collection c;
  auto n = format_test::node("Upload", "https://api.example/u");
  // The upload holds its content in memory, here the single byte 0x61, while the text part beside
  // it must cause no note.
  n.request.body = body::Multipart{{{"doc", body::Upload{"a.txt", {0x61}}}, {"t", body::Text{"x"}}}};
  c.requests.push_back(std::move(n));
  const std::vector<std::string> expected = {
      "Upload names the uploaded file a.txt by its name alone: a Postman form field cannot hold a file's content."};
  EXPECT_EQ(pm::export_notes(c), expected);
}

}  // namespace QUENLADE_FILE_ID
