// The run reports: the JUnit text and the HTML page of a fixed run, the escaping they share, and
// the JUnit text checked against the format's schema.

#include "api_test/report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api_core/http/timeline.hpp"
#include "junit_schema.hpp"
#include "loopback_servers.hpp"

namespace api_test::report {
namespace QUENLADE_FILE_ID {

using api_core::run::AssertionResult;
using RunRecord = api_core::run::Run;
using api_core::run::RunResult;
using api_core::run::RunStatus;
namespace tl = api_core::http::timeline;

api_core::uuid::Uuid run_id() {
  return *api_core::uuid::Uuid::parse("0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f");
}

// Iterations count from 0 here and from 1 in the reports, so 2 is printed as iteration 3.
RunResult result(std::string name, std::uint64_t iteration, RunStatus status) {
  RunResult r;
  r.name = std::move(name);
  r.iteration = iteration;
  r.status = status;
  return r;
}

// Three results: a plain pass with no assertions, a failure with one failed and one passed
// assertion in the third iteration, and a transport error with a name that needs escaping.
RunRecord fixed_run() {
  RunRecord run;
  run.id = run_id();
  run.name = "Shop <API>";
  run.started_at = *api_core::time::OffsetDateTime::parse_rfc3339("2026-12-18T04:30:00Z");
  run.iterations = 3;
  RunResult plain = result("List", 0, RunStatus::passed);
  // 12 ms here and 250 ms for the next result add up to the 0.262 s of the whole run; the third
  // result keeps a duration of zero.
  plain.duration = api_core::time::Duration::from_nanos(12'000'000);
  plain.response.emplace();
  plain.response->status = 200;
  RunResult checked = result("Get <one>", 2, RunStatus::failed);
  checked.duration = api_core::time::Duration::from_nanos(250'000'000);
  // One result with data is enough to give the HTML table its Data column; the other rows leave
  // the cell blank.
  checked.data = {{"sku", "A-1"}, {"qty", "<2>"}};
  checked.response.emplace();
  checked.response->status = 404;
  checked.assertions = {{"status is 200", false, "200", "404", std::nullopt},
                        {"has body", true, std::nullopt, std::nullopt, std::nullopt}};
  // The control character has to vanish and the tab has to stay, so both reports show the tab
  // directly after the quoted B.
  RunResult broken = result("A & \"B\"\x01\tC", 0, RunStatus::errored);
  broken.error = "could not connect to 'x'";
  run.results = {plain, checked, broken};
  return run;
}

TEST(JUnitReport, WritesEverySuiteOfAFixedRun) {
  // A result without assertions still counts as one test named "request", so the total is 1 + 2 +
  // 1 = 4. The first iteration adds nothing to a suite's name, later ones add their number. Each
  // test case repeats its result's full time, so the two cases of 0.250 belong to a suite of
  // 0.250, not 0.500. All suites carry the start of the run, since results have no start of their
  // own here.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"Shop &lt;API&gt;\" tests=\"4\" failures=\"1\" errors=\"1\" time=\"0.262\">\n"
      "  <testsuite name=\"List\" tests=\"1\" failures=\"0\" errors=\"0\" time=\"0.012\" "
      "timestamp=\"2026-12-18T04:30:00Z\">\n"
      "    <testcase name=\"request\" classname=\"List\" time=\"0.012\"/>\n"
      "  </testsuite>\n"
      "  <testsuite name=\"Get &lt;one&gt; (iteration 3)\" tests=\"2\" failures=\"1\" "
      "errors=\"0\" time=\"0.250\" timestamp=\"2026-12-18T04:30:00Z\">\n"
      "    <testcase name=\"status is 200\" classname=\"Get &lt;one&gt; (iteration 3)\" "
      "time=\"0.250\">\n"
      "      <failure message=\"expected 200, got 404\" type=\"AssertionError\"/>\n"
      "    </testcase>\n"
      "    <testcase name=\"has body\" classname=\"Get &lt;one&gt; (iteration 3)\" time=\"0.250\"/>\n"
      "  </testsuite>\n"
      "  <testsuite name=\"A &amp; &quot;B&quot;\tC\" tests=\"1\" failures=\"0\" errors=\"1\" "
      "time=\"0.000\" timestamp=\"2026-12-18T04:30:00Z\">\n"
      "    <testcase name=\"request\" classname=\"A &amp; &quot;B&quot;\tC\" time=\"0.000\">\n"
      "      <error message=\"could not connect to &#39;x&#39;\" type=\"Transport\"/>\n"
      "    </testcase>\n"
      "  </testsuite>\n"
      "</testsuites>\n";
  EXPECT_EQ(JUnitReport::of(fixed_run()), expected);
}

TEST(JUnitReport, CountsEdgesAsTheFormatWants) {
  RunRecord empty;
  // With no name set, the id stands in for it, so the name attribute is never empty here. The root
  // element is written even without suites.
  empty.id = run_id();
  EXPECT_EQ(JUnitReport::of(empty),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"0b7f6c2e-8d1a-4c3b-9e5f-1a2b3c4d5e6f\" tests=\"0\" failures=\"0\" "
            "errors=\"0\" time=\"0.000\">\n</testsuites>\n");

  // An error beside two assertions, one failed, counts three tests; a failed assertion without
  // values says so with both parts empty.
  RunRecord run;
  run.id = run_id();
  RunResult r = result("R", 0, RunStatus::failed);
  // An error does not replace the assertions: it becomes a test case of its own beside them.
  r.error = "late";
  r.assertions = {{"a", false, std::nullopt, std::nullopt, std::nullopt},
                  {"b", true, std::nullopt, std::nullopt, std::nullopt}};
  run.results = {r};
  const std::string text = JUnitReport::of(run);
  EXPECT_NE(text.find("<testsuite name=\"R\" tests=\"3\" failures=\"1\" errors=\"1\" time=\"0.000\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<failure message=\"expected , got \" type=\"AssertionError\"/>"),
            std::string::npos);
}

TEST(JUnitReport, ValidatesAgainstTheSchemaWhateverTheNamesHold) {
  RunRecord run = fixed_run();
  // Characters XML cannot carry at all: they must be gone, or xmllint refuses the document.
  RunResult odd =
      result("ctl\x02\x1f\x7f \xc2\x85 nonchar \xef\xbf\xbe\xef\xbf\xbf end", 1, RunStatus::failed);
  // The expected value consists of one dropped character and so ends up empty, while "]]>" is a
  // sequence that XML forbids as it stands in character data, so its bracket has to be escaped.
  odd.assertions = {{"a\x0b<b>", false, "\x0c", "]]>", std::nullopt}};
  run.results.push_back(odd);
  api_engine::loopback::TempDir dir;
  const std::string xml = JUnitReport::of(run);
  // An empty string means the schema check found nothing to report; otherwise its messages appear
  // along with the document.
  EXPECT_EQ(api_engine::loopback::junit_schema_errors(dir, xml), "") << xml;
  // The spaces around the dropped characters remain, hence the double spaces, and index 1 is
  // printed as iteration 2.
  EXPECT_NE(xml.find("name=\"ctl  nonchar  end (iteration 2)\""), std::string::npos) << xml;
}

TEST(ReportEscape, ReplacesMarkupAndDropsWhatXmlCannotCarry) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The limits of each dropped range are tried from both sides: U+009F goes and U+00A0 stays,
  // U+FFFE and U+FFFF go and U+FFFD stays. Tab, line feed and carriage return are the control
  // characters that survive. The NUL case gives its length of 5, since a plain literal would end
  // at the NUL. The literals before "b" and "c" are split because a hex escape would otherwise
  // swallow those letters as further digits.
  const Case cases[] = {
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"tab\there\nline\rcr", "tab\there\nline\rcr"},
      {std::string("nul\0x", 5), "nulx"},
      {"\x01\x08\x0b\x0c\x0e\x1f\x7f", ""},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\xc2\xa0"},
      {"a\xef\xbf\xbe"
       "b\xef\xbf\xbf"
       "c\xef\xbf\xbd",
       "abc\xef\xbf\xbd"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

tl::TimelinePhase phase(tl::PhaseKind kind, double start, double duration) {
  return tl::TimelinePhase::timed(kind, tl::Millis(start), tl::Millis(duration));
}

TEST(HtmlReport, WritesTheSummaryRowsTimelinesAndConsoleOfAFixedRun) {
  RunRecord run = fixed_run();
  run.environment_name = "Staging <eu>";
  tl::Timeline line;
  // The shares in the table are taken from this total: 11 / 12.6 is 87.3 % and 0.42 / 12.6 is 3.3
  // %. The summary rounds it to 13 ms.
  line.total_ms = tl::Millis(12.6);
  tl::TimelinePhase connect = phase(tl::PhaseKind::connect, 1, 0.42);
  connect.reused = true;
  // One fact of each form: plain text, a byte count that gets its unit, and a flag that reads
  // "no". A false flag is still listed rather than skipped.
  connect.facts = {{tl::FactKey::address, tl::FactValue::text("127.0.0.1:80")},
                   {tl::FactKey::body_bytes, tl::FactValue::bytes(12)},
                   {tl::FactKey::multiplexed, tl::FactValue::flag(false)}};
  tl::TimelinePhase attempt = phase(tl::PhaseKind::attempt, 0.5, 11);
  attempt.failed = true;
  // This copies the connect phase, so its facts and its reused mark must be set before. The same
  // holds for the attempt and the timeline below. As a child, the phase is indented by two
  // no-break spaces.
  attempt.children = {connect};
  line.phases = {attempt};
  run.results[0].response->timing.timeline = line;
  // The consoles of both scripts must end up in one list, in the order of the scripts.
  run.results[0].scripts.resize(2);
  run.results[0].scripts[0].console = {"LOG <b>"};
  run.results[0].scripts[1].console = {"LOG two"};

  const std::string page = HtmlReport::of(run);
  // Each part is searched for by itself, so the order between parts is not checked, only the text
  // within each. The rows also fix small forms: "-" for a missing response, "1 of 2" for passed
  // assertions, and key=value pairs joined by commas.
  const std::string parts[] = {
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n<title>Run report</title>\n<style>body{font:14px/1.5 "
      "system-ui,sans-serif;margin:2rem;color:#222}",
      ".failed{color:#b3261e}</style>\n</head>\n<body>\n<h1>Shop &lt;API&gt;</h1>\n"
      "<p>Started 2026-12-18 04:30:00 UTC · Environment: Staging &lt;eu&gt;</p>\n"
      "<p>1 of 3 passed across 3 iterations.</p>\n",
      "<tr><th>Result</th><th>Request</th><th>Iteration</th><th>Data</th><th>Status</th><th>Assertions</th>"
      "<th>Detail</th></tr>",
      "<tr><td class=\"pass\">passed</td><td>List</td><td>1</td><td></td><td>200</td><td>0 of 0</td><td></td></tr>\n",
      "<tr><td class=\"fail\">failed</td><td>Get &lt;one&gt;</td><td>3</td><td>sku=A-1, qty=&lt;2&gt;</td><td>404</td>"
      "<td>1 of 2</td><td>status is 200: expected 200, got 404</td></tr>\n",
      "<tr><td class=\"error\">errored</td><td>A &amp; &quot;B&quot;\tC</td><td>1</td><td></td><td>-</td><td>0 of 0</td>"
      "<td>could not connect to &#39;x&#39;</td></tr>\n",
      "<h2>Timelines</h2>\n<details><summary>List · 13 ms</summary>\n",
      "<tr class=\"failed\"><td>Attempt (failed)</td><td>0.50 ms</td><td>11 ms</td><td>87.3 %</td>"
      "<td></td></tr>\n",
      "<tr><td>&#160;&#160;Connect (reused connection)</td><td>1.00 ms</td><td>0.42 ms</td>"
      "<td>3.3 %</td><td>Address: 127.0.0.1:80; Body bytes: 12 B; Multiplexed: no</td></tr>\n",
      "<h2>Console</h2>\n<ul><li>LOG &lt;b&gt;</li><li>LOG two</li></ul>\n</body>\n</html>\n",
  };
  for (const std::string& part : parts) EXPECT_NE(page.find(part), std::string::npos) << part;
  // The page's policy starts from 'none' and opens only inline styles, so a script in it would not
  // run; the report must not contain one.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(HtmlReport, EdgesOfTheSummaryAndTimelines) {
  RunRecord run;
  run.id = run_id();
  RunResult r = result("R", 0, RunStatus::failed);
  r.response.emplace();
  r.response->status = 500;
  // Both assertions fail, so the detail cell joins them with a semicolon, and a missing expected
  // value leaves its place empty.
  r.assertions = {{"a", false, "1", "2", std::nullopt},
                  {"b", false, std::nullopt, "x", std::nullopt}};
  tl::Timeline zero;
  // The phase and the total are both zero. The share must come out as 0.0 %, not as the NaN that 0
  // / 0 would give.
  zero.phases = {phase(tl::PhaseKind::dns, 0, 0)};
  r.response->timing.timeline = zero;
  run.results = {r};
  const std::string page = HtmlReport::of(run);
  // A run without a name, start or environment gets the general title, the epoch and the words "no
  // environment".
  EXPECT_NE(page.find("<h1>Run report</h1>\n<p>Started 1970-01-01 00:00:00 UTC · Environment: no environment</p>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<th>Data</th>"), std::string::npos) << "a run without a data file has no data column";
  EXPECT_NE(page.find("<td>a: expected 1, got 2; b: expected , got x</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>0.0 %</td>"), std::string::npos);
  // No script ran, yet the console list is still written, just empty.
  EXPECT_NE(page.find("<ul></ul>"), std::string::npos);

  // Without any timeline the whole section goes, heading included.
  RunRecord bare;
  bare.results = {result("N", 0, RunStatus::errored)};
  EXPECT_EQ(HtmlReport::of(bare).find("Timelines"), std::string::npos);
}

TEST(HtmlReport, MillisecondsAndStatusClasses) {
  EXPECT_EQ(milliseconds(4.5), "4.50 ms");
  // The value before rounding picks the format: 9.999 is below 10, so it keeps two decimals and
  // becomes "10.00 ms", while larger values are rounded to whole milliseconds.
  EXPECT_EQ(milliseconds(9.999), "10.00 ms");
  EXPECT_EQ(milliseconds(120.4), "120 ms");
  // These two statuses do not occur in the fixed run, whose rows already cover passed, failed and
  // errored.
  EXPECT_EQ(status_class(RunStatus::running), "pending");
  EXPECT_EQ(status_class(RunStatus::cancelled), "skip");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::report
