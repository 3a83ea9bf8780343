// Insomnia exports in: both forms in JSON and YAML, templates, the folder tree with its limits,
// environments, gRPC resources and the authentication table.

#include "api_format/insomnia.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace ins = api_format::insomnia;
namespace tree = api_core::model::tree;
namespace auth = api_core::model::auth;
namespace msg = api_core::http::message;
using api_format::report::Outcome;
using format_test::headers;
using nlohmann::json;

// Ids and recording times are new on every import; everything else must match.
void normalise(tree::Folder& f);
void normalise(tree::RequestNode& n) {
  n.id = {};
  for (auto& e : n.examples) {
    e.id = {};
    e.recorded_at = {};
  }
}
void normalise(tree::Folder& f) {
  f.id = {};
  for (auto& s : f.folders) normalise(s);
  for (auto& n : f.requests) normalise(n);
}
tree::Collection normalised(tree::Collection c) {
  c.id = {};
  for (auto& f : c.folders) normalise(f);
  for (auto& n : c.requests) normalise(n);
  return c;
}

ins::Result must_import(const std::string& text) {
  auto r = ins::import(text);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *std::move(r) : ins::Result{};
}

const char* kResourcesJson = R"({"__export_format": 4, "resources": [
  {"_id": "wrk_1", "_type": "workspace", "type": "workspace", "name": "Shop",
   "authentication": {"type": "bearer", "token": "{{ _.token }}"}},
  {"_id": "fld_outer", "_type": "request_group", "parentId": "wrk_1", "name": "Outer"},
  {"_id": "fld_inner", "_type": "request_group", "parentId": "fld_outer", "name": "Inner", "description": "d"},
  {"_id": "req_1", "_type": "request", "parentId": "fld_inner", "name": "List", "method": "GET",
   "url": "{{ _.base_url }}/items", "parameters": [{"name": "q", "value": "two words"},
     {"name": "off", "value": "1", "disabled": true}],
   "headers": [{"name": "Accept", "value": "*/*"}]},
  {"_id": "req_2", "_type": "request", "parentId": "fld_inner", "name": "Create", "method": "POST",
   "url": "{{ _.base_url }}/items", "body": {"mimeType": "application/json", "text": "{\"a\":1}"},
   "responses": [{"code": 1200, "status": "Created", "body": "ok"}]},
  {"_id": "req_3", "_type": "request", "parentId": "wrk_1", "name": "Ping", "method": "GET", "url": "{{ _.base.url }}/ping"},
  {"_id": "env_1", "_type": "environment", "name": "Base", "data": {"base_url": "https://x", "n": 5}}
]})";

const char* kResourcesYaml = R"(__export_format: 4
resources:
  - _id: wrk_1
    _type: workspace
    type: workspace
    name: Shop
    authentication: {type: bearer, token: "{{ _.token }}"}
  - {_id: fld_outer, _type: request_group, parentId: wrk_1, name: Outer}
  - {_id: fld_inner, _type: request_group, parentId: fld_outer, name: Inner, description: d}
  - _id: req_1
    _type: request
    parentId: fld_inner
    name: List
    method: GET
    url: "{{ _.base_url }}/items"
    parameters:
      - {name: q, value: two words}
      - {name: "off", value: "1", disabled: true}
    headers:
      - {name: Accept, value: "*/*"}
  - _id: req_2
    _type: request
    parentId: fld_inner
    name: Create
    method: POST
    url: "{{ _.base_url }}/items"
    body: {mimeType: application/json, text: '{"a":1}'}
    responses: [{code: 1200, status: Created, body: ok}]
  - {_id: req_3, _type: request, parentId: wrk_1, name: Ping, method: GET, url: "{{ _.base.url }}/ping"}
  - _id: env_1
    _type: environment
    name: Base
    data: {base_url: "https://x", n: 5}
)";

const char* kDocumentJson = R"({"type": "collection.insomnia.rest/5.0", "name": "Shop",
  "collection": [
    {"name": "Outer", "meta": {"id": "fld_outer"}, "children": [
      {"name": "Inner", "meta": {"id": "fld_inner", "description": "d"}, "children": [
        {"name": "List", "meta": {"id": "req_1"}, "method": "GET", "url": "{{ _.base_url }}/items",
         "parameters": [{"name": "q", "value": "two words"}, {"name": "off", "value": "1", "disabled": true}],
         "headers": [{"name": "Accept", "value": "*/*"}]},
        {"name": "Create", "meta": {"id": "req_2"}, "method": "POST", "url": "{{ _.base_url }}/items",
         "body": {"mimeType": "application/json", "text": "{\"a\":1}"},
         "responses": [{"code": 1200, "status": "Created", "body": "ok"}]}]}]},
    {"name": "Ping", "meta": {"id": "req_3"}, "url": "{{ _.base.url }}/ping"}],
  "environments": {"name": "Base", "data": {"base_url": "https://x", "n": 5},
    "subEnvironments": [{"name": "Prod", "data": {"base_url": "https://prod"}}]}})";

TEST(InsomniaImport, BothFormsInJsonAndYamlGiveEqualCollections) {
  auto list = must_import(kResourcesJson);
  auto list_yaml = must_import(kResourcesYaml);
  auto document = must_import(kDocumentJson);
  auto document_yaml = must_import(json::parse(kDocumentJson).dump());  // JSON is also YAML
  const auto document_as_yaml = ins::import(std::string("# exported\n") + json::parse(kDocumentJson).dump(2));
  ASSERT_TRUE(document_as_yaml.has_value()) << document_as_yaml.error();
  EXPECT_EQ(list.export_format, 4u);
  EXPECT_EQ(document.export_format, 5u);

  const auto& c = list.imported.collection;
  EXPECT_EQ(c.name, "Shop");
  ASSERT_EQ(c.folders.size(), 1u);
  ASSERT_EQ(c.folders[0].folders.size(), 1u);
  const auto& inner = c.folders[0].folders[0];
  EXPECT_EQ(inner.description, "d");
  ASSERT_EQ(inner.requests.size(), 2u);
  EXPECT_EQ(inner.requests[0].order, 0);
  EXPECT_EQ(inner.requests[1].order, 1024);
  EXPECT_EQ(inner.requests[0].request.url, "{{base_url}}/items?q=two+words");
  ASSERT_EQ(inner.requests[0].request.disabled.size(), 1u);
  EXPECT_EQ(inner.requests[0].request.disabled[0], (msg::Disabled{msg::DisabledKind::query, "off", "1", 1}));
  EXPECT_EQ(inner.requests[1].examples.at(0).response.status, 999);
  ASSERT_EQ(c.requests.size(), 1u);
  EXPECT_EQ(c.requests[0].request.url, "{{ _.base.url }}/ping");
  EXPECT_EQ(c.auth, auth::AuthConfig(auth::Bearer{"{{token}}"}));
  ASSERT_EQ(c.variables.size(), 2u);
  EXPECT_EQ(c.variables[0], format_test::text("base_url", "https://x"));
  EXPECT_EQ(c.variables[1], format_test::text("n", "5"));

  EXPECT_EQ(normalised(list_yaml.imported.collection), normalised(c));
  EXPECT_EQ(list_yaml.imported.report, list.imported.report);
  // The document form's workspace has no authentication member, so the collection inherits.
  auto expected = normalised(c);
  expected.auth = auth::Inherit{};
  EXPECT_EQ(normalised(document.imported.collection), expected);
  EXPECT_EQ(normalised(document_yaml.imported.collection), expected);
  EXPECT_EQ(normalised(document_as_yaml->imported.collection), expected);
  const std::vector<api_format::report::UnsupportedFlag> notes = {
      {"{{ _.base.url }}", "an Insomnia template expression this build does not evaluate was left as written", Outcome::Approximated},
      {"environment", "Base became base variables, not a switchable environment", Outcome::Approximated},
  };
  EXPECT_EQ(list.imported.report, notes);
  EXPECT_TRUE(list.imported.secrets.empty());
}

TEST(InsomniaImport, ExportFormatFiveResourceListsReadLikeFormatFour) {
  const auto four = must_import(kResourcesJson);
  std::string five_json = kResourcesJson;
  five_json.replace(five_json.find("\"__export_format\": 4"), 20, "\"__export_format\": 5");
  std::string five_yaml = kResourcesYaml;
  five_yaml.replace(five_yaml.find("__export_format: 4"), 18, "__export_format: 5");
  for (const auto& text : {five_json, five_yaml}) {
    const auto five = must_import(text);
    EXPECT_EQ(five.export_format, 5u);
    EXPECT_EQ(normalised(five.imported.collection), normalised(four.imported.collection));
    EXPECT_EQ(five.imported.report, four.imported.report);
  }
}

TEST(InsomniaImport, RefusesWhatIsNoExport) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"__export_format": 6, "resources": []})", "this build reads Insomnia exports 4 and 5, not 6"},
      {"[1]", "the export has no resources array"},
      {R"({"__export_format": 4})", "the export has no resources array"},
      {R"({"type": "collection.insomnia.rest/6.0", "resources": []})", "this build reads Insomnia exports 4 and 5, not 6.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ins::import(c.text).error(), c.error) << c.text;
  // A number beyond a double's range fails the JSON reading without escaping it.
  EXPECT_EQ(ins::import("1e99999").error(), "the export has no resources array");
  const auto two = ins::import("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(two.has_value());
  EXPECT_TRUE(two.error().starts_with("the file is not valid YAML: the text holds more than one YAML document"))
      << two.error();
  // A v5 file built to expand its aliases is refused for what it is, not as broken JSON.
  std::string bomb = "type: collection.insomnia.rest/5.0\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'h'; ++c) {
    bomb += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", c, c,
                        fmt::arg("p", static_cast<char>(c - 1)));
  }
  EXPECT_EQ(ins::import(bomb).error(),
            "the file is not valid YAML: the YAML is too large or too complex to read: its anchored parts (&name), "
            "with the aliases (*name) inside them expanded, hold more than 100,000 values or 64 MiB");
  EXPECT_TRUE(ins::import("{\"a\": [1, }").error().starts_with("the file is not valid JSON: ")) << "JSON stays JSON";
  for (const std::string format : {"\"4\"", "4.0", "-1"})
    EXPECT_EQ(must_import(R"({"__export_format": )" + format + R"(, "resources": []})").export_format, 4u);
}

TEST(InsomniaImport, NamesARequestWithoutAMethod) {
  const auto r = must_import(
      R"({"resources": [{"_type": "request", "name": "Lost one", "url": "http://a"}, {"_type": "request", "method": "GET", "name": "Kept", "url": "http://b"}]})");
  ASSERT_EQ(r.imported.collection.requests.size(), 1u);
  EXPECT_EQ(r.imported.collection.requests[0].name, "Kept");
  const api_format::report::UnsupportedFlag note{"Lost one", "a request with no method, which was not imported", Outcome::Lost};
  EXPECT_NE(std::find(r.imported.report.begin(), r.imported.report.end(), note), r.imported.report.end());
}

TEST(InsomniaImport, RewritesOnlyEnvironmentExpressionsAndNotesTheRestOnce) {
  std::string resources;
  for (int i = 0; i < 10; ++i)
    resources += fmt::format(R"({{"_type": "request", "method": "GET", "name": "r{}", "url": "{{{{ _.a.b }}}}/{{% tag %}}/{{{{x"}},)", i);
  const auto r = must_import(R"({"resources": [)" + resources + R"({"_type": "request", "method": "GET", "url": "{{_.base_url}}/u"}]})");
  EXPECT_EQ(r.imported.collection.requests.at(0).request.url, "{{ _.a.b }}/{% tag %}/{{x");
  EXPECT_EQ(r.imported.collection.requests.at(10).request.url, "{{base_url}}/u");
  // A template tag stays as written too, and is named once like the expression.
  const std::vector<api_format::report::UnsupportedFlag> notes = {
      {"{{ _.a.b }}", "an Insomnia template expression this build does not evaluate was left as written", Outcome::Approximated},
      {"{% tag %}", "an Insomnia template tag this build does not evaluate was left as written", Outcome::Approximated},
  };
  EXPECT_EQ(r.imported.report, notes);
}

TEST(InsomniaImport, FolderCyclesAndDeepChainsEndAtTheTopLevel) {
  const auto cycle = must_import(R"({"resources": [
      {"_id": "a", "_type": "request_group", "parentId": "b", "name": "A"},
      {"_id": "b", "_type": "request_group", "parentId": "a", "name": "B"}]})");
  ASSERT_EQ(cycle.imported.collection.folders.size(), 1u);
  EXPECT_EQ(cycle.imported.collection.folders[0].name, "A");
  EXPECT_EQ(cycle.imported.collection.folders[0].folders.at(0).name, "B");

  std::string chain;
  for (int i = 0; i < 40; ++i)
    chain += fmt::format(R"({{"_id": "f{}", "_type": "request_group", "parentId": "f{}", "name": "F{}"}},)", i, i - 1, i);
  chain.pop_back();
  const auto deep = must_import(R"({"resources": [)" + chain + "]}");
  const auto& folders = deep.imported.collection.folders;
  ASSERT_EQ(folders.size(), 2u);
  auto depth_of = [](const tree::Folder& f) {
    std::size_t d = 1;
    for (const tree::Folder* p = &f; !p->folders.empty(); p = &p->folders[0]) ++d;
    return d;
  };
  EXPECT_EQ(depth_of(folders[0]), 33u);
  EXPECT_EQ(folders[1].name, "F33");
  EXPECT_EQ(depth_of(folders[1]), 7u);

  std::string items = R"([{"name": "leaf", "meta": {"id": "req_leaf"}}])";
  for (int i = 40; i >= 0; --i)
    items = fmt::format(R"([{{"name": "D{}", "meta": {{"id": "fld_{}"}}, "children": {}}}])", i, i, items);
  const auto doc = must_import(R"({"type": "collection.insomnia.rest/5.0", "collection": )" + items + "}");
  EXPECT_EQ(depth_of(doc.imported.collection.folders.at(0)), 33u);
  ASSERT_EQ(doc.imported.report.size(), 1u);
  EXPECT_EQ(doc.imported.report[0], (api_format::report::UnsupportedFlag{
                                        "folder D32", "nested past 32 folders, so its contents were not imported", Outcome::Lost}));
}

// An identity held by two folder records is one folder: the first record's, holding everything
// filed under that identity in resource order. A request filed under no folder stays at the top,
// and a folder filed under itself is built once.
TEST(InsomniaImport, FoldersAndRequestsAreFiledByIdentity) {
  const auto r = must_import(R"({"resources": [
      {"_id": "x", "_type": "request_group", "parentId": "wrk", "name": "X1"},
      {"_id": "r1", "_type": "request", "parentId": "x", "name": "R1", "method": "GET", "url": "u1"},
      {"_id": "y", "_type": "request_group", "parentId": "x", "name": "Y"},
      {"_id": "x", "_type": "request_group", "parentId": "wrk", "name": "X2"},
      {"_id": "r2", "_type": "request", "parentId": "x", "name": "R2", "method": "GET", "url": "u2"},
      {"_id": "s", "_type": "request_group", "parentId": "s", "name": "S"},
      {"_id": "r3", "_type": "request", "parentId": "nowhere", "name": "R3", "method": "GET", "url": "u3"},
      {"_id": "z", "_type": "request_group", "parentId": "x", "name": "Z"},
      {"_id": "r4", "_type": "request", "parentId": "y", "name": "R4", "method": "GET", "url": "u4"},
      {"_id": "r5", "_type": "request", "parentId": "s", "name": "R5", "method": "GET", "url": "u5"}]})");
  const auto& c = r.imported.collection;
  const auto names = [](const auto& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(c.requests), std::vector<std::string>{"R3"});
  ASSERT_EQ(names(c.folders), (std::vector<std::string>{"X1", "S"}));
  const auto& x = c.folders[0];
  EXPECT_EQ(names(x.requests), (std::vector<std::string>{"R1", "R2"}));
  ASSERT_EQ(names(x.folders), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(names(x.folders[0].requests), std::vector<std::string>{"R4"});
  EXPECT_TRUE(x.folders[1].requests.empty());
  EXPECT_TRUE(c.folders[1].folders.empty());
  EXPECT_EQ(names(c.folders[1].requests), std::vector<std::string>{"R5"});
  for (const auto* list : {&c.requests, &x.requests})
    for (std::size_t i = 0; i < list->size(); ++i)
      EXPECT_EQ((*list)[i].order, static_cast<std::int64_t>(i) * 1024);
}

TEST(InsomniaImport, ConvertsGrpcResources) {
  const auto r = must_import(R"({"resources": [
      {"_id": "pf_1", "_type": "proto_file", "name": "shop.proto"},
      {"_type": "grpc_request", "name": "Call", "url": "  grpcs://api:443 ", "protoMethodName": "/shop.v1.Orders/List",
       "protoFileId": "pf_1", "body": {"text": "{\"id\": 1}"},
       "metadata": [{"name": "authorization", "value": "Bearer t"}, {"name": "x-off", "value": "1", "disabled": true}, {"value": "x"}]},
      {"_type": "grpc_request", "name": "Bare", "url": "host:50051", "protoMethodName": "List", "protoFileId": "pf_missing",
       "reflectionApi": {"enabled": true}}]})");
  const auto& reqs = r.imported.collection.requests;
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].request.url, "https://api:443");
  EXPECT_EQ(reqs[0].request.method.as_str(), "POST");
  EXPECT_EQ(reqs[0].request.headers, headers({{"authorization", "Bearer t"}}));
  EXPECT_EQ(reqs[0].request.disabled.at(0), (msg::Disabled{msg::DisabledKind::header, "x-off", "1", 1}));
  const auto& grpc = std::get<api_core::protocol::protocol_request::Grpc>(*reqs[0].protocol);
  EXPECT_EQ(grpc.service, "shop.v1.Orders");
  EXPECT_EQ(grpc.method, "List");
  EXPECT_EQ(grpc.proto_files, std::vector<std::string>{"shop.proto"});
  EXPECT_EQ(grpc.message, "{\"id\": 1}");
  EXPECT_EQ(reqs[1].request.url, "http://host:50051");
  const std::vector<api_format::report::UnsupportedFlag> expected = {
      {"metadata", "Call has a metadata entry with no name", Outcome::Skipped},
      {"Bare", "it names no service and method, which are left to choose", Outcome::Approximated},
      {"Bare", "the proto file it names is not in the export, so it uses server reflection", Outcome::Approximated},
      {"Bare", "the Buf reflection API it reads definitions from is not carried, so it uses server reflection", Outcome::Approximated},
      {"proto_file", "shop.proto's text is not carried by this import; a gRPC request that uses it reads shop.proto from the workspace", Outcome::Skipped},
  };
  EXPECT_EQ(r.imported.report, expected);
}

// Folders stand first here, ahead of everything the later passes over the resources look for:
// the workspace, an environment, a proto file and a cookie jar. The folders keep what they hold
// and the later passes still find theirs.
TEST(InsomniaImport, FoldersAheadOfWhatLaterPassesRead) {
  const auto r = must_import(R"j({"resources": [
      {"_id": "fld_a", "_type": "request_group", "parentId": "wrk", "name": "A", "description": "about A",
       "authentication": {"type": "basic", "username": "u", "password": "p"}, "environment": {"base": "https://a"},
       "scripts": {"preRequest": "pre()", "afterResponse": "post()"}},
      {"_id": "fld_b", "_type": "request_group", "parentId": "fld_a", "name": "B"},
      {"_id": "wrk", "_type": "workspace", "name": "WS", "authentication": {"type": "apikey", "value": "v"}},
      {"_type": "environment", "name": "Base", "data": {"k": "v"}},
      {"_id": "pf_1", "_type": "proto_file", "name": "shop.proto"},
      {"_type": "grpc_request", "parentId": "fld_b", "name": "Call", "url": "host:50051",
       "protoMethodName": "/shop.v1.Orders/List", "protoFileId": "pf_1"},
      {"_type": "cookie_jar", "name": "Jar", "cookies": [{"key": "c"}]}]})j");
  const auto& c = r.imported.collection;
  EXPECT_EQ(c.name, "WS");
  EXPECT_EQ(c.auth, auth::AuthConfig(auth::ApiKey{"X-Api-Key", "v", auth::ApiKeyPlacement::header}));
  EXPECT_EQ(c.variables, (tree::Variables{format_test::text("k", "v")}));
  ASSERT_EQ(c.folders.size(), 1u);
  const auto& a = c.folders[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.description, "about A");
  EXPECT_EQ(a.auth, auth::AuthConfig(auth::Basic{"u", "p"}));
  EXPECT_EQ(a.variables, (tree::Variables{format_test::text("base", "https://a")}));
  EXPECT_EQ(a.pre_request_script, "pre()");
  EXPECT_EQ(a.post_response_script, "post()");
  ASSERT_EQ(a.folders.size(), 1u);
  EXPECT_EQ(a.folders[0].name, "B");
  ASSERT_EQ(a.folders[0].requests.size(), 1u);
  const auto& grpc = std::get<api_core::protocol::protocol_request::Grpc>(*a.folders[0].requests[0].protocol);
  EXPECT_EQ(grpc.proto_files, std::vector<std::string>{"shop.proto"});
  const auto has_note = [&](std::string_view item) {
    return std::ranges::any_of(r.imported.report, [&](const auto& n) { return n.flag == item; });
  };
  EXPECT_TRUE(has_note("environment"));
  EXPECT_TRUE(has_note("proto_file"));
  EXPECT_TRUE(has_note("cookie_jar"));
}

TEST(InsomniaAuth, MapsEachBlockType) {
  struct Case {
    std::string block;
    auth::AuthConfig expected;
    std::string note;  // "reason" of the one note, or empty
  };
  const Case cases[] = {
      {"{}", auth::Inherit{}, ""},
      {R"({"type": "basic", "username": "u", "password": 5})", auth::Basic{"u", ""}, ""},
      {R"({"type": "apikey", "value": "v"})", auth::ApiKey{"X-Api-Key", "v", auth::ApiKeyPlacement::header}, ""},
      {R"({"type": "apikey", "key": "k", "value": "v", "addTo": "queryParams"})", auth::ApiKey{"k", "v", auth::ApiKeyPlacement::query}, ""},
      {R"({"type": "iam", "accessKeyId": "AK"})", auth::AwsSigV4{"AK", "", "", "", ""}, ""},
      {R"({"type": "ntlm", "username": "u", "password": "p"})", auth::Ntlm{"u", "p", "", ""}, ""},
      {R"({"type": "oauth2", "accessTokenUrl": "https://t", "clientId": "c", "grantType": "client_credentials"})",
       auth::OAuth2{auth::ClientCredentials{"https://t"}, "c", "", "", ""}, ""},
      {R"({"type": "oauth2", "accessTokenUrl": "https://t", "grantType": "authorization_code"})",
       auth::OAuth2{auth::Code{"", "https://t", ""}, "", "", "", ""}, ""},
      {R"({"type": "oauth2", "accessTokenUrl": "https://t", "authorizationUrl": "https://a", "redirectUrl": "https://r",
           "clientId": "c", "clientSecret": "s", "scope": "x", "grantType": "authorization_code"})",
       auth::OAuth2{auth::Code{"https://a", "https://t", "https://r"}, "c", "s", "x", ""}, ""},
      {R"({"type": "oauth2", "accessTokenUrl": "https://t", "username": "u", "password": "p", "grantType": "password"})",
       auth::OAuth2{auth::Password{"https://t", "u", "p"}, "", "", "", ""}, ""},
      {R"({"type": "oauth2", "accessTokenUrl": "https://t", "grantType": "implicit"})",
       auth::OAuth2{auth::ClientCredentials{"https://t"}, "", "", "", ""}, "an oauth2 block was imported as a client-credentials grant"},
      // What cannot be sent as written sends nothing: inheriting would hand a parent's
      // credentials to a server that expects another scheme.
      {R"({"type": "oauth2"})", auth::None{}, "an oauth2 block with no token endpoint"},
      {R"({"type": "hawk", "id": "i", "key": "k"})", auth::None{}, "a hawk block, which this build does not send"},
      {R"({"type": "Basic"})", auth::None{}, "a Basic block, which this build does not send"},
      // A block switched off stays off, whatever it holds.
      {R"({"type": "bearer", "token": "t", "disabled": true})", auth::None{},
       "a bearer block switched off in the export was imported as none; its settings were not carried"},
      {R"({"type": "basic", "username": "u", "password": "p", "disabled": true})", auth::None{},
       "a basic block switched off in the export was imported as none; its settings were not carried"},
      {R"({"type": "bearer", "token": "t", "disabled": false})", auth::Bearer{"t"}, ""},
      // A prefix other than Bearer is kept exactly; an empty one means Bearer.
      {R"({"type": "bearer", "token": "t", "prefix": "Token"})", auth::Raw{"Token t"}, ""},
      {R"({"type": "bearer", "token": "t", "prefix": "Bearer"})", auth::Bearer{"t"}, ""},
      {R"({"type": "bearer", "token": "t", "prefix": ""})", auth::Bearer{"t"}, ""},
      {R"({"type": "none"})", auth::None{}, ""},
  };
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const json block = json::parse(c.block);
    EXPECT_EQ(ins::read_auth(&block, notes), c.expected) << c.block;
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.block;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.block;
      EXPECT_EQ(notes[0].flag, "authentication");
      EXPECT_EQ(notes[0].reason, c.note);
    }
  }
}

TEST(InsomniaRequest, EncodesParametersAndCountsTheUrlQuery) {
  api_format::report::Report notes;
  const json r = json::parse(R"({"method": "GET", "url": "https://x/?a=1&&b=2", "parameters": [
      {"name": "c", "value": "{{v}} & 100%"}, {"name": "d", "value": "z", "disabled": true}],
      "headers": {"B": 2, "A": "t"}})");
  const auto c = ins::convert_resource(r, json::array(), notes);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->node.request.url, "https://x/?a=1&&b=2&c={{v}}+%26+100%25");
  EXPECT_EQ(c->node.request.disabled.at(0), (msg::Disabled{msg::DisabledKind::query, "d", "z", 3}));
  EXPECT_EQ(c->node.request.headers, headers({{"A", "t"}, {"B", "2"}}));
  EXPECT_FALSE(ins::convert_resource(json::parse(R"({"_type": "request"})"), json::array(), notes).has_value());
}

TEST(InsomniaRequest, CarriesRedirectUrlEncodingAndCookieSettingsOfBothFormats) {
  namespace settings = api_core::model::settings;
  struct Case {
    std::string members;  // beside the request's method and URL
    std::optional<bool> follow;
    std::optional<bool> encode;
    std::optional<bool> cookies;
    std::size_t notes = 0;
  };
  const Case cases[] = {
      {R"("settingFollowRedirects": "off")", false, {}, {}},
      {R"("settingFollowRedirects": "on", "settingEncodeUrl": false)", true, false, {}},
      {R"("settingFollowRedirects": "global", "settingSendCookies": false, "settingStoreCookies": false)", {}, {}, false},
      {R"("settingSendCookies": false, "settingStoreCookies": true)", {}, {}, {}, 1},
      {R"("settings": {"followRedirects": "off", "encodeUrl": true, "cookies": {"send": true, "store": true}})", false, {}, {}},
      {R"("settings": {"followRedirects": "on", "encodeUrl": false, "cookies": {"send": false, "store": false}})", true, false, false},
      {R"("settings": {"followRedirects": "sometimes"})", {}, {}, {}, 1},
      {R"("settings": {"followRedirects": "global", "renderRequestBody": true, "rebuildPath": true})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    api_format::report::Report notes;
    const auto r = ins::convert_resource(json::parse(R"({"method": "GET", "url": "https://x", )" + c.members + "}"),
                                         json::array(), notes);
    ASSERT_TRUE(r.has_value()) << c.members;
    EXPECT_EQ(notes.size(), c.notes) << c.members;
    const auto* own = std::get_if<settings::RequestSettings>(&r->node.settings);
    if (!c.follow && !c.encode && !c.cookies) {
      EXPECT_EQ(own, nullptr) << c.members;
      continue;
    }
    ASSERT_NE(own, nullptr) << c.members;
    EXPECT_EQ(own->follow_redirects, c.follow) << c.members;
    EXPECT_EQ(own->encode_url, c.encode) << c.members;
    EXPECT_EQ(own->cookies, c.cookies) << c.members;
  }

  // A v5 collection file carries the setting through its own reading.
  const auto five = must_import(R"({"type": "collection.insomnia.rest/5.0", "name": "S", "collection": [
      {"name": "R", "meta": {"id": "req_1"}, "method": "GET", "url": "https://x", "settings": {"followRedirects": "off"}}]})");
  const auto& node = five.imported.collection.requests.at(0);
  ASSERT_TRUE(std::holds_alternative<settings::RequestSettings>(node.settings));
  EXPECT_EQ(std::get<settings::RequestSettings>(node.settings).follow_redirects, false);
}

}  // namespace
