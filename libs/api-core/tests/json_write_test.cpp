// The writers: compact and pretty text in declaration order, value trees in name order, and the
// forms of numbers, text, absent members, unions, durations and date-times.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api_core/text.hpp"
#include "json_samples.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace samples;

// The sample mixes a text, a filled array, an array left empty and a nested duration, so one value
// shows how a layout treats scalars, brackets with content and brackets without.
struct Example {
  std::string a;
  std::vector<std::string> b;
  std::vector<std::string> c;
  api_core::time::Duration d;
};

// The record is a function-local static: it is built on the first call, and later calls return a
// reference to the same object. The order of the field list is the order in which the compact and
// pretty texts show the members, so moving a line here changes the expected strings below.
const json::Record<Example>& example_form() {
  static const json::Record<Example> form("Example", {
                                                         json::field<&Example::a>("a"),
                                                         json::field<&Example::b>("b"),
                                                         json::field<&Example::c>("c"),
                                                         json::field<&Example::d>("d"),
                                                     });
  return form;
}

// One plain and one optional number. With a non-finite value in both, the test can show that a
// present optional becomes null because of its number and not because it is absent.
struct Floats {
  double x = 0;
  std::optional<double> y;
};

const json::Record<Floats>& floats_form() {
  static const json::Record<Floats> form("Floats", {
                                                       json::field<&Floats::x>("x"),
                                                       json::field<&Floats::y>("y"),
                                                   });
  return form;
}

// The members are declared in the exact reverse of their name order, so output in declaration
// order cannot be mistaken for sorted output. The names are also close: `at` is a prefix of
// `atSeconds`, and `errorRate` sorts before `errors` because `R` is a smaller byte than `s`.
struct Stats {
  std::uint64_t errors = 0;
  double errorRate = 0;
  double atSeconds = 0;
  double at = 0;
};

const json::Record<Stats>& stats_form() {
  static const json::Record<Stats> form("Stats", {
                                                     json::field<&Stats::errors>("errors"),
                                                     json::field<&Stats::errorRate>("errorRate"),
                                                     json::field<&Stats::atSeconds>("atSeconds"),
                                                     json::field<&Stats::at>("at"),
                                                 });
  return form;
}

struct Stamped {
  api_core::time::OffsetDateTime when;
};

const json::Record<Stamped>& stamped_form() {
  // The Rfc3339 argument selects the text form for this member. Without such an argument a
  // date-time is written as an array of nine numbers, as the direct `to_compact(leap)` call
  // further down shows.
  static const json::Record<Stamped> form("Stamped",
                                          {json::field<&Stamped::when, json::Rfc3339>("when")});
  return form;
}

// The JSON form is passed in from outside, as a template argument to calls such as
// `to_compact<WithExample>`, so the struct itself carries no knowledge of JSON. Both functions
// just forward to the shared record.
struct WithExample {
  static bool read(json::Reader& r, Example& v) { return example_form().read(r, v); }
  static void write(json::Writer& w, const Example& v) { example_form().write(w, v); }
};
struct WithFloats {
  static void write(json::Writer& w, const Floats& v) { floats_form().write(w, v); }
};
struct WithStats {
  static void write(json::Writer& w, const Stats& v) { stats_form().write(w, v); }
};
// `write` returns nothing, so a date-time that has no text form cannot be reported here; the
// caller sees the failure in the result of `to_compact` or `to_value`.
struct WithStamped {
  static void write(json::Writer& w, const Stamped& v) { stamped_form().write(w, v); }
};

TEST(JsonWrite, PrettyAndCompactLayout) {
  // One and a half seconds: the duration keeps whole seconds and the remaining nanoseconds as two
  // separate numbers, 1 and 500000000.
  const Example e{"x", {"y", "z"}, {}, {1, 500000000}};
  EXPECT_EQ(json::to_compact<WithExample>(e).value(),
            R"({"a":"x","b":["y","z"],"c":[],"d":{"secs":1,"nanos":500000000}})");
  // Nesting adds two spaces per level and a colon is followed by one blank. An empty array stays
  // on its line as `[]` instead of opening a block with nothing in it.
  EXPECT_EQ(json::to_pretty<WithExample>(e).value(),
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
  // The same rule for a parsed value tree: an empty object keeps its braces together too, and an
  // empty array at the root is just `[]`, with no line break after it.
  const auto empty = json::parse_value(R"({"a":{},"b":[]})").value();
  EXPECT_EQ(json::pretty(empty), "{\n  \"a\": {},\n  \"b\": []\n}");
  EXPECT_EQ(json::pretty(json::parse_value("[]").value()), "[]");
}

// Byte arrays have a fast path in the compact writer; every writer must give the same numbers.
TEST(JsonWrite, ByteArraysAreTheirValuesInEveryWriter) {
  // The values sit on both sides of each change in digit count, 9 and 10, 99 and 100, with 199,
  // 200 and 255 near the top of the range. The empty and the one-element arrays check that commas
  // appear between elements and nowhere else.
  const std::vector<std::vector<std::uint8_t>> arrays{{}, {0}, {9, 10, 99, 100, 199, 200, 255}, {7}};
  const std::string compact = "[[],[0],[9,10,99,100,199,200,255],[7]]";
  EXPECT_EQ(json::to_compact(arrays).value(), compact);
  // Comparing trees instead of their text matters here: a binary value does not equal an array of
  // numbers in nlohmann::json, so this fails if the bytes are stored as binary.
  EXPECT_EQ(json::to_value(arrays).value(), json::parse_value(compact).value());
  EXPECT_EQ(json::to_pretty(std::vector<std::uint8_t>{1, 2}).value(), "[\n  1,\n  2\n]");
  // 768 elements: the cast wraps at 256, so index 256 holds 0 again and each byte value occurs
  // three times in one long array.
  std::vector<std::uint8_t> every(256 * 3);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(json::to_compact(every).value(), json::to_value(every).value().dump());
  // A binary value inside a value tree is the same array, in the compact and the pretty text.
  const nlohmann::json tree = {{"b", nlohmann::json::binary({9, 10, 255})}};
  EXPECT_EQ(json::compact(tree), R"({"b":[9,10,255]})");
  EXPECT_EQ(json::pretty(nlohmann::json::binary({1, 2})), "[\n  1,\n  2\n]");
}

TEST(JsonWrite, TextEscapes) {
  EXPECT_EQ(json::to_compact(std::string("\x01/\xc3\xa9\n")).value(), "\"\\u0001/\xc3\xa9\\n\"");
  EXPECT_EQ(json::to_compact(std::string("\"\\\b\f\r\t\x1f\x7f")).value(),
            "\"\\\"\\\\\\b\\f\\r\\t\\u001f\x7f\"");
  // Text that is not UTF-8 cannot be written as JSON; each bad sequence becomes U+FFFD, and the
  // text around it is escaped as any other.
  EXPECT_EQ(json::to_compact(std::string("a\xff")).value(), "\"a\xef\xbf\xbd\"");
  std::string broken;
  // One round is 12 bytes: a quote, a control byte, a whole three-byte character, the first two
  // bytes of another, a backslash, a lone 0xFF, a two-byte character and a newline. The cut
  // sequence is followed directly by the backslash, which must still be escaped and not be
  // swallowed with the broken bytes.
  for (int i = 0; i < 100; ++i) broken += "\"\x01\xE2\x82\xAC\xE2\x82\\\xFF\xC3\xA9\n";
  // nlohmann's `dump()` throws on text that is not UTF-8, so the reference is decoded with
  // replacement first and dumped afterwards.
  EXPECT_EQ(json::to_compact(broken).value(), nlohmann::json(api_core::text::decode_lossy(broken)).dump());
  // Every ASCII byte in one text, each escaped as a value tree writes it.
  std::string ascii;
  // The loop starts at 0, so the text begins with a NUL byte; the writer has to go by the string's
  // size and not stop at a terminator.
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(json::to_compact(ascii).value(), nlohmann::json(ascii).dump());
  // Short texts and member names take a way of their own: each ASCII byte alone, beside plain
  // text, and plain texts about the length where that way ends.
  for (int c = 0; c < 0x80; ++c) {
    // The byte is added as a one-character std::string. For c = 0 this keeps the NUL and gives
    // five bytes, where a C string would end after `ab`.
    const std::string text = "ab" + std::string(1, static_cast<char>(c)) + "cd";
    EXPECT_EQ(json::to_compact(text).value(), nlohmann::json(text).dump()) << c;
    // A list holding one pair of text and value becomes an object with one member, so here the
    // byte is part of a member name and goes through the writing of names.
    const nlohmann::json object = {{text, 1}};
    EXPECT_EQ(json::to_compact(object).value(), object.dump()) << c;
  }
  // 63, 64 and 65 straddle a length of 64, 0 gives the empty text and 200 lies well beyond. With
  // the quote appended, a plain text of 63 becomes 64 bytes with the byte to escape in last place.
  for (const std::size_t length : {0u, 1u, 63u, 64u, 65u, 200u}) {
    const std::string plain(length, 'x');
    EXPECT_EQ(json::to_compact(plain).value(), nlohmann::json(plain).dump()) << length;
    const std::string quoted = plain + "\"";
    EXPECT_EQ(json::to_compact(quoted).value(), nlohmann::json(quoted).dump()) << length;
  }
}

TEST(JsonWrite, FloatsInShortestFormAndNonFiniteAsNull) {
  struct F {
    double v;
    const char* text;
  };
  // The rows mark where the layout changes. 1e15 has 16 digits and is written out with `.0`, while
  // 1e16 would need 17 and takes an exponent; 0.00001 is still plain, 1.5e-7 is not. Negative zero
  // keeps its sign, and a positive exponent has no plus.
  const F cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_compact(c.v).value(), c.text);
    // Non-finite numbers become null, which holds nothing of the original number, so the way back
    // is checked for finite values alone. There the text must give exactly the same double.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(json::from_text<double>(c.text).value(), c.v);
    }
  }
  const Floats f{std::nan(""), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(json::to_compact<WithFloats>(f).value(), R"({"x":null,"y":null})");
  EXPECT_EQ(json::to_pretty<WithFloats>(f).value(), "{\n  \"x\": null,\n  \"y\": null\n}");
  // The tree is asked for real nulls because its text would not tell the difference: nlohmann
  // prints a stored NaN or infinity as `null` too.
  const auto v = json::to_value<WithFloats>(f).value();
  EXPECT_TRUE(v["x"].is_null());
  EXPECT_TRUE(v["y"].is_null());
}

// The layout of the shortest digits as std::to_chars finds them, written the plain way: the
// writer finds its digits by another search, which must agree with this one on every double.
std::string shortest_as_to_chars(double value) {
  char buf[64];
  // Without a precision argument, to_chars gives the fewest digits that read back as the same
  // double, as in `1.23456e+02`. It writes no terminator, so the length has to come from `r.ptr`.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int length = static_cast<int>(digits.size());
  // `kk` is the number of digits before the decimal point. For 123.456 the exponent text `+02`
  // gives 2, so kk is 3; stoi takes both the sign and the leading zero.
  const int kk = std::stoi(std::string(sci.substr(e + 1))) + 1;
  // Whole numbers of up to 16 digits: 1e15 has the single digit `1` and kk = 16, so 15 zeros
  // follow and then `.0`. Zero also lands here, with digit `0` and kk = 1, giving `0.0`.
  if (length <= kk && kk <= 16) return sign + digits + std::string(kk - length, '0') + ".0";
  // Here there are more digits than kk, because the line above took the other cases, so something
  // is left to stand after the point: `123456` with kk = 3 becomes `123.456`.
  if (0 < kk && kk <= 16) return sign + digits.substr(0, kk) + "." + digits.substr(kk);
  // Small numbers with at most four zeros after the point: 0.00001 has kk = -4 and gives `0.` +
  // `0000` + `1`. 1e-6 has kk = -5 and falls through to the exponent form.
  if (-5 < kk && kk <= 0) return sign + "0." + std::string(-kk, '0') + digits;
  // The point is written just when a second digit exists: 1.5e-7 has digits `15` and gives
  // `1.5e-7`, while 1e16 gives `1e16`.
  return sign + digits.substr(0, 1) + (length > 1 ? "." + digits.substr(1) : "") + "e" +
         std::to_string(kk - 1);
}

TEST(JsonWrite, FloatsMatchTheShortestDigitsOfEveryKind) {
  std::vector<double> values;
  // A fixed seed, so a failing value turns up again in the next run. The standard fixes this
  // engine's output but not that of the distributions used below, whose values may differ between
  // standard libraries.
  std::mt19937_64 random(20261230);
  // Any bit pattern: every exponent, subnormals included.
  for (int i = 0; i < 20'000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
  }
  // What a recording writes: millisecond counts and the differences of two of them, whose
  // shortest digits run to 17.
  std::uniform_real_distribution<double> ms(0.0, 5000.0);
  for (int i = 0; i < 20'000; ++i) {
    const double a = std::round(ms(random) * 1e6) / 1e6;
    const double b = std::round(ms(random) * 1e6) / 1e6;
    values.push_back(a);
    values.push_back(std::fabs(a - b));
  }
  // Whole nanosecond counts as milliseconds, of every size: with trailing zeros, at and beside
  // each power of ten, and beyond where a count's digits are taken as they stand.
  for (std::uint64_t k = 1; k <= 1'000'000'000'000'000'000ull; k *= 10)
    for (const std::uint64_t n : {k - 1, k, k + 1, 3 * k, 7 * k + 5})
      if (n > 0) values.push_back(static_cast<double>(n) / 1e6);
  // Counts up to 2^53 convert to double exactly, so the division by 1e6 is the single step that
  // rounds.
  std::uniform_int_distribution<std::uint64_t> count(1, std::uint64_t{1} << 53);
  for (int i = 0; i < 20'000; ++i) values.push_back(static_cast<double>(count(random)) / 1e6);
  // Each side of every power of ten and of the layout's edges, whole numbers near 2^53.
  for (int p = -325; p <= 308; ++p) {
    const double t = std::pow(10.0, p);
    for (const double v : {t, std::nextafter(t, 0.0), std::nextafter(t, HUGE_VAL), 5 * t, 0.5 * t})
      if (std::isfinite(v)) values.push_back(v);
  }
  // Above 2^53 neighbouring doubles are 2 apart, so steps of 2 hit representable numbers and none
  // is rounded onto another.
  for (std::int64_t k = -5; k <= 5; ++k) values.push_back(static_cast<double>((1ll << 53) + 2 * k));
  for (const double v : {std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min(), 0.0, -0.0})
    values.push_back(v);
  int wrong = 0;
  for (const double v : values) {
    for (const double signed_v : {v, -v}) {
      const std::string written = json::format_double(signed_v);
      // The count rises just on a mismatch, since `&&` evaluates its right side only then. The
      // first five are printed and the rest merely counted, so a broad break does not flood the
      // log; the final check on `wrong` still reports the total.
      if (written != shortest_as_to_chars(signed_v) && ++wrong <= 5)
        ADD_FAILURE() << written << " where the shortest digits give "
                      << shortest_as_to_chars(signed_v);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsonWrite, ValueTreeSortsMembersByName) {
  // The same values through both routes: the tree sorts its members while the direct writer keeps
  // their declared order. Doubles with whole values keep `.0`, which sets them apart from the
  // integer `errors`.
  const auto v = json::to_value<WithStats>(Stats{1, 0.5, 2.0, 3.0}).value();
  EXPECT_EQ(json::compact(v), R"({"at":3.0,"atSeconds":2.0,"errorRate":0.5,"errors":1})");
  EXPECT_EQ(json::to_compact<WithStats>(Stats{1, 0.5, 2.0, 3.0}).value(),
            R"({"errors":1,"errorRate":0.5,"atSeconds":2.0,"at":3.0})");
}

TEST(JsonWrite, AbsentMembersAreNullUnlessLeftOut) {
  EXPECT_EQ(json::to_compact(Three{"x", 1, std::nullopt}).value(), R"({"a":"x","b":1,"c":null})");
  // Neither `limit` nor `pairs` is set and neither appears, yet the empty `tags` is written as
  // `[]`. Being left out is thus a property of the individual member and not a rule for empty
  // values.
  Defaults d;
  d.id = "1";
  d.name = "n";
  EXPECT_EQ(json::to_compact(d).value(), R"({"id":"1","tags":[],"name":"n","on":true})");
  d.limit = 4;
  d.pairs = {{"id", "7"}};
  EXPECT_EQ(json::to_compact(d).value(),
            R"({"id":"1","tags":[],"name":"n","on":true,"limit":4,"pairs":[["id","7"]]})");
}

TEST(JsonWrite, UnionForms) {
  // In this union the tag comes first and the members of the chosen case follow in the same
  // object. A case without members, as in the next check, leaves the tag alone.
  EXPECT_EQ(json::to_compact(AuthConfig{Basic{"u", "p"}}).value(),
            R"({"type":"basic","username":"u","password":"p"})");
  EXPECT_EQ(json::to_compact(AuthConfig{Inherit{}}).value(), R"({"type":"inherit"})");
  EXPECT_EQ(json::to_compact(AuthConfig{Note{"t", 1.5}}).value(),
            R"({"type":"note","text":"t","at_ms":1.5})");
  // Through a tree the members are sorted, which moves `type` to the end, so a reader of such text
  // meets the content before the tag that says what it is.
  EXPECT_EQ(json::compact(json::to_value(AuthConfig{Note{"t", 1.5}}).value()),
            R"({"at_ms":1.5,"text":"t","type":"note"})");
  // This union keeps its payload under `value` beside the tag, and the case without a payload
  // drops `value` instead of writing null.
  EXPECT_EQ(json::to_compact(FactValue{FactText{"x"}}).value(), R"({"type":"text","value":"x"})");
  EXPECT_EQ(json::to_compact(FactValue{FactNone{}}).value(), R"({"type":"none"})");
  // A third form: the case without data is a bare word, and the others are an object whose single
  // member name is the case.
  EXPECT_EQ(json::to_compact(Body{Empty{}}).value(), R"("empty")");
  EXPECT_EQ(json::to_compact(Body{InMemory{{1, 2}}}).value(), R"({"bytes":[1,2]})");
  EXPECT_EQ(json::to_pretty(Body{Spooled{"/p", 3}}).value(),
            "{\n  \"spooled\": {\n    \"path\": \"/p\",\n    \"length\": 3\n  }\n}");
  EXPECT_EQ(json::to_pretty(Body{InMemory{{1, 2}}}).value(), "{\n  \"bytes\": [\n    1,\n    2\n  ]\n}");
  // The untagged form: the text stands by itself, with nothing to say which case it came from.
  EXPECT_EQ(json::to_compact(Raw{RawText{"t"}}).value(), R"("t")");
  EXPECT_EQ(json::to_compact(Comparator::not_equals).value(), R"("not_equals")");
}

TEST(JsonWrite, DateTimesInBothForms) {
  using api_core::time::OffsetDateTime;
  // The second argument is the day of the year. In a leap year day 60 is 31 + 29, the 29th of
  // February, which the RFC 3339 text further down confirms.
  const auto leap = OffsetDateTime::from_parts(2024, 60, 12, 34, 56, 500000000, 5, 30, 0).value();
  EXPECT_EQ(json::to_compact(leap).value(), "[2024,60,12,34,56,500000000,5,30,0]");
  // Both non-zero offset parts carry the minus sign, -3 and -30 for an offset of -03:30, and the
  // array shows them as they were given.
  const auto west = OffsetDateTime::from_parts(2024, 60, 12, 0, 0, 0, -3, -30, 0).value();
  EXPECT_EQ(json::to_compact(west).value(), "[2024,60,12,0,0,0,-3,-30,0]");
  EXPECT_EQ(json::to_pretty(west).value(),
            "[\n  2024,\n  60,\n  12,\n  0,\n  0,\n  0,\n  -3,\n  -30,\n  0\n]");
  EXPECT_EQ(json::to_compact<WithStamped>(Stamped{leap}).value(),
            R"({"when":"2024-02-29T12:34:56.5+05:30"})");
  // Year -1 is a valid date-time to construct, so the failure belongs to the writing: RFC 3339 has
  // room for four-digit years from 0000 on. The tree writer must fail in the same way.
  const auto far = OffsetDateTime::from_parts(-1, 1, 0, 0, 0, 0, 0, 0, 0).value();
  auto failed = json::to_compact<WithStamped>(Stamped{far});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "The year component cannot be formatted into the requested format.");
  EXPECT_FALSE(json::to_value<WithStamped>(Stamped{far}));
}

TEST(JsonRoundTrip, EveryWriterReadsBackThroughEveryReader) {
  Holder h;
  // The name holds a non-ASCII letter and a newline and the password a quote, so the round trip
  // passes through escaping as well as structure.
  h.name = "h\u00e9\n";
  h.auth = Basic{"user", "pa\"ss"};
  h.facts = {FactValue{FactText{"t"}}, FactValue{FactNumber{2.5}}, FactValue{FactNone{}}};
  h.body = Spooled{"/tmp/x", 12};
  h.comparator = Comparator::contains;

  const std::string compact = json::to_compact(h).value();
  const std::string pretty = json::to_pretty(h).value();
  const auto value = json::to_value(h).value();
  EXPECT_EQ(json::from_text<Holder>(compact).value(), h);
  EXPECT_EQ(json::from_text<Holder>(pretty).value(), h);
  EXPECT_EQ(json::from_value<Holder>(value).value(), h);
  EXPECT_EQ(json::from_content<Holder>(json::parse_content(compact).value()).value(), h);
  // In this text the members are sorted, so `password` comes before `type` in the auth object. The
  // reader has to cope with a tag that is not in first place.
  EXPECT_EQ(json::from_text<Holder>(json::compact(value)).value(), h);
  EXPECT_TRUE(json::strict_equal(json::parse_value(compact).value(), value));
  // Reading and writing again must give the same bytes, which also catches a change that equality
  // of the two objects would not show, such as a different member order.
  EXPECT_EQ(json::to_compact(json::from_text<Holder>(compact).value()).value(), compact);
}

}  // namespace
