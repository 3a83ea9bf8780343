// The timeline recorder: spans and how they close (nested, dropped, moved), where facts land,
// kept-connection phases, the snapshot of a recording in progress, and the ordering, elision and
// gap filling of `settle`.
//
// Most tests run on a "frozen" recorder whose start lies an hour ahead: every clock reading is
// earlier than the start and counts as 0 ms, so the recorded tree is exact and no gap phase can
// appear, whatever the machine's speed. Tests about durations use the real clock and compare
// readings with each other, never with elapsed amounts.

#include "api_engine/timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/json/document.hpp"

namespace api_core::http::timeline {
// Failures print the records as their compact JSON.
[[maybe_unused]] static void PrintTo(const Timeline& v, std::ostream* os) {
  *os << json::to_compact(v).value();
}
// GoogleTest finds `PrintTo` by argument-dependent lookup, which is why these overloads sit in the
// records' namespace and not beside the tests.
[[maybe_unused]] static void PrintTo(const TimelinePhase& v, std::ostream* os) {
  *os << json::to_compact(v).value();
}
}  // namespace api_core::http::timeline

namespace QUENLADE_FILE_ID {

namespace tl = api_engine::timeline;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactMs;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::Millis;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::Timeline;
using api_core::http::timeline::TimelinePhase;
using Phases = std::vector<TimelinePhase>;
using std::chrono::milliseconds;

// `start` counts from the start of the recording, for a child as well as for a top-level phase.
// The children are stored as given: nothing sorts them or fills gaps, so an expected tree has to
// spell out its `other` phases.
TimelinePhase phase(PhaseKind kind, double start, double duration, Phases children = {},
                    bool failed = false) {
  TimelinePhase p = TimelinePhase::timed(kind, Millis(start), Millis(duration));
  p.children = std::move(children);
  p.failed = failed;
  return p;
}

// A phase of a frozen recording: every time is 0.
TimelinePhase at_zero(PhaseKind kind, bool failed = false, Phases children = {}) {
  // `failed` comes before `children` here but after them in `phase`, so the two argument lists are
  // not interchangeable.
  return phase(kind, 0, 0, std::move(children), failed);
}

// The second argument is a length, not an end: `other(12, 3)` covers 12 to 15 ms.
TimelinePhase other(double start, double duration) {
  return phase(PhaseKind::other, start, duration);
}

// `phases` without the gap phases, at every level.
Phases without_gaps(const Phases& phases) {
  // The remaining phases keep their order, starts and durations, so the result can be handed back
  // to `settle`, which then has to find the same gaps again.
  Phases out;
  for (const TimelinePhase& p : phases) {
    if (p.kind == PhaseKind::other) continue;
    TimelinePhase copy = p;
    copy.children = without_gaps(p.children);
    out.push_back(std::move(copy));
  }
  return out;
}

std::shared_ptr<tl::Recorder> frozen_recorder() {
  return std::make_shared<tl::Recorder>(tl::Clock::now() + std::chrono::hours(1));
}

// Installs a frozen recorder as the current one for the test's body.
class FrozenTimeline : public ::testing::Test {
 protected:
  // Reads with `timeline()` and not `take()`, so a test can call it repeatedly without removing
  // finished phases or closing open ones.
  Timeline recorded() const { return recorder->timeline(); }

  // Must stay declared before `scope`: members are initialized in declaration order and `scope`
  // binds this pointer. In the reverse order of destruction the binding is also undone first.
  std::shared_ptr<tl::Recorder> recorder = frozen_recorder();
  api_runtime::ThreadScope scope{tl::CURRENT.bind(recorder)};
};

// --- without a recorder ------------------------------------------------------------------------

TEST(TimelineWithoutRecorder, EveryOperationIsANoOpAndAnInertSpanNeverTouchesALaterRecorder) {
  // Begun with no recorder current, the span stays inert even once one is installed.
  tl::Span inert = tl::begin(PhaseKind::dns);
  tl::fact(FactKey::host, FactValue::text("lost"));
  tl::reused_connection(true, tl::Clock::now(), 1);

  auto recorder = frozen_recorder();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  tl::Span outer = tl::begin(PhaseKind::prepare);  // at depth 0, the inert span's depth
  // Both spans would sit at depth 0, so an inert span that addressed its phase by depth alone
  // would put this fact on `prepare` and then mark it as failed.
  inert.fact(FactKey::host, FactValue::text("inert"));
  inert.fail();
  outer.fact(FactKey::url, FactValue::text("kept"));
  outer.end();

  TimelinePhase expected = at_zero(PhaseKind::prepare);
  expected.fact(FactKey::url, FactValue::text("kept"));
  EXPECT_EQ(recorder->timeline(), (Timeline{Millis(0), {expected}}));
}

TEST(TimelineWithoutRecorder, AnotherThreadSeesNoRecorderButMayCloseASpanHandedToIt) {
  auto recorder = frozen_recorder();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  tl::Span handed = tl::begin(PhaseKind::download);

  // `ThreadScope` installs the recorder for the current thread alone, so the worker's `begin`,
  // `fact` and `reused_connection` find none. `handed` still works there because the span itself
  // leads to its recorder, without a lookup of `CURRENT`.
  std::thread worker([&handed] {
    tl::Span own = tl::begin(PhaseKind::dns);
    own.end();
    tl::fact(FactKey::host, FactValue::text("lost"));
    tl::reused_connection(false, tl::Clock::now(), 3);
    handed.fact(FactKey::chunks, FactValue::count(2));
    handed.end();
  });
  // Joining comes before the recording is read, so the worker's writes are finished and visible,
  // and `handed`, captured by reference, outlives its use.
  worker.join();

  TimelinePhase expected = at_zero(PhaseKind::download);
  expected.fact(FactKey::chunks, FactValue::count(2));
  EXPECT_EQ(recorder->timeline(), (Timeline{Millis(0), {expected}}));
}

TEST(TimelineDiscarding, SpansUnderItAreInertAndItsTimelineHasNoPhases) {
  auto discarding = tl::Recorder::discarding();
  {
    api_runtime::ThreadScope scope(tl::CURRENT.bind(discarding));
    tl::Span outer = tl::begin(PhaseKind::hop);
    outer.fact(FactKey::url, FactValue::text("dropped"));
    tl::fact(FactKey::host, FactValue::text("dropped"));
    tl::reused_connection(true, tl::Clock::now(), 2);
    tl::Span inner = tl::begin(PhaseKind::dns);
    inner.end();
    // Failing the span must not leave a trace either; both ways of reading, the snapshot and the
    // final `take`, are checked for phases below.
    outer.fail();
  }
  EXPECT_TRUE(discarding->timeline().phases.empty());
  EXPECT_TRUE(discarding->take().phases.empty());

  // A span begun under it stays inert under a recorder installed later.
  tl::Span inert;
  {
    api_runtime::ThreadScope scope(tl::CURRENT.bind(discarding));
    inert = tl::begin(PhaseKind::connect);
  }
  auto recorder = frozen_recorder();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  tl::Span kept = tl::begin(PhaseKind::prepare);
  // `kept` is open at the depth where `inert` was begun. Had the span turned live under the new
  // recorder, `prepare` would come out as failed.
  inert.fail();
  kept.end();
  EXPECT_EQ(recorder->timeline(), (Timeline{Millis(0), {at_zero(PhaseKind::prepare)}}));
}

// The kinds of a recording's phases, top level only, without its gap phases.
std::vector<PhaseKind> kinds(const Timeline& timeline) {
  std::vector<PhaseKind> out;
  for (const TimelinePhase& p : without_gaps(timeline.phases)) out.push_back(p.kind);
  return out;
}

TEST(TimelineLending, RecordsOnlyWhileASendHoldsItAndEachHoldStartsAfresh) {
  auto lending = tl::Recorder::lending();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(lending));

  // Held by no send, it records nothing, as if no recorder were current.
  {
    tl::Span outside = tl::begin(PhaseKind::prepare);
    // `open()` tells an inert span from a recording one without reading the timeline.
    EXPECT_FALSE(outside.open());
    tl::fact(FactKey::host, FactValue::text("dropped"));
    tl::reused_connection(false, tl::Clock::now(), 1);
  }
  EXPECT_TRUE(kinds(lending->timeline()).empty());

  // A successful `lend` makes the recorder record until `give_back`. It returns false while
  // another send holds the recorder, and also for a recorder of another sort, as the last checks
  // show.
  ASSERT_TRUE(lending->lend());
  EXPECT_FALSE(lending->lend()) << "a second send while the first holds it";
  tl::Span first = tl::begin(PhaseKind::variables);
  first.end();
  tl::Span left_open = tl::begin(PhaseKind::download);
  tl::Span stale_fact = tl::begin(PhaseKind::server_wait);
  // `server_wait` was begun inside the open `download`, so it is a child and does not appear among
  // the top-level kinds.
  EXPECT_EQ(kinds(lending->timeline()),
            (std::vector<PhaseKind>{PhaseKind::variables, PhaseKind::download}));
  // Given back while `left_open` and `stale_fact` are still open: their phases vanish, but the
  // span objects live on and are used against the next hold below.
  lending->give_back();
  EXPECT_TRUE(kinds(lending->timeline()).empty()) << "what the send recorded went with it";

  ASSERT_TRUE(lending->lend());
  // `connect` takes depth 0, where `left_open` was, and `request_write` takes depth 1, where
  // `stale_fact` was. If a span were matched by depth alone, the stale URL would land on
  // `request_write` and the failure on `connect`.
  tl::Span second = tl::begin(PhaseKind::connect);
  tl::Span inner = tl::begin(PhaseKind::request_write);
  // The earlier send's spans reach nothing of this one, though their depths are open again.
  stale_fact.fact(FactKey::url, FactValue::text("stale"));
  left_open.fail();
  inner.fact(FactKey::method, FactValue::text("GET"));
  inner.end();
  second.end();
  const Timeline taken = lending->take();
  ASSERT_EQ(kinds(taken), (std::vector<PhaseKind>{PhaseKind::connect}));
  // This recorder runs on the real clock, so a slow machine may add gap phases at either level.
  // They are stripped before the counts and indexes below are relied on.
  const Phases top = without_gaps(taken.phases);
  const TimelinePhase& connect = top[0];
  EXPECT_FALSE(connect.failed);
  EXPECT_TRUE(connect.facts.empty());
  const Phases inside = without_gaps(connect.children);
  ASSERT_EQ(inside.size(), 1u);
  const TimelinePhase& write = inside[0];
  EXPECT_FALSE(write.failed);
  // Exactly one fact, and it is the method: the stale URL would have made it two. The size is
  // asserted first because the next line indexes into the list.
  ASSERT_EQ(write.facts.size(), 1u);
  EXPECT_EQ(write.facts[0].key, FactKey::method);
  lending->give_back();
  EXPECT_TRUE(lending->lend()) << "free again once given back";
  lending->give_back();

  // Only a lending recorder is lent.
  EXPECT_FALSE(frozen_recorder()->lend());
  EXPECT_FALSE(tl::Recorder::discarding()->lend());
}

// --- closing spans -----------------------------------------------------------------------------

TEST(TimelineSpans, EachWayOfClosingASpanMarksItsPhase) {
  // `run` is a plain function pointer, so the lambdas cannot capture anything. They reach the
  // case's recorder through `CURRENT`, which the loop binds before calling them.
  struct Case {
    const char* name;
    void (*run)();
    Phases expected;
  };
  // The first close decides the outcome and later ones are ignored. `close` takes the failed flag,
  // so `close(false)` leaves the same phase as `end()`, while a span destroyed or overwritten when
  // still open counts as failed.
  const Case cases[] = {
      {"end", [] { tl::begin(PhaseKind::dns).end(); }, {at_zero(PhaseKind::dns)}},
      {"fail", [] { tl::begin(PhaseKind::dns).fail(); }, {at_zero(PhaseKind::dns, true)}},
      {"close(false)", [] { tl::begin(PhaseKind::dns).close(false); }, {at_zero(PhaseKind::dns)}},
      {"dropped unclosed", [] { tl::Span s = tl::begin(PhaseKind::dns); },
       {at_zero(PhaseKind::dns, true)}},
      {"failed after end",
       [] {
         tl::Span s = tl::begin(PhaseKind::dns);
         s.end();
         s.fail();
       },
       {at_zero(PhaseKind::dns)}},
      {"moved-from span is inert",
       [] {
         tl::Span s = tl::begin(PhaseKind::dns);
         // The open phase moves to `t`. If `s` still referred to it, the `fail` on the next line
         // would close `dns` as failed before `t.end()` could close it as successful.
         tl::Span t = std::move(s);
         s.fail();
         t.end();
       },
       {at_zero(PhaseKind::dns)}},
      {"moved into an inert span",
       [] {
         tl::Span s;
         s = tl::begin(PhaseKind::dns);
         s.end();
       },
       {at_zero(PhaseKind::dns)}},
      {"an open span assigned over closes as failed",
       [] {
         tl::Span s = tl::begin(PhaseKind::dns);
         // The assignment has to close `dns` at once. Were it left open, the `connect` phase begun
         // next would be nested inside it instead of following it at the top level.
         s = tl::Span();
         tl::begin(PhaseKind::connect).end();
       },
       {at_zero(PhaseKind::dns, true), at_zero(PhaseKind::connect)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = frozen_recorder();
    // Each case gets its own recorder and binding, and the binding ends with the loop body, so no
    // phase carries over into the next case.
    api_runtime::ThreadScope inner(tl::CURRENT.bind(fresh));
    c.run();
    EXPECT_EQ(fresh->timeline(), (Timeline{Millis(0), c.expected}));
  }
}

TEST_F(FrozenTimeline, ClosingAnOuterSpanClosesThePhasesStillOpenInsideItAsFailed) {
  tl::Span outer = tl::begin(PhaseKind::stage);
  tl::Span middle = tl::begin(PhaseKind::auth);
  tl::Span inner = tl::begin(PhaseKind::oauth_token);
  // Only the span that is closed explicitly takes the given outcome: `stage` succeeds, while
  // `auth` and `oauth_token` are failed because nobody ended them.
  outer.end();
  // Their phases are gone: nothing they do reaches the recording any more.
  inner.fact(FactKey::url, FactValue::text("late"));
  middle.fact(FactKey::scheme, FactValue::text("late"));
  inner.end();
  middle.end();

  const Phases expected = {at_zero(
      PhaseKind::stage, false,
      {at_zero(PhaseKind::auth, true, {at_zero(PhaseKind::oauth_token, true)})})};
  EXPECT_EQ(recorded(), (Timeline{Millis(0), expected}));
}

TEST(TimelineDurations, PhasesClosedByAnEnclosingSpanLastUntilThatMoment) {
  auto recorder = std::make_shared<tl::Recorder>();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  tl::Span outer = tl::begin(PhaseKind::prepare);
  tl::Span middle = tl::begin(PhaseKind::auth);
  tl::Span inner = tl::begin(PhaseKind::oauth_token);
  // One call closes three phases, and all of them must get the same end. Separate clock readings
  // would let the inner phases end at slightly different times than the outer one.
  outer.fail();

  const Phases phases = without_gaps(recorder->timeline().phases);
  ASSERT_EQ(phases.size(), 1u);
  const TimelinePhase& o = phases[0];
  ASSERT_EQ(o.children.size(), 1u);
  const TimelinePhase& m = o.children[0];
  ASSERT_EQ(m.children.size(), 1u);
  const TimelinePhase& i = m.children[0];
  EXPECT_EQ(o.kind, PhaseKind::prepare);
  EXPECT_EQ(m.kind, PhaseKind::auth);
  EXPECT_EQ(i.kind, PhaseKind::oauth_token);
  EXPECT_TRUE(o.failed && m.failed && i.failed);
  const double end = o.start_ms.value() + o.duration_ms.value();
  // The end is recomputed as start plus duration, and each sum may round differently, so the
  // comparison allows for a few units in the last place instead of asking for identical bits.
  EXPECT_DOUBLE_EQ(m.start_ms.value() + m.duration_ms.value(), end);
  EXPECT_DOUBLE_EQ(i.start_ms.value() + i.duration_ms.value(), end);
  EXPECT_LE(o.start_ms.value(), m.start_ms.value());
  EXPECT_LE(m.start_ms.value(), i.start_ms.value());
}

// --- facts -------------------------------------------------------------------------------------

TEST_F(FrozenTimeline, SpanFactsGoToTheirOwnPhaseAndFreeFactsToTheInnermostOpenOne) {
  // No phase is open here, nor at the last `fact` call below, so both facts are dropped. Neither
  // text appears in the expected tree.
  tl::fact(FactKey::name, FactValue::text("before any phase"));
  tl::Span outer = tl::begin(PhaseKind::stage);
  tl::Span inner = tl::begin(PhaseKind::variables);
  // Although `variables` is the innermost open phase, a fact noted through a span goes to that
  // span's phase. The free fact on the next line goes to `variables`.
  outer.fact(FactKey::name, FactValue::text("outer"));
  tl::fact(FactKey::references, FactValue::count(2));
  inner.end();
  tl::fact(FactKey::name, FactValue::text("outer again"));
  outer.end();
  tl::fact(FactKey::name, FactValue::text("after every phase"));

  TimelinePhase v = at_zero(PhaseKind::variables);
  v.fact(FactKey::references, FactValue::count(2));
  TimelinePhase s = at_zero(PhaseKind::stage, false, {v});
  // A repeated key is appended, not replaced: `stage` keeps both `name` facts, in the order they
  // were noted.
  s.fact(FactKey::name, FactValue::text("outer"));
  s.fact(FactKey::name, FactValue::text("outer again"));
  EXPECT_EQ(recorded(), (Timeline{Millis(0), {s}}));
}

// Facts are kept packed while a send records; each kind of value must come back exactly, from a
// snapshot as from the last read.
TEST_F(FrozenTimeline, EveryKindOfFactValueComesBackAsItWasNoted) {
  using api_core::http::timeline::ScriptLevel;
  // The values sit at the edges of their kinds: the largest 64-bit count, zero bytes, a double
  // that needs its last digits, and text with a two-byte UTF-8 character. `connection_age` is
  // noted twice, and both values must come back in this order.
  const std::vector<std::pair<FactKey, FactValue>> noted = {
      {FactKey::name, FactValue::text("")},
      {FactKey::protocol, FactValue::text("HTTP/1.1")},
      {FactKey::url, FactValue::text("https://example.com/a/long/path?with=query&and=\xc3\xa9")},
      {FactKey::requests_served, FactValue::count(UINT64_MAX)},
      {FactKey::body_bytes, FactValue::bytes(0)},
      {FactKey::connection_age, FactValue::ms(0.004988000000000001)},
      {FactKey::connection_age, FactValue::ms(1e9)},
      {FactKey::resumed, FactValue::flag(true)},
      {FactKey::spooled, FactValue::flag(false)},
      {FactKey::level, FactValue::level(ScriptLevel::folder)},
      {FactKey::address, FactValue::text("127.0.0.1:8080")},
  };
  TimelinePhase expected = at_zero(PhaseKind::connect);
  {
    tl::Span span = tl::begin(PhaseKind::connect);
    for (const auto& [key, value] : noted) {
      span.fact(key, value);
      expected.fact(key, value);
    }
    span.end();
  }
  const Timeline want{Millis(0), {expected}};
  // Read twice on purpose: a snapshot that consumed or altered the packed facts would make the
  // second comparison, or the `take` after it, differ.
  EXPECT_EQ(recorded(), want);
  EXPECT_EQ(recorded(), want);
  EXPECT_EQ(recorder->take(), want);
}

// --- kept connections --------------------------------------------------------------------------

TEST(TimelineKeptConnection, AddsReusedZeroLengthPhasesWhereTheRequestIs) {
  struct Case {
    const char* name;
    bool tls;
    bool inside_phase;
    std::vector<PhaseKind> kinds;
  };
  const Case cases[] = {
      {"tls at top level", true, false, {PhaseKind::dns, PhaseKind::connect, PhaseKind::tls}},
      {"plain at top level", false, false, {PhaseKind::dns, PhaseKind::connect}},
      {"tls inside a phase", true, true, {PhaseKind::dns, PhaseKind::connect, PhaseKind::tls}},
      {"plain inside a phase", false, true, {PhaseKind::dns, PhaseKind::connect}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = frozen_recorder();
    api_runtime::ThreadScope inner(tl::CURRENT.bind(fresh));
    {
      // Default-constructed, the span is inert, so in the top-level cases it records nothing and
      // its destruction changes nothing.
      tl::Span around;
      if (c.inside_phase) around = tl::begin(PhaseKind::attempt);
      // The age is measured from this time point to a later clock reading and does not depend on
      // the recorder's start. It is therefore 250 ms or slightly more even on a frozen recorder,
      // and the check below uses a lower bound.
      tl::reused_connection(c.tls, tl::Clock::now() - milliseconds(250), 7);
      if (c.inside_phase) around.fail();  // a failed lone attempt is not elided
    }

    Phases phases = fresh->timeline().phases;
    if (c.inside_phase) {
      ASSERT_EQ(phases.size(), 1u);
      EXPECT_EQ(phases[0].kind, PhaseKind::attempt);
      // The children are moved to a local first because they live inside `phases[0]`; assigning
      // them to `phases` directly would overwrite the vector that owns the source.
      Phases children = std::move(phases[0].children);
      phases = std::move(children);
    }
    // Without TLS there are two phases, with it three. The assertion also keeps the indexing of
    // `c.kinds` in the loop within range.
    ASSERT_EQ(phases.size(), c.kinds.size());
    for (std::size_t k = 0; k < phases.size(); ++k) {
      const TimelinePhase& p = phases[k];
      EXPECT_EQ(p.kind, c.kinds[k]);
      EXPECT_TRUE(p.reused);
      EXPECT_FALSE(p.failed);
      EXPECT_EQ(p.duration_ms, Millis(0));
      ASSERT_EQ(p.facts.size(), 2u);
      EXPECT_EQ(p.facts[0].key, FactKey::connection_age);
      const auto* age = std::get_if<FactMs>(&p.facts[0].value);
      // `get_if` yields null when the fact holds another kind of value, so this must stop the test
      // before `age` is dereferenced.
      ASSERT_NE(age, nullptr);
      EXPECT_GE(age->value.value(), 250.0);
      EXPECT_EQ(p.facts[1].key, FactKey::requests_served);
      EXPECT_EQ(p.facts[1].value, FactValue::count(7));
    }
  }
}

TEST_F(FrozenTimeline, AConnectionEstablishedInTheFutureIsZeroMillisecondsOld) {
  // The age would come out as about minus one hour and is held at 0 instead. A served count of 0
  // is likewise recorded as a fact and not left out.
  tl::reused_connection(false, tl::Clock::now() + std::chrono::hours(1), 0);
  const Phases phases = recorded().phases;
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[0].facts.at(0).value, FactValue::ms(0.0));
  EXPECT_EQ(phases[0].facts.at(1).value, FactValue::count(0));
}

TEST_F(FrozenTimeline, PhasesStartingTogetherKeepTheOrderInWhichTheyWereRecorded) {
  tl::begin(PhaseKind::secrets).end();
  tl::begin(PhaseKind::variables).fail();
  // Adds two phases, `dns` and `connect`, between `variables` and `auth`. With all starts at 0, a
  // sort that did not keep equal elements in order could shuffle the five phases.
  tl::reused_connection(false, tl::Clock::now(), 1);
  tl::begin(PhaseKind::auth).end();

  std::vector<PhaseKind> kinds;
  for (const TimelinePhase& p : recorded().phases) kinds.push_back(p.kind);
  EXPECT_EQ(kinds, (std::vector<PhaseKind>{PhaseKind::secrets, PhaseKind::variables,
                                           PhaseKind::dns, PhaseKind::connect, PhaseKind::auth}));
}

// --- snapshots ---------------------------------------------------------------------------------

TEST_F(FrozenTimeline, ASnapshotShowsOpenPhasesNestedAndLeavesThemOpen) {
  tl::begin(PhaseKind::secrets).end();
  tl::Span outer = tl::begin(PhaseKind::stage);
  tl::Span inner = tl::begin(PhaseKind::auth);

  // An open phase is shown as not failed, although dropping its span later would make it so.
  // Comparing twice proves that reading did not close anything.
  const Phases open = {at_zero(PhaseKind::secrets),
                       at_zero(PhaseKind::stage, false, {at_zero(PhaseKind::auth)})};
  EXPECT_EQ(recorded(), (Timeline{Millis(0), open}));
  EXPECT_EQ(recorded(), (Timeline{Millis(0), open}));

  // The spans must still reach their phases after two snapshots: the fact, the successful end and
  // the outer failure all have to show in the next one.
  inner.fact(FactKey::scheme, FactValue::text("basic"));
  inner.end();
  outer.fail();
  TimelinePhase auth = at_zero(PhaseKind::auth);
  auth.fact(FactKey::scheme, FactValue::text("basic"));
  const Phases closed = {at_zero(PhaseKind::secrets),
                         at_zero(PhaseKind::stage, true, {auth})};
  EXPECT_EQ(recorded(), (Timeline{Millis(0), closed}));
}

TEST_F(FrozenTimeline, TakingTheTimelineGivesTheSnapshotAndLeavesOnlyThePhasesStillOpen) {
  tl::begin(PhaseKind::secrets).end();
  tl::Span outer = tl::begin(PhaseKind::stage);
  tl::fact(FactKey::scheme, FactValue::text("basic"));
  const Timeline snapshot = recorded();
  // `take` returns what a snapshot would, then forgets the finished `secrets`. The open `stage`
  // stays behind with the fact noted before, so that fact has to appear both in the returned
  // timeline and in the recorder.
  EXPECT_EQ(recorder->take(), snapshot);
  TimelinePhase stage = at_zero(PhaseKind::stage);
  stage.fact(FactKey::scheme, FactValue::text("basic"));
  EXPECT_EQ(recorded(), (Timeline{Millis(0), {stage}}));
  outer.end();
  EXPECT_EQ(recorded(), (Timeline{Millis(0), {stage}}));
}

TEST(TimelineDurations, AnOpenPhaseLastsUntilTheSnapshotAndKeepsGrowingUntilItEnds) {
  // Starting 5 ms in the past puts the phase at 5 ms or later. If the span begins at 5.01 and the
  // snapshot falls at 5.03, the phase lasts 0.02 ms and ends exactly at the total.
  auto recorder = std::make_shared<tl::Recorder>(tl::Clock::now() - milliseconds(5));
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  tl::Span span = tl::begin(PhaseKind::server_wait);

  const Timeline first = recorder->timeline();
  const Phases during = without_gaps(first.phases);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_FALSE(during[0].failed);
  EXPECT_GE(during[0].start_ms.value(), 5.0);
  EXPECT_DOUBLE_EQ(during[0].start_ms.value() + during[0].duration_ms.value(),
                   first.total_ms.value());

  // Guarantees that the clock moves on, so the duration can be required to grow strictly and not
  // just to stay equal.
  std::this_thread::sleep_for(milliseconds(1));
  span.end();
  const Timeline second = recorder->timeline();
  const Phases after = without_gaps(second.phases);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0].failed);
  EXPECT_EQ(after[0].start_ms, during[0].start_ms);
  EXPECT_GT(after[0].duration_ms.value(), during[0].duration_ms.value());
  EXPECT_GE(second.total_ms.value(), after[0].start_ms.value() + after[0].duration_ms.value());
}

TEST(TimelineDurations, AnEmptyRecordingIsOneGapPhaseFromZeroToTheTotal) {
  auto recorder = std::make_shared<tl::Recorder>(tl::Clock::now() - milliseconds(5));
  const Timeline t = recorder->timeline();
  EXPECT_GE(t.total_ms.value(), 5.0);
  // The total of at least 5 ms is far above the 0.1 ms from which a gap is filled, so the `other`
  // phase must appear however fast the machine is.
  EXPECT_EQ(t.phases, (Phases{other(0, t.total_ms.value())}));
}

// The recorder fills the gaps of what it recorded as `settle` fills them: the same `other`
// phases in the same places, at the top level and inside a phase, before and after an elided
// exchange and up to a phase still open. The sleeps only make sure that there are gaps.
TEST(TimelineDurations, ARecordingFillsItsGapsAsSettleDoes) {
  auto recorder = std::make_shared<tl::Recorder>();
  api_runtime::ThreadScope scope(tl::CURRENT.bind(recorder));
  const auto pause = [] { std::this_thread::sleep_for(milliseconds(1)); };
  pause();
  {
    tl::Span stage = tl::begin(PhaseKind::stage);
    pause();
    tl::Span auth = tl::begin(PhaseKind::auth);
    pause();
    auth.end();
    pause();
    stage.end();
  }
  pause();
  {
    // A lone hop with one successful attempt is elided, so `dns`, `connect` and `server_wait` move
    // up to the top level and the pauses around `server_wait` become top-level gaps.
    tl::Span hop = tl::begin(PhaseKind::hop);
    tl::Span attempt = tl::begin(PhaseKind::attempt);
    tl::reused_connection(false, tl::Clock::now(), 1);
    pause();
    tl::Span wait = tl::begin(PhaseKind::server_wait);
    pause();
    wait.end();
    attempt.end();
    pause();
    hop.end();
  }
  pause();
  // Left open across both reads, so the phase reaches the total and no gap follows it.
  tl::Span open = tl::begin(PhaseKind::download);
  pause();

  const auto gaps = [](const Phases& phases) {
    // Counts one list only and does not descend, so the gaps inside `stage` are counted separately
    // below.
    return std::count_if(phases.begin(), phases.end(),
                         [](const TimelinePhase& p) { return p.kind == PhaseKind::other; });
  };
  const Timeline snapshot = recorder->timeline();
  const Timeline taken = recorder->take();
  for (const Timeline* t : {&snapshot, &taken}) {
    // Strips the gaps and lets `settle` put them back over the same interval; any difference in
    // place or length shows up. The total is the timeline's own, since `taken` was read later than
    // `snapshot`.
    EXPECT_EQ(t->phases, tl::settle(without_gaps(t->phases), 0, t->total_ms.value()));
    EXPECT_GE(gaps(t->phases), 3);
    const auto stage = std::find_if(t->phases.begin(), t->phases.end(), [](const TimelinePhase& p) {
      return p.kind == PhaseKind::stage;
    });
    ASSERT_NE(stage, t->phases.end());
    // Exactly two: the pause before `auth` and the one after it. The pause inside `auth` belongs
    // to that phase's own children.
    EXPECT_EQ(gaps(stage->children), 2);
  }
  open.end();
}

// --- settle ------------------------------------------------------------------------------------

TEST(TimelineSettle, LoneHopsAndSuccessfulLoneAttemptsGiveWayToTheirChildren) {
  auto with_fact = [](TimelinePhase p) {
    // Gives the elided hop a fact, to show that it disappears with the hop: the expected
    // `exchange` phases do not inherit it.
    p.fact(FactKey::hop, FactValue::count(1));
    return p;
  };
  const Phases exchange = {at_zero(PhaseKind::dns), at_zero(PhaseKind::connect)};
  struct Case {
    const char* name;
    Phases input;
    Phases expected;
  };
  // A hop gives way when it is the only hop in its list, whatever its outcome and whatever other
  // kinds surround it. An attempt must be alone and successful. The rule works through the levels:
  // hop, attempt, then `dns` and `connect` leaves just the last two.
  const Case cases[] = {
      {"one hop holding one successful attempt",
       {with_fact(at_zero(PhaseKind::hop, false, {at_zero(PhaseKind::attempt, false, exchange)}))},
       exchange},
      {"one failed hop is still elided",
       {at_zero(PhaseKind::hop, true, exchange)},
       exchange},
      {"a failed lone attempt stays",
       {at_zero(PhaseKind::hop, false, {at_zero(PhaseKind::attempt, true, exchange)})},
       {at_zero(PhaseKind::attempt, true, exchange)}},
      {"two attempts stay inside the elided hop",
       {at_zero(PhaseKind::hop, false,
                {at_zero(PhaseKind::attempt, true), at_zero(PhaseKind::attempt, false, exchange)})},
       {at_zero(PhaseKind::attempt, true), at_zero(PhaseKind::attempt, false, exchange)}},
      {"two hops stay, each with its lone attempt elided",
       {at_zero(PhaseKind::hop, false, {at_zero(PhaseKind::attempt, false, exchange)}),
        at_zero(PhaseKind::hop, false, {at_zero(PhaseKind::attempt, false, exchange)})},
       {at_zero(PhaseKind::hop, false, exchange), at_zero(PhaseKind::hop, false, exchange)}},
      {"an elided hop's children join the list it was in",
       {at_zero(PhaseKind::secrets), at_zero(PhaseKind::hop, false, exchange),
        at_zero(PhaseKind::redaction)},
       {at_zero(PhaseKind::secrets), at_zero(PhaseKind::dns), at_zero(PhaseKind::connect),
        at_zero(PhaseKind::redaction)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The interval from 0 to 0 has no room for a gap, so the result shows elision alone.
    EXPECT_EQ(tl::settle(c.input, 0, 0), c.expected);
  }
}

TEST(TimelineSettle, SortsByStartKeepingTheOrderOfEqualStarts) {
  const Phases input = {
      phase(PhaseKind::auth, 0.05, 0), phase(PhaseKind::secrets, 0, 0),
      phase(PhaseKind::cookie_lookup, 0.05, 0), phase(PhaseKind::variables, 0, 0),
      phase(PhaseKind::prepare, 0, 0),
  };
  // The three phases starting at 0 come first in their input order, then the two at 0.05. The
  // interval of 0.05 ms is too short for a gap phase, so the result is purely a matter of sorting.
  const Phases expected = {
      phase(PhaseKind::secrets, 0, 0), phase(PhaseKind::variables, 0, 0),
      phase(PhaseKind::prepare, 0, 0), phase(PhaseKind::auth, 0.05, 0),
      phase(PhaseKind::cookie_lookup, 0.05, 0),
  };
  EXPECT_EQ(tl::settle(input, 0, 0.05), expected);
}

TEST(TimelineSettle, FillsGapsOfAtLeastATenthOfAMillisecond) {
  struct Case {
    const char* name;
    Phases input;
    // The limits are on the same scale as the phases' starts, not relative to the first phase:
    // with 19 to 21 and a phase at 20, the gap begins at 19.
    double from, to;
    Phases expected;
  };
  // The limit is inclusive: 0.1 ms is filled, 0.05 ms is not. A gap is measured from the latest
  // end so far, not from the previous phase: `download` lasts to 10 and `tls` ends at 3, yet
  // nothing is added. Children use their parent's limits: in 10 to 15, a child from 11 to 12
  // leaves gaps of 1 and 3 ms.
  const Case cases[] = {
      {"nothing in 5 ms", {}, 0, 5, {other(0, 5)}},
      {"nothing in 0.05 ms", {}, 0, 0.05, {}},
      {"nothing in exactly 0.1 ms", {}, 0, 0.1, {other(0, 0.1)}},
      {"a gap of exactly 0.1 ms before the first phase",
       {phase(PhaseKind::dns, 0.1, 1)},
       0, 1.1,
       {other(0, 0.1), phase(PhaseKind::dns, 0.1, 1)}},
      {"a gap of 0.05 ms before the first phase",
       {phase(PhaseKind::dns, 0.05, 1)},
       0, 1.05,
       {phase(PhaseKind::dns, 0.05, 1)}},
      {"a gap between two phases and one at the end",
       {phase(PhaseKind::connect, 2, 1), phase(PhaseKind::dns, 0, 1)},
       0, 4,
       {phase(PhaseKind::dns, 0, 1), other(1, 1), phase(PhaseKind::connect, 2, 1), other(3, 1)}},
      {"a phase inside an earlier longer one leaves no gap after it",
       {phase(PhaseKind::download, 0, 10), phase(PhaseKind::tls, 2, 1)},
       0, 10,
       {phase(PhaseKind::download, 0, 10), phase(PhaseKind::tls, 2, 1)}},
      {"children are settled within their parent",
       {phase(PhaseKind::attempt, 10, 5, {phase(PhaseKind::dns, 11, 1)}, true)},
       10, 15,
       {phase(PhaseKind::attempt, 10, 5, {other(10, 1), phase(PhaseKind::dns, 11, 1), other(12, 3)},
              true)}},
      {"the interval starts where it is told to",
       {phase(PhaseKind::dns, 20, 1)},
       19, 21,
       {other(19, 1), phase(PhaseKind::dns, 20, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tl::settle(c.input, c.from, c.to), c.expected);
  }
}

}  // namespace
