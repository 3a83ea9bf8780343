/*
 * Feeds inline texts and fixture documents to the reader and checks the model, the warnings and
 * the failure messages that come out. Text passes through two steps in a fixed order: parse_text
 * turns it into a JSON value, then parse_value turns that value into a Document. The failure
 * helper keeps the message of whichever step stopped, while the shared read helper expects both to
 * succeed. One test calls resolve_pointer directly, since parameters, path items and operations
 * can all stand behind references.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_openapi/parse.hpp"
#include "support.hpp"

namespace {

using api_openapi::model::Document;
using api_openapi::model::ParameterLocation;
using api_openapi::model::SpecVersion;
using nlohmann::json;
using api_openapi::testing::fixture;
using api_openapi::testing::read;

// Runs both steps and returns the message of the first that fails, or "read" when neither does.
// The value is moved into the second step, so it must not be used afterwards.
std::string failure(std::string_view text) {
  auto value = api_openapi::parse::parse_text(text);
  if (!value) return value.error().message();
  auto doc = api_openapi::parse::parse_value(std::move(*value));
  return doc ? std::string("read") : doc.error().message();
}

// The first character that is not white space decides the message: with "{" or "[" the text is
// judged as JSON alone, and the em space in the second case counts as white space. Other text,
// empty text included, is reported as neither JSON nor YAML. Missing paths are a fault for 3.0 and
// Swagger 2 but not for 3.1 and later, as the last two cases show.
TEST(OpenApiReader, FailsOnlyOnTheThreeFaults) {
  struct Case {
    std::string_view text;
    std::string_view starts;
  } const cases[] = {
      {"  \n{\"openapi\": ", "the file is not valid JSON: "},
      {"\xe2\x80\x83[1,", "the file is not valid JSON: "},
      {"a: [unclosed", "the file is not valid JSON or YAML: "},
      {"[1, 2]", "the document is not a JSON object"},
      {"", "the file is not valid JSON or YAML: "},
      {"   ", "the file is not valid JSON or YAML: "},
      {"openapi: 3.0.3\ninfo: {title: t}\n", "the document has no paths object"},
      {"{\"swagger\": \"2.0\", \"paths\": []}", "the document has no paths object"},
      {"openapi: 3.1.0\ninfo: {title: t}\n", "read"},
      {"openapi: \"3.10\"\n", "read"},
  };
  for (const auto& c : cases) {
    // Just the start is compared, because the parser's own detail follows the colon.
    EXPECT_TRUE(failure(c.text).starts_with(c.starts)) << c.text << " -> " << failure(c.text);
  }
  // Too deep is said as such, in JSON and in YAML alike.
  const std::string deep_json = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // The object is level 1 and fills columns 1 to 5 with its key, so the 127th bracket opens level
  // 128 at column 5 + 127 = 132, the first one past the limit.
  EXPECT_EQ(failure(deep_json),
            "the file is not valid JSON: its objects and arrays nest more than 127 levels deep (at line 1, column 132)");
  const std::string deep_yaml = "a: " + std::string(200, '[') + std::string(200, ']') + "\n";
  // The YAML limit is 128, one more than for JSON, and its message carries no position. The
  // mapping and its 200 lists go well past it.
  EXPECT_EQ(failure(deep_yaml), "the file is not valid JSON or YAML: the YAML is too large or too complex to read: "
                                "its lists and mappings nest more than 128 levels deep");
}

TEST(OpenApiReader, DetectsTheSpecification) {
  EXPECT_EQ(read("{\"openapi\": \"3.1.0\"}").spec, SpecVersion::OpenApi31);
  EXPECT_EQ(read("{\"openapi\": \"3.0.3\", \"paths\": {}}").spec, SpecVersion::OpenApi30);
  // With no version member at all the document is taken as 3.0.
  EXPECT_EQ(read("{\"paths\": {}}").spec, SpecVersion::OpenApi30);
  // The presence of "swagger" decides before "openapi" is looked at, even when its value is a
  // number.
  EXPECT_EQ(read("{\"swagger\": 7, \"openapi\": \"3.1\", \"paths\": {}}").spec, SpecVersion::Swagger2);
}

TEST(OpenApiReader, ReadsAYamlDocumentWithItsMergedParameters) {
  const Document doc = read(fixture("petstore-3.0.yaml"));
  EXPECT_EQ(doc.title, "Pets");
  EXPECT_EQ(doc.description, "A pet store");
  ASSERT_EQ(doc.servers.size(), 2u);
  EXPECT_EQ(doc.servers[0].description, "production");
  ASSERT_EQ(doc.operations.size(), 3u);
  EXPECT_EQ(doc.operations[0].method, "get");
  EXPECT_EQ(doc.operations[0].path, "/pets");
  EXPECT_EQ(doc.operations[1].method, "post");
  const auto& show = doc.operations[2];
  EXPECT_EQ(show.key(), "GET showPet");
  // Path-level and operation-level parameters arrive as one list; the size is asserted first
  // because the lines below index into it.
  ASSERT_EQ(show.parameters.size(), 3u);
  EXPECT_EQ(show.parameters[0].name, "limit");
  EXPECT_EQ(show.parameters[0].reference, "#/components/parameters/Limit");
  EXPECT_EQ(show.parameters[0].schema_type, "integer");
  EXPECT_EQ(show.parameters[1].name, "petId");
  EXPECT_EQ(show.parameters[1].location, ParameterLocation::Path);
  EXPECT_EQ(show.parameters[1].description, "operation level");
  EXPECT_EQ(show.parameters[1].schema_type, "integer");
  EXPECT_TRUE(show.parameters[1].required);
  EXPECT_EQ(show.parameters[2].location, ParameterLocation::Query);
  EXPECT_FALSE(show.parameters[2].required);
  ASSERT_EQ(show.responses.size(), 2u);
  EXPECT_EQ(show.responses[1].status, "default");
  EXPECT_EQ(show.responses[1].description, "An error");
  ASSERT_EQ(show.responses[0].content.size(), 1u);
  EXPECT_EQ((*show.responses[0].content[0].schema)["type"], "object");
  const auto& create = doc.operations[1];
  EXPECT_TRUE(create.deprecated);
  ASSERT_TRUE(create.request_body);
  EXPECT_TRUE(create.request_body->required);
  EXPECT_EQ(create.request_body->content[0].example, "{\"a\":2,\"b\":1}");
  // The method matches in any case, but the path must match exactly, so a trailing slash finds
  // nothing. The result points into doc.operations and is valid only while doc lives.
  EXPECT_EQ(doc.find("Post", "/pets"), &create);
  EXPECT_EQ(doc.find("post", "/pets/"), nullptr);
  // The key falls back to the path here, where the operation above gave "GET showPet".
  EXPECT_EQ(doc.operations[0].key(), "GET /pets");
}

TEST(OpenApiReader, ReadsSwaggerServersBodiesAndResponses) {
  const Document doc = read(fixture("petstore-2.0.json"));
  ASSERT_EQ(doc.servers.size(), 1u);
  EXPECT_EQ(doc.servers[0].url, "http://pets.example.com/api");
  ASSERT_EQ(doc.operations.size(), 2u);
  const auto& list = doc.operations[0];
  EXPECT_EQ(list.method, "get");
  EXPECT_FALSE(list.request_body);
  ASSERT_EQ(list.responses[0].content.size(), 1u);
  EXPECT_EQ(list.responses[0].content[0].content_type, "text/csv");
  const auto& add = doc.operations[1];
  ASSERT_EQ(add.parameters.size(), 1u) << "the body and the cookie are no parameters in Swagger 2";
  EXPECT_EQ(add.parameters[0].schema_type, "string");
  ASSERT_TRUE(add.request_body);
  EXPECT_TRUE(add.request_body->required);
  ASSERT_EQ(add.request_body->content.size(), 1u);
  EXPECT_EQ(add.request_body->content[0].example, "{\"id\":1}");
  EXPECT_EQ((*add.request_body->content[0].schema)["type"], "object");
  ASSERT_EQ(add.responses.size(), 2u);
  EXPECT_EQ(add.responses[0].content.size(), 2u);
  EXPECT_TRUE(add.responses[1].content.empty());
  ASSERT_EQ(doc.warnings.size(), 2u);
  // The label is "paths/" followed by the key, so a key with its own leading slash shows two.
  EXPECT_EQ(doc.warnings[0], "paths//cycle is a reference that could not be resolved: #/x/a");
  EXPECT_EQ(doc.warnings[1], "paths/oops is not an object");
}

TEST(OpenApiReader, SwaggerWithoutHostOrSchemesAndDefaultProduces) {
  const Document no_host = read(R"({"swagger":"2.0","paths":{}})");
  EXPECT_TRUE(no_host.servers.empty());
  const Document doc = read(R"({"swagger":"2.0","host":"h","paths":{"/a":{"get":{"parameters":
    [{"in":"body","name":"b","schema":{}}],"responses":{"200":{"schema":{}}}}}}})");
  // A host without schemes gets https.
  EXPECT_EQ(doc.servers[0].url, "https://h");
  // Without "consumes" anywhere, the body parameter is JSON, the format's default.
  ASSERT_TRUE(doc.operations[0].request_body);
  ASSERT_EQ(doc.operations[0].request_body->content.size(), 1u);
  EXPECT_EQ(doc.operations[0].request_body->content[0].content_type, "application/json");
  ASSERT_EQ(doc.operations[0].responses[0].content.size(), 1u);
  EXPECT_EQ(doc.operations[0].responses[0].content[0].content_type, "application/json");
}

TEST(OpenApiReader, ResolvesLocalPointersOnly) {
  // Two tags make 0 and 1 the valid indexes and 2 the first one past the end. Index text may carry
  // a plus sign or leading zeros, so "+0" is 0 and "001" is 1, while a bare sign or a number too
  // large for an index names nothing. In keys "~1" stands for a slash and "~0" for a tilde.
  const json root = json::parse(R"({"paths":{"/pets/{id}":{"get":1}},"tags":["a","b"],"a~b":{"c/d":2}})");
  struct Case {
    std::string_view ref;
    std::optional<json> named;
  } const cases[] = {
      {"#/paths/~1pets~1{id}/get", json(1)},
      {"#/tags/0", json("a")},
      {"#/tags/+0", json("a")},
      {"#/tags/001", json("b")},
      {"#/tags/2", std::nullopt},
      {"#/tags/+", std::nullopt},
      {"#/tags/-", std::nullopt},
      {"#/tags/99999999999999999999999", std::nullopt},
      {"#/a~0b/c~1d", json(2)},
      {"#/tags/0/x", std::nullopt},
      {"#", root},
      {"#/", root},
      {"", std::nullopt},
      {"other.yaml#/tags/0", std::nullopt},
  };
  for (const auto& c : cases) {
    const json* got = api_openapi::parse::resolve_pointer(root, c.ref);
    // Once this holds, a non-null pointer implies that c.named has a value, so both can be
    // dereferenced below.
    ASSERT_EQ(got != nullptr, c.named.has_value()) << c.ref;
    if (got) {
      EXPECT_EQ(*got, *c.named) << c.ref;
    }
  }
}

TEST(OpenApiReader, CutsReferenceCyclesAndSkipsOddEntries) {
  // The put operation's reference runs x, y, x and is cut, yet the operation stays and adds no
  // warning. The upper-case "GET" is not counted as a method, and the empty entries give no
  // operations.
  const Document doc = read(R"({"openapi":"3.0.0","paths":{
    "/a":{"put":{"$ref":"#/components/x"}, "GET": {}},
    "/p":{"$ref":"#/nothing"},
    "x-": {}, "/e": {},
    "/r":{"parameters":[{"name":"b","in":"query"},{"name":"a","in":"header"},{"name":"c","in":"body"}],
          "get":{"parameters":[{"name":"b","in":"query","description":"first"},{"name":"b","in":"query","description":"second"}]}}},
    "components":{"x":{"$ref":"#/components/y"},"y":{"$ref":"#/components/x"}}})");
  ASSERT_EQ(doc.operations.size(), 2u);
  EXPECT_EQ(doc.operations[0].path, "/a");
  EXPECT_EQ(doc.operations[0].method, "put");
  const auto& r = doc.operations[1];
  // The operation's own "b" displaces the path's "b" and follows the remaining "a"; of its two
  // copies the first wins. "c" is dropped because "body" is no parameter location in OpenAPI 3.
  ASSERT_EQ(r.parameters.size(), 2u);
  EXPECT_EQ(r.parameters[0].name, "a");
  EXPECT_EQ(r.parameters[1].description, "first");
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0], "paths//p is a reference that could not be resolved: #/nothing");
}

TEST(OpenApiReader, DescriptionBesideAReferenceCountsOnlyIn31) {
  // Begins with a comma because each version prefix below is joined in front of it, so both
  // documents differ in nothing but the version.
  const std::string body = R"(,"paths":{"/a":{"get":{"parameters":[{"$ref":"#/components/parameters/P","description":"beside"}]}}},
    "components":{"parameters":{"P":{"name":"p","in":"query","description":"target","schema":{"$ref":"#/x"}}}}})";
  EXPECT_EQ(read(R"({"openapi":"3.1.0")" + body).operations[0].parameters[0].description, "beside");
  const Document d30 = read(R"({"openapi":"3.0.0")" + body);
  EXPECT_EQ(d30.operations[0].parameters[0].description, "target");
  // The schema's reference leads nowhere, which leaves the type unset instead of failing the read.
  EXPECT_FALSE(d30.operations[0].parameters[0].schema_type);
}

}  // namespace
