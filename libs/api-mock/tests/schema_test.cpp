/*
 * Checks the two directions of schema handling: build_example makes a sample value from a JSON
 * schema, and validate lists where a given value breaks one. Both take an optional root document,
 * against which $ref pointers are resolved. build_example also takes a depth and a node counter
 * owned by the caller; the counter runs on through the whole build, so it has to be set back to 0
 * before the next one. validate fills a list of errors, each a path that grows from "$" and a
 * message, and the tests compare that list in order.
 */
#include "api_mock/schema.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace api_mock::schema {
// GoogleTest finds this by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below. Without it a failed comparison of error lists would print raw bytes.
void PrintTo(const SchemaError& e, std::ostream* out) { *out << e.path << ": " << e.message; }

namespace {

using nlohmann::json;

// Starts at depth 0 with a fresh counter and passes no root, so it suits schemas without
// references.
json build(const json& schema) {
  std::uint64_t count = 0;
  return build_example(schema, 0, count);
}

TEST(BuildExample, PicksEnumExampleItemsPropertiesThenType) {
  struct Case {
    json schema;
    json expected;
  };
  // An empty enum is skipped, while an example of null still counts as an example. Names in
  // required that are not declared are ignored, and if none is left all properties are built.
  // Numbers start from 0 and move only as far as a bound demands: exclusiveMinimum 4.5 gives the
  // integer 5, and a number above 1 and up to 2 becomes the midpoint 1.5. The text "string" is
  // padded with s to reach minLength 8 and cut to "str" for maxLength 3.
  const Case cases[] = {
      {json::object(), json::object()},
      {json(3), json::object()},
      {{{"enum", {"b", "a"}}, {"example", "x"}}, "b"},
      {{{"enum", json::array()}, {"type", "string"}}, "string"},
      {{{"example", nullptr}, {"type", "string"}}, nullptr},
      {{{"type", "array"}}, json::array()},
      {{{"items", {{"type", "integer"}}}}, {0, 0}},
      {{{"type", "object"}, {"properties", {{"b", {{"type", "string"}}}, {"a", {{"type", "integer"}}}}}},
       {{"a", 0}, {"b", "string"}}},
      {{{"properties", {{"b", {{"type", "string"}}}, {"a", {{"type", "integer"}}}}},
        {"required", {"b", 7, "missing"}}},
       {{"b", "string"}}},
      {{{"properties", {{"a", {{"type", "boolean"}}}}}, {"required", {"missing"}}}, {{"a", false}}},
      {{{"type", "number"}}, 0},
      {{{"type", "null"}}, nullptr},
      {{{"type", {"null", "string"}}}, "string"},
      {{{"type", "integer"}, {"minimum", 1}}, 1},
      {{{"type", "integer"}, {"minimum", 1}, {"exclusiveMinimum", true}}, 2},
      {{{"type", "integer"}, {"exclusiveMinimum", 4.5}}, 5},
      {{{"type", "integer"}, {"maximum", -3}}, -3},
      {{{"type", "integer"}, {"maximum", -3}, {"exclusiveMaximum", true}}, -4},
      {{{"type", "integer"}, {"minimum", -5}, {"maximum", 5}}, 0},
      {{{"type", "number"}, {"exclusiveMinimum", 1}, {"maximum", 2}}, 1.5},
      {{{"type", "number"}, {"minimum", 0.5}}, 0.5},
      {{{"type", "string"}, {"minLength", 8}}, "stringss"},
      {{{"type", "string"}, {"maxLength", 3}}, "str"},
      {{{"items", {{"type", "integer"}}}, {"maxItems", 1}}, {0}},
      {{{"items", {{"type", "integer"}}}, {"minItems", 3}}, {0, 0, 0}},
      {{{"allOf", {{{"properties", {{"a", {{"type", "integer"}}}}}}, {{"properties", {{"b", {{"type", "boolean"}}}}}}}}},
       {{"a", 0}, {"b", false}}},
      {{{"oneOf", {{{"type", "string"}}, {{"type", "integer"}}}}}, "string"},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.schema), c.expected) << c.schema.dump();
}

TEST(BuildExample, StopsAtDepthSevenAndAtOneThousandNodes) {
  json deep = {{"type", "string"}};
  // Nine wraps go past the seven levels allowed. With two items per array the build makes 1 + 2 +
  // 4 + ... + 128 = 255 values, well below one thousand, so only the depth limit acts here.
  for (int i = 0; i < 9; ++i) deep = {{"items", deep}};
  json value = build(deep);
  for (int level = 0; level < 7; ++level) {
    // ASSERT ends the test at the first wrong level, since value[0] below needs an array.
    ASSERT_TRUE(value.is_array() && value.size() == 2) << level;
    value = value[0];
  }
  EXPECT_EQ(value, json::array()) << "the last level builds what the schema requires: no items";
  // An object at the last level keeps only its required members; a recursive one ends there.
  const json root = json::parse(R"({"Node":{"type":"object","required":["id"],"properties":{
    "id":{"type":"integer"},"next":{"$ref":"#/Node"}}},
    "Loose":{"type":"object","properties":{"id":{"type":"integer"},"next":{"$ref":"#/Loose"}}}})");
  std::uint64_t count = 0;
  json node = build_example(json{{"$ref", "#/Loose"}}, 0, count, &root);
  // A missing key would be inserted as null by operator[], so a chain that ends too early arrives
  // as null and fails the comparison with an empty object.
  for (int level = 0; level < 7; ++level) node = node["next"];
  EXPECT_EQ(node, json::object());
  count = 0;
  // Only id is required, so next is left out at the very first level and the recursion never
  // starts.
  EXPECT_EQ(build_example(json{{"$ref", "#/Node"}}, 0, count, &root), json::parse(R"({"id":0})"));

  json wide = {{"type", "object"}, {"properties", json::object()}};
  // Object keys are kept sorted as text; the zero padding makes that order the numeric one, so
  // p0998 is the 999th property.
  for (int i = 0; i < 1500; ++i) wide["properties"][fmt::format("p{:04}", i)] = {{"type", "integer"}};
  const json built = build(wide);
  EXPECT_EQ(built["p0998"], 0);  // node 1000 (the object itself is node 1)
  // On a const json, operator[] requires the key to exist: members past the limit are expected to
  // be present with the value null.
  EXPECT_TRUE(built["p0999"].is_null());
  EXPECT_TRUE(built["p1499"].is_null());
}

TEST(Validate, ReportsPathsAndMessages) {
  const json id_object = {{"type", "object"},
                          {"required", {"id"}},
                          {"properties", {{"id", {{"type", "integer"}}}}}};
  struct Case {
    json schema;
    json value;
    std::vector<SchemaError> errors;
  };
  // A type may be several names split by a bar, with blanks around them ignored, and an unknown
  // name accepts any value. The largest unsigned 64-bit number is reported as number, not integer.
  // An enum entry 1 does not accept 1.0. Exclusive bounds come in two forms: a flag beside
  // minimum, or a number of their own.
  const Case cases[] = {
      {{{"type", "integer"}}, 2.5, {{"$", "expected integer, got number"}}},
      {{{"type", "integer"}}, 7, {}},
      {{{"type", "integer"}}, -7, {}},
      {{{"type", "string"}}, 18446744073709551615ULL, {{"$", "expected string, got number"}}},
      {{{"type", "string|null"}}, nullptr, {}},
      {{{"type", " string | integer "}}, 1, {}},
      {{{"type", "whatever"}}, 1, {}},
      {id_object, json::object(), {{"$.id", "required and missing"}}},
      {id_object, {{"id", "x"}}, {{"$.id", "expected integer, got string"}}},
      {{{"type", "array"}, {"items", {{"type", "string"}}}}, {"a", 1},
       {{"$[1]", "expected string, got integer"}}},
      {{{"properties", {{"a", json::object()}}}, {"additionalProperties", false}}, {{"a", 1}, {"zz", 2}},
       {{"$.zz", "not declared and additional properties are not allowed"}}},
      {{{"properties", {{"a", json::object()}}}, {"additionalProperties", true}}, {{"zz", 2}}, {}},
      // A wrong type at the top stops every other check of the value.
      {{{"type", "array"}, {"required", {"id"}}}, json::object(), {{"$", "expected array, got object"}}},
      {{{"enum", {nullptr, true, 1, "a", {1}, {{"k", 2.5}}}}}, 1.0,
       {{"$", "expected one of null, true, 1, \"a\", [1], {\"k\":2.5}, got 1.0"}}},
      {{{"enum", {"cat", "dog"}}}, "bird", {{"$", "expected one of \"cat\", \"dog\", got \"bird\""}}},
      {{{"type", "integer"}, {"minimum", 1}}, 0, {{"$", "expected at least 1, got 0"}}},
      {{{"minimum", 1}, {"exclusiveMinimum", true}}, 1, {{"$", "expected more than 1, got 1"}}},
      {{{"maximum", 10}}, 10.5, {{"$", "expected at most 10, got 10.5"}}},
      {{{"exclusiveMaximum", 10}}, 10, {{"$", "expected less than 10, got 10"}}},
      {{{"minimum", 1}, {"maximum", 10}}, 10, {}},
      {{{"enum", {1, 2}}}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<SchemaError> errors;
    validate(c.schema, c.value, "$", errors);
    EXPECT_EQ(errors, c.errors) << c.schema.dump() << " with " << c.value.dump();
  }
}

TEST(Schema, FollowsNestedReferencesWithinTheDepthBound) {
  const json root = json::parse(R"({"components":{"schemas":{
    "Pet":{"type":"object","required":["id","kind"],"properties":{
      "id":{"type":"integer","minimum":1},"kind":{"$ref":"#/components/schemas/Kind"},
      "parent":{"$ref":"#/components/schemas/Pet"}}},
    "Kind":{"type":"string","enum":["cat","dog"]},
    "Pets":{"type":"array","items":{"$ref":"#/components/schemas/Pet"}}}}})");
  // Pets refers to Pet, which refers to Kind and to itself. Building ends because parent is not
  // required; id becomes 1 from its minimum and kind the first enum entry.
  const json pets = {{"$ref", "#/components/schemas/Pets"}};
  std::uint64_t count = 0;
  const json built = build_example(pets, 0, count, &root);
  EXPECT_EQ(built, json::parse(R"([{"id":1,"kind":"cat"},{"id":1,"kind":"cat"}])"));

  std::vector<SchemaError> errors;
  // The second pet is valid itself, but its parent has a text id, which is found only if the
  // reference inside Pet is followed too.
  validate(pets, json::parse(R"([{"id":0,"kind":"bird"},{"id":2,"kind":"dog","parent":{"id":"x","kind":"cat"}}])"), "$",
           errors, &root);
  const std::vector<SchemaError> want = {{"$[0].id", "expected at least 1, got 0"},
                                         {"$[0].kind", "expected one of \"cat\", \"dog\", got \"bird\""},
                                         {"$[1].parent.id", "expected integer, got string"}};
  EXPECT_EQ(errors, want);

  // A reference to itself ends after the hops the reader allows instead of running on.
  const json loop = json::parse(R"({"a":{"$ref":"#/a"}})");
  count = 0;
  EXPECT_TRUE(build_example(loop["a"], 0, count, &loop).is_null());
  errors.clear();
  // A reference that never reaches a schema sets no demands, so the value 1 passes.
  validate(loop["a"], 1, "$", errors, &loop);
  EXPECT_TRUE(errors.empty());
  // Without the definition a reference is not resolved.
  count = 0;
  // The unresolved reference builds the same value as a schema with no keywords.
  EXPECT_EQ(build_example(pets, 0, count), json::object());
}

}  // namespace
}  // namespace api_mock::schema
