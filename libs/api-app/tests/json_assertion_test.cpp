// The named entry points for assertions and run statuses: the word and member matchers, the
// readers callers use for arguments and buffered members, and the member writers.

#include "api_app/json_assertion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;
using api_core::model::assertion::Assertion;
using api_core::model::assertion::AssertionTarget;
using api_core::model::assertion::Comparator;
using api_core::run::RunStatus;

// Returns a view and copies nothing, so the text must outlive the span; the callers here pass
// literals or views of them. It lets a test hand over bytes that are not valid UTF-8.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Turns either outcome into a string, the word or the error message, so one table can mix
// successes and failures. It serves targets and comparators, whose word() functions share a
// namespace.
template <class E>
std::string shown(const std::expected<E, engine::Error>& r) {
  if (!r) return r.error().message();
  return std::string(api_core::model::assertion::word(*r));
}

// Run statuses need an overload of their own because their word() lives in api_core::run. Overload
// resolution prefers this exact match to the template above.
std::string shown(const std::expected<RunStatus, engine::Error>& r) {
  if (!r) return r.error().message();
  return std::string(api_core::run::word(*r));
}

// Keeps three outcomes apart: an error gives its message, an absent list gives "none", and a
// present list gives its compact JSON, so an empty list reads "[]" and is not confused with
// "none".
std::string shown(const std::expected<std::optional<std::vector<Assertion>>, engine::Error>& r) {
  if (!r) return r.error().message();
  if (!*r) return "none";
  return engine::to_compact(**r).value();
}

// value() throws if the text does not parse, so a typing mistake in a test's input stops that test
// at once instead of passing for a reader's error.
nlohmann::json value_of(std::string_view text) {
  return engine::parse_value(text).value();
}
// The buffered form of the same JSON. The tests keep it apart from value_of because the two
// families of readers accept different input.
engine::Content content_of(std::string_view text) {
  return engine::parse_content(text).value();
}

// The order of the names is also the order of the variant indices, counted from 0: in the content
// readers 1 is `header` and 3 is `response_time`, while 5 is already out of range. Adding or
// moving a variant changes this text and the index rows below.
constexpr std::string_view kTargets =
    "expected one of `status`, `header`, `json_path`, `response_time`, `body`";
// With eight names the last valid index is 7, `not_exists`, and 8 is the first one refused.
constexpr std::string_view kComparators =
    "expected one of `equals`, `not_equals`, `contains`, `not_contains`, `greater_than`, "
    "`less_than`, `exists`, `not_exists`";
constexpr std::string_view kStatuses =
    "expected one of `running`, `passed`, `failed`, `errored`, `cancelled`";

// The word goes between the backticks exactly as given, so an empty word yields "unknown variant
// ``" and a quoted one keeps its quotes.
std::string unknown(std::string_view word, std::string_view expected) {
  return "unknown variant `" + std::string(word) + "`, " + std::string(expected);
}

TEST(AssertionFieldMatcher, NamesTheFourMembersAndSkipsEverythingElse) {
  struct Case {
    std::string_view name;
    AssertionField field;
  };
  // The match is exact: another case, a trailing space, an empty name and a byte that is not UTF-8
  // all give skip. There is no error outcome, which is why an unknown member does not make an
  // assertion fail to read.
  const Case cases[] = {
      {"target", AssertionField::target},         {"property", AssertionField::property},
      {"comparator", AssertionField::comparator}, {"expected", AssertionField::expected},
      {"Target", AssertionField::skip},           {"", AssertionField::skip},
      {"expected ", AssertionField::skip},        {"\xff", AssertionField::skip},
  };
  for (const Case& c : cases)
    EXPECT_EQ(assertion_field_from_bytes(bytes_of(c.name)), c.field) << c.name;
}

TEST(WordMatchers, BareWordsFromTextAndBytes) {
  struct Case {
    std::string_view what;
    std::string outcome;
    std::string expected;
  };
  // The outcomes are computed while the table is built, and the loop only compares them. The row
  // with bad bytes shows that an invalid byte does not cause a failure of another kind: 0xff is
  // replaced by U+FFFD, the bytes EF BF BD, and the result is reported as an unknown word.
  const Case cases[] = {
      {"target text", shown(assertion_target_variant_from_str("json_path")), "json_path"},
      {"target bytes", shown(assertion_target_variant_from_bytes(bytes_of("response_time"))),
       "response_time"},
      {"target upper case", shown(assertion_target_variant_from_str("Status")),
       unknown("Status", kTargets)},
      // A bare word is not JSON text: quotes are part of the word.
      {"target quoted", shown(assertion_target_variant_from_str("\"body\"")),
       unknown("\"body\"", kTargets)},
      {"target bad bytes", shown(assertion_target_variant_from_bytes(bytes_of("st\xff"))),
       unknown("st\xEF\xBF\xBD", kTargets)},
      {"comparator text", shown(assertion_comparator_variant_from_str("not_contains")),
       "not_contains"},
      {"comparator bytes", shown(assertion_comparator_variant_from_bytes(bytes_of("less_than"))),
       "less_than"},
      {"comparator kebab", shown(assertion_comparator_variant_from_str("not-equals")),
       unknown("not-equals", kComparators)},
      {"comparator empty", shown(assertion_comparator_variant_from_bytes(bytes_of(""))),
       unknown("", kComparators)},
      {"status text", shown(run_status_variant_from_str("errored")), "errored"},
      {"status bytes", shown(run_status_variant_from_bytes(bytes_of("cancelled"))), "cancelled"},
      {"status unknown", shown(run_status_variant_from_str("canceled")),
       unknown("canceled", kStatuses)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

TEST(WordReaders, ValueAndContentReadersDifferOnIndicesAndEmptyObjects) {
  struct Case {
    std::string_view what;
    std::string outcome;
    std::string expected;
  };
  // Both families take a plain string or an object with one member whose name is the word and
  // whose value is null. Only the content readers also take a number as variant index or an empty
  // object in place of null. read_run_status_from_str is different again: it parses JSON text, so
  // quotes are required and spaces around them are allowed. Its errors carry a position: "done"
  // with its quotes ends at column 6, and in "passed" 1 the stray digit is at column 10.
  const Case cases[] = {
      {"target value", shown(read_assertion_target_from_value(value_of(R"("header")"))), "header"},
      {"target value object",
       shown(assertion_target_variant_from_value(value_of(R"({"body":null})"))), "body"},
      {"target value index", shown(read_assertion_target_from_value(value_of("1"))),
       "invalid type: integer `1`, expected string or map"},
      {"target content index", shown(read_assertion_target_from_content(content_of("1"))),
       "header"},
      {"target content variant index",
       shown(assertion_target_variant_from_content(content_of("3"))), "response_time"},
      {"target content past last", shown(read_assertion_target_from_content(content_of("5"))),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"target content empty object",
       shown(read_assertion_target_from_content(content_of(R"({"status":{}})"))), "status"},
      {"target value empty object",
       shown(read_assertion_target_from_value(value_of(R"({"status":{}})"))),
       "invalid type: map, expected unit"},
      {"target content unknown", shown(read_assertion_target_from_content(content_of(R"("Body")"))),
       unknown("Body", kTargets)},
      {"comparator value", shown(read_assertion_comparator_from_value(value_of(R"("exists")"))),
       "exists"},
      {"comparator value index", shown(assertion_comparator_variant_from_value(value_of("7"))),
       "invalid type: integer `7`, expected string or map"},
      {"comparator content index", shown(read_assertion_comparator_from_content(content_of("7"))),
       "not_exists"},
      {"comparator content past last",
       shown(assertion_comparator_variant_from_content(content_of("8"))),
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"comparator value unknown",
       shown(read_assertion_comparator_from_value(value_of(R"("greater-than")"))),
       unknown("greater-than", kComparators)},
      {"status value", shown(read_run_status_from_value(value_of(R"("passed")"))), "passed"},
      {"status value object", shown(run_status_variant_from_value(value_of(R"({"failed":null})"))),
       "failed"},
      {"status value index", shown(read_run_status_from_value(value_of("2"))),
       "invalid type: integer `2`, expected string or map"},
      {"status content index", shown(read_run_status_from_content(content_of("2"))), "failed"},
      {"status content variant", shown(run_status_variant_from_content(content_of(R"("running")"))),
       "running"},
      {"status content past last", shown(run_status_variant_from_content(content_of("5"))),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"status text", shown(read_run_status_from_str(" \"errored\" ")), "errored"},
      {"status text unknown", shown(read_run_status_from_str(R"("done")")),
       unknown("done", kStatuses) + " at line 1 column 6"},
      {"status text after", shown(read_run_status_from_str(R"("passed" 1)")),
       "trailing characters at line 1 column 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

TEST(AssertionReaders, OneAssertionFromBufferedMembers) {
  // Members may come in any order, the unknown "x" is ignored, and the missing property becomes an
  // empty string.
  auto a = read_assertion_from_content(
      content_of(R"({"comparator":"equals","target":"status","expected":"200","x":1})"));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(*a, (Assertion{AssertionTarget::status, "", Comparator::equals, "200"}));

  // The array form goes by position: target, property, comparator, expected. Here 1 is header and
  // 2 is contains, counted from 0 in their word lists, and the missing fourth element becomes an
  // empty string.
  auto indexed = read_assertion_from_content(content_of(R"([1,"Accept",2])"));
  ASSERT_TRUE(indexed.has_value()) << indexed.error().message();
  EXPECT_EQ(*indexed, (Assertion{AssertionTarget::header, "Accept", Comparator::contains, ""}));

  // The number reported is the position of the first required element that is missing, not the
  // array's length. The array has one element; property at position 1 may be left out, but the
  // comparator at position 2 may not, hence 2.
  EXPECT_EQ(read_assertion_from_content(content_of(R"(["status"])")).error().message(),
            "invalid length 2, expected struct Assertion with 4 elements");
  // For an array that is too long the number is its real length, 5.
  EXPECT_EQ(
      read_assertion_from_content(content_of(R"(["status","","equals","","x"])")).error().message(),
      "invalid length 5, expected 4 elements in sequence");
  // A repeated member is an error even though both values are valid, so neither the first nor the
  // last one wins.
  EXPECT_EQ(read_assertion_from_content(
                content_of(R"({"target":"status","comparator":"equals","target":"body"})"))
                .error()
                .message(),
            "duplicate field `target`");
}

TEST(AssertionReaders, SendArgumentGivesNoneAListOrTheFirstFailure) {
  struct Case {
    const char* input;
    std::string expected;
  };
  // null and [] must stay distinct, as no list and an empty list. Elements may mix the object and
  // array forms, and what is written back is the object form with all four members, the defaults
  // filled in. An object or a string in place of the list is refused, even when the object would
  // be a valid assertion by itself.
  const Case cases[] = {
      {"null", "none"},
      {"[]", "[]"},
      {R"([{"target":"status","comparator":"equals","expected":"200"},["body","","contains","ok"]])",
       R"([{"target":"status","property":"","comparator":"equals","expected":"200"},)"
       R"({"target":"body","property":"","comparator":"contains","expected":"ok"}])"},
      // One bad element fails the whole list.
      {R"([{"target":"status","comparator":"equals"},{"target":"status","comparator":"equals","expected":200}])",
       "invalid type: integer `200`, expected a string"},
      {R"([{"target":"status"}])", "missing field `comparator`"},
      {R"([["status",""]])", "invalid length 2, expected struct Assertion with 4 elements"},
      {R"({"target":"status","comparator":"equals"})", "invalid type: map, expected a sequence"},
      {R"("status")", "invalid type: string \"status\", expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(read_optional_assertions_from_value(value_of(c.input))), c.expected) << c.input;
  }
}

TEST(AssertionWriters, AssertionsMemberInCompactTextAndInAValueTree) {
  const std::vector<Assertion> list{
      {AssertionTarget::status, "", Comparator::equals, "200"},
      {AssertionTarget::header, "Content-Type", Comparator::exists, ""},
  };

  std::string out;
  // The flag selects the layout: false gives compact text here, and true gives the indented text
  // in the run status test below.
  engine::TextWriter w(out, false);
  w.begin_object();
  w.key("name");
  w.string("n");
  // The call writes the key as well as the list, so it belongs between begin_object and
  // end_object. The comma after "name" appears without any help from the caller.
  compact_assertions_field(w, list);
  w.end_object();
  EXPECT_EQ(
      out,
      R"({"name":"n","assertions":[{"target":"status","property":"","comparator":"equals","expected":"200"},)"
      R"({"target":"header","property":"Content-Type","comparator":"exists","expected":""}]})");

  std::string empty;
  engine::TextWriter e(empty, false);
  e.begin_object();
  // An empty list still produces the member, as [], and as the first member it gets no comma
  // before it.
  compact_assertions_field(e, {});
  e.end_object();
  EXPECT_EQ(empty, R"({"assertions":[]})");

  nlohmann::json started;  // null: the writer starts the object
  // The members come out in alphabetical order here, while the text writer keeps target, property,
  // comparator, expected. nlohmann::json stores an object's members sorted by key, so the two
  // outputs cannot be compared as strings.
  value_assertions_field(started, list);
  EXPECT_EQ(
      engine::compact(started),
      R"({"assertions":[{"comparator":"equals","expected":"200","property":"","target":"status"},)"
      R"({"comparator":"exists","expected":"","property":"Content-Type","target":"header"}]})");

  // A member that is already there is replaced whatever its type, here the number 1, and the other
  // members stay. first(1) is a view of the list's first element, so only the status assertion is
  // written.
  nlohmann::json object = value_of(R"({"assertions":1,"id":"x"})");
  value_assertions_field(object, std::span<const Assertion>(list).first(1));
  EXPECT_EQ(
      engine::compact(object),
      R"({"assertions":[{"comparator":"equals","expected":"200","property":"","target":"status"}],"id":"x"})");
}

TEST(RunStatusWriters, StatusMemberInAValueTreeAndInPrettyText) {
  // The old status is overwritten, so the object never holds two, and "name" is left alone.
  nlohmann::json object = value_of(R"({"name":"r","status":"running"})");
  value_run_status_field(object, RunStatus::cancelled);
  EXPECT_EQ(engine::compact(object), R"({"name":"r","status":"cancelled"})");

  std::string out;
  engine::TextWriter w(out, true);
  w.begin_object();
  w.key("name");
  w.string("r");
  // As with the assertions, the writer supplies the key, the comma and the line break itself. The
  // pretty layout indents by two spaces and puts one space after the colon.
  pretty_run_status_field(w, RunStatus::passed);
  w.end_object();
  EXPECT_EQ(out, "{\n  \"name\": \"r\",\n  \"status\": \"passed\"\n}");
}

}  // namespace
}  // namespace api_app::json
