// The reading rules of the JSON engine, checked through each reader kind: JSON text (failures
// carry their place), a value tree parsed from that text (a repeated name keeps its later value)
// and buffered content parsed from it (names kept in input order; indices and `{}` accepted).

#include <gtest/gtest.h>

#include <cmath>

#include "json_samples.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace samples;

// Folds a read into one string, "ok" or the failure's message, so a table row can hold either
// outcome as plain text. The value read is dropped here; tests that care about it call `from_text`
// themselves.
template <class T>
std::string via_text(std::string_view input) {
  auto r = json::from_text<T>(input);
  return r ? "ok" : r.error().message();
}

// Same folding as `via_text`, but through the byte entry point. The span borrows the characters of
// `input`, so they must stay alive for the whole call; the length comes from the view, so a byte
// such as 0xff is passed on unchanged.
template <class T>
std::string via_bytes(std::string_view input) {
  auto r = json::from_bytes<T>(
      std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return r ? "ok" : r.error().message();
}

// Two stages that can fail separately. A failure to parse gets the prefix "unparsed: " and still
// has its line and column; a failure to read `T` out of the finished tree has no prefix and no
// place. Rows with broken JSON must therefore spell out the prefixed message for `value`.
template <class T>
std::string via_value(std::string_view input) {
  auto v = json::parse_value(input);
  if (!v) return "unparsed: " + v.error().message();
  auto r = json::from_value<T>(*v);
  return r ? "ok" : r.error().message();
}

// Mirrors `via_value` with the buffered form in between, including the "unparsed: " prefix. Keep
// the two prefixes equal: `check` reuses the `value` expectation here when a row gives no
// `content`.
template <class T>
std::string via_content(std::string_view input) {
  auto c = json::parse_content(input);
  if (!c) return "unparsed: " + c.error().message();
  auto r = json::from_content<T>(*c);
  return r ? "ok" : r.error().message();
}

// One input with up to three expectations, each falling back on the one before. The fallback is a
// chain: a null `content` takes the resolved `value`, not `text`. That is why the repeated-name
// rows, with "ok" for `value`, must write the duplicate message again for `content`.
struct Case {
  const char* input;
  const char* text;     // from JSON text and bytes
  const char* value;    // from a value tree; nullptr: same as text without its place
  const char* content;  // from buffered content; nullptr: same as value
};

std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}

// Runs one input through all four helpers. The checks are EXPECT, so one mismatch doesn't hide the
// others, and the trace puts the input into each failure report, since the rows of a table share
// the same source lines.
template <class T>
void check(const Case& c) {
  SCOPED_TRACE(c.input);
  EXPECT_EQ(via_text<T>(c.input), c.text);
  EXPECT_EQ(via_bytes<T>(c.input), c.text);
  // A null `value` states that the tree must give the text failure minus its place, so a row
  // spells out a second message only where the readers really differ.
  const std::string value = c.value ? c.value : without_place(c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), c.content ? std::string(c.content) : value);
}

// Shows the record rules for `Three`: members in any order, unknown members skipped, `c` optional
// in the object form, and an array form that needs all three elements, with null for an empty `c`.
TEST(JsonRecordRead, ObjectAndArrayFormsWithTheirFailures) {
  // Columns count from 1 and mark how far the reader had got. In `{"a":"x","b":65536}` the digits
  // fill columns 14 to 18, so the range failure is at 18; a missing field is noticed at the
  // closing brace. A list in place of a string is refused before its bracket is consumed, hence
  // column 5, the colon. A repeated name is reported just before its colon: 12, or 13 with a blank
  // in between. Text meets a fourth array element as trailing characters, while the tree and the
  // buffer can count all four.
  const Case cases[] = {
      {R"({"a":"x","b":1,"c":null})", "ok", nullptr, nullptr},
      {R"({"c":"z","b":1,"a":"x"})", "ok", nullptr, nullptr},
      {R"({"b":1,"a":"x"})", "ok", nullptr, nullptr},
      {R"(["x",1,null])", "ok", nullptr, nullptr},
      {R"( { "a" : "x" , "b" : 1 } )", "ok", nullptr, nullptr},
      {R"({"a":"x","b":1,"zz":[1,{"q":[true,null]}],"yy":"\u0041"})", "ok", nullptr, nullptr},
      {R"(["x",1])", "invalid length 2, expected struct Three with 3 elements at line 1 column 7",
       nullptr, nullptr},
      {R"(["x",1,null,5])", "trailing characters at line 1 column 13",
       "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["x",1,null,])", "trailing comma at line 1 column 13", "unparsed: trailing comma at line 1 column 13",
       "unparsed: trailing comma at line 1 column 13"},
      {"[]", "invalid length 0, expected struct Three with 3 elements at line 1 column 2", nullptr,
       nullptr},
      {R"({"a":"x","a":"y","b":1})", "duplicate field `a` at line 1 column 12", "ok",
       "duplicate field `a`"},
      {R"({"a":"x","a" : "y","b":1})", "duplicate field `a` at line 1 column 13", "ok",
       "duplicate field `a`"},
      {R"({"c":"z"})", "missing field `a` at line 1 column 9", nullptr, nullptr},
      {R"({"a":"x","c":"z"})", "missing field `b` at line 1 column 17", nullptr, nullptr},
      {R"({"a":"x","b":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 18", nullptr, nullptr},
      {R"({"a":"x","b":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 15",
       nullptr, nullptr},
      {R"({"a":"x","b":200.0})",
       "invalid type: floating point `200.0`, expected u16 at line 1 column 18", nullptr, nullptr},
      {R"({"a":"x","b":2e2})",
       "invalid type: floating point `200.0`, expected u16 at line 1 column 16", nullptr, nullptr},
      {R"({"a":null,"b":1})", "invalid type: null, expected a string at line 1 column 9", nullptr,
       nullptr},
      {R"({"a":5,"b":1})", "invalid type: integer `5`, expected a string at line 1 column 6",
       nullptr, nullptr},
      {R"({"a":"x","b":1,"c":7})", "invalid type: integer `7`, expected a string at line 1 column 20",
       nullptr, nullptr},
      {R"({"a":["q"],"b":1})", "invalid type: sequence, expected a string at line 1 column 5",
       nullptr, nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct Three at line 1 column 3", nullptr,
       nullptr},
      {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct Three at line 1 column 8",
       nullptr, nullptr},
      {"5", "invalid type: integer `5`, expected struct Three at line 1 column 1", nullptr,
       nullptr},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct Three at line 1 column 4",
       nullptr, nullptr},
      {"true", "invalid type: boolean `true`, expected struct Three at line 1 column 4", nullptr,
       nullptr},
      {"null", "invalid type: null, expected struct Three at line 1 column 4", nullptr, nullptr},
      {"{\n  \"a\": \"x\",\n  \"b\": true\n}",
       "invalid type: boolean `true`, expected u16 at line 3 column 11", nullptr, nullptr},
  };
  for (const auto& c : cases) check<Three>(c);
}

// `Query` refuses members it doesn't know, unlike `Three`, and the message lists the names it
// accepts. The failure comes right after the name, before the member's value is read: `"other"`
// ends at column 17, and a blank before the colon moves the place to 18.
TEST(JsonRecordRead, RefusingRecordNamesItsMembers) {
  const Case cases[] = {
      {R"({"id":"1","query":"q"})", "ok", nullptr, nullptr},
      {R"({"id":"1","other":2,"query":"q"})",
       "unknown field `other`, expected `id` or `query` at line 1 column 17", nullptr, nullptr},
      {R"({"id":"1","other" :2})",
       "unknown field `other`, expected `id` or `query` at line 1 column 18", nullptr, nullptr},
  };
  for (const auto& c : cases) check<Query>(c);
}

// A default fills a member that is absent, not one that is null: `"on":null` is still refused as a
// boolean.
TEST(JsonRecordRead, DefaultsFillAbsentMembersInBothForms) {
  // In the array form the length in a failure is the index of the first absent element that has no
  // default, not the number of elements given. The order is id, tags, name, on, limit, pairs.
  // `["1"]` gets a default for tags at index 1 and fails on name at index 2, hence "invalid length
  // 2". With three elements, on is defaulted at index 3 and limit fails at index 4, although the
  // object form may leave limit out. Five elements are enough, because pairs has a default.
  const Case cases[] = {
      {R"({"id":"1","name":"n"})", "ok", nullptr, nullptr},
      {R"(["1"])", "invalid length 2, expected struct Defaults with 6 elements at line 1 column 5",
       nullptr, nullptr},
      {R"(["1",["t"],"n"])",
       "invalid length 4, expected struct Defaults with 6 elements at line 1 column 15", nullptr,
       nullptr},
      {R"(["1",["t"],"n",false,null])", "ok", nullptr, nullptr},
      {R"(["1",["t"],"n",false,3,[["k","v"]]])", "ok", nullptr, nullptr},
      {R"({"id":"1","name":"n","on":null})",
       "invalid type: null, expected a boolean at line 1 column 30", nullptr, nullptr},
      {R"({"id":"1","name":"n","limit":5000000000})",
       "invalid value: integer `5000000000`, expected u32 at line 1 column 39", nullptr, nullptr},
      {R"({"id":"1","name":"n","pairs":[["k"]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 35", nullptr, nullptr},
      {R"({"id":"1","name":"n","tags":"t"})",
       "invalid type: string \"t\", expected a sequence at line 1 column 31", nullptr, nullptr},
  };
  for (const auto& c : cases) check<Defaults>(c);

  // The table proves that reading succeeds, not what was filled in, so the defaults are checked
  // here on a record that gives just the two required members, in reverse order.
  auto d = json::from_text<Defaults>(R"({"name":"n","id":"1"})");
  ASSERT_TRUE(d);
  // The default of `on` is true, which differs from a value-initialised bool, so this catches a
  // default that is not applied.
  EXPECT_TRUE(d->on);
  EXPECT_TRUE(d->tags.empty());
  EXPECT_FALSE(d->limit);
  // The counterpart in array form: an explicit false must survive and not be replaced by the
  // default true.
  auto a = json::from_text<Defaults>(R"(["1",["t"],"n",false,null])");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->on);
  EXPECT_EQ(a->tags, std::vector<std::string>{"t"});
}

// An optional member makes no difference between null and absent, so a caller can't tell from the
// record which one the input had.
TEST(JsonRecordRead, NullAndAbsentOptionalBothGiveNone) {
  auto absent = json::from_text<Three>(R"({"a":"x","b":1})");
  auto null = json::from_text<Three>(R"({"a":"x","b":1,"c":null})");
  // Both results are checked before either is dereferenced; ASSERT leaves the test if one of them
  // failed.
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(*absent, *null);
  EXPECT_FALSE(absent->c);
}

// Reads each number as four types. "invalid value" means an integer outside the target's range;
// "invalid type" means the number was not held as an integer at all.
TEST(JsonIntegerRead, WidthsAndKindsAreChecked) {
  struct IntCase {
    const char* input;
    const char* i64;
    const char* u8;
    const char* i8;
    const char* f64;
  };
  // The kind is settled before the target type is looked at. 9223372036854775808 is one above the
  // i64 maximum but fits u64, so it stays an integer and i64 reports a bad value.
  // -9223372036854775809 fits neither, becomes a float and is reported as a bad type. `-0` is a
  // float as well, which keeps its sign, so integer targets refuse it. The f64 column takes every
  // number here that has a finite value, but not the quoted "7".
  const IntCase cases[] = {
      {"9223372036854775807", "ok",
       "invalid value: integer `9223372036854775807`, expected u8 at line 1 column 19",
       "invalid value: integer `9223372036854775807`, expected i8 at line 1 column 19", "ok"},
      {"9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected u8 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected i8 at line 1 column 19", "ok"},
      {"-9223372036854775808", "ok",
       "invalid value: integer `-9223372036854775808`, expected u8 at line 1 column 20",
       "invalid value: integer `-9223372036854775808`, expected i8 at line 1 column 20", "ok"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20",
       "invalid type: floating point `-9.223372036854776e18`, expected u8 at line 1 column 20",
       "invalid type: floating point `-9.223372036854776e18`, expected i8 at line 1 column 20",
       "ok"},
      {"1.0", "invalid type: floating point `1.0`, expected i64 at line 1 column 3",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 3",
       "invalid type: floating point `1.0`, expected i8 at line 1 column 3", "ok"},
      {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2",
       "invalid type: floating point `-0.0`, expected u8 at line 1 column 2",
       "invalid type: floating point `-0.0`, expected i8 at line 1 column 2", "ok"},
      {"-128", "ok", "invalid value: integer `-128`, expected u8 at line 1 column 4", "ok", "ok"},
      {"-129", "ok", "invalid value: integer `-129`, expected u8 at line 1 column 4",
       "invalid value: integer `-129`, expected i8 at line 1 column 4", "ok"},
      {"255", "ok", "ok", "invalid value: integer `255`, expected i8 at line 1 column 3", "ok"},
      {"256", "ok", "invalid value: integer `256`, expected u8 at line 1 column 3",
       "invalid value: integer `256`, expected i8 at line 1 column 3", "ok"},
      {"\"7\"", "invalid type: string \"7\", expected i64 at line 1 column 3",
       "invalid type: string \"7\", expected u8 at line 1 column 3",
       "invalid type: string \"7\", expected i8 at line 1 column 3",
       "invalid type: string \"7\", expected f64 at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5", "number out of range at line 1 column 5",
       "number out of range at line 1 column 5", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_text<std::int64_t>(c.input), c.i64);
    EXPECT_EQ(via_text<std::uint8_t>(c.input), c.u8);
    EXPECT_EQ(via_text<std::int8_t>(c.input), c.i8);
    EXPECT_EQ(via_text<double>(c.input), c.f64);
    // `1e400` already fails while the tree or buffer is being built, so those helpers would return
    // "unparsed: " plus the place rather than the bare message. Such rows are left out of the two
    // comparisons below.
    if (std::string(c.i64).find("number out of range") == std::string::npos) {
      EXPECT_EQ(via_value<std::int64_t>(c.input), without_place(c.i64));
      EXPECT_EQ(via_content<std::uint8_t>(c.input), without_place(c.u8));
    }
  }
  // An integer literal is accepted for a double and converted, so callers need not write `3.0`.
  EXPECT_EQ(json::from_text<double>("3").value(), 3.0);
  // The largest u64 still reads as an integer; one more, in the next check, has no integer type
  // left and turns into a float, which changes the failure from value to type.
  EXPECT_EQ(via_text<std::uint64_t>("18446744073709551615"), "ok");
  EXPECT_EQ(via_text<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
            "20");
  EXPECT_EQ(via_text<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(via_text<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  // Input that ends inside a literal is an end-of-text failure, while a wrong letter is reported
  // at that letter: in `trust` the `s` in column 4 stands where `true` has its `e`.
  EXPECT_EQ(via_text<bool>("tru"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(via_text<bool>("trust"), "expected ident at line 1 column 4");
}

TEST(JsonSyntax, FailuresNameWhatAndWhere) {
  struct SyntaxCase {
    // An owning string, because some inputs are put together at run time, such as the runs of 128
    // brackets.
    std::string input;
    const char* message;
  };
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12zz")", "invalid escape at line 1 column 6"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {std::string("\"\xff\""), "invalid unicode code point at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  // Both parsers must refuse the input with the same words and place, so a change to the syntax
  // rules has to reach the two of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = json::parse_value(c.input);
    // ASSERT, because the next line asks for an error, which a successful parse would not have. It
    // leaves the whole test, so later rows are not tried after such a failure.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), c.message);
    auto content = json::parse_content(c.input);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().message(), c.message);
  }
  // The edge of the nesting limit: 127 open brackets are accepted, and the table above refuses 128
  // at the last opening one.
  EXPECT_TRUE(json::parse_value(std::string(127, '[') + std::string(127, ']')));
  // Blanks of all four JSON kinds are allowed around the document, and trailing ones are not taken
  // for trailing characters.
  EXPECT_TRUE(json::parse_value(" [1 , {\"a\" : null}]\r\n\t"));
  // A skipped member nests as deep as it likes: only what is read counts against the budget.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(via_text<Three>(R"({"a":"x","b":1,"deep":)" + deep + "}"), "ok");
}

TEST(JsonSyntax, StringsDecodeEscapesAndSurrogatePairs) {
  auto s = json::from_text<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonSyntax, NumbersKeepTheirKind) {
  // Each element stands for one way of storing a number; the checks below go by its index, so a
  // new element belongs at the end.
  const auto v = json::parse_value("[0,-0,5,-5,1.5,18446744073709551615,18446744073709551616,1e-400]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_float());
  // -0.0 compares equal to 0.0, so the sign bit has to be looked at to show that the minus was
  // kept.
  EXPECT_TRUE(std::signbit((*v)[1].get<double>()));
  EXPECT_TRUE((*v)[2].is_number_unsigned());
  // `is_number_integer` holds for signed and unsigned storage alike, so this separates -5 from a
  // float but doesn't by itself show that it is signed.
  EXPECT_TRUE((*v)[3].is_number_integer());
  EXPECT_TRUE((*v)[4].is_number_float());
  // Exact equality matters here: a detour through double would round 18446744073709551615 up to
  // 2^64 and lose the value.
  EXPECT_EQ((*v)[5].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*v)[6].is_number_float());
  // Too small is treated differently from too large: `1e-400` quietly becomes zero, whereas
  // `1e400` is refused as out of range.
  EXPECT_EQ((*v)[7].get<double>(), 0.0);
}

TEST(JsonValueTree, RepeatedNameKeepsTheLaterValueAndMembersSortByName) {
  // Names sort by byte value, so `B` (0x42) comes before `a` (0x61). The compact output below
  // shows that order and that `id` is left just once.
  auto v = json::parse_value(R"({"id":1,"id":2,"b":0,"B":0,"a":0})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["id"], 2);
  EXPECT_EQ(json::compact(*v), R"({"B":0,"a":0,"b":0,"id":2})");
  // A record read straight from text refuses the repetition that a tree absorbs, so parsing into a
  // tree first and reading the record from it afterwards is not equivalent.
  EXPECT_EQ(json::from_text<Three>(R"({"a":"x","b":1,"b":2})").error().message(),
            "duplicate field `b` at line 1 column 18");
}

// The library's own `==` converts between number kinds and would call 1 and 1.0 equal;
// `strict_equal` exists beside it for comparisons where that difference counts.
TEST(JsonValueTree, StrictEqualityKeepsIntegersAndFloatsApart) {
  const auto one = json::parse_value("1").value();
  const auto one_float = json::parse_value("1.0").value();
  EXPECT_FALSE(json::strict_equal(one, one_float));
  // Signed and unsigned storage of the same value must still be equal: a parsed `1` is held
  // unsigned, the right-hand side is signed.
  EXPECT_TRUE(json::strict_equal(one, nlohmann::json(std::int64_t{1})));
  EXPECT_TRUE(json::strict_equal(json::parse_value(R"({"a":[1,{"b":null}]})").value(),
                                 json::parse_value(R"({"a":[1,{"b":null}]})").value()));
  // The distinction has to hold at depth too, so the comparison can't hand nested arrays or
  // objects over to the ordinary `==`.
  EXPECT_FALSE(json::strict_equal(json::parse_value(R"({"a":[1]})").value(),
                                  json::parse_value(R"({"a":[1.0]})").value()));
  // -1 and 18446744073709551615 have the same 64 bits. Comparing after a plain cast would make
  // them equal, so the sign has to be taken into account first.
  EXPECT_FALSE(json::strict_equal(json::parse_value("-1").value(),
                                  nlohmann::json(std::uint64_t{18446744073709551615u})));
}

// A word may be written as a string or as a map with that single name and null as its value.
TEST(JsonWordRead, WordsFromEachReaderKind) {
  // Text accepts a quote or a brace at the start, so `5` and `1` fail alike with "expected value".
  // The buffered form takes an integer as the position of the word: 1 is valid, and 5 is outside 0
  // <= i < 3. It also takes `{}` where null is expected, which the tree refuses. With a second
  // name in the map, text stops at column 14, the end of the first null, because it wants the
  // closing brace next.
  const Case cases[] = {
      {R"("equals")", "ok", nullptr, nullptr},
      {R"({"not_equals":null})", "ok", nullptr, nullptr},
      {R"({ "contains" : null })", "ok", nullptr, nullptr},
      {R"("Equals")",
       "unknown variant `Equals`, expected one of `equals`, `not_equals`, `contains` at line 1 "
       "column 8",
       nullptr, nullptr},
      {R"({"equals":1})", "invalid type: integer `1`, expected unit at line 1 column 11", nullptr,
       nullptr},
      {R"({"equals":{}})", "invalid type: map, expected unit at line 1 column 10", nullptr, "ok"},
      {"{}", "expected value at line 1 column 2",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"equals":null,"contains":null})", "expected value at line 1 column 14",
       "invalid value: map, expected map with a single key", nullptr},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map",
       "invalid value: integer `5`, expected variant index 0 <= i < 3"},
      {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map",
       "ok"},
      {"[\"equals\"]", "expected value at line 1 column 1",
       "invalid type: sequence, expected string or map", nullptr},
      {R"({"equals":null)", "EOF while parsing an object at line 1 column 14", "unparsed: EOF while parsing an object at line 1 column 14",
       "unparsed: EOF while parsing an object at line 1 column 14"},
  };
  for (const auto& c : cases) check<Comparator>(c);
}

// The tag sits among the variant's own members and may come last, so members met before it have to
// be kept until the variant is known. In the array form the tag is the first element.
TEST(JsonUnionRead, InternallyTagged) {
  // A bad tag is reported at the tag, but a bad member at the end of the union: in
  // `{"type":"raw","value":5}` the 5 is in column 23 and the failure at 24, the closing brace.
  // Array lengths leave the tag out, so `["basic","u"]` has length 1. `inherit` ignores extra
  // members as an object yet refuses extra elements as an array. For the repeated tag the tree has
  // kept `raw`, so it complains about `value` instead. An integer tag counts as a variant index in
  // the buffered form alone.
  const Case cases[] = {
      {R"({"type":"basic","username":"u","password":"p"})", "ok", nullptr, nullptr},
      {R"({"username":"u","password":"p","type":"basic"})", "ok", nullptr, nullptr},
      {R"({"username":"u","type":"basic","password":"p","extra":[1]})", "ok", nullptr, nullptr},
      {R"(["basic","u","p"])", "ok", nullptr, nullptr},
      {R"({"type":"inherit","anything":{"goes":1}})", "ok", nullptr, nullptr},
      {R"(["inherit"])", "ok", nullptr, nullptr},
      {R"({"type":"note","text":"t","at_ms":1.5})", "ok", nullptr, nullptr},
      {R"({"username":"u","password":"p"})", "missing field `type` at line 1 column 31", nullptr,
       nullptr},
      {R"({"type":"basic","type":"raw"})", "duplicate field `type` at line 1 column 22", "missing field `value`",
       "duplicate field `type`"},
      {R"({"type":"nope"})",
       "unknown variant `nope`, expected one of `inherit`, `basic`, `raw`, `note` at line 1 column "
       "14",
       nullptr, nullptr},
      {R"({"type":0,"value":"v"})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 9", nullptr, "ok"},
      {R"({"type":1,"username":"u","password":"p"})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9", nullptr, "ok"},
      {R"({"type":4})",
       "invalid type: integer `4`, expected variant identifier at line 1 column 9", nullptr,
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"[]", "missing field `type` at line 1 column 2", nullptr, nullptr},
      {"5", "invalid type: integer `5`, expected internally tagged enum AuthConfig at line 1 column 1",
       nullptr, nullptr},
      {R"("basic")",
       "invalid type: string \"basic\", expected internally tagged enum AuthConfig at line 1 "
       "column 7",
       nullptr, nullptr},
      {R"({"type":"basic","username":"u"})", "missing field `password` at line 1 column 31",
       nullptr, nullptr},
      {R"(["basic","u"])",
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements at line 1 "
       "column 13",
       nullptr, nullptr},
      {R"(["raw"])", "invalid length 0, expected struct variant AuthConfig::Raw with 1 element at line 1 column 7",
       nullptr, nullptr},
      {R"(["basic","u","p","x"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 21", nullptr, nullptr},
      {R"(["inherit",1,2])",
       "invalid length 2, expected 0 elements in sequence at line 1 column 15", nullptr, nullptr},
      {R"({"type":"raw","value":5})",
       "invalid type: integer `5`, expected a string at line 1 column 24", nullptr, nullptr},
      {R"({"type":"note","text":"t"})", "missing field `at_ms` at line 1 column 26", nullptr,
       nullptr},
      {R"({"type":"basic","username":"u","password":"p")",
       "EOF while parsing an object at line 1 column 45",
       "unparsed: EOF while parsing an object at line 1 column 45",
       "unparsed: EOF while parsing an object at line 1 column 45"},
  };
  for (const auto& c : cases) check<AuthConfig>(c);

  // The tag stands between the two members, so one is read before the variant is known and one
  // after it. Comparing the whole value shows that neither is lost and that they are not swapped.
  auto basic = json::from_text<AuthConfig>(R"({"password":"p","type":"basic","username":"u"})");
  ASSERT_TRUE(basic);
  EXPECT_EQ(*basic, (AuthConfig{Basic{"u", "p"}}));
}

// Tag and payload are two members side by side, in either order; other members are skipped, and
// `none` needs no payload.
TEST(JsonUnionRead, AdjacentlyTagged) {
  // The order decides where a bad payload is reported. With the tag first it is read directly, so
  // the 5 fails at its own column, 24. With `value` first it has to wait for the tag, and the
  // failure is at the closing brace, column 25. The tag itself may take the map form of a word, as
  // in `{"text":null}`.
  const Case cases[] = {
      {R"({"type":"text","value":"x"})", "ok", nullptr, nullptr},
      {R"({"value":"x","type":"text"})", "ok", nullptr, nullptr},
      {R"({"value":2.5,"other":1,"type":"number"})", "ok", nullptr, nullptr},
      {R"({"type":{"text":null},"value":"x"})", "ok", nullptr, nullptr},
      {R"({"type":"none"})", "ok", nullptr, nullptr},
      {R"(["text","x"])", "ok", nullptr, nullptr},
      {R"({"type":"text"})", "missing field `value` at line 1 column 15", nullptr, nullptr},
      {R"({"value":"x"})", "missing field `type` at line 1 column 13", nullptr, nullptr},
      {R"({"type":"text","value":"x","type":"text"})",
       "duplicate field `type` at line 1 column 33", "ok", "duplicate field `type`"},
      {R"({"type":"text","value":5})",
       "invalid type: integer `5`, expected a string at line 1 column 24", nullptr, nullptr},
      {R"({"value":5,"type":"text"})", "invalid type: integer `5`, expected a string at line 1 column 25",
       nullptr, nullptr},
      {R"(["text"])",
       "invalid length 1, expected adjacently tagged enum FactValue at line 1 column 8", nullptr,
       nullptr},
      {R"(["text","x",1])", "trailing characters at line 1 column 13",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {"7", "invalid type: integer `7`, expected adjacently tagged enum FactValue at line 1 column 1",
       nullptr, nullptr},
      {R"({"type":"words","value":1})",
       "unknown variant `words`, expected one of `text`, `number`, `none` at line 1 column 15",
       nullptr, nullptr},
  };
  for (const auto& c : cases) check<FactValue>(c);
}

// The variant name is the single key of a map, or a bare string for a variant without a payload. A
// bare `"bytes"` or `"spooled"` is refused because those variants need one.
TEST(JsonUnionRead, ExternallyTagged) {
  // The readers differ on `spooled` given as an array: text and buffer accept the members by
  // position, the tree insists on a map. The tree's message also leaves out the variant name that
  // text adds. A second key is noticed after the first payload, at column 12 for
  // `{"bytes":[1],"empty":null}`.
  const Case cases[] = {
      {R"("empty")", "ok", nullptr, nullptr},
      {R"({"empty":null})", "ok", nullptr, nullptr},
      {R"({"bytes":[1,2,255]})", "ok", nullptr, nullptr},
      {R"({"spooled":{"path":"/p","length":3}})", "ok", nullptr, nullptr},
      {R"({"spooled":["/p",3]})", "ok", "invalid type: sequence, expected struct variant", "ok"},
      {R"({"spooled":"x"})",
       "invalid type: string \"x\", expected struct variant Body::Spooled at line 1 column 14",
       "invalid type: string \"x\", expected struct variant", nullptr},
      {R"("bytes")", "invalid type: unit variant, expected newtype variant at line 1 column 7",
       nullptr, nullptr},
      {R"("spooled")", "invalid type: unit variant, expected struct variant at line 1 column 9",
       nullptr, nullptr},
      {R"({"bytes":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 13",
       nullptr, nullptr},
      {R"({"bytes":"ab"})",
       "invalid type: string \"ab\", expected a sequence at line 1 column 13", nullptr, nullptr},
      {R"({"bytes":[1],"empty":null})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"other":1})",
       "unknown variant `other`, expected one of `empty`, `bytes`, `spooled` at line 1 column 8",
       nullptr, nullptr},
  };
  for (const auto& c : cases) check<Body>(c);
}

// Nothing in the input names the variant, so one general message stands in for the separate
// failures of the variants tried. Its place is the end of the whole value: for `[1,300]` that is
// the bracket in column 7, not the 300 that ends in column 6.
TEST(JsonUnionRead, UntaggedTriesVariantsInOrder) {
  const Case cases[] = {
      {R"("text")", "ok", nullptr, nullptr},
      {"[1,2,3]", "ok", nullptr, nullptr},
      {"5", "data did not match any variant of untagged enum Raw at line 1 column 1", nullptr,
       nullptr},
      {"[1,300]", "data did not match any variant of untagged enum Raw at line 1 column 7", nullptr,
       nullptr},
  };
  for (const auto& c : cases) check<Raw>(c);
  // "ok" doesn't tell which variant matched. 104 and 105 are also the codes of two letters, and
  // this pins them to the byte variant.
  EXPECT_EQ(json::from_text<Raw>("[104,105]").value(), (Raw{RawBytes{{104, 105}}}));
}

// A failure inside a union member passes through the enclosing record with its message unchanged
// and just one place.
TEST(JsonUnionRead, NestedUnionFailureTakesThePlaceOfItsRecord) {
  // Column 33 is the closing brace of the inner `auth` object, not the end of the record, which
  // shows that the place is set where the inner value ends and not replaced further out.
  EXPECT_EQ(via_text<Holder>(R"({"name":"h","auth":{"type":"raw"},"body":"empty"})"),
            "missing field `value` at line 1 column 33");
  EXPECT_EQ(via_value<Holder>(R"({"name":"h","auth":{"type":"raw"},"body":"empty"})"),
            "missing field `value`");
  // Here the place is column 61, the record's closing brace, one past the word `"bytes"` that ends
  // in column 60. Read alone, the same word fails at its own closing quote.
  EXPECT_EQ(via_text<Holder>(R"({"name":"h","auth":{"type":"raw","value":"v"},"body":"bytes"})"),
            "invalid type: unit variant, expected newtype variant at line 1 column 61");
}

TEST(JsonValueForms, DurationsAndDateTimes) {
  // Nanoseconds of a full second or more carry over: 1500000000 is one second and 500000000, so
  // the seconds go from 1 to 2.
  auto d = json::from_text<api_core::time::Duration>(R"({"secs":1,"nanos":1500000000})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->secs, 2u);
  EXPECT_EQ(d->nanos, 500000000u);
  // The carry is checked for overflow: with seconds at the u64 maximum, 1000000000 nanoseconds
  // would add one more and is refused instead of wrapping to 0. Unknown members are refused as
  // well, and both members are required.
  const Case durations[] = {
      {"[1,2]", "ok", nullptr, nullptr},
      {R"({"secs":1})", "missing field `nanos` at line 1 column 10", nullptr, nullptr},
      {R"({"nanos":1})", "missing field `secs` at line 1 column 11", nullptr, nullptr},
      {R"({"secs":1,"nanos":2,"x":3})",
       "unknown field `x`, expected `secs` or `nanos` at line 1 column 23", nullptr, nullptr},
      {R"({"secs":1,"secs":2,"nanos":3})", "duplicate field `secs` at line 1 column 16",
       "ok", "duplicate field `secs`"},
      {R"({"secs":18446744073709551615,"nanos":1000000000})",
       "overflow deserializing Duration at line 1 column 48", nullptr, nullptr},
      {"[1]", "invalid length 1, expected struct Duration at line 1 column 3", nullptr, nullptr},
      {"1", "invalid type: integer `1`, expected struct Duration at line 1 column 1", nullptr,
       nullptr},
  };
  for (const auto& c : durations) check<api_core::time::Duration>(c);

  using api_core::time::OffsetDateTime;
  // Nine numbers: year, day of the year, hour, minute, second, nanosecond, then the offset's
  // hours, minutes and seconds. Day 60 of 2024 is 29 February (31 + 29). Day 366 fits 2024, a leap
  // year, but not 2023. A number too large for its type fails on the spot, as 256 does at column
  // 13, while calendar ranges are checked after the closing bracket, so hour 24 is reported at
  // column 25.
  const Case dates[] = {
      {"[2024,60,12,34,56,500000000,5,30,0]", "ok", nullptr, nullptr},
      {"[2024,60,12,34,56,500000000]", "expected offset hours at line 1 column 28", nullptr,
       nullptr},
      {"[2024,60,12,34,56,500000000,5,30]", "expected offset seconds at line 1 column 33", nullptr,
       nullptr},
      {"[]", "expected year at line 1 column 2", nullptr, nullptr},
      {"[2023,366,0,0,0,0,0,0,0]", "invalid ordinal, expected an in-range value at line 1 column 24",
       nullptr, nullptr},
      {"[2024,366,24,0,0,0,0,0,0]", "invalid hour, expected an in-range value at line 1 column 25",
       nullptr, nullptr},
      {"[2024,1,0,0,0,0,26,0,0]", "invalid offset hour, expected an in-range value at line 1 column 23",
       nullptr, nullptr},
      {"[2024,1,0,0,0,0,0,0,0,0]", "trailing characters at line 1 column 23",
       "invalid length 10, expected fewer elements in array",
       "invalid length 10, expected 9 elements in sequence"},
      {"[2024,1,0,256,0,0,0,0,0]", "invalid value: integer `256`, expected u8 at line 1 column 13",
       nullptr, nullptr},
      {R"("2024-01-01T00:00:00Z")",
       "invalid type: string \"2024-01-01T00:00:00Z\", expected an `OffsetDateTime` at line 1 "
       "column 22",
       nullptr, nullptr},
  };
  for (const auto& c : dates) check<OffsetDateTime>(c);
}

TEST(JsonValueForms, UuidForms) {
  using api_core::uuid::Uuid;
  // Upper case, braces, the `urn:uuid:` prefix and missing hyphens are accepted on input; writing
  // settles on one form, lower case with hyphens, so the text read is not necessarily the text
  // written back.
  const char* same[] = {
      R"("67E55044-10B1-426F-9247-BB680E5FE0C8")",
      R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")",
      R"("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8")",
      R"("67e5504410b1426f9247bb680e5fe0c8")",
  };
  for (const char* text : same) {
    auto u = json::from_text<Uuid>(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(json::to_compact(*u).value(), R"("67e55044-10b1-426f-9247-bb680e5fe0c8")");
  }
  // Without hyphens the digits are counted (8 found), with hyphens the groups are (4 of 5). The
  // place in both cases is the closing quote.
  const Case failures[] = {
      {R"("67e55044")", "UUID parsing failed: invalid length: found 8 at line 1 column 10",
       nullptr, nullptr},
      {R"("67e55044-10b1-426f-9247")",
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 25",
       nullptr, nullptr},
      {"7", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 1",
       nullptr, nullptr},
  };
  for (const auto& c : failures) check<Uuid>(c);
}

TEST(JsonValueForms, MapsPairsListsAndFreeDocuments) {
  using Map = std::map<std::string, std::string>;
  // A map takes the later of two equal names even when read from text, where a record refuses the
  // repetition: `a` ends up as "3", not "1".
  auto m = json::from_text<Map>(R"({"b":"2","a":"1","a":"3"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Map{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(via_text<Map>(R"({"a":1})"), "invalid type: integer `1`, expected a string at line 1 column 6");
  // Column 0 is intended: the wrong kind is recognised from the opening bracket before it is
  // consumed, so nothing has been read yet. The two `{}` checks below follow the same rule.
  EXPECT_EQ(via_text<Map>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  using Pair = std::pair<std::string, std::string>;
  // Text stops after two elements and meets the third at its opening quote, column 10; a tree
  // knows the size beforehand and reports length 3 instead.
  EXPECT_EQ(via_text<Pair>(R"(["a","b","c"])"), "trailing characters at line 1 column 10");
  EXPECT_EQ(via_value<Pair>(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(via_text<Pair>("{}"), "invalid type: map, expected a tuple of size 2 at line 1 column 0");
  EXPECT_EQ(via_text<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  // A free document accepts any shape and keeps 2.5 a float. Its members come back sorted, so the
  // input order of `z` and `a` is not preserved.
  auto doc = json::from_text<nlohmann::json>(R"({"z":[1,2.5,"x"],"a":null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::compact(*doc), R"({"a":null,"z":[1,2.5,"x"]})");
}

}  // namespace

namespace QUENLADE_FILE_ID {

// Buffered content can hold what JSON text never produces: member names given by position or as
// bytes, byte strings, and integers of any width.
TEST(JsonContentRead, NamesByPositionAndBytes) {
  using json::Content;
  using json::ContentMap;
  // Positions are given in reverse, 1 before 0, so the result is right only if the number picks
  // the member: 0 is `id` and 1 is `query`, whatever the order of arrival.
  const Content by_index(ContentMap{{Content(std::uint64_t{1}), Content(std::string("q"))},
                                    {Content(std::uint64_t{0}), Content(std::string("i"))}});
  auto q = json::from_content<Query>(by_index);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (Query{"i", "q"}));

  // `Query` has two members, so the valid positions are 0 and 1. It refuses an unknown position
  // just as it refuses an unknown name.
  const Content past_end(ContentMap{{Content(std::uint64_t{5}), Content(std::string("x"))}});
  EXPECT_EQ(json::from_content<Query>(past_end).error().message(),
            "invalid value: integer `5`, expected field index 0 <= i < 2");
  // A record that skips unknown members skips an unknown position too.
  const Content three(ContentMap{{Content(std::uint64_t{7}), Content()},
                                 {Content(std::string("a")), Content(std::string("x"))},
                                 {Content(std::string("b")), Content(std::uint64_t{1})}});
  EXPECT_TRUE(json::from_content<Three>(three));

  // The bytes `i`, `d` match the name `id`, so the failure is about the second key. 0xff is not
  // UTF-8 and appears in the message as the replacement character, bytes ef bf bd.
  const Content bytes_name(ContentMap{{Content(json::Bytes{'i', 'd'}), Content(std::string("1"))},
                                      {Content(json::Bytes{0xff}), Content(std::string("q"))}});
  EXPECT_EQ(json::from_content<Query>(bytes_name).error().message(),
            "unknown field `\xef\xbf\xbd`, expected `id` or `query`");

  // Positions work for record members but not for the keys of this union, which must be names; 0
  // is not taken to mean `type`.
  const Content fact(ContentMap{{Content(std::uint64_t{0}), Content(std::string("text"))}});
  EXPECT_EQ(json::from_content<FactValue>(fact).error().message(),
            "invalid type: integer `0`, expected \"type\", \"value\", or other ignored fields");
}

TEST(JsonContentRead, ByteStringsAndWideIntegers) {
  using json::Content;
  // A byte string can stand in for text if it is valid UTF-8. In the next check 0xc3 opens a
  // two-byte character with nothing after it, so it is refused rather than repaired.
  EXPECT_EQ(json::from_content<std::string>(Content(json::Bytes{'o', 'k'})).value(), "ok");
  EXPECT_EQ(json::from_content<std::string>(Content(json::Bytes{0xc3})).error().message(),
            "invalid value: byte array, expected a string");
  // Sixteen raw bytes are a UUID as they stand, without hex digits; any other count, such as the 3
  // below, is a length failure.
  json::Bytes sixteen(16, 0xab);
  EXPECT_TRUE(json::from_content<api_core::uuid::Uuid>(Content(sixteen)));
  EXPECT_EQ(json::from_content<api_core::uuid::Uuid>(Content(json::Bytes{1, 2, 3})).error().message(),
            "UUID parsing failed: invalid length: expected 16 bytes, found 3");
  // The width and sign of the stored integer don't matter as long as the value fits the target.
  EXPECT_EQ(json::from_content<std::uint8_t>(Content(std::int64_t{7})).value(), 7);
  // A byte string is not treated as a list of numbers, even when the target is a vector of bytes.
  EXPECT_EQ(json::from_content<std::vector<std::uint8_t>>(Content(json::Bytes{1})).error().message(),
            "invalid type: byte array, expected a sequence");
}

TEST(JsonTextRead, MemberNamesThatAreNotUtf8AreRefusedLikeValues) {
  // Replacing the bad bytes would fold two different names into one member.
  const std::pair<std::string, std::string_view> cases[] = {
      {"{\"id\":\"1\",\"\xff\":2}", "invalid unicode code point at line 1 column 13"},
      {"{\"\xff\":1,\"\xfe\":2}", "invalid unicode code point at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  };
  // The same message is expected from two record types and both parsers, because the encoding is
  // judged before a name is matched. `Query` would otherwise report the first input as an unknown
  // field.
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(via_bytes<Query>(input), message);
    EXPECT_EQ(via_text<Three>(input), message);
    ASSERT_FALSE(json::parse_value(input));
    EXPECT_EQ(json::parse_value(input).error().message(), message);
    ASSERT_FALSE(json::parse_content(input));
    EXPECT_EQ(json::parse_content(input).error().message(), message);
  }
  // A skipped member's name is read, and refused, too.
  EXPECT_EQ(via_text<Three>(R"({"a":"x","b":1,")" "\xff" R"(":2})"),
            "invalid unicode code point at line 1 column 18");
}

// A u8 that is not std::uint8_t, so that a vector of it is read element by element: the yardstick
// for the text reader's run of plain byte numbers.
struct Octet {
  std::uint8_t value = 0;
};
// Hands over to the reader for `std::uint8_t`, so an `Octet` accepts the same numbers and fails
// with the same "expected u8" wording. Declared next to `Octet`, it can be found by
// argument-dependent lookup when generic code makes an unqualified call.
bool read_form(json::Reader& r, Octet& out) { return json::read_form(r, out.value); }

// Shows either the failure's message or the numbers, each followed by a blank, so `[1,2]` gives "1
// 2 " and an empty list gives an empty string. Both element types print alike, which makes their
// results directly comparable.
template <class T>
std::string bytes_read(std::string_view input) {
  auto r = json::from_text<std::vector<T>>(input);
  if (!r) return r.error().message();
  std::string shown;
  for (const auto& b : *r) {
    // Has to be `if constexpr`: `std::to_string` has no overload for `Octet`, and a byte has no
    // member `value`, so each branch compiles for one kind of element alone.
    if constexpr (std::is_same_v<T, Octet>) {
      shown += std::to_string(b.value);
    } else {
      shown += std::to_string(b);
    }
    shown += ' ';
  }
  return shown;
}

TEST(JsonTextRead, ByteSequencesReadAsAnySequenceOfU8) {
  // Each failure the run of plain numbers could hide or misplace: a number that is not a byte or
  // not an integer right after plain ones, separators out of place, the end of the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", ""},
      {"[ ]", ""},
      {"[0,1,9,10,99,100,255]", "0 1 9 10 99 100 255 "},
      {"[\n  104,\n  105\n]", "104 105 "},
      {"[1 , 2 ,3\t,\r4]", "1 2 3 4 "},
      {"[1,256]", "invalid value: integer `256`, expected u8 at line 1 column 6"},
      {"[1,1000]", "invalid value: integer `1000`, expected u8 at line 1 column 7"},
      {"[1,-1]", "invalid value: integer `-1`, expected u8 at line 1 column 5"},
      {"[1,01]", "invalid number at line 1 column 5"},
      {"[1,00]", "invalid number at line 1 column 5"},
      {"[1,2.5]", "invalid type: floating point `2.5`, expected u8 at line 1 column 6"},
      {"[1,2e1]", "invalid type: floating point `20.0`, expected u8 at line 1 column 6"},
      {"[1,2E]", "invalid number at line 1 column 6"},
      {"[1,2.]", "invalid number at line 1 column 6"},
      {"[1,null]", "invalid type: null, expected u8 at line 1 column 7"},
      {"[1,\"a\"]", "invalid type: string \"a\", expected u8 at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,2}", "expected `,` or `]` at line 1 column 5"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[12", "EOF while parsing a list at line 1 column 3"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    // The two checks do different work. This one demands that both ways of reading agree, and the
    // next fixes the result itself, so an error common to both would still show. Take `[1,2.5]`:
    // the 2 looks like a finished byte until the point follows, and the failure must cover the
    // whole number, ending at column 6.
    EXPECT_EQ(bytes_read<Octet>(input), bytes_read<std::uint8_t>(input));
    EXPECT_EQ(bytes_read<std::uint8_t>(input), expected);
  }
  // A long run, as a body kept as bytes is written, with a failure at its very end.
  std::string many = "[";
  std::string expected;
  // Values run through 0 to 255 again and again, giving one, two and three digits. Each is
  // followed by a comma, a newline and two blanks, so the text stays open for an ending and the
  // line count must be kept right through the run.
  for (int i = 0; i < 5000; ++i) {
    many += std::to_string(i % 256) + ",\n  ";
    expected += std::to_string(i % 256) + ' ';
  }
  // The good ending: all 5000 values plus the final 7 must come back, none dropped or doubled.
  EXPECT_EQ(bytes_read<std::uint8_t>(many + "7]"), expected + "7 ");
  EXPECT_EQ(bytes_read<std::uint8_t>(many + "7.0]"), bytes_read<Octet>(many + "7.0]"));
  // The text ends in a comma before the bracket, so this is the trailing comma case, with blanks
  // and a newline between the two.
  EXPECT_EQ(bytes_read<std::uint8_t>(many + "]"), bytes_read<Octet>(many + "]"));
}

}  // namespace
