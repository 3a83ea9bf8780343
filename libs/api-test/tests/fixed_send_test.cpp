// The fixed form of a run's request: which requests have one, that it sends and answers what the
// whole send does, and that a performance run still sends each iteration's own values.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_core/model/tree.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/fixed.hpp"
#include "api_runtime/runtime.hpp"
#include "api_test/perf.hpp"
#include "api_test/runner.hpp"
#include "pipeline_fakes.hpp"

namespace api_test::runner {
namespace QUENLADE_FILE_ID {

using api_core::model::tree::Collection;
using api_core::model::tree::RequestNode;
using api_core::vars::value::Secret;
using api_core::vars::value::Text;
namespace model_auth = api_core::model::auth;

// A POST request with no headers, body, auth or scripts, which the tests then add to. Each call
// makes a new id, so two nodes never count as the same request.
RequestNode node(std::string url) {
  RequestNode r;
  r.id = api_core::uuid::Uuid::new_v4();
  r.name = "R";
  r.request.name = r.name;
  r.request.url = std::move(url);
  r.request.method = api_core::http::method::Method::from("POST");
  return r;
}

// The parsed value is used without a check, so it must be a valid header value. A template such as
// {{token}} is one, and is stored unresolved.
void add_header(RequestNode& r, std::string_view name, std::string_view value) {
  r.request.headers.append(api_core::http::headers::HeaderName::literal(name),
                           *api_core::http::headers::HeaderValue::try_from(value));
}

void text_body(RequestNode& r, std::string_view text) {
  r.request.body = api_core::http::body::Bytes{{text.begin(), text.end()}};
}

// The transport and the secret source are shared with the pipeline and the environment, so a test
// can set answers and read what was sent while the pipeline uses them. The runner points at the
// pipeline beside it, so a copy of the fixture would still use the first one's pipeline.
struct Fixture {
  std::shared_ptr<api_engine::testing::FakeTransport> transport =
      std::make_shared<api_engine::testing::FakeTransport>();
  api_engine::pipeline::Pipeline pipeline;
  std::shared_ptr<api_engine::testing::CountingSecretSource> secrets =
      std::make_shared<api_engine::testing::CountingSecretSource>();
  Runner runner;
  RunEnvironment env;
  Collection collection;

  Fixture() {
    pipeline.transport = transport;
    runner.pipeline = &pipeline;
    env.secrets = secrets;
    secrets->put("key", "s3cr3t");
    env.variables = {{"host", Text{"127.0.0.1:9"}},
                     {"base", Text{"http://{{host}}"}},
                     {"token", Text{"tok-1"}},
                     {"hidden", Secret{"key"}},
                     {"loop", Text{"{{loop}}"}}};
    // Two rows with different ids, so a request that uses {{id}} differs between iterations.
    runner.rows = {{{"id", "1"}}, {{"id", "2"}}};
  }

  // The node is stored first, because fixed_send looks it up in the collection by its id. Each
  // call replaces the stored requests, so a reference to an earlier one must not be used after it.
  std::optional<api_engine::pipeline::FixedSend> fix(const RequestNode& r) {
    collection.requests = {r};
    return fixed_send(runner, collection, collection.requests[0], env);
  }
};

TEST(FixedSend, OnlyARequestThatIsTheSameEveryIterationHasOne) {
  struct Case {
    const char* what;
    // Applied to a plain request that has a fixed form by itself, so the change alone decides the
    // outcome.
    std::function<void(RequestNode&)> change;
    bool fixed;
  };
  // Variables of the environment may be used, even nested or in auth, since they hold for the
  // whole run. Anything that differs by iteration, reads a secret or has to run after assembly
  // rules the fixed form out. So do an undefined variable and a cycle, although neither changes
  // from one iteration to the next.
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
       [](RequestNode& r) { r.auth = model_auth::Bearer{"{{token}}"}; }, true},
      {"basic", [](RequestNode& r) { r.auth = model_auth::Basic{"ann", "pw"}; }, true},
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
      {"a secret in the bearer token", [](RequestNode& r) { r.auth = model_auth::Bearer{"{{hidden}}"}; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so no stored request carries over to the next.
    Fixture f;
    RequestNode r = node("http://127.0.0.1:9/");
    c.change(r);
    EXPECT_EQ(f.fix(r).has_value(), c.fixed);
  }
}

// The fixed form hands the transport the very request the whole send hands it, and gives the
// same result from the same answer, errors (scrubbed of the credential) included.
TEST(FixedSend, SendsAndAnswersAsTheWholeSendDoes) {
  Fixture f;
  f.pipeline.cookie_jar = std::make_shared<api_engine::cookie::GuardedCookieJar>();
  {
    // The inner scope releases the jar's mutex before any request is sent with the same jar.
    std::lock_guard lock(f.pipeline.cookie_jar->mutex);
    f.pipeline.cookie_jar->jar.set_from_header("session=abc", *api_core::url::Url::parse("http://127.0.0.1:9/"),
                                               api_core::time::OffsetDateTime::now_utc());
  }
  RequestNode r = node("{{base}}/items?q=1");
  add_header(r, "X-Token", "{{token}}");
  // A typed cookie beside the one in the jar, so the comparison also covers how the two are sent
  // together.
  add_header(r, "Cookie", "typed=1");
  text_body(r, "{\"t\":\"{{token}}\"}");
  r.auth = model_auth::Basic{"ann", "pw"};
  auto fixed = f.fix(r);
  ASSERT_TRUE(fixed.has_value());
  // Taken after fix, which put the node into the collection. Both sends use this stored node, so
  // their names and ids must agree.
  const RequestNode& sent_node = f.collection.requests[0];

  api_engine::testing::Response answer = api_engine::testing::ok_response("hi");
  answer.status = 201;
  // Above the minimum of 1 that both ways apply, so a count that was not passed on would show.
  answer.attempts = 2;
  // The message repeats the credential of the basic auth set above, as a transport error might.
  const api_core::error::Error refused =
      api_core::error::Transport{"refused: Authorization: Basic YW5uOnB3 for ann:pw"};
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "an error" : "an answer");
    api_runtime::Runtime runtime(2);
    // Two equal answers, one for the whole send and one for the fixed send.
    for (int i = 0; i < 2; ++i) {
      if (fails)
        f.transport->answer(std::unexpected(refused));
      else
        f.transport->answer(answer);
    }
    // Iteration 1 with row 1 picks the second row, id 2. The fixed form was built from row 0, so
    // the data check below proves that the row comes from the call and not from the form.
    auto whole = runtime.block_on(run_request(f.runner, f.collection, sent_node, f.env, 1, 1));
    auto quick = runtime.block_on(run_fixed(f.runner, sent_node, *fixed, 1, 1));
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(quick.has_value());
    const auto sent = f.transport->sent();
    ASSERT_GE(sent.size(), 2u);
    // The list still holds the requests of the earlier round, so the last two are the pair just
    // sent.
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
    // Equal errors alone would not prove scrubbing, since both could leak the same text.
    if (fails) {
      ASSERT_TRUE(quick->error.has_value());
      EXPECT_EQ(quick->error->find("YW5uOnB3"), std::string::npos) << *quick->error;
    }
  }
  // The last request came from the fixed form. The value must match in full, so the jar's cookie
  // has to arrive in a header of its own, apart from the typed one.
  bool jar_cookie = false;
  const auto sent = f.transport->sent();
  for (const auto& [name, value] : sent.back().headers)
    jar_cookie |= name == "Cookie" && value == "session=abc";
  EXPECT_TRUE(jar_cookie);
}

// A performance run sends a request whose URL names a data-row column with each iteration's own
// row, and one without such a variable with its environment's value, every time.
TEST(FixedSend, APerformanceRunStillSendsEachIterationsRow) {
  Fixture f;
  auto plan = std::make_shared<perf::Plan>();
  RequestNode by_row = node("http://127.0.0.1:9/row/{{id}}");
  RequestNode fixed = node("{{base}}/fixed");
  // One request that must be resolved for each iteration and one that can be fixed, in the same
  // run, so neither way may disturb the other.
  plan->collection.requests = {by_row, fixed};
  plan->rows = f.runner.rows;
  plan->variables = f.env.variables;
  plan->secrets = f.secrets;
  plan->pipeline = &f.pipeline;
  // The duration is 200'000'000 ns, or 0.2 seconds, so the number of iterations depends on the
  // machine. The checks below therefore avoid exact counts.
  plan->load = perf::Load{1, {}, api_core::time::Duration::from_nanos(200'000'000)};
  // The run needs a watcher, but only its final report is checked here, so the buckets are
  // dropped.
  class Quiet final : public perf::Watch {
   public:
    void bucket(const perf::TimelineBucket&, const perf::LatencyStats&) override {}
  } watch;
  api_runtime::Runtime runtime(2);
  auto ended = runtime.block_on(perf::run(plan, watch, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->report.has_value());
  // The row URLs keep their order and repeats, while the set folds equal URLs into one.
  std::vector<std::string> rows;
  std::set<std::string> others;
  for (const auto& outbound : f.transport->sent()) {
    const std::string url = outbound.url.href();
    if (url.find("/row/") != std::string::npos)
      rows.push_back(url);
    else
      others.insert(url);
  }
  // With fewer than two, the second row would never be seen and the loop below would prove little.
  ASSERT_GE(rows.size(), 2u);
  // The rows are used in turn and start over: sends 0, 1 and 2 use ids 1, 2 and 1. The other
  // request's sends are already filtered out, so they do not shift the index.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], i % 2 == 0 ? "http://127.0.0.1:9/row/1" : "http://127.0.0.1:9/row/2") << i;
  // A single entry means that every other send had the same, fully resolved URL.
  EXPECT_EQ(others, (std::set<std::string>{"http://127.0.0.1:9/fixed"}));
  EXPECT_EQ(ended->report->total.errors, 0u);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::runner
