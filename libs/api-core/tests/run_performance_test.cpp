// The JSON forms of a performance report: the members each record writes in order, the array
// form, a bucket's missing percentiles, a request's default thresholds and what is refused.

#include "api_core/run_performance.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api_core/json/document.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using api_core::run::Performance;
using api_core::run::RequestStats;
using api_core::run::Threshold;
using api_core::run::ThresholdMetric;
using api_core::run::TimelineBucket;

// Members left unset here keep their defaults and must still be written, as the bucket's
// "atSeconds":0.0 shows.
TEST(PerformanceForm, WritesEveryMemberInOrderAndReadsItBack) {
  Performance p;
  p.virtual_users = 5;
  p.ramp_up_ms = 1500;
  p.duration_ms = 3000;
  p.total.count = 2;
  p.total.error_rate = 0.5;
  p.requests = {{*api_core::uuid::Uuid::parse("0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f"), "List",
                 {}, {{{ThresholdMetric::requests_per_second, 10}, 12, true}}}};
  // Only one percentile is set; the other three must appear as null and not be left out.
  TimelineBucket bucket;
  bucket.active_users = 2;
  bucket.p50_ms = 1.5;
  p.timeline = {bucket};
  p.errors = {{"Failed", 1}};
  const std::string text = json::to_compact(p).value();
  // Cutting the text at "total" and comparing the whole beginning proves the order of the members
  // before it, which a search for each one would not.
  EXPECT_EQ(text.substr(0, text.find("\"total\"")),
            R"({"virtualUsers":5,"rampUpMs":1500,"durationMs":3000,)");
  EXPECT_NE(text.find(R"("timeline":[{"atSeconds":0.0,"activeUsers":2,"requests":0,"errors":0,"p50Ms":1.5,"p90Ms":null,"p95Ms":null,"p99Ms":null}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("threshold":{"metric":"requests_per_second","value":10.0})"),
            std::string::npos)
      << text;
  // Equality of the whole record covers the members that the text checks above pass over.
  EXPECT_EQ(json::from_text<Performance>(text).value(), p);
}

TEST(PerformanceForm, ReadsTheArrayFormAndRefusesWhatNoReportHolds) {
  struct Case {
    const char* what;
    const char* text;
    bool reads;
  };
  // In the array form a member is known by its place. A request may stop before its thresholds,
  // but a bucket needs all eight places, with null for a missing percentile; only the object form
  // may leave percentiles out. The first row must stay first, since the check after the loop reads
  // it again.
  const Case cases[] = {
      {"the array form, thresholds left off a request",
       R"([1,0,1000,[1,0,1,0,1,1,1,1,1,1],[["0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f","x",[1,0,1,0,1,1,1,1,1,1]]],[[0,1,1,0,null,null,null,null]],[],[["Failed",1]]])",
       true},
      {"a bucket without its percentiles",
       R"({"virtualUsers":1,"rampUpMs":0,"durationMs":1000,"total":{"count":0,"errors":0,"requestsPerSecond":0,"errorRate":0,"meanMs":0,"p50Ms":0,"p90Ms":0,"p95Ms":0,"p99Ms":0,"maxMs":0},"requests":[],"timeline":[{"atSeconds":0,"activeUsers":1,"requests":0,"errors":0}],"thresholds":[],"errors":[]})",
       true},
      {"a null figure",
       R"({"virtualUsers":1,"rampUpMs":0,"durationMs":1000,"total":{"count":0,"errors":0,"requestsPerSecond":null,"errorRate":0,"meanMs":0,"p50Ms":0,"p90Ms":0,"p95Ms":0,"p99Ms":0,"maxMs":0},"requests":[],"timeline":[],"thresholds":[],"errors":[]})",
       false},
      {"a negative count",
       R"([1,0,1000,[-1,0,1,0,1,1,1,1,1,1],[],[],[],[]])", false},
      {"a list that is not a list", R"([1,0,1000,[0,0,0,0,0,0,0,0,0,0],{},[],[],[]])", false},
      {"a bucket array short of its percentiles", R"([1,0,1000,[0,0,0,0,0,0,0,0,0,0],[],[[0,1,1,0]],[],[]])",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto read = json::from_text<Performance>(k.text);
    // error() may be called only on a failed read, hence the choice before the message is taken.
    EXPECT_EQ(read.has_value(), k.reads) << (read ? "" : read.error().message());
  }
  // This makes a vector of its own, so it outlives the temporary report it comes from.
  auto requests = json::from_text<Performance>(cases[0].text).value().requests;
  // Stops the test on an empty list, before requests[0] is touched.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].thresholds.empty());
}

TEST(ThresholdForm, MetricWordsAsTextOrAUnitObject) {
  // A member the threshold does not know is skipped, not refused.
  EXPECT_EQ(json::from_text<Threshold>(R"({"metric":"error_rate","value":5,"other":1})").value(),
            (Threshold{ThresholdMetric::error_rate, 5}));
  // A metric may also be an object whose single key is the word and whose value is null.
  EXPECT_EQ(json::from_text<Threshold>(R"({"metric":{"p99":null},"value":1.5})").value(),
            (Threshold{ThresholdMetric::p99, 1.5}));
  // Words match by exact case: "p99" is a metric, "P99" is not.
  EXPECT_FALSE(json::from_text<Threshold>(R"({"metric":"P99","value":1})").has_value());
  // White space after the value is accepted; the last check below shows that a second value there
  // is refused.
  EXPECT_EQ(json::from_text<std::vector<Threshold>>(R"([{"metric":"max","value":2}] )").value(),
            (std::vector<Threshold>{{ThresholdMetric::max, 2}}));
  EXPECT_FALSE(json::from_text<std::vector<Threshold>>(R"([] [])").has_value());
}

}  // namespace QUENLADE_FILE_ID
