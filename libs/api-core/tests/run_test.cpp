// The run status word in each reader kind and writer style, and what a freshly created run holds.

#include "api_core/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_core/json/document.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using RunRecord = api_core::run::Run;
using ResultRecord = api_core::run::RunResult;
using api_core::run::RunStatus;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

// Turns either outcome into one string, the status word or the error message, so a single table
// column can expect a success in one row and a refusal in the next.
std::string shown(const std::expected<RunStatus, json::Error>& r) {
  if (!r) return r.error().message();
  return std::string(api_core::run::word(*r));
}

TEST(RunStatusWords, EveryStatusReadsAndWritesAsItsWordInEveryStyle) {
  struct Case {
    std::string_view word;
    RunStatus status;
  };
  const Case cases[] = {
      {"running", RunStatus::running},     {"passed", RunStatus::passed},
      {"failed", RunStatus::failed},       {"errored", RunStatus::errored},
      {"cancelled", RunStatus::cancelled},
  };
  // A status added to the library without a row here fails at this count, so the table cannot fall
  // behind unnoticed.
  ASSERT_EQ(api_core::run::status_words().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // The words hold nothing that JSON escapes, so adding quotes gives their exact JSON text.
    const std::string text = "\"" + std::string(c.word) + "\"";
    EXPECT_EQ(json::from_text<RunStatus>(text), c.status);
    EXPECT_EQ(json::from_value<RunStatus>(nlohmann::json(std::string(c.word))), c.status);
    EXPECT_EQ(json::to_compact(c.status).value(), text);
    // A lone string has nothing to indent, so the pretty style must equal the compact one.
    EXPECT_EQ(json::to_pretty(c.status).value(), text);
    EXPECT_EQ(json::to_value(c.status).value(), nlohmann::json(std::string(c.word)));
  }
}

TEST(RunStatusWords, RefusalsByReaderKind) {
  constexpr std::string_view kFive =
      "expected one of `running`, `passed`, `failed`, `errored`, `cancelled`";
  // Each input goes to three readers, which may differ both in the message and in what they
  // accept. Only the text reader knows a position, so only its messages end in a line and column.
  struct Case {
    const char* input;
    std::string text;     // from JSON text
    std::string value;    // from a value tree
    std::string content;  // from buffered content
  };
  // Buffered content is the most lenient: it takes an empty map for the unit value, and an integer
  // as an index counted from zero, so 4 gives cancelled, the fifth word, and 5 is out of range.
  // Columns count from one: in {"failed":1} the digit is the eleventh character, and that is the
  // column reported.
  const Case cases[] = {
      {R"("Running")", "unknown variant `Running`, " + std::string(kFive) + " at line 1 column 9",
       "unknown variant `Running`, " + std::string(kFive),
       "unknown variant `Running`, " + std::string(kFive)},
      {R"({"failed":null})", "failed", "failed", "failed"},
      {R"({"failed":{}})", "invalid type: map, expected unit at line 1 column 10",
       "invalid type: map, expected unit", "failed"},
      {R"({"failed":1})", "invalid type: integer `1`, expected unit at line 1 column 11",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"failed":null,"passed":null})", "expected value at line 1 column 14",
       "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {"4", "expected value at line 1 column 1",
       "invalid type: integer `4`, expected string or map", "cancelled"},
      {"5", "expected value at line 1 column 1",
       "invalid type: integer `5`, expected string or map",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(json::from_text<RunStatus>(c.input)), c.text);
    // value() throws when there is no tree to give, so every input in the table has to be
    // well-formed JSON even where the status is refused.
    EXPECT_EQ(shown(json::from_value<RunStatus>(json::parse_value(c.input).value())), c.value);
    EXPECT_EQ(shown(json::from_content<RunStatus>(json::parse_content(c.input).value())),
              c.content);
  }
}

// Parsed once at program start and unwrapped without a check, so the literal must remain a
// well-formed id.
const Uuid kCollection = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

TEST(RunCreate, StartsRunningNowWithAFreshIdAndNothingElse) {
  // The start time cannot be known exactly, so it is held between two clock readings. The
  // comparisons allow equality because neighbouring readings may give the same instant.
  const OffsetDateTime before = OffsetDateTime::now_utc();
  const RunRecord run = RunRecord::create(kCollection, "Staging");
  const OffsetDateTime after = OffsetDateTime::now_utc();

  EXPECT_EQ(run.collection_id, kCollection);
  EXPECT_EQ(run.environment_name, "Staging");
  EXPECT_EQ(run.status, RunStatus::running);
  EXPECT_EQ(run.iterations, 1u);
  EXPECT_TRUE(run.results.empty());
  EXPECT_FALSE(run.finished_at.has_value());

  EXPECT_LE(before.unix_nanos(), run.started_at.unix_nanos());
  EXPECT_LE(run.started_at.unix_nanos(), after.unix_nanos());
  // The instants compared above say nothing of the offset, since one instant can be written at any
  // offset; a local time would pass them and fail here.
  EXPECT_EQ(run.started_at.offset_hours(), 0);
  EXPECT_EQ(run.started_at.offset_minutes(), 0);
  EXPECT_EQ(run.started_at.offset_seconds(), 0);

  // Version 4, RFC 4122 variant.
  const auto& bytes = run.id.bytes();
  // The version is the high half of byte 6, so the shift drops the low four bits: 0x42 gives 4.
  EXPECT_EQ(bytes[6] >> 4, 4);
  // The variant is the top two bits, which must be 10. Byte 8 may thus be anything from 0x80 to
  // 0xBF; 0x92 & 0xC0, for one, is 0x80.
  EXPECT_EQ(bytes[8] & 0xC0, 0x80);
  EXPECT_NE(run.id, kCollection);
}

TEST(RunCreate, KeepsAMissingEnvironmentAsNone) {
  const RunRecord run = RunRecord::create(kCollection, std::nullopt);
  EXPECT_FALSE(run.environment_name.has_value());
  // An empty name is a name, not the absence of one.
  EXPECT_EQ(RunRecord::create(kCollection, "").environment_name, "");
}

TEST(RunCreate, RunsCreatedOneAfterTheOtherHaveDifferentIds) {
  const RunRecord first = RunRecord::create(kCollection, std::nullopt);
  const RunRecord second = RunRecord::create(kCollection, std::nullopt);
  EXPECT_NE(first.id, second.id);
  // Two different ids could still include one nil id, so this is checked apart.
  EXPECT_FALSE(first.id.is_nil());
}

TEST(RunResultForm, WritesTheStoredDocumentInOrderAndReadsItBack) {
  // attempts is left alone to show its default of 1 in the document. Optional members differ when
  // empty: an assertion's message is written as null, while the result's request does not appear
  // at all.
  ResultRecord r;
  r.request_id = *Uuid::parse("0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f");
  r.name = "List";
  r.iteration = 2;
  r.status = RunStatus::failed;
  r.assertions = {{"s", false, "200", "404", std::nullopt}};
  // The braces follow the order of the struct, lines first, but the document puts phase first. The
  // empty second member is not written.
  r.scripts = {{{"LOG a"}, std::nullopt, api_core::run::ScriptPhase::pre_request, false, {0, 5}}};
  r.duration = {1, 2};
  r.error = "boom";
  r.protocol_value = nlohmann::json{{"ok", false}};
  // Adjacent literals join into one string without line breaks, as the compact style has none.
  const std::string expected =
      R"({"request_id":"0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f","name":"List","iteration":2,)"
      R"("status":"failed","assertions":[{"name":"s","passed":false,"expected":"200",)"
      R"("actual":"404","message":null}],"script_output":[{"phase":"pre_request",)"
      R"("lines":["LOG a"],"timed_out":false,"duration":{"secs":0,"nanos":5}}],)"
      R"("duration":{"secs":1,"nanos":2},"attempts":1,"error":"boom","protocol":{"ok":false}})";
  EXPECT_EQ(json::to_compact(r).value(), expected);
  // Reads the literal and not the written text, so the reader is tested against the stored form
  // itself.
  EXPECT_EQ(json::from_text<ResultRecord>(expected).value(), r);
}

TEST(RunResultForm, DefaultsAndTheShortestArrays) {
  const std::string id = "\"0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f\"";
  // Leaves out attempts and both lists, gives null for optional members and adds an unknown one.
  // Null must read the same as absent, and the unknown member must be passed over.
  auto bare = json::from_text<ResultRecord>(
      "{\"request_id\":" + id +
      R"(,"name":"n","iteration":0,"status":"passed","duration":{"secs":0,"nanos":0},)"
      R"("request":null,"error":null,"protocol":null,"unknown":1})");
  // The checks below reach into the value, which exists only after a successful read.
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(bare->attempts, 1u);
  EXPECT_FALSE(bare->request || bare->error || bare->protocol_value);
  EXPECT_TRUE(bare->assertions.empty() && bare->scripts.empty());

  // Nine elements reach as far as the duration, the last member without a default. The two nulls
  // keep the places of optional members, since an array has no names to skip by.
  auto nine = json::from_text<ResultRecord>(
      "[" + id + R"(,"n",0,"passed",null,null,[],[],{"secs":0,"nanos":0}])");
  ASSERT_TRUE(nine.has_value()) << nine.error().message();
  EXPECT_EQ(nine->attempts, 1u);

  // Ends before the duration, so it must be refused; the message names the full count of 13 and
  // not the shortest length accepted.
  auto five = json::from_text<ResultRecord>("[" + id + R"(,"n",0,"passed",null])");
  ASSERT_FALSE(five.has_value());
  EXPECT_NE(five.error().message().find("struct RunResult with 13 elements"), std::string::npos)
      << five.error().message();
}

}  // namespace
