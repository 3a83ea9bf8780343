/*
 * Turns what the JSON readers return into plain text, so that values and failure messages of many
 * types can stand in one table beside the expected text. A reader's Result goes through outcome,
 * which uses show for a value and the error's message for a failure, and expect_cases then
 * compares the table row by row. Stepwise reads share one TextReader whose position moves on with
 * each call: open the object or list, ask for the next member or element, then read its value.
 * Writer tests run the other way, adding members to a value tree or to a string behind a
 * TextWriter and comparing the finished text.
 */
#include "api_app/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

// Gives the pending-member reader the address it expects. The reference can bind to a temporary
// made from a plain number, which lives until the caller's full expression ends, so the pointer
// stays valid during the call. A null pointer stands for no pending member and is tested directly,
// not through here.
Result<std::int64_t> next_i64(const nlohmann::json& value) { return value_map_next_i64(&value); }


using api_core::json::ContentMap;
using api_core::json::TextWriter;
using api_core::time::Duration;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

// The trait is false by default, and the partial specialization below makes it true for
// std::optional of any type. is_same_v can't do this, as it needs the full type, while show has to
// recognise the wrapper whatever it holds.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
// Same pattern for std::vector. show relies on it in its last branch to refuse types that no
// earlier branch handles.
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
// Same pattern for std::pair, which lets lists of name and text pairs be shown through the vector
// branch and then this one.
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// A readable form of any value the readers give, so that one table can hold the results of
// readers of different types beside the failure texts.
template <class T>
std::string show(const T& v) {
  // bool has to be tested before the integral branch, because is_integral_v is true for bool as
  // well and std::to_string(true) would give 1 instead of true.
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // An 8-bit integer is promoted to int here, so a byte of 255 is shown as the number 255 and
    // not as a character.
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, double>) {
    // Whole numbers keep their fraction in this form: the f64 reader given 3 is shown as 3.0,
    // which tells a double from an integer in the tables.
    return api_core::json::format_double(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The quotes set a text apart from a failure message, from none and from a number. Nothing
    // inside is escaped, so this is a display form and not always valid JSON.
    return '"' + v + '"';
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return v.to_string();
  } else if constexpr (std::is_same_v<T, Duration>) {
    // Seconds and nanoseconds stay separate, which makes a carry visible: 1 s with 1500000000 ns
    // is expected as 2s 500000000ns.
    return std::to_string(v.secs) + "s " + std::to_string(v.nanos) + "ns";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return api_core::json::compact(v);
  } else if constexpr (std::is_same_v<T, Content>) {
    // Buffered content has no text form of its own here, so it is first turned into a JSON value.
    // That fails for content holding a byte array, which has no JSON form, and any such failure is
    // shown as a fixed marker.
    auto value = value_from_content(v);
    return value ? api_core::json::compact(*value) : "<bytes>";
  } else if constexpr (is_optional<T>::value) {
    // Recurses on the held value. An absent value becomes none without quotes, so it can't be
    // mistaken for the text "none", which would be shown with them.
    return v ? show(*v) : "none";
  } else if constexpr (is_pair<T>::value) {
    return "(" + show(v.first) + "," + show(v.second) + ")";
  } else {
    // The condition depends on T, so it is checked only when this branch is instantiated. A reader
    // with a new result type then stops the build here until it gets a branch of its own.
    static_assert(is_vector<T>::value);
    std::string out = "[";
    // The text starts as a single bracket, so a size above 1 means an element is already there and
    // a comma is due. For 0, 7, 255 it grows as [0 then [0,7 then [0,7,255, and an empty list
    // stays [].
    for (const auto& item : v) out += (out.size() > 1 ? "," : "") + show(item);
    return out + "]";
  }
}

// Folds success and failure into one string, so a table row needs no field saying which of the two
// is expected. A wrongly accepted input shows up as its value where a message was expected.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? show(*result) : result.error().message();
}

// The label and the expected text are views, so they must refer to storage that outlives the
// table, as string literals do. The outcome is computed for each row and therefore owned.
struct Case {
  std::string_view what;
  std::string outcome;
  std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows, and the
// label streamed after it tells which row each came from.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// Views the characters as bytes without copying them. The text must outlive the returned span, so
// a temporary string may be passed only within the expression that uses the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The braces at the call become an initializer_list, whose elements are copied into the sequence.
// An empty list gives an empty sequence, not null.
Content seq(std::initializer_list<Content> items) {
  return Content(ContentSeq(items));
}
// Builds the unsigned kind of integer content. Its signed counterpart follows, and naming the kind
// in each case lets the tests show that readers accept a number by its range, however it was
// buffered.
Content u(std::uint64_t v) {
  return Content(v);
}
// The signed kind is needed for negatives, and also for small positives such as 7, which a reader
// of an unsigned type must still accept.
Content i(std::int64_t v) {
  return Content(v);
}
// The std::string is made explicitly because a pointer converts to bool by a standard conversion,
// which overload resolution ranks above the conversion to a string class.
Content s(const char* v) {
  return Content(std::string(v));
}

// Parsed during static initialization and dereferenced without a check, so the literal must stay a
// valid UUID. The reader tests compare against its to_string, which is lower case with hyphens.
const Uuid kSample = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// --- numbers -------------------------------------------------------------------------------

TEST(NumberReaders, TextReadersCheckTheWidthAndGiveThePlace) {
  const Case cases[] = {
      {"u16 max", outcome(read_u16_from_str("65535")), "65535"},
      {"u16 past max", outcome(read_u16_from_str("65536")),
       "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"u16 negative", outcome(read_u16_from_str("-1")),
       "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"u16 whole float", outcome(read_u16_from_str("200.0")),
       "invalid type: floating point `200.0`, expected u16 at line 1 column 5"},
      {"u16 exponent on line 2", outcome(read_u16_from_str(" \n  2e2")),
       "invalid type: floating point `200.0`, expected u16 at line 2 column 5"},
      {"u16 string", outcome(read_u16_from_str(R"("7")")),
       "invalid type: string \"7\", expected u16 at line 1 column 3"},
      {"u16 null", outcome(read_u16_from_str("null")),
       "invalid type: null, expected u16 at line 1 column 4"},
      {"u16 no value", outcome(read_u16_from_str("x")), "expected value at line 1 column 1"},
      {"u16 followed", outcome(read_u16_from_str("7 8")), "trailing characters at line 1 column 3"},
      {"u16 white space after", outcome(read_u16_from_str(" 7 \n")), "7"},
      {"u32 max", outcome(read_u32_from_str("4294967295")), "4294967295"},
      {"u32 past max", outcome(read_u32_from_str("5000000000")),
       "invalid value: integer `5000000000`, expected u32 at line 1 column 10"},
      {"usize max", outcome(read_usize_from_str("18446744073709551615")), "18446744073709551615"},
      {"usize negative", outcome(read_usize_from_str("-1")),
       "invalid value: integer `-1`, expected usize at line 1 column 2"},
      {"usize fraction", outcome(read_usize_from_str("1.5")),
       "invalid type: floating point `1.5`, expected usize at line 1 column 3"},
      {"optional u64 null", outcome(read_optional_u64_from_str("null")), "none"},
      {"optional u64", outcome(read_optional_u64_from_str("12")), "12"},
      {"optional u64 negative", outcome(read_optional_u64_from_str("-3")),
       "invalid value: integer `-3`, expected u64 at line 1 column 2"},
      {"optional f64 integer", outcome(read_optional_f64_from_str("3")), "3.0"},
      {"optional f64 null", outcome(read_optional_f64_from_str("null")), "none"},
      {"optional f64 string", outcome(read_optional_f64_from_str(R"("x")")),
       "invalid type: string \"x\", expected f64 at line 1 column 3"},
  };
  expect_cases(cases);
}

// Content and value trees have no text position, so these messages end after the expected type,
// where the text readers add a line and column. A failure must still name the exact number or text
// that was refused.
TEST(NumberReaders, ContentAndValueReadersTakeAnyIntegerWidthWithoutPlace) {
  // The limits are tried from both sides: 255 fits u8 and 256 does not, while 9223372036854775808
  // is one more than the largest i64 and has to be held as unsigned to exist at all. A whole float
  // such as 1.0 is refused as a type and not converted. The last row passes a null pointer, which
  // gives a failure, not a crash.
  const Case cases[] = {
      {"u8 max", outcome(read_u8_from_content(u(255))), "255"},
      {"u8 from signed", outcome(read_u8_from_content(i(7))), "7"},
      {"u8 past max", outcome(read_u8_from_content(u(256))),
       "invalid value: integer `256`, expected u8"},
      {"u8 negative", outcome(read_u8_from_content(i(-1))),
       "invalid value: integer `-1`, expected u8"},
      {"u8 float", outcome(read_u8_from_content(Content(1.0))),
       "invalid type: floating point `1.0`, expected u8"},
      {"u8 string", outcome(read_u8_from_content(s("1"))),
       "invalid type: string \"1\", expected u8"},
      {"u8 ref from signed", outcome(read_u8_from_content_ref(i(200))), "200"},
      {"u8 ref past max", outcome(read_u8_from_content_ref(i(300))),
       "invalid value: integer `300`, expected u8"},
      {"u8 ref sequence", outcome(read_u8_from_content_ref(seq({}))),
       "invalid type: sequence, expected u8"},
      {"u16 from signed", outcome(read_u16_from_content(i(404))), "404"},
      {"u16 past max", outcome(read_u16_from_content(u(65536))),
       "invalid value: integer `65536`, expected u16"},
      {"u16 float", outcome(read_u16_from_content(Content(200.0))),
       "invalid type: floating point `200.0`, expected u16"},
      {"usize from signed", outcome(read_usize_from_content(i(9))), "9"},
      {"usize negative", outcome(read_usize_from_content(i(-2))),
       "invalid value: integer `-2`, expected usize"},
      {"usize boolean", outcome(read_usize_from_content(Content(true))),
       "invalid type: boolean `true`, expected usize"},
      {"i64 min", outcome(next_i64(INT64_MIN)), "-9223372036854775808"},
      {"i64 past max", outcome(next_i64(std::uint64_t{9223372036854775808u})),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 whole float", outcome(next_i64(1.0)),
       "invalid type: floating point `1.0`, expected i64"},
      {"i64 with no member pending", outcome(value_map_next_i64(nullptr)), "value is missing"},
  };
  expect_cases(cases);
}

// --- UUIDs ---------------------------------------------------------------------------------

TEST(UuidReaders, ReadEveryTextFormFromContentValuesAndBytes) {
  // Upper case, braces, the urn prefix and bare digits all spell the same UUID as kSample.
  const std::string forms[] = {
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
  };
  // Each form goes through all three readers, and the expected text is the same lower case,
  // hyphenated one. This shows that the spelling of the input does not survive reading.
  for (const std::string& form : forms) {
    EXPECT_EQ(outcome(uuid_from_content(Content(form))), kSample.to_string()) << form;
    EXPECT_EQ(outcome(uuid_from_value(form)), kSample.to_string()) << form;
    // The forms hold no character that JSON has to escape, so adding quotes is enough to make a
    // JSON string of them.
    const std::string text = '"' + form + '"';
    EXPECT_EQ(outcome(uuid_from_json_bytes(bytes_of(text))), kSample.to_string()) << form;
  }
  // Content may also carry the UUID as its raw bytes. These are taken as the value itself and not
  // parsed as text.
  const auto& raw = kSample.bytes();
  EXPECT_EQ(outcome(uuid_from_content(Content(Bytes(raw.begin(), raw.end())))),
            kSample.to_string());
}

TEST(UuidReaders, NameWhatIsNoUuid) {
  // A wrong kind of input and a malformed UUID give different messages, the second with a prefix
  // and the parser's own reason. Eight digits without hyphens fail on length, while four
  // hyphenated groups fail on the group count. Only the JSON bytes reader adds a place: 23
  // characters and two quotes put it at column 25.
  const Case cases[] = {
      {"content integer", outcome(uuid_from_content(u(5))),
       "invalid type: integer `5`, expected a formatted UUID string"},
      {"content short bytes", outcome(uuid_from_content(Content(Bytes(15, 0)))),
       "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
      {"value boolean", outcome(uuid_from_value(true)),
       "invalid type: boolean `true`, expected a formatted UUID string"},
      {"value short text", outcome(uuid_from_value("67e55044")),
       "UUID parsing failed: invalid length: found 8"},
      {"bytes too few groups",
       outcome(uuid_from_json_bytes(bytes_of(R"("67e55044-10b1-426f-9247")"))),
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 25"},
      {"bytes number", outcome(uuid_from_json_bytes(bytes_of("5"))),
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 1"},
  };
  expect_cases(cases);
}

// --- texts, lists and bytes ----------------------------------------------------------------

TEST(ValueReaders, ReadTextsListsAndBytesOrNameTheFault) {
  // Bytes are accepted as a string if they are valid UTF-8, and 0xff never occurs in UTF-8. In a
  // list the failure names the bad element, not the list. A pair with too few texts and one with
  // too many have different messages. Where a reader is optional, null gives none, but a wrong
  // type is still a failure. A duration may be an object or a pair, and excess nanoseconds carry
  // into the seconds.
  const Case cases[] = {
      {"string", outcome(string_from_content(s("é"))), "\"é\""},
      {"string from UTF-8 bytes", outcome(string_from_content(Content(Bytes{'o', 'k'}))), "\"ok\""},
      {"string from other bytes", outcome(string_from_content(Content(Bytes{0xff}))),
       "invalid value: byte array, expected a string"},
      {"string from integer", outcome(string_from_content(u(5))),
       "invalid type: integer `5`, expected a string"},
      {"byte list", outcome(bytes_from_content_seq(seq({u(0), i(7), u(255)}))), "[0,7,255]"},
      {"byte list past u8", outcome(bytes_from_content_seq(seq({u(1), u(256)}))),
       "invalid value: integer `256`, expected u8"},
      {"byte list negative", outcome(bytes_from_content_seq(seq({i(-1)}))),
       "invalid value: integer `-1`, expected u8"},
      {"byte list from text", outcome(bytes_from_content_seq(s("ab"))),
       "invalid type: string \"ab\", expected a sequence"},
      {"bytes from content", outcome(read_bytes_from_content(seq({}))), "[]"},
      {"bytes from value", outcome(read_bytes_from_value({1, 2})), "[1,2]"},
      {"bytes from value text", outcome(read_bytes_from_value("ab")),
       "invalid type: string \"ab\", expected a sequence"},
      {"bytes from value float", outcome(read_bytes_from_value({1, 2.5})),
       "invalid type: floating point `2.5`, expected u8"},
      {"string list", outcome(read_string_list_from_content(seq({s("a"), s("b")}))),
       "[\"a\",\"b\"]"},
      {"string list with number", outcome(read_string_list_from_content(seq({s("a"), u(1)}))),
       "invalid type: integer `1`, expected a string"},
      {"string pairs", outcome(read_string_pairs_from_content(seq({seq({s("id"), s("7")})}))),
       "[(\"id\",\"7\")]"},
      {"string pair too short", outcome(read_string_pairs_from_content(seq({seq({s("id")})}))),
       "invalid length 1, expected a tuple of size 2"},
      {"string pair too long",
       outcome(read_string_pairs_from_content(seq({seq({s("a"), s("b"), s("c")})}))),
       "invalid length 3, expected 2 elements in sequence"},
      {"optional string null", outcome(read_optional_string_from_str("null")), "none"},
      {"optional string", outcome(read_optional_string_from_str(R"("x")")), "\"x\""},
      {"optional string bytes", outcome(read_optional_string_from_slice(bytes_of("5"))),
       "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"optional text list", outcome(read_optional_text_list_from_slice(bytes_of(R"(["a","b"])"))),
       "[\"a\",\"b\"]"},
      {"optional text list null", outcome(read_optional_text_list_from_slice(bytes_of("null"))),
       "none"},
      {"optional text list number",
       outcome(read_optional_text_list_from_slice(bytes_of(R"(["a",2])"))),
       "invalid type: integer `2`, expected a string at line 1 column 6"},
      {"optional duration null", outcome(read_optional_duration_from_str("null")), "none"},
      {"optional duration carries",
       outcome(read_optional_duration_from_str(R"({"secs":1,"nanos":1500000000})")),
       "2s 500000000ns"},
      {"optional duration pair", outcome(read_optional_duration_from_str("[1,2]")), "1s 2ns"},
      {"optional duration short", outcome(read_optional_duration_from_str(R"({"secs":1})")),
       "missing field `nanos` at line 1 column 10"},
  };
  expect_cases(cases);
}

// --- buffered content ----------------------------------------------------------------------

TEST(ContentHelpers, GatherSequencesAndTurnContentBackIntoValues) {
  // nlohmann::json reads a braced list as an object when each element is a pair starting with a
  // string, and otherwise as an array. So the inner braces around "k" give an object, while the
  // outer list, which starts with 1, gives an array. Both helpers refuse input that is not a
  // sequence, an empty object included.
  const Case cases[] = {
      {"sequence from values", outcome(content_seq_from_values({1, "a", nullptr, {{"k", -1}}})),
       R"([1,"a",null,{"k":-1}])"},
      {"sequence from an object value", outcome(content_seq_from_values(nlohmann::json::object())),
       "invalid type: map, expected a sequence"},
      {"sequence from contents", outcome(content_seq_from_contents(seq({u(1), seq({})}))),
       "[1,[]]"},
      {"sequence from a text", outcome(content_seq_from_contents(s("x"))),
       "invalid type: string \"x\", expected a sequence"},
  };
  expect_cases(cases);

  // The members are given with b before a on purpose. ContentMap keeps them as listed, while
  // nlohmann::json sorts object members by name, so the text expected below starts with a.
  const Content map(ContentMap{{s("b"), i(-1)}, {s("a"), seq({Content(true)})}});
  const auto value = value_from_content(map);
  // Stops the test here on failure, because the next check dereferences the value.
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(api_core::json::compact(*value), R"({"a":[true],"b":-1})");
  // This is the failure that show turns into its marker for bytes. Reading error() relies on the
  // conversion having failed.
  EXPECT_EQ(value_from_content(Content(Bytes{1})).error().message(),
            "invalid type: byte array, expected any valid JSON value");
  // The object is walked in name order, so a comes first in the content. The literals are signed
  // in the value tree, yet the result compares equal to unsigned content.
  EXPECT_EQ(content_from_value({{"b", 1}, {"a", 2}}),
            Content(ContentMap{{s("a"), u(2)}, {s("b"), u(1)}}));
}

// --- steps over JSON text ------------------------------------------------------------------

std::string show_member(const Result<std::optional<MemberName>>& key) {
  // The result has two layers that must be opened in this order: a failed read has no optional to
  // look at, and an empty optional means the object has no more members, so there is no name to
  // look at.
  if (!key) return key.error().message();
  if (!*key) return "end";
  // The role goes in front of the name, so one string in the walk checks both how a member was
  // classified and what it is called.
  const char* role = (*key)->role == Role::tag       ? "tag "
                     : (*key)->role == Role::content ? "content "
                                                     : "other ";
  return role + (*key)->name;
}

// Here the member step takes no names and treats kind as the tag by itself. The input has uneven
// white space and a nested list, so the walk also shows that a value read consumes exactly one
// whole value.
TEST(TextSteps, WalkAnInternallyTaggedObjectTellingTheTagApart) {
  TextReader r(R"({"kind":"basic", "user":"u","n":[1,{"x":null}]})");
  ASSERT_TRUE(r.begin_map());
  std::vector<std::string> seen;
  // Name and value reads must alternate, because each value step takes up where the name step
  // stopped. The name is recorded before the exit test, so the list ends with either "end" or the
  // failure that stopped the walk.
  for (;;) {
    const auto key = text_map_key_kind_tag(r);
    seen.push_back(show_member(key));
    if (!key || !*key) break;
    seen.push_back(outcome(text_map_value_json(r)));
  }
  const std::vector<std::string> expected = {"tag kind", "\"basic\"",         "other user", "\"u\"",
                                             "other n",  R"([1,{"x":null}])", "end"};
  EXPECT_EQ(seen, expected);
  // Once the members are used up, the object is closed and then the whole text is checked to be
  // finished, in that order.
  EXPECT_TRUE(r.end_map());
  EXPECT_TRUE(r.end());
}

// The caller names the tag and the content member, so kind is an ordinary member in this object.
// The member types shows that the whole name has to match, not its beginning. Content arriving
// before the tag is the case that calls for buffering: its meaning isn't known until the tag has
// been read.
TEST(TextSteps, WalkAnAdjacentlyTaggedObjectWithContentBeforeTheTag) {
  TextReader r(R"({"value":5,"type":"count","types":true,"kind":[]})");
  ASSERT_TRUE(r.begin_map());
  std::vector<std::string> seen;
  for (;;) {
    const auto key = text_map_key_tag_or_content(r, "type", "value");
    seen.push_back(show_member(key));
    if (!key || !*key) break;
    seen.push_back(outcome(text_map_value_content(r)));
  }
  const std::vector<std::string> expected = {"content value", "5",           "tag type",
                                             "\"count\"",     "other types", "true",
                                             "other kind",    "[]",          "end"};
  EXPECT_EQ(seen, expected);
}

// One step on a reader after its object was opened and, where asked, a first member read.
template <class Step>
std::string after_open(std::string_view text, bool skip_first, Step step) {
  // The reader lives only inside this call, so the step must return its result as an owned string.
  // Failures while getting into position have texts of their own and can't pass for the step's
  // result.
  TextReader r(text);
  if (!r.begin_map()) return "open failed";
  // Reads one name and its value, which leaves the reader just before the comma or the closing
  // brace. That is where the separator rules are tested, so the text must have a first member when
  // this is asked for.
  if (skip_first && (!text_map_key_string(r) || !text_map_value_content(r))) {
    return "first member failed";
  }
  return step(r);
}

// Returns the next name, end for a finished object, or the failure text. The outer check must come
// first, as the optional exists only on success.
std::string key_step(TextReader& r) {
  const auto key = bytes_map_key_string(r);
  if (!key) return key.error().message();
  return *key ? **key : "end";
}

// The name, then the value step.
template <class T>
auto value_step(Result<T> (*step)(TextReader&)) {
  // T is deduced from the function passed, so one helper serves steps with different result types.
  // The pointer is captured by copy and stays usable after value_step has returned.
  return [step](TextReader& r) {
    const auto key = bytes_map_key_string(r);
    // The return type of the lambda is deduced, so both returns must have the same type. Hence the
    // explicit std::string instead of a bare literal.
    if (!key || !*key) return std::string("no member");
    return outcome(step(r));
  };
}

TEST(TextSteps, MemberStepsReadOrFailWithThePlace) {
  // The name step handles commas and the closing brace, and the value step handles the colon,
  // which is why the missing colon is tested through value_step. Syntax failures point at the
  // character that did not fit: in {"a":1 "b":2} the quote at column 8, and after tru the brace at
  // column 9. If the text ends early, the column is that of its last character.
  const Case cases[] = {
      {"string value", after_open(R"({"a":"x"})", false, value_step(bytes_map_value_string)),
       "\"x\""},
      {"string value given a number",
       after_open(R"({"a":5})", false, value_step(bytes_map_value_string)),
       "invalid type: integer `5`, expected a string at line 1 column 6"},
      {"content value",
       after_open(R"({"a":{"b":[1]}})", false, value_step(bytes_map_value_content)),
       R"({"b":[1]})"},
      {"key not a string", after_open("{1:2}", false, key_step),
       "key must be a string at line 1 column 2"},
      {"no comma", after_open(R"({"a":1 "b":2})", true, key_step),
       "expected `,` or `}` at line 1 column 8"},
      {"trailing comma", after_open(R"({"a":1,})", true, key_step),
       "trailing comma at line 1 column 8"},
      {"end", after_open(R"({"a":1} )", true, key_step), "end"},
      {"no colon", after_open(R"({"a" 1})", false, value_step(text_map_value_json)),
       "expected `:` at line 1 column 6"},
      {"misspelt value", after_open(R"({"a":tru})", false, value_step(text_map_value_json)),
       "expected ident at line 1 column 9"},
      {"text ends", after_open(R"({"a":)", false, value_step(text_map_value_json)),
       "EOF while parsing a value at line 1 column 5"},
  };
  expect_cases(cases);
}

TEST(TextSteps, ListAndIntegerStepsReadWhereTheReaderStands) {
  {
    // The first number is the smallest i64, the second one above the largest. The second ends at
    // column 42: one bracket, 20 characters, a comma and a space make 23, and 19 digits follow.
    TextReader r("[-9223372036854775808, 9223372036854775808, 1.5]");
    ASSERT_TRUE(r.begin_seq());
    bool more = false;
    // Success and whether there is an element are reported separately: the return value covers the
    // syntax and more tells if something follows. The call is needed before each element, because
    // it also moves past the separator.
    ASSERT_TRUE(r.next_element(more) && more);
    EXPECT_EQ(outcome(bytes_read_i64(r)), "-9223372036854775808");
    ASSERT_TRUE(r.next_element(more) && more);
    EXPECT_EQ(outcome(bytes_read_i64(r)),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 42");
  }
  // Each helper makes a new reader at the start of its text, so the rows below don't depend on one
  // another's position.
  const auto strings = [](std::string_view text) {
    TextReader r(text);
    return outcome(text_read_string_list(r));
  };
  const auto contents = [](std::string_view text) {
    TextReader r(text);
    return outcome(text_read_content_seq(r));
  };
  const auto byte_contents = [](std::string_view text) {
    TextReader r(text);
    return outcome(bytes_read_content_seq(r));
  };
  // The column depends on what was consumed before the mismatch was seen. A scalar is read first,
  // so the string "a" gives column 3, while an object is refused on sight of its brace and gives
  // column 0. An unclosed list fails as the end of the text, at column 2 for its two characters.
  const Case cases[] = {
      {"i64 fraction",
       [] {
         TextReader r(" 1.5");
         return outcome(bytes_read_i64(r));
       }(),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 4"},
      {"string list", strings(R"(["a", "b"])"), R"(["a","b"])"},
      {"string list with number", strings(R"(["a",1])"),
       "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"string list from a string", strings(R"("a")"),
       "invalid type: string \"a\", expected a sequence at line 1 column 3"},
      {"content sequence", contents(R"([1,{"a":[]},null])"), R"([1,{"a":[]},null])"},
      {"content sequence from bytes", byte_contents(R"([-1, "x"])"), R"([-1,"x"])"},
      {"content sequence from an object", contents("{}"),
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"content sequence unclosed", byte_contents("[1"),
       "EOF while parsing a list at line 1 column 2"},
  };
  expect_cases(cases);
}

// --- writers -------------------------------------------------------------------------------

TEST(ValueTreeWriters, AddMembersReplacingOnesOfTheSameName) {
  // Holds members that are to be replaced as well as one, keep, that is later set to null. Writing
  // to an existing name must overwrite it and not add a second member.
  nlohmann::json object = {{"name", "old"}, {"keep", 1}, {"id", 0}};
  value_entry_of_string(object, "name", "new");
  // An absent value is written as null, so the member is present in the output and a reader can
  // tell it from one that was left out.
  value_entry_of_option_string(object, "note", std::nullopt);
  value_entry_of_option_string(object, "title", "t");
  // The text is upper case, but the member is expected in lower case, as the UUID is written from
  // its value.
  value_entry_of_uuid(object, "id", *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  value_entry_of_option_uuid(object, "parent", std::nullopt);
  value_entry_of_option_uuid(object, "owner", kSample);
  value_field_of_option_string(object, "keep", std::nullopt);
  // Members appear in name order, not in the order of the calls above, because nlohmann::json
  // keeps its objects sorted.
  EXPECT_EQ(api_core::json::compact(object),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","keep":null,"name":"new",)"
            R"("note":null,"owner":"67e55044-10b1-426f-9247-bb680e5fe0c8","parent":null,)"
            R"("title":"t"})");

  // A default value is null, not an object. The first member written turns it into one.
  nlohmann::json fresh;
  // The byte 0xff can't be part of UTF-8 text. It is replaced by U+FFFD, whose UTF-8 form is EF BF
  // BD, so the result remains valid JSON text.
  value_entry_of_string(fresh, "bad", "a\xff");
  EXPECT_EQ(api_core::json::compact(fresh), "{\"bad\":\"a\xEF\xBF\xBD\"}");
}

TEST(ValueTreeWriters, WriteEachValueKindInItsForm) {
  // The nine parts come back as one flat array in the order given here, so 500000000 is expected
  // sixth and 5, 30, 0 at the end.
  const OffsetDateTime at = *OffsetDateTime::from_parts(2024, 60, 12, 34, 56, 500000000, 5, 30, 0);
  nlohmann::json object;
  value_field_of_u16(object, "status", 404);
  value_field_of_option_json(object, "none", std::nullopt);
  // The inner braces start with a number, so they form an array, while the outer ones form an
  // object from their pairs. The object keeps its structure in the output and is not written as
  // text.
  value_field_of_option_json(object, "doc", nlohmann::json{{"z", 1}, {"a", {1.5, nullptr}}});
  value_field_of_timestamp(object, "at", at);
  // Pairs become arrays of two texts and stay in the order given, and an empty second text is
  // kept. An object would not allow a repeated name.
  value_field_of_string_pairs(object, "pairs", {{"id", "7"}, {"x", ""}});
  // Counts become an object instead, so run and flow change places in the sorted output.
  value_field_of_usage_counts(object, "screens", {{"run", 2}, {"flow", 1}});
  EXPECT_EQ(api_core::json::compact(object),
            R"({"at":[2024,60,12,34,56,500000000,5,30,0],"doc":{"a":[1.5,null],"z":1},)"
            R"("none":null,"pairs":[["id","7"],["x",""]],"screens":{"flow":1,"run":2},)"
            R"("status":404})");
  // An empty map must give an empty object. A default JSON value would be null, which reads
  // differently.
  EXPECT_EQ(write_string_map_to_value({}), nlohmann::json::object());
  EXPECT_EQ(api_core::json::compact(write_string_map_to_value({{"b", "2"}, {"a", "1"}})),
            R"({"a":"1","b":"2"})");
}

TEST(CompactWriters, WriteMembersInOrderWithoutWhiteSpace) {
  std::string out;
  // The writer appends to the string it was given, and false selects output without line breaks.
  // Members appear in the order of the calls, so d comes last here although a value tree would
  // sort it before n.
  TextWriter w(out, false);
  w.begin_object();
  compact_entry_of_string(w, "a", "x");
  compact_entry_of_u64(w, "n", 5);
  compact_field_of_duration(w, "d", Duration{1, 500000000});
  w.end_object();
  EXPECT_EQ(out, R"({"a":"x","n":5,"d":{"secs":1,"nanos":500000000}})");

  // The string is emptied and a second writer is made for it, so the next object starts with no
  // text and no state from the first.
  out.clear();
  TextWriter all(out, false);
  all.begin_object();
  compact_entry_of_str(all, "type", "basic");
  compact_entry_of_option_string(all, "none", std::nullopt);
  // The quote inside the text has to be escaped, or it would end the JSON string early.
  compact_entry_of_option_string(all, "some", "q\"");
  compact_entry_of_uuid(all, "id", kSample);
  compact_field_of_bool(all, "ok", true);
  compact_field_of_u32(all, "n32", 4294967295u);
  // The largest 64-bit value must keep all its digits. A path through double would round it, since
  // a double holds only 53 bits exactly.
  compact_field_of_u64(all, "n64", 18446744073709551615u);
  compact_field_of_timestamp(
      all, "t", *OffsetDateTime::from_parts(2024, 60, 12, 34, 56, 500000000, -3, -30, 0));
  // Each pair is written as an array of two texts within the list, so a single pair gives two
  // levels of brackets.
  compact_field_of_string_list(all, "p", {{"id", "7"}});
  // Given b before a, but expected with a first.
  compact_field_of_name_counts(all, "c", {{"b", 2}, {"a", 1}});
  // The functions used from here on that write a bare value take no name, so the key has to be
  // written just before each of them. The zero duration still has both of its members.
  all.key("zero");
  compact_duration_object(all, Duration{});
  all.key("hms");
  all.begin_array();
  // The element functions write one number each and rely on the array being open. The 8-bit values
  // must appear as digits, not as characters.
  compact_u8_element(all, 23);
  compact_u8_element(all, 59);
  compact_i8_element(all, -3);
  all.end_array();
  all.key("l");
  write_string_list(all, {"y", "z"});
  all.key("b");
  // Bytes are written as a list of numbers, covering the smallest and the largest one.
  write_byte_list(all, {0, 255});
  all.key("e");
  write_byte_list(all, {});
  all.key("f");
  // The variant becomes an object with one member: its name is the variant and its value the text.
  write_string_variant(all, "file", "a.txt");
  all.end_object();
  EXPECT_EQ(
      out,
      R"({"type":"basic","none":null,"some":"q\"","id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("ok":true,"n32":4294967295,"n64":18446744073709551615,)"
      R"("t":[2024,60,12,34,56,500000000,-3,-30,0],"p":[["id","7"]],"c":{"a":1,"b":2},)"
      R"("zero":{"secs":0,"nanos":0},"hms":[23,59,-3],"l":["y","z"],"b":[0,255],"e":[],)"
      R"("f":{"file":"a.txt"}})");
}

// Indentation is two spaces for each open object or array, so b's elements are indented by four.
// Each begin call needs its matching end in reverse order, or the depth of all later lines would
// be off.
TEST(PrettyWriters, PutEveryMemberAndElementOnItsOwnLine) {
  std::string out;
  TextWriter w(out, true);
  w.begin_object();
  // Writes the name and the line break before it, while the value is written by the next call. An
  // array or object may be opened as that value.
  pretty_begin_element(w, "a");
  w.string("x");
  pretty_begin_element(w, "b");
  w.begin_array();
  w.string("y");
  w.string("z");
  // The array has elements, so its bracket goes on a line of its own, back at the depth of the
  // member.
  pretty_end_array(w);
  pretty_begin_element(w, "c");
  w.begin_array();
  // Nothing was written since the array was opened, so the brackets stay together as [] with no
  // line break between them.
  pretty_end_array(w);
  pretty_begin_element(w, "d");
  pretty_duration_object(w, Duration{1, 500000000});
  pretty_end_object(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": [\n"
            "    \"y\",\n"
            "    \"z\"\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"secs\": 1,\n"
            "    \"nanos\": 500000000\n"
            "  }\n"
            "}");
}

// The output rules must be the same for whole fields as for single elements: lists take one line
// per number and empty ones stay closed up.
TEST(PrettyWriters, WriteFieldsDateTimesBytesAndStringVariants) {
  std::string out;
  TextWriter w(out, true);
  w.begin_object();
  pretty_field_of_usize(w, "count", 3);
  pretty_field_of_u64(w, "size", 18446744073709551615u);
  pretty_field_of_bool(w, "ok", false);
  pretty_field_of_option_string(w, "note", std::nullopt);
  // All nine parts are written even when zero, each on its own line.
  pretty_field_of_timestamp(w, "at", *OffsetDateTime::from_parts(2024, 60, 7, 4, 56, 0, 0, 0, 0));
  pretty_begin_element(w, "offset");
  w.begin_array();
  // Negative numbers go through the signed element function and keep their sign.
  pretty_i8_element(w, -3);
  pretty_i8_element(w, -30);
  pretty_end_array(w);
  pretty_begin_element(w, "bytes");
  write_byte_list_pretty(w, {1, 2});
  pretty_begin_element(w, "empty");
  // An empty byte list must come out as [] here too, just as an array opened and closed by hand
  // does.
  write_byte_list_pretty(w, {});
  pretty_begin_element(w, "body");
  // The variant's object is one level deeper than the member that holds it, so its line is
  // indented by four spaces.
  write_string_variant_pretty(w, "file", "a.txt");
  pretty_end_object(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"count\": 3,\n"
            "  \"size\": 18446744073709551615,\n"
            "  \"ok\": false,\n"
            "  \"note\": null,\n"
            "  \"at\": [\n"
            "    2024,\n"
            "    60,\n"
            "    7,\n"
            "    4,\n"
            "    56,\n"
            "    0,\n"
            "    0,\n"
            "    0,\n"
            "    0\n"
            "  ],\n"
            "  \"offset\": [\n"
            "    -3,\n"
            "    -30\n"
            "  ],\n"
            "  \"bytes\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"body\": {\n"
            "    \"file\": \"a.txt\"\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace api_app::json
