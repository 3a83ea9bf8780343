// The "result" event's text, written straight from the result, against the value tree of the
// result's view trimmed as the event trims it: the same bytes for every kind of result.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "../../src/commands/runs/result_views.hpp"
#include "api_core/http/response.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/run.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

using api_core::run::RunResult;
using api_core::run::RunStatus;

// The event as it was made from the view's tree: no request body, no body text (a body with
// bytes marked truncated), no timeline.
std::string from_tree(RunResult result) {
  // On a mutable tree, operator[] adds a missing key as null, so the expected text names both
  // "request" and "response" even for a run that sent nothing.
  nlohmann::json v = api_app::commands::runs::view(std::move(result));
  if (v["request"].is_object()) v["request"]["body"] = "";
  if (v["response"].is_object()) {
    nlohmann::json& response = v["response"];
    if (response["body"].is_object()) {
      nlohmann::json& b = response["body"];
      b["text"] = "";
      // An empty body keeps the flag the view gave it. The twelve bytes of "hello\n\tworld" are
      // marked, since their text was just blanked.
      if (b.value("size", std::uint64_t{0}) > 0) b["truncated"] = true;
    }
    if (response.contains("timing") && response["timing"].is_object())
      response["timing"].erase("timeline");
  }
  // Compact, with non-ASCII left as UTF-8. The replace handler puts U+FFFD for invalid bytes where
  // the default would throw.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

api_core::http::message::Response response_with(std::vector<std::uint8_t> body) {
  api_core::http::message::Response response;
  response.status = 201;
  response.status_text = "Created";
  response.headers.append(api_core::http::headers::HeaderName::try_from("Content-Type").value(),
                          api_core::http::headers::HeaderValue::try_from("text/plain").value());
  response.body = api_core::http::body::Bytes{std::move(body)};
  // Seconds, then nanoseconds: 1'500'000 is the 1.5 ms the timeline gives as its total, and
  // 250'000 the 0.25 ms of its dns phase.
  response.timing.total = api_core::time::Duration{0, 1'500'000};
  response.timing.dns = api_core::time::Duration{0, 250'000};
  api_core::http::timeline::Timeline timeline;
  timeline.total_ms = api_core::http::timeline::Millis(1.5);
  timeline.phases.push_back(api_core::http::timeline::TimelinePhase::timed(
      api_core::http::timeline::PhaseKind::dns, api_core::http::timeline::Millis(0.1),
      api_core::http::timeline::Millis(0.25)));
  response.timing.timeline = std::move(timeline);
  return response;
}

// The base most cases copy before changing a part or two, with every optional part they rely on
// filled in.
RunResult full_result() {
  RunResult r;
  // Quotes need escaping in JSON, while the two- and three-byte UTF-8 characters must come through
  // unescaped.
  r.name = "Get \"orders\" \xc3\xa9\xe2\x82\xac";
  r.iteration = 3;
  r.status = RunStatus::failed;
  r.attempts = 2;
  r.duration = api_core::time::Duration{1, 234'000'000};
  api_core::http::message::Request request;
  request.method = api_core::http::method::Method::from("POST");
  request.url = "https://api.test/orders?q=a%20b";
  const std::string sent = "{\"a\":1}";
  request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(sent.begin(), sent.end())};
  r.request = request;
  const std::string body = "hello\n\tworld";
  r.response = response_with(std::vector<std::uint8_t>(body.begin(), body.end()));
  // One assertion with all its optional texts and one with none, so both the filled and the absent
  // form are compared.
  r.assertions = {{"status is 200", false, "200", "201", std::string("expected 200, got 201")},
                  {"has body", true, std::nullopt, std::nullopt, std::nullopt}};
  r.scripts.resize(2);
  r.scripts[0].console = {"first line", "tab\there"};
  r.scripts[1].console = {"\x01 control"};
  r.error = "The request failed: \"timeout\"";
  return r;
}

TEST(RunEventView, IsTheTextOfTheTrimmedViewForEveryKindOfResult) {
  std::vector<std::pair<std::string, RunResult>> cases;
  cases.emplace_back("full", full_result());
  {
    RunResult bare;
    bare.name = "nothing sent";
    bare.status = RunStatus::errored;
    bare.error = "Nothing was sent: the URL is empty";
    cases.emplace_back("no request, no response", bare);
  }
  {
    RunResult empty_body = full_result();
    // Size 0 is the one case where a response is present but from_tree does not set "truncated".
    empty_body.response = response_with({});
    empty_body.error.reset();
    empty_body.scripts.clear();
    cases.emplace_back("empty body", empty_body);
  }
  {
    RunResult binary = full_result();
    // 0x89, 0xff and 0xfe are not valid UTF-8 here, and there is a NUL in the middle.
    binary.response = response_with({0x89, 'P', 'N', 'G', 0xff, 0xfe, 0x00, 0x01, 'x', 'y'});
    binary.response->redirect_chain.push_back(api_core::http::message::RedirectHop{
        302, "/next", "https://api.test/orders", "POST", 12, {}});
    binary.response->remote_addr = "127.0.0.1:443";
    // Has to stay the fourth case: the hop check after the loop reads cases[3].
    cases.emplace_back("binary body", binary);
  }
  {
    RunResult protocol = full_result();
    // nlohmann::json keeps object keys sorted, so "b" is dumped before "messages" whatever the
    // order here.
    protocol.protocol_value = nlohmann::json{{"messages", {1, 2.5, "three"}}, {"b", nullptr}};
    protocol.response->timing.timeline.reset();
    cases.emplace_back("protocol value, no timeline", protocol);
  }
  {
    RunResult spooled = full_result();
    api_core::http::body::Spool spool;
    spool.preview = {'p', 'r', 'e'};
    // Far more than the three preview bytes, so a size taken from the preview would show up as a
    // difference.
    spool.len = 1'000'000;
    spool.path = "/nonexistent/body";
    spooled.response->body = spool;
    cases.emplace_back("spooled body", spooled);
  }
  for (const auto& [name, result] : cases) {
    // from_tree takes its argument by value and consumes that copy, leaving the result whole for
    // event_view. The texts are compared as strings, so key order and number format count too.
    const std::string expected = from_tree(result);
    EXPECT_EQ(api_app::commands::runs::event_view(result), expected) << name;
    const nlohmann::json event = nlohmann::json::parse(expected);
    if (event["response"].is_object()) {
      EXPECT_FALSE(event["response"]["timing"].contains("timeline")) << name;
    }
  }
  // The hop the binary case carries is in its event.
  EXPECT_EQ(nlohmann::json::parse(from_tree(cases[3].second))["response"]["hops"].size(), 1u);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
