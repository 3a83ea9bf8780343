// Past collection runs through the command entry: the list, one run with its results, one
// result, and the three exports (JUnit checked against the format's schema, pretty JSON, HTML
// without script), with the workspace's secret values masked in every export.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "api_app/store/runs.hpp"
#include "api_core/http/body.hpp"
#include "command_fixture.hpp"
#include "junit_schema.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace runs = api_app::store::runs;
using api_core::run::RunStatus;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;
using json = nlohmann::json;

constexpr std::string_view kSecret = "s3cr3t-token-value";

Uuid id(std::string_view text) {
  return *Uuid::parse(text);
}

const Uuid kCollection = id("11111111-0000-4000-8000-000000000001");
const Uuid kRequest = id("22222222-0000-4000-8000-000000000002");

runs::RunSummary summary(Uuid run, std::string name, std::int64_t second) {
  runs::RunSummary s;
  s.id = run;
  s.collection_id = kCollection;
  s.name = std::move(name);
  s.environment_name = "Staging";
  s.started_at = OffsetDateTime::from_unix_nanos(second * 1'000'000'000);
  s.iterations = 2;
  s.planned = 2;
  return s;
}

// A result whose response echoes the secret in a header and the body.
api_core::run::RunResult echoed(std::uint64_t iteration, bool pass) {
  api_core::run::RunResult r;
  r.request_id = kRequest;
  r.name = "Get <order>";
  r.iteration = iteration;
  r.status = pass ? RunStatus::passed : RunStatus::failed;
  api_core::http::message::Request request;
  request.url = std::string("http://127.0.0.1/echo?token=") + std::string(kSecret);
  r.request = request;
  api_core::http::message::Response response;
  response.status = pass ? 200 : 500;
  response.status_text = "OK";
  const std::string body = std::string("{\"token\":\"") + std::string(kSecret) + "\"}";
  response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  r.response = response;
  if (!pass) r.assertions = {{"status is 200", false, "200", "500", std::nullopt}};
  r.scripts.resize(1);
  r.scripts[0].console = {"LOG saw " + std::string(kSecret)};
  return r;
}

struct RunsApp : StoreApp {
  const Uuid finished = id("33333333-0000-4000-8000-000000000003");
  const Uuid running = id("44444444-0000-4000-8000-000000000004");
  const Uuid odd = id("55555555-0000-4000-8000-000000000005");

  RunsApp() { fill(); }

  void fill() {
    ASSERT_TRUE(secrets->set("token-key", kSecret).has_value());
    api_core::model::environment::Environment environment;
    environment.id = id("66666666-0000-4000-8000-000000000006");
    environment.name = "Staging";
    environment.variables = {{"token", api_core::vars::value::Secret{"token-key"}, true}};
    ASSERT_TRUE(wait(app->store.save_environment(environment)).has_value());
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(finished, "Orders", 10))).has_value());
    ASSERT_TRUE(wait(runs::insert_result(app->store, finished, 0, echoed(0, true))).has_value());
    ASSERT_TRUE(wait(runs::insert_result(app->store, finished, 1, echoed(1, false))).has_value());
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(running, "Orders", 20))).has_value());
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(odd, "a/b: c", 5))).has_value());
    const OffsetDateTime end = OffsetDateTime::from_unix_nanos(30'000'000'000);
    ASSERT_TRUE(wait(runs::finish_run(app->store, finished, RunStatus::failed, end)).has_value());
    ASSERT_TRUE(wait(runs::finish_run(app->store, odd, RunStatus::passed, end)).has_value());
  }
};

TEST(RunCommands, ListGetAndOneResult) {
  RunsApp s;
  const json listed = s.ok("runs_list", json::object());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], s.running.to_string());
  EXPECT_EQ(listed[0]["status"], "running");
  EXPECT_EQ(listed[0]["finished_at"], nullptr);
  EXPECT_EQ(listed[1]["passed"], 1);
  EXPECT_EQ(listed[1]["failed"], 1);
  EXPECT_EQ(listed[1]["started_at"], "1970-01-01T00:00:10Z");
  EXPECT_EQ(s.ok("runs_list", {{"collection_id", Uuid::new_v4().to_string()}}), json::array());

  const json got = s.ok("run_get", {{"id", s.finished.to_string()}});
  EXPECT_EQ(got["summary"]["name"], "Orders");
  ASSERT_EQ(got["results"].size(), 2u);
  const json& second = got["results"][1];
  EXPECT_EQ(second["iteration"], 1);
  EXPECT_EQ(second["request_id"], kRequest.to_string());
  EXPECT_EQ(second["status"], "failed");
  EXPECT_EQ(second["response"]["status"], 500);
  EXPECT_EQ(second["tests"][0]["name"], "status is 200");
  EXPECT_EQ(second["console"], json::array({"LOG saw " + std::string(kSecret)}));
  EXPECT_EQ(second["error"], nullptr);

  const json one = s.ok(
      "run_result_get",
      {{"id", s.finished.to_string()}, {"iteration", 1}, {"request_id", kRequest.to_string()}});
  EXPECT_EQ(one, second);
  EXPECT_EQ(s.fails("run_result_get", {{"id", s.finished.to_string()},
                                       {"iteration", 7},
                                       {"request_id", kRequest.to_string()}}),
            wire("not_found", "The result does not exist."));
  EXPECT_EQ(s.fails("run_get", {{"id", Uuid::new_v4().to_string()}}),
            wire("not_found", "The run does not exist."));
}

TEST(RunCommands, ExportsMaskSecretsInEveryFormat) {
  RunsApp s;
  api_engine::loopback::TempDir dir;
  const json junit = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "junit"}});
  EXPECT_EQ(junit["file_name"], "Orders run.xml");
  EXPECT_EQ(junit["notes"], json::array());
  const std::string xml = junit["content"];
  EXPECT_EQ(api_engine::loopback::junit_schema_errors(dir, xml), "") << xml;
  EXPECT_NE(xml.find("Get &lt;order&gt; (iteration 2)"), std::string::npos);

  const json report = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "json"}});
  EXPECT_EQ(report["file_name"], "Orders run.json");
  const std::string pretty = report["content"];
  EXPECT_TRUE(pretty.starts_with("{\n  \"results\": [")) << pretty.substr(0, 40);
  const json parsed = json::parse(pretty);
  EXPECT_EQ(parsed["summary"]["id"], s.finished.to_string());
  EXPECT_NE(pretty.find("********"), std::string::npos);

  const json html = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "html"}});
  EXPECT_EQ(html["file_name"], "Orders run.html");
  const std::string page = html["content"];
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<li>LOG saw ********</li>"), std::string::npos);

  for (const std::string& text : {xml, pretty, page})
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  // The stored rows keep what the run saw; only what leaves is masked.
  const json got = s.ok("run_get", {{"id", s.finished.to_string()}});
  EXPECT_NE(got.dump().find(kSecret), std::string::npos);

  EXPECT_EQ(s.ok("run_export", {{"id", s.odd.to_string()}, {"format", "json"}})["file_name"],
            "a-b- c run.json");
}

TEST(RunCommands, ARunningOrMissingRunIsNotExported) {
  RunsApp s;
  for (const char* format : {"junit", "json", "html"}) {
    EXPECT_EQ(s.fails("run_export", {{"id", s.running.to_string()}, {"format", format}}),
              wire("invalid", "The run has not finished; export it when it ends."));
  }
  EXPECT_EQ(s.fails("run_export", {{"id", Uuid::new_v4().to_string()}, {"format", "html"}}),
            wire("not_found", "The run does not exist."));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
