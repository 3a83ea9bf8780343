/*
 * Turns a finished run into a JUnit XML string: one testsuite per request result, one testcase per
 * assertion, and the totals on the root element. JUnitReport::of walks the results once, counting
 * each suite, adding it to the totals and writing it to a side buffer, because the root's
 * attributes come first in the text but are known only after the last result. suite_counts and
 * write_suite must agree on which cases exist, since the counts are taken from the data and not
 * from the elements written.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include <fmt/core.h>

#include "api_test/report.hpp"

namespace api_test::report {

namespace {

struct SuiteCounts {
  std::uint64_t tests = 0;
  std::uint64_t failures = 0;
  std::uint64_t errors = 0;
};

SuiteCounts suite_counts(const api_core::run::RunResult& result) {
  SuiteCounts c;
  for (const auto& a : result.assertions)
    if (!a.passed) ++c.failures;
  c.errors = result.error ? 1 : 0;
  // An error adds a case of its own, so three assertions, one of them failed, plus an error give
  // tests 4, failures 1, errors 1. The floor of 1 stands for the single "request" case written
  // when there is neither assertion nor error.
  c.tests = std::max<std::uint64_t>(result.assertions.size() + c.errors, 1);
  return c;
}

// Seconds with millisecond digits, as build servers read a `time`.
std::string seconds(const api_core::time::Duration& d) { return fmt::format("{:.3f}", d.as_secs_f64()); }

void write_suite(std::string& out, const api_core::run::RunResult& result, const SuiteCounts& c,
                 const std::string& timestamp) {
  auto to = std::back_inserter(out);
  const std::string suite = escape(display_name(result));
  // Every case of a suite checks the one exchange of its request, so each carries its time.
  const std::string time = seconds(result.duration);
  fmt::format_to(to, "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{}\"",
                 suite, c.tests, c.failures, c.errors, time);
  // An empty timestamp, which a start time that cannot be formatted yields, leaves the attribute
  // out.
  if (!timestamp.empty()) fmt::format_to(to, " timestamp=\"{}\"", timestamp);
  out += ">\n";
  for (const auto& a : result.assertions) {
    const std::string name = escape(a.name);
    if (a.passed) {
      fmt::format_to(to, "    <testcase name=\"{}\" classname=\"{}\" time=\"{}\"/>\n", name, suite, time);
      continue;
    }
    fmt::format_to(to, "    <testcase name=\"{}\" classname=\"{}\" time=\"{}\">\n", name, suite, time);
    // Escaping waits until the message is whole, so both values pass through it once.
    const std::string message =
        fmt::format("expected {}, got {}", a.expected.value_or(""), a.actual.value_or(""));
    fmt::format_to(to, "      <failure message=\"{}\" type=\"AssertionError\"/>\n",
                   escape(message));
    out += "    </testcase>\n";
  }
  if (result.error) {
    fmt::format_to(to, "    <testcase name=\"request\" classname=\"{}\" time=\"{}\">\n", suite, time);
    fmt::format_to(to, "      <error message=\"{}\" type=\"Transport\"/>\n", escape(*result.error));
    out += "    </testcase>\n";
  } else if (result.assertions.empty()) {
    fmt::format_to(to, "    <testcase name=\"request\" classname=\"{}\" time=\"{}\"/>\n", suite, time);
  }
  out += "  </testsuite>\n";
}

}  // namespace

std::string JUnitReport::of(const api_core::run::Run& run) {
  SuiteCounts total;
  std::string suites;
  const std::string timestamp = run.started_at.format_rfc3339().value_or("");
  double sum = 0;
  for (const auto& result : run.results) {
    const SuiteCounts c = suite_counts(result);
    total.tests += c.tests;
    total.failures += c.failures;
    total.errors += c.errors;
    sum += result.duration.as_secs_f64();
    write_suite(suites, result, c, timestamp);
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  fmt::format_to(std::back_inserter(out),
                 "<testsuites name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{}\">\n",
                 escape(run.name.empty() ? run.id.to_string() : run.name), total.tests, total.failures,
                 total.errors, fmt::format("{:.3f}", sum));
  out += suites;
  out += "</testsuites>\n";
  return out;
}

}  // namespace api_test::report
