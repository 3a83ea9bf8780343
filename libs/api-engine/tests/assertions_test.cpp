// Assertions against responses: what each target reads from the response, how each comparator
// judges it and the exact texts of the results, the JSON path syntax, number reading, bodies that
// are missing, spooled or not JSON, and resolving an assertion's texts before it is checked.

#include "api_engine/assertions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/document.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
namespace json = api_core::json;
namespace body = api_core::http::body;
using api_core::http::headers::HeaderName;
using api_core::http::headers::HeaderValue;
using api_core::http::message::Response;
using api_core::model::assertion::Assertion;
using api_core::model::assertion::AssertionTarget;
using api_core::model::assertion::Comparator;
using api_core::run::AssertionResult;
using api_engine::assertions::check;
using api_engine::assertions::Index;
using api_engine::assertions::Key;
using api_engine::assertions::Step;

// A result on one line, so that a failing case shows what differs.
std::string shown(const AssertionResult& r) {
  // A text that is present is quoted and an absent one is a bare none, so an empty text, an absent
  // text and the word "none" all look different in a comparison.
  auto text = [](const std::optional<std::string>& t) { return t ? '"' + *t + '"' : "none"; };
  return '"' + r.name + "\" " + (r.passed ? "passed" : "failed") + ", expected " +
         text(r.expected) + ", actual " + text(r.actual) + ", message " + text(r.message);
}
// Comparing lists of these lines gives a readable difference when a test that expects several
// results fails.
std::vector<std::string> shown(const std::vector<AssertionResult>& results) {
  std::vector<std::string> out;
  for (const AssertionResult& r : results) out.push_back(shown(r));
  return out;
}

// A passing result carries no expected value, actual value or message. As whole lines are
// compared, leaving one of them filled in would fail the test.
std::string pass(std::string name) {
  return shown({std::move(name), true, {}, {}, {}});
}
// A comparison that was made and did not hold: it shows its values and has no message. The
// expected value is absent for exists and not_exists, which compare with nothing.
std::string fail(std::string name, std::optional<std::string> expected,
                 std::optional<std::string> actual) {
  return shown({std::move(name), false, std::move(expected), std::move(actual), {}});
}
// A check that could not be judged at all: it has only a message, with neither value filled in.
std::string refused(std::string name, std::string message) {
  return shown({std::move(name), false, {}, {}, std::move(message)});
}

// Renders the complete result, so each table row checks the name, the outcome and all three
// optional texts in one comparison.
std::string checked(const Assertion& assertion, const Response& response) {
  return shown(check(assertion, response));
}

// Copies the view byte for byte, so text that is not valid UTF-8 reaches the check as written.
body::Body bytes_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

Response response_with_body(std::string_view text) {
  Response r;
  r.status = 200;
  r.body = bytes_body(text);
  return r;
}

// Every comparator against the same actual value: the status 200.
TEST(AssertionStatus, EachComparatorJudgesTheStatusCodeWithExactTexts) {
  struct Case {
    Comparator comparator;
    std::string expected;
    std::string want;
  };
  // When both sides read as numbers, equality is numeric: "200.0", " 200 " and "2e2" all equal
  // 200, while the result's name keeps the text as typed. Contains works on the text, so "2e2" is
  // not found in "200". NaN is a number, so comparing with it fails in the ordinary way; "abc" and
  // the empty text are not, so those are refused.
  const Case cases[] = {
      {Comparator::equals, "200", pass("Status equals 200")},
      {Comparator::equals, "200.0", pass("Status equals 200.0")},
      {Comparator::equals, " 200 ", pass("Status equals  200 ")},
      {Comparator::equals, "2e2", pass("Status equals 2e2")},
      {Comparator::equals, "+2.00E+02", pass("Status equals +2.00E+02")},
      {Comparator::equals, "201", fail("Status equals 201", "201", "200")},
      {Comparator::equals, "OK", fail("Status equals OK", "OK", "200")},
      {Comparator::not_equals, "201", pass("Status does not equal 201")},
      {Comparator::not_equals, "200.00", fail("Status does not equal 200.00", "200.00", "200")},
      {Comparator::contains, "20", pass("Status contains 20")},
      {Comparator::contains, "2e2", fail("Status contains 2e2", "2e2", "200")},
      {Comparator::not_contains, "3", pass("Status does not contain 3")},
      {Comparator::not_contains, "00", fail("Status does not contain 00", "00", "200")},
      {Comparator::greater_than, "199.5", pass("Status is greater than 199.5")},
      {Comparator::greater_than, "200", fail("Status is greater than 200", "200", "200")},
      {Comparator::greater_than, "-inf", pass("Status is greater than -inf")},
      {Comparator::greater_than, "abc",
       refused("Status is greater than abc", "200 and abc are not both numbers")},
      {Comparator::less_than, "1e3", pass("Status is less than 1e3")},
      {Comparator::less_than, "NaN", fail("Status is less than NaN", "NaN", "200")},
      {Comparator::less_than, "", refused("Status is less than ", "200 and  are not both numbers")},
      {Comparator::exists, "ignored", pass("Status exists")},
      {Comparator::not_exists, "ignored", fail("Status does not exist", std::nullopt, "200")},
  };
  // One response serves all the rows, since check takes it by const reference.
  Response response;
  response.status = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Assertion a{AssertionTarget::status, "", c.comparator, c.expected};
    EXPECT_EQ(checked(a, response), c.want);
  }
}

TEST(AssertionNumbers, NotANumberEqualsNothingAndTextsThatAreNotNumbersCompareAsBytes) {
  struct Case {
    std::string header;  // the actual value
    Comparator comparator;
    std::string expected;
    bool passed;
  };
  // "1e400" overflows to infinity and so equals "inf", and "1e-400" underflows to zero. "0x10" is
  // not a number, so it is compared as text: it equals itself but not "16". Around real numbers
  // white space is ignored, so "\t12\n" is 12, which is above 11.99 but not below " 1.2e1 ".
  const Case cases[] = {
      {"NaN", Comparator::equals, "NaN", false},
      {"nan", Comparator::not_equals, "nan", true},
      {"inf", Comparator::equals, "Infinity", true},
      {"-0", Comparator::equals, "0", true},
      {"1e400", Comparator::equals, "inf", true},
      {"1e-400", Comparator::equals, "0", true},
      {"0x10", Comparator::equals, "16", false},
      {"0x10", Comparator::equals, "0x10", true},
      {"abc ", Comparator::equals, "abc", false},  // not numbers: no trimming
      {"1_000", Comparator::greater_than, "1", false},
      {"\t12\n", Comparator::greater_than, "11.99", true},
      {"12", Comparator::less_than, " 1.2e1 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " vs " + c.expected);
    Response response;
    response.headers.append(HeaderName::literal("X-Value"), HeaderValue::literal_bytes(c.header));
    const Assertion a{AssertionTarget::header, "X-Value", c.comparator, c.expected};
    // Only the outcome is compared, so an ordinary failure and a refusal look the same here. The
    // "1_000" row is a refusal, as that text is not a number.
    EXPECT_EQ(check(a, response).passed, c.passed);
  }
}

TEST(AssertionNumberReading, AcceptsTheDecimalSyntaxAndTheWordsOnly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  // " 1" and "1 " are refused, so the reader itself does not trim; the white space that
  // comparisons tolerate has to be removed before it is called. An exponent too long for any
  // integer type must still give infinity. The last row is a digit outside ASCII, which is not
  // accepted.
  const Case cases[] = {
      {"200", 200.0},
      {"+200", 200.0},
      {"-1.5", -1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.e2", 100.0},
      {"2E+2", 200.0},
      {"25e-1", 2.5},
      {"007", 7.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"1e99999999999999999999", kInf},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"+-1", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1,5", std::nullopt},
      {"١", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(api_engine::assertions::read_number(c.text), c.want);
  }
  // NaN never equals itself, so it cannot sit in the table above and is checked with isnan.
  const auto nan = api_engine::assertions::read_number("-nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // The smallest positive double. It must survive as a subnormal value, whereas "1e-400" in the
  // table is too small for any double and becomes zero.
  const auto tiny = api_engine::assertions::read_number("5e-324");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_GT(*tiny, 0.0);
  EXPECT_EQ(api_engine::assertions::read_number("-0").value(), 0.0);
  // -0.0 equals 0.0, so the line above cannot see the sign; only the sign bit shows that it was
  // kept.
  EXPECT_TRUE(std::signbit(api_engine::assertions::read_number("-0").value()));
}

TEST(AssertionHeader, FindsTheFirstHeaderOfTheNameIgnoringAsciiCase) {
  Response response;
  // 0xFF never occurs in valid UTF-8, so showing this value as text must put the replacement
  // character U+FFFD, bytes EF BF BD, in its place.
  const std::vector<std::uint8_t> broken{'a', 0xFF, 'b'};
  response.headers.append(HeaderName::literal("Content-Type"),
                          HeaderValue::literal_bytes("application/json"));
  // The same name twice, in different case. A lookup must give "one", the first added, whichever
  // spelling is asked for.
  response.headers.append(HeaderName::literal("X-Dup"), HeaderValue::literal_bytes("one"));
  response.headers.append(HeaderName::literal("x-dup"), HeaderValue::literal_bytes("two"));
  // The spaces serve two rows: equals "7" holds because numbers are compared without them, and
  // contains "7 " holds because the text itself still has them.
  response.headers.append(HeaderName::literal("X-Count"), HeaderValue::literal_bytes(" 7 "));
  response.headers.append(HeaderName::literal("X-Broken"), HeaderValue::literal_bytes(broken));
  struct Case {
    std::string property;
    Comparator comparator;
    std::string expected;
    std::string want;
  };
  // The literal with the replacement character is split before "b" because a hex escape takes in
  // as many hex digits as follow, and b is one of them. Names repeat the property in the case it
  // was written in, not the case of the header found.
  const Case cases[] = {
      {"content-type", Comparator::equals, "application/json",
       pass("Header content-type equals application/json")},
      {"CONTENT-TYPE", Comparator::contains, "json", pass("Header CONTENT-TYPE contains json")},
      {"X-DUP", Comparator::equals, "two", fail("Header X-DUP equals two", "two", "one")},
      {"x-count", Comparator::equals, "7", pass("Header x-count equals 7")},
      {"x-count", Comparator::contains, "7 ", pass("Header x-count contains 7 ")},
      {"X-Broken", Comparator::equals,
       "a\xEF\xBF\xBD"
       "b",
       pass("Header X-Broken equals a\xEF\xBF\xBD"
            "b")},
      // The property is not trimmed: it must name the header exactly.
      {" X-Dup", Comparator::exists, "", fail("Header  X-Dup exists", std::nullopt, "nothing")},
      {"Content_Type", Comparator::exists, "",
       fail("Header Content_Type exists", std::nullopt, "nothing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Assertion a{AssertionTarget::header, c.property, c.comparator, c.expected};
    EXPECT_EQ(checked(a, response), c.want);
  }
}

TEST(AssertionMissingValue, OnlyNotExistsPassesWithoutAnActualValue) {
  struct Case {
    Comparator comparator;
    std::string want;
  };
  // With nothing to compare, the negative comparators fail as well: a missing header does not
  // count as "not equal to 1". The actual value is then the word "nothing".
  const Case cases[] = {
      {Comparator::equals, fail("Header X-Missing equals 1", "1", "nothing")},
      {Comparator::not_equals, fail("Header X-Missing does not equal 1", "1", "nothing")},
      {Comparator::contains, fail("Header X-Missing contains 1", "1", "nothing")},
      {Comparator::not_contains, fail("Header X-Missing does not contain 1", "1", "nothing")},
      // Nothing to compare is not the same as "not both numbers".
      {Comparator::greater_than, fail("Header X-Missing is greater than 1", "1", "nothing")},
      {Comparator::less_than, fail("Header X-Missing is less than 1", "1", "nothing")},
      {Comparator::exists, fail("Header X-Missing exists", std::nullopt, "nothing")},
      {Comparator::not_exists, pass("Header X-Missing does not exist")},
  };
  Response response;
  // A different header whose value is the expected "1", so a lookup that ignored the name would
  // change the outcomes.
  response.headers.append(HeaderName::literal("X-Present"), HeaderValue::literal_bytes("1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Assertion a{AssertionTarget::header, "X-Missing", c.comparator, "1"};
    EXPECT_EQ(checked(a, response), c.want);
  }
}

TEST(AssertionResponseTime, IsTheTotalInWholeMillisecondsTruncated) {
  struct Case {
    api_core::time::Duration total;
    std::string actual;
  };
  // The pairs are seconds and nanoseconds: 12 s and 5,000,000 ns make 12,000 + 5 = 12005 ms.
  // Anything under a full millisecond is dropped, so 999,999 ns gives 0. The last row's product
  // does not fit in 64 bits, so the conversion must not wrap around.
  const Case cases[] = {
      {{0, 0}, "0"},
      {{0, 999'999}, "0"},
      {{0, 999'999'999}, "999"},
      {{1, 234'567'890}, "1234"},
      {{12, 5'000'000}, "12005"},
      {{std::numeric_limits<std::uint64_t>::max(), 1'000'000}, "18446744073709551615001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual);
    Response response;
    response.timing.total = c.total;
    // not_exists reports the value it found.
    const Assertion shown{AssertionTarget::response_time, "", Comparator::not_exists, ""};
    EXPECT_EQ(checked(shown, response),
              fail("Response time does not exist", std::nullopt, c.actual));
  }
  Response response;
  // 499.999999 ms counts as 499, so it is below 500 and not above 499. Rounding to the nearest
  // millisecond would give 500 and turn both outcomes around. The unit "ms" is added to the name
  // but not to the values.
  response.timing.total = {0, 499'999'999};
  EXPECT_EQ(checked({AssertionTarget::response_time, "", Comparator::less_than, "500"}, response),
            pass("Response time is less than 500 ms"));
  EXPECT_EQ(
      checked({AssertionTarget::response_time, "", Comparator::greater_than, "499"}, response),
      fail("Response time is greater than 499 ms", "499", "499"));
}

TEST(AssertionBody, ComparesTheWholeBodyAsText) {
  struct Case {
    body::Body body;
    Comparator comparator;
    std::string expected;
    std::string want;
  };
  // " 42\n" equals "42.0" because both read as numbers, while the trailing space in "hello world "
  // counts because neither side is one. The lone C3 starts a UTF-8 sequence that never ends, so it
  // is shown as one replacement character.
  const Case cases[] = {
      {bytes_body("hello world"), Comparator::contains, "world", pass("Body contains world")},
      {bytes_body("hello world"), Comparator::contains, "World",
       fail("Body contains World", "World", "hello world")},
      {bytes_body("hello world"), Comparator::equals, "hello world ",
       fail("Body equals hello world ", "hello world ", "hello world")},
      {bytes_body(" 42\n"), Comparator::equals, "42.0", pass("Body equals 42.0")},
      {bytes_body("a\xC3"), Comparator::equals, "a\xEF\xBF\xBD", pass("Body equals a\xEF\xBF\xBD")},
      // An empty body is still a body: it exists and equals the empty text.
      {body::Empty{}, Comparator::equals, "", pass("Body equals ")},
      {body::Empty{}, Comparator::exists, "", pass("Body exists")},
      {body::Empty{}, Comparator::not_exists, "", fail("Body does not exist", std::nullopt, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Response response;
    response.body = c.body;
    const Assertion a{AssertionTarget::body, "", c.comparator, c.expected};
    EXPECT_EQ(checked(a, response), c.want);
  }
}

// A spool directory of its own for the test, put back as it was afterwards.
class AssertionSpooledBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spool directory is a setting shared by the whole process, so the old value is kept here
    // for TearDown to restore.
    previous_ = body::spool_directory();
    // The test's name is part of the path, so the tests of this fixture do not share a directory.
    directory_ = fs::temp_directory_path() /
                 ("quenlade-assertions-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    body::set_spool_directory(directory_);
  }
  void TearDown() override {
    // Restored before the directory is deleted, so the setting does not point at a path that is
    // gone. The error code overload keeps a failed deletion from throwing during teardown.
    body::set_spool_directory(previous_);
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }

  body::Spool spool(std::string_view name, std::string_view content, std::string_view preview) {
    const fs::path path = directory_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before the body is returned. Binary mode keeps line ends unchanged, so the
    // file's length matches the size given below.
    std::ofstream(path, std::ios::binary) << content;
    return body::Spool{path, content.size(), {preview.begin(), preview.end()}};
  }

  fs::path previous_;
  fs::path directory_;
};

TEST_F(AssertionSpooledBody, BodyAndJsonPathReadTheWholeFileNotThePreview) {
  Response response;
  // The preview breaks off inside the first key: it is not JSON and does not contain "found".
  // Reading it in place of the file would fail both checks.
  response.body = spool("body.bin", R"({"items":[1,2,{"deep":"found"}]})", R"({"ite)");
  EXPECT_EQ(checked({AssertionTarget::body, "", Comparator::contains, "found"}, response),
            pass("Body contains found"));
  EXPECT_EQ(checked({AssertionTarget::json_path, "$.items[2].deep", Comparator::equals, "found"},
                    response),
            pass("JSON $.items[2].deep equals found"));
}

TEST_F(AssertionSpooledBody, AnUnreadableSpoolFailsTheResultWithTheReadFailure) {
  Response response;
  body::Spool gone = spool("gone.bin", "hello", "he");
  // The body value keeps its path, size and preview after the file is gone, so an answer quietly
  // taken from the preview would be caught.
  fs::remove(gone.path);
  response.body = gone;
  for (const AssertionTarget target : {AssertionTarget::body, AssertionTarget::json_path}) {
    // not_exists is the telling comparator here, as it passes when a value is absent. A body that
    // could not be read must not be taken for one that is missing.
    const AssertionResult r = check({target, "$", Comparator::not_exists, ""}, response);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.expected, std::nullopt);
    EXPECT_EQ(r.actual, std::nullopt);
    ASSERT_TRUE(r.message.has_value());
    // Only the start is compared, because the rest of the message comes from the failed read and
    // can differ between systems.
    EXPECT_TRUE(r.message->starts_with("could not read body content: ")) << *r.message;
  }
}

TEST(AssertionJsonPath, WalksKeysAndIndicesAndShowsTheValueReached) {
  // The document has a key containing a dot, a key containing a quote, a null and numbers in
  // several spellings, each of which is reached by a path below.
  const Response response = response_with_body(R"({
    "items": [{"id": 42, "name": "x", "price": 1.50, "ok": true, "none": null,
               "tags": ["a", "b"]}],
    "a.b": "dotted",
    "obj": {"z": 1, "a": [1, 2]},
    "quote's": "single",
    "text": "he said \"hi\"",
    "sci": [1e100, 1.23e-7, 100000000000000000000]
  })");
  struct Case {
    std::string path;
    std::optional<std::string> actual;  // none: the walk ends with no value
  };
  // Strings are shown without quotes, and objects compactly with sorted keys, so "a" comes before
  // "z". Numbers are written anew: 1.50 becomes 1.5 and the 21-digit integer becomes 1e20. A JSON
  // null is a value and shows as "null"; a step into it, a key on an array, an index on an object
  // or an index past the end finds nothing.
  const Case cases[] = {
      {"$.items[0].id", "42"},
      {"items[0].id", "42"},
      {"  $.items[+0].id  ", "42"},
      {"$.items[ 0 ].name", "x"},
      {"$.text", R"(he said "hi")"},
      {"$.items[0].price", "1.5"},
      {"$.items[0].ok", "true"},
      {"$.items[0].none", "null"},
      {"$.items[0].tags", R"(["a","b"])"},
      {"$.obj", R"({"a":[1,2],"z":1})"},
      {"obj.a[1]", "2"},
      {"$.sci", "[1e100,1.23e-7,1e20]"},
      {"$.obj.a[2]", std::nullopt},
      {"$['a.b']", "dotted"},
      {R"($["a.b"])", "dotted"},
      {R"(["quote's"])", "single"},
      {"$.a.b", std::nullopt},
      {"$.items[1]", std::nullopt},
      {"$.items[18446744073709551615]", std::nullopt},
      {"$.items.id", std::nullopt},
      {"$.obj[0]", std::nullopt},
      {"$.items[0].name[0]", std::nullopt},
      {"$.items[0].none.x", std::nullopt},
      {"$.Items", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // not_exists is used throughout because it reveals the outcome of the walk: it passes when
    // nothing was reached and otherwise fails with the value found as the actual text.
    const std::string name = "JSON " + c.path + " does not exist";
    const std::string want = c.actual ? fail(name, std::nullopt, *c.actual) : pass(name);
    EXPECT_EQ(checked({AssertionTarget::json_path, c.path, Comparator::not_exists, ""}, response),
              want);
  }
}

TEST(AssertionJsonPath, ComparesTheValueReachedLikeAnyOther) {
  const Response response = response_with_body(R"({"data": {"count": 3, "label": "3 items"}})");
  struct Case {
    std::string path;
    Comparator comparator;
    std::string expected;
    std::string want;
  };
  // "3 items" starts with a digit but is not a number as a whole, so ordering it is refused. A
  // missing key is an ordinary failure with "nothing", not a refusal. The path "$" has no steps
  // and so reaches the whole document.
  const Case cases[] = {
      {"$.data.count", Comparator::equals, "3.0", pass("JSON $.data.count equals 3.0")},
      {"$.data.count", Comparator::greater_than, "2", pass("JSON $.data.count is greater than 2")},
      {"$.data.label", Comparator::greater_than, "2",
       refused("JSON $.data.label is greater than 2", "3 items and 2 are not both numbers")},
      {"$.data", Comparator::contains, R"("count":3)", pass(R"(JSON $.data contains "count":3)")},
      {"$.data.missing", Comparator::equals, "3",
       fail("JSON $.data.missing equals 3", "3", "nothing")},
      {"$.data.missing", Comparator::exists, "",
       fail("JSON $.data.missing exists", std::nullopt, "nothing")},
      {"$", Comparator::exists, "", pass("JSON $ exists")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(checked({AssertionTarget::json_path, c.path, c.comparator, c.expected}, response),
              c.want);
  }
}

TEST(AssertionJsonPath, ABodyThatIsNotJsonFailsEveryComparator) {
  // All eight are listed because not_exists in particular could otherwise pass on a body that
  // cannot be parsed.
  const Comparator comparators[] = {
      Comparator::equals,       Comparator::not_equals,   Comparator::contains,
      Comparator::not_contains, Comparator::greater_than, Comparator::less_than,
      Comparator::exists,       Comparator::not_exists,
  };
  // An empty body, something that is not JSON at all, a complete value followed by extra text, and
  // a value cut short.
  const std::string_view bodies[] = {"", "<html>", R"({"a":1} trailing)", "{\"a\":"};
  for (const std::string_view text : bodies) {
    for (const Comparator comparator : comparators) {
      // The body is judged before the path, so even a bad path gives this message.
      for (const std::string_view path : {"$.a", "$a"}) {
        SCOPED_TRACE(std::string(text) + " / " + std::string(path));
        const Assertion a{AssertionTarget::json_path, std::string(path), comparator, "1"};
        // The expected name comes from the assertion itself, since this test is about the message
        // and the other tables pin the wording of names.
        EXPECT_EQ(checked(a, response_with_body(text)), refused(a.name(), "the body is not JSON"));
      }
    }
  }
}

TEST(AssertionJsonPath, APathThatDoesNotParseFailsWithTheProperty) {
  // The body has to be valid JSON, or its own failure would be reported before the path is looked
  // at.
  const Response response = response_with_body(R"({"a": 1})");
  for (const std::string_view path : {"$a", "$.", "a[0", "a[x]", "a[0]b", " $[-1] "}) {
    SCOPED_TRACE(path);
    const Assertion a{AssertionTarget::json_path, std::string(path), Comparator::not_exists, ""};
    // The message repeats the property as written, including the spaces around " $[-1] ".
    EXPECT_EQ(checked(a, response), refused(a.name(), std::string(path) + " is not a JSON path"));
  }
}

TEST(AssertionPathSyntax, ReadsStepsOrRefusesThePath) {
  using Steps = std::vector<Step>;
  struct Case {
    std::string_view path;
    std::optional<Steps> want;
  };
  // White space around the path and inside brackets is ignored, and a path without "$" starts at
  // the root as well. A quoted key is what lies between the outer quotes, so 'it's' works and a
  // backslash stays in the key as a plain character. '0' in quotes is a key, not an index. An
  // index may have a plus sign or leading zeros; 18446744073709551615 is the largest accepted, and
  // one more is refused.
  const Case cases[] = {
      {"$", Steps{}},
      {" $ ", Steps{}},
      {"", Steps{}},
      {"$.items[0].id", Steps{Key{"items"}, Index{0}, Key{"id"}}},
      {"items[0].id", Steps{Key{"items"}, Index{0}, Key{"id"}}},
      {".items", Steps{Key{"items"}}},
      {"[3]", Steps{Index{3}}},
      {"a[0][1]", Steps{Key{"a"}, Index{0}, Index{1}}},
      {"a b.c", Steps{Key{"a b"}, Key{"c"}}},
      {"$.a]", Steps{Key{"a]"}}},
      {"$.$", Steps{Key{"$"}}},
      {"$['a.b']", Steps{Key{"a.b"}}},
      {R"($["a.b"])", Steps{Key{"a.b"}}},
      {"$[ 'x' ]", Steps{Key{"x"}}},
      {"$['']", Steps{Key{""}}},
      {"$['it's']", Steps{Key{"it's"}}},
      {R"($["a\"b"])", Steps{Key{R"(a\"b)"}}},
      {"$['0']", Steps{Key{"0"}}},
      {"$[+3]", Steps{Index{3}}},
      {"$[007]", Steps{Index{7}}},
      {"$[ 7 ]", Steps{Index{7}}},
      {"$[18446744073709551615]", Steps{Index{18446744073709551615ULL}}},
      {"$items", std::nullopt},
      {"$.", std::nullopt},
      {"$..a", std::nullopt},
      {"a.", std::nullopt},
      {"$[]", std::nullopt},
      {"$[ ]", std::nullopt},
      {"$[+]", std::nullopt},
      {"$[-]", std::nullopt},
      {"$[-1]", std::nullopt},
      {"$[+-1]", std::nullopt},
      {"$[1.5]", std::nullopt},
      {"$[1 2]", std::nullopt},
      {"$[18446744073709551616]", std::nullopt},
      {"$[']", std::nullopt},
      {R"($['a"])", std::nullopt},
      {R"($["a]"])", std::nullopt},
      {"$[0", std::nullopt},
      {"$.a[0]b", std::nullopt},
      {"$$", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(api_engine::assertions::parse_path(c.path), c.want);
  }
}

// Resolving through a table of names, as the send's variable substitution would; "{{bad}}" fails.
class Resolver {
 public:
  // The members are public and have no constructor, so tests fill them with braces in this order:
  // values, secret names, and an empty list for what was seen.
  std::map<std::string, std::string> values;
  std::vector<std::string> secret_names;
  std::vector<std::string> seen;  // every text handed in, in order

  std::expected<api_engine::assertions::Resolved, api_core::error::Error> operator()(
      std::string_view text) {
    // Recorded before anything is replaced, so a text that goes on to fail is still in the list.
    seen.emplace_back(text);
    api_engine::assertions::Resolved out{std::string(text), {}};
    // The map is walked in name order, and a value put in may itself hold a reference to a later
    // name, which is then replaced too.
    for (const auto& [name, value] : values) {
      const std::string reference = "{{" + name + "}}";
      // Each search starts again from the beginning of the text, so a value must not contain its
      // own reference or the loop would not end.
      for (std::size_t at; (at = out.text.find(reference)) != std::string::npos;) {
        out.text.replace(at, reference.size(), value);
        if (std::ranges::find(secret_names, name) != secret_names.end()) {
          // Added once for each replacement, even when the value is empty or already listed.
          // Dropping those is left to check_all, which is what the first test checks.
          out.secrets.push_back(value);
        }
      }
    }
    if (out.text.find("{{bad}}") != std::string::npos) {
      return std::unexpected(api_core::error::VariableUnavailable{"bad"});
    }
    return out;
  }
};

TEST(AssertionCheckAll, ResolvesBothTextsButNamesEachResultAsWritten) {
  Response response;
  response.status = 401;
  response.headers.append(HeaderName::literal("X-Token"), HeaderValue::literal_bytes("abc"));
  // Both "token" and "empty" count as secrets, so the run hands over one empty secret and the same
  // token value twice.
  Resolver resolver{{{"header", "X-Token"}, {"token", "s3cret"}, {"empty", ""}, {"code", "401"}},
                    {"token", "empty"},
                    {}};
  const std::vector<Assertion> assertions = {
      {AssertionTarget::header, "{{header}}", Comparator::equals, "{{token}}"},
      {AssertionTarget::status, "", Comparator::equals, "{{code}}"},
      {AssertionTarget::body, "", Comparator::not_contains, "{{token}}{{empty}}"},
  };
  // The lists start out filled, to show that check_all adds to them and does not replace what the
  // caller already has.
  std::vector<AssertionResult> results{{"from a script", true, {}, {}, {}}};
  std::vector<std::string> secrets{"earlier"};
  // Passed by reference wrapper, so the texts are recorded in this resolver and not in a copy that
  // is thrown away.
  const auto done =
      api_engine::assertions::check_all(assertions, response, std::ref(resolver), results, secrets);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // The name keeps "{{token}}" as written, while the expected text is the resolved "s3cret". The
  // caller gets the secrets list along with the results.
  const std::vector<std::string> want = {
      pass("from a script"),
      fail("Header {{header}} equals {{token}}", "s3cret", "abc"),
      pass("Status equals {{code}}"),
      pass("Body does not contain {{token}}{{empty}}"),
  };
  EXPECT_EQ(shown(results), want);
  // No empty value and no value twice, in the order first used.
  EXPECT_EQ(secrets, (std::vector<std::string>{"earlier", "s3cret"}));
  // For each assertion the property comes first and the expected value second. Empty properties
  // are handed in too, which accounts for the two empty texts.
  const std::vector<std::string> order = {"{{header}}", "{{token}}", "",
                                          "{{code}}",   "",          "{{token}}{{empty}}"};
  EXPECT_EQ(resolver.seen, order);
}

TEST(AssertionCheckAll, AResolvingFailureStopsAtThatAssertionKeepingWhatCameBefore) {
  struct Case {
    std::string_view label;
    Assertion second;
    std::vector<std::string> secrets;  // after the failure
    std::vector<std::string> seen;
  };
  // In the first row "{{late}}" is never reached, so its secret "two" is missing from the list. In
  // the second it resolves before the failure, so "two" stays even though that assertion gives no
  // result.
  const Case cases[] = {
      // The property is resolved first: its failure leaves the expected value untouched.
      {"property",
       {AssertionTarget::header, "{{bad}}", Comparator::equals, "{{late}}"},
       {"one"},
       {"", "{{one}}", "{{bad}}"}},
      // Secrets of the property are kept even when the expected value then fails.
      {"expected",
       {AssertionTarget::header, "{{late}}", Comparator::equals, "{{bad}}"},
       {"one", "two"},
       {"", "{{one}}", "{{late}}", "{{bad}}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Response response;
    response.status = 200;
    Resolver resolver{{{"one", "one"}, {"late", "two"}}, {"one", "late"}, {}};
    // The third assertion must not be reached: its "{{never}}" appears in neither list of seen
    // texts.
    const std::vector<Assertion> assertions = {
        {AssertionTarget::status, "", Comparator::exists, "{{one}}"},
        c.second,
        {AssertionTarget::status, "", Comparator::exists, "{{never}}"},
    };
    std::vector<AssertionResult> results;
    std::vector<std::string> secrets;
    const auto done = api_engine::assertions::check_all(assertions, response, std::ref(resolver),
                                                        results, secrets);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), api_core::error::Error(api_core::error::VariableUnavailable{"bad"}));
    // The failing assertion adds no result of its own; the failure is reported only through the
    // returned error.
    EXPECT_EQ(shown(results), std::vector<std::string>{pass("Status exists")});
    EXPECT_EQ(secrets, c.secrets);
    EXPECT_EQ(resolver.seen, c.seen);
  }
}

TEST(AssertionResultForm, WritesAllFiveMembersAndReadsOnlyNameAndPassedAsRequired) {
  // Absent values are written as null and not left out, so a reader finds the same five members in
  // every record.
  const AssertionResult failed{"Status equals 201", false, "201", "200", std::nullopt};
  EXPECT_EQ(
      json::to_compact(failed).value(),
      R"({"name":"Status equals 201","passed":false,"expected":"201","actual":"200","message":null})");
  EXPECT_EQ(json::to_compact(AssertionResult{"ok", true, {}, {}, {}}).value(),
            R"({"name":"ok","passed":true,"expected":null,"actual":null,"message":null})");

  struct Case {
    std::string_view text;
    std::string want;  // the record written back, or the failure
  };
  // As an object, members may come in any order, unknown ones are skipped, and only name and
  // passed are required. As an array the values go by position, and all five must be there.
  // Columns mark where the fault was noticed: the repeated "name" ends at character 32, and a
  // missing field is noticed at the closing brace, character 12 of {"name":"n"}.
  const Case cases[] = {
      {R"({"passed":true,"name":"n","other":[1]})",
       R"({"name":"n","passed":true,"expected":null,"actual":null,"message":null})"},
      {R"({"name":"n","passed":false,"expected":null,"message":"m"})",
       R"({"name":"n","passed":false,"expected":null,"actual":null,"message":"m"})"},
      {R"(["n",false,"e","a",null])",
       R"({"name":"n","passed":false,"expected":"e","actual":"a","message":null})"},
      {R"({"name":"n"})", "missing field `passed` at line 1 column 12"},
      {R"({"passed":true})", "missing field `name` at line 1 column 15"},
      {R"({"name":"n","passed":true,"name":"m"})", "duplicate field `name` at line 1 column 32"},
      {R"(["n",true])",
       "invalid length 2, expected struct AssertionResult with 5 elements at line 1 column 10"},
      {R"("n")", "invalid type: string \"n\", expected struct AssertionResult at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = json::from_text<AssertionResult>(c.text);
    // A record that was read is written out again and a failure gives its message, so one expected
    // text per row covers both outcomes.
    EXPECT_EQ(read ? json::to_compact(*read).value() : read.error().message(), c.want);
  }
}

}  // namespace
