// The HTML page of a flow run.

#include "api_test/flow_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace api_test::report {
namespace QUENLADE_FILE_ID {

namespace flow = api_test::flow;
namespace traced = api_test::flow::traced;
using api_core::run::RunStatus;

// Renders a hand-made trace with FlowReport::html and looks for exact pieces of the page, without
// running a flow. The helper makes the request results; leaving out the code leaves out the
// response, which the page shows as "no response". Names, URLs and values carry <, > or & so that
// missing escaping would show up in the pieces compared. The row numbers in those pieces tie each
// row to its entry's place in the trace.
api_core::run::RunResult result(std::string name, RunStatus status, std::optional<std::uint16_t> code) {
  api_core::run::RunResult r;
  r.name = std::move(name);
  r.status = status;
  api_core::http::message::Request sent;
  sent.method = api_core::http::method::Method::from("POST");
  sent.url = "http://127.0.0.1/login?a=<b>";
  r.request = sent;
  if (code) {
    api_core::http::message::Response response;
    response.status = *code;
    r.response = response;
  }
  // No whole seconds and 12,000,000 nanoseconds, which the page shows as 12 ms.
  r.duration = api_core::time::Duration{0, 12'000'000};
  return r;
}

TEST(FlowReport, OneNumberedRowPerEntryWithKeptValuesAndTheFirstFailure) {
  const api_core::uuid::Uuid id = api_core::uuid::Uuid::new_v4();
  auto failing = result("Check", RunStatus::failed, std::nullopt);
  // Both assertions fail, yet the page gives the message of the first alone; the second's text is
  // looked for later to prove it absent.
  failing.assertions = {{"Status equals 200", false, "200", std::nullopt, "expected 200"},
                        {"second", false, std::nullopt, std::nullopt, "not shown"}};
  // Eight entries give rows 1 to 8. Rows for kept values and for a failure message have an empty
  // number cell, so they do not shift the count. An item's index starts at 0 but shows as "Item
  // 1".
  const std::vector<flow::Traced> trace = {
      traced::Request{id, 0, result("Login", RunStatus::passed, 200), {{"token", "t<1>"}}},
      traced::Branch{id, 0, {"role", flow::Op::not_equals, "admin"}, false, std::nullopt},
      traced::Loop{id, 0, "users", "user", 3},
      traced::Item{id, 1, 0, {"user", "a&b"}},
      traced::Set{id, 1, {"seen", "yes"}},
      traced::Delay{id, 1, 250},
      traced::Request{id, 1, failing, {}},
      traced::Stopped{"The flow stopped: Check failed."},
  };
  // A cancelled run reads "Stopped", and the totals count request results: Login passed and Check
  // failed.
  const std::string page = FlowReport::html("Sign <in>", std::nullopt, RunStatus::cancelled, trace);
  const char* expected[] = {
      "<title>Sign &lt;in&gt; flow run</title>",
      "<h1>Sign &lt;in&gt;</h1>",
      "<p><span class=\"skip\">Stopped</span>. 1 passed · 1 failed · no environment</p>",
      "<tr><td class=\"num\">1</td><td>POST Login <span class=\"url\">http://127.0.0.1/login?a=&lt;b&gt;</span></td><td class=\"pass\">Passed (200) · 12 ms</td></tr>",
      "<tr><td></td><td colspan=\"2\"><span class=\"var\">token</span> = <span class=\"val\">t&lt;1&gt;</span></td></tr>",
      "<tr><td class=\"num\">2</td><td>If role does not equal admin</td><td class=\"pending\">Else · not set</td></tr>",
      "<tr><td class=\"num\">3</td><td>For each user in users</td><td class=\"pending\">3 items</td></tr>",
      "<tr><td class=\"num\">4</td><td>Item 1</td><td class=\"pending\"><span class=\"var\">user</span> = <span class=\"val\">a&amp;b</span></td></tr>",
      "<tr><td class=\"num\">5</td><td>Set seen</td><td class=\"pending\">yes</td></tr>",
      "<tr><td class=\"num\">6</td><td>Delay</td><td class=\"pending\">250 ms</td></tr>",
      "<td class=\"fail\">Failed (no response) · 12 ms</td></tr>",
      "<tr><td></td><td colspan=\"2\" class=\"fail\">expected 200</td></tr>",
      "<tr><td class=\"num\">8</td><td>Stopped</td><td class=\"fail\">The flow stopped: Check failed.</td></tr>",
  };
  for (const char* part : expected) EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  EXPECT_EQ(page.find("not shown"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  // An empty trace still gives the summary line, now with the environment's name and both totals
  // at 0.
  const std::string passed = FlowReport::html("F", "Staging", RunStatus::passed, {});
  EXPECT_NE(passed.find("<span class=\"pass\">Passed</span>. 0 passed · 0 failed · Staging</p>"),
            std::string::npos);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::report
