/*
 * Checks how two OpenAPI documents are compared. A helper reads both texts, runs the diff and
 * turns the results into plain lines, which the tests hold against a full list or expect to be
 * empty. One long pair of documents covers removed, added, moved and edited parts, and its
 * expected list also fixes the order of the results. The shorter tests cover equal documents, a
 * schema that contains itself, and a schema that is a reference on one side only.
 */
#include <gtest/gtest.h>

#include "api_openapi/diff.hpp"
#include "support.hpp"

namespace {

using api_openapi::testing::read;

// Joins change, operation, path and message with bars, so one comparison of string lists checks
// all four fields at once. Nothing is sorted here: the order a test sees is the order the diff
// returned.
std::vector<std::string> differences(std::string_view before, std::string_view head) {
  std::vector<std::string> out;
  for (const auto& d : api_openapi::diff::diff(read(before), read(head))) {
    out.push_back(std::string(api_openapi::diff::to_string(d.change)) + "|" + d.operation + "|" + d.path +
                  "|" + d.message);
  }
  return out;
}

// This document and the next one form a pair, and an edit to either changes the expected list. /a
// exists only here, so it is reported as removed.
constexpr std::string_view kBefore = R"({"openapi":"3.0.3","info":{"title":"Old"},"paths":{
  "/a":{"get":{"responses":{}}},
  "/pets/{id}":{"get":{"operationId":"getPet","deprecated":true,"parameters":[
      {"name":"id","in":"path"},{"name":"limit","in":"query"},{"name":"gone","in":"query"},{"name":"must","in":"header","required":true}],
    "responses":{"200":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}},"application/xml":{}}},"500":{}}}},
  "/old":{"get":{"operationId":"moved","parameters":[{"name":"q","in":"query"}],"responses":{"200":{}}}},
  "/b":{"get":{"responses":{}}}},
  "components":{"schemas":{"Pet":{"type":"object","required":["id","name"],"properties":{
    "id":{"type":"integer"},"color":{"enum":["red","blue",1]},"lost":{},"tags":{"items":{"type":"string"}}}}}}})";

// The operation moved keeps its operationId under another path, so it is matched with /old and
// only its lost parameter q is reported. /b has no operationId and is matched by method and path.
// The text/plain response offered only on this side gives no line.
constexpr std::string_view kHead = R"({"openapi":"3.0.3","info":{"title":"New"},"paths":{
  "/pets/{id}":{"get":{"operationId":"getPet","parameters":[
      {"name":"id","in":"path"},{"name":"limit","in":"query","required":true},{"name":"token","in":"header","required":true},{"name":"opt","in":"query"}],
    "requestBody":{"required":true},
    "responses":{"200":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}},"text/plain":{}}},"404":{}}}},
  "/new/{x}":{"get":{"operationId":"moved","responses":{"200":{}}}},
  "/c":{"get":{"deprecated":true,"responses":{}}},
  "/b":{"get":{"deprecated":true,"responses":{}}}},
  "components":{"schemas":{"Pet":{"type":"object","required":["id"],"properties":{
    "id":{"type":"string"},"color":{"enum":["blue",1.0,"green"]},"tags":{"items":{"type":"integer"}},"added":{}}}}}})";

TEST(OpenApiDiff, ClassifiesAndSortsEveryChange) {
  // These are JSON Pointers, in which ~1 stands for a slash inside a key. Changes to Pet are
  // reported under the response that uses it, not under components/schemas.
  const std::string body = "/paths/~1pets~1{id}/get/responses/200/content/application~1json/schema";
  // The list runs from breaking to cosmetic, then by operation, then by pointer, in byte order, so
  // GET /c precedes GET getPet. Lines with the same pointer are not ordered by message: 1.0 comes
  // before "green", as in the head's enum. The integer 1 and the 1.0 that replaces it count as
  // different values and give one breaking and one additive line. The new required parameter token
  // gives two breaking lines, one for being added and one for being required.
  const std::vector<std::string> want = {
      "breaking|GET /a|/paths/~1a/get|the operation was removed",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/parameters|a required parameter named token was added",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/parameters|the parameter named must was removed",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/parameters/limit|the parameter limit became required",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/parameters/token|the parameter token became required",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/requestBody|a request body became required",
      "breaking|GET getPet|" + body + "/properties/color/enum|the response field color no longer accepts \"red\", so a client built against it sends what the server rejects",
      "breaking|GET getPet|" + body + "/properties/color/enum|the response field color no longer accepts 1, so a client built against it sends what the server rejects",
      "breaking|GET getPet|" + body + "/properties/id/type|the response field id changed type from integer to string",
      "breaking|GET getPet|" + body + "/properties/lost|the response field lost was removed",
      "breaking|GET getPet|" + body + "/properties/tags/items/type|the response field tags[] changed type from string to integer",
      "breaking|GET getPet|" + body + "/required|the response field name is no longer required",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/responses/200/content/application~1xml|the 200 response no longer offers application/xml",
      "breaking|GET getPet|/paths/~1pets~1{id}/get/responses/500|the 500 response was removed",
      "potentially-breaking|GET getPet|/paths/~1pets~1{id}/get/parameters|the parameter named gone was removed",
      "potentially-breaking|GET moved|/paths/~1old/get/parameters|the parameter named q was removed",
      "additive|GET /c|/paths/~1c/get|a new operation",
      "additive|GET getPet|/paths/~1pets~1{id}/get|the operation is no longer deprecated",
      "additive|GET getPet|/paths/~1pets~1{id}/get/parameters|an optional parameter named opt was added",
      "additive|GET getPet|" + body + "/properties/added|the response field added was added",
      "additive|GET getPet|" + body + "/properties/color/enum|the response field color now accepts 1.0",
      "additive|GET getPet|" + body + "/properties/color/enum|the response field color now accepts \"green\"",
      "additive|GET getPet|/paths/~1pets~1{id}/get/responses/404|a 404 response was added",
      "cosmetic|GET /b|/paths/~1b/get/deprecated|the operation is now marked deprecated",
      "cosmetic|document|/info/title|the title changed from Old to New",
  };
  EXPECT_EQ(differences(kBefore, kHead), want);
}

TEST(OpenApiDiff, IdenticalDocumentsAndSelfReferencingTreesEnd) {
  EXPECT_TRUE(differences(kBefore, kBefore).empty());
  // Node is the item type of its own kids, so a diff that followed references without a stop would
  // never return. Reaching the check is part of the test.
  const std::string tree = R"({"paths":{"/t":{"get":{"responses":{"200":{"content":{"application/json":{"schema":{"$ref":"#/d/Node"}}}}}}}},
    "d":{"Node":{"type":"object","properties":{"kids":{"type":"array","items":{"$ref":"#/d/Node"}}}}}})";
  EXPECT_TRUE(differences(tree, tree).empty());
}

// A type present on one side only does not count as a changed type: before resolves to a string,
// the head schema has just an empty properties object, and no line comes out.
TEST(OpenApiDiff, OneSideReferenceIsComparedAsWritten) {
  const std::string before = R"({"paths":{"/t":{"get":{"responses":{"200":{"content":{"a/json":{"schema":{"$ref":"#/d/S"}}}}}}}},"d":{"S":{"type":"string"}}})";
  const std::string head = R"({"paths":{"/t":{"get":{"responses":{"200":{"content":{"a/json":{"schema":{"properties":{}}}}}}}}}})";
  // The before schema was already followed by the reader, so only the type is missing on the head.
  EXPECT_TRUE(differences(before, head).empty());
}

}  // namespace
