/*
 * Checks how a request collection is written as an OpenAPI document and which warnings come with
 * it. One collection full of special cases feeds three tests: its JSON and warnings are compared
 * in detail, the text is read back with the OpenAPI reader, and a Python validator checks it where
 * one is installed. Other tests look at path templates, with the linter finding parameters the
 * export did not declare, and at a document that is imported and then exported again.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_core/protocol/request.hpp"
#include "api_openapi/export.hpp"
#include "api_openapi/import.hpp"
#include "api_openapi/lint.hpp"
#include "support.hpp"

namespace {

using api_openapi::export_::from_collection;
using nlohmann::json;
namespace auth = api_core::model::auth;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
namespace tree = api_core::model::tree;

// Sets only what a request needs to be exported. Auth, headers, body and examples keep their
// defaults, so a test case shows just what it adds.
tree::RequestNode request(std::string name, std::string method, std::string url) {
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = std::move(name);
  node.request.url = std::move(url);
  node.request.method = api_core::http::method::Method::from(method);
  return node;
}

// Name and value must be valid for an HTTP header, because the results of try_from are
// dereferenced without a check.
void header(tree::RequestNode& node, std::string_view name, std::string_view value) {
  node.request.headers.append(*headers::HeaderName::try_from(name), *headers::HeaderValue::try_from(value));
}

// The name "saved" becomes the response description when no status text is set. That is why the
// 200 response is described as "saved" and the 404 response, which has a status text, as "Not
// found".
tree::Example example(std::uint16_t status, std::string_view body_text) {
  tree::Example e;
  e.name = "saved";
  e.response.status = status;
  e.response.body = body::Bytes{std::vector<std::uint8_t>(body_text.begin(), body_text.end())};
  return e;
}

// The order of entries matters, since the servers, the numbering of equal operationIds and the
// warnings follow it. The Basic auth set on the collection reaches requests without auth of their
// own: the first List pets is written with basicAuth.
tree::Collection pets() {
  tree::Collection c;
  c.name = "Pets API";
  c.variables.push_back({"baseUrl", api_core::vars::value::Text{"https://api.example.com/"}});
  c.auth = auth::Basic{"u", "p"};
  // Exported as the path /pets/{petId}, since :petId is turned into a template. The slash at the
  // end of baseUrl is cut, the empty piece between the two ampersands is skipped, the first limit
  // wins with the example 10, flag has no value to show, and the fragment is dropped.
  auto list = request("List pets", "GET", "{{baseUrl}}/pets/:petId?limit=10&&limit=2&flag#frag");
  // Of these three headers only X-Trace becomes a parameter. Content-Type supplies the media type
  // of the request body instead, and Authorization is covered by the security entry.
  header(list, "Authorization", "Basic x");
  header(list, "Content-Type", "application/json");
  header(list, "X-Trace", "1");
  list.request.body = body::Bytes{{'{', '}'}};
  // Two examples share the status 200. The first one, [], is written and a warning tells of the
  // other.
  list.examples = {example(200, "[]"), example(200, "[1]"), example(404, "")};
  list.examples[2].response.status_text = "Not found";
  c.requests.push_back(list);
  // Both :petId and {{petId}} come out as {petId}, so this request has the same path and method as
  // the first and is left out with a warning. The lower-case method makes no difference.
  c.requests.push_back(request("again", "get", "{{baseUrl}}/pets/{{petId}}"));
  c.requests.push_back(request("no server", "GET", "/pets"));
  // The folder name becomes the tag of the requests inside it, while requests at the top level get
  // no tags.
  tree::Folder store;
  store.name = "store";
  store.pre_request_script = "";
  // The repeated name needs an operationId of its own and gets listPets2. A URL without a path is
  // written as /, and the login in front of the host is cut from the server URL.
  auto other = request("List pets", "POST", "https://user:pw@shop.example.com");
  other.auth = auth::ApiKey{"api key", "secret", auth::ApiKeyPlacement::query};
  other.request.body = body::Multipart{{{"file", body::File{"/tmp/x"}}, {"note", body::Text{"hi"}}}};
  store.requests.push_back(other);
  auto ws = request("socket", "GET", "wss://x");
  ws.protocol = api_core::protocol::ProtocolRequest{};
  store.requests.push_back(ws);
  // The name has no letter or digit to build an operationId from, so the export falls back to
  // "operation". No collection variable is called other, so {{other}} stays in the server URL as
  // it is, and it is listed once although Token uses it too.
  auto digest = request("!!!", "PUT", "{{other}}/v{{version}}/a");
  // Digest gives a warning and no security entry at all, unlike the OAuth2 request further down,
  // which gets both a warning and a bearerAuth entry.
  digest.auth = auth::Digest{};
  digest.request.body = body::File{"/tmp/y"};
  store.requests.push_back(digest);
  auto oauth = request("Token", "DELETE", "{{other}}/t");
  oauth.auth = auth::OAuth2{};
  oauth.settings = api_core::model::settings::RequestSettings{};
  store.requests.push_back(oauth);
  c.folders.push_back(store);
  return c;
}

TEST(OpenApiExport, EmptyCollectionIsSevenLines) {
  tree::Collection c;
  c.name = "Pets API";
  const auto out = from_collection(c);
  // The raw text is compared, which also fixes the indentation and the sorted keys: info comes
  // before openapi. With nothing to list, servers and components are left out instead of being
  // written empty.
  EXPECT_EQ(out.text,
            "{\n  \"info\": {\n    \"title\": \"Pets API\",\n    \"version\": \"1.0.0\"\n  },\n"
            "  \"openapi\": \"3.0.3\",\n  \"paths\": {}\n}");
  EXPECT_TRUE(out.warnings.empty());
}

TEST(OpenApiExport, WritesOperationsParametersBodiesAndSecurity) {
  const auto out = from_collection(pets());
  const json doc = json::parse(out.text);
  EXPECT_EQ(doc["servers"], json::parse(R"([{"url":"https://api.example.com"},{"url":"https://shop.example.com"},{"url":"{{other}}"}])"));
  const json& list = doc["paths"]["/pets/{petId}"]["get"];
  EXPECT_EQ(list["operationId"], "listPets");
  EXPECT_EQ(list["summary"], "List pets");
  EXPECT_FALSE(list.contains("tags"));
  EXPECT_EQ(list["parameters"], json::parse(R"([
    {"in":"path","name":"petId","required":true,"schema":{"type":"string"}},
    {"example":"10","in":"query","name":"limit","schema":{"type":"string"}},
    {"example":"","in":"query","name":"flag","schema":{"type":"string"}},
    {"example":"1","in":"header","name":"X-Trace","schema":{"type":"string"}}])"));
  EXPECT_EQ(list["requestBody"], json::parse(R"({"content":{"application/json":{"example":"{}"}}})"));
  EXPECT_EQ(list["responses"], json::parse(R"({"200":{"content":{"application/json":{"example":"[]"}},"description":"saved"},
    "404":{"description":"Not found"}})"));
  EXPECT_EQ(list["security"], json::parse(R"([{"basicAuth":[]}])"));
  const json& post = doc["paths"]["/"]["post"];
  EXPECT_EQ(post["operationId"], "listPets2");
  EXPECT_EQ(post["tags"], json::parse(R"(["store"])"));
  // The key joins the placement and the parameter name, with the space turned into an underscore.
  // The name field in the scheme itself keeps "api key" unchanged.
  EXPECT_EQ(post["security"], json::parse(R"([{"apiKey_query_api_key":[]}])"));
  EXPECT_EQ(post["requestBody"]["content"]["multipart/form-data"]["schema"]["properties"],
            json::parse(R"({"file":{"format":"binary","type":"string"},"note":{"example":"hi","type":"string"}})"));
  const json& put = doc["paths"]["/v{version}/a"]["put"];
  EXPECT_EQ(put["operationId"], "operation");
  EXPECT_FALSE(put.contains("security"));
  EXPECT_EQ(put["requestBody"]["content"]["application/octet-stream"]["schema"]["format"], "binary");
  // OpenAPI wants at least one response per operation, so a request without saved examples gets a
  // default one.
  EXPECT_EQ(put["responses"], json::parse(R"({"default":{"description":"Response"}})"));
  EXPECT_EQ(doc["paths"]["/t"]["delete"]["security"], json::parse(R"([{"bearerAuth":[]}])"));
  EXPECT_EQ(doc["components"]["securitySchemes"], json::parse(R"({
    "apiKey_query_api_key":{"in":"query","name":"api key","type":"apiKey"},
    "basicAuth":{"scheme":"basic","type":"http"},"bearerAuth":{"scheme":"bearer","type":"http"}})"));
  // The warnings follow the walk through the tree: first the collection's own requests, then the
  // folder, whose own warning comes ahead of those for its requests.
  const std::vector<std::string> warnings = {
      "List pets: only the first example of each status is written.",
      "again: GET /pets/{petId} is already written by another request.",
      "no server: its URL has no server and path to write.",
      "store: its scripts have no place in OpenAPI.",
      "socket: only HTTP requests are written.",
      "!!!: its auth has no OpenAPI security scheme.",
      "Token: its OAuth 2.0 auth is written as the bearer token it sends.",
      "Token: its transport settings have no place in OpenAPI.",
  };
  EXPECT_EQ(out.warnings, warnings);
  // Searching the whole text makes sure that neither the login from the shop URL nor the
  // Authorization value turns up in any field, examples included.
  EXPECT_EQ(out.text.find("user:pw"), std::string::npos);
  EXPECT_EQ(out.text.find("Basic x"), std::string::npos);
}

TEST(OpenApiExport, ReadsBackWithTheSameOperationsAndParameters) {
  const auto out = from_collection(pets());
  const auto doc = api_openapi::testing::read(out.text);
  std::vector<std::string> seen;
  for (const auto& op : doc.operations) {
    std::string line = op.method + " " + op.path;
    for (const auto& p : op.parameters) line += " " + p.name + ":" + std::string(to_string(p.location));
    seen.push_back(line);
  }
  // The reader returns its own order, not the order of the export: paths are sorted, and
  // parameters go by name in byte order, so X-Trace precedes flag. The version parameter, taken
  // from a variable in the path, survives the round trip as a declared path parameter.
  const std::vector<std::string> want = {"post /", "get /pets/{petId} X-Trace:header flag:query limit:query petId:path",
                                         "delete /t", "put /v{version}/a version:path"};
  EXPECT_EQ(seen, want);
}

// Keeps the findings of a single rule, so that others, such as a missing tag, do not disturb the
// tests.
std::vector<std::string> undeclared(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& f : api_openapi::lint::lint(api_openapi::testing::read(text), api_openapi::lint::RuleSet::defaults())) {
    if (f.rule == "path-parameter-not-declared") out.push_back(f.pointer + " " + f.message);
  }
  return out;
}

TEST(OpenApiExport, EveryPathTemplateDeclaresItsParameter) {
  tree::Collection c;
  c.name = "Templates";
  struct Case {
    std::string url;
    std::string path;
    std::vector<std::string> names;
  } const cases[] = {
      {"https://h/pets/{petId}", "/pets/{petId}", {"petId"}},
      {"https://h/files/{id}.json", "/files/{id}.json", {"id"}},
      {"https://h/a/{{a}}.{{b}}/:c", "/a/{a}.{b}/{c}", {"a", "b", "c"}},
      {"https://h/v{{version}}/{version}", "/v{version}/{version}", {"version"}},
      {"https://h/odd/{}/{x/{{", "/odd/{}/{x/{{", {}},
  };
  for (const auto& k : cases) c.requests.push_back(request(k.path, "GET", k.url));
  const auto out = from_collection(c);
  const json doc = json::parse(out.text);
  for (const auto& k : cases) {
    // This must stop the test on failure: the lookups below index a const json, where a missing
    // key is undefined behaviour.
    ASSERT_TRUE(doc["paths"].contains(k.path)) << k.url;
    std::vector<std::string> names;
    for (const auto& p : doc["paths"][k.path]["get"].value("parameters", json::array())) {
      if (p["in"] == "path") names.push_back(p["name"]);
    }
    EXPECT_EQ(names, k.names) << k.url;
  }
  // The linter reads {} as a placeholder without a name and passes over braces that are never
  // closed. The odd path therefore gives one finding, not two.
  const auto findings = undeclared(out.text);
  EXPECT_EQ(findings.size(), 1u) << "only the piece that is no template stays unreadable";
}

TEST(OpenApiExport, ImportedDocumentExportsWithEveryParameterDeclared) {
  const std::string fixture = api_openapi::testing::fixture("petstore-3.0.yaml");
  // The fixture itself has to be free of such findings. Otherwise one found after the round trip
  // could not be blamed on the import or the export.
  ASSERT_FALSE(undeclared(fixture).size() > 0);
  const auto imported = api_openapi::import::to_collection(api_openapi::testing::read(fixture));
  const auto out = from_collection(imported.collection);
  EXPECT_EQ(undeclared(out.text), std::vector<std::string>{});
  EXPECT_TRUE(json::parse(out.text)["paths"].contains("/pets/{petId}"));
}

TEST(OpenApiExport, PassesTheOpenApiValidator) {
  // A failed import of the module skips the test, so a machine without it does not report an
  // export error.
  if (std::system("/usr/bin/python3 -c 'import openapi_spec_validator' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "/usr/bin/python3 has no openapi_spec_validator module; the exported document is not validated";
  }
  // The random part of the name keeps test runs on the same machine out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("openapi-export-" + api_core::uuid::Uuid::new_v4().to_string());
  std::filesystem::create_directories(dir);
  const auto file = dir / "pets.openapi.json";
  // The stream is a temporary and closes at the end of this statement, so the file is completely
  // written before Python opens it.
  std::ofstream(file) << from_collection(pets()).text;
  const std::string command = "/usr/bin/python3 -c 'import sys, json; from openapi_spec_validator import validate; "
                              "validate(json.load(open(sys.argv[1])))' " + file.string();
  // A validation error is raised as a Python exception, which ends the process with a non-zero
  // status. The check does not stop the test, so the directory is removed after a failure too.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
