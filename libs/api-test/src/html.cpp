/*
 * Builds the HTML page for a whole run: a summary, a table of results, the timelines and the
 * console output. HtmlReport::of appends these parts to one string in page order. write_timeline
 * adds a section for each response that has a timeline, and write_phase goes down its tree of
 * phases. Helpers such as detail, data_text and fact_text return plain text, which their callers
 * escape when they write it. milliseconds and status_class also serve the flow report.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "api_core/http/timeline.hpp"
#include "api_test/report.hpp"

namespace api_test::report {

namespace {

namespace timeline = api_core::http::timeline;

// By phase kind, in the kind's order.
constexpr std::array<std::string_view, timeline::kPhaseKindCount> kPhaseLabels = {
    "Load settings",
    "Secret references",
    "OAuth token",
    "Pre-request script",
    "Variables",
    "Authorization",
    "Cookie lookup",
    "Stage",
    "Redirect hop",
    "Attempt",
    "Wait before retrying",
    "Proxy resolution",
    "PAC file download",
    "PAC evaluation",
    "DNS",
    "Connect",
    "Proxy tunnel",
    "TLS",
    "Request sent",
    "Waiting (TTFB)",
    "Download",
    "Authentication challenge",
    "Cookie storage",
    "Post-response script",
    "Assertions",
    "Secret masking",
    "History write",
    "Cookie jar write",
    "Other",
};

// By fact key, in the key's order.
constexpr std::array<std::string_view, timeline::kFactKeyCount> kFactLabels = {
    "Level",
    "Tests",
    "Scheme",
    "Cookies",
    "Name",
    "References",
    "Routes",
    "System proxy",
    "URL",
    "Method",
    "Status",
    "Hop",
    "Attempt",
    "Host",
    "Addresses",
    "Address",
    "Proxy",
    "Protocol",
    "Cipher",
    "ALPN",
    "Server name",
    "Resumed",
    "Client certificate",
    "Header bytes",
    "Body bytes",
    "Bytes on the wire",
    "Decoded bytes",
    "Chunks",
    "Frames",
    "Encoding",
    "Written to disk",
    "Stream",
    "Multiplexed",
    "Connection age",
    "Requests served",
    "Error",
};

constexpr std::string_view kStyle =
    "body{font:14px/1.5 system-ui,sans-serif;margin:2rem;color:#222}table{border-collapse:"
    "collapse;width:100%}th,td{text-align:left;padding:.4rem .6rem;border-bottom:1px solid "
    "#ddd}.pass{color:#0a7d28;font-weight:600}.fail{color:#b3261e;font-weight:600}.error{color:"
    "#8a4b00;font-weight:600}ul{background:#f6f6f6;padding:.6rem 1.6rem}.failed{color:#b3261e}";

// Gives a fact's value as plain text by its type: 512 bytes read "512 B" and a flag reads "yes" or
// "no". What the named types leave over goes through timeline::word.
std::string fact_text(const timeline::FactValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, timeline::FactText>) {
          return v.value;
        } else if constexpr (std::is_same_v<V, timeline::FactCount>) {
          return std::to_string(v.value);
        } else if constexpr (std::is_same_v<V, timeline::FactBytes>) {
          return fmt::format("{} B", v.value);
        } else if constexpr (std::is_same_v<V, timeline::FactMs>) {
          return milliseconds(v.value.value());
        } else if constexpr (std::is_same_v<V, timeline::FactFlag>) {
          return v.value ? "yes" : "no";
        } else {
          return std::string(timeline::word(v.value));
        }
      },
      static_cast<const timeline::FactValue::variant&>(value));
}

// Writes the phase's row and then its children, so a parent stands directly above them. total
// stays the whole timeline's length at each depth, which makes a child's share a part of the full
// time and not of its parent's.
void write_phase(std::string& out, const timeline::TimelinePhase& phase, std::size_t depth,
                 double total) {
  auto to = std::back_inserter(out);
  out += phase.failed ? "<tr class=\"failed\"><td>" : "<tr><td>";
  // Two non-breaking spaces per level; ordinary spaces would collapse in the cell.
  for (std::size_t i = 0; i < depth; ++i) out += "&#160;&#160;";
  // The kind's number is the index. A label missing from the table still compiles and leaves an
  // empty string at the end, so a new kind needs its label at the matching place.
  std::string label(kPhaseLabels[static_cast<std::size_t>(phase.kind)]);
  if (phase.reused) label += " (reused connection)";
  if (phase.failed) label += " (failed)";
  out += escape(label);
  // 50 ms of a 200 ms total gives 25.0 %. A total of zero gives 0 in place of a division by zero.
  const double share = total > 0 ? phase.duration_ms.value() / total * 100 : 0.0;
  std::string facts;
  for (const auto& fact : phase.facts) {
    // The separator goes before each fact but the first, giving text such as "Method: GET; Status:
    // 200".
    if (!facts.empty()) facts += "; ";
    fmt::format_to(std::back_inserter(facts), "{}: {}",
                   kFactLabels[static_cast<std::size_t>(fact.key)], fact_text(fact.value));
  }
  fmt::format_to(to, "</td><td>{}</td><td>{}</td><td>{:.1f} %</td><td>{}</td></tr>\n",
                 milliseconds(phase.start_ms.value()), milliseconds(phase.duration_ms.value()),
                 share, escape(facts));
  for (const auto& child : phase.children) write_phase(out, child, depth + 1, total);
}

// Writes one collapsible section. The top phases start at depth 0 and use the timeline's total as
// the base for their shares.
void write_timeline(std::string& out, const api_core::run::RunResult& result,
                    const timeline::Timeline& line) {
  fmt::format_to(std::back_inserter(out), "<details><summary>{} · {}</summary>\n",
                 escape(display_name(result)), milliseconds(line.total_ms.value()));
  out +=
      "<table><thead><tr><th>Phase</th><th>Start</th><th>Duration</th><th>Share</th>"
      "<th>Facts</th></tr></thead><tbody>\n";
  for (const auto& phase : line.phases) write_phase(out, phase, 0, line.total_ms.value());
  out += "</tbody></table></details>\n";
}

// Requires both a passed status and no failed assertion; a result without assertions goes by its
// status.
bool result_passes(const api_core::run::RunResult& result) {
  return result.status == api_core::run::RunStatus::passed &&
         std::all_of(result.assertions.begin(), result.assertions.end(),
                     [](const auto& a) { return a.passed; });
}

// An error replaces the assertion texts altogether. Otherwise the failed assertions are joined, as
// in "status: expected 200, got 404", with a missing side left blank. A clean pass gives an empty
// string.
std::string detail(const api_core::run::RunResult& result) {
  if (result.error) return *result.error;
  std::string out;
  for (const auto& a : result.assertions) {
    if (a.passed) continue;
    if (!out.empty()) out += "; ";
    fmt::format_to(std::back_inserter(out), "{}: expected {}, got {}", a.name,
                   a.expected.value_or(""), a.actual.value_or(""));
  }
  return out;
}

// "column=value" pairs of the row, joined by ", ".
std::string data_text(const api_core::run::RunResult& result) {
  std::string out;
  for (const auto& [column, value] : result.data) {
    if (!out.empty()) out += ", ";
    out += column + "=" + value;
  }
  return out;
}

// The start as a reader takes it in: date and time to the second, then its zone.
std::string started_text(const api_core::time::OffsetDateTime& at) {
  // In RFC 3339 text the date takes characters 0 to 9, a separator stands at 10 and the time takes
  // 11 to 18. Anything shorter than 19 characters can't be cut this way.
  const auto text = at.format_rfc3339();
  if (!text || text->size() < 19) return "at an unknown time";
  std::string out = text->substr(0, 10) + " " + text->substr(11, 8);
  const bool utc = at.offset_hours() == 0 && at.offset_minutes() == 0 && at.offset_seconds() == 0;
  // The search for the sign starts at 19 to pass over the hyphens in the date, and it also skips
  // any fraction of a second. An offset of zero is written as UTC.
  return out + (utc ? " UTC" : " " + text->substr(text->find_first_of("+-", 19)));
}

}  // namespace

// Short times keep two decimals: 9.5 gives "9.50 ms" and 12.4 gives "12 ms". The test uses the
// unrounded value, so 9.999 reads "10.00 ms".
std::string milliseconds(double ms) {
  return ms < 10 ? fmt::format("{:.2f} ms", ms) : fmt::format("{:.0f} ms", ms);
}

// Indexed by the status number, so the order must follow RunStatus. The names must also match the
// classes in both style sheets where they are to be coloured.
std::string_view status_class(api_core::run::RunStatus status) {
  constexpr std::array<std::string_view, 5> kClasses = {"pending", "pass", "fail", "error", "skip"};
  return kClasses[static_cast<std::size_t>(status)];
}

// Appends the page from top to bottom. Both out += and the inserter to write at the end of the
// same string, so the order of statements is the order on the page.
std::string HtmlReport::of(const api_core::run::Run& run) {
  std::string out;
  auto to = std::back_inserter(out);
  out +=
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>Run report</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  fmt::format_to(to, "<h1>{}</h1>\n", run.name.empty() ? std::string("Run report") : escape(run.name));
  fmt::format_to(to, "<p>Started {} · Environment: {}</p>\n", started_text(run.started_at),
                 run.environment_name ? escape(*run.environment_name) : "no environment");
  const auto passed = std::count_if(run.results.begin(), run.results.end(), result_passes);
  fmt::format_to(to, "<p>{} of {} passed across {} iterations.</p>\n", passed, run.results.size(),
                 run.iterations);
  // A data-driven run tells its iterations apart by their rows; other runs have no data column.
  const bool with_data =
      std::any_of(run.results.begin(), run.results.end(), [](const auto& r) { return !r.data.empty(); });
  out += "<table><thead><tr><th>Result</th><th>Request</th><th>Iteration</th>";
  if (with_data) out += "<th>Data</th>";
  out += "<th>Status</th><th>Assertions</th><th>Detail</th></tr></thead><tbody>\n";
  for (const auto& result : run.results) {
    const auto ok = std::count_if(result.assertions.begin(), result.assertions.end(),
                                  [](const auto& a) { return a.passed; });
    // Iterations are stored from 0 and shown from 1. The data cell that follows depends on the
    // same with_data as the header, which keeps the columns lined up.
    fmt::format_to(to, "<tr><td class=\"{}\">{}</td><td>{}</td><td>{}</td>", status_class(result.status),
                   api_core::run::word(result.status), escape(result.name), result.iteration + 1);
    if (with_data) fmt::format_to(to, "<td>{}</td>", escape(data_text(result)));
    fmt::format_to(to, "<td>{}</td><td>{} of {}</td><td>{}</td></tr>\n",
                   result.response ? std::to_string(result.response->status) : "-", ok,
                   result.assertions.size(), escape(detail(result)));
  }
  out += "</tbody></table>\n";
  // Collected apart first, so the heading is left out when no response carries a timeline.
  std::string sections;
  for (const auto& result : run.results) {
    if (result.response && result.response->timing.timeline)
      write_timeline(sections, result, *result.response->timing.timeline);
  }
  if (!sections.empty()) {
    out += "<h2>Timelines</h2>\n";
    out += sections;
  }
  // Unlike the timelines, this heading and list are written even when no script printed anything.
  // Lines follow the order of results, then of scripts within a result, and each is escaped
  // because it is script output.
  out += "<h2>Console</h2>\n<ul>";
  for (const auto& result : run.results)
    for (const auto& entry : result.scripts)
      for (const auto& line : entry.console) fmt::format_to(to, "<li>{}</li>", escape(line));
  out += "</ul>\n</body>\n</html>\n";
  return out;
}

}  // namespace api_test::report
