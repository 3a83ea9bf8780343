// The flow runner against nginx: values kept from status, headers and JSON bodies and sent on,
// branches, loops over JSON lists, variables, delays on the test clock, the stops and their
// texts, and cancellation at a step boundary.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api_core/model/tree.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "api_test/flow.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"

namespace api_test::flow {
namespace QUENLADE_FILE_ID {

using api_core::run::RunStatus;
using api_core::uuid::Uuid;
namespace value = api_core::vars::value;

// Every entry, in order; `on_entry` may act on one as it arrives (on the run's task).
class Collecting final : public Trace {
 public:
  // The callback runs before the entry is stored and while the lock is held. It must not call
  // entries() on the same object, since the mutex is not recursive and the run would hang.
  void traced(Traced entry) override {
    std::lock_guard lock(mutex_);
    if (on_entry) on_entry(entry);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so a test can look at the trace while the run is still
  // adding to it.
  std::vector<Traced> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Set it before the run starts: the assignment itself takes no lock. Left empty, it is skipped.
  std::function<void(const Traced&)> on_entry;

 private:
  mutable std::mutex mutex_;
  std::vector<Traced> entries_;
};

// Without `expect_200` the step has no assertions, so a test can tell those the runner adds for
// failed extracts from its own.
Step get(std::string name, std::string url, std::vector<Extract> extract = {},
         bool expect_200 = false) {
  RequestStep s;
  s.node.id = Uuid::new_v4();
  s.node.name = std::move(name);
  // Copied from the node, because `name` has been moved from by now.
  s.node.request.name = s.node.name;
  s.node.request.url = std::move(url);
  s.node.request.method = api_core::http::method::Method::from("GET");
  if (expect_200) {
    api_core::model::assertion::Assertion status;
    status.expected = "200";
    s.node.assertions.push_back(status);
  }
  s.extract = std::move(extract);
  return s;
}
Step set(std::string name, std::string v) {
  SetVariableStep s;
  s.name = std::move(name);
  s.value = std::move(v);
  return s;
}
Step when(Condition condition, std::vector<Step> then, std::vector<Step> otherwise) {
  IfStep s;
  s.condition = std::move(condition);
  s.then = std::move(then);
  s.otherwise = std::move(otherwise);
  return s;
}
Step each(std::string over, std::string item, std::vector<Step> body) {
  ForEachStep s;
  s.over = std::move(over);
  s.item = std::move(item);
  s.steps = std::move(body);
  return s;
}
Step wait_ms(std::uint64_t ms) {
  DelayStep s;
  s.duration_ms = ms;
  return s;
}

// Joins the kind words with single spaces, so one string comparison checks which entries came, in
// what order, and that there were no others. An empty trace gives "".
std::string kinds(const std::vector<Traced>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ' ';
    out += kind_word(e);
  }
  return out;
}

// One complete setup for a run. Tables build a fresh one per case, because variables, the step
// count and the trace live on in `state` and `trace` after a run. The runner keeps a plain pointer
// to the `pipeline` member, so an object of this type must stay where it was built.
struct FlowPeer {
  api_engine::loopback::TempDir dir;
  // Has to come after `dir`, which it is built from; members are built in the order they are
  // declared.
  api_engine::loopback::Nginx nginx{dir};
  std::shared_ptr<api_engine::pipeline::GuardedCookieJar> jar =
      std::make_shared<api_engine::pipeline::GuardedCookieJar>();
  api_engine::pipeline::Pipeline pipeline;
  std::shared_ptr<api_engine::testing::CountingSecretSource> secrets =
      std::make_shared<api_engine::testing::CountingSecretSource>();
  runner::Runner runner;
  runner::RunEnvironment environment;
  std::shared_ptr<Collecting> trace = std::make_shared<Collecting>();
  RunState state;
  // Declared last and so destroyed first, while the pipeline, state and trace that its tasks use
  // still exist.
  api_runtime::Runtime runtime{2};

  FlowPeer() {
    pipeline.transport = std::make_shared<const api_engine::transport::tcp::TcpTransport>(jar);
    runner.pipeline = &pipeline;
    // Shared and atomic, since a test may set it from the run's task while the runner reads it.
    runner.cancel = std::make_shared<std::atomic<bool>>(false);
    environment.secrets = secrets;
    state.trace = trace;
  }

  std::string url(std::string_view path) const { return nginx.url(path); }

  // Blocks until the run ends. A flow that stops early must still return a value here; tests read
  // the stop from `state` and the trace. The result holds all entries collected so far, not just
  // those of this call.
  std::vector<Traced> run(const std::vector<Step>& steps, api_runtime::LocalsPtr locals = nullptr) {
    auto ran = runtime.block_on(run_steps(steps, state, runner, environment, 0, 0), std::move(locals));
    EXPECT_TRUE(ran.has_value());
    return trace->entries();
  }
};

// Copies the entries of one kind and keeps their order, so index 0 is the first of that kind in
// the run.
template <class T>
std::vector<T> all_of_kind(const std::vector<Traced>& entries) {
  std::vector<T> out;
  for (const auto& e : entries)
    if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
  return out;
}

TEST(FlowRun, KeepsValuesFromStatusHeaderAndBodyAndSendsThemOn) {
  FlowPeer p;
  ASSERT_TRUE(p.nginx.running());
  // The environment's token is hidden by the flow variable of the same name.
  p.environment.variables = {{"token", value::Text{"from-environment"}}};
  // /user is an object and /user/id a number inside it. The first is kept as compact JSON text,
  // {"id":7}, and the second as "7".
  Step login = get("Login", p.url("/login"),
                   {Extract{"code", FromStatus{}}, Extract{"type", FromHeader{"content-type"}},
                    Extract{"token", FromBody{"/token"}}, Extract{"user", FromBody{"/user"}},
                    Extract{"id", FromBody{"/user/id"}}});
  // The body of /whoami carries the Authorization header it was sent, so what is kept in `seen`
  // shows what really went out.
  Step whoami = get("Who am I", p.url("/whoami"), {Extract{"seen", FromBody{"/authorization"}}});
  // The braces are filled in when the request is sent, by which time Login has kept its token.
  // "Bearer t-123" in `seen` proves both the order and that the kept value wins over the
  // environment's.
  std::get<RequestStep>(whoami).node.request.headers.append(
      api_core::http::headers::HeaderName::literal("Authorization"),
      api_core::http::headers::HeaderValue::literal_bytes(std::string_view("Bearer {{token}}")));
  const auto entries = p.run({login, whoami, set("raw", "{{user}}")});

  EXPECT_EQ(kinds(entries), "request request set");
  const auto requests = all_of_kind<traced::Request>(entries);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].step, std::get<RequestStep>(login).node.id);
  EXPECT_EQ(requests[0].depth, 0u);
  EXPECT_EQ(requests[0].result.status, RunStatus::passed) << requests[0].result.error.value_or("");
  EXPECT_EQ(requests[0].set, (std::vector<Assigned>{{"code", "200"},
                                                    {"type", "application/json"},
                                                    {"token", "t-123"},
                                                    {"user", "{\"id\":7}"},
                                                    {"id", "7"}}));
  EXPECT_EQ(requests[1].set, (std::vector<Assigned>{{"seen", "Bearer t-123"}}));
  // A set step stores its text as written: the braces are still there, although `user` has a value
  // by then.
  EXPECT_EQ(p.state.variables.at("raw"), "{{user}}");
  EXPECT_FALSE(p.state.stopped);
  EXPECT_FALSE(p.state.failed);
  ASSERT_EQ(p.state.results.size(), 2u);
  EXPECT_EQ(p.state.results[1].name, "Who am I");
  // Extracts that succeed leave no assertion behind; those that fail do.
  EXPECT_TRUE(p.state.results[1].assertions.empty());
  EXPECT_GT(requests[1].result.duration, api_core::time::Duration{});
}

TEST(FlowRun, AValueThatCannotBeKeptFailsTheResultAndStopsTheRun) {
  struct Case {
    const char* what;
    std::string path;  // "" for a port nothing listens on
    Extract extract;
    std::string reason;
    RunStatus status;
  };
  // A value missing from a response that did arrive makes the result failed. Without a response
  // the result is errored, whatever the extract asked for.
  const Case cases[] = {
      {"nothing at the pointer", "/login", {"v", FromBody{"/missing/0"}}, "the body has nothing at /missing/0", RunStatus::failed},
      {"an index past the list", "/list", {"v", FromBody{"/items/3"}}, "the body has nothing at /items/3", RunStatus::failed},
      {"no such header", "/login", {"v", FromHeader{"X-None"}}, "the response has no X-None header", RunStatus::failed},
      {"a body that is not JSON", "/hello", {"v", FromBody{""}}, "the body is not JSON", RunStatus::failed},
      {"no response at all", "", {"v", FromStatus{}}, "there was no response", RunStatus::errored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowPeer p;
    ASSERT_TRUE(p.nginx.running());
    // An empty path picks a free local port, so the connection finds no server.
    const std::string url = c.path.empty()
                                ? "http://127.0.0.1:" + std::to_string(api_engine::loopback::free_port()) + "/"
                                : p.url(c.path);
    // An earlier value shows that a failed extract leaves the variable as it was and does not
    // clear it.
    p.state.variables["v"] = "before";
    // The second extract needs nothing but a response, so it tells whether extracts go on after
    // the first one fails.
    const auto entries =
        p.run({get("Fetch", url, {c.extract, Extract{"w", FromStatus{}}}), set("after", "1")});
    EXPECT_EQ(kinds(entries), "request stopped");
    const auto& request = std::get<traced::Request>(entries[0]);
    EXPECT_EQ(request.result.status, c.status);
    ASSERT_FALSE(request.result.assertions.empty());
    // Later extracts are still applied; the first failure names the stop.
    EXPECT_EQ(p.state.variables.contains("w"), c.status != RunStatus::errored);
    // In the case without a response `w` cannot be kept either, so the order matters: `v` comes
    // first in the assertions and is the one the stop names.
    const auto& failed = request.result.assertions.front();
    EXPECT_EQ(failed.name, "extract v");
    EXPECT_EQ(failed.message, c.reason);
    EXPECT_FALSE(failed.passed);
    EXPECT_EQ(std::get<traced::Stopped>(entries[1]).message, "The flow stopped: Fetch couldn't keep v.");
    EXPECT_EQ(p.state.variables.at("v"), "before");
    EXPECT_FALSE(p.state.variables.contains("after"));
    EXPECT_TRUE(p.state.failed);
  }
}

// A failed assertion alone does not end a run. Without bail the next step runs and the state is
// not marked failed, although the request's own result is.
TEST(FlowRun, AFailedRequestStopsTheRunOnlyWithBail) {
  for (const bool bail : {false, true}) {
    SCOPED_TRACE(bail ? "bail" : "no bail");
    FlowPeer p;
    ASSERT_TRUE(p.nginx.running());
    p.runner.bail = bail;
    // The server answers 500 and the step expects 200, so the request completes and its assertion
    // fails.
    const auto entries = p.run({get("Broken", p.url("/status/500"), {}, true), set("next", "ran")});
    EXPECT_EQ(std::get<traced::Request>(entries[0]).result.status, RunStatus::failed);
    if (bail) {
      EXPECT_EQ(kinds(entries), "request stopped");
      EXPECT_EQ(std::get<traced::Stopped>(entries[1]).message, "The flow stopped: Broken failed.");
    } else {
      EXPECT_EQ(kinds(entries), "request set");
    }
    EXPECT_EQ(p.state.failed, bail);
  }
}

TEST(FlowRun, BranchesTakeThenOrElseAndShowWhatTheyTested) {
  struct Case {
    const char* what;
    Condition condition;
    bool held;
    std::optional<std::string> actual;
  };
  // `count` is "3", so it is above 2 and not equal to 4. An unset variable fails `not_equals` and
  // takes the else side. The secret is compared by its real text, while the trace shows
  // "[redacted]" in its place.
  const Case cases[] = {
      {"a flow variable that holds", {"count", Op::greater_than, "2"}, true, "3"},
      {"a flow variable that does not", {"count", Op::equals, "4"}, false, "3"},
      {"an unset variable takes else", {"nobody", Op::not_equals, "x"}, false, std::nullopt},
      {"missing takes then for an unset variable", {"nobody", Op::missing, ""}, true, std::nullopt},
      {"a stored secret is compared but not shown", {"password", Op::equals, "hunter2"}, true,
       "[redacted]"},
      {"a reference that cannot be read counts as not set", {"vault", Op::exists, ""}, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowPeer p;
    // The environment holds the key "pw-key" alone; the text behind it comes from this source.
    p.secrets->put("pw-key", "hunter2");
    // Nothing in this setup can read the `vault` reference, so its condition sees a variable that
    // is not set and the run goes on.
    p.environment.variables = {{"password", value::Secret{"pw-key"}},
                               {"vault", value::Reference{{value::SecretManager::vault, "main", "a/b", "f", std::nullopt}}}};
    p.state.variables["count"] = "3";
    const auto entries = p.run({when(c.condition, {set("took", "then")}, {set("took", "else")})});
    EXPECT_EQ(kinds(entries), "branch set");
    const auto& branch = std::get<traced::Branch>(entries[0]);
    EXPECT_EQ(branch.held, c.held);
    EXPECT_EQ(branch.actual, c.actual);
    EXPECT_EQ(branch.condition, c.condition);
    // The step inside the if is one level below it, whichever side was taken.
    EXPECT_EQ(std::get<traced::Set>(entries[1]).depth, 1u);
    EXPECT_EQ(p.state.variables.at("took"), c.held ? "then" : "else");
  }
}

TEST(FlowRun, LoopsOverAListKeptFromABodyAndRestoreTheItemVariable) {
  FlowPeer p;
  ASSERT_TRUE(p.nginx.running());
  // The loop uses this same name for its items, so the old value has to come back afterwards.
  p.state.variables["item"] = "x";
  Step list = get("List", p.url("/list"), {Extract{"items", FromBody{"/items"}}});
  Step body_request = get("Hello", p.url("/hello"));
  // The body overwrites the item variable on each pass; the next pass must still get its own item
  // and not "changed".
  const auto entries =
      p.run({list, each("items", "item", {body_request, set("item", "changed")}),
             each("empty", "item", {set("never", "1")})},
            nullptr);
  // The second loop's list is not set: the run stops there.
  EXPECT_EQ(kinds(entries),
            "request loop item request set item request set item request set stopped");
  // The stop for the second loop comes without a loop entry of its own, so this is the one loop in
  // the trace.
  const auto loop = std::get<traced::Loop>(entries[1]);
  EXPECT_EQ(loop.count, 3u);
  EXPECT_EQ(loop.over, "items");
  const auto items = all_of_kind<traced::Item>(entries);
  ASSERT_EQ(items.size(), 3u);
  // Text items lose their JSON quotes, numbers become digits, and objects stay compact JSON.
  EXPECT_EQ(items[0].set, (Assigned{"item", "a"}));
  EXPECT_EQ(items[1].set, (Assigned{"item", "1"}));
  EXPECT_EQ(items[2].set, (Assigned{"item", "{\"k\":true}"}));
  const auto requests = all_of_kind<traced::Request>(entries);
  ASSERT_EQ(requests.size(), 4u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].index, i);
    // The first request is the one that fetched the list, so pass `i` made request `i + 1`: pass 0
    // goes with requests[1].
    EXPECT_EQ(requests[i + 1].result.iteration, i);
    EXPECT_EQ(requests[i + 1].depth, 1u);
  }
  // Neither the last item nor the body's "changed" survives the loop.
  EXPECT_EQ(p.state.variables.at("item"), "x");
  EXPECT_EQ(std::get<traced::Stopped>(entries.back()).message,
            "empty is not set, so the loop has no list to visit.");
}

TEST(FlowRun, RefusesListsItCannotVisit) {
  // Builds [0,0,...] with 1,001 zeros, one more than a loop visits; the comma goes before each
  // item except the first.
  std::string thousand_and_one = "[";
  for (int i = 0; i < 1001; ++i) thousand_and_one += i ? ",0" : "0";
  thousand_and_one += "]";
  struct Case {
    const char* what;
    std::string list;
    std::string kinds;
    std::string message;
  };
  // An empty list is no error: the loop is traced with no items and the run does not fail. The
  // refused lists give a stop and no loop entry, so the list is checked before the loop begins.
  const Case cases[] = {
      {"an empty list", "[]", "loop", ""},
      {"an object", "{\"a\":1}", "stopped", "list does not hold a JSON list."},
      {"not JSON", "a, b", "stopped", "list does not hold a JSON list."},
      {"1001 items", thousand_and_one, "stopped", "list holds 1,001 items; a loop visits at most 1,000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowPeer p;
    p.state.variables["list"] = c.list;
    const auto entries = p.run({each("list", "it", {set("v", "1")})});
    EXPECT_EQ(kinds(entries), c.kinds);
    // The item variable was not set before the loop, so it must not be left behind, not even as
    // empty text.
    EXPECT_FALSE(p.state.variables.contains("it"));
    EXPECT_EQ(p.state.failed, !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(std::get<traced::Stopped>(entries.back()).message, c.message);
    }
  }
}

TEST(FlowRun, TheStepBudgetEndsTheRunAtTheTenThousandthCountedStep) {
  FlowPeer p;
  std::string list = "[";
  // Exactly 1,000 items, the most a loop accepts, so the step budget ends this run and not the
  // size of the list.
  for (int i = 0; i < 1000; ++i) list += i ? ",0" : "0";
  list += "]";
  p.state.variables["list"] = list;
  // Ten copies of one step. A pass then counts 11, the item and its ten steps, and a full visit
  // would need 1,000 × 11 = 11,000.
  const std::vector<Step> body(10, set("v", "1"));
  const auto entries = p.run({each("list", "it", body)});
  // 909 items count 9999 with their body steps; the 910th item is the 10,000th, so its first
  // body step finds the budget spent.
  const auto items = all_of_kind<traced::Item>(entries);
  ASSERT_EQ(items.size(), 910u);
  EXPECT_EQ(items.back().index, 909u);
  // The stop follows right after the item, so the body step that found the budget spent left no
  // entry.
  ASSERT_TRUE(std::holds_alternative<traced::Item>(entries[entries.size() - 2]));
  EXPECT_EQ(std::get<traced::Stopped>(entries.back()).message,
            "The flow stopped after 10,000 steps, the most one run takes.");
  // The stop happens inside the loop but is reported once, not again by the level around it.
  EXPECT_EQ(all_of_kind<traced::Stopped>(entries).size(), 1u);
  EXPECT_EQ(p.state.steps, 10'000u);
  EXPECT_TRUE(p.state.failed);
  // Being stopped halfway through a loop still removes the item variable.
  EXPECT_FALSE(p.state.variables.contains("it"));
}

TEST(FlowRun, DelaysWaitOnTheTestClock) {
  FlowPeer p;
  auto clock = std::make_shared<api_runtime::TestClock>();
  // Named, so that the list outlives the spawned task, which is waited for before the test ends.
  const std::vector<Step> steps{wait_ms(0), wait_ms(5000), set("after", "1")};
  // Spawned and not run through `run`, which would block this thread; the test has to move the
  // clock while the task sleeps.
  auto task = p.runtime.spawn(run_steps(steps, p.state, p.runner, p.environment, 0, 0),
                              api_runtime::CLOCK.bind(clock));
  // Waits until the task is asleep before time moves. The trace then shows the delay of 0 ms
  // alone, so a delay is recorded after its wait, not before.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(kinds(p.trace->entries()), "delay");
  // One millisecond short of the 5,000: the delay must not end early. The single millisecond added
  // below brings it to its deadline.
  clock->advance(std::chrono::milliseconds(4999));
  // A woken sleeper checks its deadline again and goes back to sleep.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(kinds(p.trace->entries()), "delay");
  clock->advance(std::chrono::milliseconds(1));
  // Ends the task before `state` is read, since the state takes no lock here.
  EXPECT_TRUE(task.wait_blocking().has_value());
  const auto entries = p.trace->entries();
  EXPECT_EQ(kinds(entries), "delay delay set");
  EXPECT_EQ(std::get<traced::Delay>(entries[0]).duration_ms, 0u);
  EXPECT_EQ(std::get<traced::Delay>(entries[1]).duration_ms, 5000u);
  EXPECT_FALSE(p.state.failed);
}

TEST(FlowRun, ACancelTakesEffectAtTheNextStepWithoutAStoppedEntry) {
  FlowPeer p;
  // Raises the flag from inside the run, at the moment `b` is traced, so the point of the cancel
  // does not depend on timing. It leaves the trace alone, whose lock is held during the call.
  p.trace->on_entry = [&p](const Traced& entry) {
    if (const auto* s = std::get_if<traced::Set>(&entry); s && s->set.name == "b")
      p.runner.cancel->store(true, std::memory_order_release);
  };
  p.state.variables["list"] = "[1,2,3]";
  const auto entries =
      p.run({set("a", "1"), each("list", "it", {set("b", "1"), set("c", "1")}), set("d", "1")});
  // The entries are a, the loop, its first item and b. The flag is seen before `c`, and neither
  // the other items nor `d` run after it.
  EXPECT_EQ(kinds(entries), "set loop item set");
  // A cancel is neither a stop nor a failure in the state, yet the loop still clears its item
  // variable.
  EXPECT_FALSE(p.state.stopped);
  EXPECT_FALSE(p.state.failed);
  EXPECT_FALSE(p.state.variables.contains("it"));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::flow
