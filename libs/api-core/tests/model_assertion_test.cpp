// Assertions: the words of targets and comparators, the display name of each kind of check, and
// the JSON form through each reader kind (JSON text with places, a value tree parsed from the same
// text, buffered content parsed from it) and each writer style.

#include "api_core/model/assertion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_core/json/document.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using api_core::model::assertion::Assertion;
using api_core::model::assertion::AssertionTarget;
using api_core::model::assertion::Comparator;

// A read assertion shown as the compact writer writes it, or the failure's display text.
std::string shown(const std::expected<Assertion, json::Error>& r) {
  // Success and failure both become one string, so a table row can hold either outcome. A success
  // is written out again with its four members in declared order, which makes defaults visible as
  // empty texts and hides the order of the input.
  if (!r) return r.error().message();
  return json::to_compact(*r).value();
}

std::string via_text(std::string_view input) {
  return shown(json::from_text<Assertion>(input));
}

// The prefix keeps a sample that is not JSON at all apart from one that is JSON but no assertion.
// No row in the tables below expects it, so a mistyped sample fails instead of passing as a
// refusal.
std::string via_value(std::string_view input) {
  auto v = json::parse_value(input);
  if (!v) return "unparsed: " + v.error().message();
  return shown(json::from_value<Assertion>(*v));
}

// Buffered content goes through its own parser and reader. Unlike a value tree it keeps repeated
// members and their order, so its outcomes can differ from those of `via_value`.
std::string via_content(std::string_view input) {
  auto c = json::parse_content(input);
  if (!c) return "unparsed: " + c.error().message();
  return shown(json::from_content<Assertion>(*c));
}

std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}

// --- words ---------------------------------------------------------------------------------

TEST(AssertionWords, EveryTargetAndComparatorReadsAndWritesAsItsWord) {
  struct Case {
    std::string_view word;
    AssertionTarget target;
  };
  const Case targets[] = {
      {"status", AssertionTarget::status},       {"header", AssertionTarget::header},
      {"json_path", AssertionTarget::json_path}, {"response_time", AssertionTarget::response_time},
      {"body", AssertionTarget::body},
  };
  // The table has to be as long as the list of words, so a target added to the list fails here
  // until it has a row. ASSERT stops the test at this point, before the rows are tried.
  ASSERT_EQ(api_core::model::assertion::target_words().size(), std::size(targets));
  for (const Case& c : targets) {
    const std::string text = "\"" + std::string(c.word) + "\"";
    // The result is compared as a whole: one that holds an error is simply unequal to the target,
    // and the word is printed. Calling `value()` on it would throw instead.
    EXPECT_EQ(json::from_text<AssertionTarget>(text), c.target) << c.word;
    EXPECT_EQ(json::to_compact(c.target).value(), text);
    EXPECT_EQ(api_core::model::assertion::word(c.target), c.word);
  }

  struct ComparatorCase {
    std::string_view word;
    Comparator comparator;
  };
  const ComparatorCase comparators[] = {
      {"equals", Comparator::equals},
      {"not_equals", Comparator::not_equals},
      {"contains", Comparator::contains},
      {"not_contains", Comparator::not_contains},
      {"greater_than", Comparator::greater_than},
      {"less_than", Comparator::less_than},
      {"exists", Comparator::exists},
      {"not_exists", Comparator::not_exists},
  };
  // The same guard for comparators: a new word without a row in the table stops the test here.
  ASSERT_EQ(api_core::model::assertion::comparator_words().size(), std::size(comparators));
  for (const ComparatorCase& c : comparators) {
    const std::string text = "\"" + std::string(c.word) + "\"";
    EXPECT_EQ(json::from_text<Comparator>(text), c.comparator) << c.word;
    EXPECT_EQ(json::to_compact(c.comparator).value(), text);
    EXPECT_EQ(api_core::model::assertion::word(c.comparator), c.word);
  }
}

// --- display names -------------------------------------------------------------------------

TEST(AssertionName, NamesTheSubjectThePhraseTheValueAndTheUnit) {
  struct Case {
    Assertion assertion;
    std::string_view name;
  };
  using T = AssertionTarget;
  using C = Comparator;
  // The name is put together from the subject, the phrase for the comparator, the expected value
  // and, for response times, the unit: `Response time` + `is less than` + `500` + `ms`. The first
  // value in a row is the target, then come property, comparator and expected text, the same order
  // as in the array form of the JSON.
  const Case cases[] = {
      {{T::status, "", C::equals, "200"}, "Status equals 200"},
      {{T::header, "Content-Type", C::contains, "json"}, "Header Content-Type contains json"},
      {{T::response_time, "", C::less_than, "500"}, "Response time is less than 500 ms"},
      {{T::json_path, "$.id", C::exists, ""}, "JSON $.id exists"},
      {{T::body, "", C::not_equals, "x"}, "Body does not equal x"},
      {{T::body, "", C::not_contains, "error"}, "Body does not contain error"},
      {{T::status, "", C::greater_than, "199"}, "Status is greater than 199"},
      {{T::json_path, "$.items[0]", C::not_exists, "ignored"}, "JSON $.items[0] does not exist"},
      {{T::response_time, "", C::greater_than, "10"}, "Response time is greater than 10 ms"},
      // The property is ignored by targets that do not address anything.
      {{T::status, "ignored", C::equals, "204"}, "Status equals 204"},
      // Neither the expected value nor the unit belongs to an existence check.
      {{T::response_time, "", C::exists, "500"}, "Response time exists"},
      {{T::response_time, "", C::not_exists, ""}, "Response time does not exist"},
      {{T::status, "", C::exists, ""}, "Status exists"},
      // Empty texts keep their blanks.
      {{T::header, "", C::equals, "x"}, "Header  equals x"},
      {{T::status, "", C::equals, ""}, "Status equals "},
      {{T::response_time, "", C::equals, ""}, "Response time equals  ms"},
      // Values are used verbatim.
      {{T::body, "", C::contains, " \"quoted\" "}, "Body contains  \"quoted\" "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.assertion.name(), c.name);
}

// --- reading -------------------------------------------------------------------------------

struct ReadCase {
  // The two nullptr defaults form a chain: a missing content outcome takes the value outcome, and
  // a missing value outcome takes the text outcome without its place. A row thus spells out just
  // the readers that differ.
  const char* input;
  const char* text;     // from JSON text
  const char* value;    // from a value tree; nullptr: the text outcome without its place
  const char* content;  // from buffered content; nullptr: the value outcome
};

// Runs one input through the three readers and compares each with its own outcome.
void check(const ReadCase& c) {
  SCOPED_TRACE(c.input);
  // The value outcome is settled first because the content outcome may fall back on it. With both
  // left as nullptr, one text serves all three readers, and the place is checked for JSON text
  // alone, since neither a tree nor buffered content reports one.
  const std::string value = c.value ? c.value : without_place(c.text);
  const std::string content = c.content ? c.content : value;
  EXPECT_EQ(via_text(c.input), c.text);
  EXPECT_EQ(via_value(c.input), value);
  EXPECT_EQ(via_content(c.input), content);
}

// These are complete outputs, with members that were left out filled in as empty texts, because
// `shown` compares what the compact writer makes of the result and not the input.
constexpr const char* kStatusExists =
    R"({"target":"status","property":"","comparator":"exists","expected":""})";
constexpr const char* kStatus200 =
    R"({"target":"status","property":"","comparator":"equals","expected":"200"})";
constexpr const char* kHeaderJson =
    R"({"target":"header","property":"Content-Type","comparator":"contains","expected":"json"})";

TEST(AssertionRead, ObjectFormTakesDefaultsAndSkipsUnknownMembers) {
  // `property` and `expected` may be missing and become empty. Members may come in another order,
  // and an unknown member is skipped together with its whole nested value. In the last row the
  // capital letter makes `Expected` such an unknown member, so `expected` keeps its default.
  const ReadCase cases[] = {
      {R"({"target": "status", "comparator": "exists"})", kStatusExists, nullptr, nullptr},
      {R"({"target": "status", "comparator": "equals", "expected": "200"})", kStatus200, nullptr,
       nullptr},
      {R"({"expected":"json","comparator":"contains","property":"Content-Type","target":"header"})",
       kHeaderJson, nullptr, nullptr},
      {R"({"target":"status","extra":{"a":[1,null]},"comparator":"equals","expected":"200"})",
       kStatus200, nullptr, nullptr},
      // Only the exact names are members.
      {R"({"target":"status","comparator":"equals","Expected":"200"})",
       R"({"target":"status","property":"","comparator":"equals","expected":""})", nullptr,
       nullptr},
  };
  for (const ReadCase& c : cases) check(c);
}

TEST(AssertionRead, ObjectFormRefusesMissingWrongAndNullMembers) {
  // The column tells when a fault is noticed. A missing member is known at the closing brace,
  // column 35 in the first row, and a wrong word or type at the last character of the value: the
  // `200` ends at column 55. Null counts as a wrong type and not as absence, even for `property`,
  // which may be left out. A null `target` fails on its first character in JSON text, so that row
  // needs its own wording for the value tree.
  const ReadCase cases[] = {
      {R"({"target": "body", "property": "x"})", "missing field `comparator` at line 1 column 35",
       nullptr, nullptr},
      {R"({"comparator":"equals"})", "missing field `target` at line 1 column 23", nullptr,
       nullptr},
      // The first missing member in declaration order is named.
      {"{}", "missing field `target` at line 1 column 2", nullptr, nullptr},
      {R"({"target":"Status","comparator":"equals"})",
       "unknown variant `Status`, expected one of `status`, `header`, `json_path`, "
       "`response_time`, `body` at line 1 column 18",
       nullptr, nullptr},
      {R"({"target":"status","comparator":"not-equals"})",
       "unknown variant `not-equals`, expected one of `equals`, `not_equals`, `contains`, "
       "`not_contains`, `greater_than`, `less_than`, `exists`, `not_exists` at line 1 column 44",
       nullptr, nullptr},
      {R"({"target":"status","comparator":"greater-than"})",
       "unknown variant `greater-than`, expected one of `equals`, `not_equals`, `contains`, "
       "`not_contains`, `greater_than`, `less_than`, `exists`, `not_exists` at line 1 column 46",
       nullptr, nullptr},
      {R"({"target":"status","comparator":"equals","expected":200})",
       "invalid type: integer `200`, expected a string at line 1 column 55", nullptr, nullptr},
      {R"({"target":"status","comparator":"equals","expected":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 56", nullptr, nullptr},
      {R"({"target":"header","property":null,"comparator":"exists"})",
       "invalid type: null, expected a string at line 1 column 34", nullptr, nullptr},
      {R"({"target":null,"comparator":"exists"})", "expected value at line 1 column 11",
       "invalid type: null, expected string or map", nullptr},
      {R"({"target":"status","comparator":"equals","expected":null})",
       "invalid type: null, expected a string at line 1 column 56", nullptr, nullptr},
      {"5", "invalid type: integer `5`, expected struct Assertion at line 1 column 1", nullptr,
       nullptr},
      {R"("status")",
       "invalid type: string \"status\", expected struct Assertion at line 1 column 8", nullptr,
       nullptr},
  };
  for (const ReadCase& c : cases) check(c);
}

// The repeat is noticed when the second name has been read, before its value: column 49 is the
// closing quote of the second `target`. In a value tree the earlier occurrence is already gone, so
// that reader succeeds with `body`.
TEST(AssertionRead, RepeatedMemberFailsWhereTheReaderSeesBoth) {
  // A value tree keeps only the later occurrence; text and buffered content see both.
  check({R"({"target":"status","comparator":"equals","target":"body"})",
         "duplicate field `target` at line 1 column 49",
         R"({"target":"body","property":"","comparator":"equals","expected":""})",
         "duplicate field `target`"});
  // A member with a default is held to the same rule: a second `expected` is refused and does not
  // overwrite the first, except in the tree, where `2` is the one that remains.
  check({R"({"target":"status","comparator":"equals","expected":"1","expected":"2"})",
         "duplicate field `expected` at line 1 column 66",
         R"({"target":"status","property":"","comparator":"equals","expected":"2"})",
         "duplicate field `expected`"});
}

TEST(AssertionRead, ArrayFormInMemberOrderWithTheLastLeftOff) {
  // The position decides which member an element belongs to, so just the last one can be left off;
  // a gap in the middle cannot be expressed and null does not stand in for one. The number in
  // `invalid length` is the position of the first required member that is missing, not the count
  // of elements: `["status"]` has one element but reports 2, because position 1 falls back to an
  // empty property. With five elements, JSON text stops at the start of the extra one, column 29,
  // while the other two readers give the full length.
  const ReadCase cases[] = {
      {R"(["header","Content-Type","contains","json"])", kHeaderJson, nullptr, nullptr},
      {R"(["status","","exists"])", kStatusExists, nullptr, nullptr},
      // Fewer than three elements end before the required comparator, at position 2.
      {R"(["status"])",
       "invalid length 2, expected struct Assertion with 4 elements at line 1 column 10", nullptr,
       nullptr},
      {R"(["status",""])",
       "invalid length 2, expected struct Assertion with 4 elements at line 1 column 13", nullptr,
       nullptr},
      {"[]", "invalid length 0, expected struct Assertion with 4 elements at line 1 column 2",
       nullptr, nullptr},
      {R"(["status","","equals","200","more"])", "trailing characters at line 1 column 29",
       "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {R"(["status",null,"equals"])", "invalid type: null, expected a string at line 1 column 14",
       nullptr, nullptr},
  };
  for (const ReadCase& c : cases) check(c);
}

TEST(AssertionRead, WordsAsObjectsAndIndicesByReaderKind) {
  // An index counts from 0 in the order of the words, so target 4 is `body` and comparator 6 is
  // `exists`. The first index out of range is 5 for targets and 8 for comparators, and changing
  // the order of the words would change what an index means. In JSON text a number fails on its
  // first character, column 11 for `target`, because a word has to begin with a quote or a brace.
  // An object naming a word must have exactly one member, so `{}` and two members are both
  // refused.
  const ReadCase cases[] = {
      // A one-member object holding null names the word in every reader.
      {R"({"target":{"status":null},"comparator":{"exists":null}})", kStatusExists, nullptr,
       nullptr},
      // Only buffered content takes `{}` for the null beside the word, and an index for the word.
      {R"({"target":{"status":{}},"comparator":"exists"})",
       "invalid type: map, expected unit at line 1 column 20", "invalid type: map, expected unit",
       kStatusExists},
      // A value tree hands its members over in name order, so `comparator` fails first there.
      {R"({"target":0,"comparator":6})", "expected value at line 1 column 11",
       "invalid type: integer `6`, expected string or map", kStatusExists},
      {R"({"target":4,"comparator":7})", "expected value at line 1 column 11",
       "invalid type: integer `7`, expected string or map",
       R"({"target":"body","property":"","comparator":"not_exists","expected":""})"},
      {R"({"target":5,"comparator":"equals"})", "expected value at line 1 column 11",
       "invalid type: integer `5`, expected string or map",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"target":"status","comparator":8})", "expected value at line 1 column 33",
       "invalid type: integer `8`, expected string or map",
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"target":{"status":1},"comparator":"equals"})",
       "invalid type: integer `1`, expected unit at line 1 column 21",
       "invalid type: integer `1`, expected unit", nullptr},
      {R"({"target":{},"comparator":"equals"})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"target":{"status":null,"body":null},"comparator":"equals"})",
       "expected value at line 1 column 24", "invalid value: map, expected map with a single key",
       nullptr},
  };
  for (const ReadCase& c : cases) check(c);
}

// --- writing -------------------------------------------------------------------------------

TEST(AssertionWrite, AllFourMembersInEachWriterStyle) {
  // The expected text holds a quote and a backslash, so each writer has to escape both: the value
  // `a"b\c` appears in JSON as `a\"b\\c`.
  const Assertion a{AssertionTarget::json_path, "$.name", Comparator::equals, "a\"b\\c"};
  EXPECT_EQ(
      json::to_compact(a).value(),
      R"({"target":"json_path","property":"$.name","comparator":"equals","expected":"a\"b\\c"})");
  EXPECT_EQ(json::to_pretty(a).value(),
            "{\n"
            "  \"target\": \"json_path\",\n"
            "  \"property\": \"$.name\",\n"
            "  \"comparator\": \"equals\",\n"
            "  \"expected\": \"a\\\"b\\\\c\"\n"
            "}");
  // A value tree keeps its members in name order.
  EXPECT_EQ(
      json::compact(json::to_value(a).value()),
      R"({"comparator":"equals","expected":"a\"b\\c","property":"$.name","target":"json_path"})");

  // Empty texts are still written.
  const Assertion empty{AssertionTarget::status, "", Comparator::not_exists, ""};
  // Both empty members are written although a reader would fill them in, so the output has the
  // same four members for each assertion, even for an existence check that does not use the
  // expected text.
  EXPECT_EQ(json::to_compact(empty).value(),
            R"({"target":"status","property":"","comparator":"not_exists","expected":""})");
  EXPECT_EQ(json::compact(json::to_value(empty).value()),
            R"({"comparator":"not_exists","expected":"","property":"","target":"status"})");
}

TEST(AssertionWrite, WrittenTextReadsBackInEveryReader) {
  // The empty property is part of the round trip: it has to come back as an empty text and compare
  // equal, together with both words and the value.
  const Assertion a{AssertionTarget::response_time, "", Comparator::less_than, "500"};
  const std::string text = json::to_compact(a).value();
  EXPECT_EQ(json::from_text<Assertion>(text), a);
  // This way uses no JSON text at all: the tree is built from the assertion and read directly,
  // with its members in name order, so the comparator is met before the target.
  EXPECT_EQ(json::from_value<Assertion>(json::to_value(a).value()), a);
  EXPECT_EQ(json::from_content<Assertion>(json::parse_content(text).value()), a);
  // The pretty form differs from the compact one in blanks and line breaks, and the text reader
  // has to skip them and arrive at the same assertion.
  EXPECT_EQ(json::from_text<Assertion>(json::to_pretty(a).value()), a);
}

}  // namespace
