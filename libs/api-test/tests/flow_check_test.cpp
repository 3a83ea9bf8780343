// The checks of a flow document, the evaluation of conditions, the count formatter and the JSON
// form of trace entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_core/json/document.hpp"
#include "api_test/flow.hpp"

namespace api_test::flow {
namespace QUENLADE_FILE_ID {

using api_core::uuid::Uuid;

// Feeds flow documents to check_shape and check_runnable, and tries the condition evaluator, the
// count formatter and the JSON of trace entries on their own. Small builders make single steps,
// and named or nested wraps them into a Flow that a table case carries by value. In the tables of
// the two checks, `error` is the full text the check must return, and no value there means the
// check must pass. Shape errors come ahead of check_runnable's own, so a flow too deep to hold is
// reported as such by both. No step is run and no request is sent.
Step request_step(std::string name, std::string url, std::vector<Extract> extract = {}) {
  RequestStep s;
  s.node.id = Uuid::new_v4();
  s.node.name = std::move(name);
  s.node.request.url = std::move(url);
  s.extract = std::move(extract);
  return s;
}
// The defaults give a step that passes both checks, so a case spells out just what it wants to be
// different, as set_step(" ") does for a blank name.
Step set_step(std::string name = "v", std::string value = "1") {
  SetVariableStep s;
  s.name = std::move(name);
  s.value = std::move(value);
  return s;
}
// `count` set steps, each with its own id.
std::vector<Step> sets(std::size_t count) {
  std::vector<Step> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(set_step());
  return out;
}
Step delay_step(std::uint64_t ms) {
  DelayStep s;
  s.duration_ms = ms;
  return s;
}
// An if with both sides empty still passes check_shape and counts as one step, which the case of
// exactly 1,000 steps relies on.
Step if_step(std::vector<Step> then, std::vector<Step> otherwise = {}, std::string variable = "x") {
  IfStep s;
  s.condition.variable = std::move(variable);
  s.then = std::move(then);
  s.otherwise = std::move(otherwise);
  return s;
}
// The default list and item names are not blank, so a case about a missing one has to blank it
// itself.
Step loop_step(std::vector<Step> body, std::string over = "list", std::string item = "it") {
  ForEachStep s;
  s.over = std::move(over);
  s.item = std::move(item);
  s.steps = std::move(body);
  return s;
}

// The name matters even where a test is about steps: check_shape refuses a flow whose name is
// blank.
Flow named(std::vector<Step> steps) {
  Flow f;
  f.name = "Checkout";
  f.steps = std::move(steps);
  return f;
}

// `levels` steps, each the only step of the one before: the innermost sits at level `levels`.
Flow nested(std::uint64_t levels) {
  std::vector<Step> inner{set_step()};
  // The first set step is already one level, so nested(16) wraps it 15 times and nested(17) 16
  // times. Ifs and loops alternate so that both kinds have to count towards the depth. The old
  // vector is moved into the new step before `inner` is assigned again, so the chain stays whole.
  for (std::uint64_t level = 1; level < levels; ++level)
    inner = {level % 2 ? if_step(std::move(inner)) : loop_step(std::move(inner))};
  return named(std::move(inner));
}

TEST(FlowCheckShape, RefusesWhatNoFlowMayHold) {
  const std::string too_many = "The flow has more than 1,000 steps, the most a flow holds.";
  const std::string too_deep = "The flow nests steps more than 16 deep, the most a flow nests.";
  Flow shared_request = named({request_step("a", "http://x"), request_step("b", "http://y")});
  // Two siblings now clash. A Step holds one of several kinds, so std::get has to name the kind
  // the step really has; it throws for another one.
  std::get<RequestStep>(shared_request.steps[1]).node.id =
      std::get<RequestStep>(shared_request.steps[0]).node.id;
  Flow own_id = named({if_step({set_step()})});
  // The clash here is between a step and its own child, so ids have to be compared across levels
  // and not just within one list.
  std::get<SetVariableStep>(std::get<IfStep>(own_id.steps[0]).then[0]).id =
      std::get<IfStep>(own_id.steps[0]).id;
  // The id is random on each run, so the expected text reads it back from the flow.
  const auto shared_text = [](const Flow& f) {
    return "Two steps share the id " + std::get<RequestStep>(f.steps[0]).node.id.to_string() + ".";
  };
  Flow blank_name = named({});
  blank_name.name = "   ";
  // The loop, its 998 body steps and the empty if make 1 + 998 + 1 = 1,000. The next flow puts one
  // step inside the if and reaches 1,001, so the limit is tested from both sides and on nested
  // steps.
  Flow thousand = named({loop_step(sets(998)), if_step({})});
  Flow thousand_and_one = named({loop_step(sets(998)), if_step({set_step()})});

  struct Case {
    const char* what;
    Flow flow;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"exactly 1000 steps, nested ones counted", thousand, std::nullopt},
      {"1001 steps", thousand_and_one, too_many},
      {"a step at level 16", nested(16), std::nullopt},
      {"a step at level 17", nested(17), too_deep},
      {"two request nodes with one id", shared_request, shared_text(shared_request)},
      {"an if whose then holds its own id", own_id,
       "Two steps share the id " + std::get<IfStep>(own_id.steps[0]).id.to_string() + "."},
      {"a name of blanks", blank_name, "The flow has no name."},
      {"no steps at all", named({}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_shape(c.flow);
    if (!c.error) {
      // The error is streamed only when the expectation fails, so it is not read from a check that
      // passed.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      // An ASSERT and not an EXPECT: the next line reads the error, which a passing check does not
      // have.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

// Step numbers start at 1 and follow the document depth first: a step, then what it holds, then
// the step after it. The first step at fault names the error.
TEST(FlowCheckRunnable, NamesTheFirstStepThatCannotRunByItsNumberInDocumentOrder) {
  const auto body = [](std::string pointer) { return Extract{"v", FromBody{std::move(pointer)}}; };
  // An empty JSON pointer means the whole body and is valid; one that is not empty has to start
  // with a slash.
  const Flow ok_extracts = named({request_step(
      "Get token", "http://x", {body(""), body("/items/0"), Extract{"code", FromStatus{}}})});

  struct Case {
    const char* what;
    Flow flow;
    std::optional<std::string> error;
  };
  // In the nested delay case the if is step 1 and its two set steps are 2 and 3, so the delay is
  // step 4. A delay of 3,600,000 ms passes and one millisecond more does not. Text made of blanks
  // counts as missing, whether spaces in a URL or a tab in a variable name.
  const Case cases[] = {
      {"no steps", named({}), "The flow has no steps. Add a request to run it."},
      {"the shape check comes first", nested(17),
       "The flow nests steps more than 16 deep, the most a flow nests."},
      {"a named request without URL",
       named({set_step(), request_step("Get token", "  ")}), "Step 2, Get token, has no URL."},
      {"a nameless request without URL", named({set_step(), request_step(" ", "")}),
       "Step 2 has no URL."},
      {"nested steps count: the delay after an if of two is step 4",
       named({if_step({set_step(), set_step()}), delay_step(3'600'001)}),
       "Step 4, a delay, waits longer than 3600000 ms."},
      {"the else side is numbered after the then side",
       named({if_step({set_step()}, {set_step(" ")})}), "Step 3, a variable, has no name to set."},
      {"a delay of one hour", named({delay_step(3'600'000)}), std::nullopt},
      {"an extract into a blank variable",
       named({request_step("A", "http://x", {Extract{" ", FromStatus{}}})}),
       "Step 1, A, keeps a value in a variable with no name."},
      {"a header extract without a name",
       named({request_step("A", "http://x", {Extract{"v", FromHeader{""}}})}),
       "Step 1, A, reads a header with no name."},
      {"a pointer without its slash", named({request_step("A", "http://x", {body("items/0")})}),
       "Step 1, A, reads the body at items/0, which is not a JSON pointer. Start it with /."},
      {"empty and slashed pointers, status extracts", ok_extracts, std::nullopt},
      {"a condition without variable", named({if_step({}, {}, "\t")}),
       "Step 1, a condition, has no variable to test."},
      {"a loop without list", named({loop_step({set_step()}, "")}),
       "Step 1, a loop, has no variable holding its list."},
      {"a loop without item", named({loop_step({set_step()}, "users", " ")}),
       "Step 1, a loop over users, has no variable for its item."},
      {"a loop without body", named({loop_step({}, "users")}),
       "Step 1, a loop over users, has no steps."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_runnable(c.flow);
    if (!c.error) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

// A variable that is not set makes each operator but `missing` false, even `not_equals` and a
// `contains` with empty text.
TEST(FlowCondition, HoldsByOperatorOnTextsAndNumbers) {
  struct Case {
    Op op;
    const char* value;
    // No value stands for a variable that is not set, which differs from one set to empty text:
    // `exists` holds for the second and not for the first.
    std::optional<const char*> actual;
    bool held;
  };
  // Text is compared exactly, with case and blanks counting, so " abc" does not equal "abc".
  // Numbers are more lenient: " 10 " is above 9.5, and "+1001" is above "1e3", which is 1000. If
  // either side does not read as a number, as with "ten" or "0x10", neither order holds; "inf" is
  // above 1, while "nan" is neither above nor below it.
  const Case cases[] = {
      {Op::exists, "", "", true},
      {Op::exists, "", std::nullopt, false},
      {Op::missing, "", std::nullopt, true},
      {Op::missing, "", "x", false},
      {Op::equals, "abc", "abc", true},
      {Op::equals, "abc", "ABC", false},
      {Op::equals, "abc", " abc", false},
      {Op::equals, "", std::nullopt, false},
      {Op::not_equals, "abc", "abd", true},
      {Op::not_equals, "abc", "abc", false},
      {Op::not_equals, "abc", std::nullopt, false},
      {Op::contains, "", "anything", true},
      {Op::contains, "ken", "token", true},
      {Op::contains, "KEN", "token", false},
      {Op::contains, "", std::nullopt, false},
      {Op::greater_than, "9.5", " 10 ", true},
      {Op::greater_than, "9", "ten", false},
      {Op::greater_than, "1e3", "+1001", true},
      {Op::greater_than, "10", "9", false},
      {Op::greater_than, "1", "inf", true},
      {Op::greater_than, "1", "nan", false},
      {Op::greater_than, "1", "0x10", false},
      {Op::less_than, "10", "9", true},
      {Op::less_than, "-1.5e0", "-2", true},
      {Op::less_than, "x", "1", false},
      {Op::less_than, "1", "nan", false},
      {Op::less_than, "1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Condition condition{"v", c.op, c.value};
    std::optional<std::string_view> actual;
    if (c.actual) actual = *c.actual;
    SCOPED_TRACE(std::string(*api_core::json::to_compact(condition)) + " on " +
                 (c.actual ? *c.actual : "(not set)"));
    EXPECT_EQ(holds(condition, actual), c.held);
  }
}

TEST(FlowThousands, GroupsDigitsInThrees) {
  // The cases sit on both sides of the first comma, 999 and 1,000, and end at the largest 64-bit
  // value, whose 20 digits leave a leading group of two.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},         {100, "100"},           {999, "999"},
      {1000, "1,000"},  {10000, "10,000"},      {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(thousands(count), text) << count;
}

TEST(FlowTrace, EveryKindReadsBackAsWrittenWithItsTagFirst) {
  const Uuid step = *Uuid::parse("7f1c1a52-2c3b-4f5e-9a0d-1b2c3d4e5f60");
  api_core::run::RunResult result;
  result.name = "Login";
  result.status = api_core::run::RunStatus::passed;
  // Some values would break a careless writer: the item's text is itself JSON, so its quotes need
  // escaping, and the set value keeps its braces. Branch appears both with and without a tested
  // value.
  const Traced entries[] = {
      traced::Request{step, 1, result, {{"token", "t"}, {"code", "200"}}},
      traced::Branch{step, 0, Condition{"x", Op::less_than, "3"}, true, std::nullopt},
      traced::Branch{step, 2, Condition{"x", Op::equals, "3"}, false, "4"},
      traced::Loop{step, 0, "users", "user", 3},
      traced::Item{step, 0, 2, {"user", "{\"k\":true}"}},
      traced::Set{step, 3, {"v", "{{user}}"}},
      traced::Delay{step, 0, 250},
      traced::Stopped{"The flow stopped: Login failed."},
  };
  for (const Traced& entry : entries) {
    auto text = api_core::json::to_compact(entry);
    ASSERT_TRUE(text.has_value());
    SCOPED_TRACE(*text);
    // rfind with position 0 can match at the very start only, so this is a prefix test: the tag
    // has to be the first key.
    EXPECT_EQ(text->rfind("{\"kind\":\"" + std::string(kind_word(entry)) + "\"", 0), 0u);
    auto back = api_core::json::from_text<Traced>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, entry);
  }
  // "actual" is written even when none; reading takes it absent too, and refuses an unknown kind.
  EXPECT_NE(api_core::json::to_compact(entries[1])->find("\"actual\":null"), std::string::npos);
  // Here the tag comes after `step` and `depth`, so reading must not depend on its place. The
  // condition leaves out its `value` as well.
  auto absent = api_core::json::from_text<Traced>(
      R"({"step":"7f1c1a52-2c3b-4f5e-9a0d-1b2c3d4e5f60","depth":0,"kind":"branch",)"
      R"("condition":{"variable":"x","op":"missing"},"held":true})");
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(std::get<traced::Branch>(*absent).actual.has_value());
  auto unknown = api_core::json::from_text<Traced>(R"({"kind":"jump"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message().find("unknown variant `jump`"), std::string::npos)
      << unknown.error().message();
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::flow
