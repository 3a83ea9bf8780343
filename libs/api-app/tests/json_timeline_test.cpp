// The named timeline entry points: what each takes (a word, a JSON text, a value tree, buffered
// content), what none and null give, where an index stands in for a word, and the members the
// writers add.

#include "api_app/json_timeline.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace timeline = api_core::http::timeline;
using api_core::json::ContentMap;
using api_core::json::TextWriter;
using timeline::Millis;

// The value read written back compactly, "none" for an absent timeline, or the failure text.
template <class T>
std::string outcome(const Result<T>& r) {
  // A failed result has no value to write, so this test comes before both branches below.
  if (!r) return r.error().message();
  // The optional timeline needs its own branch because an absent one is shown as the bare word
  // none. That differs from JSON null, and from a text, which would be written in quotes.
  if constexpr (std::is_same_v<T, std::optional<Timeline>>) {
    // The result of to_compact is itself dereferenced without a check, so outcome is meant for
    // values that can be written as JSON.
    return *r ? *api_core::json::to_compact(**r) : "none";
  } else {
    return *api_core::json::to_compact(*r);
  }
}

// The expected text is owned, because some rows build it with + from a shared list of words. A
// view of such a temporary would dangle once the row had been initialized.
struct Case {
  std::string_view what;
  std::string outcome;
  std::string expected;
};

// A mismatch is reported with its label and the loop goes on, so a single run shows all failing
// rows.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// A view of the same storage, so the text must outlive the call that receives the span. Bytes that
// are not UTF-8 pass through unchanged, which some rows depend on.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Unsigned content. In the word readers below it stands for an index, and as a map key for the
// place of a member.
Content u(std::uint64_t v) { return Content(v); }
Content s(const char* v) { return Content(std::string(v)); }
// The result is dereferenced at once, so this is for well-formed text. Malformed input belongs in
// rows that pass the text to a reader directly.
nlohmann::json parsed(std::string_view text) { return *api_core::json::parse_value(text); }
// Buffers the text as content instead of building a value tree, because the two follow different
// rules: content accepts indices where a value tree does not. Needs well-formed text as well.
Content buffered(std::string_view text) { return *api_core::json::parse_content(text); }

// The phase is written as an array, so its values are matched by place: kind, start, duration,
// failed, reused. The array stops after five, and facts and children then become empty lists in
// the expected output.
constexpr std::string_view kTimeline = R"({"total_ms":4,"phases":[["tls",1,2,false,true]]})";
// Reading and writing back does not restore the input: the phase becomes an object with named
// members, the absent lists appear as [], and whole milliseconds gain a fraction, so 4 becomes
// 4.0.
constexpr const char* kTimelineOut =
    R"({"total_ms":4.0,"phases":[{"kind":"tls","start_ms":1.0,"duration_ms":2.0,"failed":false,"reused":true,"facts":[],"children":[]}]})";
// The phase list alone, for readers that return the list without a timeline around it.
constexpr const char* kPhasesOut =
    R"([{"kind":"tls","start_ms":1.0,"duration_ms":2.0,"failed":false,"reused":true,"facts":[],"children":[]}])";

TEST(TimelineReaders, NullGivesNoTimelineWhereTheTimelineIsOptional) {
  // Integer keys in content name members by place: 1 is phases and 0 is total_ms, and they may
  // arrive in either order. The empty object fails at column 2, after its closing brace, since
  // only then is it known that total_ms is missing. Null followed by more text is a failure at the
  // x in column 6, even though null alone is accepted.
  const Case cases[] = {
      {"value null", outcome(read_timeline_from_value(nullptr)), "none"},
      {"text null", outcome(read_timeline_from_str(" null ")), "none"},
      {"value", outcome(read_timeline_from_value(parsed(kTimeline))), kTimelineOut},
      {"text", outcome(read_timeline_from_str(kTimeline)), kTimelineOut},
      {"content", outcome(read_timeline_from_content(buffered(kTimeline))), kTimelineOut},
      // The holder of buffered content has turned null into none before it asks.
      {"content null", outcome(read_timeline_from_content(Content())),
       "invalid type: null, expected struct Timeline"},
      {"content by member place",
       outcome(read_timeline_from_content(Content(ContentMap{{u(1), Content(ContentSeq{})},
                                                             {u(0), Content(2.5)}}))),
       R"({"total_ms":2.5,"phases":[]})"},
      {"text empty object", outcome(read_timeline_from_str("{}")),
       "missing field `total_ms` at line 1 column 2"},
      {"text trailing", outcome(read_timeline_from_str("null x")),
       "trailing characters at line 1 column 6"},
  };
  expect_cases(cases);
}

TEST(TimelineReaders, EveryPhaseListReaderReadsTheSameList) {
  // One short phase in array form. The readers differ in their name and in the kind of input they
  // take, so the same expected text serves for each of them.
  constexpr std::string_view list = R"([["tls",1,2,false,true]])";
  // Unlike an optional timeline, a phase list can't be null: that is a wrong type. An object is
  // refused as soon as its brace is seen, before anything is consumed, hence column 0.
  const Case cases[] = {
      {"value", outcome(read_timeline_phases_from_value(parsed(list))), kPhasesOut},
      {"content", outcome(read_timeline_phases_from_content(buffered(list))), kPhasesOut},
      {"elements", outcome(read_timeline_phase_elements_from_content(buffered(list))), kPhasesOut},
      {"text", outcome(read_timeline_phases_from_str(list)), kPhasesOut},
      {"text, other name", outcome(read_timeline_phase_from_str(list)), kPhasesOut},
      {"not a list", outcome(read_timeline_phases_from_str(R"({"kind":"tls"})")),
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"value null", outcome(read_timeline_phases_from_value(nullptr)),
       "invalid type: null, expected a sequence"},
  };
  expect_cases(cases);
}

TEST(TimelineReaders, PhaseMembersAreIdentifiedByPlaceAndOthersSkipped) {
  // Ties a member name to the place it is identified by, which is also its position when a phase
  // is written as an array.
  struct Field {
    std::string_view name;
    std::size_t index;
  };
  // The places run from 0 to 6 in the order in which the writers put the members. Matching is
  // exact, so Kind with a capital is ignored like any unknown name, and so is the empty name.
  // Unknown names give a special index and not a failure, which lets a reader skip them.
  const Field fields[] = {
      {"kind", 0},   {"start_ms", 1}, {"duration_ms", 2}, {"failed", 3},
      {"reused", 4}, {"facts", 5},    {"children", 6},    {"Kind", kTimelinePhaseFieldIgnored},
      {"note", kTimelinePhaseFieldIgnored},               {"", kTimelinePhaseFieldIgnored},
  };
  // The text and the byte version must agree for each name, as the same object may be read through
  // either.
  for (const Field& f : fields) {
    EXPECT_EQ(timeline_phase_field_from_str(f.name), f.index) << f.name;
    EXPECT_EQ(timeline_phase_field_from_bytes(bytes_of(f.name)), f.index) << f.name;
  }
  // Bytes that are not UTF-8 are treated as an unknown name, not as a failure. It also shows that
  // a known name at the start is not enough for a match.
  EXPECT_EQ(timeline_phase_field_from_bytes(bytes_of("kind\xff")), kTimelinePhaseFieldIgnored);
}

TEST(TimelineWordReaders, WordsIndicesAndTheFormsEachReaderTakes) {
  // The message lists the words in the order of their indices. There are 29 of them, so 28 is
  // other, the last one, and 29 is the first index refused. A word added anywhere changes this
  // text and the bound, and one added before the end also shifts the later indices.
  const std::string all_kinds =
      "one of `prepare`, `secrets`, `oauth_token`, `pre_request_script`, `variables`, `auth`, "
      "`cookie_lookup`, `stage`, `hop`, `attempt`, `retry_wait`, `proxy_resolution`, "
      "`pac_fetch`, `pac_evaluation`, `dns`, `connect`, `proxy_connect`, `tls`, "
      "`request_write`, `server_wait`, `download`, `challenge`, `cookie_storage`, "
      "`post_response_script`, `assertions`, `redaction`, `history_write`, `cookie_jar_write`, "
      "`other`";
  // Six words with indices 0 to 5, so index 5 gives level and 6 is out of range.
  const std::string all_types = "one of `text`, `count`, `bytes`, `ms`, `flag`, `level`";
  // An index is accepted from buffered content alone: value 14 and the text 5 are refused, though
  // both are within range. Each word may also be the single member of an object whose value is
  // null, and any other value there, such as 1, is refused because the words carry no data. Words
  // match by exact case. In a message, bytes that are not UTF-8 are replaced by U+FFFD. Text
  // readers add the place: "retries" with its quotes ends at column 9.
  const Case cases[] = {
      {"kind word", outcome(phase_kind_variant_from_str("dns")), "\"dns\""},
      {"kind word of another case", outcome(phase_kind_variant_from_str("DNS")),
       "unknown variant `DNS`, expected " + all_kinds},
      {"kind bytes", outcome(phase_kind_variant_from_bytes(bytes_of("stage"))), "\"stage\""},
      {"kind bytes not UTF-8", outcome(phase_kind_variant_from_bytes(bytes_of("dn\xff"))),
       "unknown variant `dn\xEF\xBF\xBD`, expected " + all_kinds},
      {"kind index", outcome(phase_kind_variant_from_content(u(28))), "\"other\""},
      {"kind index past the end", outcome(phase_kind_variant_from_content(u(29))),
       "invalid value: integer `29`, expected variant index 0 <= i < 29"},
      {"kind value object", outcome(phase_kind_variant_from_value(parsed(R"({"hop":null})"))),
       "\"hop\""},
      {"kind value index", outcome(phase_kind_variant_from_value(14)),
       "invalid type: integer `14`, expected string or map"},
      {"kind read content", outcome(read_phase_kind_from_content(s("tls"))), "\"tls\""},
      {"kind read value", outcome(read_phase_kind_from_value("auth")), "\"auth\""},
      {"kind read text", outcome(read_phase_kind_from_str(R"({"auth":null})")), "\"auth\""},
      {"kind read text index", outcome(read_phase_kind_from_str("5")),
       "expected value at line 1 column 1"},
      {"key word", outcome(phase_fact_key_variant_from_str("requests_served")),
       "\"requests_served\""},
      {"key bytes", outcome(phase_fact_key_variant_from_bytes(bytes_of("alpn"))), "\"alpn\""},
      {"key index", outcome(phase_fact_key_variant_from_content(u(35))), "\"error\""},
      {"key index past the end", outcome(read_fact_key_from_content(u(36))),
       "invalid value: integer `36`, expected variant index 0 <= i < 36"},
      {"key value", outcome(phase_fact_key_variant_from_value("url")), "\"url\""},
      {"key read value", outcome(read_fact_key_from_value(parsed(R"({"url":1})"))),
       "invalid type: integer `1`, expected unit"},
      {"key read text", outcome(read_fact_key_from_str(R"("retries")")),
       "unknown variant `retries`, expected one of `level`, `tests`, `scheme`, `cookies`, "
       "`name`, `references`, `routes`, `system_proxy`, `url`, `method`, `status`, `hop`, "
       "`attempt`, `host`, `addresses`, `address`, `proxy`, `protocol`, `cipher`, `alpn`, "
       "`server_name`, `resumed`, `client_certificate`, `header_bytes`, `body_bytes`, "
       "`wire_bytes`, `decoded_bytes`, `chunks`, `frames`, `encoding`, `spooled`, `stream_id`, "
       "`multiplexed`, `connection_age`, `requests_served`, `error` at line 1 column 9"},
      {"type word", outcome(fact_value_variant_from_str("ms")), "\"ms\""},
      {"type word unknown", outcome(fact_value_variant_from_str("number")),
       "unknown variant `number`, expected " + all_types},
      {"type bytes", outcome(fact_value_variant_from_bytes(bytes_of("flag"))), "\"flag\""},
      {"type index", outcome(fact_value_type_from_content(u(5))), "\"level\""},
      {"type index past the end", outcome(fact_value_type_from_content(u(6))),
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"type text", outcome(fact_value_type_from_text(R"( "bytes" )")), "\"bytes\""},
      {"type text object", outcome(fact_value_type_from_text(R"({"count":null})")), "\"count\""},
      {"type text index", outcome(fact_value_type_from_text("1")),
       "expected value at line 1 column 1"},
      {"level bytes", outcome(script_level_variant_from_bytes(bytes_of("folder"))), "\"folder\""},
      {"level index", outcome(script_level_variant_from_content(u(2))), "\"request\""},
      {"level index past the end", outcome(script_level_variant_from_content(u(3))),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"level value", outcome(script_level_variant_from_value("collection")), "\"collection\""},
      {"level value unknown", outcome(script_level_variant_from_value("team")),
       "unknown variant `team`, expected one of `collection`, `folder`, `request`"},
  };
  expect_cases(cases);
}

TEST(FactReaders, FactsValuesAndPayloadsOfAKnownType) {
  // Mixes the accepted forms: the first fact is an object with its members in reverse order, and
  // its value comes before the type that tells how to read it. The second is an array matched by
  // place, and so is its value.
  constexpr std::string_view facts =
      R"([{"value":{"value":200,"type":"count"},"key":"status"},["level",["level","folder"]]])";
  // Whatever form was read, writing gives objects with key before value and type before value.
  constexpr const char* facts_out =
      R"([{"key":"status","value":{"type":"count","value":200}},{"key":"level","value":{"type":"level","value":"folder"}}])";
  // A repeated member fails even if both values agree, at column 19, where the second name ends.
  // The payload readers are told the type and get the bare content, so the type decides what fits:
  // 7 becomes 7.0 for ms, 1.5 is refused for bytes and -1 for count. Infinity is a double but has
  // no JSON form, hence the demand for a finite number. Index 1 is folder among the levels.
  const Case cases[] = {
      {"facts text", outcome(read_phase_facts_from_str(facts)), facts_out},
      {"facts value", outcome(read_phase_facts_from_value(parsed(facts))), facts_out},
      {"facts content", outcome(read_phase_facts_from_content(buffered(facts))), facts_out},
      {"facts null", outcome(read_phase_facts_from_value(nullptr)),
       "invalid type: null, expected a sequence"},
      {"facts member twice", outcome(read_phase_facts_from_str(R"([{"key":"url","key":"url"}])")),
       "duplicate field `key` at line 1 column 19"},
      {"value text", outcome(read_fact_value_from_str(R"({"value":1.5,"type":"ms"})")),
       R"({"type":"ms","value":1.5})"},
      {"value tree", outcome(read_fact_value_from_value(parsed(R"(["flag",true])"))),
       R"({"type":"flag","value":true})"},
      {"value content by index",
       outcome(read_fact_value_from_content(buffered(R"({"type":2,"value":9})"))),
       R"({"type":"bytes","value":9})"},
      {"value without content", outcome(read_fact_value_from_value(parsed(R"({"type":"flag"})"))),
       "missing field `value`"},
      {"payload count", outcome(read_fact_value_payload_from_str(FactType::count, "3")),
       R"({"type":"count","value":3})"},
      {"payload count negative", outcome(read_fact_value_payload_from_str(FactType::count, "-1")),
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"payload bytes fraction",
       outcome(read_fact_value_payload_from_value(FactType::bytes, parsed("1.5"))),
       "invalid type: floating point `1.5`, expected u64"},
      {"payload ms integer", outcome(read_fact_value_payload_from_value(FactType::ms, 7)),
       R"({"type":"ms","value":7.0})"},
      {"payload ms not finite",
       outcome(read_fact_value_payload_from_value(
           FactType::ms, nlohmann::json(std::numeric_limits<double>::infinity()))),
       "invalid value: floating point `inf`, expected a finite f64"},
      {"payload level index", outcome(read_fact_value_payload_from_content(FactType::level, u(1))),
       R"({"type":"level","value":"folder"})"},
      {"payload level object",
       outcome(read_fact_value_payload_from_str(FactType::level, R"({"request":null})")),
       R"({"type":"level","value":"request"})"},
      {"payload flag null", outcome(read_fact_value_payload_from_content(FactType::flag, Content())),
       "invalid type: null, expected a boolean"},
      {"payload text trailing", outcome(read_fact_value_payload_from_str(FactType::text, R"("a" 1)")),
       "trailing characters at line 1 column 5"},
  };
  expect_cases(cases);
}

TEST(FactReaders, TheTypeStepReadsTheColonAndTheWordInsideAnObject) {
  // White space before the colon and the object form of the word are both used here, so the step
  // has to handle more than a plain string.
  TextReader r(R"({"type" : {"level":null}, "value":"folder"})");
  ASSERT_TRUE(r.begin_map());
  auto name = text_map_key_string(r);
  // The result must hold a name in both layers before it is dereferenced twice below. An empty
  // inner value would mean the end of the object.
  ASSERT_TRUE(name && *name);
  EXPECT_EQ(**name, "type");
  EXPECT_EQ(outcome(text_map_value_fact_kind(r)), "\"level\"");
  // Reading another name shows that the type step consumed the whole inner object, its closing
  // brace included, and left the reader at the comma.
  name = text_map_key_string(r);
  ASSERT_TRUE(name && *name);
  EXPECT_EQ(**name, "value");

  // The unknown word fails with the place where it ends: its closing quote is the 16th character.
  TextReader bad(R"({"type":"number"})");
  ASSERT_TRUE(bad.begin_map());
  ASSERT_TRUE(text_map_key_string(bad));
  EXPECT_EQ(outcome(text_map_value_fact_kind(bad)),
            "unknown variant `number`, expected one of `text`, `count`, `bytes`, `ms`, `flag`, "
            "`level` at line 1 column 16");
  // The colon belongs to the value step, so the name is still read without trouble. The failure
  // comes afterwards, at the quote in column 9 that stands where the colon should be.
  TextReader no_colon(R"({"type" "ms"})");
  ASSERT_TRUE(no_colon.begin_map());
  ASSERT_TRUE(text_map_key_string(no_colon));
  EXPECT_EQ(outcome(text_map_value_fact_kind(no_colon)), "expected `:` at line 1 column 9");
}

// Builds a small tree with one level of nesting and one fact, enough to show the order and the
// depth of all members. Each call gives a new timeline, so no test can change what another one
// sees.
Timeline sample() {
  TimelinePhase child = TimelinePhase::timed(PhaseKind::dns, Millis(0.5), Millis(0));
  // The fact has to be added before the child goes into the parent below, because the braces there
  // copy it.
  child.fact(FactKey::host, FactValue::text("h"));
  // The arguments after the kind are the start and the duration, so this phase is written with
  // start_ms 0.0 and duration_ms 2.0.
  TimelinePhase phase = TimelinePhase::timed(PhaseKind::attempt, Millis(0), Millis(2));
  phase.children = {child};
  return Timeline{Millis(2.5), {phase}};
}

TEST(TimelineWriters, ValueMembersInNameOrderAndNullWithoutATimeline) {
  nlohmann::json object = nlohmann::json::object();
  // An absent timeline is still written, as null, so the member is never missing after this call.
  value_timeline_field(object, std::nullopt);
  EXPECT_EQ(api_core::json::compact(object), R"({"timeline":null})");
  // Replaces the null written above, as a value tree holds one member for each name.
  value_timeline_field(object, sample());
  // An empty list of phases gives [] and not null, unlike the absent timeline.
  value_timeline_phases_field(object, "children", {});
  // The timeline made by sample() lives until the end of this statement, so the reference into its
  // facts is valid for the call.
  value_phase_facts_field(object, sample().phases[0].children[0].facts);
  // Names are sorted at each level, because nlohmann::json orders its objects: children comes
  // before duration_ms and kind, and phases before total_ms. The text writers keep another order.
  EXPECT_EQ(
      api_core::json::compact(object),
      R"({"children":[],"facts":[{"key":"host","value":{"type":"text","value":"h"}}],)"
      R"("timeline":{"phases":[{"children":[{"children":[],"duration_ms":0.0,"facts":[{"key":"host",)"
      R"("value":{"type":"text","value":"h"}}],"failed":false,"kind":"dns","reused":false,"start_ms":0.5}],)"
      R"("duration_ms":2.0,"facts":[],"failed":false,"kind":"attempt","reused":false,"start_ms":0.0}],)"
      R"("total_ms":2.5}})");
}

TEST(TimelineWriters, CompactMembersInDeclarationOrder) {
  std::string out;
  TextWriter w(out, false);
  w.begin_object();
  // Writes straight to the text, which is not looked at again. The later call for the same member
  // therefore adds a second one to the output, where a value tree would have replaced the first.
  compact_timeline_field(w, std::nullopt);
  // The list's name comes from the caller, while the timeline functions use a fixed one.
  compact_timeline_phases_field(w, "phases", sample().phases);
  compact_timeline_field(w, sample());
  w.end_object();
  // Each phase has kind first and children last, which is the order of the places used when a
  // phase is read from an array.
  EXPECT_EQ(
      out,
      R"({"timeline":null,"phases":[{"kind":"attempt","start_ms":0.0,"duration_ms":2.0,"failed":false,)"
      R"("reused":false,"facts":[],"children":[{"kind":"dns","start_ms":0.5,"duration_ms":0.0,"failed":false,)"
      R"("reused":false,"facts":[{"key":"host","value":{"type":"text","value":"h"}}],"children":[]}]}],)"
      R"("timeline":{"total_ms":2.5,"phases":[{"kind":"attempt","start_ms":0.0,"duration_ms":2.0,)"
      R"("failed":false,"reused":false,"facts":[],"children":[{"kind":"dns","start_ms":0.5,)"
      R"("duration_ms":0.0,"failed":false,"reused":false,"facts":[{"key":"host","value":{"type":"text",)"
      R"("value":"h"}}],"children":[]}]}]}})");
}

TEST(TimelineWriters, PrettyMembersUnderTheNameGiven) {
  std::string out;
  TextWriter w(out, true);
  w.begin_object();
  // Takes the inner phases, so the dns phase is the outermost one here. Its own empty children
  // list stays closed up as [].
  pretty_timeline_phases_field(w, "children", sample().phases[0].children);
  pretty_timeline_field(w, std::nullopt);
  // The plain end_object is enough here: since the writer was made for pretty output, the brace
  // still goes on a line of its own.
  w.end_object();
  EXPECT_EQ(out, R"({
  "children": [
    {
      "kind": "dns",
      "start_ms": 0.5,
      "duration_ms": 0.0,
      "failed": false,
      "reused": false,
      "facts": [
        {
          "key": "host",
          "value": {
            "type": "text",
            "value": "h"
          }
        }
      ],
      "children": []
    }
  ],
  "timeline": null
})");
}

}  // namespace
}  // namespace api_app::json
