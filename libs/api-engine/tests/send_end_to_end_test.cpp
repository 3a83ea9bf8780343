// A stored request through the whole pipeline to the transport: variables from every scope level
// (globals, environment, collection, iteration data, local) in the URL, its path variables, its
// query, its headers and a multipart body become exactly the bytes the transport is handed; a
// reference that cannot be resolved stops the send before anything goes out; assertions are
// resolved and named as written; cookies set by responses come back on later sends, and after a
// redirect they belong to the host that set them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/method.hpp"
#include "api_core/http/response.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/cookies.hpp"
#include "api_engine/timeline.hpp"
#include "pipeline_fakes.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

namespace body = api_core::http::body;
using api_core::error::Error;
using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using api_core::http::message::Response;
using api_core::time::OffsetDateTime;
using api_core::url::Url;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;
using api_engine::testing::CountingSecretSource;
using api_engine::testing::FakeTransport;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Makes the plain kind of variable value. The text may itself hold references, as the cycle cases
// below rely on: there a is {{b}} and b is {{a}}. The other kind used here, Secret, carries a key
// for the secret source instead of a value.
VariableValue text(std::string value) {
  return VariableValue::Text{std::move(value)};
}

// Each scope has a store of its own, so defining one name in two scopes keeps both values, and the
// send picks between them when it resolves the name. Has to run before the request is moved into
// `run_send`.
void define(assemble::Assembled& send, Scope scope, std::string name, VariableValue value) {
  send.scopes.store_mut(scope).set(std::move(name), std::move(value));
}

// Appends and never replaces, so the order of the calls is the order in which the exact header
// comparison expects them. The value may hold references; they are resolved during the send, not
// here.
void header(assemble::Assembled& send, std::string_view name, std::string_view value) {
  send.request.headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
}

// Copies byte for byte, so a body can be compared with a string literal and is readable when the
// comparison fails.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Returns every match in order, with the name spelled as it was sent. Callers compare the whole
// list, so a second Cookie header next to the right one fails a test just as a missing one does.
HeaderList named(const HeaderList& headers, std::string_view name) {
  HeaderList found;
  for (const auto& h : headers) {
    if (api_core::http::headers::names_match(h.first, name)) found.push_back(h);
  }
  return found;
}

// --- variables ---------------------------------------------------------------------------------

// A stored POST whose every part names variables, spread over the five levels so that each
// level both supplies a name of its own and loses one to a nearer level.
assemble::Assembled stored_form_post() {
  assemble::Assembled send = api_engine::testing::get("{{base}}/orgs/:org/items?tag={{tag}}&page={{page}}");
  send.request.method = api_core::http::method::Method::from("POST");
  // Resolving this takes two steps: the URL's :org is filled from this entry, whose value is again
  // a reference, and the collection scope turns {{org}} into acme. The path then reads
  // /orgs/acme/items.
  send.request.path_variables = {{"org", "{{org}}"}};
  // The boundary comes through the Content-Type header, itself resolved before the body is built.
  header(send, "Content-Type", "multipart/form-data; boundary={{boundary}}");
  header(send, "Authorization", "Bearer {{token}}");
  header(send, "X-Trace", "{{trace}}");
  header(send, "Accept", "application/json");
  // Field names are templates as well as field values: {{note_field}} becomes note. One value can
  // draw on several scopes: "row {{row}} of {{page}}" takes 7 from the iteration data and 3 from
  // the local scope and becomes "row 7 of 3".
  send.request.body = body::Multipart{{
      {"name", body::Text{"{{user}}"}},
      {"{{note_field}}", body::Text{"row {{row}} of {{page}}"}},
      // Uploaded bytes are content, not a template.
      {"data", body::Upload{"data.json",
                            {'{', '"', 'k', '"', ':', '"', '{', '{', 'x', '}', '}', '"', '}'}}},
  }};

  // Names defined more than once show which level wins. page is 1 in the globals, 2 in the
  // collection and 3 locally, and goes out as 3; tag is env-tag because the environment beats the
  // globals; user is data-user because iteration data beats the collection.
  define(send, Scope::globals, "base", text("http://api.test"));
  define(send, Scope::globals, "tag", text("global-tag"));
  define(send, Scope::globals, "page", text("1"));
  define(send, Scope::globals, "boundary", text("b-42"));
  define(send, Scope::environment, "tag", text("env-tag"));
  // The string is the key to look up, not the token. A test that sends this request puts the value
  // under the same key in its secret source.
  define(send, Scope::environment, "token", VariableValue::Secret{"env/token"});
  define(send, Scope::collection_variables, "org", text("acme"));
  define(send, Scope::collection_variables, "user", text("collection-user"));
  define(send, Scope::collection_variables, "page", text("2"));
  define(send, Scope::collection_variables, "note_field", text("note"));
  define(send, Scope::iteration_data, "user", text("data-user"));
  define(send, Scope::iteration_data, "row", text("7"));
  define(send, Scope::local_variable, "trace", text("trace-1"));
  define(send, Scope::local_variable, "page", text("3"));
  return send;
}

TEST(SendEndToEnd, StoredRequestBecomesTheExactOutgoingRequest) {
  auto transport = std::make_shared<FakeTransport>();
  pipeline::Pipeline pipeline;
  // The test keeps its own pointer to the transport, since it has to ask for what was sent after
  // the pipeline has run.
  pipeline.transport = transport;
  CountingSecretSource secrets;
  secrets.put("env/token", "t0k3n");

  auto outcome = api_engine::testing::run_send(pipeline, stored_form_post(), secrets);
  // An ASSERT, because the lines at the end of the test read through `outcome`, which needs a
  // value there.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();

  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  const transport::Outbound& out = sent[0];
  EXPECT_EQ(out.url.href(), "http://api.test/orgs/acme/items?tag=env-tag&page=3");
  EXPECT_EQ(out.method, "POST");
  // The whole list is compared, order included, so a header that the pipeline added by itself,
  // such as a Content-Length, would fail here too.
  EXPECT_EQ(out.headers, (HeaderList{{"Content-Type", "multipart/form-data; boundary=b-42"},
                                     {"Authorization", "Bearer t0k3n"},
                                     {"X-Trace", "trace-1"},
                                     {"Accept", "application/json"}}));
  // No scope defines x, so {{x}} coming out unchanged shows that the upload was not resolved: an
  // undefined name in a text field would have stopped the send. The upload's part also has a
  // filename and a Content-Type, which the text parts do not.
  EXPECT_EQ(as_text(out.body),
            "--b-42\r\n"
            "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
            "data-user\r\n"
            "--b-42\r\n"
            "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
            "row 7 of 3\r\n"
            "--b-42\r\n"
            "Content-Disposition: form-data; name=\"data\"; filename=\"data.json\"\r\n"
            "Content-Type: application/json\r\n\r\n"
            "{\"k\":\"{{x}}\"}\r\n"
            "--b-42--\r\n");

  // The secret went out, and is known to the caller for redaction; it was read once.
  EXPECT_EQ(outcome->secrets, std::vector<std::string>{"t0k3n"});
  EXPECT_EQ(secrets.reads("env/token"), 1u);
}

// Two shapes of message are expected. An undefined name is reported with the part of the request
// that used it (the url, header X-Key, form field note), while a cycle is reported as the chain of
// names alone. A new transport for each case makes the empty `sent()` speak for that case only.
TEST(SendEndToEnd, UnresolvableVariablesStopTheSendBeforeAnythingGoesOut) {
  struct Case {
    const char* label;
    const char* url;
    HeaderList headers;
    // None leaves the body as `get` made it.
    std::optional<body::Body> request_body;
    const char* expected;
  };
  const Case cases[] = {
      {"undefined in the url",
       "http://api.test/{{missing}}",
       {},
       std::nullopt,
       R"(url is invalid: the variable "missing" is not defined in any scope)"},
      {"undefined in a path variable",
       "http://api.test/users/:id",
       {},
       std::nullopt,
       R"(url is invalid: the variable "who" is not defined in any scope)"},
      {"undefined in a header",
       "http://api.test/",
       {{"X-Key", "{{api_key}}"}},
       std::nullopt,
       R"(header X-Key is invalid: the variable "api_key" is not defined in any scope)"},
      {"undefined in a form field",
       "http://api.test/",
       {},
       body::Multipart{{{"note", body::Text{"{{nothing}}"}}}},
       R"(form field note is invalid: the variable "nothing" is not defined in any scope)"},
      {"cycle", "http://api.test/{{a}}", {}, std::nullopt, "variable reference cycle: a -> b -> a"},
      {"cycle through a header",
       "http://api.test/",
       {{"X-A", "{{b}}"}},
       std::nullopt,
       "variable reference cycle: b -> a -> b"},
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    pipeline::Pipeline pipeline;
    pipeline.transport = transport;
    CountingSecretSource secrets;
    assemble::Assembled send = api_engine::testing::get(c.url);
    // Set for every case, although only the URL with :id uses it. The header and form cases expect
    // their own errors, so an entry that the URL does not name must not be reported for its
    // undefined {{who}}.
    send.request.path_variables = {{"id", "{{who}}"}};
    for (const auto& [name, value] : c.headers) header(send, name, value);
    if (c.request_body) send.request.body = *c.request_body;
    // The two definitions refer to each other in every case and do no harm until something refers
    // to one of them. The chain starts at the name reached first: {{a}} in the URL gives a -> b ->
    // a, {{b}} in the header gives b -> a -> b.
    define(send, Scope::environment, "a", text("{{b}}"));
    define(send, Scope::environment, "b", text("{{a}}"));

    auto outcome = api_engine::testing::run_send(pipeline, std::move(send), secrets);
    // `error()` may be read only when there is no value, hence the ASSERT. When it fails it leaves
    // the whole test, so the remaining cases do not run.
    ASSERT_FALSE(outcome.has_value()) << c.label;
    EXPECT_EQ(outcome.error().message(), c.expected) << c.label;
    EXPECT_TRUE(transport->sent().empty()) << c.label;
  }
}

// --- assertions --------------------------------------------------------------------------------

TEST(SendEndToEnd, AssertionsAreResolvedLenientlyAndNamedAsWritten) {
  using api_core::model::assertion::Assertion;
  using api_core::model::assertion::AssertionTarget;
  using api_core::model::assertion::Comparator;
  using api_core::run::AssertionResult;

  auto transport = std::make_shared<FakeTransport>();
  Response answer = api_engine::testing::ok_response();
  answer.status = 201;
  // Spelled X-Id here, while the assertion's variable resolves to x-id: the second assertion
  // passes only if header names are matched without regard to case.
  answer.headers.append(HeaderName::literal("X-Id"), HeaderValue::literal_bytes("id-77"));
  transport->answer(answer);
  pipeline::Pipeline pipeline;
  pipeline.transport = transport;
  CountingSecretSource secrets;
  secrets.put("ids/expected", "id-77");

  auto send = api_engine::testing::get("http://api.test/");
  define(send, Scope::environment, "created", text("201"));
  define(send, Scope::environment, "header", text("x-id"));
  define(send, Scope::environment, "expected_id", VariableValue::Secret{"ids/expected"});
  send.assertions = {
      Assertion{AssertionTarget::status, "", Comparator::equals, "{{created}}"},
      Assertion{AssertionTarget::header, "{{header}}", Comparator::equals, "{{expected_id}}"},
      // Undefined names stay as written; the comparison then fails on its own terms.
      Assertion{AssertionTarget::status, "", Comparator::less_than, "{{unknown}}"},
  };
  // Copied before `send` is moved into the run, because the expected results below are named after
  // the assertions with their references still in place.
  const std::vector<Assertion> written = send.assertions;
  auto recorder = std::make_shared<timeline::Recorder>();

  // The recorder is shared with the run, which fills it; the test reads its timeline afterwards.
  auto outcome = api_engine::testing::run_send(pipeline, std::move(send), secrets, false, recorder);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // One result for each assertion, in the order written. The third compares 201 with the literal
  // text {{unknown}} and fails with a message, yet the outcome still has a value: a failed
  // assertion does not fail the send.
  const std::vector<AssertionResult> expected = {
      {written[0].name(), true, std::nullopt, std::nullopt, std::nullopt},
      {written[1].name(), true, std::nullopt, std::nullopt, std::nullopt},
      {written[2].name(), false, std::nullopt, std::nullopt,
       "201 and {{unknown}} are not both numbers"},
  };
  EXPECT_EQ(outcome->results, expected);
  // Names come from the assertion as written, so the secret never shows in one.
  EXPECT_NE(written[1].name().find("{{expected_id}}"), std::string::npos);
  // The request itself uses no secret. This value was read for the second assertion alone and must
  // be reported to the caller all the same.
  EXPECT_EQ(outcome->secrets, std::vector<std::string>{"id-77"});

  // Optional, so that a timeline without the phase or the fact shows up as none, distinct from a
  // count of zero.
  std::optional<std::uint64_t> tests;
  for (const auto& phase : recorder->timeline().phases) {
    if (phase.kind != api_core::http::timeline::PhaseKind::assertions) continue;
    for (const auto& fact : phase.facts) {
      if (fact.key != api_core::http::timeline::FactKey::tests) continue;
      tests = std::get<api_core::http::timeline::FactCount>(fact.value).value;
    }
  }
  // The count covers the assertions that were evaluated, the failed one included, not just the two
  // that passed.
  EXPECT_EQ(tests, std::optional<std::uint64_t>(3));
}

// The counterpart of the lenient case above: an undefined name stays as text, but a name that is
// defined as a secret whose value cannot be had turns the whole send into an error.
TEST(SendEndToEnd, AssertionNeedingAnUnavailableSecretFailsTheSend) {
  using api_core::model::assertion::Assertion;
  using api_core::model::assertion::AssertionTarget;
  using api_core::model::assertion::Comparator;

  auto transport = std::make_shared<FakeTransport>();
  pipeline::Pipeline pipeline;
  pipeline.transport = transport;
  CountingSecretSource secrets;
  auto send = api_engine::testing::get("http://api.test/");
  // Nothing is put into `secrets`, so this key has no value behind it.
  define(send, Scope::environment, "gone", VariableValue::Secret{"nowhere"});
  send.assertions = {Assertion{AssertionTarget::body, "", Comparator::contains, "{{gone}}"}};

  auto outcome = api_engine::testing::run_send(pipeline, std::move(send), secrets);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(),
            R"(variable "gone" refers to a value that is not available)");
  // The error comes after the exchange: the request had already been handed to the transport once
  // when the assertion was resolved.
  EXPECT_EQ(transport->sent().size(), 1u);
}

// --- cookies -----------------------------------------------------------------------------------

Response with_set_cookies(std::vector<std::string> lines) {
  Response response = api_engine::testing::ok_response();
  for (const auto& line : lines) {
    // Each cookie gets a header line of its own, since Set-Cookie values cannot be joined with
    // commas: an Expires date contains one.
    response.headers.append(HeaderName::literal("Set-Cookie"), HeaderValue::literal_bytes(line));
  }
  return response;
}

TEST(SendEndToEnd, CookiesSetByOneSendGoWithTheNextToTheSameSite) {
  auto transport = std::make_shared<FakeTransport>();
  // The second cookie is marked Secure but arrives over plain http, so the jar must not take it.
  // The first case below checks this by expecting session=abc alone.
  transport->answer(with_set_cookies({"session=abc; Path=/", "refused=1; Secure"}));
  pipeline::Pipeline pipeline;
  pipeline.transport = transport;
  // The jar belongs to the pipeline and outlives each send; it is what carries the session from
  // the login to the requests after it.
  pipeline.cookie_jar = std::make_shared<pipeline::GuardedCookieJar>();
  CountingSecretSource secrets;

  auto login = api_engine::testing::get("http://api.test/login");
  login.started_at = OffsetDateTime::now_utc();
  // The cases below mean nothing unless this send has filled the jar, so a failure here ends the
  // test.
  ASSERT_TRUE(api_engine::testing::run_send(pipeline, std::move(login), secrets).has_value());

  struct Case {
    const char* url;
    HeaderList expected_cookie;
  };
  const Case cases[] = {
      // The jar's cookie replaces the stale one the user wrote.
      {"http://api.test/items", {{"Cookie", "session=abc"}}},
      // Nothing in the jar for this site: the user's header goes as written.
      {"http://other.test/", {{"Cookie", "stale=1"}}},
  };
  for (const Case& c : cases) {
    auto next = api_engine::testing::get(c.url);
    next.started_at = OffsetDateTime::now_utc();
    header(next, "Cookie", "stale=1");
    ASSERT_TRUE(api_engine::testing::run_send(pipeline, std::move(next), secrets).has_value()) << c.url;
    EXPECT_EQ(named(transport->sent().back().headers, "cookie"), c.expected_cookie) << c.url;
  }
}

// Follows one redirect the way the TCP transport does: each hop takes the cookies of its own URL
// and stores its response's cookies for its own URL, through the hop helpers.
class RedirectingTransport final : public transport::Transport {
 public:
  // `jar` has to be the one the pipeline holds, as in the test below, so that the hops and the
  // pipeline's own cookie stage work on the same cookies.
  RedirectingTransport(pipeline::SharedCookieJar jar, std::string target)
      : jar_(std::move(jar)), target_(std::move(target)) {}

  // Contains no co_await: once the awaitable is started, `follow` runs to its end without
  // suspending.
  boost::asio::awaitable<std::expected<Response, Error>> send(
      transport::Outbound first) const override {
    std::expected<Response, Error> answer = follow(std::move(first));
    co_return answer;
  }

  std::string describe() const override { return "redirecting"; }

  std::vector<transport::Outbound> hops() const {
    std::lock_guard lock(mutex_);
    return hops_;
  }

 private:
  // The order of the steps matters. Each hop takes its cookies before its response's cookies are
  // stored, and the first response is stored before the second hop is prepared, so from_a is in
  // the jar by then and would show if it leaked to the other site.
  std::expected<Response, Error> follow(transport::Outbound first) const {
    const auto now = OffsetDateTime::now_utc();
    pipeline::attach_hop_cookies(*jar_, first, now);
    Headers redirect = with_set_cookies({"from_a=1"}).headers;
    redirect.append(HeaderName::literal("Location"), HeaderValue::literal_bytes(target_));
    pipeline::absorb_hop_cookies(*jar_, first, redirect, now);

    // The copy brings along the first hop's Cookie header, so `attach_hop_cookies` must replace
    // it, not add to it: the test expects old_b=0 alone on this hop.
    transport::Outbound second = first;
    second.url = first.url.resolve(target_).value();
    pipeline::attach_hop_cookies(*jar_, second, now);
    Response final_response = with_set_cookies({"from_b=2"});
    pipeline::absorb_hop_cookies(*jar_, second, final_response.headers, now);

    // The final response carries this entry as its record that it came from another URL than the
    // one first asked for. The 302 appears only here; of the redirect response itself just the
    // headers are built.
    api_core::http::message::RedirectHop hop;
    hop.status = 302;
    hop.url = first.url.href();
    hop.location = target_;
    hop.method = first.method;
    final_response.redirect_chain.push_back(std::move(hop));
    {
      std::lock_guard lock(mutex_);
      // Moved only now, after the last use of both requests, and with their Cookie headers
      // attached, which is what the test looks at.
      hops_.push_back(std::move(first));
      hops_.push_back(std::move(second));
    }
    return final_response;
  }

  pipeline::SharedCookieJar jar_;
  std::string target_;
  // `send` is const in the transport interface but has to record its hops, so the list and its
  // lock are mutable.
  mutable std::mutex mutex_;
  mutable std::vector<transport::Outbound> hops_;
};

// Each site starts with one cookie and is given one more by its hop. A mix-up in either direction
// would therefore show in the hop headers or in the jar at the end.
TEST(SendEndToEnd, RedirectedSendKeepsEachSitesCookiesWithThatSite) {
  auto jar = std::make_shared<pipeline::GuardedCookieJar>();
  const auto earlier = OffsetDateTime::now_utc();
  jar->jar.set_from_header("old_a=0", Url::parse("http://a.test/").value(), earlier);
  jar->jar.set_from_header("old_b=0", Url::parse("http://b.test/").value(), earlier);
  auto transport = std::make_shared<RedirectingTransport>(jar, "http://b.test/land");
  pipeline::Pipeline pipeline;
  pipeline.transport = transport;
  pipeline.cookie_jar = jar;
  CountingSecretSource secrets;

  auto send = api_engine::testing::get("http://a.test/start");
  send.started_at = OffsetDateTime::now_utc();
  auto outcome = api_engine::testing::run_send(pipeline, std::move(send), secrets);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();

  // Each hop carried the cookies of its own site only.
  const auto hops = transport->hops();
  ASSERT_EQ(hops.size(), 2u);
  // from_a is missing here because the response to this very hop sets it.
  EXPECT_EQ(named(hops[0].headers, "cookie"), (HeaderList{{"Cookie", "old_a=0"}}));
  EXPECT_EQ(named(hops[1].headers, "cookie"), (HeaderList{{"Cookie", "old_b=0"}}));

  // The target's cookie stays the target's, after the response-side stage as well.
  const auto now = OffsetDateTime::now_utc();
  std::lock_guard lock(jar->mutex);
  // Cookies of one site come out oldest first. from_b does not appear: the final response was not
  // filed under the URL the send started with.
  EXPECT_EQ(jar->jar.header_for(Url::parse("http://a.test/").value(), now),
            std::optional<std::string>("old_a=0; from_a=1"));
  EXPECT_EQ(jar->jar.header_for(Url::parse("http://b.test/").value(), now),
            std::optional<std::string>("old_b=0; from_b=2"));
}

}  // namespace
}  // namespace api_engine
