// The timeline records: their words and indices, the forms of each record in every reader kind
// (JSON text with places, value trees, buffered content), the exact text they are written as, the
// rewriting of text facts, the nesting cap, and that what recorders make is always finite.

#include "api_core/http/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"

namespace api_core::http::timeline {
// Failures print the records as their compact JSON.
void PrintTo(const Timeline& v, std::ostream* os) { *os << json::to_compact(v).value(); }
// GoogleTest finds these overloads through argument-dependent lookup, so they have to sit in the
// namespace of the records; in the test's own namespace they would be ignored and failures would
// show raw bytes.
void PrintTo(const TimelinePhase& v, std::ostream* os) { *os << json::to_compact(v).value(); }
void PrintTo(const FactValue& v, std::ostream* os) { *os << json::to_compact(v).value(); }
void PrintTo(Millis v, std::ostream* os) { *os << json::format_double(v.value()); }
}  // namespace api_core::http::timeline

namespace QUENLADE_FILE_ID {

using namespace test_support;

namespace json = api_core::json;
using namespace api_core::http::timeline;
using api_core::time::Duration;
using json::Content;
using json::ContentMap;
using json::ContentSeq;

// JSON text has no spelling for these two numbers, so tests that need them build records, trees or
// content in code.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input with its expected outcome in each reader kind. The members are bare pointers, so a
// message built at run time has to live in a string that outlasts the table, as the local strings
// in the tests below do.
struct Case {
  const char* input;
  const char* text;     // from JSON text: the value written back compactly, or the failure
  const char* value;    // from a value tree; nullptr: as text, without the place
  const char* content;  // from buffered content; nullptr: as value
};

template <class T>
void check(const Case& c) {
  SCOPED_TRACE(c.input);
  EXPECT_EQ(via_text<T>(c.input), c.text);
  const std::string value = c.value ? c.value : without_place(c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), c.content ? std::string(c.content) : value);
}

// "one of `a`, `b`, ..." from a list of words.
template <std::size_t N>
std::string one_of(const std::string_view (&words)[N]) {
  // Builds the list of words the way error messages spell it, so long expectations follow the word
  // tables and need no second copy.
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(words[i]) + "`";
  }
  return out;
}

// The position of a word is its index in the enum, so the order here is part of the test. Later
// tests rely on it: 14 is dns and 17 is tls. A kind inserted in the middle shifts every index
// behind it and changes what buffered content with indices means.
const std::string_view kKindWords[] = {
    "prepare",        "secrets",          "oauth_token",    "pre_request_script",
    "variables",      "auth",             "cookie_lookup",  "stage",
    "hop",            "attempt",          "retry_wait",     "proxy_resolution",
    "pac_fetch",      "pac_evaluation",   "dns",            "connect",
    "proxy_connect",  "tls",              "request_write",  "server_wait",
    "download",       "challenge",        "cookie_storage", "post_response_script",
    "assertions",     "redaction",        "history_write",  "cookie_jar_write",
    "other",
};
// The 36 keys end with error at index 35, which a later row uses to read a key by its index.
const std::string_view kKeyWords[] = {
    "level",         "tests",          "scheme",       "cookies",
    "name",          "references",     "routes",       "system_proxy",
    "url",           "method",         "status",       "hop",
    "attempt",       "host",           "addresses",    "address",
    "proxy",         "protocol",       "cipher",       "alpn",
    "server_name",   "resumed",        "client_certificate", "header_bytes",
    "body_bytes",    "wire_bytes",     "decoded_bytes", "chunks",
    "frames",        "encoding",       "spooled",      "stream_id",
    "multiplexed",   "connection_age", "requests_served", "error",
};
const std::string_view kLevelWords[] = {"collection", "folder", "request"};
// The index of count is 1, and 6 is the first index past the end; rows below use both.
const std::string_view kTypeWords[] = {"text", "count", "bytes", "ms", "flag", "level"};

// Every word of a set, in order: its index is the enum's value, it is written as the bare word,
// read back as a string or a one-member object holding null, and from buffered content by index;
// an index past the end, a word of another case and a number outside buffered content fail.
template <class E, std::size_t N>
void check_words(const std::string_view (&words)[N], std::size_t count, const char* upper) {
  // This stops the test when the table and the enum differ in length, because the loop casts each
  // index to the enum and would otherwise test values that do not match their words.
  ASSERT_EQ(N, count);
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(words[i]);
    const E e = static_cast<E>(i);
    const std::string quoted = "\"" + std::string(words[i]) + "\"";
    EXPECT_EQ(word(e), words[i]);
    EXPECT_EQ(json::to_compact(e).value(), quoted);
    EXPECT_EQ(json::from_text<E>(quoted).value(), e);
    EXPECT_EQ(json::from_text<E>("{" + quoted + ":null}").value(), e);
    EXPECT_EQ(json::from_value<E>(nlohmann::json(std::string(words[i]))).value(), e);
    EXPECT_EQ(json::from_content<E>(Content(std::uint64_t{i})).value(), e);
    // In buffered content the member's value may also be an empty map, not just null.
    EXPECT_EQ(json::from_content<E>(Content(ContentMap{{Content(std::string(words[i])),
                                                        Content(ContentMap{})}}))
                  .value(),
              e);
  }
  // N is the first index past the end, so this pins the upper bound exactly.
  EXPECT_EQ(shown(json::from_content<E>(Content(std::uint64_t{N}))),
            "invalid value: integer `" + std::to_string(N) +
                "`, expected variant index 0 <= i < " + std::to_string(N));
  // The column is the last character of the quoted word: DNS has three letters and two quotes,
  // which gives column 5.
  EXPECT_EQ(shown(json::from_text<E>(std::string("\"") + upper + "\"")),
            std::string("unknown variant `") + upper + "`, expected " + one_of(words) +
                " at line 1 column " + std::to_string(std::string_view(upper).size() + 2));
  // A number is refused for different reasons: the tree reader reports the wrong type, while the
  // text reader finds no acceptable start of a value and gives a position.
  EXPECT_EQ(shown(json::from_value<E>(nlohmann::json(1))),
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(shown(json::from_text<E>("1")), "expected value at line 1 column 1");
}

TEST(TimelineWords, PhaseKindsInOrderWithTheirIndices) {
  check_words<PhaseKind>(kKindWords, kPhaseKindCount, "DNS");
}

TEST(TimelineWords, FactKeysInOrderWithTheirIndices) {
  check_words<FactKey>(kKeyWords, kFactKeyCount, "retries");
}

TEST(TimelineWords, ScriptLevelsAndFactTypesInOrderWithTheirIndices) {
  check_words<ScriptLevel>(kLevelWords, 3, "Folder");
  check_words<FactType>(kTypeWords, kFactTypeCount, "number");
}

TEST(FactValueForm, ReadsEveryFormAndWritesTypeFirst) {
  // The two members may come in either order, unknown members are skipped, and the array form has
  // the type first. Output puts the type first whatever the input order, and an ms value is
  // written as a double, so 7 comes back as 7.0.
  const Case cases[] = {
      {R"({"type":"text","value":"x"})", R"({"type":"text","value":"x"})", nullptr, nullptr},
      {R"({"value":3,"type":"count"})", R"({"type":"count","value":3})", nullptr, nullptr},
      {R"({"type":"bytes","value":512})", R"({"type":"bytes","value":512})", nullptr, nullptr},
      {R"({"type":"ms","value":7})", R"({"type":"ms","value":7.0})", nullptr, nullptr},
      {R"({"type":"ms","value":-1.5})", R"({"type":"ms","value":-1.5})", nullptr, nullptr},
      {R"({"type":"flag","value":true})", R"({"type":"flag","value":true})", nullptr, nullptr},
      {R"({"value":"folder","type":"level"})", R"({"type":"level","value":"folder"})", nullptr,
       nullptr},
      {R"({"type":"level","value":{"request":null}})", R"({"type":"level","value":"request"})",
       nullptr, nullptr},
      {R"({"type":{"count":null},"value":3})", R"({"type":"count","value":3})", nullptr, nullptr},
      {R"({"note":[1],"type":"count","value":3,"extra":{}})", R"({"type":"count","value":3})",
       nullptr, nullptr},
      {R"(["count",3])", R"({"type":"count","value":3})", nullptr, nullptr},
      {R"(["level","folder"])", R"({"type":"level","value":"folder"})", nullptr, nullptr},
  };
  for (const auto& c : cases) check<FactValue>(c);
}

TEST(FactValueForm, RefusesWrongPayloadsTypesAndShapes) {
  // A scalar of the wrong type is reported at its last character, a sequence just before its
  // bracket: column 27 for 1.5 but 24 for [1,2]. The integer 18446744073709551616 is one past the
  // u64 range, so it is read as a double and the message calls it a floating point. A value tree
  // keeps only the last of two equal keys, so duplicates pass there and fail in the other two
  // readers.
  const Case cases[] = {
      {R"({"type":"count","value":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 26", nullptr, nullptr},
      {R"({"type":"count","value":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 27", nullptr, nullptr},
      {R"({"type":"bytes","value":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 27", nullptr, nullptr},
      {R"({"type":"bytes","value":[1,2]})",
       "invalid type: sequence, expected u64 at line 1 column 24", nullptr, nullptr},
      {R"({"type":"count","value":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 44",
       nullptr, nullptr},
      {R"({"type":"flag","value":null})",
       "invalid type: null, expected a boolean at line 1 column 27", nullptr, nullptr},
      {R"({"type":"ms","value":null})", "invalid type: null, expected f64 at line 1 column 25",
       nullptr, nullptr},
      {R"({"type":"text","value":5})",
       "invalid type: integer `5`, expected a string at line 1 column 24", nullptr, nullptr},
      {R"({"type":"level","value":"team"})",
       "unknown variant `team`, expected one of `collection`, `folder`, `request` at line 1 "
       "column 30",
       nullptr, nullptr},
      {R"({"type":"number","value":1})",
       "unknown variant `number`, expected one of `text`, `count`, `bytes`, `ms`, `flag`, `level` "
       "at line 1 column 16",
       nullptr, nullptr},
      {R"({"type":"flag"})", "missing field `value` at line 1 column 15", nullptr, nullptr},
      {R"({"value":1})", "missing field `type` at line 1 column 11", nullptr, nullptr},
      {R"({"type":"count","value":1,"type":"count"})",
       "duplicate field `type` at line 1 column 32", R"({"type":"count","value":1})",
       "duplicate field `type`"},
      {R"({"type":"count","value":1,"value":2})", "duplicate field `value` at line 1 column 33",
       R"({"type":"count","value":2})", "duplicate field `value`"},
      {R"([])", "invalid length 0, expected adjacently tagged enum FactValue at line 1 column 2",
       nullptr, nullptr},
      {R"(["count"])",
       "invalid length 1, expected adjacently tagged enum FactValue at line 1 column 9", nullptr,
       nullptr},
      {R"(["count",1,2])", "trailing characters at line 1 column 12",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"("count")",
       "invalid type: string \"count\", expected adjacently tagged enum FactValue at line 1 "
       "column 7",
       nullptr, nullptr},
      // Buffered content alone names a type, or a level, by its index.
      {R"({"type":1,"value":3})", "expected value at line 1 column 9",
       "invalid type: integer `1`, expected string or map", R"({"type":"count","value":3})"},
      {R"({"type":6,"value":3})", "expected value at line 1 column 9",
       "invalid type: integer `6`, expected string or map",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"type":"level","value":2})", "expected value at line 1 column 25",
       "invalid type: integer `2`, expected string or map", R"({"type":"level","value":"request"})"},
  };
  for (const auto& c : cases) check<FactValue>(c);
}

TEST(FactValueForm, ValueTreesAndContentMadeInCodeCannotSlipInANonFiniteMs) {
  // A tree built in code can hold an infinity that a parser would never produce, so the reader has
  // to check it. Without the check, a record that cannot be written as JSON would come into being.
  const nlohmann::json tree = {{"type", "ms"}, {"value", kInf}};
  EXPECT_EQ(shown(json::from_value<FactValue>(tree)),
            "invalid value: floating point `inf`, expected a finite f64");
  // The same check is needed on the buffered reader, here with a NaN.
  const Content content(ContentMap{{Content(std::string("type")), Content(std::string("ms"))},
                                   {Content(std::string("value")), Content(kNaN)}});
  EXPECT_EQ(shown(json::from_content<FactValue>(content)),
            "invalid value: floating point `NaN`, expected a finite f64");
  // The total of a timeline is checked like the value of a fact, and the sign appears in the
  // message.
  const nlohmann::json timeline = {{"total_ms", -kInf}, {"phases", nlohmann::json::array()}};
  EXPECT_EQ(shown(json::from_value<Timeline>(timeline)),
            "invalid value: floating point `-inf`, expected a finite f64");
}

TEST(PhaseFactForm, ObjectAndArrayFormsWithBothMembersRequired) {
  // Kept in a named string because the row holds only a pointer to it. Column 16 is the closing
  // quote of the unknown word.
  const std::string retries =
      "unknown variant `retries`, expected " + one_of(kKeyWords) + " at line 1 column 16";
  // Neither member has a default, in contrast to the flags and lists of a phase. The row with key
  // 35 succeeds only from buffered content, where the index stands for error.
  const Case cases[] = {
      {R"({"key":"tests","value":{"type":"count","value":3}})",
       R"({"key":"tests","value":{"type":"count","value":3}})", nullptr, nullptr},
      {R"({"value":{"value":200,"type":"count"},"key":"status","note":1})",
       R"({"key":"status","value":{"type":"count","value":200}})", nullptr, nullptr},
      {R"(["level",["level","folder"]])", R"({"key":"level","value":{"type":"level","value":"folder"}})",
       nullptr, nullptr},
      {R"({"value":{"type":"flag","value":true}})", "missing field `key` at line 1 column 38",
       nullptr, nullptr},
      {R"({"key":"url"})", "missing field `value` at line 1 column 13", nullptr, nullptr},
      {R"(["url"])", "invalid length 1, expected struct PhaseFact with 2 elements at line 1 column 7",
       nullptr, nullptr},
      {R"({"key":"retries","value":["flag",true]})",
       retries.c_str(), nullptr, nullptr},
      {R"({"key":35,"value":["flag",true]})", "expected value at line 1 column 8",
       "invalid type: integer `35`, expected string or map",
       R"({"key":"error","value":{"type":"flag","value":true}})"},
      {R"("url")", "invalid type: string \"url\", expected struct PhaseFact at line 1 column 5",
       nullptr, nullptr},
  };
  for (const auto& c : cases) check<PhaseFact>(c);
}

// The expected text of a dns phase given by its three required members alone: both flags are false
// and both lists empty, yet all of them are written.
constexpr const char* kBareDns =
    R"({"kind":"dns","start_ms":3.0,"duration_ms":0.5,"failed":false,"reused":false,"facts":[],"children":[]})";

TEST(TimelinePhaseForm, AbsentFlagsAndListsTakeTheirDefaultsAndAllSevenAreWritten) {
  // The array form follows the written order, and elements after the third may be left off. A
  // start of -1 stays -1.0: reading keeps a negative number, although constructing a Millis from
  // one gives 0. Stored negative times therefore survive a read and a write.
  const Case cases[] = {
      {R"({"kind":"dns","start_ms":3,"duration_ms":0.5})", kBareDns, nullptr, nullptr},
      {R"({"duration_ms":0.5,"note":"x","start_ms":3,"kind":"dns"})", kBareDns, nullptr, nullptr},
      {R"(["dns",3,0.5])", kBareDns, nullptr, nullptr},
      {R"({"kind":{"dns":null},"start_ms":3,"duration_ms":0.5})", kBareDns, nullptr, nullptr},
      {R"(["stage",-1,2,true,true,[["name",["text","x"]]],[["dns",0,0]]])",
       R"({"kind":"stage","start_ms":-1.0,"duration_ms":2.0,"failed":true,"reused":true,"facts":[{"key":"name","value":{"type":"text","value":"x"}}],"children":[{"kind":"dns","start_ms":0.0,"duration_ms":0.0,"failed":false,"reused":false,"facts":[],"children":[]}]})",
       nullptr, nullptr},
      {R"({"kind":14,"start_ms":3,"duration_ms":0.5})", "expected value at line 1 column 9",
       "invalid type: integer `14`, expected string or map", kBareDns},
  };
  for (const auto& c : cases) check<TimelinePhase>(c);
}

TEST(TimelinePhaseForm, RefusesMissingNullAndMistypedMembers) {
  // Built from the word table so that a new phase kind needs no edit here; it has to outlive the
  // table that points into it.
  const std::string dns_upper =
      "unknown variant `DNS`, expected " + one_of(kKindWords) + " at line 1 column 13";
  // When several required members are missing, the first in written order is named: the row with
  // only duration_ms reports kind. The flags and lists may be absent but not null, and the flags
  // do not take 0 for false. With kind given twice, the tree has kept tls while the other readers
  // refuse.
  const Case cases[] = {
      {R"({"start_ms":1,"duration_ms":1})", "missing field `kind` at line 1 column 30", nullptr,
       nullptr},
      {R"({"kind":"dns","duration_ms":1})", "missing field `start_ms` at line 1 column 30",
       nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1})", "missing field `duration_ms` at line 1 column 27",
       nullptr, nullptr},
      {R"({"duration_ms":1})", "missing field `kind` at line 1 column 17", nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1,"duration_ms":1,"failed":null})",
       "invalid type: null, expected a boolean at line 1 column 56", nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1,"duration_ms":1,"reused":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 53", nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1,"duration_ms":1,"facts":null})",
       "invalid type: null, expected a sequence at line 1 column 55", nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1,"duration_ms":1,"children":{}})",
       "invalid type: map, expected a sequence at line 1 column 54", nullptr, nullptr},
      {R"({"kind":"dns","start_ms":"3","duration_ms":1})",
       "invalid type: string \"3\", expected f64 at line 1 column 28", nullptr, nullptr},
      {R"({"kind":"DNS","start_ms":1,"duration_ms":1})", dns_upper.c_str(), nullptr, nullptr},
      {R"({"kind":"dns","start_ms":1,"duration_ms":1,"kind":"tls"})",
       "duplicate field `kind` at line 1 column 49",
       R"({"kind":"tls","start_ms":1.0,"duration_ms":1.0,"failed":false,"reused":false,"facts":[],"children":[]})",
       "duplicate field `kind`"},
      {R"(["dns",3])",
       "invalid length 2, expected struct TimelinePhase with 7 elements at line 1 column 9", nullptr,
       nullptr},
      {R"(["dns",0,0,false,false,[],[],1])", "trailing characters at line 1 column 30",
       "invalid length 8, expected fewer elements in array",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(null)", "invalid type: null, expected struct TimelinePhase at line 1 column 4", nullptr,
       nullptr},
  };
  for (const auto& c : cases) check<TimelinePhase>(c);
}

TEST(TimelinePhaseForm, BufferedContentNamesMembersByTheirPlace) {
  // Keys 0, 1 and 2 stand for kind, start_ms and duration_ms, and 17 is the index of tls. The
  // members come out of order on purpose, and key 9 lies past the seven members, so it is skipped
  // like an unknown name.
  const Content phase(ContentMap{{Content(std::uint64_t{0}), Content(std::uint64_t{17})},
                                 {Content(std::uint64_t{2}), Content(1.5)},
                                 {Content(std::uint64_t{1}), Content(std::int64_t{-2})},
                                 {Content(std::uint64_t{9}), Content(true)}});
  EXPECT_EQ(shown(json::from_content<TimelinePhase>(phase)),
            R"({"kind":"tls","start_ms":-2.0,"duration_ms":1.5,"failed":false,"reused":false,"facts":[],"children":[]})");
  // A member name may be text or an index; a boolean is refused even before the missing members
  // are noticed.
  const Content bad_name(ContentMap{{Content(true), Content(std::uint64_t{0})}});
  EXPECT_EQ(shown(json::from_content<TimelinePhase>(bad_name)),
            "invalid type: boolean `true`, expected field identifier");
}

TEST(TimelineForm, BothMembersRequiredInEitherForm) {
  // Both members are required, so an empty object names total_ms, the first of them. A null list
  // or total is no substitute for a value.
  const Case cases[] = {
      {R"({"total_ms":12.5,"phases":[]})", R"({"total_ms":12.5,"phases":[]})", nullptr, nullptr},
      {R"({"phases":[["dns",0,1]],"total_ms":2})",
       R"({"total_ms":2.0,"phases":[{"kind":"dns","start_ms":0.0,"duration_ms":1.0,"failed":false,"reused":false,"facts":[],"children":[]}]})",
       nullptr, nullptr},
      {R"([12.5,[]])", R"({"total_ms":12.5,"phases":[]})", nullptr, nullptr},
      {R"({"phases":[]})", "missing field `total_ms` at line 1 column 13", nullptr, nullptr},
      {R"({})", "missing field `total_ms` at line 1 column 2", nullptr, nullptr},
      {R"({"total_ms":1})", "missing field `phases` at line 1 column 14", nullptr, nullptr},
      {R"({"total_ms":null,"phases":[]})", "invalid type: null, expected f64 at line 1 column 16",
       nullptr, nullptr},
      {R"([12.5])", "invalid length 1, expected struct Timeline with 2 elements at line 1 column 6",
       nullptr, nullptr},
      {R"([1,[],3])", "trailing characters at line 1 column 7",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"("t")", "invalid type: string \"t\", expected struct Timeline at line 1 column 3", nullptr,
       nullptr},
  };
  for (const auto& c : cases) check<Timeline>(c);
}

// A timeline with three levels of phases and a fact of every value form.
Timeline nested_timeline() {
  // Phases are built from the leaves upwards, because putting one into a children list copies it
  // and later changes to the local would not reach the tree.
  TimelinePhase dns = TimelinePhase::timed(PhaseKind::dns, Millis(1), Millis(0));
  dns.reused = true;
  dns.fact(FactKey::host, FactValue::text("example.test"))
      .fact(FactKey::connection_age, FactValue::ms(1.5))
      .fact(FactKey::requests_served, FactValue::count(3));
  TimelinePhase write = TimelinePhase::timed(PhaseKind::request_write, Millis(1), Millis(0.25));
  write.fact(FactKey::header_bytes, FactValue::bytes(120))
      .fact(FactKey::multiplexed, FactValue::flag(false));
  TimelinePhase attempt = TimelinePhase::timed(PhaseKind::attempt, Millis(1), Millis(4));
  attempt.failed = true;
  attempt.children = {dns, write};
  TimelinePhase script = TimelinePhase::timed(PhaseKind::pre_request_script, Millis(0), Millis(1));
  script.fact(FactKey::level, FactValue::level(ScriptLevel::folder));
  // The script comes first and the attempt second; the tests below address phases and children by
  // these positions.
  return Timeline{Millis(5.5), {script, attempt}};
}

TEST(TimelineWrite, CompactTextOfANestedTimelineWithEveryFactForm) {
  // The expected text spells out every flag and empty list, so it also fixes that defaults are
  // written and that members keep their declared order.
  EXPECT_EQ(
      json::to_compact(nested_timeline()).value(),
      R"({"total_ms":5.5,"phases":[)"
      R"({"kind":"pre_request_script","start_ms":0.0,"duration_ms":1.0,"failed":false,"reused":false,)"
      R"("facts":[{"key":"level","value":{"type":"level","value":"folder"}}],"children":[]},)"
      R"({"kind":"attempt","start_ms":1.0,"duration_ms":4.0,"failed":true,"reused":false,"facts":[],"children":[)"
      R"({"kind":"dns","start_ms":1.0,"duration_ms":0.0,"failed":false,"reused":true,"facts":[)"
      R"({"key":"host","value":{"type":"text","value":"example.test"}},)"
      R"({"key":"connection_age","value":{"type":"ms","value":1.5}},)"
      R"({"key":"requests_served","value":{"type":"count","value":3}}],"children":[]},)"
      R"({"kind":"request_write","start_ms":1.0,"duration_ms":0.25,"failed":false,"reused":false,"facts":[)"
      R"({"key":"header_bytes","value":{"type":"bytes","value":120}},)"
      R"({"key":"multiplexed","value":{"type":"flag","value":false}}],"children":[]}]}]})");
}

TEST(TimelineWrite, PrettyTextOfANestedTimelineWithEveryFactForm) {
  Timeline t = nested_timeline();
  t.phases.resize(2);
  // Drops the request_write child, so the attempt holds only the dns phase in the expected text
  // below.
  t.phases[1].children.resize(1);
  EXPECT_EQ(json::to_pretty(t).value(), R"({
  "total_ms": 5.5,
  "phases": [
    {
      "kind": "pre_request_script",
      "start_ms": 0.0,
      "duration_ms": 1.0,
      "failed": false,
      "reused": false,
      "facts": [
        {
          "key": "level",
          "value": {
            "type": "level",
            "value": "folder"
          }
        }
      ],
      "children": []
    },
    {
      "kind": "attempt",
      "start_ms": 1.0,
      "duration_ms": 4.0,
      "failed": true,
      "reused": false,
      "facts": [],
      "children": [
        {
          "kind": "dns",
          "start_ms": 1.0,
          "duration_ms": 0.0,
          "failed": false,
          "reused": true,
          "facts": [
            {
              "key": "host",
              "value": {
                "type": "text",
                "value": "example.test"
              }
            },
            {
              "key": "connection_age",
              "value": {
                "type": "ms",
                "value": 1.5
              }
            },
            {
              "key": "requests_served",
              "value": {
                "type": "count",
                "value": 3
              }
            }
          ],
          "children": []
        }
      ]
    }
  ]
})");
}

// Compact text is written in one pass of its own, pretty text member by member through the
// forms: the two must agree on every member and every scalar.
TEST(TimelineWrite, CompactTextIsThePrettyTextWithoutItsLayout) {
  Timeline t = nested_timeline();
  // The text has quotes, a line break, a control character and bytes that are not UTF-8, so both
  // writers have to escape and repair it in the same way.
  t.phases[0].fact(FactKey::address, FactValue::text("a \"quoted\"\nline \xff\xfe and \x01"));
  t.phases[0].start_ms = Millis(0.033350000000000005);
  // So small a number is usually written with an exponent, which both number paths have to spell
  // alike.
  t.phases[0].duration_ms = Millis(1e-7);
  // Hangs a second copy of both phases under request_write, which takes the tree to four levels:
  // attempt, request_write, attempt, dns.
  t.phases[1].children[1].children = {nested_timeline().phases};
  t.phases[1].children[1].fact(FactKey::cookies, FactValue::ms(12345678.875));
  const std::string compact = json::to_compact(t).value();
  EXPECT_EQ(compact, test_support::without_layout(json::to_pretty(t).value()));
  // A phase and a fact value alone, and inside another record's list.
  EXPECT_EQ(json::to_compact(t.phases[1]).value(),
            test_support::without_layout(json::to_pretty(t.phases[1]).value()));
  // The last fact of the first phase is the address added above, so the awkward text is also
  // compared as a value on its own.
  EXPECT_EQ(json::to_compact(t.phases[0].facts.back().value).value(),
            test_support::without_layout(json::to_pretty(t.phases[0].facts.back().value).value()));
  EXPECT_EQ(json::to_compact(t.phases[0].facts).value(),
            test_support::without_layout(json::to_pretty(t.phases[0].facts).value()));
}

TEST(TimelineWrite, ValueTreeHoldsTheSameMembersInNameOrder) {
  Timeline t = nested_timeline();
  // Keeps only the script phase, to have a short expectation with one fact.
  t.phases.resize(1);
  // The tree is an nlohmann::json object, which sorts its keys by default, so children comes
  // before duration_ms here. Text in declared order therefore has to come from the writers and not
  // from a dumped tree.
  EXPECT_EQ(json::compact(json::to_value(t).value()),
            R"({"phases":[{"children":[],"duration_ms":1.0,"facts":[{"key":"level","value":)"
            R"({"type":"level","value":"folder"}}],"failed":false,"kind":"pre_request_script",)"
            R"("reused":false,"start_ms":0.0}],"total_ms":5.5})");
}

TEST(TimelineWrite, EveryFormReadsBackEqual) {
  const Timeline t = nested_timeline();
  // Equality here is exact, doubles included, so the numbers must be written with enough digits to
  // come back unchanged.
  EXPECT_EQ(json::from_text<Timeline>(json::to_compact(t).value()).value(), t);
  EXPECT_EQ(json::from_text<Timeline>(json::to_pretty(t).value()).value(), t);
  EXPECT_EQ(json::from_value<Timeline>(json::to_value(t).value()).value(), t);
  EXPECT_EQ(json::from_content<Timeline>(json::parse_content(json::to_compact(t).value()).value())
                .value(),
            t);
}

TEST(TimelineEquality, ADifferenceAnywhereInTheTreeMakesTimelinesUnequal) {
  const Timeline base = nested_timeline();
  using Edit = void (*)(Timeline&);
  // Each edit touches one spot: a number, a flag on either level, a fact's value or key, an extra
  // child, the order of phases. Edit 3 turns the count 3 into the bytes 3, so two values with the
  // same number but different types have to be unequal.
  const Edit edits[] = {
      [](Timeline& t) { t.total_ms = Millis(5.25); },
      [](Timeline& t) { t.phases[1].failed = false; },
      [](Timeline& t) { t.phases[1].children[0].reused = false; },
      [](Timeline& t) { t.phases[1].children[0].facts[2].value = FactValue::bytes(3); },
      [](Timeline& t) { t.phases[1].children[0].facts[0].key = FactKey::addresses; },
      [](Timeline& t) { t.phases[1].children[1].children.push_back({}); },
      [](Timeline& t) { std::swap(t.phases[0], t.phases[1]); },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    // A fresh copy for each edit, so that one edit cannot hide behind the difference left by an
    // earlier one.
    Timeline changed = base;
    edits[i](changed);
    EXPECT_NE(changed, base) << "edit " << i;
  }
  // The counterpart of the loop: an unedited copy is equal, so the inequalities above are not
  // simply the result of a comparison that always fails.
  EXPECT_EQ(Timeline(base), base);
}

TEST(MapFactValues, RewritesEveryTextFactDepthFirstAndNothingElse) {
  // Text facts at three levels, between facts of every other form.
  TimelinePhase deep = TimelinePhase::timed(PhaseKind::connect, Millis(2), Millis(1));
  // The innermost phase is made first, since each parent takes a copy of its child. The letters a
  // to e mark the order in which the texts should be visited.
  deep.fact(FactKey::address, FactValue::text("c"))
      .fact(FactKey::error, FactValue::text("d secret"));
  TimelinePhase middle = TimelinePhase::timed(PhaseKind::hop, Millis(1), Millis(3));
  middle.fact(FactKey::url, FactValue::text("b secret"))
      .fact(FactKey::status, FactValue::count(200));
  middle.children = {deep};
  TimelinePhase first = TimelinePhase::timed(PhaseKind::prepare, Millis(0), Millis(5));
  first.fact(FactKey::level, FactValue::level(ScriptLevel::request))
      .fact(FactKey::name, FactValue::text("a"))
      .fact(FactKey::spooled, FactValue::flag(true))
      .fact(FactKey::connection_age, FactValue::ms(2))
      .fact(FactKey::body_bytes, FactValue::bytes(9));
  first.children = {middle};
  TimelinePhase sibling = TimelinePhase::timed(PhaseKind::redaction, Millis(5), Millis(0));
  sibling.fact(FactKey::routes, FactValue::text("e"));
  std::vector<TimelinePhase> phases = {first, sibling};

  // Starts from a copy and replaces the five text facts, so the count, level, flag, ms and bytes
  // facts must come through untouched.
  std::vector<TimelinePhase> expected = phases;
  expected[0].facts[1].value = FactValue::text("A");
  expected[0].children[0].facts[0].value = FactValue::text("B [redacted]");
  expected[0].children[0].children[0].facts[0].value = FactValue::text("C");
  expected[0].children[0].children[0].facts[1].value = FactValue::text("D [redacted]");
  expected[1].facts[0].value = FactValue::text("E");

  // Records the texts in the order the callback gets them, because the final comparison alone
  // would not show a wrong order or a second call.
  std::vector<std::string> calls;
  map_fact_values(phases, [&](std::string_view text) {
    calls.emplace_back(text);
    std::string out(text);
    // Upper-cases the first letter, so even a text without the secret changes and a result that
    // was thrown away would show.
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    // The replacement is longer than the word it replaces: "b secret" becomes "B [redacted]", so
    // the rewritten text has to be stored with its new length.
    if (const auto at = out.find("secret"); at != std::string::npos) out.replace(at, 6, "[redacted]");
    return out;
  });
  // A phase's own facts come first, then those of its children, then the next sibling, which is
  // why e comes last although it sits on the top level.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b secret", "c", "d secret", "e"}));
  EXPECT_EQ(phases, expected);
}

TEST(MapFactValues, CallsNothingWithoutTextFacts) {
  TimelinePhase p = TimelinePhase::timed(PhaseKind::download, Millis(0), Millis(1));
  p.fact(FactKey::chunks, FactValue::count(2)).fact(FactKey::spooled, FactValue::flag(false));
  // The braces copy p before the assignment, so p gets one child that has the same facts and no
  // children of its own.
  p.children = {p};
  std::vector<TimelinePhase> phases = {p};
  const auto before = phases;
  int calls = 0;
  const auto count_calls = [&](std::string_view t) {
    ++calls;
    return std::string(t);
  };
  map_fact_values(phases, count_calls);
  std::vector<TimelinePhase> none;
  // An empty list is valid input and leads to no call either.
  map_fact_values(none, count_calls);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(phases, before);
}

// Phases nested `levels` deep as a list, each holding the next in its children.
std::string nested_phases(std::size_t levels) {
  // The opening and closing parts grow separately and meet around an empty list. One level gives a
  // list with a single phase whose children are [], and zero levels give just [].
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += R"([{"kind":"stage","start_ms":0,"duration_ms":0,"children":)";
    close += "}]";
  }
  return open + "[]" + close;
}

std::size_t depth_of(const std::vector<TimelinePhase>& phases) {
  std::size_t depth = 0;
  // Follows only the first child on each level, which is enough for the single chains built here;
  // an empty list has depth 0.
  for (const auto* level = &phases; !level->empty(); level = &level->front().children) ++depth;
  return depth;
}

TEST(PhaseNesting, ReadsUpToTheCapInEveryReaderKind) {
  // Each phase opens two JSON levels, a list and an object, so 32 phases open 64 before the
  // innermost empty list. A limit on JSON nesting in the text reader has to leave room for that
  // and for the timeline around it.
  const std::string text = nested_phases(kMaxPhaseDepth);
  using Phases = std::vector<TimelinePhase>;
  const auto from_text = json::from_text<Phases>(text);
  // An assertion, because the lines below dereference the result.
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(depth_of(*from_text), kMaxPhaseDepth);
  EXPECT_EQ(json::from_value<Phases>(json::parse_value(text).value()).value(), *from_text);
  EXPECT_EQ(json::from_content<Phases>(json::parse_content(text).value()).value(), *from_text);
  // The deepest timeline accepted, written as text, reads back from text.
  const Timeline t{Millis(1), *from_text};
  EXPECT_EQ(json::from_text<Timeline>(json::to_pretty(t).value()).value(), t);
}

TEST(PhaseNesting, RefusesPhasesNestedPastTheCapInEveryReaderKind) {
  using Phases = std::vector<TimelinePhase>;
  // Each level opens with 57 characters, so 32 levels take 1824, and column 1825 below is the
  // opening bracket of the 33rd list. The message and the column are written out, so a change of
  // the cap has to be made here as well.
  const std::string text = nested_phases(kMaxPhaseDepth + 1);
  const std::string message = "timeline phases nest deeper than 32 levels";
  const auto from_text = json::from_text<Phases>(text);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(without_place(from_text.error().message()), message);
  EXPECT_TRUE(from_text.error().has_position());
  // Where reading stopped: the opening of the list that holds the phase too deep.
  EXPECT_EQ(from_text.error().message(), message + " at line 1 column 1825");
  EXPECT_EQ(shown(json::from_value<Phases>(json::parse_value(text).value())), message);
  EXPECT_EQ(shown(json::from_content<Phases>(json::parse_content(text).value())),
            message);
  // Wrapping the list in a timeline does not change the limit: only phases count towards the
  // depth.
  const std::string timeline = R"({"total_ms":1,"phases":)" + text + "}";
  EXPECT_EQ(shown(json::from_value<Timeline>(json::parse_value(timeline).value())),
            message);
}

TEST(PhaseNesting, AVeryDeepTreeMadeInCodeFailsWithoutExhaustingTheStack) {
  // Value trees and buffered content have no nesting limit of their own: the read stops at the
  // cap however deep the tree goes.
  nlohmann::json children = nlohmann::json::array();
  // Builds the tree from the inside out: each turn wraps the list made so far in one new phase.
  // The 300 levels are far beyond the cap of 32.
  for (int i = 0; i < 300; ++i) {
    nlohmann::json phase = {{"kind", "other"}, {"start_ms", 0}, {"duration_ms", 0}};
    // Moving avoids copying the whole tree on each turn; the moved-from variable gets a fresh
    // array before it is used again.
    phase["children"] = std::move(children);
    children = nlohmann::json::array();
    children.push_back(std::move(phase));
  }
  const std::string message = "timeline phases nest deeper than 32 levels";
  EXPECT_EQ(shown(json::from_value<std::vector<TimelinePhase>>(children)), message);
  // The content is converted from the same tree, so this conversion has to cope with the full
  // depth before the reader can stop at the cap.
  EXPECT_EQ(shown(json::from_content<std::vector<TimelinePhase>>(json::content_from_value(children))),
            message);
  // The count starts again with each read.
  EXPECT_TRUE(json::from_text<std::vector<TimelinePhase>>(nested_phases(kMaxPhaseDepth)));
}

TEST(Millis, ClampsWhatCannotBeAnElapsedTime) {
  struct MillisCase {
    double in;
    double out;
  };
  // NaN, both infinities and negative numbers become 0, while the smallest and the largest
  // positive double pass unchanged. An infinity is not cut down to the largest double.
  const MillisCase cases[] = {
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
      {-5, 0},
      {-0.0, 0},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
      {12.5, 12.5},
  };
  for (const auto& c : cases) {
    const double v = Millis(c.in).value();
    EXPECT_EQ(v, c.out) << c.in;
    // Needed because -0.0 compares equal to 0, so the check above would let a negative zero pass,
    // and it would be written with its sign.
    EXPECT_FALSE(std::signbit(v)) << c.in;
  }
  // One second and 500,000,000 ns make 1500 ms, and a single nanosecond is 1e-6 ms, so no part is
  // rounded to whole milliseconds.
  EXPECT_EQ(Millis(Duration{1, 500'000'000}).value(), 1500.0);
  EXPECT_EQ(Millis(Duration{0, 1}).value(), 1e-6);
  // The longest duration is about 1.8e22 ms, more than a 64-bit integer can hold but well within a
  // double.
  EXPECT_TRUE(std::isfinite(Millis(Duration{std::numeric_limits<std::uint64_t>::max(), 999'999'999})
                                .value()));
}

TEST(Millis, ATimelineBuiltFromExtremeInputsRoundTripsEqualThroughEveryReader) {
  const Duration longest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  // Both infinities become 0 on construction, so the phase starts at 0 with no duration and can be
  // written.
  TimelinePhase child = TimelinePhase::timed(PhaseKind::tls, Millis(kInf), Millis(-kInf));
  // Facts do not replace one another: the key connection_age is added four times, and each fact
  // has to come back in its place.
  child.fact(FactKey::connection_age, FactValue::ms(kNaN))
      .fact(FactKey::connection_age, FactValue::ms(-0.0))
      .fact(FactKey::connection_age, FactValue::ms(longest))
      .fact(FactKey::connection_age, FactValue::ms(std::numeric_limits<double>::max()))
      .fact(FactKey::stream_id, FactValue::count(std::numeric_limits<std::uint64_t>::max()));
  TimelinePhase phase = TimelinePhase::timed(PhaseKind::download, Millis(kNaN), Millis(longest));
  // Replaces the start that was made from NaN with the smallest positive double, which tests
  // whether such a tiny number survives being written and read.
  phase.start_ms = Millis(std::numeric_limits<double>::denorm_min());
  phase.children = {child};
  const Timeline t{Millis(-1e308), {phase, TimelinePhase::timed(PhaseKind::other, Millis(1e-300),
                                                                Millis(1e300))}};

  const std::string compact = json::to_compact(t).value();
  // No member of a timeline is written as null, so the word would appear only where a number could
  // not be written.
  EXPECT_EQ(compact.find("null"), std::string::npos) << compact;
  EXPECT_EQ(json::from_text<Timeline>(compact).value(), t);
  EXPECT_EQ(json::from_text<Timeline>(json::to_pretty(t).value()).value(), t);
  const nlohmann::json tree = json::to_value(t).value();
  EXPECT_EQ(json::from_value<Timeline>(tree).value(), t);
  EXPECT_EQ(json::from_content<Timeline>(json::parse_content(compact).value()).value(), t);
  // Goes from the tree straight to buffered content, without text in between, so this comparison
  // does not depend on how the numbers are printed.
  EXPECT_EQ(json::from_content<Timeline>(json::content_from_value(tree)).value(), t);
}

}  // namespace
