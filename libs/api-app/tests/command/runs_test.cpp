// Past collection runs through the command entry: the list, one run with its results, its
// results a page of rows at a time, one result, and the three exports (JUnit checked against the
// format's schema, pretty JSON, HTML without script), with the workspace's secret values masked
// in every export.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "api_app/store/runs.hpp"
#include "api_core/http/body.hpp"
#include "api_core/json/document.hpp"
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

// The tests trace this one value. fill() puts it in the secret store, echoed() plants it in a
// request URL, a response body and a console line, and the export test searches the exported texts
// for it.
constexpr std::string_view kSecret = "s3cr3t-token-value";

// Dereferences the parse result unchecked, so it takes well-formed UUID literals; a malformed one
// would be undefined behaviour, not a test failure.
Uuid id(std::string_view text) {
  return *Uuid::parse(text);
}

const Uuid kCollection = id("11111111-0000-4000-8000-000000000001");
const Uuid kRequest = id("22222222-0000-4000-8000-000000000002");

// Builds a run as it looks when it starts. The status is left at its default, which the list shows
// as running until finish_run is called for the run.
runs::RunSummary summary(Uuid run, std::string name, std::int64_t second) {
  runs::RunSummary s;
  s.id = run;
  s.collection_id = kCollection;
  s.name = std::move(name);
  s.environment_name = "Staging";
  // The argument counts whole seconds since the Unix epoch and is scaled to nanoseconds, so second
  // 10 becomes 10'000'000'000 and reads back as 1970-01-01T00:00:10Z.
  s.started_at = OffsetDateTime::from_unix_nanos(second * 1'000'000'000);
  s.iterations = 2;
  s.planned = 2;
  return s;
}

// A result whose response echoes the secret in a header and the body.
api_core::run::RunResult echoed(std::uint64_t iteration, bool pass) {
  // The iteration is counted from zero here and in run_get, while the JUnit export writes it from
  // one, so iteration 1 appears there as "(iteration 2)".
  api_core::run::RunResult r;
  r.request_id = kRequest;
  // The angle brackets make the name one that an XML export has to escape.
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
  // Only a failed result carries an assertion. The last member is the message, left empty here
  // because the values 200 and 500 tell what differed.
  if (!pass) r.assertions = {{"status is 200", false, "200", "500", std::nullopt}};
  r.scripts.resize(1);
  r.scripts[0].console = {"LOG saw " + std::string(kSecret)};
  return r;
}

// A store app seeded with three runs: finished (start at 10 s, one passed and one failed result),
// running (start at 20 s, no results, never ended) and odd (start at 5 s, a name with characters
// that file names can't hold). The list test relies on these start times for its order.
struct RunsApp : StoreApp {
  const Uuid finished = id("33333333-0000-4000-8000-000000000003");
  const Uuid running = id("44444444-0000-4000-8000-000000000004");
  const Uuid odd = id("55555555-0000-4000-8000-000000000005");

  // The seeding sits in a void method because the ASSERT macros expand to a return statement,
  // which a constructor can't use this way. A failed assertion therefore ends fill() early, but
  // the test body still runs.
  RunsApp() { fill(); }

  void fill() {
    // The environment variable saved below holds the key token-key, not the value, so both the
    // stored secret and the variable are needed for the value to count as a workspace secret.
    // Nothing here makes the environment active.
    ASSERT_TRUE(secrets->set("token-key", kSecret).has_value());
    api_core::model::environment::Environment environment;
    environment.id = id("66666666-0000-4000-8000-000000000006");
    environment.name = "Staging";
    environment.variables = {{"token", api_core::vars::value::Secret{"token-key"}, true}};
    ASSERT_TRUE(wait(app->store.save_environment(environment)).has_value());
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(finished, "Orders", 10))).has_value());
    // The number before the result is its position in the run. These two land at 0 and 1, which is
    // the order run_get returns them in.
    ASSERT_TRUE(wait(runs::insert_result(app->store, finished, 0, echoed(0, true))).has_value());
    ASSERT_TRUE(wait(runs::insert_result(app->store, finished, 1, echoed(1, false))).has_value());
    // This run gets no finish_run call, so it keeps the status running and a null finished_at.
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(running, "Orders", 20))).has_value());
    ASSERT_TRUE(wait(runs::insert_run(app->store, summary(odd, "a/b: c", 5))).has_value());
    // The end, at 30 s, lies after the starts of both runs that are finished here (10 s and 5 s).
    const OffsetDateTime end = OffsetDateTime::from_unix_nanos(30'000'000'000);
    ASSERT_TRUE(wait(runs::finish_run(app->store, finished, RunStatus::failed, end)).has_value());
    ASSERT_TRUE(wait(runs::finish_run(app->store, odd, RunStatus::passed, end)).has_value());
  }
};

TEST(RunCommands, ListGetAndOneResult) {
  RunsApp s;
  // The newest start comes first: running (20 s), finished (10 s), then odd (5 s). The indexes
  // below depend on that order.
  const json listed = s.ok("runs_list", json::object());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], s.running.to_string());
  EXPECT_EQ(listed[0]["status"], "running");
  EXPECT_EQ(listed[0]["finished_at"], nullptr);
  EXPECT_EQ(listed[1]["passed"], 1);
  EXPECT_EQ(listed[1]["failed"], 1);
  EXPECT_EQ(listed[1]["started_at"], "1970-01-01T00:00:10Z");
  // A collection without runs gives an empty list and no error.
  EXPECT_EQ(s.ok("runs_list", {{"collection_id", Uuid::new_v4().to_string()}}), json::array());

  const json got = s.ok("run_get", {{"id", s.finished.to_string()}});
  EXPECT_EQ(got["summary"]["name"], "Orders");
  ASSERT_EQ(got["results"].size(), 2u);
  // Position 1 holds echoed(1, false), the failed result.
  const json& second = got["results"][1];
  EXPECT_EQ(second["iteration"], 1);
  EXPECT_EQ(second["request_id"], kRequest.to_string());
  EXPECT_EQ(second["status"], "failed");
  EXPECT_EQ(second["response"]["status"], 500);
  EXPECT_EQ(second["tests"][0]["name"], "status is 200");
  // run_get hands out the console line with the secret in it; masking belongs to the exports.
  EXPECT_EQ(second["console"], json::array({"LOG saw " + std::string(kSecret)}));
  EXPECT_EQ(second["error"], nullptr);

  const json one = s.ok(
      "run_result_get",
      {{"id", s.finished.to_string()}, {"iteration", 1}, {"request_id", kRequest.to_string()}});
  // Comparing with the run_get entry keeps the two commands' views of a result identical, member
  // for member.
  EXPECT_EQ(one, second);
  // The run exists but has no iteration 7, so the message speaks of the result and not of the run.
  EXPECT_EQ(s.fails("run_result_get", {{"id", s.finished.to_string()},
                                       {"iteration", 7},
                                       {"request_id", kRequest.to_string()}}),
            wire("not_found", "The result does not exist."));
  EXPECT_EQ(s.fails("run_get", {{"id", Uuid::new_v4().to_string()}}),
            wire("not_found", "The run does not exist."));
}

// What a row of run_rows shows of a result's view from run_get.
json row_of_view(const json& view) {
  // Built from the run_get view, so the expected row follows that view. Rows are compared as whole
  // objects, which means a member missing here, such as console, must be missing from a row too.
  json row = {{"error", view["error"]},       {"iteration", view["iteration"]},
              {"name", view["name"]},         {"request_id", view["request_id"]},
              {"status", view["status"]},     {"tests", view["tests"]},
              {"response", nullptr}};
  // A result without a response keeps the null set above; otherwise the response shrinks to its
  // status and duration, without the body.
  if (!view["response"].is_null())
    row["response"] = {{"status", view["response"]["status"]},
                       {"duration_ms", view["response"]["duration_ms"]}};
  return row;
}

// Results of every shape a row shows: with and without a response, an error, failed tests with
// and without what they compared, a name that needs escapes, and a saved body of 300 KB that no
// row carries.
std::vector<api_core::run::RunResult> assorted() {
  // The tests pick entries by index: 0 and 1 are echoed results, 2 is the refused one, 3 has the
  // large body, and 4 is echoed again. Adding an entry in the middle would shift what they check.
  std::vector<api_core::run::RunResult> out = {echoed(0, true), echoed(0, false)};
  api_core::run::RunResult refused;
  refused.request_id = kRequest;
  refused.name = "Ping \"quoted\" \u00e9\\";
  refused.iteration = 1;
  refused.status = RunStatus::errored;
  refused.error = "Connection refused";
  // Durations are a pair of seconds and nanoseconds, so this one is 2.345 s.
  refused.duration = {2, 345'000'000};
  out.push_back(refused);
  api_core::run::RunResult large = echoed(1, false);
  large.response->body =
      api_core::http::body::Bytes{std::vector<std::uint8_t>(300'000, static_cast<std::uint8_t>('z'))};
  // 7.9 ms, chosen between two whole milliseconds: the row test expects duration_ms 7, so the
  // fraction is cut off and not rounded.
  large.duration = {0, 7'900'000};
  // The failed test has a message but no compared values, and the passed one has none of the
  // three.
  large.assertions = {{"has items", false, std::nullopt, std::nullopt, "items is missing"},
                      {"is fast", true, std::nullopt, std::nullopt, std::nullopt}};
  out.push_back(large);
  out.push_back(echoed(2, true));
  return out;
}

// A document put in the store as it is, bypassing the writer.
void put_document(const StoreApp& s, Uuid run, int position, const std::string& document) {
  // Opens a second connection to the app's own database file, so a document the writer would never
  // produce can be stored.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((s.dir / "quenlade.db").string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO run_results VALUES (?, ?, 0, ?)", -1, &st, nullptr),
            SQLITE_OK);
  const std::string id = run.to_string();
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and the length -1 makes it read
  // up to the terminating NUL. Parameter numbers start at 1.
  sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, position);
  sqlite3_bind_text(st, 3, document.c_str(), -1, SQLITE_TRANSIENT);
  // A non-fatal check, so the statement and the connection are still released below when the
  // insert fails.
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(RunCommands, RowsArePagesOfTheResultsAsTheirViewsShowThem) {
  RunsApp s;
  const Uuid run = id("77777777-0000-4000-8000-000000000007");
  ASSERT_TRUE(s.wait(runs::insert_run(s.app->store, summary(run, "Assorted", 40))).has_value());
  ASSERT_TRUE(s.wait(runs::insert_results(s.app->store, run, 0, assorted())).has_value());
  const json whole = s.ok("run_get", {{"id", run.to_string()}});
  ASSERT_EQ(whole["results"].size(), 5u);

  json rows = json::array();
  std::vector<bool> more;
  // Offsets 0, 2 and 4 over five results give pages of 2, 2 and 1 rows.
  for (int offset = 0; offset < 6; offset += 2) {
    const json page = s.ok("run_rows", {{"id", run.to_string()}, {"offset", offset}, {"limit", 2}});
    EXPECT_EQ(page["offset"], offset);
    EXPECT_EQ(page["summary"], whole["summary"]);
    more.push_back(page["more"].get<bool>());
    for (const json& row : page["rows"]) rows.push_back(row);
  }
  // The last page holds the one remaining row, so it alone reports that nothing follows.
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], row_of_view(whole["results"][i])) << i;
  EXPECT_EQ(rows[2]["response"], nullptr);
  // This is the large result: the body is left out and 7.9 ms shows as 7.
  EXPECT_EQ(rows[3]["response"], json({{"duration_ms", 7}, {"status", 500}}));
  EXPECT_EQ(rows[3]["tests"][0]["message"], "items is missing");

  // The whole run in one page, and pages past its end.
  const json all = s.ok("run_rows", {{"id", run.to_string()}, {"limit", 500}});
  // The call leaves out the offset, which then starts at the first row, and asks for 500, the
  // largest page allowed.
  EXPECT_EQ(all["rows"], rows);
  EXPECT_FALSE(all["more"].get<bool>());
  // Offset 5 is the first place past the end of five results and 1'000'000 is far beyond it; both
  // give an empty page, not an error.
  for (int offset : {5, 1'000'000}) {
    const json past = s.ok("run_rows", {{"id", run.to_string()}, {"offset", offset}, {"limit", 3}});
    EXPECT_EQ(past["rows"], json::array());
    EXPECT_FALSE(past["more"].get<bool>());
  }
  // Whole, a row is the result's view, found by its place in the run.
  const json opened =
      s.ok("run_rows", {{"id", run.to_string()}, {"offset", 3}, {"limit", 2}, {"whole", true}});
  // Offset 3 with limit 2 reaches exactly the end of the run, so more is false below although the
  // page is full.
  EXPECT_EQ(opened["rows"], json::array({whole["results"][3], whole["results"][4]}));
  EXPECT_EQ(opened["rows"][0]["response"]["body"]["text"].get<std::string>().size(), 300'000u);
  EXPECT_FALSE(opened["more"].get<bool>());
  EXPECT_EQ(opened["summary"], whole["summary"]);

  // A run still going has the rows stored so far, with its summary as it stands.
  const json going = s.ok("run_rows", {{"id", s.running.to_string()}, {"limit", 10}});
  EXPECT_EQ(going["summary"]["status"], "running");
  EXPECT_EQ(going["rows"], json::array());
}

TEST(RunCommands, RowsReadOtherFormsWholeAndRefuseWhatDoesNotRead) {
  RunsApp s;
  const Uuid run = id("88888888-0000-4000-8000-000000000008");
  ASSERT_TRUE(s.wait(runs::insert_run(s.app->store, summary(run, "Forms", 50))).has_value());
  // The record forms as arrays, which the result's reader takes too.
  api_core::run::RunResult failed = assorted()[3];
  // Starts from what the writer produces and changes single members, so the document stays valid
  // apart from the forms under test.
  json arrays = json::parse(api_core::json::to_compact(failed).value());
  // The same 7.9 ms as in assorted(), given as a bare array of seconds and nanoseconds.
  arrays["duration"] = json::array({0, 7'900'000});
  arrays["assertions"][0] = json::array({"has items", false, nullptr, nullptr, "items is missing"});
  put_document(s, run, 0, arrays.dump());
  // Members in another order (a value tree writes them by name), and one that no reader knows.
  json reordered = json::parse(api_core::json::to_compact(assorted()[2]).value());
  reordered["later"] = {{"x", 1}};
  put_document(s, run, 1, reordered.dump());
  const json whole = s.ok("run_get", {{"id", run.to_string()}});
  const json page = s.ok("run_rows", {{"id", run.to_string()}, {"limit", 5}});
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0], row_of_view(whole["results"][0]));
  EXPECT_EQ(page["rows"][1], row_of_view(whole["results"][1]));

  // A document that is no result fails the page as it fails the whole run's read.
  put_document(s, run, 2, R"({"name": 1})");
  // The exact text is kept because run_rows has to fail with the same message as run_get.
  const std::string broken = s.fails("run_get", {{"id", run.to_string()}});
  EXPECT_NE(broken.find("storage"), std::string::npos) << broken;
  EXPECT_EQ(s.fails("run_rows", {{"id", run.to_string()}, {"limit", 5}}), broken);
  // The rows before it still read.
  EXPECT_EQ(s.ok("run_rows", {{"id", run.to_string()}, {"limit", 2}})["rows"], page["rows"]);

  // 0 and 501 lie just outside both ends of the accepted range.
  for (int limit : {0, 501})
    EXPECT_EQ(s.fails("run_rows", {{"id", run.to_string()}, {"limit", limit}}),
              wire("invalid", "A page of results holds from 1 to 500 results."));
  // The stored run contains the broken document, yet the answer is about the limit, so the limit
  // is checked before any document is read.
  EXPECT_EQ(s.fails("run_rows", {{"id", run.to_string()}, {"limit", 11}, {"whole", true}}),
            wire("invalid", "A page of whole results holds from 1 to 10 results."));
  // Limit 5 is allowed for whole rows and reaches the broken document at position 2.
  EXPECT_EQ(s.fails("run_rows", {{"id", run.to_string()}, {"limit", 5}, {"whole", true}}), broken);
  // Unlike the offset, the limit has no default.
  EXPECT_EQ(s.fails("run_rows", {{"id", run.to_string()}}),
            wire("invalid", "The arguments for run_rows are not valid: missing field `limit`."));
  EXPECT_EQ(s.fails("run_rows", {{"id", Uuid::new_v4().to_string()}, {"limit", 5}}),
            wire("not_found", "The run does not exist."));
}

TEST(RunCommands, ExportsMaskSecretsInEveryFormat) {
  RunsApp s;
  api_engine::loopback::TempDir dir;
  const json junit = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "junit"}});
  EXPECT_EQ(junit["file_name"], "Orders run.xml");
  // This run gives the export nothing to remark on.
  EXPECT_EQ(junit["notes"], json::array());
  const std::string xml = junit["content"];
  // An empty string means the schema check found no errors; otherwise the message prints the whole
  // document.
  EXPECT_EQ(api_engine::loopback::junit_schema_errors(dir, xml), "") << xml;
  // Shows the escaped brackets and the iteration counted from one.
  EXPECT_NE(xml.find("Get &lt;order&gt; (iteration 2)"), std::string::npos);

  const json report = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "json"}});
  EXPECT_EQ(report["file_name"], "Orders run.json");
  const std::string pretty = report["content"];
  EXPECT_TRUE(pretty.starts_with("{\n  \"results\": [")) << pretty.substr(0, 40);
  const json parsed = json::parse(pretty);
  EXPECT_EQ(parsed["summary"]["id"], s.finished.to_string());
  // The mask stands where the value was, which shows the text was replaced and not just dropped.
  EXPECT_NE(pretty.find("********"), std::string::npos);

  const json html = s.ok("run_export", {{"id", s.finished.to_string()}, {"format", "html"}});
  EXPECT_EQ(html["file_name"], "Orders run.html");
  const std::string page = html["content"];
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<li>LOG saw ********</li>"), std::string::npos);

  // The URL, the body and the console line each held the value, so one unmasked place in one
  // format is enough to fail here.
  for (const std::string& text : {xml, pretty, page})
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  // The stored rows keep what the run saw; only what leaves is masked.
  const json got = s.ok("run_get", {{"id", s.finished.to_string()}});
  EXPECT_NE(got.dump().find(kSecret), std::string::npos);

  // The slash and the colon each become a hyphen and the space stays, so "a/b: c" turns into "a-b-
  // c".
  EXPECT_EQ(s.ok("run_export", {{"id", s.odd.to_string()}, {"format", "json"}})["file_name"],
            "a-b- c run.json");
}

TEST(RunCommands, ARunningOrMissingRunIsNotExported) {
  RunsApp s;
  // The refusal doesn't depend on the format.
  for (const char* format : {"junit", "json", "html"}) {
    EXPECT_EQ(s.fails("run_export", {{"id", s.running.to_string()}, {"format", format}}),
              wire("invalid", "The run has not finished; export it when it ends."));
  }
  EXPECT_EQ(s.fails("run_export", {{"id", Uuid::new_v4().to_string()}, {"format", "html"}}),
            wire("not_found", "The run does not exist."));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
