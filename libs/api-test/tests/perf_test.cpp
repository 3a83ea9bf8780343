// The measuring side of performance runs (histogram, tally, recorder, schedule, latency,
// thresholds and the final status) and the engine's run against a server that answers after
// 50 ms.

#include "api_test/perf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "python_servers.hpp"

namespace api_test::perf {
namespace QUENLADE_FILE_ID {

using api_core::run::ThresholdMetric;
using api_core::uuid::Uuid;

// The response is present but blank. It has to be there, since a result without one gets other
// reasons from the recorder, and it carries no timing, so latency() falls back to the measured
// time.
RunResult passed() {
  RunResult r;
  r.status = RunStatus::passed;
  r.response.emplace();
  return r;
}

// An empty optional means there was no error text at all, which the recorder treats differently
// from an error whose text is empty.
RunResult failed_with(std::optional<std::string> error) {
  RunResult r;
  r.status = RunStatus::errored;
  r.error = std::move(error);
  return r;
}

Duration ms(std::uint64_t n) { return Duration::from_nanos(n * 1'000'000); }

TEST(PerfHistogram, IndexesAndBucketTops) {
  struct Case {
    std::uint64_t value;
    std::size_t index;
    std::uint64_t top;
  };
  // Values below 256 have a bucket each. Above that, each power-of-two range is split into 128
  // buckets of width 2^shift, and the index is shift * 128 + (value >> shift). For 300 the shift
  // is 1, so 128 + 150 = 278, and that bucket holds 300 and 301. For 1000 the shift is 2, so 256 +
  // 250 = 506, with a top of 251 * 4 - 1 = 1003. A top is thus less than 1/128 above any value in
  // its bucket.
  const Case cases[] = {{0, 0, 0},       {1, 1, 1},       {255, 255, 255},   {256, 256, 257},
                        {300, 278, 301}, {1000, 506, 1003}, {1000000, 1780, 1003519}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(Histogram::index_of(k.value), k.index);
    EXPECT_EQ(Histogram::top_of(k.index), k.top);
  }
  // At every shift the first value of a power-of-two range opens its first bucket and the last
  // value closes its last one, and every value lies within its bucket.
  for (std::uint64_t shift = 1; shift <= 56; ++shift) {
    SCOPED_TRACE(shift);
    // Shifting low right by shift leaves 128, and the same shift of high leaves 255, which gives
    // the two offsets expected below.
    const std::uint64_t low = std::uint64_t{1} << (shift + 7);
    // At shift 56 low is 2^63, so doubling it wraps to 0 and subtracting 1 gives UINT64_MAX.
    // Unsigned arithmetic defines this, so the last range needs no special case.
    const std::uint64_t high = (low << 1) - 1;
    EXPECT_EQ(Histogram::index_of(low), shift * 128 + 128);
    EXPECT_EQ(Histogram::index_of(high), shift * 128 + 255);
    EXPECT_EQ(Histogram::top_of(Histogram::index_of(high)), high);
    EXPECT_GE(Histogram::top_of(Histogram::index_of(low)), low);
  }
  EXPECT_EQ(Histogram::top_of(Histogram::index_of(UINT64_MAX)), UINT64_MAX);
}

TEST(PerfTally, StatisticsOfKnownSamples) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> micros;
    std::uint64_t errors;
    LatencyStats expected;
  };
  std::vector<std::uint64_t> hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i);
  // Samples are in microseconds and the statistics in milliseconds. In the first case the p50 is
  // the second of three samples, 2000, whose bucket ends at 2007, hence 2.007. The p90 is the
  // third, 3000, whose bucket would end at 3007 but is held to the largest sample seen. The mean
  // comes from the samples themselves, not from the buckets, so it is exactly 2.
  const Case cases[] = {
      {"the 2000 bucket's top, the rest capped by the maximum",
       {1000, 2000, 3000},
       0,
       {3, 0, 3, 0, 2, 2.007, 3, 3, 3, 3}},
      {"one value is every percentile", {1234}, 0, {1, 0, 1, 0, 1.234, 1.234, 1.234, 1.234, 1.234, 1.234}},
      {"positions are ceil(count × p / 100)",
       hundred,
       25,
       {100, 25, 100, 0.25, 0.0505, 0.05, 0.09, 0.095, 0.099, 0.1}},
      {"an empty tally is zero but its errors", {}, 2, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Tally t;
    for (std::uint64_t v : k.micros) t.histogram.record(v);
    t.errors = k.errors;
    // One second of run time makes requests_per_second equal to the sample count.
    const LatencyStats s = t.stats(Duration{1, 0});
    EXPECT_EQ(s.count, k.expected.count);
    EXPECT_EQ(s.errors, k.expected.errors);
    EXPECT_DOUBLE_EQ(s.requests_per_second, k.expected.requests_per_second);
    EXPECT_DOUBLE_EQ(s.error_rate, k.expected.error_rate);
    EXPECT_DOUBLE_EQ(s.mean_ms, k.expected.mean_ms);
    EXPECT_DOUBLE_EQ(s.p50_ms, k.expected.p50_ms);
    EXPECT_DOUBLE_EQ(s.p90_ms, k.expected.p90_ms);
    EXPECT_DOUBLE_EQ(s.p95_ms, k.expected.p95_ms);
    EXPECT_DOUBLE_EQ(s.p99_ms, k.expected.p99_ms);
    EXPECT_DOUBLE_EQ(s.max_ms, k.expected.max_ms);
  }
  Tally one;
  one.histogram.record(5);
  // A run time of zero is raised to the double epsilon before the division, so the rate is huge
  // but finite, not infinity.
  EXPECT_DOUBLE_EQ(one.stats(Duration{}).requests_per_second, 1 / 2.220446049250313e-16);
}

TEST(PerfRecorder, ReasonsOfFailures) {
  // An assertion lists its name, whether it passed, the expected value, the actual value and a
  // message. The passing "status" entry comes first here, so the reason must skip it and take
  // "body".
  RunResult assertion = passed();
  assertion.status = RunStatus::failed;
  assertion.assertions = {{"status", true, {}, {}, {}}, {"body", false, {}, {}, "was empty"}};
  // The status stays passed and the response is a 200, yet the sample has to count as an error:
  // one failed assertion is enough.
  RunResult bare_assertion = passed();
  bare_assertion.response->status = 200;
  bare_assertion.assertions = {{"header", false, {}, {}, {}}};
  RunResult unanswered_assertion = failed_with(std::nullopt);
  unanswered_assertion.status = RunStatus::failed;
  unanswered_assertion.assertions = {{"header", false, {}, {}, {}}};
  RunResult compared = passed();
  compared.response->status = 500;
  compared.assertions = {{"Status is 200", false, "200", "500", {}}};
  RunResult got = passed();
  got.assertions = {{"Body has id", false, {}, "no id", {}}};
  RunResult wrong_status = passed();
  wrong_status.response->status = 500;
  wrong_status.assertions = {{"Status is 200", false, {}, {}, {}}};
  RunResult answered = passed();
  answered.status = RunStatus::failed;
  struct Case {
    const char* what;
    RunResult result;
    std::string reason;
  };
  // The reason comes from the first source that has something to say: the error text, then the
  // first failed assertion, then whether there was a response. Within an assertion, its message or
  // values win over the response's status, and the bare name is what remains. An error text that
  // is present but empty still wins, so it yields "" and not "No response".
  const Case cases[] = {
      {"the error text", failed_with("connection refused"), "connection refused"},
      {"the port sentence among other words",
       failed_with("connect to 127.0.0.1: this machine has no free local port to connect from (x)"),
       "Ran out of local ports; lower the virtual users"},
      {"an empty error stays empty", failed_with(""), ""},
      {"the first failed assertion with its message", assertion, "body: was empty"},
      {"an assertion without a message says the answer's status", bare_assertion, "header: the answer was 200"},
      {"the status of a 500 beside a status test's name", wrong_status, "Status is 200: the answer was 500"},
      {"an assertion without a message or an answer", unanswered_assertion, "header"},
      {"what was expected and what came", compared, "Status is 200: expected 200, got 500"},
      {"what came without what was expected", got, "Body has id: got no id"},
      {"no response", failed_with(std::nullopt), "No response"},
      {"a response", answered, "Failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Recorder r(1);
    r.record(0, ms(1), k.result);
    // One sample makes one reason and one error in both the overall tally and the request's own.
    ASSERT_EQ(r.error_counts.size(), 1u);
    EXPECT_EQ(r.error_counts[0].reason, k.reason);
    EXPECT_EQ(r.overall.errors, 1u);
    EXPECT_EQ(r.per_request[0].errors, 1u);
  }
}

TEST(PerfRecorder, KeepsTwentyReasonsThenOtherErrorsAndCutsLongOnes) {
  Recorder r(1);
  // Reasons 0 to 19 take the twenty places in the order they came; 20 and 21 share the "Other
  // errors" entry behind them, which makes 21 entries.
  for (int i = 0; i < 22; ++i) r.record(0, ms(1), failed_with("reason " + std::to_string(i)));
  // A reason already in the list is still found once the list is full, so its own count rises to 2
  // and "Other errors" stays at 2.
  r.record(0, ms(1), failed_with("reason 3"));
  ASSERT_EQ(r.error_counts.size(), 21u);
  EXPECT_EQ(r.error_counts[3].count, 2u);
  EXPECT_EQ(r.error_counts[20].reason, "Other errors");
  EXPECT_EQ(r.error_counts[20].count, 2u);

  Recorder cut(1);
  std::string long_text;
  // Each é takes two bytes in UTF-8, so the text is 620 bytes long. The kept 600 bytes are 300
  // whole characters; a cut in the middle of one would leave invalid UTF-8 in the report.
  for (int i = 0; i < 310; ++i) long_text += "é";
  cut.record(0, ms(1), failed_with(long_text));
  EXPECT_EQ(cut.error_counts[0].reason, long_text.substr(0, 600));
  // An index outside the list counts overall only.
  cut.record(7, ms(1), passed());
  // The failed sample is in the histogram as well: errors are timed like other samples, not left
  // out of the latencies.
  EXPECT_EQ(cut.overall.histogram.count, 2u);
  EXPECT_EQ(cut.per_request[0].histogram.count, 1u);
}

TEST(PerfLoad, StartsOverTheRampAndCountsActiveUsers) {
  struct Case {
    std::uint64_t users;
    Duration ramp;
    std::uint64_t index;
    Duration start;
  };
  // User i starts at ramp * i / users: with 4 users over 2000 ms, user 3 starts at 1500 ms, so the
  // last one begins before the ramp ends. No ramp starts all users at once, and a load of zero
  // users must give 0 instead of dividing by zero.
  const Case cases[] = {
      {4, ms(2000), 0, {}},      {4, ms(2000), 1, ms(500)}, {4, ms(2000), 3, ms(1500)},
      {10, ms(10000), 3, ms(3000)}, {3, ms(0), 2, {}},       {0, ms(1000), 0, {}},
  };
  for (const Case& k : cases) {
    // The label joins both inputs: 403 is user 3 of 4.
    SCOPED_TRACE(k.users * 100 + k.index);
    Load load{k.users, k.ramp, ms(5000)};
    EXPECT_EQ(load.start_of(k.index), k.start);
  }
  // The user scheduled at exactly 1 s is not active yet at 1 s; 500 users count as 200.
  Recorder r;
  // Starts are at 0, 500, 1000 and 1500 ms, and only those strictly before the closing time count,
  // which leaves two.
  auto [first, total] = r.close(Load{4, ms(2000), ms(5000)}, ms(1000));
  EXPECT_EQ(first.active_users, 2u);
  // A bucket carries the second in which it began, not the time it was closed: closing at 1000 ms
  // gives 0, and closing at 1500 ms below gives 1.
  EXPECT_EQ(first.at_seconds, 0);
  EXPECT_EQ(first.requests, 0u);
  // No samples means no percentile, which is what later becomes a gap in the chart.
  EXPECT_FALSE(first.p50_ms.has_value());
  auto [second, _] = r.close(Load{500, ms(0), ms(5000)}, ms(1500));
  EXPECT_EQ(second.active_users, 200u);
  EXPECT_DOUBLE_EQ(second.at_seconds, 1.0);
}

TEST(PerfLoad, DataRowsSpreadTheUsers) {
  struct Case {
    std::uint64_t user, pass, users, rows, row;
  };
  // The row is (user + pass * users) % rows. With 3 users and 5 rows, user 1 takes 1, 4, 7 % 5 = 2
  // and 10 % 5 = 0, so users on the same pass get different rows while there are enough of them.
  // Without rows the pass number itself comes back, and no remainder by zero is taken.
  const Case cases[] = {{1, 0, 3, 5, 1}, {1, 1, 3, 5, 4}, {1, 2, 3, 5, 2},
                        {1, 3, 3, 5, 0}, {2, 7, 3, 0, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pass);
    EXPECT_EQ(data_row(k.user, k.pass, k.users, k.rows), k.row);
  }
}

TEST(PerfLatency, TheResponsesOwnTimeOrTheMeasuredOne) {
  RunResult timed = passed();
  timed.response->timing.total = ms(30);
  api_core::http::message::RedirectHop hop;
  hop.duration_ms = 5;
  // The second hop has no duration and adds nothing: 30 + 5 + 0 = 35 ms. The time spent on
  // redirects belongs to the sample.
  timed.response->redirect_chain = {hop, api_core::http::message::RedirectHop{}};
  RunResult untimed = passed();
  EXPECT_EQ(latency(timed, ms(99)), ms(35));
  // A response without a total of its own falls back to the measured time, as does a result with
  // no response.
  EXPECT_EQ(latency(untimed, ms(99)), ms(99));
  EXPECT_EQ(latency(failed_with("x"), ms(12)), ms(12));
}

TEST(PerfThresholds, JudgeAndDecideTheStatus) {
  Recorder r;
  // The recorder has no request slots, so index 0 lies outside its list and the samples reach the
  // overall tally alone, which is the one judged here.
  for (int i = 0; i < 100; ++i) r.record(0, ms(10), i < 3 ? failed_with("x") : passed());
  const LatencyStats stats = r.overall.stats(Duration{2, 0});
  // Thresholds on the error rate are in percent while the statistics hold a fraction: 3 failures
  // in 100 are 0.03 there and 3 here, below the limit of 5.
  const ThresholdResult rate = judge({ThresholdMetric::error_rate, 5}, stats);
  EXPECT_TRUE(rate.passed);
  EXPECT_DOUBLE_EQ(rate.actual, 3);
  // 100 samples in 2 s are exactly 50 per second: meeting the limit passes, and 50.5 does not.
  EXPECT_TRUE(judge({ThresholdMetric::requests_per_second, 50}, stats).passed);
  EXPECT_FALSE(judge({ThresholdMetric::requests_per_second, 50.5}, stats).passed);
  // Comparisons with NaN are false, so the check must ask whether the limit is met. Asking whether
  // it is exceeded would let NaN pass.
  EXPECT_FALSE(judge({ThresholdMetric::p50, 10}, LatencyStats{.p50_ms = NAN}).passed);

  struct Case {
    const char* what;
    Verdict verdict;
    RunStatus status;
  };
  // The order of the checks decides when several conditions hold. Running out of ports beats a
  // cancel, a cancel beats an empty run, and an empty run is errored even though no threshold
  // failed. After that, thresholds alone decide if there are any, so 5 failed samples of 5 can
  // still pass; failed samples matter only in a run without thresholds.
  const Case cases[] = {
      {"out of ports", {true, true, 5, 0, true, false}, RunStatus::errored},
      {"cancelled", {false, true, 5, 0, true, false}, RunStatus::cancelled},
      {"no sample", {false, false, 0, 0, true, false}, RunStatus::errored},
      {"a threshold failed", {false, false, 5, 0, true, true}, RunStatus::failed},
      {"thresholds passed though samples failed", {false, false, 5, 5, true, false},
       RunStatus::passed},
      {"no threshold and a failed sample", {false, false, 5, 1, false, false}, RunStatus::failed},
      {"no threshold and no failure", {false, false, 5, 0, false, false}, RunStatus::passed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(status_of(k.verdict), k.status);
  }
}

// Buckets as the run hands them over.
class Buckets final : public Watch {
 public:
  // Runs may report from a runtime thread while the test thread reads, so both sides take the
  // lock.
  void bucket(const TimelineBucket& b, const LatencyStats&) override {
    std::lock_guard hold(lock_);
    seen_.push_back(b);
  }
  // A copy is returned, so the caller can compare the buckets without holding the lock.
  std::vector<TimelineBucket> seen() const {
    std::lock_guard hold(lock_);
    return seen_;
  }

 private:
  // Mutable because seen() is const and still has to lock.
  mutable std::mutex lock_;
  std::vector<TimelineBucket> seen_;
};

// The order of the members matters: the server is built with dir, so dir must come first, and it
// is destroyed after the server.
struct DelayedRun {
  api_engine::loopback::TempDir dir;
  api_engine::loopback::DelayedAnswer server{dir};
  api_engine::pipeline::Pipeline pipeline;
  DelayedRun() { pipeline.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>(); }

  std::shared_ptr<Plan> plan(std::vector<std::string> paths, Load load) {
    auto p = std::make_shared<Plan>();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      api_core::model::tree::RequestNode n;
      n.id = Uuid::new_v4();
      n.name = paths[i];
      n.request.name = n.name;
      // A path of its own is the address of a port nothing listens on.
      n.request.url = paths[i] == "closed"
                          ? "http://127.0.0.1:" + std::to_string(api_engine::loopback::free_port())
                          : server.url(paths[i]);
      n.request.method = api_core::http::method::Method::from("GET");
      p->collection.requests.push_back(std::move(n));
    }
    // The plan keeps a plain pointer into this fixture, so the fixture has to outlive both the
    // plan and the run that uses it. The tests declare it first for that reason.
    p->pipeline = &pipeline;
    p->load = load;
    return p;
  }
};

TEST(PerfRun, BucketsEverySecondAndALastOneAtTheEnd) {
  DelayedRun f;
  ASSERT_TRUE(f.server.running());
  // Users start at 0, 500, 1000 and 1500 ms. The 2.5 s close two full buckets and a last one of
  // half a second, hence three buckets and two active users in the first.
  auto plan = f.plan({"/a", "closed"}, Load{4, ms(2000), ms(2500)});
  // Far above any latency the run can see: the run passes on what it measured, whatever the load.
  plan->thresholds = {{ThresholdMetric::p50, 600000}};
  Buckets watch;
  api_runtime::Runtime runtime(2);
  auto ended = runtime.block_on(run(plan, watch, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->report.has_value());
  EXPECT_EQ(ended->status, RunStatus::passed);
  const std::vector<TimelineBucket> seen = watch.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].at_seconds, 0);
  EXPECT_EQ(seen[1].at_seconds, 1);
  EXPECT_EQ(seen[2].at_seconds, 2);
  EXPECT_EQ(seen[0].active_users, 2u);
  // What was handed over live and what the report keeps must be the same buckets.
  EXPECT_EQ(seen, ended->report->timeline);
  const Performance& report = *ended->report;
  ASSERT_EQ(report.requests.size(), 2u);
  EXPECT_EQ(report.requests[1].stats.errors, report.requests[1].stats.count);
  EXPECT_EQ(report.requests[0].stats.errors, 0u);
  // Each failure on the closed port must give the same reason text, so they gather in a single
  // entry whose count is that request's whole sample count.
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].count, report.requests[1].stats.count);
  EXPECT_GT(report.requests[1].stats.count, 0u);
  // The server waits 50 ms, and percentiles round up to a bucket's top, so the median can't fall
  // below it.
  EXPECT_GE(report.requests[0].stats.p50_ms, 50);
  // Each sample is timed from its own request, not from the run's start: a user sends one
  // request at a time, so the latencies of the run add up to at most the users' time in it,
  // however slow the machine; timed from the start they would add up to many times that.
  const LatencyStats& a = report.requests[0].stats;
  const LatencyStats& b = report.requests[1].stats;
  // Mean times count restores the sum of a request's latencies. Each of the 4 users may still have
  // one request under way when the 2500 ms are over, so the longest latency is added per user:
  // with a maximum of 60 ms the bound is 4 * 2560 = 10240 ms.
  EXPECT_LE(a.mean_ms * static_cast<double>(a.count) + b.mean_ms * static_cast<double>(b.count),
            4 * (2500.0 + std::max(a.max_ms, b.max_ms)));
}

// A target that answers every request with 500 has sent nothing that worked: each sample is an
// error, as load tools count it, even though no test of the request checks the status, and the
// error-rate threshold fails the run.
TEST(PerfRun, AServerErrorCountsAsAnErrorAndFailsTheErrorRate) {
  DelayedRun f;
  ASSERT_TRUE(f.server.running());
  auto plan = f.plan({"/status/500", "/status/404", "/a"}, Load{2, ms(0), ms(1200)});
  plan->thresholds = {{ThresholdMetric::error_rate, 5}};
  Buckets watch;
  api_runtime::Runtime runtime(2);
  auto ended = runtime.block_on(run(plan, watch, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->report.has_value());
  EXPECT_EQ(ended->status, RunStatus::failed);
  const Performance& report = *ended->report;
  ASSERT_EQ(report.requests.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GT(report.requests[i].stats.count, 0u) << i;
    EXPECT_EQ(report.requests[i].stats.errors, report.requests[i].stats.count) << i;
  }
  EXPECT_EQ(report.requests[2].stats.errors, 0u);
  ASSERT_EQ(report.thresholds.size(), 1u);
  EXPECT_FALSE(report.thresholds[0].passed);
  // Two of the three paths fail, which puts the rate near 67 percent; 50 leaves room for passes
  // cut short by the end of the run.
  EXPECT_GT(report.thresholds[0].actual, 50);
  std::vector<std::string> reasons;
  for (const auto& e : report.errors) reasons.push_back(e.reason);
  // The list follows the order in which samples arrive, and that depends on the timing of two
  // users, so the reasons are sorted before comparing.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{"Status 404", "Status 500"}));
}

TEST(PerfRun, ACancelEndsTheRunWithinAFewPolls) {
  DelayedRun f;
  ASSERT_TRUE(f.server.running());
  // The load would last a minute, so a cancel that went unnoticed would show as a very long test.
  auto plan = f.plan({"/a"}, Load{3, ms(0), ms(60000)});
  Buckets watch;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  api_runtime::Runtime runtime(2);
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel->store(true);
  });
  auto ended = runtime.block_on(run(plan, watch, cancel));
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  stopper.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, RunStatus::cancelled);
  ASSERT_TRUE(ended->report.has_value());
  // Samples taken before the cancel are kept: answers need 50 ms and the run had 300.
  EXPECT_GT(ended->report->total.count, 0u);
  // The one bucket is the partial one closed at the end. A run that needed until after the first
  // full second to stop would have handed over more.
  EXPECT_EQ(watch.seen().size(), 1u);
}

TEST(PerfRun, AnUnknownSelectionEndsErroredWithoutReport) {
  DelayedRun f;
  auto plan = f.plan({"/a"}, Load{1, ms(0), ms(1000)});
  // The plan's request got its own random id, so this new one matches nothing.
  plan->selection = std::vector<Uuid>{Uuid::new_v4()};
  Buckets watch;
  api_runtime::Runtime runtime(2);
  auto ended = runtime.block_on(run(plan, watch, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, RunStatus::errored);
  EXPECT_FALSE(ended->report.has_value());
  // The run ends before it measures, so not even an empty last bucket is handed over.
  EXPECT_TRUE(watch.seen().empty());
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::perf
