// Scripts as stages of a send: their order, what they see, what they hand back (scopes, request,
// console, tests, the first error), and the secrets they must never see or keep.

#include "api_engine/pipeline/script.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_runtime/runtime.hpp"

#include "api_core/vars/store.hpp"
#include "api_script/sender.hpp"
#include "pipeline_fakes.hpp"

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

using api_core::http::timeline::ScriptLevel;
using api_core::vars::value::Secret;
using api_core::vars::value::Text;
using api_core::vars::value::VariableValue;
using api_engine::testing::CountingSecretSource;
using api_engine::testing::FakeTransport;
using api_engine::testing::get;
using api_engine::testing::ok_response;
using api_engine::testing::run_send;
using api_script::context::Scope;

// transport keeps the FakeTransport type beside the pipeline's own pointer to the same object, so
// a test can set the answer and read what was sent.
struct Fixture {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  Pipeline pipeline;
  CountingSecretSource secrets;
  Fixture() { pipeline.transport = transport; }
};

std::vector<std::string> names(const std::vector<SharedStage>& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.emplace_back(s->name());
  return out;
}

TEST(ScriptStages, PreRequestScriptsComeFirstAndPostResponseScriptsRunInnermostFirst) {
  Pipeline p;
  p.cookie_jar = std::make_shared<GuardedCookieJar>();
  const assemble::Scripts pre{{"1", "2"}, {ScriptLevel::collection, ScriptLevel::request}};
  // Two scripts but one level: the list of levels may be shorter than the list of scripts, and
  // each script still gets its stage.
  const assemble::Scripts post{{"a", "b"}, {ScriptLevel::collection}};
  const std::vector<api_core::model::assertion::Assertion> one(1);
  const StageLists lists = p.stages(pre, post, one, std::nullopt);
  EXPECT_EQ(names(lists.request), (std::vector<std::string>{"pre-request-script", "pre-request-script",
                                                            "resolve-variables", "attach-cookies"}));
  // Both script stages have the same name, so this list fixes only their place between the cookie
  // update and the assertions. Which script runs first shows in the next test, through the value
  // one hands to the other.
  EXPECT_EQ(names(lists.response), (std::vector<std::string>{"update-cookies", "post-response-script",
                                                             "post-response-script", "check-assertions",
                                                             "redact"}));
}

// 'path' travels from the collection script to the request script and then into {{path}} in the
// URL, which works only because resolve-variables runs after the scripts.
TEST(ScriptStages, ScriptsShareVariablesChangeTheRequestAndReportTests) {
  Fixture f;
  f.transport->answer(ok_response(R"({"id":7})"));
  assemble::Assembled send = get("https://api.test/{{path}}");
  send.pre_request_scripts = {{"pm.environment.set('path', 'items'); console.log('collection')",
                               "pm.request.headers.upsert('X-Trace: ' + pm.environment.get('path'));"
                               "pm.request.method = 'post'; console.log(pm.info.eventName)"},
                              {ScriptLevel::collection, ScriptLevel::request}};
  // The second script in the list runs first: it stores id as the string '7' from the body, and
  // only then can the collection's test find it. In the opposite order the variable would not be
  // set yet and the test would fail.
  send.post_response_scripts = {{"pm.test('collection sees the id', () => pm.expect(pm.variables.get('id')).to.equal('7'))",
                                 "pm.environment.set('id', String(pm.response.json().id)); console.log(pm.info.eventName)"},
                                {ScriptLevel::collection, ScriptLevel::request}};
  // Event names go by running order, not list order: the request-level script is second in its
  // list, runs first and logs 'test'. The pre-request scripts log 'prerequest' whatever stands
  // here.
  send.script_facts.events = {"test", "post-response"};
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto sent = f.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "post");
  EXPECT_EQ(sent[0].url.href(), "https://api.test/items");
  bool traced = false;
  for (const auto& [name, value] : sent[0].headers) traced |= name == "X-Trace" && value == "items";
  EXPECT_TRUE(traced);
  EXPECT_EQ(outcome->console, (std::vector<std::string>{"LOG collection", "LOG prerequest", "LOG test"}));
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_TRUE(outcome->results[0].passed);
  EXPECT_FALSE(outcome->script_error);
  ASSERT_EQ(outcome->environment_changes.size(), 2u);
  EXPECT_EQ(outcome->environment_changes[0].first, "id");
}

TEST(ScriptStages, KeepsTheFirstErrorAndEveryScriptsOutput) {
  Fixture f;
  // One allowance covers the scripts of a send together: 750 lines from the first leave 250 for
  // the second, b0 to b249, and its other 500 are dropped.
  f.pipeline.script_limits.console_lines = 1000;
  assemble::Assembled send = get("https://api.test/");
  send.pre_request_scripts = {{"for (let i = 0; i < 750; i++) console.log(i); throw new Error('first')",
                               "for (let i = 0; i < 750; i++) console.log('b' + i); throw 'second'"},
                              {}};
  send.post_response_scripts = {{"pm.test('t', () => {})"}, {}};
  send.assertions.resize(1);
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // A throw ends only its own script. The second still runs, but its 'second' does not replace the
  // error already kept.
  EXPECT_EQ(outcome->script_error, "Error: first");
  ASSERT_EQ(outcome->console.size(), 1000u);
  EXPECT_EQ(outcome->console.back(), "LOG b249");
  ASSERT_GE(outcome->results.size(), 2u);
  EXPECT_EQ(outcome->results[0].name, "t");  // before the assertion's result
}

TEST(ScriptStages, ASecretMovedIntoAVariableIsRedactedAndPostResponseScriptsNeverSeeSecrets) {
  Fixture f;
  f.secrets.put("env/1/token", "hunter2");
  f.transport->answer(ok_response("echo hunter2"));
  assemble::Assembled send = get("https://api.test/?t={{token}}");
  // The variable holds a key into the secret source, not the secret's text, so 'hunter2' enters
  // the send only when that key is read.
  send.scopes.store_mut(Scope::environment).set("token", VariableValue{Secret{"env/1/token"}});
  send.pre_request_scripts = {{"pm.variables.set('copy', pm.environment.get('token'));"
                               "pm.localVariable.set('moved', 'x')"},
                              {}};
  send.post_response_scripts = {{"console.log(pm.request.url, pm.response.text())"}, {}};
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The transport has to get the real value; masking applies to what is reported back, or the
  // server would receive asterisks.
  EXPECT_EQ(f.transport->sent().at(0).url.href(), "https://api.test/?t=hunter2");
  ASSERT_EQ(outcome->console.size(), 1u);
  // The request the script saw was already redacted; the response text is redacted on the way out.
  EXPECT_EQ(outcome->console[0], "LOG https://api.test/?t=******** echo ********");
  EXPECT_EQ(f.secrets.reads("env/1/token"), 2u);  // once resolving, once after the scripts
}

TEST(ScriptStages, AHungScriptIsStoppedAtItsLimitAndTheSendGoesOn) {
  Fixture f;
  // The limit is per script: after the first has used up its 200 ms, the second still starts with
  // time of its own and logs.
  f.pipeline.script_limits.time_limit = {0, 200'000'000};
  assemble::Assembled send = get("https://api.test/");
  send.pre_request_scripts = {{"for (;;) {}", "console.log('next')"}, {}};
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->script_error, "script exceeded its 200ms time limit");
  EXPECT_EQ(outcome->console, (std::vector<std::string>{"LOG next"}));
  EXPECT_EQ(f.transport->sent().size(), 1u);
}

// Notes the thread a script's own request came from; sends nothing.
struct SeenSender final : api_script::sender::SendRequest {
  std::atomic<bool> called{false};
  std::atomic<std::thread::id> thread{};
  std::expected<api_core::http::message::Response, std::string> send(
      const api_core::http::message::Request&) override {
    // The id goes in before the flag, so whoever sees called as true also reads a real id.
    // Swapped, the test could compare a default id, which differs from that of every running
    // thread and would pass without proving anything.
    thread.store(std::this_thread::get_id());
    called.store(true);
    return std::unexpected(std::string("not sent"));
  }
};

api_runtime::Future<std::thread::id> runtime_thread() { co_return std::this_thread::get_id(); }

// ready is asked before the clock, so it is called at least once even with a zero limit. A false
// result means the limit passed without ready being true when last asked.
bool within(std::chrono::seconds limit, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ScriptStages, AScriptRunsOffTheRuntimeThreadAndACancelOfTheSendStopsIt) {
  Fixture f;
  auto seen = std::make_shared<SeenSender>();
  f.pipeline.sender = seen;
  // With 60 s allowed, the time limit cannot be what ends the endless loop in a normal run; only a
  // stop can.
  f.pipeline.script_limits.time_limit = {60, 0};
  assemble::Assembled send = get("https://api.test/");
  send.pre_request_scripts = {{"pm.sendRequest('https://api.test/seen', () => {}); for (;;) {}"}, {}};
  // Declared after f, so it is destroyed first, while the fixture's pipeline and secrets still
  // exist.
  api_runtime::Runtime runtime(1);
  auto task = runtime.spawn(f.pipeline.run(std::move(send), f.secrets, false));
  // The script calls the sender just before its endless loop, so from here on it is known to be
  // running. An earlier abort could end the send before any script started.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return seen->called.load(); }));
  // The runtime's only thread is free while the script spins.
  auto worker = runtime.block_on(runtime_thread());
  ASSERT_TRUE(worker.has_value());
  EXPECT_NE(seen->thread.load(), *worker);

  task.abort();
  auto ended = task.wait_blocking();
  // Either the abort ends the send at its next wait, or the send finishes with the stopped script.
  if (ended.has_value()) {
    ASSERT_TRUE(ended->has_value()) << ended->error().message();
    EXPECT_EQ((*ended)->script_error, "the script was stopped");
  }
}

TEST(ScriptStages, ThePipelinesInterruptStopsARunningScript) {
  Fixture f;
  f.pipeline.script_limits.time_limit = {60, 0};
  assemble::Assembled send = get("https://api.test/");
  send.pre_request_scripts = {{"for (;;) {}", "console.log('next')"}, {}};
  // Raised before the run and not lowered here, so the first script is stopped although nobody
  // cancels the send. The flag ends scripts, not the send: the request still goes out.
  f.pipeline.interrupt->store(true);
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->script_error, "the script was stopped");
  EXPECT_EQ(f.transport->sent().size(), 1u);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_engine::pipeline
