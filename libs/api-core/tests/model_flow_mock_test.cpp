// Flow documents and the mock server records: what each form reads, what it refuses and with
// which text, and how a flow is written back.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"
#include "api_core/model/flow.hpp"
#include "api_core/model/mock.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
namespace flow = api_core::model::flow;
namespace mock = api_core::model::mock;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// $N a request node, $I an id.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> subs[] = {
      {"$N", std::string(R"({"id":")") + kId +
                 R"(","name":"n","order":0,"request":{"name":"","url":"","method":"GET","headers":[],"body":"empty"}})"},
      {"$I", std::string("\"") + kId + "\""},
  };
  return test_support::substitute(std::move(text), subs);
}

template <class T>
std::string outcome(const std::string& text) {
  auto value = json::parse_value(expand(text));
  if (!value) return "bad case: " + value.error().message();
  auto read = json::from_value<T>(*value);
  return read ? "ok" : read.error().message();
}

struct Case {
  const char* input;
  const char* outcome;
};

template <class T>
void check(std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<T>(c.input), c.outcome) << c.input;
  }
}

// The flow read from a value tree and written back compactly, with its ids replaced by "ID".
std::string round_trip(const std::string& text) {
  auto value = json::parse_value(expand(text));
  if (!value) return "bad case";
  auto read = json::from_value<flow::Flow>(*value);
  if (!read) return read.error().message();
  std::string out = json::to_compact(*read).value();
  const std::string node_id = kId;
  for (auto at = out.find(node_id); at != std::string::npos; at = out.find(node_id, at))
    out.replace(at, node_id.size(), "NODE");
  return out;
}

TEST(FlowDocument, ReadsAndRefusesWithTheRecordsTexts) {
  const Case cases[] = {
      {R"({"name":"f","steps":[]})", "ok"},
      {R"({"name":"f","steps":[],"other":1})", "ok"},
      {R"({"steps":[]})", "missing field `name`"},
      {R"({"name":"f"})", "missing field `steps`"},
      {R"({"name":"f","name":"g","steps":[]})", "ok"},  // a value tree keeps one of them
      {R"({"name":"f","variables":{"a":1},"steps":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"f","variables":[],"steps":[]})", "invalid type: sequence, expected a map"},
      // The count is the place of the missing member, not the number of elements given.
      {"[]", "invalid length 1, expected struct Flow with 4 elements"},
      {R"([$I])", "invalid length 1, expected struct Flow with 4 elements"},
      {R"([$I,"f"])", "invalid length 3, expected struct Flow with 4 elements"},
      {R"([$I,"f",{},[]])", "ok"},
      {R"([$I,"f",{},[],1])", "invalid length 5, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Flow"},
      {R"({"name":"f","steps":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"f","steps":[{}]})", "missing field `step`"},
      {R"({"name":"f","steps":[[]]})", "missing field `step`"},
      {R"({"name":"f","steps":[5]})", "invalid type: integer `5`, expected internally tagged enum Step"},
      {R"({"name":"f","steps":[{"step":"wait"}]})",
       "unknown variant `wait`, expected one of `request`, `if`, `for-each`, `set-variable`, "
       "`delay`"},
      {R"({"name":"f","steps":[{"step":2,"over":"l","item":"i","steps":[]}]})",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"name":"f","steps":[{"step":"for-each","over":"l","item":"i","steps":[{"step":2,"over":"m","item":"j","steps":[]}]}]})",
       "ok"},
      {R"({"name":"f","steps":[{"step":"for-each","over":"l","item":"i","steps":[{"step":2}]}]})",
       "missing field `over`"},
      {R"({"name":"f","steps":[{"step":"for-each","over":"l","item":"i","steps":[{"step":7}]}]})",
       "invalid value: integer `7`, expected variant index 0 <= i < 5"},
      {R"({"name":"f","steps":[{"step":"request"}]})", "missing field `node`"},
      {R"({"name":"f","steps":[{"step":"if"}]})", "missing field `condition`"},
      {R"({"name":"f","steps":[{"step":"set-variable"}]})", "missing field `name`"},
      {R"({"name":"f","steps":[{"step":"if","condition":{"variable":"v","op":{"equals":1}}}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"name":"f","steps":[{"step":"if","condition":{"variable":"v","op":"Equals"}}]})",
       "unknown variant `Equals`, expected one of `equals`, `not-equals`, `contains`, "
       "`greater-than`, `less-than`, `exists`, `missing`"},
      {R"({"name":"f","steps":[{"step":"if","condition":{"variable":"v"}}]})",
       "missing field `op`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"from":"status"}]}]})",
       "missing field `variable`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"variable":"v"}]}]})",
       "missing field `from`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"variable":"v","from":"body"}]}]})",
       "missing field `pointer`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"variable":"v","from":"header"}]}]})",
       "missing field `name`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"variable":"v","from":"cookie"}]}]})",
       "unknown variant `cookie`, expected one of `body`, `header`, `status`"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[{"variable":5,"from":"status"}]}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":"f","steps":[{"step":"request","node":$N,"extract":[["v","status"]]}]})",
       "invalid type: sequence, expected struct Extract"},
  };
  check<flow::Flow>(cases);
}

TEST(FlowDocument, WritesEveryMemberBackWithDefaultsFilledIn) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":$I,"name":"f","steps":[]})", R"({"id":"NODE","name":"f","variables":{},"steps":[]})"},
      {R"({"id":$I,"name":"f","variables":{"b":"2","a":"1"},"steps":[]})",
       R"({"id":"NODE","name":"f","variables":{"a":"1","b":"2"},"steps":[]})"},
      {R"({"id":$I,"name":"f","steps":[{"step":"delay","id":$I}]})",
       R"({"id":"NODE","name":"f","variables":{},"steps":[{"step":"delay","id":"NODE","duration_ms":0}]})"},
      {R"({"id":$I,"name":"f","steps":[{"step":"set-variable","id":$I,"name":"v"}]})",
       R"({"id":"NODE","name":"f","variables":{},"steps":[{"step":"set-variable","id":"NODE","name":"v","value":""}]})"},
      {R"({"id":$I,"name":"f","steps":[{"step":"if","id":$I,"condition":{"variable":"v","op":{"exists":null}}}]})",
       R"({"id":"NODE","name":"f","variables":{},"steps":[{"step":"if","id":"NODE","condition":{"variable":"v","op":"exists","value":""},"then":[],"else":[]}]})"},
      {R"({"id":$I,"name":"f","steps":[{"step":"for-each","id":$I,"over":"l","item":"i","steps":[{"step":"delay","id":$I,"duration_ms":5}]}]})",
       R"({"id":"NODE","name":"f","variables":{},"steps":[{"step":"for-each","id":"NODE","over":"l","item":"i","steps":[{"step":"delay","id":"NODE","duration_ms":5}]}]})"},
      {R"({"id":$I,"name":"f","steps":[{"step":"request","node":$N,"extract":[{"from":"status","variable":"s","pointer":"/x"},{"variable":"b","from":"body","pointer":"/a"},{"variable":"h","from":"header","name":"ETag"}]}]})",
       R"({"id":"NODE","name":"f","variables":{},"steps":[{"step":"request","node":{"id":"NODE","name":"n","order":0,"request":{"name":"","url":"","method":"GET","headers":[],"body":"empty","description":null},"examples":[],"pre_request_script":null,"post_response_script":null,"auth":{"type":"inherit"},"settings":{"type":"inherit"}},"extract":[{"variable":"s","from":"status"},{"variable":"b","from":"body","pointer":"/a"},{"variable":"h","from":"header","name":"ETag"}]}]})"},
  };
  for (const auto& [input, written] : cases) EXPECT_EQ(round_trip(input), written) << input;
}

TEST(FlowDocument, AbsentIdsAreNewAtEveryRead) {
  const auto value = json::parse_value(R"({"name":"f","steps":[{"step":"delay"}]})").value();
  const auto first = json::from_value<flow::Flow>(value).value();
  const auto second = json::from_value<flow::Flow>(value).value();
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(std::get<flow::DelayStep>(first.steps[0]).id,
            std::get<flow::DelayStep>(second.steps[0]).id);
  EXPECT_TRUE(first.variables.empty());
}

TEST(MockRecords, ReadAndRefuseWithTheRecordsTexts) {
  const Case settings[] = {
      {R"({"port":8080,"latency_ms":0,"strict":false,"scenario":[]})", "ok"},
      {R"({"port":8080,"latency_ms":0,"fault":null,"strict":false,"scenario":[]})", "ok"},
      {R"({"port":8080,"strict":false,"scenario":[]})", "missing field `latency_ms`"},
      {R"({"port":8080,"latency_ms":0,"strict":false,"scenario":[],"x":1})",
       "unknown field `x`, expected one of `port`, `latency_ms`, `fault`, `strict`, `scenario`"},
      {R"({"port":70000,"latency_ms":0,"strict":false,"scenario":[]})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"port":80,"latency_ms":31000,"strict":false,"scenario":[]})", "ok"},
      {R"({"port":80,"latency_ms":1.5,"strict":false,"scenario":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([80,0,null,false,[]])", "ok"},
      {R"([80,0,null,false])", "invalid length 4, expected struct MockSettings with 5 elements"},
      {R"([80,0,null,false,[],1])", "invalid length 6, expected fewer elements in array"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"status","status":503},"every":10},"strict":true,"scenario":[]})",
       "ok"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"status"},"every":10},"strict":true,"scenario":[]})",
       "missing field `status`"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"malformed_body","x":1},"every":1},"strict":true,"scenario":[]})",
       "ok"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":["malformed_body",1],"every":1},"strict":true,"scenario":[]})",
       "invalid length 1, expected 0 elements in sequence"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"slow"},"every":1},"strict":true,"scenario":[]})",
       "unknown variant `slow`, expected one of `status`, `malformed_body`, `truncated_body`, "
       "`dropped_connection`"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"truncated_body"},"every":-1},"strict":true,"scenario":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"port":80,"latency_ms":0,"fault":{"kind":{"type":"truncated_body"},"every":1,"rate":2},"strict":true,"scenario":[]})",
       "unknown field `rate`, expected `kind` or `every`"},
      {R"({"port":80,"latency_ms":0,"strict":true,"scenario":[{"from":"a","method":"GET","path":"/","to":"b","status":200}]})",
       "missing field `body`"},
      {R"({"port":80,"latency_ms":0,"strict":true,"scenario":[{"from":"a","method":"GET","path":"/","to":"b","status":200,"body":"","x":0}]})",
       "unknown field `x`, expected one of `from`, `method`, `path`, `to`, `status`, `body`"},
  };
  check<mock::MockSettings>(settings);

  const Case sources[] = {
      {R"({"kind":"collection","collection_id":$I,"x":1})", "ok"},
      {R"({"kind":"openapi","text":"openapi: 3.0.0"})", "ok"},
      {R"({"kind":"openapi"})", "missing field `text`"},
      {R"({"collection_id":$I})", "missing field `kind`"},
      {R"({"kind":"har"})", "unknown variant `har`, expected `collection` or `openapi`"},
  };
  check<mock::MockSource>(sources);
}

TEST(MockRecords, AFaultKindKeepsOnlyItsOwnMembers) {
  const auto value =
      json::parse_value(R"({"kind":{"type":"truncated_body","status":500},"every":3})").value();
  const auto fault = json::from_value<mock::MockFault>(value).value();
  EXPECT_TRUE(std::holds_alternative<mock::TruncatedBody>(fault.kind));
  EXPECT_EQ(fault.every, 3u);
  EXPECT_EQ(json::to_compact(fault).value(), R"({"kind":{"type":"truncated_body"},"every":3})");
}

}  // namespace
