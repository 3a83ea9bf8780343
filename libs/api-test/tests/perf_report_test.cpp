// The HTML page of a performance run: the summary line, the statistics tables with their
// threshold cells, the latency chart and its gaps, and the sections left out when empty.

#include <gtest/gtest.h>

#include <string>

#include "api_test/report.hpp"

namespace api_test::report {
namespace QUENLADE_FILE_ID {

using api_core::run::LatencyStats;
using api_core::run::Performance;
using api_core::run::RequestStats;
using api_core::run::RunStatus;
using api_core::run::ThresholdMetric;
using api_core::run::ThresholdResult;
using api_core::run::TimelineBucket;

// The search resumes one character after the last match's start, so overlapping matches count too.
// An empty part ends as well: it matches at each position and gives the text's length plus one.
std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two values fill four series: p90 and p95 copy p50. A bucket therefore has all four percentiles
// or, when both arguments are empty, none, which the polyline and circle counts of the chart test
// rely on.
TimelineBucket bucket(double at, std::optional<double> p50, std::optional<double> p99) {
  TimelineBucket b;
  b.at_seconds = at;
  b.p50_ms = p50;
  b.p90_ms = p50;
  b.p95_ms = p50;
  b.p99_ms = p99;
  return b;
}

PerfRecord record(Performance report) {
  return PerfRecord{RunStatus::failed, std::nullopt, std::move(report)};
}

TEST(PerfReport, SummaryLineAndNoReport) {
  struct Case {
    std::uint64_t users, ramp, duration;
    std::optional<std::string> environment;
    const char* line;
  };
  // Times go in as milliseconds and come out as seconds without trailing zeros: 1500 gives 1.5 s
  // and 60000 gives 60 s. One user takes the singular, a zero ramp is still written, and the
  // environment's name is escaped.
  const Case cases[] = {
      {1, 1500, 60000, std::nullopt, "1 virtual user, 1.5 s ramp-up, 60 s, no environment."},
      {5, 0, 2500, "Staging & co", "5 virtual users, 0 s ramp-up, 2.5 s, Staging &amp; co."},
  };
  for (const Case& k : cases) {
    Performance p;
    p.virtual_users = k.users;
    p.ramp_up_ms = k.ramp;
    p.duration_ms = k.duration;
    // The cancelled status is what puts "Stopped" in front of the line.
    auto page = HtmlReport::performance("Orders <API>", {RunStatus::cancelled, k.environment, p});
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find(std::string("<span class=\"skip\">Stopped</span>. ") + k.line),
              std::string::npos)
        << *page;
    EXPECT_NE(page->find("<title>Orders &lt;API&gt; performance report</title>"), std::string::npos);
    // What an error is, next to the counts it explains.
    EXPECT_NE(page->find("a test of it fails, or its response has a status of 400 or above."),
              std::string::npos);
  }
  // Without a Performance there is nothing to lay out, so the result is empty rather than a page
  // with blank tables.
  EXPECT_FALSE(HtmlReport::performance("x", {RunStatus::errored, std::nullopt, std::nullopt}));
}

TEST(PerfReport, ThresholdCellsAndHeadings) {
  Performance p;
  // The rate is a fraction here and a percentage on the page. The count beside it stays 0, so the
  // "0 (25.0 %)" cell shows that the page prints the stored rate and does not work it out from the
  // counts.
  p.total.error_rate = 0.25;
  RequestStats limited;
  limited.name = "Checkout";
  // Each entry holds the metric with its limit, the measured value and the verdict. The expected
  // cell closes right after the p95 part, so the error-rate threshold that passed must not be
  // listed beside the failed one.
  limited.thresholds = {{{ThresholdMetric::p95, 200}, 250, false},
                        {{ThresholdMetric::error_rate, 1.0}, 0.5, true}};
  RequestStats plain;
  plain.name = "List";
  p.requests = {limited, plain};
  p.thresholds = {{{ThresholdMetric::requests_per_second, 10}, 12.5, true}};
  const std::string page = *HtmlReport::performance("Run", record(p));
  EXPECT_NE(page.find("<td class=\"fail\">p95 ≤ 200 ms (was 250 ms)</td>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("<td class=\"num\">0 (25.0 %)</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Requests per second ≥ 10.0</td><td>12.5</td><td class=\"pass\">"
                      "Passed</td></tr>"),
            std::string::npos);
  // The overall table has ten headings, the requests' eleven; a request without thresholds has
  // ten cells.
  EXPECT_EQ(occurrences(page, "<th>Thresholds</th>"), 1u);
  const auto list = page.find("<td>List</td>");
  ASSERT_NE(list, std::string::npos);
  // The row is cut from the name's cell to the end of its own row, so cells of other rows can't
  // add to the count. Searching for "<td" without the bracket also finds cells that carry a class.
  const std::string row = page.substr(list, page.find("</tr>", list) - list);
  EXPECT_EQ(occurrences(row, "<td"), 10u);

  RequestStats met = limited;
  // Only the flag changes; the measured 250 is still above the limit of 200. The cell turns to
  // "Met" because the page follows the stored verdict and does not judge again.
  met.thresholds[0].passed = true;
  p.requests = {met};
  EXPECT_NE(HtmlReport::performance("Run", record(p))->find("<td class=\"pass\">Met</td>"),
            std::string::npos);
}

TEST(PerfReport, ChartRunsGapsAndSections) {
  struct Case {
    const char* what;
    std::vector<TimelineBucket> timeline;
    std::size_t polylines;
    std::size_t circles;
    const char* label;
  };
  // In the second case the gaps at 2 and 4 leave the runs 0-1, 3 and 5-6. Four series with two
  // lines and one lone point each give 8 polylines and 4 circles. The label says 7 seconds because
  // the last bucket starts at 6 and lasts one, and 20 ms is the largest p99.
  const Case cases[] = {
      {"one bucket has a timeline but no chart", {bucket(0, 5, 8)}, 0, 0, nullptr},
      {"a gap splits a series; a lone point is a circle",
       {bucket(0, 5, 8), bucket(1, 6, 9), bucket(2, std::nullopt, std::nullopt),
        bucket(3, 4, 20), bucket(4, std::nullopt, std::nullopt), bucket(5, 4, 20),
        bucket(6, 4, 20)},
       8,
       4,
       "Latency percentiles over 7 seconds, up to 20 ms"},
      {"below 1 ms the top is 1", {bucket(0, 0.2, 0.5), bucket(1, 0.3, 0.6)}, 4, 0,
       "Latency percentiles over 2 seconds, up to 1.00 ms"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Performance p;
    p.timeline = k.timeline;
    const std::string page = *HtmlReport::performance("Run", record(p));
    EXPECT_NE(page.find("<h2>Timeline</h2>"), std::string::npos);
    // The record has a timeline and nothing else, so the other headings must be absent, not
    // followed by empty tables.
    EXPECT_EQ(page.find("<h2>Thresholds</h2>"), std::string::npos);
    EXPECT_EQ(page.find("<h2>Errors</h2>"), std::string::npos);
    EXPECT_EQ(page.find("<h2>Requests</h2>"), std::string::npos);
    EXPECT_EQ(occurrences(page, "<polyline"), k.polylines);
    EXPECT_EQ(occurrences(page, "<circle"), k.circles);
    if (k.label == nullptr) {
      EXPECT_EQ(page.find("<svg"), std::string::npos);
    } else {
      EXPECT_NE(page.find(std::string("aria-label=\"") + k.label + "\""), std::string::npos);
    }
  }
  Performance p;
  // Two buckets are enough for a chart even though only one has values: the number of buckets
  // decides, not the number of measured ones.
  p.timeline = {bucket(0, 10, 20), bucket(1, std::nullopt, std::nullopt)};
  const std::string page = *HtmlReport::performance("Run", record(p));
  // The first bucket sits at the left edge, p99 at the top; the second has dashes.
  EXPECT_NE(page.find("<circle cx=\"56.0\" cy=\"8.0\" r=\"3\" fill=\"#13895f\"><title>p99</title>"),
            std::string::npos)
      << page;
  // The counts of an empty second are real zeros, while its percentiles do not exist and show a
  // dash, so a reader can't take them for a latency of 0 ms.
  EXPECT_NE(page.find("<td class=\"num\">1</td><td class=\"num\">0</td><td class=\"num\">0</td>"
                      "<td class=\"num\">0</td><td class=\"num\">\u2013</td>"),
            std::string::npos);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::report
