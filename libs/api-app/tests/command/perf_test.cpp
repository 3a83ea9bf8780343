// Performance runs through the command entry: the checks of perf_start with their texts, a run
// against a server that answers after 50 ms with its bucket events, live and stored reports, a
// cancel, the list and its rows as SQLite holds them, and the exports with secrets scrubbed.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../src/commands/perf/checks.hpp"
#include "api_app/commands/perf.hpp"
#include "api_app/store/perf.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/time.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"
#include "store_app.hpp"
#include "../store/store_fixture.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace perf = api_app::commands::perf;
namespace tree = api_core::model::tree;
using api_core::run::RunStatus;
using api_core::run::ThresholdMetric;
using api_core::uuid::Uuid;
using json = nlohmann::json;

// Builds a GET node with an id of its own, so a test can point a threshold or `request_ids` at it.
// The name goes on both the node and the request inside it, so that the two agree.
tree::RequestNode request(std::string name, std::string url) {
  tree::RequestNode r;
  r.id = Uuid::new_v4();
  r.name = std::move(name);
  // Copied from `r.name`, because `name` was moved from on the line before and no longer holds the
  // text.
  r.request.name = r.name;
  r.request.url = std::move(url);
  r.request.method = api_core::http::method::Method::from("GET");
  return r;
}

// Most rows change one thing in a run that is accepted as it stands: 1 user, no ramp-up, 1000 ms.
// A refusal can then only come from the value the row names.
TEST(PerfStart, ChecksTheLoadAndTheThresholdsInOrder) {
  // `a` is the one request the run sends, as handed to `refusal` below. `b` is never handed over,
  // so a threshold on it names a stranger.
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  // Neither NaN nor infinity is below 0, and a comparison with NaN is false, so a plain `value <
  // 0` check would accept both. Their rows hold the check to finite numbers.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::uint64_t users, ramp, duration;
    std::vector<perf::Threshold> thresholds;
    std::vector<perf::RequestThreshold> request_thresholds;
    bool both_data;
    const char* refusal;  // none: accepted
  };
  // The limits are tested from both sides: 200 and 201 users, 999 and 1000 ms, 3,600,000 ms (one
  // hour) and one more, a ramp-up of 5000 and 5001 in a run of 5000. -0.0 compares equal to 0 and
  // is accepted. The last row breaks three rules at once, with 0 users, 1 ms and both data
  // sources; getting the text about users shows that this check comes first.
  const Case cases[] = {
      {"0 users", 0, 0, 1000, {}, {}, false, "A performance run has from 1 to 200 virtual users."},
      {"1 user", 1, 0, 1000, {}, {}, false, nullptr},
      {"200 users", 200, 0, 1000, {}, {}, false, nullptr},
      {"201 users", 201, 0, 1000, {}, {}, false,
       "A performance run has from 1 to 200 virtual users."},
      {"999 ms", 1, 0, 999, {}, {}, false, "A performance run lasts from 1 second to 1 hour."},
      {"1000 ms", 1, 0, 1000, {}, {}, false, nullptr},
      {"3,600,000 ms", 1, 0, 3'600'000, {}, {}, false, nullptr},
      {"3,600,001 ms", 1, 0, 3'600'001, {}, {}, false,
       "A performance run lasts from 1 second to 1 hour."},
      {"a ramp-up as long as the run", 1, 5000, 5000, {}, {}, false, nullptr},
      {"a ramp-up longer than the run", 1, 5001, 5000, {}, {}, false,
       "The ramp-up can't be longer than the run."},
      {"-0 is 0", 1, 0, 1000, {{ThresholdMetric::p95, -0.0}}, {}, false, nullptr},
      {"-1", 1, 0, 1000, {{ThresholdMetric::p95, -1}}, {}, false,
       "A threshold needs a number of 0 or more."},
      {"not a number", 1, 0, 1000, {{ThresholdMetric::p95, nan}}, {}, false,
       "A threshold needs a number of 0 or more."},
      {"infinite", 1, 0, 1000, {{ThresholdMetric::max, inf}}, {}, false,
       "A threshold needs a number of 0 or more."},
      {"one metric twice", 1, 0, 1000,
       {{ThresholdMetric::p95, 500}, {ThresholdMetric::p95, 600}}, {}, false,
       "A measure can have only one threshold."},
      {"two metrics", 1, 0, 1000, {{ThresholdMetric::p95, 500}, {ThresholdMetric::p99, 600}}, {},
       false, nullptr},
      {"a request the run does not send", 1, 0, 1000, {}, {{b, ThresholdMetric::p50, 1}}, false,
       "A request threshold names a request the run does not send."},
      {"a request threshold of -1", 1, 0, 1000, {}, {{a, ThresholdMetric::p50, -1}}, false,
       "A threshold needs a number of 0 or more."},
      {"one request and metric twice", 1, 0, 1000, {},
       {{a, ThresholdMetric::p50, 1}, {a, ThresholdMetric::p50, 2}}, false,
       "A request can have only one threshold for a measure."},
      {"a data file and its text", 1, 0, 1000, {}, {}, true,
       "A run takes a data file or its text, not both."},
      {"users are checked before the duration", 0, 0, 1, {}, {}, true,
       "A performance run has from 1 to 200 virtual users."},
  };
  for (const Case& k : cases) {
    // The rows share the assertions below, so without the trace a failure would not tell which row
    // it belongs to.
    SCOPED_TRACE(k.what);
    perf::StartArgs args;
    args.virtual_users = k.users;
    args.ramp_up_ms = k.ramp;
    args.duration_ms = k.duration;
    args.thresholds = k.thresholds;
    args.request_thresholds = k.request_thresholds;
    if (k.both_data) {
      args.data_file = "rows.csv";
      args.data = "a\n1\n";
    }
    auto refused = perf::refusal(args, {a});
    if (k.refusal == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is when `refused`
      // holds a value, so the dereference never meets an empty optional.
      EXPECT_FALSE(refused.has_value()) << refused->message();
    } else {
      // Has to be an ASSERT: the next two lines dereference `refused`.
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->kind(), api_app::error::CommandErrorKind::invalid);
      EXPECT_EQ(refused->message(), k.refusal);
    }
  }
}

// A store-backed App with a delayed server, one collection and a subscription to the run events.
// The order of the members matters: `slow` is built from `peer_dir`, and `events` needs the `app`
// of the base, which is complete before any member here. Destruction runs the other way round, so
// the receiver goes before the App and the server before its folder.
struct PerfApp : StoreApp {
  api_engine::loopback::TempDir peer_dir;
  api_engine::loopback::DelayedAnswer slow{peer_dir};
  tree::Collection collection;
  // Subscribing in the initialiser puts the receiver in place before a test can call `perf_start`,
  // so a short run can't send its first events ahead of it.
  api_runtime::BroadcastReceiver<perf::PerfEvent> events = app->perfs->subscribe();

  PerfApp() {
    collection.id = Uuid::new_v4();
    collection.name = "Orders/API";
  }
  // To be called once the test has filled `collection.requests`: `perf_start` gets only the
  // collection's id, so it depends on what is stored by then.
  void save() {
    ASSERT_TRUE(wait(api_app::storage::insert_collection(app->storage, collection)).has_value());
  }
  // The smallest set of arguments, with times in milliseconds and no thresholds. Tests overwrite
  // `thresholds` and add optional members such as `request_thresholds` or `request_ids`.
  json args(std::uint64_t users, std::uint64_t ramp, std::uint64_t duration) const {
    return {{"collection_id", collection.id.to_string()},
            {"virtual_users", users},
            {"ramp_up_ms", ramp},
            {"duration_ms", duration},
            {"thresholds", json::array()}};
  }
  // The events of `run` up to and with "finished"; none after fifteen seconds.
  std::vector<perf::PerfEvent> until_finished(Uuid run) {
    std::vector<perf::PerfEvent> out;
    for (;;) {
      // The fifteen seconds bound a single receive, not the whole run, and start again with each
      // event. A long run that keeps sending buckets is not cut off.
      auto receiving = api_runtime::timeout(std::chrono::seconds(15), events.receive());
      auto got = runtime().block_on(std::move(receiving));
      // The result is nested, and an empty one at any level ends the wait. The caller then gets
      // what was gathered so far, without a `PerfFinished` at the end, which is why tests check
      // the list before they use its last event.
      if (!got || !*got || !**got) return out;
      perf::PerfEvent event = std::move(***got);
      // The subscription covers the whole App, so events of another run can turn up in between.
      if (event.perf_id != run) continue;
      out.push_back(std::move(event));
      // Looks at the stored copy, since `event` was moved from on the line before.
      if (std::holds_alternative<perf::PerfFinished>(out.back().event)) return out;
    }
  }
  // The next bucket event of `run`.
  std::optional<perf::BucketReady> next_bucket(Uuid run) {
    for (;;) {
      auto receiving = api_runtime::timeout(std::chrono::seconds(15), events.receive());
      auto got = runtime().block_on(std::move(receiving));
      if (!got || !*got || !**got) return std::nullopt;
      perf::PerfEvent event = std::move(***got);
      if (event.perf_id != run) continue;
      // Other events of this run are taken off the receiver and dropped, "finished" included. A
      // later `until_finished` therefore sees only what comes after the bucket returned here, and
      // a run that ends without a bucket gives none once the receive times out.
      if (auto* b = std::get_if<perf::BucketReady>(&event.event)) return *b;
    }
  }
  // Changes the database file through a connection of its own, past the App, to put values in a
  // row that the commands would not write.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "quenlade.db").string().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // An EXPECT, so that a failing statement still reaches the free and the close below. `message`
    // stays null on success.
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // SQLite allocates the error text itself, so it has to be released with its own function; null
    // is allowed.
    sqlite3_free(message);
    sqlite3_close(db);
  }
};

// Dereferences the parsed id without a check, so `summary` must carry a valid UUID as text.
Uuid id_of(const json& summary) { return *Uuid::parse(summary["id"].get<std::string>()); }

// Pairs a request that succeeds with one that fails every time, so one finished report shows both
// a threshold that passes and one that doesn't. The run ends as failed and its report is stored
// all the same.
TEST(PerfStart, ARunAgainstTheSlowServerBucketsEverySecondAndStoresItsReport) {
  PerfApp s;
  ASSERT_TRUE(s.slow.running());
  s.collection.requests = {request("Slow", s.slow.url("/a")),
                           request("Broken", s.slow.url("/status/500"))};
  s.collection.requests[1].assertions.push_back({});
  // The server answers this request with 500, so an expected 200 turns each of its samples into an
  // error. The error rate, the equal counts of errors and samples and the single error text below
  // all rest on it.
  s.collection.requests[1].assertions.back().expected = "200";
  s.save();
  json args = s.args(4, 2000, 2500);
  // A median of 10,000 ms is far above what the server needs, so it passes; an error rate of 1 is
  // broken by the broken request. The verdicts are read back below by the same positions, 0 and 1.
  args["thresholds"] = json::parse(R"([{"metric":"p50","value":10000},{"metric":"error_rate","value":1}])");
  args["request_thresholds"] = json::array(
      {{{"request_id", s.collection.requests[0].id.to_string()}, {"metric", "max"}, {"value", 5000}}});
  auto answered = answer(*s.app, "perf_start", args);
  // Compares the members in the order of the answer's text. A parsed `nlohmann::json` object keeps
  // its keys sorted and could not show that order. It also has to come before the next statement,
  // which moves the value out of `answered`.
  EXPECT_EQ(members_in_text(answered),
            (std::vector<std::string>{"id", "collection_id", "folder_id", "name",
                                      "environment_name", "status", "started_at", "finished_at",
                                      "virtual_users", "ramp_up_ms", "duration_ms", "thresholds"}));
  const json started = std::move(*answered).value();
  EXPECT_EQ(started["status"], "running");
  EXPECT_EQ(started["finished_at"], nullptr);
  EXPECT_EQ(started["thresholds"][1]["metric"], "error_rate");
  const Uuid id = id_of(started);

  // While it runs the live report has the buckets so far and nothing else.
  ASSERT_TRUE(s.next_bucket(id).has_value());
  // Called only after the first bucket event, so at least one bucket exists. The size is checked
  // with "at least" because another may close between the event and this call.
  const json live = s.ok("perf_get", {{"id", id.to_string()}});
  EXPECT_EQ(live["summary"]["status"], "running");
  EXPECT_GE(live["report"]["timeline"].size(), 1u);
  EXPECT_EQ(live["report"]["requests"], json::array());
  EXPECT_EQ(live["report"]["virtualUsers"], 4);
  EXPECT_EQ(s.fails("perf_export", {{"id", id.to_string()}, {"format", "json"}}),
            wire("invalid", "The performance run has not finished; export it when it ends."));

  // The first bucket was already taken by `next_bucket`, so this list starts later than the run.
  // Only its last element is used.
  const auto events = s.until_finished(id);
  ASSERT_FALSE(events.empty());
  // `std::get` throws if the last event is not `PerfFinished`, so a wait that timed out fails the
  // test here as well.
  const auto& finished = std::get<perf::PerfFinished>(events.back().event).summary;
  // Half the samples fail, against an error rate of at most 1 %.
  EXPECT_EQ(finished.status, RunStatus::failed);
  ASSERT_TRUE(finished.finished_at.has_value());

  const json got = s.ok("perf_get", {{"id", id.to_string()}});
  EXPECT_EQ(got["summary"]["status"], "failed");
  const json& report = got["report"];
  std::vector<double> at;
  for (const auto& b : report["timeline"]) at.push_back(b["atSeconds"].get<double>());
  // A run of 2500 ms touches the seconds that begin at 0, 1 and 2, the last one only for half its
  // length. Whole numbers are exact as doubles, so comparing them with == is sound.
  EXPECT_EQ(at, (std::vector<double>{0, 1, 2}));
  // Four users over a ramp-up of 2000 ms come to two per second, so the first bucket has 2 active
  // users and not yet 4.
  EXPECT_EQ(report["timeline"][0]["activeUsers"], 2);
  EXPECT_EQ(report["thresholds"][0]["passed"], true);
  EXPECT_EQ(report["thresholds"][1]["passed"], false);
  EXPECT_EQ(report["requests"][0]["name"], "Slow");
  EXPECT_EQ(report["requests"][0]["thresholds"][0]["passed"], true);
  EXPECT_GE(report["requests"][0]["stats"]["p50Ms"].get<double>(), 50);
  EXPECT_EQ(report["requests"][1]["stats"]["errors"], report["requests"][1]["stats"]["count"]);
  // The failed samples share one text, so they are grouped into a single entry with a count rather
  // than listed one by one.
  EXPECT_EQ(report["errors"].size(), 1u);

  const json listed = s.ok("perfs_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id.to_string());
  EXPECT_EQ(listed[0]["status"], "failed");
}

TEST(PerfCancel, EndsARunningRunAndAnswersFalseForOthers) {
  PerfApp s;
  ASSERT_TRUE(s.slow.running());
  s.collection.requests = {request("Slow", s.slow.url("/a"))};
  s.save();
  // Ten minutes, so the run can't reach its own end while the test is going on and only the cancel
  // can stop it.
  json args = s.args(3, 0, 600'000);
  // 100,000 ms is out of reach for this server, so the threshold passes and the status can't be
  // explained by a broken one.
  args["thresholds"] = json::parse(R"([{"metric":"p99","value":100000}])");
  const Uuid id = id_of(s.ok("perf_start", args));
  // Waiting for a bucket makes sure that samples were measured before the cancel, as the count
  // above 0 further down requires.
  ASSERT_TRUE(s.next_bucket(id).has_value());
  EXPECT_EQ(s.ok("perf_cancel", {{"id", id.to_string()}}), true);
  // Read straight after the cancel, without waiting for the "finished" event: by the time
  // `perf_cancel` answers true, the cancelled status and the report must be readable.
  const json got = s.ok("perf_get", {{"id", id.to_string()}});
  // Cancelled although every threshold passed, with what it measured until then.
  EXPECT_EQ(got["summary"]["status"], "cancelled");
  EXPECT_GT(got["report"]["total"]["count"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(got["report"]["thresholds"][0]["passed"], true);
  // A run that has already ended and an id that was never given out both answer false, not an
  // error, so a late or repeated cancel does no harm.
  EXPECT_EQ(s.ok("perf_cancel", {{"id", id.to_string()}}), false);
  EXPECT_EQ(s.ok("perf_cancel", {{"id", Uuid::new_v4().to_string()}}), false);
}

// A final write the store refuses, as a full disk does, ends the run errored with the store's
// own text in its "finished" event, instead of a row that stays running and a run that says
// nothing.
TEST(PerfStart, AFinalWriteTheStoreRefusesEndsTheRunErroredWithTheStoresText) {
  PerfApp s;
  ASSERT_TRUE(s.slow.running());
  s.collection.requests = {request("Slow", s.slow.url("/a"))};
  s.save();
  // The trigger blocks only UPDATE. Inserting the row at the start still works, so `perf_start`
  // answers normally and the refusal first strikes when the result is written.
  store_test::exec(s.dir / "quenlade.db",
                   "CREATE TRIGGER refuse BEFORE UPDATE ON perf_runs BEGIN "
                   "SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto answered = answer(*s.app, "perf_start", s.args(1, 0, 1000));
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  const Uuid id = id_of(std::move(*answered).value());
  const auto events = s.until_finished(id);
  ASSERT_FALSE(events.empty());
  // Guards the `std::get` below, which would throw if the wait had ended without a "finished"
  // event.
  ASSERT_TRUE(std::holds_alternative<perf::PerfFinished>(events.back().event));
  const auto& finished = std::get<perf::PerfFinished>(events.back().event).summary;
  EXPECT_EQ(finished.status, api_core::run::RunStatus::errored);
  ASSERT_TRUE(finished.error.has_value());
  // Searches for the store's text instead of comparing the whole, so words around it are allowed.
  EXPECT_NE(finished.error->find("database or disk is full"), std::string::npos) << *finished.error;
}

TEST(PerfStart, ARefusedStartStoresNothing) {
  PerfApp s;
  s.collection.requests = {request("Slow", s.slow.url("/a"))};
  s.save();
  json args = s.args(1, 0, 1000);
  // Narrows the run to the one stored request, while the threshold below names a fresh id that no
  // request has.
  args["request_ids"] = json::array({s.collection.requests[0].id.to_string()});
  args["request_thresholds"] = json::array(
      {{{"request_id", Uuid::new_v4().to_string()}, {"metric", "p50"}, {"value", 1}}});
  EXPECT_EQ(s.fails("perf_start", args),
            wire("invalid", "A request threshold names a request the run does not send."));
  // Built anew to drop the bad threshold, so that the unknown collection is the only thing wrong
  // this time.
  args = s.args(1, 0, 1000);
  args["collection_id"] = Uuid::new_v4().to_string();
  EXPECT_EQ(s.fails("perf_start", args), wire("not_found", "The collection does not exist."));
  // An empty list after both refusals shows that the checks come before the row is inserted.
  EXPECT_EQ(s.ok("perfs_list"), json::array());
}

// Writes a finished run straight into the store instead of running one, so the secret can be
// planted exactly where the export would show it.
TEST(PerfExport, WritesJsonAndHtmlWithSecretsScrubbed) {
  PerfApp s;
  constexpr std::string_view kSecret = "s3cr3t-perf-token";
  api_core::model::environment::Environment environment;
  environment.id = Uuid::new_v4();
  environment.name = "Staging";
  // The variable holds only the key of the secret. Its value goes into the secret store under the
  // same key below, and scrubbing needs both halves to know what to mask.
  environment.variables.push_back(
      {"token", api_core::vars::value::Secret{"perf-token-key"}, true});
  ASSERT_TRUE(s.secrets->set("perf-token-key", kSecret).has_value());
  ASSERT_TRUE(s.wait(api_app::storage::save_environment(s.app->storage, environment)).has_value());

  api_core::run::Performance report;
  report.virtual_users = 2;
  report.duration_ms = 1000;
  report.total.count = 3;
  api_core::run::RequestStats stats;
  stats.request_id = Uuid::new_v4();
  // The secret is planted in a request name and, below, in an error text. Nothing in the summary
  // names the environment, so the export has to mask the value without that hint.
  stats.name = "Login " + std::string(kSecret);
  report.requests = {stats};
  report.errors = {{"401 for " + std::string(kSecret), 3}};
  perf::PerfSummary summary;
  summary.id = Uuid::new_v4();
  summary.collection_id = Uuid::new_v4();
  // The slash can't stay in a file name: "Orders/API" is expected as "Orders-API
  // performance.json".
  summary.name = "Orders/API";
  summary.started_at = api_core::time::OffsetDateTime::now_utc();
  summary.virtual_users = 2;
  summary.duration_ms = 1000;
  ASSERT_TRUE(s.wait(api_app::store::perf::insert_perf_run(s.app->store, summary)).has_value());
  // Finishing changes the row inserted just above, so the order of the two calls matters. The
  // report is handed over as compact JSON text.
  ASSERT_TRUE(s.wait(api_app::store::perf::finish_perf_run(
                         s.app->store, summary.id, RunStatus::passed,
                         api_core::time::OffsetDateTime::now_utc(),
                         *api_core::json::to_compact(report)))
                  .has_value());

  for (const char* format : {"json", "html"}) {
    SCOPED_TRACE(format);
    const json exported = s.ok("perf_export", {{"id", summary.id.to_string()}, {"format", format}});
    EXPECT_EQ(exported["file_name"], std::string("Orders-API performance.") + format);
    EXPECT_EQ(exported["notes"], json::array());
    const std::string content = exported["content"].get<std::string>();
    // The absence of the secret alone would also hold for an empty export. The two masked texts
    // below show that the words around it survive.
    EXPECT_EQ(content.find(kSecret), std::string::npos) << content;
    EXPECT_NE(content.find("Login ********"), std::string::npos);
    EXPECT_NE(content.find("401 for ********"), std::string::npos);
  }
  const json document = json::parse(
      s.ok("perf_export", {{"id", summary.id.to_string()}, {"format", "json"}})["content"]
          .get<std::string>());
  EXPECT_EQ(document["summary"]["status"], "passed");
  EXPECT_EQ(document["report"]["virtualUsers"], 2);

  // The same run under a new id, finished without a report. Exporting it is refused, while
  // `perf_get` still answers its summary with a null report.
  perf::PerfSummary empty = summary;
  empty.id = Uuid::new_v4();
  ASSERT_TRUE(s.wait(api_app::store::perf::insert_perf_run(s.app->store, empty)).has_value());
  ASSERT_TRUE(s.wait(api_app::store::perf::finish_perf_run(s.app->store, empty.id,
                                                           RunStatus::errored,
                                                           api_core::time::OffsetDateTime::now_utc(),
                                                           std::nullopt))
                  .has_value());
  EXPECT_EQ(s.fails("perf_export", {{"id", empty.id.to_string()}, {"format", "html"}}),
            wire("invalid",
                 "The performance run ended before it measured anything, so it has no report."));
  EXPECT_EQ(s.ok("perf_get", {{"id", empty.id.to_string()}})["report"], nullptr);
  EXPECT_EQ(s.fails("perf_get", {{"id", Uuid::new_v4().to_string()}}),
            wire("not_found", "The performance run does not exist."));
}

TEST(PerfsList, KeepsTheNewestHundredAndFailsOnAnUnreadableRow) {
  PerfApp s;
  perf::PerfSummary summary;
  summary.collection_id = Uuid::new_v4();
  summary.name = "Orders";
  summary.thresholds = {{ThresholdMetric::p95, 250}};
  std::vector<Uuid> ids;
  for (int i = 0; i < 101; ++i) {
    summary.id = Uuid::new_v4();
    // One second apart, so the order is unambiguous. The cast comes before the multiplication
    // because the result, about 1.7e18, fits in 64 bits but not in an `int`.
    summary.started_at = api_core::time::OffsetDateTime::from_unix_nanos(
        static_cast<std::int64_t>(1'700'000'000 + i) * 1'000'000'000);
    ids.push_back(summary.id);
    ASSERT_TRUE(s.wait(api_app::store::perf::insert_perf_run(s.app->store, summary)).has_value());
  }
  json listed = s.ok("perfs_list");
  ASSERT_EQ(listed.size(), 100u);
  // Newest first: of `ids[0]` to `ids[100]`, position 0 holds `ids[100]` and position 99 holds
  // `ids[1]`. `ids[0]` is the one too many, and the `perf_get` below shows that it can't be read
  // by its id either.
  EXPECT_EQ(listed[0]["id"], ids.back().to_string());
  EXPECT_EQ(listed[99]["id"], ids[1].to_string());
  EXPECT_EQ(listed[0]["thresholds"], json::parse(R"([{"metric":"p95","value":250.0}])"));
  EXPECT_EQ(s.fails("perf_get", {{"id", ids[0].to_string()}}),
            wire("not_found", "The performance run does not exist."));

  // Each damaged value gets a row of its own, so the errors don't mix. A negative user count is
  // read as 0 and is no failure.
  s.sql("UPDATE perf_runs SET virtual_users = -5 WHERE id = '" + ids[5].to_string() + "'");
  EXPECT_EQ(s.ok("perf_get", {{"id", ids[5].to_string()}})["summary"]["virtual_users"], 0);
  // Valid JSON, but without the other members of a report. The error has to name a missing one,
  // here `rampUpMs`.
  s.sql("UPDATE perf_runs SET report = '{\"virtualUsers\":1}' WHERE id = '" + ids[6].to_string() + "'");
  EXPECT_NE(s.fails("perf_get", {{"id", ids[6].to_string()}}).find("rampUpMs"), std::string::npos);
  // Comes last because one unknown status makes the whole list fail, not just its own row.
  s.sql("UPDATE perf_runs SET status = 'paused' WHERE id = '" + ids[7].to_string() + "'");
  EXPECT_NE(s.fails("perfs_list").find("paused is not a run status"), std::string::npos);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
