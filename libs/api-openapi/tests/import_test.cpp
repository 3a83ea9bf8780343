/*
 * Checks how an OpenAPI or Swagger document becomes a request collection. The first tests call the
 * generator of example values directly and probe its limits. The others read a document, import it
 * and look at the resulting folders, requests, variables and notes: operations are sorted into
 * folders by tag, server URLs end up in variables, and what cannot be carried over is told in
 * notes. The inputs are inline JSON except for one fixture file.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_openapi/import.hpp"
#include "support.hpp"

namespace {

using api_openapi::import::example_of;
using api_openapi::import::to_collection;
using api_openapi::testing::read;
using nlohmann::json;
namespace body = api_core::http::body;

// The generator takes the open references and the remaining budget by name from its caller. Both
// are new for each call, so one case cannot use up what the next one needs.
std::string example(const json& root, const json& schema) {
  std::vector<std::string> refs;
  std::size_t budget = api_openapi::import::kExampleBudget;
  return api_core::json::compact(example_of(root, schema, refs, budget));
}

// A written example, default or enum value is preferred, even when the example is null and the
// type says string. After that the shape and type of the schema decide. An empty enum offers
// nothing to take, so that case goes on to the type and gives false.
TEST(ExampleValues, PreferWhatTheAuthorWroteThenTheType) {
  // Node refers to itself through next. A reference that is already being expanded is answered
  // with null, which gives {"next":null,"v":false} instead of endless nesting.
  const json root = json::parse(R"({"d":{"Node":{"type":"object","properties":{"next":{"$ref":"#/d/Node"},"v":{"type":"boolean"}}}}})");
  // The branches of allOf are merged and the earlier one wins: v stays false from Node although
  // the second branch has the example true. oneOf takes its first branch, and properties on the
  // schema itself win over anyOf. A missing type is worked out from properties or items, and a
  // list of types skips "null" when it holds another type.
  struct Case {
    std::string_view schema;
    std::string_view value;
  } const cases[] = {
      {R"({"type":"object","properties":{"id":{"type":"integer"},"name":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}}})",
       R"({"id":0,"name":"string","tags":["string"]})"},
      {R"({"$ref":"#/d/Node"})", R"({"next":null,"v":false})"},
      {R"({"type":["null","integer"]})", "0"},
      {R"({"type":["null"]})", "null"},
      {R"({"type":"array"})", "[]"},
      {R"({"properties":{"a":{"default":5}}})", R"({"a":5})"},
      {R"({"example":null,"type":"string"})", "null"},
      {R"({"enum":[],"type":"boolean"})", "false"},
      {R"({"enum":["x","y"]})", R"("x")"},
      {R"({"type":"string","format":"date-time"})", R"("string")"},
      {R"({"type":"file"})", "null"},
      {R"({"$ref":"#/missing"})", "null"},
      {R"({"$ref":1,"type":"number"})", "0"},
      {R"({"items":{"type":"integer"}})", "[0]"},
      {"true", "null"},
      {R"({"allOf":[{"$ref":"#/d/Node"},{"properties":{"v":{"example":true},"w":{"type":"string"}}}]})",
       R"({"next":null,"v":false,"w":"string"})"},
      {R"({"oneOf":[{"type":"integer"},{"type":"string"}]})", "0"},
      {R"({"anyOf":[{"type":"string"}],"type":"object","properties":{"a":{"type":"integer"}}})", R"({"a":0})"},
      {R"({"type":"object","properties":{"a":{"type":"integer"}},"allOf":[{"properties":{"b":{"type":"boolean"}}}]})",
       R"({"a":0,"b":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(example(root, json::parse(c.schema)), c.value) << c.schema;
}

TEST(ExampleValues, BudgetAndReferenceDepthAreBounded) {
  json wide = {{"type", "object"}, {"properties", json::object()}};
  // The zeros matter because a json object keeps its keys sorted as text. Without them p10 would
  // come before p2, and the place where the budget runs out could not be read from the number.
  for (int i = 0; i < 3000; ++i) wide["properties"][fmt::format("p{:04}", i)] = {{"type", "integer"}};
  std::vector<std::string> refs;
  std::size_t budget = api_openapi::import::kExampleBudget;
  const json value = example_of(json::object(), wide, refs, budget);
  // p0000 to p1998 are 1999 filled values. Beyond them a property keeps its name and gets null, so
  // the object does not lose keys when the budget ends.
  EXPECT_EQ(value["p1998"], 0);
  EXPECT_TRUE(value["p1999"].is_null());
  EXPECT_TRUE(value["p2999"].is_null());

  json root = json::object();
  // r0 to r32 each point to the next one, and r33 is the integer at the end. Starting at r2
  // follows r2 to r33, which is 32 references and gives 0. Starting at r1 needs 33 and gives null.
  for (int i = 0; i < 33; ++i) root[fmt::format("r{}", i)] = {{"$ref", fmt::format("#/r{}", i + 1)}};
  root["r33"] = {{"type", "integer"}};
  EXPECT_EQ(example(root, json{{"$ref", "#/r2"}}), "0") << "32 nested references are followed";
  EXPECT_EQ(example(root, json{{"$ref", "#/r1"}}), "null") << "the 33rd is not";
}

// Shows the fallbacks for a document that says almost nothing. A baseUrl variable is created
// without any server, so the request URL has something to refer to. An operation without a tag
// goes to General, and one without summary and operationId is named by method and path.
TEST(OpenApiImport, MinimalDocument) {
  const auto imported = to_collection(read(R"({"openapi":"3.0.0","paths":{"/pets":{"get":{}}}})"));
  const auto& c = imported.collection;
  ASSERT_EQ(c.variables.size(), 1u);
  EXPECT_EQ(c.variables[0].first, "baseUrl");
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_EQ(c.folders[0].name, "General");
  const auto& node = c.folders[0].requests.at(0);
  EXPECT_EQ(node.name, "GET /pets");
  EXPECT_EQ(node.request.url, "{{baseUrl}}/pets");
  EXPECT_EQ(node.request.method.as_str(), "GET");
  EXPECT_TRUE(node.request.headers.empty());
  EXPECT_TRUE(std::holds_alternative<body::Empty>(node.request.body));
  EXPECT_TRUE(imported.notes.empty());
}

std::string text_of(const body::Body& b) { return b.to_text(); }

// Operations are handled by path and then by method, not in the order they are written: /a comes
// before pets, and delete before get. The indexes used below depend on this.
TEST(OpenApiImport, FoldersNamesHeadersBodiesAndExamples) {
  const auto imported = to_collection(read(R"({"openapi":"3.0.0",
    "servers":[{"url":"https://one"},{"url":"https://{{host}}/two"}],
    "paths":{
      "pets":{"get":{"tags":["store","pets"],"summary":"","parameters":[
          {"name":"X-Trace","in":"header"},{"name":"bad name","in":"header"},{"name":"limit","in":"query"}],
        "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"type":"object","properties":{"n":{"type":"integer"}}}}}},
                     "2XX":{"content":{"text/plain":{"example":"hi {{token}}"}}},"404":{"content":{"text/plain":{}}},"default":{}}}},
      "/a":{"post":{"operationId":"makeA","tags":["Pets"],"deprecated":true,"requestBody":{"content":{
          "application/xml":{"example":"<a/>"},"application/json":{"schema":{"type":"object"}}}}},
        "put":{"tags":["pets"],"requestBody":{"content":{"application/json":{"schema":{"type":"object","properties":{"n":{"type":"integer"}}}}}}},
        "patch":{"tags":["pets"],"requestBody":{"content":{"application/json":{}}}},
        "delete":{"tags":["pets"],"requestBody":{"content":{"multipart/form-data; boundary=x":{"schema":{"properties":{
          "file":{"type":"string","format":"binary"},"note":{"example":5},"ref":{"$ref":"#/x"}}}}}}},
        "get":{"tags":["pets"],"requestBody":{"content":{"text/plain":{}}}},
        "head":{"tags":["pets"],"requestBody":{"content":{"image/png":{"schema":{"type":"string","format":"binary"}}}}}},
      "oops":"x", "y":1}})"));
  const auto& c = imported.collection;
  // With more than one server the variables are numbered from 1. Requests refer to the first, as
  // the URL of pets get shows further down.
  ASSERT_EQ(c.variables.size(), 2u);
  EXPECT_EQ(c.variables[1].first, "baseUrl2");
  // Folders stand in the order in which operations first need them: /a delete opens pets, /a post
  // opens Pets, and pets get adds store. Tags that differ only in case stay separate.
  ASSERT_EQ(c.folders.size(), 3u);
  EXPECT_EQ(c.folders[0].name, "pets");
  EXPECT_EQ(c.folders[1].name, "Pets");
  EXPECT_EQ(c.folders[2].name, "store");
  const auto& pets = c.folders[0].requests;
  ASSERT_EQ(pets.size(), 6u);
  EXPECT_EQ(pets[2].order, 2048);
  // /a delete: the multipart form.
  const auto& form = std::get<body::Multipart>(pets[0].request.body);
  // The media type is recognised despite its boundary parameter. Parts follow the property names
  // in sorted order: the binary string is a file part without a path, the number 5 is written as
  // text, and the reference that leads nowhere leaves an empty text.
  ASSERT_EQ(form.parts.size(), 3u);
  EXPECT_EQ(std::get<body::File>(form.parts[0].value).path, "");
  EXPECT_EQ(std::get<body::Text>(form.parts[1].value).text, "5");
  EXPECT_EQ(std::get<body::Text>(form.parts[2].value).text, "");
  // A form gets no Content-Type header, so the boundary given in the document does not reach the
  // request.
  EXPECT_TRUE(pets[0].request.headers.empty());
  // /a get: text/plain without example gives nothing.
  EXPECT_TRUE(std::holds_alternative<body::Empty>(pets[1].request.body));
  // /a head: a binary schema gives a file body with its media type.
  EXPECT_EQ(std::get<body::File>(pets[2].request.body).path, "");
  EXPECT_EQ(pets[2].request.headers.entries().at(0).value.to_text(), "image/png");
  // /a patch: JSON without schema; /a put: generated from the schema.
  EXPECT_EQ(text_of(pets[3].request.body), "{}");
  EXPECT_EQ(text_of(pets[4].request.body), R"({"n":0})");
  EXPECT_EQ(pets[4].request.headers.entries().at(0).name.as_str(), "Content-Type");
  // pets get: the empty summary is the name; headers from header parameters only.
  const auto& get = pets[5];
  EXPECT_EQ(get.name, "");
  // The path is written without a leading slash in the document and gets one here. The query
  // parameter limit is not marked required, so it stays out of the URL.
  EXPECT_EQ(get.request.url, "{{baseUrl1}}/pets");
  // Of the two header parameters only X-Trace is left, since a header name cannot contain a space.
  // Its value is a variable of the same name.
  ASSERT_EQ(get.request.headers.size(), 1u);
  EXPECT_EQ(get.request.headers.entries()[0].value.to_text(), "{{X-Trace}}");
  // The 404 response has neither an example nor a schema and default has no content, so neither
  // gives an example.
  ASSERT_EQ(get.examples.size(), 2u);
  EXPECT_EQ(get.examples[0].name, "200");
  EXPECT_EQ(text_of(get.examples[0].response.body), R"({"n":0})");
  EXPECT_EQ(get.examples[0].response.status_text, "ok");
  // The range 2XX has no single status, so the example is saved with 200 and keeps the range as
  // its name.
  EXPECT_EQ(get.examples[1].name, "2XX");
  EXPECT_EQ(get.examples[1].response.status, 200);
  EXPECT_TRUE(get.examples[1].generated);
  // /a post: pass 3 (the XML example) comes before the generated JSON, with its media type.
  const auto& post = c.folders[1].requests.at(0);
  EXPECT_EQ(post.name, "makeA");
  EXPECT_EQ(text_of(post.request.body), "<a/>");
  ASSERT_EQ(post.request.headers.size(), 1u);
  EXPECT_EQ(post.request.headers.entries()[0].value.to_text(), "application/xml");
  EXPECT_EQ(post.request.description, "This operation is marked deprecated.");
  EXPECT_EQ(c.folders[2].requests.at(0).request, get.request) << "one operation, two tags";
  // The copies have the same content, but each node in the tree needs an id of its own.
  EXPECT_NE(c.folders[2].requests.at(0).id, get.id);

  // Notes about an operation are repeated for each folder it lands in, so the two for pets get
  // appear twice. They begin with the name of the request, which is empty here, hence the leading
  // colon. Double braces in the source text are pointed out because sending would take them for a
  // variable.
  const std::vector<std::string> notes = {
      "the server \"https://{{host}}/two\" holds \"{{\", which a send reads as a variable reference",
      ": the parameter \"bad name\" is not a valid header name and was left out",
      ": its 2XX example holds \"{{\", which a send reads as a variable reference",
      ": the parameter \"bad name\" is not a valid header name and was left out",
      ": its 2XX example holds \"{{\", which a send reads as a variable reference",
      "2 references could not be resolved",
  };
  EXPECT_EQ(imported.notes, notes);
}

TEST(OpenApiImport, OneSlashJoinsTheServerAndThePathAndSwaggerBodiesAreJson) {
  struct Case {
    const char* document;
    const char* base;
  };
  const Case cases[] = {
      {R"({"openapi":"3.0.0","servers":[{"url":"https://h/base/"}],"paths":{"/lookup":{"get":{}}}})", "https://h/base"},
      {R"({"swagger":"2.0","host":"h","basePath":"/","paths":{"/lookup":{"get":{}}}})", "https://h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto imported = to_collection(read(c.document));
    EXPECT_EQ(std::get<api_core::vars::value::Text>(imported.collection.variables.at(0).second).value, c.base);
    EXPECT_EQ(imported.collection.folders.at(0).requests.at(0).request.url, "{{baseUrl}}/lookup");
  }
  // A Swagger 2.0 body parameter with no "consumes" anywhere is a JSON body.
  const auto swagger = to_collection(read(R"({"swagger":"2.0","host":"h","paths":{"/p":{"post":{"parameters":
    [{"in":"body","name":"b","schema":{"type":"object","properties":{"n":{"type":"integer"}}}}]}}}})"));
  const auto& request = swagger.collection.folders.at(0).requests.at(0).request;
  EXPECT_EQ(request.body.to_text(), "{\"n\":0}");
  EXPECT_TRUE(request.headers.contains("Content-Type"));
}

// The expected names, body and base URL repeat what petstore-2.0.json contains, so an edit to that
// fixture has to be matched here.
TEST(OpenApiImport, SwaggerFixtureImports) {
  const auto imported = to_collection(read(api_openapi::testing::fixture("petstore-2.0.json")));
  const auto& c = imported.collection;
  EXPECT_EQ(c.name, "Swagger pets");
  ASSERT_EQ(c.folders.size(), 2u);
  EXPECT_EQ(c.folders[0].name, "General");
  EXPECT_EQ(c.folders[1].name, "pets");
  const auto& add = c.folders[1].requests.at(0);
  EXPECT_EQ(text_of(add.request.body), R"({"id":1})");
  EXPECT_EQ(std::get<api_core::vars::value::Text>(c.variables[0].second).value, "http://pets.example.com/api");
}

// Single braces in the document become double braces in the collection, for path parameters and
// server variables alike, since that is how the collection refers to a variable.
TEST(OpenApiImport, PathTemplatesQueryParametersAndServerVariablesArrive) {
  const auto imported = to_collection(read(R"({"openapi":"3.0.0",
    "servers":[{"url":"https://{region}.example.com:{port}/{base}","variables":{
       "region":{"default":"eu"},"port":{"default":8443},"base":{"default":"v1"}}},
       {"url":"https://{region}.backup.example.com/{other}"}],
    "paths":{"/pets/{petId}/toys/{toy}.json":{"get":{"parameters":[
      {"name":"petId","in":"path","required":true},{"name":"toy","in":"path","required":true},
      {"name":"limit","in":"query","required":true},{"name":"a b&c","in":"query","required":true},
      {"name":"sort","in":"query"}]}}}})"));
  const auto& c = imported.collection;
  std::vector<std::string> variables;
  for (const auto& [name, value] : c.variables) {
    variables.push_back(name + "=" + std::get<api_core::vars::value::Text>(value).value);
  }
  // The server URLs come first, then the server variables sorted by name, with the number 8443
  // turned into text. {region} is replaced in the second server as well, although only the first
  // declares it. {other} is declared nowhere and stays as written.
  const std::vector<std::string> want = {"baseUrl1=https://{{region}}.example.com:{{port}}/{{base}}",
                                         "baseUrl2=https://{{region}}.backup.example.com/{other}", "base=v1",
                                         "port=8443", "region=eu"};
  EXPECT_EQ(variables, want);
  const auto& request = c.folders.at(0).requests.at(0).request;
  // Required query parameters go into the URL, sorted by name. The key "a b&c" is encoded as
  // a+b%26c, because a bare ampersand would end the parameter. The variable name inside the braces
  // is left unencoded.
  EXPECT_EQ(request.url, "{{baseUrl1}}/pets/{{petId}}/toys/{{toy}}.json?a+b%26c={{a b&c}}&limit={{limit}}");
  // An optional query parameter is kept but switched off. Its index 2 is its place after the two
  // that are in the URL, so it can be put back there.
  ASSERT_EQ(request.disabled.size(), 1u);
  EXPECT_EQ(request.disabled[0].name, "sort");
  EXPECT_EQ(request.disabled[0].value, "{{sort}}");
  EXPECT_EQ(request.disabled[0].kind, api_core::http::message::DisabledKind::query);
  EXPECT_EQ(request.disabled[0].index, 2u);
  EXPECT_TRUE(imported.notes.empty());
}

// The document is built so that several counts have more than one source, which shows that they
// are added up over paths and operations.
TEST(OpenApiImport, EveryKindOfThingLeftOutIsCountedOnce) {
  const auto imported = to_collection(read(R"({"openapi":"3.1.0",
    "components":{"securitySchemes":{"key":{"type":"apiKey","in":"header","name":"X-Key"},"basic":{"type":"http","scheme":"basic"}},
      "examples":{"Cat":{"value":{"kind":"cat"}}}},
    "webhooks":{"newPet":{"post":{}}},
    "paths":{
      "/a":{"servers":[{"url":"https://a"}],"parameters":[{"name":"session","in":"cookie"}],
        "get":{"tags":["one","two"],"servers":[{"url":"https://b"},{"url":"https://c"}],
          "parameters":[{"name":"theme","in":"cookie"}],
          "callbacks":{"done":{"{$request.body#/url}":{"post":{}}}},
          "responses":{"200":{"content":{"application/json":{"examples":{
            "cat":{"$ref":"#/components/examples/Cat"},"dog":{"value":{"kind":"dog"}},"empty":{"summary":"no value"}}}}}}},
        "post":{"requestBody":{"content":{"application/json":{"example":{"n":1},"examples":{"x":{"value":2}}}}},
          "parameters":[{"name":"x","in":"query"}]}}}})"));
  // The cookie parameter session belongs to the path and counts for get and post, and theme makes
  // three. One server of the path and two of get make three. Of the named examples, cat is used
  // and dog, empty and x are left over. The wording switches to the singular for a count of one.
  const std::vector<std::string> notes = {
      "3 cookie parameters were not imported",
      "2 security schemes were not imported; requests use no authentication",
      "3 servers of paths or operations were not imported; requests use the document's servers",
      "3 named examples were not imported; each media type gives one example",
      "1 callback was not imported",
      "1 webhook was not imported",
  };
  EXPECT_EQ(imported.notes, notes);
  const auto& get = imported.collection.folders.at(0).requests.at(0);
  ASSERT_EQ(get.examples.size(), 1u);
  // The example is a reference into components and is resolved before it is saved, so the body
  // holds the value and not the reference.
  EXPECT_EQ(text_of(get.examples[0].response.body), R"({"kind":"cat"})");
  // get has two tags and lands in two folders, yet its cookies, servers and examples entered the
  // counts once.
  EXPECT_EQ(imported.collection.folders.at(1).requests.size(), 1u) << "counted per operation, not per tag";

  const auto swagger = to_collection(read(R"({"swagger":"2.0","securityDefinitions":{"k":{"type":"basic"}},
    "paths":{"/up":{"post":{"parameters":[{"name":"file","in":"formData","type":"file"},{"name":"n","in":"formData"}]}}}})"));
  // Neither form parameter is imported, the file as little as the plain one, and both are counted
  // in a single note.
  const std::vector<std::string> swagger_notes = {
      "2 form parameters were not imported",
      "1 security scheme was not imported; requests use no authentication",
  };
  EXPECT_EQ(swagger.notes, swagger_notes);
}

}  // namespace
