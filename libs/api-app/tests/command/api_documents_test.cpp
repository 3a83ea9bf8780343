// The API document check: its order of checks, its messages and its answer.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

constexpr std::string_view kBefore = R"({"openapi":"3.0.3","paths":{
  "/a":{"get":{"parameters":[{"name":"x","in":"query"},{"name":"y","in":"query"}]}},
  "/gone":{"get":{}}}})";
constexpr std::string_view kHead = R"({"openapi":"3.0.3","paths":{"/a":{"get":{}},"/new":{"get":{}}}})";

TEST(ApiDocumentCheck, LintsADocument) {
  StoreApp s;
  const auto outcome = command_test::answer(*s.app, "api_document_check",
                                            {{"document", "openapi: 3.0.3\npaths: {}\n"}});
  EXPECT_EQ(command_test::members_in_text(outcome),
            (std::vector<std::string>{"findings", "differences", "breaking", "ruleSetVersion"}));
  const json answer = s.ok("api_document_check", {{"document", "openapi: 3.0.3\npaths: {}\n"}});
  EXPECT_EQ(answer, json::parse(R"({"breaking":0,"differences":[],"ruleSetVersion":"1","findings":[
    {"rule":"no-servers","severity":"warning","path":"/servers",
     "message":"the document names no server, so every request needs a base URL by hand"}]})"));
  const json quiet = s.ok("api_document_check", {{"document", "openapi: 3.0.3\npaths: {}\n"},
                                                 {"rules", "rules: {no-servers: off}"}});
  EXPECT_EQ(quiet["findings"], json::array());
}

TEST(ApiDocumentCheck, ComparesAndCountsAtTheFailOnLevel) {
  StoreApp s;
  struct Case {
    std::optional<std::string> fail_on;
    int breaking;
  } const cases[] = {{std::nullopt, 1}, {"breaking", 1}, {"potentially-breaking", 3}, {"none", 0}};
  for (const auto& c : cases) {
    json args = {{"before", kBefore}, {"head", kHead}};
    if (c.fail_on) args["failOn"] = *c.fail_on;
    const json answer = s.ok("api_document_check", args);
    EXPECT_EQ(answer["breaking"], c.breaking) << c.fail_on.value_or("absent");
    EXPECT_EQ(answer["findings"], json::array());
    ASSERT_EQ(answer["differences"].size(), 4u);
    EXPECT_EQ(answer["differences"][0],
              json::parse(R"({"change":"breaking","operation":"GET /gone","path":"/paths/~1gone/get","message":"the operation was removed"})"));
  }
}

TEST(ApiDocumentCheck, RefusesInTheOrderOfItsChecks) {
  StoreApp s;
  const std::string long_level(100, 'b');
  const std::string combination =
      "Document goes with nothing, and before and head go together. Send a document to lint, or a "
      "before and a head to compare.";
  struct Case {
    json args;
    std::string message;
  } const cases[] = {
      {{{"document", "{"}, {"failOn", "Breaking"}},
       "There is no Breaking fail-on level. Choose breaking, potentially-breaking or none."},
      {{{"document", "x"}, {"failOn", long_level}},
       "There is no " + std::string(64, 'b') + " fail-on level. Choose breaking, potentially-breaking or none."},
      {{{"document", "openapi: 3.0.3\npaths: {}\n"}, {"rules", "version: 1"}},
       "the rule configuration's version is the rule set number 1, quoted"},
      {json::object(), combination},
      {{{"head", "x"}}, combination},
      {{{"document", "x"}, {"before", "x"}, {"head", "x"}}, combination},
      {{{"document", "{\"a\":"}}, "Couldn't read the document. the file is not valid JSON: "},
      {{{"document", "[]"}}, "Couldn't read the document. the document is not a JSON object"},
      {{{"before", "{}"}, {"head", "{"}}, "Couldn't read the before document. the document has no paths object"},
      {{{"before", kBefore}, {"head", "{}"}}, "Couldn't read the head document. the document has no paths object"},
  };
  for (const auto& c : cases) {
    const std::string got = s.fails("api_document_check", c.args);
    if (c.message.ends_with(": ")) {
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, wire("invalid", c.message)) << c.args.dump();
    }
  }
}

}  // namespace QUENLADE_FILE_ID
