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
  c.tests = std::max<std::uint64_t>(result.assertions.size() + c.errors, 1);
  return c;
}

void write_suite(std::string& out, const api_core::run::RunResult& result, const SuiteCounts& c) {
  auto to = std::back_inserter(out);
  const std::string suite = escape(display_name(result));
  fmt::format_to(to, "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\">\n",
                 suite, c.tests, c.failures, c.errors);
  for (const auto& a : result.assertions) {
    const std::string name = escape(a.name);
    if (a.passed) {
      fmt::format_to(to, "    <testcase name=\"{}\" classname=\"{}\" time=\"0\"/>\n", name, suite);
      continue;
    }
    fmt::format_to(to, "    <testcase name=\"{}\" classname=\"{}\" time=\"0\">\n", name, suite);
    const std::string message =
        fmt::format("expected {}, got {}", a.expected.value_or(""), a.actual.value_or(""));
    fmt::format_to(to, "      <failure message=\"{}\" type=\"AssertionError\"/>\n",
                   escape(message));
    out += "    </testcase>\n";
  }
  if (result.error) {
    fmt::format_to(to, "    <testcase name=\"request\" classname=\"{}\">\n", suite);
    fmt::format_to(to, "      <error message=\"{}\" type=\"Transport\"/>\n", escape(*result.error));
    out += "    </testcase>\n";
  } else if (result.assertions.empty()) {
    fmt::format_to(to, "    <testcase name=\"request\" classname=\"{}\" time=\"0\"/>\n", suite);
  }
  out += "  </testsuite>\n";
}

}  // namespace

std::string JUnitReport::of(const api_core::run::Run& run) {
  SuiteCounts total;
  std::string suites;
  for (const auto& result : run.results) {
    const SuiteCounts c = suite_counts(result);
    total.tests += c.tests;
    total.failures += c.failures;
    total.errors += c.errors;
    write_suite(suites, result, c);
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  fmt::format_to(std::back_inserter(out),
                 "<testsuites name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\">\n",
                 escape(run.id.to_string()), total.tests, total.failures, total.errors);
  out += suites;
  out += "</testsuites>\n";
  return out;
}

}  // namespace api_test::report
