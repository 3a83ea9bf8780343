// The flow commands through the command entry: documents kept, listed, upgraded and refused;
// runs against nginx with their step rows, events, views, cancels and exports; pruning; and a
// delete that leaves no live run of its flow. Stored rows are read and written with SQLite
// itself.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api_app/commands/flows.hpp"
#include "api_app/store/flows.hpp"
#include "../store/store_fixture.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/time.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace flows = api_app::commands::flows;
using api_core::run::RunStatus;
using api_core::uuid::Uuid;
using json = nlohmann::json;

// The plain value of a secret variable. Tests look for it in stored rows and exported files, where
// finding it means the masking failed.
constexpr std::string_view kToken = "s3cr3t-flow-token";

// A GET step that expects status 200; `authorization`, when given, goes out as that header.
json get_step(std::string name, std::string url, json extract = json::array(),
              std::optional<std::string> authorization = std::nullopt) {
  api_core::model::tree::RequestNode node;
  node.id = Uuid::new_v4();
  node.name = name;
  node.request.name = std::move(name);
  node.request.url = std::move(url);
  node.request.method = api_core::http::method::Method::from("GET");
  if (authorization)
    node.request.headers.append(api_core::http::headers::HeaderName::literal("Authorization"),
                                api_core::http::headers::HeaderValue::literal_bytes(*authorization));
  api_core::model::assertion::Assertion status;
  status.expected = "200";
  node.assertions.push_back(status);
  return {{"step", "request"}, {"node", *api_core::json::to_value(node)}, {"extract", std::move(extract)}};
}

json set_step(std::string name, std::string value) {
  return {{"step", "set-variable"}, {"name", std::move(name)}, {"value", std::move(value)}};
}

json delay_step(std::uint64_t ms) { return {{"step", "delay"}, {"duration_ms", ms}}; }

Uuid id_of(const json& v) { return *Uuid::parse(v["id"].get<std::string>()); }

// An app with a store, an nginx to send requests to and a subscription to flow events. Tests build
// a flow with flow(), start it with start() and read its events with next() or until_finished();
// sql() and step_rows() look past the commands at what was stored.
struct FlowApp : StoreApp {
  // Declared before nginx, which is constructed on it and, as members are destroyed in reverse
  // order, is gone before the directory.
  api_engine::loopback::TempDir peer_dir;
  api_engine::loopback::Nginx nginx{peer_dir};
  // Subscribed while the fixture is built, before a test can start a run, so that the first events
  // of a run are not missed.
  api_runtime::BroadcastReceiver<flows::FlowEvent> events = app->flows->subscribe();

  // A stored flow with these steps; its id.
  Uuid flow(std::string name, json steps, json variables = json::object()) {
    // flow_create takes just a name and makes an empty flow; the steps and variables go in with an
    // update that carries the id it returned.
    const json created = ok("flow_create", {{"name", name}});
    json document = {{"id", created["id"]}, {"name", name}, {"variables", std::move(variables)},
                     {"steps", std::move(steps)}};
    ok("flow_update", {{"flow", std::move(document)}});
    return id_of(created);
  }

  // The command answers when the run starts, not when it ends, hence the running status and no
  // finish time. The checks are EXPECT because ASSERT needs a void function; an answer that is not
  // an object gives a default id.
  Uuid start(Uuid flow_id, std::optional<Uuid> environment = std::nullopt) {
    json args = {{"id", flow_id.to_string()}};
    if (environment) args["environment_id"] = environment->to_string();
    const json summary = ok("flow_run", std::move(args));
    EXPECT_EQ(summary["status"], "running");
    EXPECT_EQ(summary["finished_at"], nullptr);
    return summary.is_object() ? id_of(summary) : Uuid{};
  }

  // The next event of `run`, other runs' skipped; none after ten seconds.
  std::optional<flows::FlowEvent> next(Uuid run) {
    // Events that are skipped are consumed: with two runs live, waiting on one loses what the
    // other has sent by then. The ten seconds start anew for each event, so they bound the silence
    // and not the whole wait.
    for (;;) {
      auto receiving = api_runtime::timeout(std::chrono::seconds(10), events.receive());
      auto got = runtime().block_on(std::move(receiving));
      if (!got || !*got || !**got) return std::nullopt;
      flows::FlowEvent event = std::move(***got);
      if (event.run_id == run) return event;
    }
  }

  // The kinds of the run's step events up to its finished event, and its final summary.
  std::pair<std::vector<std::string>, flows::FlowSummary> until_finished(Uuid run) {
    // Reads on from the current place in the stream: step events already taken with next() are not
    // in the list.
    std::vector<std::string> kinds;
    while (auto event = next(run)) {
      if (auto* finished = std::get_if<flows::FlowFinished>(&event->event))
        return {kinds, finished->summary};
      const auto& step = std::get<flows::StepFinished>(event->event).step;
      // Indexed by the alternative that the trace holds, so the words must stay in the order of
      // that variant's alternatives.
      static constexpr const char* kWords[] = {"request", "branch", "loop", "item",
                                               "set",     "delay",  "stopped"};
      kinds.push_back(kWords[step.trace.index()]);
    }
    ADD_FAILURE() << "the run did not finish";
    return {kinds, {}};
  }

  // Runs a statement on the store's database; with `each`, reads its rows.
  void sql(const std::string& statement, const std::function<void(sqlite3_stmt*)>& each = {}) {
    // Opens its own connection to the file that the app is using. Rows are handed to a callback
    // because ASSERT works only in functions that return void.
    sqlite3* db = nullptr;
    const std::string path = (dir / "quenlade.db").string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      if (each) each(st);
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  // passed is empty for a step that has nothing to pass or fail, such as a branch or a set.
  struct StepRow {
    std::optional<bool> passed;
    std::string document;
  };
  std::vector<StepRow> step_rows(Uuid run) {
    std::vector<StepRow> out;
    // Without an order SQLite may return the rows in any sequence, and the tests compare them by
    // index.
    sql("SELECT passed, document FROM flow_run_steps WHERE run_id = '" + run.to_string() +
            "' ORDER BY position",
        [&](sqlite3_stmt* st) {
          std::optional<bool> passed;
          // SQLite reads a NULL as 0 through the integer call, so without the type check a step
          // with no outcome would look failed.
          if (sqlite3_column_type(st, 0) != SQLITE_NULL) passed = sqlite3_column_int(st, 0) != 0;
          // The text is copied into a string here, since SQLite's pointer holds only until the
          // next step of the statement.
          out.push_back({passed, reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
        });
    return out;
  }
};

TEST(FlowDocuments, CreateUpdateGetAndListKeepTheFlowAsWritten) {
  FlowApp s;
  // The name is trimmed before it is checked, so spaces and a tab count as no name.
  EXPECT_EQ(s.fails("flow_create", {{"name", " \t "}}), wire("invalid", "The flow has no name."));
  const json created = s.ok("flow_create", {{"name", "  Checkout  "}});
  EXPECT_EQ(created["name"], "Checkout");
  EXPECT_EQ(created["steps"], json::array());
  EXPECT_EQ(created["variables"], json::object());

  json document = {{"id", created["id"]},
                   {"name", " checkout "},
                   {"variables", {{"user", "ada"}}},
                   {"steps", json::array({set_step("a", "{{user}}"), delay_step(5)})}};
  const json entry = s.ok("flow_update", {{"flow", document}});
  EXPECT_EQ(entry["id"], created["id"]);
  EXPECT_EQ(entry["name"], "checkout");
  EXPECT_TRUE(entry["updated_at"].is_string());
  const json got = s.ok("flow_get", {{"id", created["id"]}});
  EXPECT_EQ(got["name"], "checkout");
  EXPECT_EQ(got["variables"], (json{{"user", "ada"}}));
  ASSERT_EQ(got["steps"].size(), 2u);
  EXPECT_EQ(got["steps"][0]["value"], "{{user}}");

  const std::string unknown = wire("not_found", "The flow does not exist.");
  document["id"] = Uuid::new_v4().to_string();
  EXPECT_EQ(s.fails("flow_update", {{"flow", document}}), unknown);
  // A document without an id is answered like one with an unknown id, not as malformed input.
  document.erase("id");
  EXPECT_EQ(s.fails("flow_update", {{"flow", document}}), unknown);
  document["id"] = created["id"];
  document["steps"] = json::array({set_step("a", "1"), set_step("b", "2")});
  const std::string shared = Uuid::new_v4().to_string();
  document["steps"][1]["id"] = document["steps"][0]["id"] = shared;
  EXPECT_EQ(s.fails("flow_update", {{"flow", document}}),
            wire("invalid", "Two steps share the id " + shared + "."));
  EXPECT_EQ(s.fails("flow_get", {{"id", Uuid::new_v4().to_string()}}), unknown);

  // Names in byte order (upper case first), ties by id.
  s.ok("flow_create", {{"name", "Zeta"}});
  const json twin_a = s.ok("flow_create", {{"name", "Alpha"}});
  const json twin_b = s.ok("flow_create", {{"name", "Alpha"}});
  const json listed = s.ok("flows_list");
  ASSERT_EQ(listed.size(), 4u);
  std::string first = twin_a["id"], second = twin_b["id"];
  if (second < first) std::swap(first, second);
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(listed[1]["id"], second);
  EXPECT_EQ(listed[2]["name"], "Zeta");
  EXPECT_EQ(listed[3]["name"], "checkout");
  EXPECT_EQ(listed[3]["updated_at"], entry["updated_at"]);

  // An instant stored before 1970 reads back before it, not rounded to the epoch.
  s.sql("UPDATE flows SET updated_at = -1 WHERE name = 'Zeta'");
  // The column counts nanoseconds, so -1 is one nanosecond before the epoch: second -1 with
  // 999,999,999 nanoseconds added. Plain division would round the second to 0.
  EXPECT_EQ(s.ok("flows_list")[2]["updated_at"], "1969-12-31T23:59:59.999999999Z");

  EXPECT_EQ(s.ok("flow_delete", {{"id", created["id"]}}), nullptr);
  EXPECT_EQ(s.fails("flow_delete", {{"id", created["id"]}}), unknown);
  EXPECT_EQ(s.ok("flows_list").size(), 3u);
}

TEST(FlowDocuments, AnOlderFlowIsUpgradedInPlaceAndANewerOneRefused) {
  FlowApp s;
  const Uuid id = id_of(s.ok("flow_create", {{"name", "Old"}}));
  // Request nodes inside an else and a loop body, each with an example whose response timing
  // lacks the marks that format 2 added.
  const auto node = [](std::string name) {
    api_core::model::tree::RequestNode n;
    n.id = Uuid::new_v4();
    n.name = std::move(name);
    n.request.url = "http://127.0.0.1/";
    n.examples.push_back({});
    n.examples[0].id = Uuid::new_v4();
    json written = *api_core::json::to_value(n);
    // The current writer adds marks, so they are taken out again to give the shape of the older
    // format.
    written["examples"][0]["response"]["timing"].erase("marks");
    return written;
  };
  const json steps = json::array(
      {{{"step", "if"},
        {"condition", {{"variable", "x"}, {"op", "exists"}}},
        {"then", json::array()},
        {"else", json::array({{{"step", "request"}, {"node", node("in else")}}})}},
       {{"step", "for-each"},
        {"over", "list"},
        {"item", "it"},
        {"steps", json::array({{{"step", "request"}, {"node", node("in loop")}}})}}});
  const json old = {{"id", id.to_string()}, {"name", "Old"}, {"variables", json::object()}, {"steps", steps}};
  // Written into the row with SQL, as the commands would store the document in the current format.
  // Single quotes are doubled because the text goes into an SQL literal.
  const auto store_as = [&](int format) {
    std::string text = old.dump();
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    s.sql("UPDATE flows SET format = " + std::to_string(format) + ", document = '" + quoted +
          "' WHERE id = '" + id.to_string() + "'");
  };

  // Format 0 takes the same upgrade as 1. The row is written afresh for each, so the second pass
  // does not depend on what the first left behind.
  for (const int format : {1, 0}) {
    SCOPED_TRACE(format);
    store_as(format);
    const json got = s.ok("flow_get", {{"id", id.to_string()}});
    // The upgrade has to walk into nested step lists: the nodes sit in the else of step 0 and in
    // the body of step 1.
    const json& in_else = got["steps"][0]["else"][0]["node"];
    const json& in_loop = got["steps"][1]["steps"][0]["node"];
    EXPECT_EQ(in_else["name"], "in else");
    EXPECT_EQ(in_loop["name"], "in loop");
    EXPECT_EQ(in_else["examples"][0]["response"]["timing"]["marks"], json::array());
    EXPECT_EQ(in_loop["examples"][0]["response"]["timing"]["marks"], json::array());
  }
  // The document is the same as before; the format number alone, one above the 2 that can be read,
  // brings the refusal.
  store_as(3);
  const std::string newer = wire("storage",
                                 "Flow Old was written by a newer Quenlade (format 3); this version "
                                 "reads up to format 2. Update Quenlade to open it.");
  EXPECT_EQ(s.fails("flow_get", {{"id", id.to_string()}}), newer);
  EXPECT_EQ(s.fails("flow_update", {{"flow", {{"id", id.to_string()}, {"name", "Old"}, {"steps", json::array()}}}}),
            newer);
  EXPECT_EQ(s.fails("flow_run", {{"id", id.to_string()}}), newer);
  // Starts at 0, so a query that returned no row would fail the check. A 3 still in place shows
  // that the refused update did not rewrite the row in the current format.
  std::int64_t format = 0;
  s.sql("SELECT format FROM flows", [&](sqlite3_stmt* st) { format = sqlite3_column_int64(st, 0); });
  EXPECT_EQ(format, 3);
}

TEST(FlowRun, RefusalsLeaveNoRunBehind) {
  FlowApp s;
  const Uuid empty = s.flow("Empty", json::array());
  const Uuid ok = s.flow("Ok", json::array({set_step("a", "1")}));
  // The item name is a space, which counts as missing. The error calls the loop Step 1, as steps
  // are numbered from one in the message.
  const Uuid looping = s.flow("Loop", json::array({{{"step", "for-each"}, {"over", "x"}, {"item", " "}, {"steps", json::array({set_step("a", "1")})}}}));
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"id", Uuid::new_v4().to_string()}}, wire("not_found", "The flow does not exist.")},
      {{{"id", ok.to_string()}, {"environment_id", Uuid::new_v4().to_string()}},
       wire("not_found", "The environment does not exist.")},
      {{{"id", empty.to_string()}}, wire("invalid", "The flow has no steps. Add a request to run it.")},
      {{{"id", looping.to_string()}}, wire("invalid", "Step 1, a loop over x, has no variable for its item.")},
  };
  for (const Case& c : cases) EXPECT_EQ(s.fails("flow_run", c.args), c.error) << c.args.dump();
  std::int64_t runs = -1;
  s.sql("SELECT count(*) FROM flow_runs", [&](sqlite3_stmt* st) { runs = sqlite3_column_int64(st, 0); });
  EXPECT_EQ(runs, 0);
}

// A step row or a final status the store refuses, as a full disk does, ends the flow run errored
// with the store's own text, instead of dropping the row and going on as if it were kept; the
// row reads so while the store still refuses, once it takes writes again, and after a restart.
TEST(FlowRun, AWriteTheStoreRefusesEndsTheRunErroredWithTheStoresText) {
  // The first trigger refuses a step's row, the second the final status. Starting a run inserts
  // into flow_runs, which neither blocks, so flow_run still succeeds.
  for (const char* trigger : {"BEFORE INSERT ON flow_run_steps", "BEFORE UPDATE ON flow_runs"}) {
    SCOPED_TRACE(trigger);
    FlowApp s;
    ASSERT_TRUE(s.nginx.running());
    const Uuid flow = s.flow("Two", json::array({get_step("One", s.nginx.url("/json")),
                                                 get_step("Two", s.nginx.url("/json"))}));
    const auto db = s.dir / "quenlade.db";
    // RAISE(ABORT) fails the statement and undoes its changes, with the given text as SQLite's
    // error message; the run's error must carry that text.
    store_test::exec(db, fmt::format("CREATE TRIGGER refuse {} BEGIN "
                                     "SELECT RAISE(ABORT, 'database or disk is full'); END",
                                     trigger));
    const Uuid run = s.start(flow, std::nullopt);
    const auto [kinds, summary] = s.until_finished(run);
    EXPECT_EQ(summary.status, RunStatus::errored);
    ASSERT_TRUE(summary.error.has_value());
    EXPECT_NE(summary.error->find("database or disk is full"), std::string::npos) << *summary.error;
    // Under the second trigger the row could not be updated, so the answer cannot rest on the
    // stored status alone.
    const json refused = s.ok("flow_run_get", {{"id", run.to_string()}})["summary"];
    EXPECT_EQ(refused["status"], "errored");
    EXPECT_EQ(refused["error"], *summary.error);
    EXPECT_FALSE(refused["finished_at"].is_null());

    store_test::exec(db, "DROP TRIGGER refuse");
    EXPECT_EQ(s.ok("flow_run_get", {{"id", run.to_string()}})["summary"]["status"], "errored");
    // Reads the row past the command: errored, a finish time set (1) and the same error text,
    // joined with bars.
    EXPECT_EQ(store_test::rows(db, "SELECT status, finished_at IS NOT NULL, error FROM flow_runs "
                                   "WHERE id = '" + run.to_string() + "'"),
              std::vector<std::string>{"errored|1|" + *summary.error});
    // A second store opened on the same file stands for the restart, so what it reads has to come
    // from the file.
    auto reopened = s.wait(api_app::store::Store::open(db));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    auto read = s.wait(api_app::store::flows::run(*reopened, run));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->status, RunStatus::errored);
    EXPECT_EQ((*read)->error, summary.error);
  }
}

TEST(FlowRun, ALoginFlowStoresMaskedStepsSendsEventsAndExports) {
  FlowApp s;
  ASSERT_TRUE(s.nginx.running());
  // The environment holds a key and the secret store the value; the run has to join the two to
  // fill in {{secret}}.
  ASSERT_TRUE(s.secrets->set("flow-token-key", std::string(kToken)).has_value());
  api_core::model::environment::Environment environment;
  environment.id = Uuid::new_v4();
  environment.name = "Staging";
  environment.variables = {{"secret", api_core::vars::value::Secret{"flow-token-key"}, true}};
  ASSERT_TRUE(s.wait(s.app->store.save_environment(environment)).has_value());

  // Login's token feeds both the header of Who and the condition. The if takes its then branch, as
  // token exists by that point. Broken gets a 500 where 200 is expected, and the sets after it
  // show that a failed request does not end the run.
  const json steps = json::array(
      {get_step("Login", s.nginx.url("/login"),
                json::array({{{"variable", "token"}, {"from", "body"}, {"pointer", "/token"}}})),
       get_step("Who", s.nginx.url("/whoami"),
                json::array({{{"variable", "seen"}, {"from", "body"}, {"pointer", "/authorization"}}}),
                "Bearer {{secret}} {{token}}"),
       {{"step", "if"},
        {"condition", {{"variable", "token"}, {"op", "exists"}}},
        {"then", json::array({set_step("branch", "then")})},
        {"else", json::array()}},
       get_step("Broken", s.nginx.url("/status/500")),
       set_step("long", std::string(3000, 'x')),
       set_step("wide", std::string(2047, 'y') + "\u00e9")});
  const Uuid flow = s.flow("Sign in", steps);
  const Uuid run = s.start(flow, environment.id);
  const auto [kinds, summary] = s.until_finished(run);
  EXPECT_EQ(kinds, (std::vector<std::string>{"request", "request", "branch", "set", "request", "set", "set"}));
  EXPECT_EQ(summary.status, RunStatus::failed);
  // Login and Who pass and Broken fails; the branch and the three sets are not counted on either
  // side.
  EXPECT_EQ(summary.passed, 2u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(summary.environment_name, "Staging");

  const auto rows = s.step_rows(run);
  ASSERT_EQ(rows.size(), 7u);
  const std::optional<bool> passed[] = {true, true, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].passed, passed[i]) << i;
    EXPECT_EQ(rows[i].document.find(kToken), std::string::npos) << rows[i].document;
  }
  // The secret went out in the header and came back in the body: both stored masked.
  EXPECT_NE(rows[1].document.find("Bearer ******** t-123"), std::string::npos) << rows[1].document;
  // Long values are cut to 2048 bytes plus an ellipsis: 3000 x's leave 2048.
  const json long_set = json::parse(rows[5].document)["set"];
  EXPECT_EQ(long_set["value"], std::string(2048, 'x') + "\u2026");
  // The cut keeps to character borders. 2047 y's and a two-byte é make 2049 bytes; a cut at 2048
  // would split the é, so the whole character goes and 2047 bytes stay.
  const json wide_set = json::parse(rows[6].document)["set"];
  EXPECT_EQ(wide_set["value"], std::string(2047, 'y') + "\u2026");

  const json got = s.ok("flow_run_get", {{"id", run.to_string()}});
  EXPECT_EQ(got["summary"]["status"], "failed");
  ASSERT_EQ(got["steps"].size(), 7u);
  EXPECT_EQ(got["steps"][0]["kind"], "request");
  EXPECT_EQ(got["steps"][0]["set"][0], (json{{"name", "token"}, {"value", "t-123"}}));
  // The run view leaves the body out and marks it truncated; flow_result_get, asked by position,
  // returns the full text.
  EXPECT_EQ(got["steps"][0]["result"]["response"]["body"]["text"], "");
  EXPECT_EQ(got["steps"][0]["result"]["response"]["body"]["truncated"], true);
  EXPECT_EQ(got["steps"][2]["condition"]["op"], "exists");
  EXPECT_EQ(got["steps"][2]["actual"], "t-123");
  EXPECT_EQ(got["steps"][3]["depth"], 1);

  const json full = s.ok("flow_result_get", {{"run_id", run.to_string()}, {"position", 0}});
  EXPECT_EQ(json::parse(full["response"]["body"]["text"].get<std::string>())["token"], "t-123");
  const std::string no_result = wire("not_found", "The result does not exist.");
  // Position 2 is the branch, which has no result, and 7 lies one past the last step; both get the
  // same error.
  EXPECT_EQ(s.fails("flow_result_get", {{"run_id", run.to_string()}, {"position", 2}}), no_result);
  EXPECT_EQ(s.fails("flow_result_get", {{"run_id", run.to_string()}, {"position", 7}}), no_result);

  const json runs = s.ok("flow_runs_list", {{"flow_id", flow.to_string()}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["id"], run.to_string());
  EXPECT_EQ(runs[0]["passed"], 2);
  EXPECT_EQ(s.ok("flow_runs_list", {{"flow_id", Uuid::new_v4().to_string()}}), json::array());

  // A value that became secret after the run is hidden in the export too.
  environment.variables.push_back({"late", api_core::vars::value::Secret{"late-key"}, true});
  // t-123 is the token from Login, which the run view shows in clear. Making it a secret now,
  // before the export, means the hiding must happen when the file is made.
  ASSERT_TRUE(s.secrets->set("late-key", "t-123").has_value());
  ASSERT_TRUE(s.wait(s.app->store.save_environment(environment)).has_value());
  const json as_json = s.ok("flow_export", {{"id", run.to_string()}, {"format", "json"}});
  EXPECT_EQ(as_json["file_name"], "Sign in flow run.json");
  EXPECT_EQ(as_json["notes"], json::array());
  const std::string content = as_json["content"];
  // rfind from position 0 matches just at the start, so this checks the prefix: indented by two
  // spaces, summary first.
  EXPECT_EQ(content.rfind("{\n  \"summary\": {\n    \"id\": ", 0), 0u) << content.substr(0, 80);
  EXPECT_EQ(content.find("t-123"), std::string::npos);
  EXPECT_EQ(content.find(kToken), std::string::npos);
  EXPECT_EQ(json::parse(content)["steps"].size(), 7u);
  const json as_html = s.ok("flow_export", {{"id", run.to_string()}, {"format", "html"}});
  EXPECT_EQ(as_html["file_name"], "Sign in flow run.html");
  const std::string page = as_html["content"];
  EXPECT_NE(page.find("<span class=\"fail\">Failed</span>. 2 passed · 1 failed · Staging"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("t-123"), std::string::npos);
}

TEST(FlowRun, CancelsEndARunInADelayOrInFlight) {
  FlowApp s;
  ASSERT_TRUE(s.nginx.running());
  struct Case {
    const char* what;
    json steps;
    std::vector<std::string> before;
  };
  // The delay is an hour, far beyond the ten seconds of next(), so the run can end in time only
  // through the cancel.
  const Case cases[] = {
      {"in a delay", json::array({set_step("a", "1"), delay_step(3'600'000), set_step("b", "2")}), {"set"}},
      {"in flight", json::array({get_step("Slow", s.nginx.url("/slow.txt")), set_step("b", "2")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Uuid run = s.start(s.flow(c.what, c.steps));
    // Waiting for the set to finish lets the cancel come after it, with the delay next. The event
    // is consumed here, which is why no kinds are left for until_finished.
    for (std::size_t i = 0; i < c.before.size(); ++i) ASSERT_TRUE(s.next(run).has_value());
    EXPECT_EQ(s.ok("flow_cancel", {{"id", run.to_string()}}), true);
    // True when the command cancelled a live run, false when there was nothing left to cancel.
    EXPECT_EQ(s.ok("flow_cancel", {{"id", run.to_string()}}), false);
    const auto [kinds, summary] = s.until_finished(run);
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(summary.status, RunStatus::cancelled);
    // The interrupted step leaves no row, and b does not run.
    EXPECT_EQ(s.step_rows(run).size(), c.before.size());
    // A cancelled run counts as finished for the export, unlike a running one.
    EXPECT_TRUE(s.ok("flow_export", {{"id", run.to_string()}, {"format", "html"}}).is_object());
  }
}

TEST(FlowRun, AFlowKeepsItsTwentyNewestRuns) {
  FlowApp s;
  const Uuid flow = s.flow("Short", json::array({set_step("a", "1")}));
  std::vector<Uuid> runs;
  // One more than is kept. Each run finishes before the next begins, so their age is clear.
  for (int i = 0; i < 21; ++i) {
    runs.push_back(s.start(flow));
    EXPECT_EQ(s.until_finished(runs.back()).second.status, RunStatus::passed);
  }
  const json listed = s.ok("flow_runs_list", {{"flow_id", flow.to_string()}});
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed[0]["id"], runs.back().to_string());
  EXPECT_EQ(s.fails("flow_run_get", {{"id", runs.front().to_string()}}),
            wire("not_found", "The run does not exist."));
  std::int64_t orphans = -1;
  s.sql("SELECT count(*) FROM flow_run_steps WHERE run_id = '" + runs.front().to_string() + "'",
        [&](sqlite3_stmt* st) { orphans = sqlite3_column_int64(st, 0); });
  EXPECT_EQ(orphans, 0);
}

TEST(FlowDelete, CancelsEveryLiveRunOfTheFlowBeforeItsRowsGo) {
  FlowApp s;
  const Uuid flow = s.flow("Waits", json::array({delay_step(3'600'000)}));
  const Uuid first = s.start(flow);
  const Uuid second = s.start(flow);
  EXPECT_EQ(s.fails("flow_export", {{"id", first.to_string()}, {"format", "json"}}),
            wire("invalid", "The flow run has not finished; export it when it ends."));
  const json live = s.ok("flow_run_get", {{"id", first.to_string()}});
  EXPECT_EQ(live["summary"]["status"], "running");
  EXPECT_EQ(live["summary"]["finished_at"], nullptr);

  EXPECT_EQ(s.ok("flow_delete", {{"id", flow.to_string()}}), nullptr);
  // Both ended cancelled; their rows went with the flow, so no finished event could be read.
  EXPECT_EQ(s.ok("flow_cancel", {{"id", first.to_string()}}), false);
  EXPECT_EQ(s.ok("flow_cancel", {{"id", second.to_string()}}), false);
  const std::string gone = wire("not_found", "The flow does not exist.");
  EXPECT_EQ(s.fails("flow_delete", {{"id", flow.to_string()}}), gone);
  EXPECT_EQ(s.fails("flow_run", {{"id", flow.to_string()}}), gone);
  // Deleting the flow removes its run rows too, and the cancelled runs must not write them back.
  std::int64_t rows = -1;
  s.sql("SELECT count(*) FROM flow_runs", [&](sqlite3_stmt* st) { rows = sqlite3_column_int64(st, 0); });
  EXPECT_EQ(rows, 0);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
