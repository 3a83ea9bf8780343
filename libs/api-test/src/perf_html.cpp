// The HTML page of a finished performance run: the overall statistics, the thresholds, an inline
// SVG chart of the latency percentiles per bucket, one row per request, the failure reasons and
// the timeline. A pure function of the stored record, like the run report.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "api_test/perf.hpp"
#include "api_test/report.hpp"

namespace api_test::report {

// Named rather than anonymous: the other report pages of this library have helpers of the same
// kinds (status labels, style, tables) in this namespace.
namespace perf_page {

using api_core::run::LatencyStats;
using api_core::run::Threshold;
using api_core::run::ThresholdMetric;
using api_core::run::TimelineBucket;

// The page's policy allows inline style and nothing else, so the whole sheet travels in the
// document. It is passed to the formatter as an argument, not as part of the format string, so its
// braces need no doubling.
constexpr std::string_view kPerfStyle =
    "body{font:14px/1.5 system-ui,sans-serif;margin:2rem;color:#222}table{border-collapse:"
    "collapse;width:100%;margin-bottom:1.5rem}th,td{text-align:left;padding:.4rem .6rem;border-"
    "bottom:1px solid #ddd}.num{text-align:right;font-variant-numeric:tabular-nums}.pass{color:"
    "#0a7d28;font-weight:600}.fail{color:#b3261e;font-weight:600}.error{color:#8a4b00;font-"
    "weight:600}.skip,.pending{color:#555;font-weight:600}svg{display:block;max-width:100%;"
    "height:auto;margin-bottom:1rem}";

// How a threshold reads as text. The sign has to match the comparison judge makes: at least for
// requests per second, at most for the other metrics.
struct MetricLabel {
  std::string_view label;
  std::string_view sign;
};
// By metric, in the metric's order.
constexpr std::array<MetricLabel, 8> kMetricLabels = {{
    {"p50", "≤"},
    {"p90", "≤"},
    {"p95", "≤"},
    {"p99", "≤"},
    {"Max", "≤"},
    {"Mean", "≤"},
    {"Error rate", "≤"},
    {"Requests per second", "≥"},
}};

struct Series {
  std::string_view label;
  std::string_view colour;
  std::optional<double> TimelineBucket::*value;
};
// timeline_table writes its p50 to p99 headings by hand in this order, so a change here needs the
// same change there.
constexpr std::array<Series, 4> kSeries = {{
    {"p50", "#2a78d6", &TimelineBucket::p50_ms},
    {"p90", "#eb6834", &TimelineBucket::p90_ms},
    {"p95", "#4a3aa7", &TimelineBucket::p95_ms},
    {"p99", "#13895f", &TimelineBucket::p99_ms},
}};

// Indexed by the numeric value of the run's status, so the order must follow that enum and a new
// status needs an entry here.
constexpr std::array<std::string_view, 5> kStatusLabels = {"Running", "Passed", "Failed",
                                                           "Errored", "Stopped"};

std::string value_form(ThresholdMetric metric, double value) {
  switch (metric) {
    case ThresholdMetric::error_rate: return fmt::format("{:.1f} %", value);
    case ThresholdMetric::requests_per_second: return fmt::format("{:.1f}", value);
    default: return milliseconds(value);
  }
}

// The metric's number picks the label, so the table must hold an entry for each metric. An error
// rate limit of 1 gives "Error rate ≤ 1.0 %". The text is plain, and callers escape it.
std::string threshold_text(const Threshold& t) {
  const MetricLabel& m = kMetricLabels[static_cast<std::size_t>(t.metric)];
  return fmt::format("{} {} {}", m.label, m.sign, value_form(t.metric, t.value));
}

std::string seconds_text(std::uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  return fmt::format("{:.1f}", static_cast<double>(ms) / 1000.0);
}

// Returns cells without the surrounding row, so request_rows can add a threshold cell after them.
// Their order must match table_head. Unlike a threshold's figure, error_rate here is a fraction: 3
// errors in 120 requests are 0.025 and print as "3 (2.5 %)".
std::string stats_cells(std::string_view label, const LatencyStats& s) {
  return fmt::format(
      "<td>{}</td><td class=\"num\">{}</td><td class=\"num\">{:.1f}</td><td class=\"num\">{} "
      "({:.1f} %)</td><td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>",
      escape(label), s.count, s.requests_per_second, s.errors, s.error_rate * 100,
      milliseconds(s.mean_ms), milliseconds(s.p50_ms), milliseconds(s.p90_ms),
      milliseconds(s.p95_ms), milliseconds(s.p99_ms), milliseconds(s.max_ms));
}

std::string table_head(bool thresholds) {
  std::string out = "<thead><tr><th>Request</th>";
  for (std::string_view h : {"Requests", "Per second", "Errors", "Mean", "p50", "p90", "p95",
                             "p99", "Max"})
    fmt::format_to(std::back_inserter(out), "<th class=\"num\">{}</th>", h);
  if (thresholds) out += "<th>Thresholds</th>";
  out += "</tr></thead>";
  return out;
}

std::string request_rows(const std::vector<api_core::run::RequestStats>& requests) {
  std::string out;
  for (const auto& r : requests) {
    out += "<tr>" + stats_cells(r.name, r.stats);
    if (!r.thresholds.empty()) {
      // Only missed limits are listed, joined by semicolons, so an empty string after the loop
      // means that each one was met. A miss reads like "Error rate ≤ 1.0 % (was 2.5 %)".
      std::string failed;
      for (const auto& t : r.thresholds) {
        if (t.passed) continue;
        if (!failed.empty()) failed += "; ";
        failed += fmt::format("{} (was {})", threshold_text(t.threshold),
                              value_form(t.threshold.metric, t.actual));
      }
      out += failed.empty() ? "<td class=\"pass\">Met</td>"
                            : fmt::format("<td class=\"fail\">{}</td>", escape(failed));
    }
    out += "</tr>\n";
  }
  return out;
}

std::string thresholds_table(const std::vector<api_core::run::ThresholdResult>& results) {
  // An empty string makes performance leave out the section together with its heading;
  // errors_table, timeline_table and chart use the same signal.
  if (results.empty()) return {};
  std::string out =
      "<table><thead><tr><th>Threshold</th><th>Actual</th><th>Result</th></tr></thead><tbody>\n";
  for (const auto& t : results)
    fmt::format_to(std::back_inserter(out), "<tr><td>{}</td><td>{}</td>{}</tr>\n",
                   escape(threshold_text(t.threshold)),
                   escape(value_form(t.threshold.metric, t.actual)),
                   t.passed ? "<td class=\"pass\">Passed</td>" : "<td class=\"fail\">Failed</td>");
  out += "</tbody></table>\n";
  return out;
}

std::string errors_table(const std::vector<api_core::run::ErrorCount>& errors) {
  if (errors.empty()) return {};
  std::string out =
      "<table><thead><tr><th>Reason</th><th class=\"num\">Requests</th></tr></thead><tbody>\n";
  for (const auto& e : errors)
    fmt::format_to(std::back_inserter(out), "<tr><td>{}</td><td class=\"num\">{}</td></tr>\n",
                   escape(e.reason), e.count);
  out += "</tbody></table>\n";
  return out;
}

// A bucket in which no request finished has no percentiles, and the dash keeps that apart from a
// measured 0 ms.
std::string percentile_cell(const std::optional<double>& v) {
  return fmt::format("<td class=\"num\">{}</td>", v ? milliseconds(*v) : "\u2013");
}

std::string timeline_table(const std::vector<TimelineBucket>& buckets) {
  if (buckets.empty()) return {};
  std::string out = "<table><thead><tr>";
  for (std::string_view h : {"Second", "Users", "Requests", "Errors", "p50", "p90", "p95", "p99"})
    fmt::format_to(std::back_inserter(out), "<th class=\"num\">{}</th>", h);
  out += "</tr></thead><tbody>\n";
  for (const auto& b : buckets) {
    fmt::format_to(std::back_inserter(out),
                   "<tr><td class=\"num\">{:.0f}</td><td class=\"num\">{}</td><td "
                   "class=\"num\">{}</td><td class=\"num\">{}</td>",
                   b.at_seconds, b.active_users, b.requests, b.errors);
    for (const Series& s : kSeries) out += percentile_cell(b.*(s.value));
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  return out;
}

// Draws each series in a plot area from x 56 to 712 and y 8 to 216. Buckets without a value split
// a series into separate runs rather than being bridged or drawn as zero.
std::string chart(const std::vector<TimelineBucket>& buckets) {
  const std::size_t n = buckets.size();
  // The x step divides by n - 1, so a single bucket cannot be placed and gives no chart.
  if (n < 2) return {};
  // Starting at 1 keeps the later division by top away from zero when no bucket has a value.
  // Looking at p99 alone is enough, because the lower percentiles of a bucket are at or below it.
  double top = 1;
  for (const auto& b : buckets)
    if (b.p99_ms) top = std::max(top, *b.p99_ms);
  std::string shapes;
  auto to = std::back_inserter(shapes);
  for (const Series& s : kSeries) {
    std::vector<std::string> run;
    // Ends the current run of neighbouring points. A polyline with one point draws nothing, so a
    // lone point becomes a circle, its "x,y" string split again at the comma.
    auto flush = [&] {
      if (run.size() == 1) {
        const std::size_t comma = run[0].find(',');
        fmt::format_to(to, "<circle cx=\"{}\" cy=\"{}\" r=\"3\" fill=\"{}\"><title>{}</title></circle>",
                       run[0].substr(0, comma), run[0].substr(comma + 1), s.colour, s.label);
      } else if (run.size() > 1) {
        std::string points;
        for (const auto& p : run) points += (points.empty() ? "" : " ") + p;
        fmt::format_to(to,
                       "<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"2\" points=\"{}\">"
                       "<title>{}</title></polyline>",
                       s.colour, points, s.label);
      }
      run.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<double>& v = buckets[i].*(s.value);
      if (!v) {
        flush();
        continue;
      }
      // Spreads the buckets evenly, the first at 56 and the last at 712; five of them sit at 56,
      // 220, 384, 548 and 712.
      const double x = static_cast<double>(i) * 656.0 / static_cast<double>(n - 1) + 56.0;
      // SVG's y axis points down, so the value is turned over: with a top of 200 ms, 50 ms lands
      // at 0.75 * 208 + 8 = 164, the top at 8 and zero at 216, on the axis line.
      const double y = (1.0 - *v / top) * 208.0 + 8.0;
      run.push_back(fmt::format("{:.1f},{:.1f}", x, y));
    }
    // The last run has no gap after it to end it.
    flush();
  }
  for (std::size_t k = 0; k < kSeries.size(); ++k) {
    const std::size_t x0 = 56 + 72 * k;
    fmt::format_to(to,
                   "<line x1=\"{}\" y1=\"236\" x2=\"{}\" y2=\"236\" stroke=\"{}\" "
                   "stroke-width=\"2\"/><text x=\"{}\" y=\"240\" font-size=\"11\">{}</text>",
                   x0, x0 + 12, kSeries[k].colour, x0 + 16, kSeries[k].label);
  }
  return fmt::format(
      "<svg viewBox=\"0 0 720 240\" role=\"img\" aria-label=\"Latency percentiles over {} seconds, "
      "up to {}\"><line x1=\"56\" y1=\"216\" x2=\"720\" y2=\"216\" stroke=\"#999\"/><text x=\"0\" "
      "y=\"16\" font-size=\"11\">{}</text><text x=\"0\" y=\"216\" font-size=\"11\">0 ms</text>{}"
      "</svg>\n",
      n, milliseconds(top), milliseconds(top), shapes);
}

}  // namespace perf_page

using namespace perf_page;

// Gives no page when the record holds no report. The name, the environment and the failure reasons
// go through escape, while the fragments built by the helpers are inserted as they are because
// they already contain markup.
std::optional<std::string> HtmlReport::performance(std::string_view name,
                                                   const PerfRecord& record) {
  if (!record.report) return std::nullopt;
  const api_core::run::Performance& report = *record.report;
  std::string out;
  auto to = std::back_inserter(out);
  fmt::format_to(to,
                 "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                 "style-src 'unsafe-inline'\">\n<title>{} performance report</title>\n<style>{}"
                 "</style>\n</head>\n<body>\n",
                 escape(name), kPerfStyle);
  fmt::format_to(to, "<h1>{}</h1>\n", escape(name));
  const std::string summary = fmt::format(
      "{} virtual user{}, {} s ramp-up, {} s, {}.", report.virtual_users,
      report.virtual_users == 1 ? "" : "s", seconds_text(report.ramp_up_ms),
      seconds_text(report.duration_ms), record.environment_name.value_or("no environment"));
  fmt::format_to(to, "<p><span class=\"{}\">{}</span>. {}</p>\n", status_class(record.status),
                 kStatusLabels[static_cast<std::size_t>(record.status)], escape(summary));
  // The heading for thresholds appears only if at least one request has some; the table of totals
  // is always written without it.
  const bool request_thresholds =
      std::any_of(report.requests.begin(), report.requests.end(),
                  [](const auto& r) { return !r.thresholds.empty(); });
  fmt::format_to(to, "<table>{}<tbody>\n<tr>{}</tr>\n</tbody></table>\n", table_head(false),
                 stats_cells("All requests", report.total));
  fmt::format_to(to, "<p>{}</p>\n", escape(api_test::perf::kErrorRule));
  std::string requests;
  if (!report.requests.empty())
    requests = fmt::format("<table>{}<tbody>\n{}</tbody></table>\n",
                           table_head(request_thresholds), request_rows(report.requests));
  const std::pair<std::string_view, std::string> sections[] = {
      {"Thresholds", thresholds_table(report.thresholds)},
      {"Latency over time", chart(report.timeline)},
      {"Requests", std::move(requests)},
      {"Errors", errors_table(report.errors)},
      {"Timeline", timeline_table(report.timeline)},
  };
  for (const auto& [title, content] : sections)
    if (!content.empty()) fmt::format_to(to, "<h2>{}</h2>{}", title, content);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace api_test::report
