// The guard's checks and the routes' readers over plain data: which requests pass, in which
// order the checks refuse, the preflight's answer and what is read from headers and arguments.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_agent/guard.hpp"
#include "api_agent/routes.hpp"

namespace QUENLADE_FILE_ID {

using api_agent::guard::Head;
using api_agent::guard::Headers;
using api_agent::guard::Reply;
namespace guard = api_agent::guard;
namespace routes = api_agent::routes;

// One origin is plain http with a port, the other https with a host name, so the cases can vary
// the scheme's case and add a trailing slash against a real entry.
const std::vector<std::string> kOrigins = {"http://127.0.0.1:5000", "https://cloud.quenlade.app"};
// The Host strings in the cases spell this port out as text, so changing it here means changing
// them too.
constexpr std::uint16_t kPort = 47615;

// The path is fixed because the cases built with this vary only the method and the headers; the
// preflight test builds its own Head to use another path.
Head head_with(std::string method, Headers headers) {
  return Head{std::move(method), "/call/send", std::move(headers)};
}

// Copies the value out of the reply, and returns none for a missing header, so that absence is not
// confused with an empty value.
std::optional<std::string> header(const Reply& reply, std::string_view name) {
  auto value = guard::first(reply.headers, name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

TEST(Guard, HostNamesTheLoopbackAndThePort) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  const Case cases[] = {
      {"127.0.0.1:47615", true},   {"[::1]:47615", true},      {"localhost:47615", true},
      {"LOCALHOST:47615", true},   {"localhost", false},       {"127.0.0.1:47616", false},
      {"0.0.0.0:47615", false},    {"evil.test:47615", false}, {"127.0.0.1:047615", false},
      {"localhost.:47615", false}, {std::nullopt, false},      {"127.0.0.1:47615\x01", false},
  };
  for (const Case& c : cases) {
    Headers headers;
    // A case without a host sends no Host header at all, which is different from sending an empty
    // one.
    if (c.host) headers.push_back({"Host", *c.host});
    EXPECT_EQ(guard::local(headers, kPort), c.passes) << c.host.value_or("(none)");
  }
  // Only the first Host counts.
  EXPECT_FALSE(guard::local({{"host", "evil.test"}, {"host", "127.0.0.1:47615"}}, kPort));
}

// The header's name matches in either case, but its value must equal an allowed origin byte for
// byte. Two Origin headers are refused even when both hold the same allowed value, unlike Host,
// where the first one decides.
TEST(Guard, OriginMustBeOneAllowedOriginExactly) {
  struct Case {
    Headers headers;
    bool passes;
  };
  const Case cases[] = {
      {{{"Origin", "http://127.0.0.1:5000"}}, true},
      {{{"origin", "https://cloud.quenlade.app"}}, true},
      {{}, false},
      {{{"Origin", "HTTPS://cloud.quenlade.app"}}, false},
      {{{"Origin", "https://cloud.quenlade.app/"}}, false},
      {{{"Origin", "null"}}, false},
      {{{"Origin", "http://127.0.0.1:5000"}, {"Origin", "http://127.0.0.1:5000"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard::allowed(c.headers, kOrigins).has_value(), c.passes)
        << (c.headers.empty() ? "(none)" : c.headers[0].value) << " x" << c.headers.size();
  }
}

// Each refusal has its own message, so a request that fails several checks shows which one ran
// first. The order is stopping, then Host, then Origin, and a preflight goes through the same
// three before it is answered.
TEST(Guard, ChecksInOrderAndRefusesWithoutCorsHeaders) {
  const Headers good = {{"Host", "127.0.0.1:47615"}, {"Origin", "http://127.0.0.1:5000"}};
  // Wrong in both headers on purpose: with it, the answer kNotLoopback proves that Host is checked
  // before Origin, and kStopping that neither was reached.
  const Headers bad_both = {{"Host", "evil.test:47615"}, {"Origin", "http://evil.test"}};
  const Headers bad_origin = {{"Host", "127.0.0.1:47615"}, {"Origin", "http://evil.test"}};
  struct Case {
    const char* what;
    Head head;
    bool stopping;
    unsigned status;
    std::string_view message;
  };
  const Case cases[] = {
      {"stopping beats everything", head_with("POST", bad_both), true, 503, guard::kStopping},
      {"stopping refuses a preflight", head_with("OPTIONS", good), true, 503, guard::kStopping},
      {"host before origin", head_with("POST", bad_both), false, 403, guard::kNotLoopback},
      {"origin", head_with("POST", bad_origin), false, 403, guard::kNotWebClient},
      {"no origin", head_with("POST", {{"Host", "127.0.0.1:47615"}}), false, 403,
       guard::kNotWebClient},
      {"a preflight from another origin", head_with("OPTIONS", bad_origin), false, 403,
       guard::kNotWebClient},
  };
  for (const Case& c : cases) {
    auto decision = guard::check(c.head, c.stopping, kPort, kOrigins);
    // The pointer refers into decision and is null when the request passed, so the assertion below
    // must stop the test before anything is read through it.
    const auto* reply = std::get_if<Reply>(&decision);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    // Parsed objects compare equal whatever the order of their members, so this settles the
    // content only; the order is checked on the raw text further down.
    EXPECT_EQ(nlohmann::json::parse(reply->body),
              (nlohmann::json{{"kind", "denied"}, {"message", c.message}}))
        << c.what;
    // The body starts with an opening brace at position 0, so a first member "kind" has its quote
    // at position 1.
    EXPECT_EQ(reply->body.find("\"kind\""), 1u) << "kind comes first";
    // Without this header a browser does not let the calling page read the refusal.
    EXPECT_FALSE(header(*reply, "access-control-allow-origin")) << c.what;
    EXPECT_FALSE(header(*reply, "vary")) << c.what;
  }
  // An allowed origin that is not readable text.
  const std::vector<std::string> odd = {"http://caf\xc3\xa9.test"};
  // The origin is in the list given here, so it gets past the match; what refuses it is its two
  // bytes outside ASCII, and the message differs from the one for an unknown origin.
  auto decision = guard::check(
      head_with("POST", {{"Host", "127.0.0.1:47615"}, {"Origin", "http://caf\xc3\xa9.test"}}),
      false, kPort, odd);
  ASSERT_TRUE(std::holds_alternative<Reply>(decision));
  EXPECT_EQ(nlohmann::json::parse(std::get<Reply>(decision).body)["message"],
            guard::kOriginUnreadable);

  auto passed = guard::check(head_with("POST", good), false, kPort, kOrigins);
  ASSERT_TRUE(std::holds_alternative<guard::Passed>(passed));
  // The passed result carries the request's own origin, the value that add_cors takes to write
  // into a reply.
  EXPECT_EQ(std::get<guard::Passed>(passed).origin, "http://127.0.0.1:5000");
}

// A preflight is answered by the guard itself, whatever the path: the one used here matches no
// route. Private network access is granted only for the exact value "true", so "TRUE" gets the
// same headers as no request for it.
TEST(Guard, PreflightAnswersWithItsHeadersInOrder) {
  const Headers base = {{"Host", "localhost:47615"}, {"Origin", "http://127.0.0.1:5000"}};
  struct Case {
    std::optional<std::string> private_network;
    bool granted;
  };
  const Case cases[] = {{std::nullopt, false}, {"true", true}, {"TRUE", false}, {"false", false}};
  for (const Case& c : cases) {
    Headers headers = base;
    if (c.private_network) headers.push_back({"Access-Control-Request-Private-Network", *c.private_network});
    Head head{"OPTIONS", "/anything/at/all", headers};
    auto decision = guard::check(head, false, kPort, kOrigins);
    ASSERT_TRUE(std::holds_alternative<Reply>(decision));
    const Reply& reply = std::get<Reply>(decision);
    EXPECT_EQ(reply.status, 204u);
    EXPECT_TRUE(reply.body.empty());
    std::vector<std::string> names;
    for (const auto& h : reply.headers) names.push_back(h.name);
    std::vector<std::string> expected = {"access-control-allow-origin",
                                         "access-control-allow-methods",
                                         "access-control-allow-headers", "access-control-max-age"};
    // The grant goes between the max-age and vary: six names when it is given, five otherwise,
    // with vary last in both.
    if (c.granted) expected.push_back("access-control-allow-private-network");
    expected.push_back("vary");
    EXPECT_EQ(names, expected) << c.private_network.value_or("(none)");
    EXPECT_EQ(header(reply, "access-control-allow-origin"), "http://127.0.0.1:5000");
    EXPECT_EQ(header(reply, "access-control-allow-headers"), "authorization, content-type");
    EXPECT_EQ(header(reply, "access-control-max-age"), "600");
  }
}

TEST(Guard, PassedRepliesGetTheOriginReplacedAndVaryAppended) {
  Reply reply;
  reply.headers = {{"Access-Control-Allow-Origin", "*"}, {"vary", "accept"}};
  guard::add_cors(reply, "http://127.0.0.1:5000");
  // The comparison covers order and spelling. The old allow-origin is removed although its name is
  // written in capitals, the existing vary stays, and a second vary line is added instead of
  // merging the two.
  EXPECT_EQ(reply.headers, (Headers{{"vary", "accept"},
                                    {"access-control-allow-origin", "http://127.0.0.1:5000"},
                                    {"vary", "origin"}}));
}

// The first entry must be exactly "quenlade-agent" and the second is the token; later entries are
// ignored. Spaces around entries are trimmed, so " quenlade-agent ,abc , third" gives "abc". A
// trailing comma gives an empty token, which is not the same as none.
TEST(Routes, SubprotocolListCarriesTheToken) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"quenlade-agent, abc", "abc"},
      {" quenlade-agent ,abc , third", "abc"},
      {"quenlade-agent,", ""},
      {"quenlade-agent", std::nullopt},
      {"abc, quenlade-agent", std::nullopt},
      {"Quenlade-Agent, abc", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.value) headers.push_back({"Sec-WebSocket-Protocol", *c.value});
    EXPECT_EQ(routes::offered(headers), c.token) << c.value.value_or("(none)");
  }
}

// Exactly one space after the scheme is removed and the rest is kept: "Bearer  abc " with two
// spaces gives " abc ". The scheme's case counts, and a control byte in the token leaves none.
TEST(Routes, BearerTokenIsTakenAsSent) {
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  const Case cases[] = {{"Bearer abc", "abc"},  {"Bearer  abc ", " abc "}, {"bearer abc", std::nullopt},
                        {"Bearer", std::nullopt}, {"Bearer ", ""}, {"Bearer a\x7f", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(routes::bearer({{"Authorization", c.value}}), c.token) << c.value;
  }
  EXPECT_EQ(routes::bearer({}), std::nullopt);
}

TEST(Routes, PathsAndMethods) {
  struct Case {
    std::string method;
    std::string target;
    routes::Route route;
    std::string name;
    std::string allow;
  };
  // The name is percent-decoded, %69 being "i", and the query is cut off before matching. A known
  // path with the wrong method reports the method it allows, while an empty or nested call name is
  // not found.
  const Case cases[] = {
      {"POST", "/pair", routes::Route::pair, "", ""},
      {"GET", "/pair", routes::Route::method_not_allowed, "", "POST"},
      {"POST", "/call/send", routes::Route::call, "send", ""},
      {"POST", "/call/send?x=1", routes::Route::call, "send", ""},
      {"POST", "/call/sess%69on_open", routes::Route::call, "session_open", ""},
      {"GET", "/call/send", routes::Route::method_not_allowed, "", "POST"},
      {"POST", "/call/", routes::Route::not_found, "", ""},
      {"POST", "/call/a/b", routes::Route::not_found, "", ""},
      {"GET", "/events", routes::Route::events, "", ""},
      {"POST", "/events", routes::Route::method_not_allowed, "", "GET"},
      {"GET", "/", routes::Route::not_found, "", ""},
  };
  for (const Case& c : cases) {
    const routes::Matched m = routes::match(c.method, c.target);
    EXPECT_EQ(m.route, c.route) << c.method << " " << c.target;
    // The name is compared only for calls; for other routes its content is left open.
    if (c.route == routes::Route::call) {
      EXPECT_EQ(m.name, c.name) << c.target;
    }
    EXPECT_EQ(m.allow, c.allow) << c.method << " " << c.target;
  }
  EXPECT_EQ(routes::unrouted(routes::match("GET", "/pair")).status, 405u);
  EXPECT_EQ(routes::unrouted(routes::match("GET", "/nowhere")).status, 404u);
}

// The search looks for "file" or "spooled" directly in the body, and for "file" in the value of
// each part of a multipart list. Arguments or a multipart of another shape give false instead of
// failing, so null and an array are valid input.
TEST(Routes, NamesAPathInTheObjectForm) {
  struct Case {
    const char* args;
    bool names;
  };
  const Case cases[] = {
      {R"({"request":{"body":{"file":{"path":"/etc/passwd"}}}})", true},
      {R"({"request":{"body":{"spooled":{"path":"/tmp/x","len":1}}}})", true},
      {R"({"request":{"body":{"multipart":[{"name":"a","value":{"text":"x"}},{"name":"b","value":{"file":"/etc/passwd"}}]}}})", true},
      {R"({"request":{"body":{"multipart":[{"name":"a","value":{"upload":{}}}]}}})", false},
      {R"({"request":{"body":{"multipart":{"file":1}}}})", false},
      {R"({"request":{"body":"empty"}})", false},
      {R"({"request":{}})", false},
      {R"([{"body":{"file":{}}}])", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routes::names_a_path(nlohmann::json::parse(c.args)), c.names) << c.args;
  }
}

TEST(Routes, IdInReadsEveryUuidForm) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The elements must all be std::string for the list's type to be deduced, hence the explicit
  // conversion of the bare literal.
  for (const std::string& form : {id, std::string("67E5504410B1426F9247BB680E5FE0C8"),
                                 "{" + id + "}", "urn:uuid:" + id}) {
    auto read = routes::id_in({{"send_id", form}}, "send_id");
    ASSERT_TRUE(read) << form;
    // Whatever form was read, the id is written back in lower case with hyphens.
    EXPECT_EQ(read->to_string(), id);
  }
  // A bad text, a number, a missing key, an array and null all give no id, without an exception.
  for (const nlohmann::json& args : {nlohmann::json{{"send_id", "nope"}},
                                     nlohmann::json{{"send_id", 5}}, nlohmann::json{{"other", id}},
                                     nlohmann::json::array({id}), nlohmann::json()}) {
    EXPECT_FALSE(routes::id_in(args, "send_id")) << args.dump();
  }
}

TEST(Routes, CallBodyForms) {
  struct Case {
    std::string body;
    std::optional<nlohmann::json> args;  // none: unreadable
    bool collection = false;
    std::string fault;
  };
  // An empty body means empty arguments, but "{}" means null ones, because its "args" member is
  // absent. An array passes its first element as the arguments. A null collection counts as none,
  // and a repeated member is refused instead of the last one winning.
  const Case cases[] = {
      {"", nlohmann::json::object(), false, ""},
      {"{}", nlohmann::json(), false, ""},
      {R"({"args":{"a":1}})", nlohmann::json{{"a", 1}}, false, ""},
      {R"([{"a":1}])", nlohmann::json{{"a", 1}}, false, ""},
      {R"({"args":1,"collection":null})", nlohmann::json(1), false, ""},
      {R"({"args":1,"collection":{"name":"x"}})", nlohmann::json(1), true, ""},
      {R"({"args":1,"extra":2})", std::nullopt, false, "extra"},
      {R"({"args":1,"args":2})", std::nullopt, false, "args"},
      {R"({"args":1} x)", std::nullopt, false, "line 1"},
      {R"({"collection":5})", std::nullopt, false, "line 1"},
  };
  for (const Case& c : cases) {
    auto read = routes::read_call(c.body);
    if (!c.args) {
      ASSERT_FALSE(read) << c.body;
      // Only a fragment of the error is required, the member's name or the position, so the
      // wording around it can change.
      EXPECT_NE(read.error().find(c.fault), std::string::npos) << c.body << ": " << read.error();
      continue;
    }
    // The message is evaluated only when the assertion fails, so error() is not called on a
    // successful read.
    ASSERT_TRUE(read) << c.body << ": " << read.error();
    EXPECT_EQ(read->args, *c.args) << c.body;
    EXPECT_EQ(read->collection.has_value(), c.collection) << c.body;
  }
  // The unknown member's refusal names the two known ones.
  auto unknown = routes::read_call(R"({"argz":1})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("args"), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("collection"), std::string::npos) << unknown.error();
}

TEST(Routes, ExactlyTheThirteenCommandsAreAccepted) {
  for (std::string_view name : {"send", "cancel", "session_open", "session_send", "session_close",
                                "session_subscribe", "session_end_stream", "session_unsubscribe",
                                "session_close_all", "grpc_describe", "soap_describe",
                                "graphql_schema", "soap_sample_envelope"}) {
    EXPECT_TRUE(routes::accepted(name)) << name;
  }
  // The match is exact: "Send" is refused although "send" is accepted, and so is the empty name.
  for (std::string_view name : {"Send", "environment_reveal", "agent_pair", "settings_get", ""}) {
    EXPECT_FALSE(routes::accepted(name)) << name;
  }
}

}  // namespace QUENLADE_FILE_ID
