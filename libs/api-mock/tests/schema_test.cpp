#include "api_mock/schema.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace api_mock::schema {
namespace {

using nlohmann::json;

json build(const json& schema) {
  std::uint64_t count = 0;
  return build_example(schema, 0, count);
}

TEST(BuildExample, PicksEnumExampleItemsPropertiesThenType) {
  struct Case {
    json schema;
    json expected;
  };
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
      {{{"type", "null"}}, json::object()},
      {{{"type", {"string", "null"}}}, json::object()},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.schema), c.expected) << c.schema.dump();
}

TEST(BuildExample, StopsAtDepthSevenAndAtOneThousandNodes) {
  json deep = {{"type", "string"}};
  for (int i = 0; i < 9; ++i) deep = {{"items", deep}};
  json value = build(deep);
  for (int level = 0; level < 8; ++level) {
    ASSERT_TRUE(value.is_array()) << level;
    value = value[0];
  }
  EXPECT_TRUE(value.is_null());  // the ninth level is built at depth 8

  json wide = {{"type", "object"}, {"properties", json::object()}};
  for (int i = 0; i < 1500; ++i) wide["properties"][fmt::format("p{:04}", i)] = {{"type", "integer"}};
  const json built = build(wide);
  EXPECT_EQ(built["p0998"], 0);  // node 1000 (the object itself is node 1)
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
       {{"$", "expected one of [Null, Bool(true), Number(1), String(\"a\"), Array [Number(1)], "
              "Object {\"k\": Number(2.5)}], got 1.0"}}},
      {{{"enum", {1, 2}}}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<SchemaError> errors;
    validate(c.schema, c.value, "$", errors);
    EXPECT_EQ(errors, c.errors) << c.schema.dump() << " with " << c.value.dump();
  }
}

}  // namespace
}  // namespace api_mock::schema
