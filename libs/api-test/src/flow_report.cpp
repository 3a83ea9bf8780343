/*
 * Turns the trace of one flow run into a single HTML page with a summary line and a table.
 * FlowReport::html goes over the trace twice, first to count requests and passes, then to write
 * one numbered row per entry plus unnumbered rows for kept values and a failed assertion. row_of
 * picks the cells by the kind of entry, and the small label helpers feed it. Cells leave row_of as
 * finished HTML, so text taken from the run has to be escaped there, because html inserts them as
 * they are.
 */
#include "api_test/flow_report.hpp"

#include <array>
#include <iterator>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "api_test/report.hpp"

namespace api_test::report {

namespace {

namespace traced = api_test::flow::traced;
using api_core::run::RunStatus;

// The page's content policy lets nothing load from outside, so the rules are inlined. The text
// reaches fmt as an argument and not as part of the format string, which is why its braces need no
// doubling.
constexpr std::string_view kFlowStyle =
    "body{font:14px/1.5 system-ui,sans-serif;margin:2rem;color:#222}table{border-collapse:"
    "collapse;width:100%;margin-bottom:1.5rem}th,td{text-align:left;padding:.4rem .6rem;"
    "border-bottom:1px solid #ddd;vertical-align:top}.num{text-align:right;font-variant-numeric:"
    "tabular-nums}.url,.var,.val{font-family:ui-monospace,monospace;font-size:13px;overflow-wrap:"
    "anywhere}.pass{color:#0a7d28;font-weight:600}.fail{color:#b3261e;font-weight:600}.error{"
    "color:#8a4b00;font-weight:600}.skip,.pending{color:#555;font-weight:600}";

// The enumerator's number is the index, so the labels must keep RunStatus's order and its values
// must stay within 0 to 4. status_class in html.cpp depends on the same order.
std::string_view flow_status_label(RunStatus status) {
  constexpr std::array<std::string_view, 5> kLabels = {"Running", "Passed", "Failed", "Errored",
                                                       "Stopped"};
  return kLabels[static_cast<std::size_t>(status)];
}

// Indexed by the operator's number, so a new or moved Op needs the same change here.
std::string_view condition_label(api_test::flow::Op op) {
  constexpr std::array<std::string_view, 7> kLabels = {
      "equals", "does not equal", "contains", "is greater than", "is less than", "is set",
      "is not set"};
  return kLabels[static_cast<std::size_t>(op)];
}

// Joins whole seconds and the nanosecond remainder: 1 s and 250,000,000 ns give 1250.0.
double duration_ms(const api_core::time::Duration& d) {
  return static_cast<double>(d.secs) * 1000.0 + static_cast<double>(d.nanos) / 1'000'000.0;
}

std::string assignment(const api_test::flow::Assigned& a) {
  return fmt::format("<span class=\"var\">{}</span> = <span class=\"val\">{}</span>",
                     escape(a.name), escape(a.value));
}

// One table row. step and result hold HTML that is already escaped, and result_class views a
// string literal, so it outlives the row.
struct Row {
  std::string step;
  std::string result;
  std::string_view result_class;
};

// Visits the entry through its variant base, with one branch per kind. The last branch takes what
// the others leave and reads message, so a new kind without such a field fails to compile until it
// gets a branch.
Row row_of(const api_test::flow::Traced& entry) {
  return std::visit(
      [](const auto& e) -> Row {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, traced::Request>) {
          std::string step;
          // A result without a request leaves the step cell empty, but the row is still written.
          if (e.result.request)
            step = fmt::format("{} <span class=\"url\">{}</span>",
                               escape(std::string(e.result.request->method.as_str()) + " " +
                                      e.result.name),
                               escape(e.result.request->url));
          // Any status other than passed reads "Failed" here, an errored one included, which
          // agrees with the failed count in the summary.
          const bool passed = e.result.status == RunStatus::passed;
          const std::string code =
              e.result.response ? std::to_string(e.result.response->status) : "no response";
          return {std::move(step),
                  fmt::format("{} ({}) · {}", passed ? "Passed" : "Failed", code,
                              milliseconds(duration_ms(e.result.duration))),
                  passed ? "pass" : "fail"};
        } else if constexpr (std::is_same_v<E, traced::Branch>) {
          // The sentence is put together from raw text and escaped once as a whole; escaping the
          // parts as well would show entities to the reader.
          return {escape(fmt::format("If {} {} {}", e.condition.variable,
                                     condition_label(e.condition.op), e.condition.value)),
                  escape(fmt::format("{} · {}", e.held ? "Then" : "Else",
                                     e.actual ? *e.actual : std::string("not set"))),
                  "pending"};
        } else if constexpr (std::is_same_v<E, traced::Loop>) {
          return {escape(fmt::format("For each {} in {}", e.item, e.over)),
                  fmt::format("{} items", e.count), "pending"};
        } else if constexpr (std::is_same_v<E, traced::Item>) {
          // The index counts from 0 and is shown from 1: index 0 reads "Item 1".
          return {fmt::format("Item {}", e.index + 1), assignment(e.set), "pending"};
        } else if constexpr (std::is_same_v<E, traced::Set>) {
          return {escape("Set " + e.set.name), escape(e.set.value), "pending"};
        } else if constexpr (std::is_same_v<E, traced::Delay>) {
          return {"Delay", milliseconds(static_cast<double>(e.duration_ms)), "pending"};
        } else {
          return {"Stopped", escape(e.message), "fail"};
        }
      },
      static_cast<const api_test::flow::Traced::variant&>(entry));
}

}  // namespace

std::string FlowReport::html(std::string_view flow_name, std::optional<std::string_view> environment,
                             RunStatus status, std::span<const api_test::flow::Traced> trace) {
  // Only request entries are counted. passed rises only together with requests, so the subtraction
  // in the summary can't wrap below zero.
  std::uint64_t requests = 0;
  std::uint64_t passed = 0;
  for (const auto& entry : trace) {
    if (const auto* request = std::get_if<traced::Request>(&entry)) {
      ++requests;
      if (request->result.status == RunStatus::passed) ++passed;
    }
  }
  std::string out;
  auto to = std::back_inserter(out);
  const std::string name = escape(flow_name);
  // The policy blocks scripts and outside resources and allows inline style, which the style
  // element below needs.
  out +=
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n";
  fmt::format_to(to, "<title>{} flow run</title>\n<style>{}</style>\n</head>\n<body>\n", name,
                 kFlowStyle);
  fmt::format_to(to, "<h1>{}</h1>\n", name);
  // The environment name is still raw at this point; the whole summary is escaped when it is
  // written.
  const std::string summary = fmt::format("{} passed · {} failed · {}", passed, requests - passed,
                                          environment ? *environment : "no environment");
  fmt::format_to(to, "<p><span class=\"{}\">{}</span>. {}</p>\n", status_class(status),
                 flow_status_label(status), escape(summary));
  out += "<table><thead><tr><th class=\"num\">#</th><th>Step</th><th>Result</th></tr></thead><tbody>\n";
  std::uint64_t n = 0;
  for (const auto& entry : trace) {
    const Row row = row_of(entry);
    fmt::format_to(to, "<tr><td class=\"num\">{}</td><td>{}</td><td class=\"{}\">{}</td></tr>\n",
                   ++n, row.step, row.result_class, row.result);
    const auto* request = std::get_if<traced::Request>(&entry);
    if (request == nullptr) continue;
    for (const auto& kept : request->set)
      fmt::format_to(to, "<tr><td></td><td colspan=\"2\">{}</td></tr>\n", assignment(kept));
    // Shows just the first failed assertion, by its message or else its name. run_request appends
    // failed extractions after the request's own assertions, so one shows here only if nothing
    // before it failed.
    for (const auto& a : request->result.assertions) {
      if (a.passed) continue;
      fmt::format_to(to, "<tr><td></td><td colspan=\"2\" class=\"fail\">{}</td></tr>\n",
                     escape(a.message ? *a.message : a.name));
      break;
    }
  }
  out += "</tbody></table>\n</body>\n</html>\n";
  return out;
}

}  // namespace api_test::report
