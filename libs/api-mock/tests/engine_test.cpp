/*
 * Drives the mock engine mostly through handle, the way a server would, and checks answers,
 * counts, log and states. Small builders make requests, examples and routes, and each test builds
 * its own engines because counts, rotation and scenario state carry over from one request to the
 * next. Within a test the order of the requests is therefore part of what is checked. The last
 * tests use an API definition in place of stored examples.
 */
#include "api_mock/engine.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_openapi/parse.hpp"

namespace api_mock {
namespace {

namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::http::message::Request;
using api_core::http::message::Response;
using api_core::model::tree::Example;

// Only the path and query vary; the origin is fixed and shows up in the expected texts. An empty
// text leaves the body at its default, which stands for a request without one.
Request request(std::string_view method, std::string_view target, std::string_view text = {}) {
  Request r;
  r.method = api_core::http::method::Method::from(method);
  r.url = "http://127.0.0.1:4010" + std::string(target);
  if (!text.empty()) r.body = body::Bytes{{text.begin(), text.end()}};
  return r;
}

// Sets only the URL on the request side; a test that needs another method or a body sets it
// afterwards.
Example example(std::string name, std::string_view url, std::string_view answer,
                std::uint16_t status = 200) {
  Example e;
  e.name = std::move(name);
  e.request.url = std::string(url);
  e.response.status = status;
  e.response.body = body::Bytes{{answer.begin(), answer.end()}};
  return e;
}

// The method rule stands before the path rule, so a request wrong in both is refused for its
// method. The path must match as a whole, not as a prefix.
Mock route(std::string id, std::string path, std::vector<Example> examples) {
  Mock m;
  m.id = std::move(id);
  m.rules = {matcher::rule::Method{"GET"}, matcher::rule::Path{std::move(path), false}};
  m.responses = Examples{std::move(examples)};
  return m;
}

std::string text_of(const Answer& a) { return a.response.body.to_text(); }

std::string header(const Response& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (headers::names_match(h.name.as_str(), name)) return h.value.to_text();
  // The marker tells a missing header from one with an empty value.
  return "<none>";
}

TEST(NotFound, ListsWhatWasSentWithCredentialsRedacted) {
  MockEngine engine({route("0", "/users", {example("one", "/users", "[]")})});
  // Method and path both differ from the route, yet only the method is reported, since checking
  // stops at the first refusal.
  Request r = request("POST", "/orders?x=1", "{\"a\":1}");
  r.headers.append(headers::HeaderName::literal("Authorization"),
                   headers::HeaderValue::literal_bytes(std::string_view("Bearer s3cret")));
  r.headers.append(headers::HeaderName::literal("X-Trace"),
                   headers::HeaderValue::literal_bytes(std::string_view("t-1")));
  const Answer a = engine.handle(r);
  EXPECT_EQ(a.response.status, 404);
  // The value of Authorization is replaced while its name stays, and the other header is shown in
  // full.
  EXPECT_EQ(text_of(a),
            "No mock matched this request.\n\n"
            "  method: POST\n"
            "  path:   http://127.0.0.1:4010/orders?x=1\n"
            "  body:   {\"a\":1}\n"
            "  header: Authorization: [redacted]\n"
            "  header: X-Trace: t-1\n"
            "\n"
            "  closest mock said: the method is POST, not GET\n");
  EXPECT_EQ(a.reason, "the method is POST, not GET");
  EXPECT_FALSE(a.route);
  // The body echoes what was sent: it must never be taken for a page.
  EXPECT_EQ(header(a.response, "content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(a.response, "x-content-type-options"), "nosniff");

  // Without any mocks there is no closest one, so both the last line and the reason are absent. A
  // request without a body or headers has no lines for them either.
  MockEngine empty({});
  const Answer none = empty.handle(request("GET", "/"));
  EXPECT_EQ(text_of(none), "No mock matched this request.\n\n  method: GET\n  path:   http://127.0.0.1:4010/\n");
  EXPECT_FALSE(none.reason);
}

TEST(Examples, TiesRotateWithEveryRequestTheEngineSees) {
  MockEngine engine({route("0", "/a", {example("e1", "/a", "1"), example("e2", "/a", "2"),
                                       example("e3", "/a", "3")})});
  std::vector<std::string> got;
  got.push_back(*engine.handle(request("GET", "/a")).example);
  (void)engine.handle(request("GET", "/nothing"));  // a 404 counts as a request
  got.push_back(*engine.handle(request("GET", "/a")).example);
  got.push_back(*engine.handle(request("GET", "/a")).example);
  // The choice follows the number of the request: with three equal examples, requests 1, 3 and 4
  // pick positions 0, 2 and 0. The unmatched second request used up the turn of e2.
  EXPECT_EQ(got, (std::vector<std::string>{"e1", "e3", "e1"}));

  // The same examples in a new engine, without the unmatched request, come in plain order and
  // start again at the fourth.
  MockEngine plain({route("0", "/a", {example("e1", "/a", "1"), example("e2", "/a", "2"),
                                      example("e3", "/a", "3")})});
  got.clear();
  for (int i = 0; i < 4; ++i) got.push_back(*plain.handle(request("GET", "/a")).example);
  EXPECT_EQ(got, (std::vector<std::string>{"e1", "e2", "e3", "e1"}));
}

TEST(Examples, ScoreByPathMethodQueryAndBody) {
  Example by_query = example("query", "http://h/items?kind=a", "q");
  Example by_body = example("body", "{{base}}/items", "b");
  by_body.request.method = api_core::http::method::Method::from("POST");
  by_body.request.body = body::Bytes{{'{', '"', 'k', '"', ':', '1', '}'}};
  Example plain = example("plain", "http://other.host/items", "p");
  Mock m = route("0", "/items", {plain, by_query, by_body});
  // The method rule is dropped so that the POST requests below reach the examples at all.
  m.rules = {matcher::rule::Path{"/items", false}};
  MockEngine engine({m});
  EXPECT_EQ(engine.handle(request("GET", "/items?kind=a")).example, "query");
  // Equal JSON values with other spacing earn the body points; the stored URL holds a variable,
  // so that example earns no path points.
  EXPECT_EQ(engine.handle(request("POST", "/items", " { \"k\" : 1 } ")).example, "body");
  // 1.0 does not count as equal to the stored 1, so the body earns nothing, and "plain" is
  // expected although the other example is the one stored with POST.
  EXPECT_EQ(engine.handle(request("POST", "/items", "{\"k\":1.0}")).example, "plain");
}

TEST(Examples, BodiesAreRenderedTextOrServedAsTheirBytes) {
  Example text = example("t", "/t", "id={{randomInt}}");
  Example binary = example("b", "/b", "");
  // 0xFF cannot occur in UTF-8 and the last byte is zero, so treating the body as text would
  // damage it. The answer must be equal byte for byte.
  binary.response.body = body::Bytes{{0xFF, 0xFE, 'x', 0x00}};
  // 999 is not a valid HTTP status; the answer is expected to carry 500 in its place.
  Example odd = example("s", "/s", "x", 999);
  Example spooled = example("sp", "/sp", "");
  // A body kept in a file is expected to be handed on as the same spool, not turned into bytes.
  spooled.response.body = body::Spool{"/nowhere/body", 5, {'h', 'e'}};
  MockEngine engine({route("0", "/t", {text}), route("1", "/b", {binary}), route("2", "/s", {odd}),
                     route("3", "/sp", {spooled})});
  // The number depends on the engine's starting random state and on this being its first request,
  // so a change to either, or to the draws made, changes it.
  EXPECT_EQ(text_of(engine.handle(request("GET", "/t"))), "id=52");
  EXPECT_EQ(engine.handle(request("GET", "/b")).response.body, binary.response.body);
  const Answer out_of_range = engine.handle(request("GET", "/s"));
  EXPECT_EQ(out_of_range.response.status, 500);
  EXPECT_EQ(engine.handle(request("GET", "/sp")).response.body, spooled.response.body);
}

TEST(Faults, FollowEachRouteOwnCount) {
  Mock a = route("0", "/a", {example("e", "/a", "hello")});
  // A cadence of 3 hits the third and sixth request to this route; requests to the other route in
  // between do not shift it.
  a.faults = {{3, api_core::model::mock::StatusFault{503}}};
  // A route without examples answers 404 itself, and that answer is still counted and can carry a
  // fault.
  Mock b = route("1", "/b", {});
  // A cadence of 0 applies to each request, so the first fault is the fallback whenever the second
  // does not fall due.
  b.faults = {{0, api_core::model::mock::MalformedBody{}},
              {2, api_core::model::mock::TruncatedBody{}}};
  MockEngine engine({a, b});
  std::vector<std::uint16_t> statuses;
  for (int i = 0; i < 6; ++i) {
    statuses.push_back(engine.handle(request("GET", "/a")).response.status);
    (void)engine.handle(request("GET", "/b"));
  }
  EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 200, 503, 200, 200, 503}));
  // The last fault whose cadence divides the count applies, also to a route's own 404.
  const Answer third = engine.handle(request("GET", "/b"));
  EXPECT_EQ(third.response.status, 404);
  // This is the seventh request to /b: 7 is not divisible by 2, so only the fault with cadence 0
  // applies. At the eighth both apply and the later entry wins.
  EXPECT_EQ(third.fault->kind, fault::FaultKind(api_core::model::mock::MalformedBody{}));
  const Answer fourth = engine.handle(request("GET", "/b"));
  EXPECT_EQ(fourth.fault->kind, fault::FaultKind(api_core::model::mock::TruncatedBody{}));
  EXPECT_EQ(engine.counts(), (std::vector<std::uint64_t>{6, 8}));
}

TEST(Faults, ApplyChangesStatusOrBody) {
  struct Case {
    fault::FaultKind kind;
    std::string body;
    std::uint16_t status;
    std::string status_text;
    std::string out;
  };
  // Truncation keeps half of the characters, rounded down, and does not cut by bytes: the text
  // with the two-byte letter has 5 characters in 6 bytes and keeps "ab", where half the bytes
  // would keep three. A dropped connection leaves the response as it is. A status fault replaces
  // the status and its text but not the body.
  const Case cases[] = {
      {api_core::model::mock::StatusFault{418}, "b", 418, "Injected Fault", "b"},
      {api_core::model::mock::StatusFault{503}, "b", 503, "Service Unavailable", "b"},
      {api_core::model::mock::MalformedBody{}, "{}", 200, "OK",
       "<!doctype html><title>not the json you asked for</title>"},
      {api_core::model::mock::TruncatedBody{}, "abcd\xC3\xA9", 200, "OK", "ab"},
      {api_core::model::mock::TruncatedBody{}, "abc", 200, "OK", "a"},
      {api_core::model::mock::TruncatedBody{}, "a", 200, "OK", ""},
      {api_core::model::mock::DroppedConnection{}, "b", 200, "OK", "b"},
  };
  for (const Case& c : cases) {
    Response r;
    r.status = 200;
    r.status_text = "OK";
    r.body = body::Bytes{{c.body.begin(), c.body.end()}};
    const Response out = fault::apply(c.kind, r);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.status_text, c.status_text);
    EXPECT_EQ(out.body.to_text(), c.out);
  }
}

TEST(Scenario, TakesPrecedenceAndMovesItsState) {
  state::StateMachine machine;
  machine.name = "scenario";
  machine.initial = machine.current = "start";
  state::Transition create = state::Transition::make("start", "/orders", "created", 201, "made");
  create.method = "POST";
  // The empty target means the state stays at "created", so the same read can be repeated.
  state::Transition read = state::Transition::make("created", "/orders/{id}", "", 200, "order");
  read.method = "GET";
  // This fits the same requests as the one before it and more, as it has no method, but it is
  // listed later. Its text must not appear for a GET.
  state::Transition shadowed = state::Transition::make("created", "/orders/{id}", "", 200, "never");
  machine.transitions = {create, read, shadowed};
  MockEngine engine({route("0", "/orders/{id}", {example("routed", "/orders/1", "from route")})},
                    {{"scenario", machine}});

  // In the state "start" no transition fits a GET, so the ordinary route answers. This is the one
  // request its count shows at the end.
  EXPECT_EQ(engine.handle(request("GET", "/orders/7")).example, "routed");
  // The lower-case method and the trailing slash both still match the transition.
  const Answer made = engine.handle(request("post", "/orders/"));
  EXPECT_EQ(made.response.status, 201);
  EXPECT_EQ(made.route, "state: scenario");
  EXPECT_EQ(made.state, "created");
  // The route would match these requests too, so the text "order" shows that the scenario is asked
  // first; the second pass shows that the state did not move.
  for (int i = 0; i < 2; ++i) {
    const Answer a = engine.handle(request("GET", "/orders/7"));
    EXPECT_EQ(text_of(a), "order");
    EXPECT_EQ(a.state, "created");
    EXPECT_FALSE(a.fault);
  }
  EXPECT_EQ(engine.counts(), std::vector<std::uint64_t>{1});  // scenario answers are not counted
}

TEST(Log, KeepsTheNewestThousandOnceItReachesTwoThousand) {
  MockEngine engine({});
  for (int i = 0; i < 1999; ++i) (void)engine.handle(request("GET", "/"));
  // One below the limit nothing has been dropped. The next request brings the list to 2000 and
  // cuts it to the newest 1000, numbered 1001 to 2000.
  EXPECT_EQ(engine.log().hits().size(), 1999U);
  (void)engine.handle(request("GET", "/x"));
  // An assertion that ends the test is used because front and back on an empty list would be
  // undefined.
  ASSERT_EQ(engine.log().hits().size(), 1000U);
  EXPECT_EQ(engine.log().hits().front().number, 1001U);
  EXPECT_EQ(engine.log().hits().back().number, 2000U);
  EXPECT_EQ(engine.log().hits().back().url, "http://127.0.0.1:4010/x");
  EXPECT_EQ(engine.log().hits().back().status, 404);
}

std::shared_ptr<const api_openapi::model::Document> definition(std::string_view text) {
  auto value = api_openapi::parse::parse_text(text);
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns one.
  EXPECT_TRUE(value) << value.error().message();
  auto doc = api_openapi::parse::parse_value(std::move(*value));
  EXPECT_TRUE(doc) << doc.error().message();
  return std::make_shared<const api_openapi::model::Document>(std::move(*doc));
}

Mock definition_route(std::string id, std::string method, std::string path,
                      std::shared_ptr<const api_openapi::model::Document> doc,
                      std::optional<std::size_t> operation, std::string base = {}) {
  Mock m;
  m.id = std::move(id);
  // The path rule needs the base, so it is built before the next statement moves the base away.
  m.rules = {matcher::rule::Method{std::move(method)}, matcher::rule::Path{base + path, false}};
  m.responses = Definition{std::move(base), std::move(doc), operation};
  return m;
}

// The cases lie in the details: "default" is written before 201, "/pets/{id}" also covers
// "/pets/mine", and "/odd" has a status outside the valid range. Only "name" is required in the
// request body.
constexpr std::string_view kPets = R"({
  "openapi": "3.0.3", "info": {"title": "Pets", "version": "1"},
  "paths": {
    "/pets": {
      "post": {
        "requestBody": {"required": true, "content": {"application/json": {"schema": {
          "type": "object", "required": ["name"],
          "properties": {"name": {"type": "string"}, "age": {"type": "integer"}}}}}},
        "responses": {"default": {"description": "x", "content": {"application/json": {"example": {"e": 1}}}},
                      "201": {"description": "made", "content": {"application/json": {"schema": {
                        "type": "object", "properties": {"id": {"type": "integer"}}}}}}}
      }
    },
    "/pets/{id}": {
      "get": {"responses": {"404": {"description": "n"}, "default": {"description": "d"}}}
    },
    "/pets/mine": {
      "get": {"responses": {"200": {"description": "m", "content": {"text/plain": {"example": "mine {{randomInt}}"}}}}}
    },
    "/odd": {"get": {"responses": {"999": {"description": "o"}}}}
  }
})";

TEST(Definitions, AnswerFromTheirOwnOperation) {
  auto doc = definition(kPets);
  const auto index = [&](std::string_view method, std::string_view path) {
    // The definition holds its methods in lower case, while the routes below use upper case.
    for (std::size_t i = 0; i < doc->operations.size(); ++i)
      if (doc->operations[i].method == method && doc->operations[i].path == path) return i;
    // Records the failure and still returns an index, because the lambda has to return a value.
    ADD_FAILURE() << path;
    return std::size_t{0};
  };
  // The templated route comes first here, yet the literal request still answers from the
  // route that matched, not from whichever operation the path names first.
  MockEngine engine({definition_route("0", "GET", "/pets/{id}", doc, index("get", "/pets/{id}"), "/v1"),
                     definition_route("1", "POST", "/pets", doc, index("post", "/pets"), "/v1"),
                     definition_route("2", "GET", "/pets/mine", doc, index("get", "/pets/mine"), "/v1"),
                     definition_route("3", "GET", "/odd", doc, index("get", "/odd"), "/v1")});
  // Both GET routes match this path and the first one listed answers.
  const Answer templated = engine.handle(request("GET", "/v1/pets/mine"));
  EXPECT_EQ(templated.route, "0");
  EXPECT_EQ(templated.response.status, 404);  // the only non-default answer of /pets/{id}
  EXPECT_EQ(templated.response.status_text, "OK");

  const Answer made = engine.handle(request("POST", "/v1/pets", R"({"name":"Rex"})"));
  EXPECT_EQ(made.response.status, 201);
  // The response schema requires nothing, so all its properties are built, and an unbounded
  // integer becomes 0.
  EXPECT_EQ(text_of(made), R"({"id":0})");
  EXPECT_EQ(header(made.response, "content-type"), "application/json");

  struct Refusal {
    std::string_view body;
    std::string_view text;
  };
  // A missing body, a body with two errors, plain text and a long run of unclosed brackets are
  // each expected to end in a 400. The second case also fixes the order: missing members first,
  // then errors inside those present.
  const Refusal refusals[] = {
      {"", "the API definition requires a request body\n"},
      {"{\"age\":\"x\"}",
       "the request body does not match the schema: $.name: required and missing; $.age: expected "
       "integer, got string"},
      {"nope", "the request body is not the json the schema describes: "},
      {std::string_view("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["),
       "the request body is not the json the schema describes: "},
  };
  for (const Refusal& r : refusals) {
    const Answer a = engine.handle(request("POST", "/v1/pets", r.body));
    EXPECT_EQ(a.response.status, 400) << r.body;
    // Only the beginning is compared, since text that cannot be read as JSON is followed by
    // details of the failure.
    EXPECT_TRUE(text_of(a).starts_with(r.text)) << text_of(a);
    EXPECT_EQ(a.route, "1");
    EXPECT_EQ(header(a.response, "x-content-type-options"), "nosniff");
  }
  EXPECT_EQ(text_of(engine.handle(request("GET", "/v1/pets/mine"))).substr(0, 4), "{}");
  EXPECT_EQ(engine.handle(request("GET", "/v1/odd")).response.status, 500);
}

// Without an operation index the definition is searched for the request itself, so the route's
// template and the operation that answers can differ.
TEST(Definitions, LookUpTheOperationForRoutesMadeByHand) {
  auto doc = definition(kPets);
  MockEngine engine({definition_route("0", "GET", "/{any}", doc, std::nullopt),
                     definition_route("1", "GET", "/pets/{id}", doc, std::nullopt)});
  const Answer mine = engine.handle(request("GET", "/pets/mine"));
  // "/{any}" has one segment and cannot match two, so the second route takes the request. The text
  // then comes from the literal "/pets/mine" operation and not from "/pets/{id}".
  EXPECT_EQ(mine.route, "1");
  EXPECT_TRUE(text_of(mine).starts_with("mine "));
  EXPECT_EQ(header(mine.response, "content-type"), "text/plain");
  // "/{any}" matches this path, but the definition has no such operation, so the 404 comes from
  // the definition and not from the route search.
  const Answer missing = engine.handle(request("GET", "/cats"));
  EXPECT_EQ(missing.response.status, 404);
  EXPECT_EQ(missing.reason, "the API definition has no GET /cats");
}

}  // namespace
}  // namespace api_mock
