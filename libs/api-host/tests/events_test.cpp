/*
 * Checks the JSON text that the event writers produce and how forwarding tasks carry events from
 * broadcast streams to an emitter. The payload tests run typed events through their writer and
 * compare the whole text, so member order, number format, escaping and the choice between null and
 * a left-out member are all fixed. A refused event is expected as an empty optional. The
 * forwarding tests subscribe, send, close the stream, wait for the task and then read a recording
 * emitter. That order matters: a task ends with its stream, and the record is complete only once
 * the task has ended.
 */
#include "api_host/events.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api_app/app.hpp"
#include "api_app/commands/flows.hpp"
#include "api_app/commands/mocks.hpp"
#include "api_app/commands/perf.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/secrets.hpp"
#include "api_app/sessions.hpp"
#include "api_app/shell.hpp"
#include "api_app/sync/event.hpp"
#include "api_app/update/event.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

using api_app::update::UpdateEvent;
using api_host::events::forward_events;
using api_host::events::write_update_event;

// Stands in for the page at the end of the forwarding path. Several forwarders may share one
// recorder and emit at the same time, so both methods take the mutex.
class Recorder final : public api_host::events::Emitter {
 public:
  void emit(std::string_view name, std::string payload) const override {
    std::lock_guard lock(mutex_);
    // Name and payload are joined by one space. The last test cuts at the first space to get the
    // name back, which works because a valid event name holds no space.
    seen_.push_back(std::string(name) + " " + payload);
  }
  // Returns a copy made under the lock, so the caller can walk through it while a forwarder may
  // still be emitting.
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Both members are mutable because the emit being overridden is const, yet it has to lock and
  // append.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> seen_;
};

// The second case uses 2^64 - 1 for both members. It has to come out digit for digit; a detour
// through a double would round it to 18446744073709551616.
TEST(UpdateEventPayload, WritesBothMembersCompactlyWithNullForAnUnknownSize) {
  EXPECT_EQ(write_update_event(UpdateEvent{0, std::nullopt}), R"({"downloaded":0,"total":null})");
  EXPECT_EQ(write_update_event(UpdateEvent{18446744073709551615ULL, 18446744073709551615ULL}),
            R"({"downloaded":18446744073709551615,"total":18446744073709551615})");
}

using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;
using DocumentKind = api_core::model::document::DocumentKind;
namespace runs = api_app::commands::runs;
namespace flows = api_app::commands::flows;
namespace mocks = api_app::commands::mocks;
namespace perf = api_app::commands::perf;
namespace sessions = api_app::sessions;
namespace sync = api_app::sync;

// Parses the 32 digits without hyphens. The result is dereferenced unchecked, so the argument has
// to be a hexadecimal digit.
Uuid id(char digit) {
  return *Uuid::parse(std::string(32, digit));
}
// Gives the text expected for id(digit), in groups of 8, 4, 4, 4 and 12. It is put together
// without the Uuid type, so a mistake in that type's own formatting would show up as a mismatch.
std::string id_text(char digit) {
  const std::string d(1, digit);
  auto repeat = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += d;
    return out;
  };
  // For 'a' this yields aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa; the group lengths add up to the 32
  // digits that id parses.
  return repeat(8) + "-" + repeat(4) + "-" + repeat(4) + "-" + repeat(4) + "-" + repeat(12);
}

// 2024-02-29T12:34:56.5Z, and the same instant at +05:30.
OffsetDateTime leap_day(std::int8_t offset_hours = 0, std::int8_t offset_minutes = 0) {
  // The second argument is the day of the year: day 60 of 2024 is 29 February, as 31 + 29 = 60.
  // The offsets leave the clock fields as given, so leap_day(-3, -30) is expected as
  // 12:34:56.5-03:30.
  return *OffsetDateTime::from_parts(2024, 60, 12, 34, 56, 500'000'000, offset_hours,
                                     offset_minutes, 0);
}
// Has no RFC 3339 form: the writer refuses the whole payload.
OffsetDateTime year_10000() {
  // The year passed here is -1, while an RFC 3339 year has exactly four digits, 0000 to 9999.
  return *OffsetDateTime::from_parts(-1, 1, 0, 0, 0, 0, 0, 0, 0);
}
// The offset is one hour and 30 seconds. An RFC 3339 offset holds hours and minutes only, so this
// instant cannot be written exactly, and the run test expects a refusal for it.
OffsetDateTime offset_with_seconds() {
  return *OffsetDateTime::from_parts(2024, 1, 0, 0, 0, 0, 1, 0, 30);
}

// A run result view as the send result views' writer hands it over.
const std::string result_view =
    R"({"iteration":0,"request_id":")" + id_text('b') +
    R"(","name":"Get","status":"passed","request":null,"response":null,"tests":[],"console":[],"error":null})";

TEST(SyncEventPayload, WritesBothKindsWithTheirTagFirstAndNullsForWhatIsAbsent) {
  // Left at its defaults on purpose of the third case: workspace and error are expected as null,
  // the state as "stopped", and both lists as empty arrays, not as null.
  sync::SyncStatus empty;
  sync::SyncStatus full;
  full.workspace = id('a');
  full.state = sync::State::update_required;
  full.pending = {{DocumentKind::collection, id('1')}, {DocumentKind::environment, id('2')}};
  // This is 2^32 - 1, the largest unsigned 32-bit value; a writer that went through a signed
  // 32-bit type would print -1.
  full.conflicts = 4294967295U;
  // One entry lacks a name and the other has one, so a null and a string are both checked within
  // the same array.
  full.refused = {{DocumentKind::environment, id('3'), std::nullopt, "too big"},
                  {DocumentKind::collection, id('4'), "Shop", "read only"}};
  full.read_only = true;
  // Holds a real line break and real quotes. In the raw string of the expected text, the same
  // characters appear as the two-character escapes that JSON demands.
  full.error = "line\nbreak \"quoted\"";
  struct Case {
    sync::SyncEvent event;
    std::string json;
  };
  const Case cases[] = {
      {sync::DocumentsChanged{id('a'), {{DocumentKind::collection, id('1')}}},
       R"({"type":"changed","workspace":")" + id_text('a') +
           R"(","documents":[{"kind":"collection","id":")" + id_text('1') + R"("}]})"},
      {sync::DocumentsChanged{id('a'), {}},
       R"({"type":"changed","workspace":")" + id_text('a') + R"(","documents":[]})"},
      {sync::StatusChanged{empty},
       R"({"type":"status","status":{"workspace":null,"state":"stopped","pending":[],"conflicts":0,"refused":[],"read_only":false,"error":null}})"},
      {sync::StatusChanged{full},
       R"({"type":"status","status":{"workspace":")" + id_text('a') +
           R"(","state":"update_required","pending":[{"kind":"collection","id":")" + id_text('1') +
           R"("},{"kind":"environment","id":")" + id_text('2') +
           R"("}],"conflicts":4294967295,"refused":[{"kind":"environment","id":")" + id_text('3') +
           R"(","name":null,"reason":"too big"},{"kind":"collection","id":")" + id_text('4') +
           R"(","name":"Shop","reason":"read only"}],"read_only":true,"error":"line\nbreak \"quoted\""}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_sync_event(c.event), c.json);
}

TEST(SessionEventPayload, WritesEveryKindTheTruncatedFlagOnlyWhenSetAndTheMessageCountLast) {
  // Carries hex and no text, while the next message carries text and no hex. The absent one of the
  // two is written as null, and an empty meta as an empty object.
  sessions::Message bare{
      leap_day(), sessions::Direction::received, "binary", std::nullopt, "00ff", 2, {}};
  sessions::Message text{leap_day(5, 30),
                         sessions::Direction::sent,
                         "text",
                         "hi\x01",
                         std::nullopt,
                         3,
                         {{"topic", "a/b"}, {"Qos", "1"}, {"b", "x"}}};
  const std::string session = R"({"session_id":")" + id_text('5') + R"(",)";
  struct Case {
    sessions::SessionEvent event;
    std::optional<std::string> json;
  };
  // The third field of the event has three outcomes: empty leaves "truncated" out, while true and
  // false are both written. The fourth is the sequence number, which the first case omits and
  // which is then expected as 0.
  const Case cases[] = {
      {{id('5'), sessions::Opened{"wss://example.test/feed"}, std::nullopt},
       session + R"("type":"opened","target":"wss://example.test/feed","seq":0})"},
      {{id('5'), sessions::MessageSeen{bare}, std::nullopt, 1},
       session +
           R"("type":"message","message":{"at":"2024-02-29T12:34:56.5Z","direction":"received","kind":"binary","text":null,"hex":"00ff","size":2,"meta":{}},"seq":1})"},
      // Names of "meta" in byte order: upper case before lower case.
      {{id('5'), sessions::MessageSeen{text}, true, 2},
       session +
           R"("type":"message","message":{"at":"2024-02-29T12:34:56.5+05:30","direction":"sent","kind":"text","text":"hi\u0001","hex":null,"size":3,"meta":{"Qos":"1","b":"x","topic":"a/b"}},"truncated":true,"seq":2})"},
      {{id('5'), sessions::Note{"reconnecting"}, false, 2},
       session + R"("type":"note","text":"reconnecting","truncated":false,"seq":2})"},
      {{id('5'), sessions::SessionClosed{"peer closed"}, std::nullopt, 18446744073709551615U},
       session + R"("type":"closed","reason":"peer closed","seq":18446744073709551615})"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_session_event(c.event), c.json);
}

TEST(PerfEventPayload, WritesBucketsWithNullPercentilesAndNonFiniteRatesAndTheSummary) {
  // JSON has no form for NaN or infinity. Both are placed in the totals of the first bucket, where
  // they must become null and not break the payload.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The percentiles of the bucket are optional and become null when empty, while those of the
  // totals are plain numbers. A zero there is written as 0.0, because a whole double keeps its
  // decimal point.
  perf::BucketReady quiet{{1.5, 10, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                          {0, 0, nan, inf, 0, 0, 0, 0, 0, 0}};
  // The double 26.666666666666668 checks that enough digits are written to read back the same
  // value, with no rounding to a fixed number of places. Its neighbour 0.025 is 1 error in 40
  // requests.
  perf::BucketReady busy{{2, 3, 40, 1, 12.25, 20, 31.5, 0.1},
                         {40, 1, 26.666666666666668, 0.025, 14.5, 12, 20, 31, 40, 99.75}};
  // The environment name and the finishing time are never set, so the summary case expects null
  // for both.
  perf::PerfSummary summary;
  summary.id = id('6');
  summary.collection_id = id('7');
  summary.folder_id = id('8');
  summary.name = "Load";
  summary.status = api_core::run::RunStatus::errored;
  summary.started_at = leap_day();
  summary.virtual_users = 5;
  summary.ramp_up_ms = 1000;
  summary.duration_ms = 60000;
  summary.thresholds = {{perf::ThresholdMetric::p95, 250},
                        {perf::ThresholdMetric::error_rate, 0.5},
                        {perf::ThresholdMetric::requests_per_second, 100}};
  // Copied once the summary is filled in, so the two differ in the finishing time alone and the
  // refusal can have no other cause. One instant that cannot be written deep inside the event
  // makes the writer return nothing at all.
  perf::PerfSummary bad = summary;
  bad.finished_at = year_10000();
  const std::string perf_id = R"({"perf_id":")" + id_text('6') + R"(",)";
  struct Case {
    perf::PerfEvent event;
    // An empty optional means that the writer must refuse the event.
    std::optional<std::string> json;
  };
  const Case cases[] = {
      {{id('6'), quiet},
       perf_id +
           R"("type":"bucket","bucket":{"atSeconds":1.5,"activeUsers":10,"requests":0,"errors":0,"p50Ms":null,"p90Ms":null,"p95Ms":null,"p99Ms":null},"total":{"count":0,"errors":0,"requestsPerSecond":null,"errorRate":null,"meanMs":0.0,"p50Ms":0.0,"p90Ms":0.0,"p95Ms":0.0,"p99Ms":0.0,"maxMs":0.0}})"},
      {{id('6'), busy},
       perf_id +
           R"("type":"bucket","bucket":{"atSeconds":2.0,"activeUsers":3,"requests":40,"errors":1,"p50Ms":12.25,"p90Ms":20.0,"p95Ms":31.5,"p99Ms":0.1},"total":{"count":40,"errors":1,"requestsPerSecond":26.666666666666668,"errorRate":0.025,"meanMs":14.5,"p50Ms":12.0,"p90Ms":20.0,"p95Ms":31.0,"p99Ms":40.0,"maxMs":99.75}})"},
      {{id('6'), perf::PerfFinished{summary}},
       perf_id + R"("type":"finished","summary":{"id":")" + id_text('6') +
           R"(","collection_id":")" + id_text('7') + R"(","folder_id":")" + id_text('8') +
           R"(","name":"Load","environment_name":null,"status":"errored","started_at":"2024-02-29T12:34:56.5Z","finished_at":null,"virtual_users":5,"ramp_up_ms":1000,"duration_ms":60000,"thresholds":[{"metric":"p95","value":250.0},{"metric":"error_rate","value":0.5},{"metric":"requests_per_second","value":100.0}]}})"},
      {{id('6'), perf::PerfFinished{bad}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_perf_event(c.event), c.json);
}

TEST(RunEventPayload, WritesRequestsResultsAsHandedOverAndTheSummary) {
  // The empty third field is the folder, which is written as null. The empty last one is the
  // error, which is treated differently: its member is left out altogether. The counts fit
  // together, with 5 passed and 1 failed out of 6 planned.
  runs::RunSummary summary{id('c'),
                           id('d'),
                           std::nullopt,
                           "Smoke",
                           "Staging",
                           api_core::run::RunStatus::failed,
                           leap_day(),
                           leap_day(-3, -30),
                           2,
                           6,
                           5,
                           1,
                           std::nullopt};
  runs::RunSummary bad = summary;
  // Covers the other side of the error member: once set, it is expected between "finished_at" and
  // "iterations".
  runs::RunSummary refused = summary;
  refused.status = api_core::run::RunStatus::errored;
  refused.error = "The local database failed: database or disk is full.";
  // Changes nothing but the starting time, so the refusal expected for this copy comes from the
  // offset with seconds.
  bad.started_at = offset_with_seconds();
  const std::string run_id = R"({"run_id":")" + id_text('c') + R"(",)";
  struct Case {
    runs::RunEvent event;
    std::optional<std::string> json;
  };
  // The result view is JSON already and has to be inserted byte for byte; quoting or escaping it
  // again would turn the object into a string. The request name, in contrast, is plain text and
  // does need its quotes escaped. The finished cases give no sequence number and are expected to
  // end in 0.
  const Case cases[] = {
      {{id('c'), runs::RequestStarted{18446744073709551615ULL, id('b'), "Get \"all\""}, 1},
       run_id + R"("type":"request","iteration":18446744073709551615,"request_id":")" +
           id_text('b') + R"(","name":"Get \"all\"","seq":1})"},
      {{id('c'), runs::ResultReady{{result_view}}, 2},
       run_id + R"("type":"result","result":)" + result_view + R"(,"seq":2})"},
      {{id('c'), runs::RunFinished{summary}},
       run_id + R"("type":"finished","summary":{"id":")" + id_text('c') + R"(","collection_id":")" +
           id_text('d') +
           R"(","folder_id":null,"name":"Smoke","environment_name":"Staging","status":"failed","started_at":"2024-02-29T12:34:56.5Z","finished_at":"2024-02-29T12:34:56.5-03:30","iterations":2,"planned":6,"passed":5,"failed":1},"seq":0})"},
      {{id('c'), runs::RunFinished{refused}},
       run_id + R"("type":"finished","summary":{"id":")" + id_text('c') + R"(","collection_id":")" +
           id_text('d') +
           R"(","folder_id":null,"name":"Smoke","environment_name":"Staging","status":"errored","started_at":"2024-02-29T12:34:56.5Z","finished_at":"2024-02-29T12:34:56.5-03:30","error":"The local database failed: database or disk is full.","iterations":2,"planned":6,"passed":5,"failed":1},"seq":0})"},
      {{id('c'), runs::RunFinished{bad}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_run_event(c.event), c.json);
}

TEST(FlowEventPayload, WritesEveryTraceKindAfterThePositionAndTheSummary) {
  using api_core::model::flow::Op;
  // The start shared by all step events. The members of the trace follow in the same object as the
  // position, with no object of their own, so each expected text ends with one brace for the step
  // and one for the event.
  const std::string run_id = R"({"run_id":")" + id_text('e') + R"(","type":"step","step":)";
  // Fixes the position at 3 and the depth at 1; head_none and head_some repeat these numbers and
  // must be changed along with them.
  auto step = [](std::optional<Uuid> step_id, flows::Traced trace) {
    return flows::FlowEvent{id('e'), flows::StepFinished{{3, step_id, 1, std::move(trace)}}};
  };
  const std::string head_none = R"({"position":3,"step_id":null,"depth":1,)";
  const std::string head_some = R"({"position":3,"step_id":")" + id_text('f') + R"(","depth":1,)";
  // No finishing time gives null, whereas the empty last field adds no member: the expected
  // summary ends at "failed".
  flows::FlowSummary summary{id('1'),
                             id('2'),
                             "Checkout",
                             std::nullopt,
                             api_core::run::RunStatus::cancelled,
                             leap_day(),
                             std::nullopt,
                             7,
                             0,
                             std::nullopt};
  struct Case {
    flows::FlowEvent event;
    std::string json;
  };
  // The member "set" has two shapes: an array for a request, which may set several variables or
  // none, and a single object for an item or a set step. Operators are written with hyphens, so
  // not_equals becomes "not-equals". A missing variable has no actual value and gives null.
  const Case cases[] = {
      {step(id('f'), flows::TracedRequest{{result_view}, {{"token", "t1"}, {"user", "u"}}, 42}),
       run_id + head_some + R"("kind":"request","result":)" + result_view +
           R"(,"set":[{"name":"token","value":"t1"},{"name":"user","value":"u"}],"duration_ms":42}})"},
      {step(std::nullopt, flows::TracedRequest{{result_view}, {}, 0}),
       run_id + head_none + R"("kind":"request","result":)" + result_view +
           R"(,"set":[],"duration_ms":0}})"},
      {step(std::nullopt, flows::TracedBranch{{"status", Op::not_equals, "200"}, true, "404"}),
       run_id + head_none +
           R"("kind":"branch","condition":{"variable":"status","op":"not-equals","value":"200"},"held":true,"actual":"404"}})"},
      {step(std::nullopt, flows::TracedBranch{{"token", Op::missing, ""}, false, std::nullopt}),
       run_id + head_none +
           R"("kind":"branch","condition":{"variable":"token","op":"missing","value":""},"held":false,"actual":null}})"},
      {step(std::nullopt, flows::TracedLoop{"ids", "id", 3}),
       run_id + head_none + R"("kind":"loop","over":"ids","item":"id","count":3}})"},
      {step(std::nullopt, flows::TracedItem{2, {"id", "17"}}),
       run_id + head_none + R"("kind":"item","index":2,"set":{"name":"id","value":"17"}}})"},
      {step(std::nullopt, flows::TracedSet{{"n", ""}}),
       run_id + head_none + R"("kind":"set","set":{"name":"n","value":""}}})"},
      {step(std::nullopt, flows::TracedDelay{250}),
       run_id + head_none + R"("kind":"delay","duration_ms":250}})"},
      {step(std::nullopt, flows::TracedStopped{"Stopped by the user."}),
       run_id + head_none + R"("kind":"stopped","message":"Stopped by the user."}})"},
      {{id('e'), flows::FlowFinished{summary}},
       R"({"run_id":")" + id_text('e') + R"(","type":"finished","summary":{"id":")" + id_text('1') +
           R"(","flow_id":")" + id_text('2') +
           R"(","name":"Checkout","environment_name":null,"status":"cancelled","started_at":"2024-02-29T12:34:56.5Z","finished_at":null,"passed":7,"failed":0}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_flow_event(c.event), c.json);
}

TEST(MockEventPayload, WritesTheHitWithEachFaultKindAndNullsForWhatIsAbsent) {
  using namespace api_core::model::mock;
  // The five empty optionals are route, example, state, reason and fault, and each is written as
  // null, none left out. The event gets no explicit sequence number, yet 1 is expected for it,
  // unlike the 0 of the run events.
  mocks::MockHit plain{1,
                       leap_day(),
                       "GET",
                       "/pets?limit=2",
                       200,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       0};
  const std::string head =
      R"({"mock_id":")" + id_text('9') +
      R"(","hit":{"number":1,"at":"2024-02-29T12:34:56.5Z","method":"GET","target":"/pets?limit=2",)";
  // Starts from the plain hit, so number, time, method and target still agree with the shared
  // head. Only the fault differs between the cases built here.
  auto with_fault = [&](MockFaultKind fault) {
    mocks::MockHit hit = plain;
    hit.status = 503;
    hit.route = 4294967295U;
    hit.example = "busy";
    hit.state = "open";
    hit.reason = "fault";
    hit.fault = std::move(fault);
    hit.delay_ms = 1500;
    return mocks::MockEvent{id('9'), hit};
  };
  // Spells out the values that with_fault assigns, so the two have to change together. It stops
  // right before the fault object, which each case adds.
  const std::string faulted =
      R"("status":503,"route":4294967295,"example":"busy","state":"open","reason":"fault","fault":)";
  // Differs from the plain hit in its time alone, which is enough for the writer to refuse the
  // event.
  mocks::MockHit late = plain;
  late.at = year_10000();
  struct Case {
    mocks::MockEvent event;
    std::optional<std::string> json;
  };
  const Case cases[] = {
      {{id('9'), plain},
       head +
           R"("status":200,"route":null,"example":null,"state":null,"reason":null,"fault":null,"delay_ms":0},"seq":1})"},
      {with_fault(StatusFault{503}),
       head + faulted + R"({"type":"status","status":503},"delay_ms":1500},"seq":1})"},
      {with_fault(MalformedBody{}),
       head + faulted + R"({"type":"malformed_body"},"delay_ms":1500},"seq":1})"},
      {with_fault(TruncatedBody{}),
       head + faulted + R"({"type":"truncated_body"},"delay_ms":1500},"seq":1})"},
      {with_fault(DroppedConnection{}),
       head + faulted + R"({"type":"dropped_connection"},"delay_ms":1500},"seq":1})"},
      {{id('9'), late}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api_host::events::write_mock_event(c.event), c.json);
}

TEST(EventNames, TheSevenStreamNamesPassAndOddNamesDoNot) {
  // Besides the names in use, the last entry shows that slash, colon and underscore are allowed
  // too.
  for (const char* name : {"sync-event", "update-event", "session-event", "perf-event", "run-event",
                           "flow-event", "mock-event", "a/b:c_d"}) {
    EXPECT_TRUE(api_host::events::valid_event_name(name)) << name;
  }
  // Covers the empty name, a space, a quote, a line break and a letter outside ASCII.
  for (const char* name : {"", "with space", "quote'", "new\nline", "é"}) {
    EXPECT_FALSE(api_host::events::valid_event_name(name)) << name;
  }
}

// The stream is filled past its capacity before the forwarder reads: the page is told how many
// events of the stream it lost, where it lost them, the rest arrive in order, and the closed
// stream ends the task.
TEST(ForwardEvents, TellsWhatALagLostKeepsTheOrderAndEndsWithItsStream) {
  api_runtime::Runtime runtime(2);
  auto recorder = std::make_shared<Recorder>();
  // Kept in an optional so that the test can destroy the stream, and so close it, before the
  // forwarder runs.
  std::optional<api_runtime::Broadcast<UpdateEvent>> stream(std::in_place, 3);
  auto receiver = stream->subscribe();
  // The stream keeps 3 events, so sending 1 to 5 pushes out 1 and 2. The receiver already exists
  // at that point, which is why these two count as missed by it.
  for (std::uint64_t i = 1; i <= 5; ++i) stream->send(UpdateEvent{i, std::nullopt});
  // Closing comes before block_on: with the stream still open, the forwarder would go on waiting
  // for events and the call would not return. What the stream still holds can be read after the
  // close.
  stream.reset();
  auto done = runtime.block_on(
      forward_events(recorder, std::move(receiver), "update-event", write_update_event));
  EXPECT_TRUE(done);
  // The gap is reported before the first surviving event, where the loss took place. Its key is
  // "update", without the "-event" ending of the event name.
  EXPECT_EQ(recorder->seen(), (std::vector<std::string>{
                                  R"(gap-event {"missed":{"update":2}})",
                                  R"(update-event {"downloaded":3,"total":null})",
                                  R"(update-event {"downloaded":4,"total":null})",
                                  R"(update-event {"downloaded":5,"total":null})",
                              }));
}

TEST(ForwardEvents, DropsAnEventItCannotWriteOrNameAndGoesOn) {
  api_runtime::Runtime runtime(2);
  struct Case {
    std::string name;
    std::vector<std::string> seen;
  };
  // With a valid name, event 1 is refused by the writer and event 2 still arrives, so one refusal
  // does not end the task. With a space in the name nothing is emitted, though the writer accepts
  // event 2.
  const std::vector<Case> cases = {
      {"update-event", {R"(update-event {"downloaded":2,"total":null})"}},
      {"bad name", {}},
  };
  for (const Case& c : cases) {
    // A new recorder for each case keeps the lines of one from showing up in the next.
    auto recorder = std::make_shared<Recorder>();
    // Room for 8 events against 2 sent, so no gap event can mix into the expected lines.
    std::optional<api_runtime::Broadcast<UpdateEvent>> stream(std::in_place, 8);
    auto receiver = stream->subscribe();
    stream->send(UpdateEvent{1, std::nullopt});
    stream->send(UpdateEvent{2, std::nullopt});
    stream.reset();
    // The writer refuses odd sizes, as a writer refuses an instant it cannot write.
    auto writer = [](const UpdateEvent& e) -> std::optional<std::string> {
      if (e.downloaded % 2 == 1) return std::nullopt;
      return write_update_event(e);
    };
    auto done = runtime.block_on(forward_events(recorder, std::move(receiver), c.name, writer));
    EXPECT_TRUE(done);
    EXPECT_EQ(recorder->seen(), c.seen) << c.name;
  }
}

// The App's seven streams each reach the page under their own name, with their own writer, and
// every forwarder ends once the App and its streams are gone.
TEST(ForwardAppEvents, EachStreamOfTheAppReachesThePageUnderItsNameUntilTheAppGoes) {
  api_runtime::Runtime runtime(2);
  auto recorder = std::make_shared<Recorder>();
  std::optional<api_app::App> app(
      std::in_place,
      api_app::App::with_opener(api_app::store::Store::closed(),
                                std::make_shared<api_app::secrets::MemorySecretStore>(),
                                std::make_shared<api_app::BrowserOpen>()));
  EXPECT_EQ(api_host::events::streams.size(), 7U);
  // Forwarding starts before anything is published. Each publish or send below is expected to
  // return 1, matching the single forwarder on each stream, so every subscription has to be in
  // place when this call returns.
  auto tasks = api_host::events::forward_app_events(*app, recorder, runtime);
  // Stops the test on a wrong count, as the checks that follow rely on one task for each stream.
  ASSERT_EQ(tasks.size(), 7U);
  EXPECT_EQ(app->sessions->publish({id('5'), sessions::Note{"n"}, std::nullopt}), 1U);
  EXPECT_EQ(app->runs->publish({id('c'), runs::RequestStarted{0, id('b'), "r"}}), 1U);
  EXPECT_EQ(app->flows->publish(
                {id('e'), flows::StepFinished{{0, std::nullopt, 0, flows::TracedDelay{1}}}}),
            1U);
  mocks::MockHit hit{1,
                     leap_day(),
                     "GET",
                     "/",
                     200,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     0};
  EXPECT_EQ(app->mocks->publish({id('9'), hit}), 1U);
  EXPECT_EQ(app->perfs->publish({id('6'), perf::BucketReady{}}), 1U);
  EXPECT_EQ(app->update_events->send(UpdateEvent{1, 2}), 1U);
  EXPECT_EQ(app->sync_events->send(sync::DocumentsChanged{id('a'), {}}), 1U);
  // The streams close with the last App holding them; each forwarder emits what its stream still
  // keeps, then ends.
  app.reset();
  // Waits for all tasks before the record is read; otherwise late lines could be missing. The App
  // has to be gone by now, or its open streams would keep the tasks, and this loop, waiting.
  for (auto& task : tasks) EXPECT_TRUE(task.wait_blocking());
  std::vector<std::string> names;
  for (const std::string& line : recorder->seen()) names.push_back(line.substr(0, line.find(' ')));
  // The forwarders run side by side, so the order of lines from different streams is not fixed.
  // Sorting makes the comparison stable, and it still fails on a missing, doubled or extra event,
  // such as a gap event.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"flow-event", "mock-event", "perf-event", "run-event",
                                             "session-event", "sync-event", "update-event"}));
}

}  // namespace QUENLADE_FILE_ID
