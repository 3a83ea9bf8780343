// The run helpers: which requests a run covers, the scope each iteration's request sees, the
// status of a result, how results are kept and reported, and one send of a run through the
// pipeline, and the fixed form of a run's request.

#include "api_test/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/model/tree.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/fixed.hpp"
#include "api_runtime/runtime.hpp"
#include "api_script/context/scopes.hpp"
#include "api_test/perf.hpp"
#include "pipeline_fakes.hpp"

namespace api_test::runner {
namespace QUENLADE_FILE_ID {

using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
using api_core::uuid::Uuid;
using api_script::context::Scope;
using api_core::vars::value::Secret;
using api_core::vars::value::Text;

// Gives distinct, repeatable ids: `n` goes into the last byte, and bytes 6 and 8 carry the version
// 4 and variant marks of a random UUID. Two calls with the same number compare equal, which is how
// a test names a node made elsewhere.
Uuid id_of(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  return Uuid(bytes);
}

// The smallest request the runner can send: an id, a name and a GET. The default URL points at
// loopback; these tests put a fake transport in the pipeline, so no peer has to listen there.
RequestNode node(std::uint8_t n, std::string name, std::string url = "http://127.0.0.1:9/") {
  RequestNode r;
  r.id = id_of(n);
  r.name = std::move(name);
  // Copied from `r.name`, since `name` was moved from on the line before and no longer holds the
  // text.
  r.request.name = r.name;
  r.request.url = std::move(url);
  r.request.method = api_core::http::method::Method::from("GET");
  return r;
}

// A and B at the top, C in a folder: the tree order is C, A, B (a folder's requests come first).
Collection three() {
  Collection c;
  // The ids 100 and 50 stay clear of the request ids 1 to 3, so an id in a selection can only
  // match a request.
  c.id = id_of(100);
  c.name = "Orders";
  c.requests = {node(1, "A"), node(2, "B")};
  Folder f;
  f.id = id_of(50);
  f.name = "inner";
  f.requests = {node(3, "C")};
  c.folders.push_back(std::move(f));
  return c;
}

// Copies the names out in the order of the pointers, repeats included, so order and duplicates can
// be compared with a plain list. The nodes must still be alive when this is called.
std::vector<std::string> names(const std::vector<const RequestNode*>& nodes) {
  std::vector<std::string> out;
  for (const RequestNode* n : nodes) out.push_back(n->name);
  return out;
}

TEST(RunnerSelected, CoversTheTreeOrTheSelectionInItsOwnOrder) {
  const Collection c = three();
  struct Case {
    const char* what;
    // Unset and empty are different cases: unset covers the whole tree, while an empty list covers
    // no request at all.
    std::optional<std::vector<Uuid>> selection;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no selection: every request in tree order", std::nullopt, {"C", "A", "B"}},
      {"the selection's order", std::vector<Uuid>{id_of(3), id_of(1)}, {"C", "A"}},
      {"an empty selection covers nothing", std::vector<Uuid>{}, {}},
      {"an id given twice gives the request twice",
       std::vector<Uuid>{id_of(2), id_of(2)},
       {"B", "B"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Runner r;
    r.selection = k.selection;
    auto got = r.selected(c);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(names(*got), k.expected);
  }
}

TEST(RunnerSelected, AnUnknownIdIsNotFound) {
  Runner r;
  // The first id exists and the second does not. One unknown id fails the whole selection; it is
  // not skipped to leave a run of the first request alone.
  r.selection = std::vector<Uuid>{id_of(1), id_of(9)};
  // The collection is a temporary that is gone after this statement, so only the error is read
  // from `got`.
  auto got = r.selected(three());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "request " + id_of(9).to_string() + " was not found");
}

std::string text_at(const api_script::context::Scopes& scopes, Scope level, std::string_view name) {
  const auto* store = scopes.store(level);
  if (store == nullptr) return "<no level>";
  const auto* value = store->find(name);
  if (value == nullptr) return "<none>";
  return std::get<api_core::vars::value::Text>(*value).value;
}

// The iteration count is the number of rows when there are any, else the iterations asked for, and
// at least one. Three rows with ten iterations give "3"; no rows with zero iterations give "1".
// Index and count are stored as text in the request scope, where templates can read them.
TEST(RunnerPrepare, FillsTheIterationLevelsAndCountsIterations) {
  const Collection c = three();
  struct Case {
    const char* what;
    std::size_t rows;
    std::uint64_t iterations;
    std::uint64_t iteration;
    std::string count;
  };
  const Case cases[] = {
      {"three rows win over ten iterations", 3, 10, 0, "3"},
      {"no rows and no iterations count one", 0, 0, 0, "1"},
      {"no rows and one iteration", 0, 1, 0, "1"},
      {"the iteration number is the index", 0, 5, 4, "5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Runner r;
    r.iterations = k.iterations;
    // One single-column row for each `i`, so three rows hold u0, u1 and u2. With zero rows the
    // list stays empty and the count has to come from `iterations`.
    for (std::size_t i = 0; i < k.rows; ++i) r.rows.push_back({{"user", "u" + std::to_string(i)}});
    RunEnvironment env;
    auto prepared = r.prepare(c, c.requests[0], env, k.iteration, k.iteration);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    EXPECT_EQ(text_at(prepared->scopes, Scope::request, "iterationIndex"),
              std::to_string(k.iteration));
    EXPECT_EQ(text_at(prepared->scopes, Scope::request, "iterationCount"), k.count);
  }
}

// Iteration 1 picks the second row, as rows are counted from zero. Both scopes keep their own
// `user`; the row hides the environment's value only in `resolve`, which reports the scope that
// won.
TEST(RunnerPrepare, TheRowIsIterationDataAndHidesTheEnvironment) {
  const Collection c = three();
  Runner r;
  r.rows = {{{"user", "ann"}, {"id", "7"}}, {{"user", "bob"}, {"id", "8"}}};
  RunEnvironment env;
  env.variables = {{"user", api_core::vars::value::Text{"from-environment"}}};
  auto prepared = r.prepare(c, c.requests[0], env, 1, 1);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(text_at(prepared->scopes, Scope::iteration_data, "user"), "bob");
  EXPECT_EQ(text_at(prepared->scopes, Scope::iteration_data, "id"), "8");
  EXPECT_EQ(text_at(prepared->scopes, Scope::environment, "user"), "from-environment");
  auto resolved = prepared->scopes.resolve("user");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->scope, Scope::iteration_data);

  // Past the last row the level gets nothing.
  auto past = r.prepare(c, c.requests[0], env, 2, 2);
  // With two rows, iteration 2 is one past the end. That is not an error: preparation succeeds and
  // the iteration data scope has no store, which `text_at` shows as "<no level>", not as a missing
  // name.
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(text_at(past->scopes, Scope::iteration_data, "user"), "<no level>");
}

// The order the cases pin down: a missing response is errored whatever else is set; then an error
// text or a failing assertion fails. A protocol value's `ok` counts only when there are no
// assertions, and only as the boolean false, so the text "false" passes. What matches nothing
// passes.
TEST(RunnerClassify, FirstMatchingRuleWins) {
  using api_core::run::AssertionResult;
  const AssertionResult pass{"p", true, {}, {}, {}};
  const AssertionResult fail{"f", false, {}, {}, {}};
  struct Case {
    const char* what;
    bool response;
    std::optional<std::string> error;
    std::vector<AssertionResult> assertions;
    std::optional<nlohmann::json> protocol;
    RunStatus expected;
  };
  const Case cases[] = {
      {"no response is errored even when every assertion passed",
       false,
       std::nullopt,
       {pass},
       std::nullopt,
       RunStatus::errored},
      {"an error text with passing assertions fails",
       true,
       "boom",
       {pass},
       std::nullopt,
       RunStatus::failed},
      {"ok false without assertions fails",
       true,
       std::nullopt,
       {},
       nlohmann::json{{"ok", false}},
       RunStatus::failed},
      {"ok true passes", true, std::nullopt, {}, nlohmann::json{{"ok", true}}, RunStatus::passed},
      {"ok as the text false passes",
       true,
       std::nullopt,
       {},
       nlohmann::json{{"ok", "false"}},
       RunStatus::passed},
      {"no ok member passes", true, std::nullopt, {}, nlohmann::json{{"x", 1}}, RunStatus::passed},
      {"ok false with a passing assertion passes",
       true,
       std::nullopt,
       {pass},
       nlohmann::json{{"ok", false}},
       RunStatus::passed},
      {"a failing assertion fails",
       true,
       std::nullopt,
       {pass, fail},
       std::nullopt,
       RunStatus::failed},
      {"nothing to check passes", true, std::nullopt, {}, std::nullopt, RunStatus::passed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunResult r;
    // A default response is enough, because these cases depend only on whether there is one, not
    // on its content.
    if (k.response) r.response.emplace();
    r.error = k.error;
    r.assertions = k.assertions;
    r.protocol_value = k.protocol;
    EXPECT_EQ(classify(r, r.error), k.expected);
  }
}

// A reporter that stores what it is told, so a test can compare it afterwards. Its lists have no
// lock: read them once the run has ended, as the tests here do after `block_on` has returned.
class Recording final : public Progress {
 public:
  void started(const RequestNode& request, std::uint64_t iteration) override {
    starts.emplace_back(request.name, iteration);
  }
  // Takes the result by value and moves it into the list, so it owns the whole result
  // independently of what the runner puts in its own list.
  void finished(RunResult result) override { results.push_back(std::move(result)); }
  std::vector<std::pair<std::string, std::uint64_t>> starts;
  std::vector<RunResult> results;
};

// Without a reporter the list is the only place a result can be found, so it keeps everything.
// With one, the reporter gets the full result and the list keeps name, request id, iteration and
// status, so responses and script output do not pile up there.
TEST(RunnerKeep, AReporterGetsTheWholeResultAndTheListASummary) {
  RunResult full;
  full.name = "A";
  full.request_id = id_of(1);
  full.iteration = 2;
  full.status = RunStatus::failed;
  full.response.emplace();
  full.error = "boom";
  full.attempts = 3;
  full.duration = api_core::time::Duration{1, 5};
  full.assertions = {{"t", false, {}, {}, {}}};
  full.scripts.resize(1);
  full.scripts[0].console = {"LOG x"};

  Runner without;
  std::vector<RunResult> kept;
  without.keep(kept, full);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], full);

  Recording progress;
  Runner with;
  with.progress = &progress;
  std::vector<RunResult> summaries;
  with.keep(summaries, full);
  ASSERT_EQ(progress.results.size(), 1u);
  EXPECT_EQ(progress.results[0], full);
  ASSERT_EQ(summaries.size(), 1u);
  // Only the summary's four fields are set; the rest stay at their defaults. The comparison
  // therefore also fails if the list keeps the response, error, assertions or scripts.
  RunResult expected;
  expected.name = "A";
  expected.request_id = id_of(1);
  expected.iteration = 2;
  expected.status = RunStatus::failed;
  EXPECT_EQ(summaries[0], expected);
  // The full result had three attempts and a duration. The summary shows the default of one
  // attempt and a zero duration, so neither may be read from the list of a reported run.
  EXPECT_EQ(summaries[0].attempts, 1u);
  EXPECT_EQ(summaries[0].duration, api_core::time::Duration{});
  EXPECT_TRUE(with.kept_values().empty());
}

// --- one send of a run ---------------------------------------------------------------------

struct SendFixture {
  std::shared_ptr<api_engine::testing::FakeTransport> transport =
      std::make_shared<api_engine::testing::FakeTransport>();
  // `runner.pipeline` points at this member, so the fixture must stay where it was built: a copy's
  // runner would still use the first fixture's pipeline.
  api_engine::pipeline::Pipeline pipeline;
  std::shared_ptr<api_engine::testing::CountingSecretSource> secrets =
      std::make_shared<api_engine::testing::CountingSecretSource>();
  Runner runner;
  RunEnvironment env;
  SendFixture() {
    pipeline.transport = transport;
    runner.pipeline = &pipeline;
    env.secrets = secrets;
  }

  // Sends one iteration and waits for its end, so the references passed in stay valid throughout.
  // The runtime is new for each call, but the runner and environment belong to the fixture, so
  // values kept by one call are there for the next.
  RunResult run(const Collection& c, const RequestNode& n, std::uint64_t iteration) {
    api_runtime::Runtime runtime(2);
    auto joined = runtime.block_on(run_request(runner, c, n, env, iteration, iteration));
    // An EXPECT and not an ASSERT: the fatal macros return without a value, which does not compile
    // in a function that returns a result. The next line supplies a default result for this case.
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : RunResult{};
  }
};

TEST(RunRequest, AFailedConnectionIsErroredWithoutResponseOrTimeline) {
  SendFixture f;
  f.transport->answer(
      std::unexpected(api_core::error::Error(api_core::error::Transport{"connection refused"})));
  Collection c = three();
  Recording progress;
  f.runner.progress = &progress;
  const RunResult r = f.run(c, c.requests[0], 0);
  EXPECT_EQ(r.status, RunStatus::errored);
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->find("connection refused"), std::string::npos) << *r.error;
  EXPECT_EQ(r.request_id, id_of(1));
  EXPECT_EQ(r.name, "A");
  // The start is reported even though the send fails, so a reporter hears of a request before its
  // outcome is known.
  ASSERT_EQ(progress.starts.size(), 1u);
  EXPECT_EQ(progress.starts[0], (std::pair<std::string, std::uint64_t>{"A", 0}));
}

TEST(RunRequest, AnAssemblyFailureIsErroredAndSendsNothing) {
  SendFixture f;
  Collection c = three();
  // This node has an id that the collection does not contain, so the request cannot be assembled.
  // The result is still an ordinary errored one with a text, and the empty list of sent requests
  // shows that the failure came before the transport.
  RequestNode stray = node(77, "stray");
  const RunResult r = f.run(c, stray, 0);
  EXPECT_EQ(r.status, RunStatus::errored);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(f.transport->sent().empty());
}

TEST(RunRequest, ScriptsSeeTheIterationAndKeptValuesReplaceEarlierOnes) {
  Collection c = three();
  // The script writes index and count as one value: iteration 0 sets `seen` to "0/1" and iteration
  // 3 to "3/1". The count is 1 both times, since the runner has no rows and zero iterations.
  c.requests[0].post_response_script =
      "pm.environment.set('seen', pm.info.iterationIndex + '/' + pm.info.iterationCount);"
      "console.log(pm.info.requestName)";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping" : "not keeping");
    // A new fixture for each pass, so values kept in one mode cannot show up in the other. No
    // answer is queued; the test relies on the fake transport giving a response by itself.
    SendFixture f;
    f.runner.iterations = 0;
    f.runner.keep_values = keep;
    const RunResult first = f.run(c, c.requests[0], 0);
    EXPECT_EQ(first.status, RunStatus::passed) << first.error.value_or("");
    ASSERT_EQ(first.scripts.size(), 1u);
    EXPECT_EQ(first.scripts[0].console, (std::vector<std::string>{"LOG A"}));
    ASSERT_TRUE(first.response.has_value());
    EXPECT_TRUE(first.response->timing.timeline.has_value());
    // The second send uses the same runner, and its result is not needed: only its effect on the
    // kept values is checked below.
    f.run(c, c.requests[0], 3);
    const auto kept = f.runner.kept_values();
    if (!keep) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    // One name with two writes leaves one entry, and the later write wins: "3/1" has replaced
    // "0/1".
    ASSERT_EQ(kept.count("seen"), 1u);
    EXPECT_EQ(std::get<api_core::vars::value::Text>(kept.at("seen")).value, "3/1");
  }
}

TEST(RunRequest, ASecretInTheErrorIsReplaced) {
  SendFixture f;
  f.secrets->put("token-key", "s3cr3t-value");
  // The variable holds the name of the key, not the secret itself; the value comes from the secret
  // source when the URL is resolved.
  f.env.variables = {{"token", api_core::vars::value::Secret{"token-key"}}};
  Collection c = three();
  c.requests[0].request.url = "http://127.0.0.1:9/{{token}}";
  // The error text repeats the resolved URL, as a real connection error might. It must contain the
  // same value that was put in the source, or there would be nothing to replace and the check
  // would prove nothing.
  f.transport->answer(std::unexpected(api_core::error::Error(
      api_core::error::Transport{"could not reach http://127.0.0.1:9/s3cr3t-value"})));
  const RunResult r = f.run(c, c.requests[0], 0);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->find("s3cr3t-value"), std::string::npos) << *r.error;
  EXPECT_NE(r.error->find("********"), std::string::npos) << *r.error;
  // The request kept in the result is checked as well, since its URL was built from the same
  // secret and a report may show it.
  ASSERT_TRUE(r.request.has_value());
  EXPECT_EQ(r.request->url.find("s3cr3t-value"), std::string::npos);
}

TEST(RunRequest, TheRunsAuthenticationReplacesTheRequestsOwn) {
  SendFixture f;
  // `node` sets no authentication, so a bearer header on the sent request can only come from the
  // run's environment.
  f.env.auth = api_engine::auth::Auth{api_engine::auth::Auth::Bearer{"run-token"}};
  Collection c = three();
  f.run(c, c.requests[0], 0);
  const auto sent = f.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  bool bearer = false;
  for (const auto& [name, value] : sent[0].headers)
    bearer |= name == "Authorization" && value == "Bearer run-token";
  EXPECT_TRUE(bearer);
}

// --- the fixed form of a run's request -------------------------------------------------------
//
// Which requests have one, that it sends and answers what the whole send does, and that a
// performance run still sends each iteration's own values.

void add_header(RequestNode& r, std::string_view name, std::string_view value) {
  // The result of `try_from` is dereferenced without a check, so callers must pass a valid header
  // value. The braces of a template such as {{token}} are accepted and stay unresolved here.
  r.request.headers.append(api_core::http::headers::HeaderName::literal(name),
                           *api_core::http::headers::HeaderValue::try_from(value));
}

void text_body(RequestNode& r, std::string_view text) {
  r.request.body = api_core::http::body::Bytes{{text.begin(), text.end()}};
}

// A run's scope with variables of every kind and two data rows.
struct FixedFixture : SendFixture {
  // A member and not a local of `fix`, so that the node handed to `fixed_send` is still there when
  // a test sends the same node again through `run_request`.
  Collection collection;

  FixedFixture() {
    secrets->put("key", "s3cr3t");
    // `base` refers to `host`, so resolving it takes two steps, and `loop` refers to itself, so it
    // never resolves. `hidden` names a secret. The column `id` exists only in the rows, so its
    // value changes with the iteration.
    env.variables = {{"host", Text{"127.0.0.1:9"}},
                     {"base", Text{"http://{{host}}"}},
                     {"token", Text{"tok-1"}},
                     {"hidden", Secret{"key"}},
                     {"loop", Text{"{{loop}}"}}};
    runner.rows = {{{"id", "1"}}, {{"id", "2"}}};
  }

  std::optional<api_engine::pipeline::FixedSend> fix(const RequestNode& r) {
    // Replaces the whole list, so a reference to the node of an earlier call is no longer valid
    // after this.
    collection.requests = {r};
    return fixed_send(runner, collection, collection.requests[0], env);
  }
};

// A fixed form is built once and sent many times, so it exists only if no part of the request can
// differ between iterations. Variables are fine when they resolve to plain environment text,
// however nested. Scripts and assertions rule it out by being present, even a script as idle as
// "1;", because they have to run for each iteration.
TEST(FixedSend, OnlyARequestThatIsTheSameEveryIterationHasOne) {
  struct Case {
    const char* what;
    std::function<void(RequestNode&)> change;
    bool fixed;
  };
  const Case cases[] = {
      {"plain", [](RequestNode&) {}, true},
      {"environment variables, nested",
       [](RequestNode& r) {
         r.request.url = "{{base}}/items";
         add_header(r, "X-Token", "{{token}}");
         text_body(r, "{\"t\":\"{{token}}\"}");
       },
       true},
      {"bearer from a variable",
       [](RequestNode& r) { r.auth = api_core::model::auth::Bearer{"{{token}}"}; }, true},
      {"basic", [](RequestNode& r) { r.auth = api_core::model::auth::Basic{"ann", "pw"}; }, true},
      {"a data-row column", [](RequestNode& r) { r.request.url += "{{id}}"; }, false},
      {"the iteration's index", [](RequestNode& r) { add_header(r, "X-I", "{{iterationIndex}}"); },
       false},
      {"a secret", [](RequestNode& r) { text_body(r, "{{hidden}}"); }, false},
      {"an undefined variable", [](RequestNode& r) { add_header(r, "X-U", "{{nobody}}"); }, false},
      {"a variable cycle", [](RequestNode& r) { add_header(r, "X-L", "{{loop}}"); }, false},
      {"a pre-request script", [](RequestNode& r) { r.pre_request_script = "1;"; }, false},
      {"a post-response script", [](RequestNode& r) { r.post_response_script = "1;"; }, false},
      {"an assertion",
       [](RequestNode& r) { r.assertions.push_back(api_core::model::assertion::Assertion{}); },
       false},
      {"a secret in the bearer token", [](RequestNode& r) { r.auth = api_core::model::auth::Bearer{"{{hidden}}"}; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedFixture f;
    RequestNode r = node(1, "R");
    // The change comes before `fix`, which copies the request into the collection; a later change
    // to `r` would not be seen.
    c.change(r);
    EXPECT_EQ(f.fix(r).has_value(), c.fixed);
  }
}

// The fixed form hands the transport the very request the whole send hands it, and gives the
// same result from the same answer, errors (scrubbed of the credential) included.
TEST(FixedSend, SendsAndAnswersAsTheWholeSendDoes) {
  FixedFixture f;
  f.pipeline.cookie_jar = std::make_shared<api_engine::cookie::GuardedCookieJar>();
  {
    // The jar is shared with the pipeline, so it is filled under its mutex. The enclosing block
    // ends the lock before the first send, which may need the same mutex.
    std::lock_guard lock(f.pipeline.cookie_jar->mutex);
    f.pipeline.cookie_jar->jar.set_from_header("session=abc", *api_core::url::Url::parse("http://127.0.0.1:9/"),
                                               api_core::time::OffsetDateTime::now_utc());
  }
  RequestNode r = node(1, "R", "{{base}}/items?q=1");
  add_header(r, "X-Token", "{{token}}");
  // A typed cookie next to the one in the jar: both forms must settle this conflict in the same
  // way, and the end of the test checks which cookie is sent.
  add_header(r, "Cookie", "typed=1");
  text_body(r, "{\"t\":\"{{token}}\"}");
  r.auth = api_core::model::auth::Basic{"ann", "pw"};
  auto fixed = f.fix(r);
  ASSERT_TRUE(fixed.has_value());
  const RequestNode& sent_node = f.collection.requests[0];

  api_core::http::message::Response answer = api_engine::testing::ok_response("hi");
  // A status of 201 and two attempts are unusual on purpose: a form that filled in common values
  // instead of taking them from the answer would differ from the whole send.
  answer.status = 201;
  answer.attempts = 2;
  const api_core::error::Error refused =
      api_core::error::Transport{"refused: Authorization: Basic YW5uOnB3 for ann:pw"};
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "an error" : "an answer");
    api_runtime::Runtime runtime(2);
    // Two answers, because each pass sends twice: once through the whole send and once in the
    // fixed form. Both must get the same answer for their results to be comparable.
    for (int i = 0; i < 2; ++i) {
      if (fails)
        f.transport->answer(std::unexpected(refused));
      else
        f.transport->answer(answer);
    }
    auto whole = runtime.block_on(run_request(f.runner, f.collection, sent_node, f.env, 1, 1));
    // The same fixed form is used in both passes, so this also shows that it can be sent more than
    // once.
    auto sent_fixed = runtime.block_on(api_engine::pipeline::send_fixed(f.pipeline, *fixed));
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(sent_fixed.has_value());
    const std::optional<RunResult> quick =
        fixed_result(f.runner, sent_node, 1, 1, std::move(*sent_fixed));
    const auto sent = f.transport->sent();
    ASSERT_GE(sent.size(), 2u);
    // The list of sent requests grows over both passes, so the pair to compare is always the last
    // two: the whole send's, then the fixed form's.
    EXPECT_EQ(sent[sent.size() - 1], sent[sent.size() - 2]);
    EXPECT_EQ(quick->status, whole->status);
    EXPECT_EQ(quick->error, whole->error);
    // The fixed form records no timeline; a performance run keeps none.
    if (whole->response) whole->response->timing.timeline.reset();
    EXPECT_EQ(quick->response, whole->response);
    EXPECT_EQ(quick->attempts, whole->attempts);
    EXPECT_EQ(quick->data, whole->data);
    EXPECT_EQ(quick->name, whole->name);
    EXPECT_EQ(quick->request_id, whole->request_id);
    EXPECT_EQ(quick->iteration, whole->iteration);
    EXPECT_EQ(quick->assertions, whole->assertions);
    EXPECT_EQ(quick->scripts, whole->scripts);
    if (fails) {
      ASSERT_TRUE(quick->error.has_value());
      // Equal errors alone would also pass if both forms leaked the credential, so its encoded
      // form is looked for separately.
      EXPECT_EQ(quick->error->find("YW5uOnB3"), std::string::npos) << *quick->error;
    }
  }
  bool jar_cookie = false;
  const auto sent = f.transport->sent();
  // The last request sent is the fixed form's. The value must match exactly, so a header that
  // joined the typed cookie with the jar's would not count.
  for (const auto& [name, value] : sent.back().headers)
    jar_cookie |= name == "Cookie" && value == "session=abc";
  EXPECT_TRUE(jar_cookie);
}

// A performance run sends a request whose URL names a data-row column with each iteration's own
// row, and one without such a variable with its environment's value, every time.
TEST(FixedSend, APerformanceRunStillSendsEachIterationsRow) {
  FixedFixture f;
  auto plan = std::make_shared<perf::Plan>();
  RequestNode by_row = node(1, "by row", "http://127.0.0.1:9/row/{{id}}");
  RequestNode fixed = node(2, "fixed", "{{base}}/fixed");
  plan->collection.requests = {by_row, fixed};
  plan->rows = f.runner.rows;
  plan->variables = f.env.variables;
  plan->secrets = f.secrets;
  // The plan only points at the pipeline, so the fixture has to outlive the run; `block_on`
  // returns after the run has ended.
  plan->pipeline = &f.pipeline;
  // The duration is 200,000,000 ns, or 200 ms. How many requests fit in is not known beforehand,
  // so the checks below use a lower bound and a pattern, not a total.
  plan->load = perf::Load{1, {}, api_core::time::Duration::from_nanos(200'000'000)};
  class Quiet final : public perf::Watch {
   public:
    void bucket(const perf::TimelineBucket&, const perf::LatencyStats&) override {}
  } watch;
  api_runtime::Runtime runtime(2);
  auto ended = runtime.block_on(perf::run(plan, watch, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->report.has_value());
  // A list for the row URLs, because their order matters, and a set for the rest, because only
  // their sameness does: however many were sent, equal URLs leave one entry.
  std::vector<std::string> rows;
  std::set<std::string> others;
  for (const auto& outbound : f.transport->sent()) {
    const std::string url = outbound.url.href();
    if (url.find("/row/") != std::string::npos)
      rows.push_back(url);
    else
      others.insert(url);
  }
  // At least two, so that both data rows have been seen; with a single send the pattern below
  // would hold without showing any change of row.
  ASSERT_GE(rows.size(), 2u);
  // The rows are used in turn and start again after the last: sends 0, 1 and 2 carry ids 1, 2 and
  // 1. This differs from `Runner::prepare`, where an iteration past the last row gets no row.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], i % 2 == 0 ? "http://127.0.0.1:9/row/1" : "http://127.0.0.1:9/row/2") << i;
  EXPECT_EQ(others, (std::set<std::string>{"http://127.0.0.1:9/fixed"}));
  EXPECT_EQ(ended->report->total.errors, 0u);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::runner
