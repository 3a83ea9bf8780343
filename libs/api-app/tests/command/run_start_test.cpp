// Collection runs started through the command entry against nginx: the rows and events a run
// leaves, delays on the test clock, bail, cancel between and during requests, values written
// back, responses left out, secrets kept out of every stored result, and each refusal of
// run_start. The stored rows are read with SQLite itself.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api_app/commands/runs.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/time.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"
#include "../store/store_fixture.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace runs = api_app::commands::runs;
namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;
using json = nlohmann::json;

// Serves both as the stored secret and as the needle searched for in the results. It is unlike any
// other text in the run, so a match can only be a leak.
constexpr std::string_view kSecret = "s3cr3t-run-token";

// Builds a GET with a fresh id and a single assertion, where only the expected value is set and
// the other fields keep their defaults. The tests rely on it judging the status: with the default
// "200", a request to /status/500 counts as failed.
tree::RequestNode request(std::string name, std::string url, std::string expected_status = "200") {
  tree::RequestNode r;
  r.id = Uuid::new_v4();
  r.name = std::move(name);
  // Copies from r.name, because the parameter was moved from on the line above and can no longer
  // be relied on.
  r.request.name = r.name;
  r.request.url = std::move(url);
  r.request.method = api_core::http::method::Method::from("GET");
  api_core::model::assertion::Assertion status;
  status.expected = std::move(expected_status);
  r.assertions.push_back(status);
  return r;
}

// Reduces a store call to success or failure for use inside ASSERT_TRUE. The error text is
// dropped, so a failed assertion does not say why.
template <class T>
bool wait_ok(StoreApp& s, api_runtime::Future<T> op) {
  return s.wait(std::move(op)).has_value();
}

// One row of run_results as SQLite holds it.
struct StoredRow {
  std::int64_t position = 0;
  bool passed = false;
  std::string document;
};

// Member order matters here. The base comes up first, so app exists when events subscribes to it,
// and peer_dir is declared before nginx because nginx is constructed from it. Destruction goes the
// other way, so nginx goes before its directory.
struct RunApp : StoreApp {
  api_engine::loopback::TempDir peer_dir;
  api_engine::loopback::Nginx nginx{peer_dir};
  tree::Collection collection;
  // Subscribed while the fixture is built, before a test can start a run, so the first "request"
  // event of a quick run is not missed.
  api_runtime::BroadcastReceiver<runs::RunEvent> events = app->runs->subscribe();

  RunApp() {
    collection.id = Uuid::new_v4();
    collection.name = "Orders";
  }

  // Call this once the requests are filled in and before start(), which passes only the
  // collection's id. A failed assertion returns from this function alone; the calling test goes
  // on.
  void save() {
    ASSERT_TRUE(wait(api_app::storage::insert_collection(app->storage, collection)).has_value());
  }

  // Fills in only what the caller left out, so an explicit {"iterations", 2} stays 2 while
  // delay_ms becomes 0 and bail false. The collection id is the exception: it is overwritten
  // whatever the caller gave. Tests that need another collection or a bound clock call the command
  // themselves.
  json start(json args) {
    args["collection_id"] = collection.id.to_string();
    if (!args.contains("iterations")) args["iterations"] = 1;
    if (!args.contains("delay_ms")) args["delay_ms"] = 0;
    if (!args.contains("bail")) args["bail"] = false;
    return ok("run_start", std::move(args));
  }

  // The next event of `run`, other runs' skipped; none after ten seconds.
  std::optional<runs::RunEvent> next(Uuid run) {
    for (;;) {
      // The limit covers one receive, not the whole call: an event of another run is taken and the
      // next receive gets ten seconds of its own.
      auto receiving = api_runtime::timeout(std::chrono::seconds(10), events.receive());
      auto got = runtime().block_on(std::move(receiving));
      // The event sits inside three wrappers, and an empty one at any level ends the wait. The
      // caller sees the same nullopt for each, so a time-out cannot be told from another failure
      // to receive.
      if (!got || !*got || !**got) return std::nullopt;
      runs::RunEvent event = std::move(***got);
      // An event of another run has already left the receiver when it is passed over, so it cannot
      // be read later. Read one run to its end before asking for the events of the next.
      if (event.run_id == run) return event;
    }
  }

  // Every event of the run up to and with "finished".
  std::vector<runs::RunEvent> until_finished(Uuid run) {
    // Collects from where the receiver stands now, so events a test already took with next() are
    // not in the list. When the wait runs out it returns what came so far without failing;
    // finished_summary() is what reports the absent end.
    std::vector<runs::RunEvent> out;
    while (auto event = next(run)) {
      out.push_back(std::move(*event));
      if (std::holds_alternative<runs::RunFinished>(out.back().event)) break;
    }
    return out;
  }

  // Reads through a connection of its own, so it sees only what has been committed to the file and
  // nothing the app merely holds in memory. Call it after "finished", when the run's writes are
  // done.
  std::vector<StoredRow> rows(Uuid run) {
    std::vector<StoredRow> out;
    sqlite3* db = nullptr;
    const std::string path = (dir / "quenlade.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "the database did not open";
      // SQLite usually hands out a handle even when opening fails, and that handle still has to be
      // closed. Closing a null one does nothing.
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT position, passed, document FROM run_results WHERE run_id = ? ORDER BY position",
        -1, &st, nullptr);
    const std::string id = run.to_string();
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the
    // binding does not depend on how long id lives.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text pointer is valid only until the next step or the finalize, so the document is
      // copied into the row's string here.
      out.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1) != 0,
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
    }
    // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while a statement is
    // still open, and the connection would stay open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
};

Uuid run_id(const json& summary) {
  return *Uuid::parse(summary["id"].get<std::string>());
}

// Flattens the events into one string so that a single comparison checks their order, number and
// request names. A run that stops after one request gives "request:Bad result finished"; an empty
// list gives an empty string.
std::string kinds(const std::vector<runs::RunEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += std::visit(
        [](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, runs::RequestStarted>) return "request:" + v.name + " ";
          if constexpr (std::is_same_v<V, runs::ResultReady>) return "result ";
          // Reached by whatever is neither of the two types above. An alternative added to the
          // variant would also read as "finished" until it gets a branch of its own.
          return "finished";
        },
        e.event);
  }
  return out;
}

// Returns a reference into the given vector, so the vector must be kept in a variable for as long
// as the summary is used.
const runs::RunSummary& finished_summary(const std::vector<runs::RunEvent>& events) {
  // Static so that the failure path also has something to refer to after the return. The test then
  // goes on with a default summary and a recorded failure instead of crashing.
  static const runs::RunSummary none;
  if (events.empty() || !std::holds_alternative<runs::RunFinished>(events.back().event)) {
    ADD_FAILURE() << "the run did not finish";
    return none;
  }
  return std::get<runs::RunFinished>(events.back().event).summary;
}

TEST(RunStart, StoresEveryResultAndPublishesRequestThenResultThenFinished) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  // Two requests that pass around one that fails. With two iterations that plans 2 x 3 = 6
  // results, of which 4 pass and 2 fail, which makes the whole run failed.
  s.collection.requests = {request("Good", s.nginx.url("/json")),
                           request("Bad", s.nginx.url("/status/500")),
                           request("Cookie", s.nginx.url("/cookie"))};
  s.save();
  const json started = s.start({{"iterations", 2}});
  // The command answers while the run is still going, so this summary shows the plan with no end
  // time and nothing passed yet.
  EXPECT_EQ(started["status"], "running");
  EXPECT_EQ(started["finished_at"], nullptr);
  EXPECT_EQ(started["name"], "Orders");
  EXPECT_EQ(started["iterations"], 2);
  EXPECT_EQ(started["planned"], 6);
  EXPECT_EQ(started["passed"], 0);
  const Uuid id = run_id(started);

  const auto events = s.until_finished(id);
  EXPECT_EQ(kinds(events),
            "request:Good result request:Bad result request:Cookie result "
            "request:Good result request:Bad result request:Cookie result finished");
  const runs::RunSummary& summary = finished_summary(events);
  EXPECT_EQ(summary.status, api_core::run::RunStatus::failed);
  EXPECT_EQ(summary.passed, 4u);
  EXPECT_EQ(summary.failed, 2u);
  ASSERT_TRUE(summary.finished_at.has_value());

  // The event view carries no body text.
  const auto& first_result = std::get<runs::ResultReady>(events[1].event).result;
  const json view = json::parse(first_result.json);
  EXPECT_EQ(view["response"]["body"]["text"], "");
  // The empty text is marked as cut, which tells a reader of the event that there was a body,
  // unlike a response that was really empty.
  EXPECT_EQ(view["response"]["body"]["truncated"], true);
  EXPECT_EQ(view["request"]["body"], "");

  const auto stored = s.rows(id);
  ASSERT_EQ(stored.size(), 6u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].position, static_cast<std::int64_t>(i));
    // "Bad" is the second of three requests, so positions 1 and 4 are the failed ones: 1 % 3 and 4
    // % 3 are both 1.
    EXPECT_EQ(stored[i].passed, i % 3 != 1) << i;
  }
  // The body's bytes, {"ok... in the stored form.
  EXPECT_NE(stored[0].document.find("\"body\":{\"bytes\":[123,34,111,107"), std::string::npos)
      << stored[0].document;

  const json got = s.ok("run_get", {{"id", id.to_string()}});
  EXPECT_EQ(got["summary"]["status"], "failed");
  ASSERT_EQ(got["results"].size(), 6u);
  // Results are in run order and iterations count from 0, so index 3 is the first request of the
  // second iteration.
  EXPECT_EQ(got["results"][3]["iteration"], 1);
  EXPECT_EQ(got["results"][1]["tests"][0]["passed"], false);
  // In contrast to the event, run_get gives the full body text back from what was stored.
  EXPECT_EQ(got["results"][0]["response"]["body"]["text"], "{\"ok\":true,\"n\":1}");
  // The cookie the run received is the workspace's now.
  const json jar = s.ok("cookies_list");
  EXPECT_NE(jar.dump().find("\"run\""), std::string::npos) << jar.dump();
  // Nothing is left running: the cancel of a finished run finds nothing.
  EXPECT_EQ(s.ok("run_cancel", {{"id", id.to_string()}}), false);
}

// A store that refuses a run's writes, as a full disk does: the run ends errored with the store's
// own text in its "finished" event instead of losing its results silently and staying running.
// Its row says so too: at once when the store took the end, else from the end the store keeps
// until it takes writes again, which the next read of runs writes; a restart reads the same.
TEST(RunStart, AWriteTheStoreRefusesEndsTheRunErroredWithTheStoresText) {
  struct Case {
    const char* what;
    const char* trigger;
  };
  // Neither trigger touches the insert of the run's own row, so run_start still succeeds and the
  // failure comes later. The first breaks the run at its first result; the second lets results in
  // and refuses the update that would record the end.
  const Case cases[] = {
      {"a refused result", "BEFORE INSERT ON run_results"},
      {"a refused final status", "BEFORE UPDATE ON runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunApp s;
    ASSERT_TRUE(s.nginx.running());
    s.collection.requests = {request("Good", s.nginx.url("/json")),
                             request("Other", s.nginx.url("/json"))};
    s.save();
    const auto db = s.dir / "quenlade.db";
    // A trigger is part of the database file, so the app's own connection obeys it although it is
    // created from here. RAISE(ABORT) fails the statement with the given text. It has to come
    // after save() and before the run starts.
    store_test::exec(db, fmt::format("CREATE TRIGGER refuse {} BEGIN "
                                     "SELECT RAISE(ABORT, 'database or disk is full'); END",
                                     c.trigger));
    const Uuid id = run_id(s.start({{"iterations", 3}}));
    const auto events = s.until_finished(id);
    const runs::RunSummary& summary = finished_summary(events);
    EXPECT_EQ(summary.status, api_core::run::RunStatus::errored);
    ASSERT_TRUE(summary.error.has_value());
    EXPECT_NE(summary.error->find("database or disk is full"), std::string::npos) << *summary.error;

    // While the store still refuses: the run reads ended, with why, and exports.
    const json refused = s.ok("run_get", {{"id", id.to_string()}})["summary"];
    EXPECT_EQ(refused["status"], "errored");
    EXPECT_FALSE(refused["finished_at"].is_null());
    EXPECT_EQ(refused["error"], *summary.error);
    EXPECT_EQ(s.ok("runs_list")[0]["status"], "errored");
    EXPECT_TRUE(s.ok("run_export", {{"id", id.to_string()}, {"format", "json"}}).is_object());

    store_test::exec(db, "DROP TRIGGER refuse");
    // This read has to come before the direct look at the row below, because it is what makes the
    // store write the end it kept back.
    const json got = s.ok("run_get", {{"id", id.to_string()}})["summary"];
    EXPECT_EQ(got["status"], "errored");
    EXPECT_EQ(got["error"], *summary.error);
    // Columns are joined with a bar, so the row reads as the status, then 1 for an end time that
    // is set, then the error text.
    EXPECT_EQ(store_test::rows(db, "SELECT status, finished_at IS NOT NULL, error FROM runs WHERE "
                                   "id = '" + id.to_string() + "'"),
              std::vector<std::string>{"errored|1|" + *summary.error});
    EXPECT_EQ(s.ok("run_cancel", {{"id", id.to_string()}}), false);

    // What a restart finds.
    auto reopened = s.wait(api_app::store::Store::open(db));
    // A second store opened on the same file has none of the first one's memory, so what it reads
    // can only come from the database.
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    auto read = s.wait(api_app::store::runs::run(*reopened, id));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->status, api_core::run::RunStatus::errored);
    EXPECT_EQ((*read)->error, summary.error);
  }
}

TEST(RunStart, ADelayFallsBetweenRequestsOnTheTestClock) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  s.collection.requests = {request("One", s.nginx.url("/hello")),
                           request("Two", s.nginx.url("/json"))};
  s.save();
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The arguments are spelled out because start() offers no way to bind a clock around the
  // command.
  json args = {{"collection_id", s.collection.id.to_string()},
               {"iterations", 2},
               {"delay_ms", 500},
               {"bail", false}};
  auto pending = api_app::command(*s.app, "run_start", args, api_app::Caller::front_end);
  ASSERT_TRUE(pending.has_value());
  // The clock is bound only around the command, and the run it starts sleeps on that clock too.
  // The calls to next() below are outside the binding, so their ten-second limit does not wait for
  // the test clock.
  auto answered = runtime().block_on(std::move(*pending).run(), api_runtime::CLOCK.bind(clock));
  ASSERT_TRUE(answered.has_value() && answered->has_value());
  const Uuid id = run_id(std::move(**answered).value());

  // Each wait comes after a result and before the next request: the clock moves only then.
  std::size_t results = 0;
  std::size_t advances = 0;
  std::vector<runs::RunEvent> events;
  for (;;) {
    auto event = s.next(id);
    ASSERT_TRUE(event.has_value()) << "the run stalled after " << advances << " waits";
    events.push_back(*event);
    if (std::holds_alternative<runs::RunFinished>(event->event)) break;
    if (!std::holds_alternative<runs::ResultReady>(event->event)) continue;
    ++results;
    // Two requests in two iterations give four results, and no delay follows the last. Waiting for
    // a sleeper here would wait for one that does not come, so the loop goes on to "finished"
    // after three advances.
    if (results == 4) continue;
    // The run must already be asleep before the clock moves. If the clock moved first, the sleep
    // would begin at the later time and its 500 ms would not pass until another advance.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(std::chrono::milliseconds(500));
    ++advances;
  }
  EXPECT_EQ(advances, 3u);
  EXPECT_EQ(finished_summary(events).status, api_core::run::RunStatus::passed);
  EXPECT_EQ(s.rows(id).size(), 4u);
}

// Six requests are planned, but the first one fails, so neither "Good" nor a second iteration
// starts and only one row is stored.
TEST(RunStart, BailStopsAfterTheFirstRequestThatDoesNotPass) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  s.collection.requests = {request("Bad", s.nginx.url("/status/500")),
                           request("Good", s.nginx.url("/json"))};
  s.save();
  const Uuid id = run_id(s.start({{"iterations", 3}, {"bail", true}}));
  const auto events = s.until_finished(id);
  EXPECT_EQ(kinds(events), "request:Bad result finished");
  EXPECT_EQ(finished_summary(events).status, api_core::run::RunStatus::failed);
  EXPECT_EQ(s.rows(id).size(), 1u);
}

TEST(RunStart, ACancelInADelayKeepsWhatWasStoredAndChangesNoEnvironment) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  api_core::model::environment::Environment environment;
  environment.id = Uuid::new_v4();
  environment.name = "Staging";
  environment.variables = {{"seen", api_core::vars::value::Text{"old"}, true}};
  ASSERT_TRUE(wait_ok(s, s.app->store.save_environment(environment)));
  tree::RequestNode sets = request("Sets", s.nginx.url("/hello"));
  // Changes the value inside the run before the cancel. With keep_values set there is something
  // that could be written back, so finding "old" afterwards shows that a cancelled run leaves the
  // environment alone.
  sets.post_response_script = "pm.environment.set('seen', 'new')";
  s.collection.requests = {sets, request("Never", s.nginx.url("/json"))};
  s.save();
  // The minute-long delay leaves plenty of time for the cancel to land in it. It is also far
  // beyond the ten seconds next() waits, so a cancel that only took effect after the delay would
  // fail the test.
  const Uuid id = run_id(s.start({{"delay_ms", 60'000},
                                  {"keep_values", true},
                                  {"environment_id", environment.id.to_string()}}));
  ASSERT_TRUE(s.next(id).has_value());  // request
  ASSERT_TRUE(s.next(id).has_value());  // result
  EXPECT_EQ(s.ok("run_cancel", {{"id", id.to_string()}}), true);
  const auto events = s.until_finished(id);
  // The first two events were taken above, so only the end is left: "Never" was not started.
  EXPECT_EQ(kinds(events), "finished");
  EXPECT_EQ(finished_summary(events).status, api_core::run::RunStatus::cancelled);
  EXPECT_EQ(s.rows(id).size(), 1u);
  const json listed = s.ok("runs_list");
  EXPECT_EQ(listed[0]["status"], "cancelled");
  const json kept = s.ok("environment_get", {{"id", environment.id.to_string()}});
  EXPECT_NE(kept.dump().find("\"old\""), std::string::npos) << kept.dump();
}

// The request's start is published while it is still in flight, also when the run's clock is a
// test clock that never moves: nothing the storing side waits on hangs on the task's clock.
TEST(RunStart, ACancelInFlightStoresNothingForThatRequest) {
  for (const bool test_clock : {false, true}) {
    SCOPED_TRACE(test_clock ? "on a test clock that never moves" : "on the steady clock");
    RunApp s;
    ASSERT_TRUE(s.nginx.running());
    // The response has to be slow enough that the cancel, sent right after the "request" event,
    // arrives while the request is still in flight.
    s.collection.requests = {request("Slow", s.nginx.url("/slow.txt"))};
    s.save();
    const json args = {{"collection_id", s.collection.id.to_string()},
                       {"iterations", 1},
                       {"delay_ms", 0},
                       {"bail", false}};
    auto pending = api_app::command(*s.app, "run_start", args, api_app::Caller::front_end);
    ASSERT_TRUE(pending.has_value());
    auto running = std::move(*pending).run();
    auto answered =
        test_clock ? runtime().block_on(std::move(running),
                                        api_runtime::CLOCK.bind(
                                            std::make_shared<api_runtime::TestClock>()))
                   : runtime().block_on(std::move(running));
    ASSERT_TRUE(answered.has_value() && answered->has_value());
    const Uuid id = run_id(std::move(**answered).value());
    auto first = s.next(id);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::holds_alternative<runs::RequestStarted>(first->event));
    EXPECT_EQ(s.ok("run_cancel", {{"id", id.to_string()}}), true);
    const auto events = s.until_finished(id);
    // No "result" event comes between the cancel and the end, which matches the empty table
    // checked below.
    EXPECT_EQ(kinds(events), "finished");
    EXPECT_EQ(finished_summary(events).status, api_core::run::RunStatus::cancelled);
    EXPECT_TRUE(s.rows(id).empty());
  }
}

// More results than the storing side keeps in one batch: every batch's rows take the positions
// after the last one's, and the events of the results still queued when the sends end come before
// "finished", each result's after its request's.
TEST(RunStart, ARunOfManyBatchesKeepsEveryResultInOrder) {
  constexpr std::size_t kIterations = 300;
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  s.collection.requests = {request("Hello", s.nginx.url("/hello"))};
  s.save();
  const Uuid id = run_id(s.start({{"iterations", kIterations}}));
  const auto events = s.until_finished(id);
  std::string expected;
  for (std::size_t i = 0; i < kIterations; ++i) expected += "request:Hello result ";
  EXPECT_EQ(kinds(events), expected + "finished");
  // Numbered within the run, in the order they came, across every batch.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1) << i;
  // Counts the results seen so far, which is also the iteration expected next: with 7 results
  // behind it, a request must start iteration 7, and the result after it must carry 7 as well. A
  // result that overtook its request would break this.
  std::size_t results = 0;
  for (const runs::RunEvent& event : events) {
    if (const auto* started = std::get_if<runs::RequestStarted>(&event.event)) {
      EXPECT_EQ(started->iteration, results);
    } else if (const auto* ready = std::get_if<runs::ResultReady>(&event.event)) {
      EXPECT_EQ(json::parse(ready->result.json)["iteration"], results);
      ++results;
    }
  }
  const runs::RunSummary& summary = finished_summary(events);
  EXPECT_EQ(summary.status, api_core::run::RunStatus::passed);
  EXPECT_EQ(summary.passed, kIterations);
  const auto stored = s.rows(id);
  ASSERT_EQ(stored.size(), kIterations);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].position, static_cast<std::int64_t>(i));
    EXPECT_TRUE(stored[i].passed) << i;
    // The comma after the number closes the match, so looking for iteration 1 does not find
    // iteration 12.
    EXPECT_NE(stored[i].document.find(fmt::format("\"iteration\":{},", i)), std::string::npos)
        << stored[i].document;
  }
}

TEST(RunStart, KeptValuesAreWrittenBackToTheEnvironment) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  api_core::model::environment::Environment environment;
  environment.id = Uuid::new_v4();
  environment.name = "Staging";
  environment.variables = {{"seen", api_core::vars::value::Text{"old"}, true},
                           {"other", api_core::vars::value::Text{"same"}, true}};
  ASSERT_TRUE(wait_ok(s, s.app->store.save_environment(environment)));
  tree::RequestNode sets = request("Sets", s.nginx.url("/hello"));
  // One variable that exists is overwritten with the response's text and one is new, while "other"
  // is not touched. This covers the three things a write-back has to handle.
  sets.post_response_script =
      "pm.environment.set('seen', pm.response.text()); pm.environment.set('added', 'x')";
  s.collection.requests = {sets};
  s.save();
  const json started =
      s.start({{"keep_values", true}, {"environment_id", environment.id.to_string()}});
  EXPECT_EQ(started["environment_name"], "Staging");
  const auto events = s.until_finished(run_id(started));
  EXPECT_EQ(finished_summary(events).status, api_core::run::RunStatus::passed);
  const json got = s.ok("environment_get", {{"id", environment.id.to_string()}});
  const json& variables = got["variables"];
  // Two variables from before and one added. Those that existed keep their places and the new one
  // goes to the end, which is why the checks below can go by index.
  ASSERT_EQ(variables.size(), 3u) << got.dump();
  EXPECT_EQ(variables[0]["name"], "seen");
  EXPECT_EQ(variables[0]["value"], "hello");
  EXPECT_EQ(variables[1]["value"], "same");
  EXPECT_EQ(variables[2]["name"], "added");
  EXPECT_EQ(variables[2]["value"], "x");
}

TEST(RunStart, WithoutSavedResponsesTheStoredBodiesAreEmpty) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  s.collection.requests = {request("Good", s.nginx.url("/json"))};
  s.save();
  const Uuid id = run_id(s.start({{"save_responses", false}}));
  // Used only to wait: the rows and the summary are complete once "finished" has come.
  s.until_finished(id);
  const auto stored = s.rows(id);
  ASSERT_EQ(stored.size(), 1u);
  // Matching the key that follows as well ties the "empty" form to the response's body rather than
  // to another body in the document.
  EXPECT_NE(stored[0].document.find("\"body\":\"empty\",\"timing\""), std::string::npos)
      << stored[0].document;
  EXPECT_EQ(stored[0].document.find("[123,34,111,107"), std::string::npos);
  const json got = s.ok("run_get", {{"id", id.to_string()}});
  // Only the body is left out; the status is still kept and readable.
  EXPECT_EQ(got["results"][0]["response"]["status"], 200);
  EXPECT_EQ(got["results"][0]["response"]["body"]["text"], "");
}

TEST(RunStart, NoStoredResultOrEventHoldsASecretValue) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  ASSERT_TRUE(s.secrets->set("run-token", kSecret).has_value());
  api_core::model::environment::Environment environment;
  environment.id = Uuid::new_v4();
  environment.name = "Staging";
  // The environment holds the name under which the secret is kept, not its value. The value enters
  // the run only when {{token}} is filled in.
  environment.variables = {{"token", api_core::vars::value::Secret{"run-token"}, true}};
  ASSERT_TRUE(wait_ok(s, s.app->store.save_environment(environment)));
  // The secret goes out in the URL, in a header and in the body, and comes back through the echoed
  // response, which the script also writes to the console. Each is a way it could get into a
  // stored result.
  tree::RequestNode echo = request("Echo", s.nginx.url("/echo?t={{token}}"));
  echo.request.headers.append(*api_core::http::headers::HeaderName::try_from("X-Token"),
                              api_core::http::headers::HeaderValue::literal_bytes("{{token}}"));
  const std::string body = "token={{token}}";
  echo.request.body = api_core::http::body::Bytes{{body.begin(), body.end()}};
  echo.request.method = api_core::http::method::Method::from("POST");
  echo.post_response_script = "console.log('saw ' + pm.response.text())";
  s.collection.requests = {echo};
  s.save();
  const Uuid id = run_id(s.start({{"environment_id", environment.id.to_string()}}));
  const auto events = s.until_finished(id);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<runs::ResultReady>(events[1].event).result.json.find(kSecret),
            std::string::npos);
  const auto stored = s.rows(id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].document.find(kSecret), std::string::npos) << stored[0].document;
  // Without this the checks for absence would also pass if {{token}} had never been filled in. The
  // mask shows that a value was there and was replaced.
  EXPECT_NE(stored[0].document.find("********"), std::string::npos) << stored[0].document;
  const json got = s.ok("run_get", {{"id", id.to_string()}});
  EXPECT_EQ(got.dump().find(kSecret), std::string::npos);
  const json exported = s.ok("run_export", {{"id", id.to_string()}, {"format", "json"}});
  EXPECT_EQ(exported["content"].get<std::string>().find(kSecret), std::string::npos);
}

TEST(RunStart, ADataSetDecidesTheIterationsAndFillsTheVariables) {
  RunApp s;
  ASSERT_TRUE(s.nginx.running());
  s.collection.requests = {request("User", s.nginx.url("/echo?user={{user}}"))};
  s.save();
  // The first line of the text names the variable and the other three are rows, so the run has 3
  // iterations and the 5 asked for is ignored.
  const json started = s.start({{"iterations", 5}, {"data", "user\nann\nbob\ncy\n"}});
  EXPECT_EQ(started["iterations"], 3);
  EXPECT_EQ(started["planned"], 3);
  const Uuid id = run_id(started);
  s.until_finished(id);
  const json got = s.ok("run_get", {{"id", id.to_string()}});
  ASSERT_EQ(got["results"].size(), 3u);
  // Iteration 2 uses the third row, "cy". The space at the end is part of what the echo answers.
  EXPECT_EQ(got["results"][2]["response"]["body"]["text"], "/echo?user=cy ");

  api_engine::loopback::TempDir files;
  // The file starts with a UTF-8 byte order mark, which has to be skipped for the JSON to parse.
  // Its single object makes one iteration.
  api_engine::loopback::write_file(files / "rows.json", "\xEF\xBB\xBF[{\"user\":\"dee\"}]");
  const json from_file = s.start({{"data_file", (files / "rows.json").string()}});
  EXPECT_EQ(from_file["iterations"], 1);
  s.until_finished(run_id(from_file));
}

TEST(RunStart, RefusesWhatItCannotRun) {
  RunApp s;
  // No test server is needed: the refusals come before a request is sent, and the one run that
  // does start is cancelled.
  tree::RequestNode a = request("A", "http://127.0.0.1:9/a");
  tree::RequestNode b = request("B", "http://127.0.0.1:9/b");
  tree::Folder folder;
  folder.id = Uuid::new_v4();
  folder.name = "Inner";
  folder.requests = {b};
  s.collection.requests = {a};
  s.collection.folders = {folder};
  s.save();
  api_engine::loopback::TempDir files;
  // The length is given because the text contains zero bytes; without it the string would end
  // after "u". The content is a UTF-16 byte order mark followed by "us", which is not valid UTF-8.
  api_engine::loopback::write_file(files / "utf16.csv", std::string("\xFF\xFEu\0s\0", 6));
  // One byte over the limit: 50 x 1024 x 1024 is 52,428,800.
  api_engine::loopback::write_file(files / "big.csv", std::string(52'428'801, 'a'));
  const std::string missing = Uuid::new_v4().to_string();
  const std::string collection = s.collection.id.to_string();
  struct Case {
    const char* what;
    json args;
    std::string expected;
  };
  const json base = {{"collection_id", collection}, {"iterations", 1}, {"delay_ms", 0},
                     {"bail", false}};
  // Starts from a fresh copy of the valid arguments each time, so a case differs from a run that
  // would start only in the keys it names.
  auto with = [&base](json extra) {
    json out = base;
    for (auto& [k, v] : extra.items()) out[k] = v;
    return out;
  };
  // Some cases break two rules at once, and the expected text fixes which one is reported. A
  // selection with a request from outside the folder and a repeated one is refused for the
  // outsider, and zero iterations are refused before the absent file is looked for.
  const Case cases[] = {
      {"no collection", with({{"collection_id", missing}}),
       wire("not_found", "The collection does not exist.")},
      {"no folder", with({{"folder_id", missing}}), wire("not_found", "The folder does not exist.")},
      {"no environment", with({{"environment_id", missing}}),
       wire("not_found", "The environment does not exist.")},
      {"a selection outside the folder",
       with({{"folder_id", folder.id.to_string()},
             {"request_ids", {a.id.to_string(), b.id.to_string(), b.id.to_string()}}}),
       wire("invalid", "A selected request is not in what is being run.")},
      {"a request twice", with({{"request_ids", {a.id.to_string(), a.id.to_string()}}}),
       wire("invalid", "A request is selected more than once.")},
      {"an empty selection", with({{"request_ids", json::array()}}),
       wire("invalid", "There are no requests to run.")},
      {"no iterations, before the file is read",
       with({{"iterations", 0}, {"data_file", (files / "absent.csv").string()}}),
       wire("invalid", "A run needs at least one iteration.")},
      {"a file and a text", with({{"data_file", "x.csv"}, {"data", "a\n1"}}),
       wire("invalid", "A run takes a data file or its text, not both.")},
      {"one iteration too many", with({{"iterations", 100'001}}),
       wire("invalid", "A run can have at most 100000 iterations, or data rows.")},
      {"a text without rows", with({{"data", "user\n"}}),
       wire("invalid", "The data file has no rows.")},
      {"a text past 50 MB", with({{"data", std::string(52'428'801, 'a')}}),
       wire("invalid", "The data file is larger than 50 MB.")},
      {"a file past 50 MB", with({{"data_file", (files / "big.csv").string()}}),
       wire("invalid", "The data file is larger than 50 MB.")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(s.fails("run_start", k.args), k.expected);
  }
  // Only the fixed start of the message is compared, since what follows depends on why the file
  // could not be read: one file does not exist, the other has an encoding that is not accepted.
  for (const std::string name : {"absent.csv", "utf16.csv"}) {
    SCOPED_TRACE(name);
    const std::string got = s.fails("run_start", with({{"data_file", (files / name).string()}}));
    EXPECT_NE(got.find("The data file could not be read: "), std::string::npos) << got;
  }
  // Nothing was left behind by any refusal.
  EXPECT_EQ(s.ok("runs_list"), json::array());

  // 100,000 iterations start; the run is cancelled at once.
  const json most = s.ok("run_start", with({{"iterations", 100'000}}));
  // Without a folder the run takes the whole collection, including the request in "Inner", so
  // 100,000 iterations of two requests are planned.
  EXPECT_EQ(most["planned"], 200'000);
  EXPECT_EQ(s.ok("run_cancel", {{"id", most["id"]}}), true);
  // Cancelling an id that no run has is answered with false, not with an error.
  EXPECT_EQ(s.ok("run_cancel", {{"id", missing}}), false);
}

TEST(RunStart, AStartKeepsTheHundredNewestRuns) {
  RunApp s;
  s.collection.requests = {request("A", "http://127.0.0.1:9/a")};
  s.save();
  for (int i = 0; i < 100; ++i) {
    api_app::store::runs::RunSummary old;
    old.id = Uuid::new_v4();
    old.collection_id = s.collection.id;
    old.name = "old";
    // Start times one second apart give the old runs a definite order, from 1 s to 100 s after the
    // epoch. They go straight into the store because starting them would already apply the limit.
    old.started_at = api_core::time::OffsetDateTime::from_unix_nanos((i + 1) * 1'000'000'000LL);
    ASSERT_TRUE(wait_ok(s, api_app::store::runs::insert_run(s.app->store, old)));
  }
  const json first = s.ok("runs_list");
  ASSERT_EQ(first.size(), 100u);
  // The list is newest first, so the last entry is the run inserted with i = 0, the one that has
  // to make room.
  const std::string oldest = first[99]["id"];
  const Uuid id = run_id(s.start(json::object()));
  s.until_finished(id);
  const json listed = s.ok("runs_list");
  // The count is still 100 after the 101st run: the new one is at the top and the oldest is gone.
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed[0]["id"], id.to_string());
  EXPECT_EQ(listed.dump().find(oldest), std::string::npos);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
