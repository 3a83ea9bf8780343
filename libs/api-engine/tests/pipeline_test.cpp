// One send through the pipeline: which stages run in which order, what the transport and the
// protocol sender are handed, the two exits, the timeline of a send, and the secrets that must
// never come back out of it.

#include "api_engine/pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api_core/error.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_engine/timeline.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/runtime.hpp"
#include "pipeline_fakes.hpp"

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

namespace e = api_core::error;
namespace fs = std::filesystem;
namespace body = api_core::http::body;
namespace tl = api_core::http::timeline;
using api_core::http::timeline::PhaseKind;
using api_core::model::assertion::Assertion;
using api_core::protocol::ProtocolRequest;
using api_core::vars::store::MemorySecretSource;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;
using api_engine::testing::CountingSecretSource;
using api_engine::testing::FakeProtocolSend;
using api_engine::testing::FakeStage;
using api_engine::testing::FakeTransport;
using api_engine::testing::StageLog;
using api_engine::testing::get;
using api_engine::testing::ok_response;
using api_engine::testing::run_send;

std::string text_of(const body::Body& b) { return b.to_text(); }

// Moves a configured fake into shared const ownership, the form the pipeline's stage lists hold.
// Whatever the fake should do (adds_secrets, does, fails_with) therefore has to be set before it
// is passed in, as the tests below do.
std::shared_ptr<const Stage> stage(FakeStage s) {
  return std::make_shared<const FakeStage>(std::move(s));
}

// A pipeline over a fake transport, no jar, no protocol sender, no certificate store.
struct Fixture {
  // The same object is held twice, here by its concrete type and in the pipeline as its transport.
  // That lets a test call answer() before a send and sent() after it on the very transport the
  // pipeline used.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  Pipeline pipeline;
  // Starts empty. Tests that count or supply secret values pass a CountingSecretSource to run_send
  // instead of this one.
  MemorySecretSource secrets;
  Fixture() { pipeline.transport = transport; }
};

// Kinds of the phases, depth first, without the gap-filling `other` phases.
std::vector<std::pair<PhaseKind, bool>> phases_of(const tl::Timeline& t) {
  std::vector<std::pair<PhaseKind, bool>> out;
  // A lambda cannot name itself, so it takes itself as its first argument to recurse. A phase is
  // appended before its children, and the children of an `other` phase are still visited although
  // the phase itself is left out.
  auto walk = [&](auto& self, const tl::TimelinePhase& p) -> void {
    if (p.kind != PhaseKind::other) out.emplace_back(p.kind, p.failed);
    for (const auto& c : p.children) self(self, c);
  };
  for (const auto& p : t.phases) walk(walk, p);
  return out;
}

// Copies each stage's name into a string of its own, so that the result compares directly with the
// expected lists of string vectors.
std::vector<std::string> names(const std::vector<SharedStage>& stages) {
  std::vector<std::string> out;
  for (const auto& s : stages) out.emplace_back(s->name());
  return out;
}

// --- stage lists ------------------------------------------------------------------------------

// The outcome holds its response on the heap; copies of an outcome must not share it.
TEST(PipelineOutcome, AResponseIsCopiedWithItsOutcomeAndComparesAsAnOptionalWould) {
  Outcome outcome;
  EXPECT_FALSE(outcome.response);
  // The holder has to compare with std::nullopt the way std::optional does, since it takes the
  // place of one.
  EXPECT_TRUE(outcome.response == std::nullopt);
  outcome.response = ok_response();
  ASSERT_TRUE(outcome.response.has_value());

  // Copying must clone the heap object. If only the pointer were copied, the 404 written through
  // the copy below would show up in the original, which has to stay at 200.
  Outcome copy = outcome;
  ASSERT_TRUE(copy.response);
  // Equality compares the responses held, not their addresses: two separate objects with equal
  // content are equal here, and differ once one status has changed.
  EXPECT_TRUE(copy.response == outcome.response);
  copy.response->status = 404;
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_FALSE(copy.response == outcome.response);

  // Assigned over a response already held, and back to none.
  copy.response = *outcome.response;
  EXPECT_TRUE(copy.response == outcome.response);
  copy.response = std::nullopt;
  EXPECT_FALSE(copy.response == outcome.response);
  // Reading an empty holder throws the exception std::optional throws, so a caller that catches it
  // needs no special case. The cast to void discards the result, which is not wanted here.
  EXPECT_THROW((void)copy.response.value(), std::bad_optional_access);

  Outcome moved = std::move(outcome);
  ASSERT_TRUE(moved.response);
  // The rvalue call turns the holder into a plain std::optional, and the status of 200 shows that
  // the response came through both the move of the outcome and this conversion.
  EXPECT_EQ(std::move(moved.response).to_optional()->status, 200);
}

TEST(PipelineStages, ListsTheStagesOfEachKindOfSendInRunOrder) {
  struct Case {
    const char* what;
    // No value means the send has no authentication at all. With a value, the stage is left out in
    // just one combination below: the flag is false and the scheme is None. A None with the flag
    // true keeps its stage, and so does a Bearer with the flag false.
    std::optional<assemble::AuthState> auth;
    bool jar;
    // Only the number matters here. Zero gives no check-assertions stage, while one and two both
    // give a single stage, so the stage covers the whole list and is not repeated for each
    // assertion.
    std::size_t assertions;
    bool extra;
    // The expected lists hold the order as well as the names. Resolving variables comes first, and
    // redact stays last even when extra response stages are added, so what those stages leave
    // behind is still redacted.
    std::vector<std::string> request;
    std::vector<std::string> response;
  };
  const Case cases[] = {
      {"nothing but the request", std::nullopt, false, 0, false, {"resolve-variables"},
       {"redact"}},
      {"authentication", assemble::AuthState{true, auth::Auth::Basic{"u", "p"}}, false, 0, false,
       {"resolve-variables", "inject-auth"}, {"redact"}},
      {"a templated None still gets its stage", assemble::AuthState{true, auth::Auth::None{}},
       false, 0, false, {"resolve-variables", "inject-auth"}, {"redact"}},
      {"a plain None gets no stage", assemble::AuthState{false, auth::Auth::None{}}, false, 0,
       false, {"resolve-variables"}, {"redact"}},
      {"a plain scheme gets its stage", assemble::AuthState{false, auth::Auth::Bearer{"t"}},
       false, 0, false, {"resolve-variables", "inject-auth"}, {"redact"}},
      {"a cookie jar", std::nullopt, true, 0, false, {"resolve-variables", "attach-cookies"},
       {"update-cookies", "redact"}},
      {"one assertion", std::nullopt, false, 1, false, {"resolve-variables"},
       {"check-assertions", "redact"}},
      {"extra stages go after the built-in ones and before redact",
       assemble::AuthState{true, auth::Auth::Bearer{"t"}}, true, 2, true,
       {"resolve-variables", "inject-auth", "attach-cookies", "extra-request"},
       {"update-cookies", "check-assertions", "extra-response", "redact"}},
  };
  for (const auto& c : cases) {
    // No transport is set, because stages() only builds the two lists and nothing is sent.
    Pipeline p;
    if (c.jar) p.cookie_jar = std::make_shared<GuardedCookieJar>();
    if (c.extra) {
      p.request_stages.push_back(stage(FakeStage("extra-request", PhaseKind::stage, true)));
      p.response_stages.push_back(stage(FakeStage("extra-response", PhaseKind::stage, false)));
    }
    // Default assertions are enough, since the lists are inspected and never run.
    const std::vector<Assertion> assertions(c.assertions, Assertion{});
    const StageLists lists = p.stages({}, {}, assertions, c.auth);
    EXPECT_EQ(names(lists.request), c.request) << c.what;
    EXPECT_EQ(names(lists.response), c.response) << c.what;
  }
}

TEST(PipelineStages, EachBuiltInStageIsTimedUnderItsOwnPhase) {
  Pipeline p;
  p.cookie_jar = std::make_shared<GuardedCookieJar>();
  // One assertion, a jar and an authentication state together make the pipeline list each of its
  // optional built-in stages; without one of them its phase would be absent from the result.
  const std::vector<Assertion> one(1);
  const StageLists lists =
      p.stages({}, {}, one, assemble::AuthState{true, auth::Auth::Bearer{"t"}});
  std::vector<PhaseKind> kinds;
  // Request stages are collected before response stages, so a single sequence checks both the
  // pairing of stage and phase and the order in which the phases occur.
  for (const auto& s : lists.request) kinds.push_back(s->phase());
  for (const auto& s : lists.response) kinds.push_back(s->phase());
  const std::vector<PhaseKind> expected = {
      PhaseKind::variables,      PhaseKind::auth,       PhaseKind::cookie_lookup,
      PhaseKind::cookie_storage, PhaseKind::assertions, PhaseKind::redaction};
  EXPECT_EQ(kinds, expected);
}

// --- traces -----------------------------------------------------------------------------------

TEST(PipelineRun, TracesTheStagesRunAndWhereTheRequestWentOut) {
  struct Case {
    const char* what;
    // Tracing governs only what is recorded. With it off the send still has to succeed, but
    // stages_run stays empty.
    bool trace;
    bool protocol;
    bool jar_and_auth;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"plain HTTP", true, false, false, {"resolve-variables", "transport", "redact"}},
      {"tracing off", false, false, false, {}},
      {"through the protocol sender", true, true, false,
       {"resolve-variables", "protocol", "redact"}},
      {"with authentication and a jar", true, false, true,
       {"resolve-variables", "inject-auth", "attach-cookies", "transport", "update-cookies",
        "redact"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.pipeline.trace = c.trace;
    // The sender is present in every case, the plain HTTP ones included. It is therefore the
    // protocol set on the send that chooses "protocol" over "transport" in the trace, not the mere
    // presence of a sender.
    f.pipeline.protocols = std::make_shared<FakeProtocolSend>();
    assemble::Assembled send = get("https://api.test/items");
    if (c.protocol) {
      send.request.url = "wss://api.test/socket";
      send.protocol = ProtocolRequest::WebSocket{};
    }
    if (c.jar_and_auth) {
      // An empty jar is enough: attach-cookies and update-cookies run because a jar exists, not
      // because it holds cookies.
      f.pipeline.cookie_jar = std::make_shared<GuardedCookieJar>();
      send.auth = assemble::AuthState{true, auth::Auth::Bearer{"t"}};
    }
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message();
    // The exchange itself appears in the trace between the request stages and the response stages,
    // although it is not in either list that stages() returns.
    EXPECT_EQ(outcome->stages_run, c.expected) << c.what;
  }
}

// --- the HTTP send ----------------------------------------------------------------------------

TEST(PipelineRun, HandsTheTransportTheRequestAsTheStagesLeftIt) {
  Fixture f;
  auto credentials = FakeStage("credentials", PhaseKind::stage, true);
  // The callback runs during the send and writes into the context. Digest and NTLM credentials are
  // not headers: they must reach the transport through its options, which the last two checks
  // confirm.
  credentials.does([](Context& c) {
    c.digest_credentials = transport::DigestCredentials{"du", "dp"};
    c.ntlm_credentials = transport::NtlmCredentials{"nu", "np", "nd", "nw"};
  });
  f.pipeline.request_stages.push_back(stage(std::move(credentials)));
  // Each part of this URL would change under normalisation: the escaped slash, the dot segment,
  // the malformed percent sequence and the query key without a value. Any rewriting on the way
  // would show in the target.
  assemble::Assembled send = get("http://h.test:8080/a%2Fb/./c?x=%zz&y#frag");
  send.request.method = api_core::http::method::Method::from("POST");
  using api_core::http::headers::HeaderName;
  using api_core::http::headers::HeaderValue;
  // B, A, B is neither sorted nor unique. A container that sorts or merges by name would turn it
  // into something else, so the expected list proves that both order and duplicates survive.
  send.request.headers.append(HeaderName::literal("B"), HeaderValue::literal_bytes("1"));
  send.request.headers.append(HeaderName::literal("A"), HeaderValue::literal_bytes("2"));
  send.request.headers.append(HeaderName::literal("B"), HeaderValue::literal_bytes("3"));
  // The byte 0xff can never occur in valid UTF-8, so a body taken through text on its way out
  // would not arrive as these three bytes.
  send.request.body = body::Bytes{{'p', 0xff, 'q'}};
  api_core::model::settings::RequestSettings settings;
  // This is the setting that makes the pipeline pass an explicit target. The next test leaves it
  // at its default and gets no target.
  settings.encode_url = false;
  // The plain number becomes a Duration of 5 and 0 in the transport's options.
  settings.timeout = 5;
  send.settings = settings;

  auto outcome = run_send(f.pipeline, std::move(send), f.secrets, /*capture=*/true);
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto sent = f.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  const transport::Outbound& out = sent[0];
  EXPECT_EQ(out.method, "POST");
  const std::vector<std::pair<std::string, std::string>> headers = {{"B", "1"}, {"A", "2"},
                                                                    {"B", "3"}};
  EXPECT_EQ(out.headers, headers);
  EXPECT_EQ(out.body, (std::vector<std::uint8_t>{'p', 0xff, 'q'}));
  // URL encoding off: the target goes out byte for byte as typed, without the fragment.
  EXPECT_EQ(out.target, "/a%2Fb/./c?x=%zz&y");
  EXPECT_EQ(out.url.host(), "h.test");
  EXPECT_EQ(out.options.timeout, (api_core::time::Duration{5, 0}));
  EXPECT_TRUE(out.options.capture_wire);
  EXPECT_EQ(out.options.digest, (transport::DigestCredentials{"du", "dp"}));
  EXPECT_EQ(out.options.ntlm, (transport::NtlmCredentials{"nu", "np", "nd", "nw"}));
}

TEST(PipelineRun, LetsTheTransportDeriveTheTargetWhenUrlEncodingIsOn) {
  Fixture f;
  auto outcome = run_send(f.pipeline, get("http://h.test/a b?q"), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(f.transport->sent().size(), 1u);
  // An empty optional tells the transport to work out the request target from the parsed URL. The
  // space in the path is then its business and is not passed on as typed.
  EXPECT_EQ(f.transport->sent()[0].target, std::nullopt);
  EXPECT_FALSE(f.transport->sent()[0].options.capture_wire);
}

TEST(PipelineRun, FailsOnAnUnparsableUrlBeforeAnythingIsSent) {
  Fixture f;
  // The bracket opens an IPv6 literal that is never closed, so the URL cannot be parsed whatever
  // the path says.
  auto outcome = run_send(f.pipeline, get("http://[::1/path"), f.secrets);
  ASSERT_FALSE(outcome);
  const auto* invalid = outcome.error().get_if<e::InvalidUrl>();
  ASSERT_NE(invalid, nullptr) << outcome.error().message();
  // The error quotes the URL as it was given, since no secret is registered in this send; a later
  // test covers the case where one is.
  EXPECT_EQ(invalid->url, "http://[::1/path");
  EXPECT_TRUE(f.transport->sent().empty());
}

// --- certificates -----------------------------------------------------------------------------

transport::certificates::HostCertificate client_entry(std::string id) {
  using namespace transport;
  // Every entry gets the same identity, so the tests tell entries apart by their id and host
  // alone.
  ClientIdentity identity{{DerCertificate::owned({0x30, 0x01, 0x01})},
                          PrivateKey(PrivateKeyKind::pkcs8, {0x30, 0x01, 0x02})};
  // The stored host pattern does not cover api.test. When "mine" later appears with the host
  // api.test:9443, that host can only have come from the binding to the request.
  return {std::move(id), "*.stored", {}, std::move(identity)};
}

TEST(PipelineRun, BindsNamedCertificatesToTheRequestHostAndOffersTheStore) {
  struct Case {
    const char* what;
    bool protocol;
  };
  const Case cases[] = {{"HTTP", false}, {"protocol", true}};
  for (const auto& c : cases) {
    Fixture f;
    auto protocols = std::make_shared<FakeProtocolSend>();
    f.pipeline.protocols = protocols;
    f.pipeline.certificates = std::make_shared<CertificateStore>();
    // "mine" is stored second on purpose. Finding it at index 0 afterwards shows that the bound
    // entry is put ahead of the store's own entries rather than left in store order.
    f.pipeline.certificates->entries = {client_entry("other"), client_entry("mine")};
    assemble::Assembled send = get("https://api.test:9443/x");
    if (c.protocol) {
      send.request.url = "wss://api.test:9443/x";
      send.protocol = ProtocolRequest::WebSocket{};
    }
    api_core::model::settings::RequestSettings settings;
    // The settings carry just a name. The pipeline has to look it up in the store and hand over
    // the identity itself.
    settings.client_certificate = api_core::model::settings::CertificateRef{"mine"};
    send.settings = settings;
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message();
    // Both ways out, the transport and the protocol sender, must receive the same TLS options, so
    // one set of checks serves both cases.
    const transport::TlsOptions tls =
        c.protocol ? protocols->calls().at(0).options.tls : f.transport->sent().at(0).options.tls;
    // Three entries come from a store of two: the named one bound to the request's host and port,
    // then the entries the store offers, beginning with "other".
    ASSERT_EQ(tls.host_certificates.size(), 3u) << c.what;
    EXPECT_EQ(tls.host_certificates[0].id, "mine") << c.what;
    EXPECT_EQ(tls.host_certificates[0].host, "api.test:9443") << c.what;
    EXPECT_EQ(tls.host_certificates[1].id, "other") << c.what;
    // The name has already been resolved by now, so none may be left over for the transport to
    // look up.
    EXPECT_TRUE(tls.named_certificates.empty()) << c.what;
  }
}

TEST(PipelineRun, ACertificateTheStoreLacksEndsTheSendBeforeAnyStage) {
  // An empty store and no store at all must end alike, with the same message, so code that reads
  // the store has to allow for a null pointer.
  const bool with_store[] = {true, false};
  for (const bool store : with_store) {
    Fixture f;
    auto log = std::make_shared<StageLog>();
    f.pipeline.request_stages.push_back(stage(FakeStage("probe", PhaseKind::stage, true, log)));
    if (store) f.pipeline.certificates = std::make_shared<CertificateStore>();
    assemble::Assembled send = get("https://api.test/");
    api_core::model::settings::RequestSettings settings;
    settings.client_certificate = api_core::model::settings::CertificateRef{"absent"};
    send.settings = settings;
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              "client certificate is invalid: no certificate named absent is in the certificate "
              "store");
    // The probe logs when it runs, so an empty log shows that the certificate lookup comes before
    // the request stages and their side effects.
    EXPECT_TRUE(log->entries().empty());
    EXPECT_TRUE(f.transport->sent().empty());
  }
}

// --- protocols --------------------------------------------------------------------------------

TEST(PipelineRun, NamesTheProtocolKindWhenNoProtocolSenderIsThere) {
  // gRPC and gRPC-Web share one request type and differ in this flag, yet the error has to name
  // them apart as "Grpc" and "GrpcWeb".
  ProtocolRequest::Grpc grpc_web;
  grpc_web.web = true;
  struct Case {
    ProtocolRequest protocol;
    const char* message;
  };
  // Server-sent events and GraphQL are both reported as "Http1", because the message names the
  // protocol kind and not the request type. The other rows have a kind of their own.
  const Case cases[] = {
      {ProtocolRequest::WebSocket{}, R"(protocol "WebSocket" is not supported here)"},
      {ProtocolRequest::Sse{}, R"(protocol "Http1" is not supported here)"},
      {ProtocolRequest::GraphQl{}, R"(protocol "Http1" is not supported here)"},
      {ProtocolRequest::Grpc{}, R"(protocol "Grpc" is not supported here)"},
      {grpc_web, R"(protocol "GrpcWeb" is not supported here)"},
      {ProtocolRequest::Mqtt{}, R"(protocol "Mqtt" is not supported here)"},
      {ProtocolRequest::Tcp{}, R"(protocol "Tcp" is not supported here)"},
      {ProtocolRequest::Udp{}, R"(protocol "Udp" is not supported here)"},
      {ProtocolRequest::Soap{}, R"(protocol "Soap" is not supported here)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    assemble::Assembled send = get("tcp://api.test:7000");
    send.protocol = c.protocol;
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    ASSERT_FALSE(outcome) << c.message;
    // The common error quotes the kind in its display text.
    EXPECT_EQ(outcome.error().message(), c.message);
    // A protocol request without a sender must fail. It must not fall back to going out through
    // the HTTP transport.
    EXPECT_TRUE(f.transport->sent().empty()) << c.message;
  }
}

TEST(PipelineRun, SendsProtocolRequestsThroughTheProtocolSenderAndKeepsItsValue) {
  Fixture f;
  auto protocols = std::make_shared<FakeProtocolSend>();
  // The fake's reply carries a response and a JSON value. Both have to reach the outcome: the body
  // as response, the JSON as protocol_value.
  protocols->answer(ProtocolReply{ok_response("frames"), nlohmann::json{{"ok", true}}, std::nullopt});
  f.pipeline.protocols = protocols;
  assemble::Assembled send = get("not a url at all");  // only keys certificate pins here
  ProtocolRequest::Tcp tcp;
  send.protocol = tcp;
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(f.transport->sent().empty());
  const auto calls = protocols->calls();
  ASSERT_EQ(calls.size(), 1u);
  // The URL passes through untouched. Unlike an HTTP send, a protocol send does not fail in the
  // pipeline when its URL cannot be parsed.
  EXPECT_EQ(calls[0].request.url, "not a url at all");
  EXPECT_EQ(calls[0].protocol, ProtocolRequest(tcp));
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(text_of(outcome->response->body), "frames");
  EXPECT_EQ(outcome->protocol_value, (nlohmann::json{{"ok", true}}));
}

TEST(PipelineRun, ABlankUrlTheProtocolFillsIsFilledBeforeTheCredentialsAreMade) {
  Fixture f;
  auto protocols = std::make_shared<FakeProtocolSend>();
  // Sets what the fake replies when the pipeline asks the protocol for its address: here a URL, in
  // the next test also no address and an error.
  protocols->names_address(std::optional<std::string>("http://api.test/soap"));
  f.pipeline.protocols = protocols;
  // Two spaces and not an empty string, so blank has to mean whitespace as well as no text at all.
  assemble::Assembled send = get("  ");
  send.protocol = ProtocolRequest::Soap{};
  send.auth = assemble::AuthState{true, auth::Auth::Basic{"user", "pass"}};
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(protocols->address_asks(), 1u);
  const auto calls = protocols->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.url, "http://api.test/soap");
  // The single header shows that authentication ran, and its value is the base64 of "user:pass".
  // The sender got the address and the header together, so both were in place before the exchange.
  ASSERT_EQ(calls[0].request.headers.size(), 1u);
  EXPECT_EQ(calls[0].request.headers.entries()[0].value.to_text(), "Basic dXNlcjpwYXNz");
}

TEST(PipelineRun, TheProtocolsAddressIsAskedOnlyForABlankUrlBeforeAuthentication) {
  struct Case {
    const char* what;
    const char* url;
    bool with_auth;
    // Three kinds of answer are possible: an address, no address (nullopt) or an error. A refusal
    // ends the send, while no address lets it go on to authentication, which then fails on the
    // empty URL.
    FakeProtocolSend::Address address;
    // How often the protocol is asked. It is asked once when the URL is blank and authentication
    // is present; if either condition does not hold, it is not asked at all.
    std::size_t asks;
    const char* error;  // empty: the send succeeds with `sent_url`
    const char* sent_url;
  };
  const Case cases[] = {
      {"a URL of its own is kept", "http://mine.test/", true,
       std::optional<std::string>("http://other.test/"), 0, "", "http://mine.test/"},
      {"without authentication the exchange finds the address itself", "", false,
       std::optional<std::string>("http://other.test/"), 0, "", ""},
      {"a refused address ends the send before the credentials are made", "", true,
       std::unexpected(api_core::error::Error(api_core::error::Transport{"the WSDL names another host"})), 1,
       "transport failure: the WSDL names another host", ""},
      {"no address leaves the URL to the authentication", "", true, std::nullopt, 1,
       " is not a valid URL", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto protocols = std::make_shared<FakeProtocolSend>();
    protocols->names_address(c.address);
    f.pipeline.protocols = protocols;
    assemble::Assembled send = get(c.url);
    send.protocol = ProtocolRequest::Soap{};
    if (c.with_auth) send.auth = assemble::AuthState{true, auth::Auth::Basic{"user", "pass"}};
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    // Checked before the outcome is looked at, because the count applies to sends that fail as
    // well as to those that succeed.
    EXPECT_EQ(protocols->address_asks(), c.asks) << c.what;
    // Tests the first character, so an empty text selects the success branch below.
    if (*c.error) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_TRUE(outcome.error().message().find(c.error) != std::string::npos)
          << c.what << ": " << outcome.error().message();
      EXPECT_TRUE(protocols->calls().empty()) << c.what;
      // The checks that follow need a successful outcome and one recorded call, and a failed send
      // has neither.
      continue;
    }
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message();
    ASSERT_EQ(protocols->calls().size(), 1u) << c.what;
    EXPECT_EQ(protocols->calls()[0].request.url, c.sent_url) << c.what;
  }
}

// --- timeline ---------------------------------------------------------------------------------

TEST(PipelineRun, TimesEachStageAsItsPhaseOnTheCallersTimelineAndOnTheResponse) {
  Fixture f;
  auto custom = FakeStage("custom", PhaseKind::stage, true);
  // The callback runs while the stage's own phase is open, so the fact is attached to that phase.
  // The text contains the registered secret to show that facts are scrubbed as well as bodies and
  // errors.
  custom.adds_secrets({"tok"}).does([](Context&) {
    timeline::fact(tl::FactKey::url, tl::FactValue::text("https://x/?t=tok"));
  });
  f.pipeline.request_stages.push_back(stage(std::move(custom)));
  auto recorder = std::make_shared<timeline::Recorder>();
  auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets, false, recorder);
  ASSERT_TRUE(outcome) << outcome.error().message();

  // There is no phase for the exchange, since the fake transport records none.
  const std::vector<std::pair<PhaseKind, bool>> expected = {
      {PhaseKind::variables, false}, {PhaseKind::stage, false}, {PhaseKind::redaction, false}};
  EXPECT_EQ(phases_of(recorder->timeline()), expected);

  ASSERT_TRUE(outcome->response && outcome->response->timing.timeline);
  const tl::Timeline& kept = *outcome->response->timing.timeline;
  EXPECT_EQ(phases_of(kept), expected);
  // Points into the timeline owned by the outcome, which stays alive until the end of the test.
  const tl::TimelinePhase* generic = nullptr;
  for (const auto& p : kept.phases)
    if (p.kind == PhaseKind::stage) generic = &p;
  ASSERT_NE(generic, nullptr);
  // The generic phase names its stage; text facts come back scrubbed.
  const std::vector<tl::PhaseFact> facts = {
      {tl::FactKey::name, tl::FactValue::text("custom")},
      {tl::FactKey::url, tl::FactValue::text("https://x/?t=********")}};
  EXPECT_EQ(generic->facts, facts);
}

TEST(PipelineRun, MakesItsOwnTimelineWhenTheCallerHasNone) {
  Fixture f;
  // No recorder is passed, yet the response has to carry a timeline with the same phases a
  // caller's recorder would show.
  auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(outcome->response && outcome->response->timing.timeline);
  const std::vector<std::pair<PhaseKind, bool>> expected = {{PhaseKind::variables, false},
                                                            {PhaseKind::redaction, false}};
  EXPECT_EQ(phases_of(*outcome->response->timing.timeline), expected);
}

// A transport that records a phase of its own and lets other work run before it answers, so
// that two sends of one task overlap.
class YieldingTransport final : public transport::Transport {
 public:
  boost::asio::awaitable<std::expected<api_core::http::message::Response, e::Error>> send(
      transport::Outbound) const override {
    // The span is opened before the first suspension and closed after the last, so it stays open
    // while the other send runs. If two sends wrote to one recorder, their phases would mix at
    // this point.
    auto span = timeline::begin(PhaseKind::server_wait);
    co_await api_runtime::yield();
    co_await api_runtime::yield();
    span.end();
    co_return ok_response();
  }
  std::string describe() const override { return "yielding transport"; }
};

TEST(PipelineRun, SendsOfATaskTakeItsLendingRecorderInTurnOrTheirOwnWhenItIsHeld) {
  Pipeline pipeline;
  pipeline.transport = std::make_shared<YieldingTransport>();
  MemorySecretSource secrets;
  // A lending recorder is used by one send at a time. A send that finds it taken has to record on
  // one of its own and still return a complete timeline.
  auto lending = timeline::Recorder::lending();
  using Ran = std::expected<Outcome, e::Error>;
  // The coroutine reaches the pipeline, the secrets and this closure by reference. All of them are
  // locals of the test and block_on waits for the result, so they outlive it.
  auto both = [&]() -> api_runtime::Future<std::vector<Ran>> {
    using namespace boost::asio::experimental::awaitable_operators;
    std::vector<Ran> out;
    // One after another, then two at once: the second of those finds the recorder held.
    for (const char* url : {"https://api.test/1", "https://api.test/2"}) {
      // These two are awaited one by one, so the second can take the recorder only if the first
      // gave it back.
      auto sending = pipeline.run(get(url), secrets, false);
      out.push_back(co_await std::move(sending));
    }
    // Creating the two sends does not start them: a Boost awaitable begins when it is awaited, and
    // here the && operator launches both together.
    auto first = pipeline.run(get("https://api.test/3"), secrets, false);
    auto second = pipeline.run(get("https://api.test/4"), secrets, false);
    auto both_at_once = std::move(first) && std::move(second);
    // The combined await finishes when both sends have. A failed send is returned as a value and
    // not thrown, so it does not cancel the other, and each result can be checked on its own.
    auto [a, b] = co_await std::move(both_at_once);
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    co_return out;
  };
  api_runtime::Runtime runtime(2);
  // Binds the recorder as the current one for the whole task, which is how the sends find it:
  // run() is given no recorder.
  auto ran = runtime.block_on(both(), timeline::CURRENT.bind(lending));
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->size(), 4u);
  // Each of the four timelines must hold exactly one set of phases. Had the overlapping sends
  // shared a recorder, one would show a second variables or server_wait phase and the other would
  // lack some.
  const std::vector<std::pair<PhaseKind, bool>> expected = {{PhaseKind::variables, false},
                                                            {PhaseKind::server_wait, false},
                                                            {PhaseKind::redaction, false}};
  for (std::size_t i = 0; i < ran->size(); ++i) {
    const Ran& one = (*ran)[i];
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_TRUE(one->response && one->response->timing.timeline) << "send " << i;
    EXPECT_EQ(phases_of(*one->response->timing.timeline), expected) << "send " << i;
  }
  // Given back after every send, with nothing of theirs left in it.
  EXPECT_TRUE(phases_of(lending->timeline()).empty());
  // Borrowing succeeds only when no send holds the recorder, which proves that the last one
  // returned it. The call takes the recorder, so it is given back on the next line.
  EXPECT_TRUE(lending->lend());
  lending->give_back();
}

// --- the failure exit -------------------------------------------------------------------------

TEST(PipelineRun, AFailingRequestStageEndsTheSendAtOnce) {
  Fixture f;
  auto log = std::make_shared<StageLog>();
  // The stage registers its secret and then fails with an error that quotes it. Secrets registered
  // by a stage that fails must still be scrubbed from its own error.
  f.pipeline.request_stages.push_back(
      stage(FakeStage("fails", PhaseKind::stage, true, log)
                .adds_secrets({"tok"})
                .fails_with(e::Invalid{"field tok", "holds tok"})));
  f.pipeline.request_stages.push_back(stage(FakeStage("later", PhaseKind::stage, true, log)));
  f.pipeline.response_stages.push_back(stage(FakeStage("answer", PhaseKind::stage, false, log)));
  auto recorder = std::make_shared<timeline::Recorder>();
  auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets, false, recorder);
  ASSERT_FALSE(outcome);
  // Both texts of the error are scrubbed, not just the one that describes the problem.
  EXPECT_EQ(outcome.error(), e::Error(e::Invalid{"field ********", "holds ********"}));
  // The failing stage leaves the sole entry: neither the later request stage nor the response
  // stage was entered.
  EXPECT_EQ(log->entries(), std::vector<std::string>{"fails.before"});
  EXPECT_TRUE(f.transport->sent().empty());
  // The failed phase stays on the timeline with its flag set, and no redaction phase follows,
  // because the redact stage belongs to the success exit.
  const std::vector<std::pair<PhaseKind, bool>> expected = {{PhaseKind::variables, false},
                                                            {PhaseKind::stage, true}};
  EXPECT_EQ(phases_of(recorder->timeline()), expected);
}

TEST(PipelineRun, AFailingResponseStageDropsTheResponseAndSkipsRedact) {
  Fixture f;
  auto log = std::make_shared<StageLog>();
  f.pipeline.response_stages.push_back(
      stage(FakeStage("fails", PhaseKind::stage, false, log).fails_with(e::Transport{"late"})));
  auto recorder = std::make_shared<timeline::Recorder>();
  auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets, false, recorder);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), e::Error(e::Transport{"late"}));
  // The request had already gone out when the response stage failed. The caller gets an error
  // although the server may have acted on the request, and the response is not returned.
  EXPECT_EQ(f.transport->sent().size(), 1u);
  const std::vector<std::pair<PhaseKind, bool>> expected = {{PhaseKind::variables, false},
                                                            {PhaseKind::stage, true}};
  EXPECT_EQ(phases_of(recorder->timeline()), expected);
}

// Secrets a stage registered, then a transport error that quotes them (and their percent-encoded
// forms): none of them may survive in the error.
TEST(PipelineRun, LeavesNoSecretInAFailedSendsError) {
  struct Case {
    const char* what;
    std::vector<std::string> secrets;
    std::string detail;
    // Secrets are matched as literal text. Characters with a meaning in regular expressions or
    // format strings must neither act as a pattern nor be expanded.
    std::string expected;
  };
  // At one position the longest secret wins: "password1" becomes a single marker, not a marker
  // followed by "word1". Replaced text is used up: in "abcdef" the match of "abcd" takes the first
  // four characters, so "cdef" no longer fits and "ef" remains. A secret also matches inside a
  // longer word, so "passport" becomes "********port". The encoded form of "p w&d" is "p%20w%26d",
  // and both forms are replaced.
  const Case cases[] = {
      {"regular-expression characters", {"a.b*c+(d)?[e]{2}|^$\\"},
       "peer echoed a.b*c+(d)?[e]{2}|^$\\ back", "peer echoed ******** back"},
      {"overlapping secrets", {"abcd", "cdef"}, "got abcdef and cdef", "got ********ef and ********"},
      {"a secret inside another", {"pass", "password1"}, "password1 pass passport",
       "******** ******** ********port"},
      {"the percent-encoded form", {"p w&d"}, "GET /?k=p%20w%26d failed for p w&d",
       "GET /?k=******** failed for ********"},
      {"format-like text", {"{}{0}%s"}, "x{}{0}%sy", "x********y"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.pipeline.request_stages.push_back(
        stage(FakeStage("secrets", PhaseKind::stage, true).adds_secrets(c.secrets)));
    // The error comes from the transport and not from a stage, so scrubbing has to take place at
    // the shared exit, with the secrets registered earlier in the send.
    f.transport->answer(std::unexpected(e::Error(e::Transport{c.detail})));
    auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().message(), "transport failure: " + c.expected) << c.what;
  }
}

TEST(PipelineRun, ScrubsTheUrlOfAnUnparsableRequest) {
  Fixture f;
  // The URL is malformed from the start, but the stage still registers its secret before the send
  // fails on it. Without that order the secret would not be known when the error is built.
  f.pipeline.request_stages.push_back(
      stage(FakeStage("secrets", PhaseKind::stage, true).adds_secrets({"tok"})));
  auto outcome = run_send(f.pipeline, get("http://[::1/?k=tok"), f.secrets);
  ASSERT_FALSE(outcome);
  const auto* invalid = outcome.error().get_if<e::InvalidUrl>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->url, "http://[::1/?k=********");
}

// --- the success exit -------------------------------------------------------------------------

TEST(PipelineRun, ReportsTheEnvironmentVariablesTheSendAddedOrChanged) {
  Fixture f;
  auto edit = FakeStage("edit", PhaseKind::stage, true);
  // The four edits cover each kind of change to a variable: a new value for b, removal of c, a
  // rewrite of a with the value it already has, and the new variable d.
  edit.does([](Context& c) {
    auto& env = c.scopes.store_mut(Scope::environment);
    env.set("b", VariableValue{api_core::vars::value::Text{"20"}});
    env.unset("c");
    env.set("a", VariableValue{api_core::vars::value::Text{"1"}});  // unchanged
    env.set("d", VariableValue{api_core::vars::value::Secret{"key"}});
  });
  f.pipeline.request_stages.push_back(stage(std::move(edit)));
  assemble::Assembled send = get("https://api.test/");
  auto& env = send.scopes.store_mut(Scope::environment);
  // These values are set before the send and form the baseline with which the environment is
  // compared at the end.
  env.set("a", VariableValue{api_core::vars::value::Text{"1"}});
  env.set("b", VariableValue{api_core::vars::value::Text{"2"}});
  env.set("c", VariableValue{api_core::vars::value::Text{"3"}});
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // b is reported because its value went from "2" to "20", and d because it is new. Writing a with
  // an equal value is no change, and the removal of c is not reported either. The entry for d
  // holds the secret's key, not a value read from a secret source.
  const std::vector<std::pair<std::string, VariableValue>> expected = {
      {"b", VariableValue{api_core::vars::value::Text{"20"}}},
      {"d", VariableValue{api_core::vars::value::Secret{"key"}}}};
  EXPECT_EQ(outcome->environment_changes, expected);
}

// --- secrets on the way out -------------------------------------------------------------------

TEST(PipelineRun, TheBase64OfBasicCredentialsIsASecretOfTheSend) {
  Fixture f;
  // The server echoes the credentials in encoded form, which contains neither "user" nor "pass" as
  // plain text. Registering those two alone would not catch it.
  f.transport->answer(ok_response("you sent Basic dXNlcjpwYXNz"));
  assemble::Assembled send = get("https://api.test/");
  send.auth = assemble::AuthState{true, auth::Auth::Basic{"user", "pass"}};
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The wire got the real header; everything returned has the marker.
  ASSERT_EQ(f.transport->sent().size(), 1u);
  // Scrubbing must not touch what is sent: the transport needs the real header, so redaction
  // applies to what is returned.
  const std::vector<std::pair<std::string, std::string>> wire = {
      {"Authorization", "Basic dXNlcjpwYXNz"}};
  EXPECT_EQ(f.transport->sent()[0].headers, wire);
  EXPECT_EQ(text_of(outcome->response->body), "you sent Basic ********");
  ASSERT_EQ(outcome->request.headers.size(), 1u);
  // The request in the outcome is scrubbed too. The word "Basic" stays, since the secret is the
  // encoded part without the scheme.
  EXPECT_EQ(outcome->request.headers.entries()[0].value.to_text(), "Basic ********");
  EXPECT_NE(std::find(outcome->secrets.begin(), outcome->secrets.end(), "dXNlcjpwYXNz"),
            outcome->secrets.end());
}

TEST(PipelineRun, RemovesThePercentEncodedFormOfASecretFromTheResponse) {
  Fixture f;
  const std::string secret = "k3y w/ &stuff";
  // The secret contains spaces, a slash and an ampersand, so its percent-encoded form differs from
  // the plain one, and the body holds both.
  f.transport->answer(ok_response("echo ?key=" + auth::percent_encode(secret) + " " + secret));
  f.pipeline.request_stages.push_back(
      stage(FakeStage("secrets", PhaseKind::stage, true).adds_secrets({secret})));
  auto outcome = run_send(f.pipeline, get("https://api.test/"), f.secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(text_of(outcome->response->body), "echo ?key=******** ********");
  // The list keeps the secret as it was registered, without the encoded form. Code that scrubs
  // with this list later has to derive that form itself.
  EXPECT_EQ(outcome->secrets, std::vector<std::string>{secret});
}

// A stage in a script phase that leaves a secret-valued variable in the scopes, as a script that
// copies a secret into a variable does.
FakeStage script_like(std::string name, std::string variable, std::string key) {
  // The phase is what makes this stage count as a script. It is added to the request stages like
  // any other fake.
  FakeStage s(std::move(name), PhaseKind::pre_request_script, true);
  // The strings are moved into the closure because it runs during the send, long after the
  // parameters of this function are gone. The variable stores the secret's key, and the value
  // behind it has to be read from the secret source.
  s.does([variable = std::move(variable), key = std::move(key)](Context& c) {
    c.scopes.store_mut(Scope::local_variable)
        .set(variable, VariableValue{api_core::vars::value::Secret{key}});
  });
  return s;
}

TEST(PipelineRun, ReadsTheSecretsScriptsLeftInTheScopesOncePerSend) {
  Fixture f;
  CountingSecretSource source;
  source.put("key-1", "hunter2");
  source.put("key-2", "swordfish");
  // Two variables refer to key-1 and a third to key-2, left there by three separate stages.
  // Reading once per variable would count two reads of key-1, so the expected count of one shows
  // that repeated keys are merged.
  f.pipeline.request_stages.push_back(stage(script_like("first", "a", "key-1")));
  f.pipeline.request_stages.push_back(stage(script_like("second", "b", "key-1")));
  f.pipeline.request_stages.push_back(stage(script_like("third", "c", "key-2")));
  f.transport->answer(ok_response("hunter2 swordfish"));
  auto outcome = run_send(f.pipeline, get("https://api.test/"), source);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(source.reads("key-1"), 1u);
  EXPECT_EQ(source.reads("key-2"), 1u);
  // No stage registered these values with adds_secrets. They are known only because the scopes
  // were searched after the scripts had run.
  EXPECT_EQ(text_of(outcome->response->body), "******** ********");
}

TEST(PipelineRun, ReadsTheScopesSecretsOnTheFailureExitToo) {
  Fixture f;
  CountingSecretSource source;
  source.put("key-1", "hunter2");
  f.pipeline.request_stages.push_back(stage(script_like("script", "a", "key-1")));
  // The send ends in an error, so the redact stage is never reached. The scopes still have to be
  // read on this path, or the error would return the secret's value.
  f.transport->answer(std::unexpected(e::Error(e::Transport{"echo hunter2"})));
  auto outcome = run_send(f.pipeline, get("https://api.test/"), source);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "transport failure: echo ********");
  EXPECT_EQ(source.reads("key-1"), 1u);
}

TEST(PipelineRun, AsksTheSecretStoreNothingWhenNoScriptRan) {
  Fixture f;
  CountingSecretSource source;
  source.put("key-1", "hunter2");
  assemble::Assembled send = get("https://api.test/");
  // The variable is in scope but nothing in the request refers to it and no script phase runs, so
  // there is no reason to fetch its value. A read can be costly or prompt the user, hence the
  // expected count of zero.
  send.scopes.store_mut(Scope::environment)
      .set("unused", VariableValue{api_core::vars::value::Secret{"key-1"}});
  auto outcome = run_send(f.pipeline, std::move(send), source);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(source.reads("key-1"), 0u);
}

// --- spooled request bodies -------------------------------------------------------------------

// A spool directory of its own for the test, put back as it was afterwards.
class PipelineSpooledBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything is changed: the spool directory is a process-wide setting, and
    // TearDown has to restore it for the tests that follow.
    previous_ = body::spool_directory();
    // The test's name is part of the path, so two tests of this fixture never share a directory
    // within one run.
    directory_ = fs::temp_directory_path() /
                 ("quenlade-pipeline-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    body::set_spool_directory(directory_);
  }
  void TearDown() override {
    // The setting is restored first, so it no longer points to the directory when that is deleted.
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    body::set_spool_directory(previous_);
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }

  // Writes the content to a file and returns a spooled body for it: the path, the full size and
  // the first `preview` bytes. `preview` must not exceed the content's length, because it is added
  // to the begin iterator unchecked.
  body::Spool spool(std::string_view name, const std::string& content, std::size_t preview) {
    const fs::path path = directory_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the file. Binary mode prevents newline translation, which would make the
    // file's size differ from content.size().
    std::ofstream(path, std::ios::binary) << content;
    return body::Spool{path, content.size(),
                       std::vector<std::uint8_t>(content.begin(), content.begin() + preview)};
  }

  fs::path directory_;
  fs::path previous_;
};

TEST_F(PipelineSpooledBody, SendsTheWholeFileNotItsPreview) {
  struct Case {
    const char* what;
    std::string content;
  };
  // Text goes through variable resolution, other bytes stay spooled until the send: both leave
  // whole.
  std::string binary(200'000, '\0');
  // The bytes run from 0 to 250 and repeat, so they include zeros and sequences that are not valid
  // UTF-8, such as 0x80 at index 128. As 251 is not a power of two, a block lost or repeated at a
  // usual buffer size would shift the pattern and show.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i % 251);
  // The text ends in "end" after 200,000 equal characters, so a body cut short at its tail is
  // noticed by content as well as by length.
  const Case cases[] = {{"text", std::string(200'000, 'x') + "end"}, {"binary", binary}};
  for (const auto& c : cases) {
    Fixture f;
    assemble::Assembled send = get("https://api.test/upload");
    send.request.method = api_core::http::method::Method::from("PUT");
    // The preview is 16 bytes long. A send that used it in place of the file would deliver 16
    // bytes where 200,000 or more are expected.
    send.request.body = spool(std::string(c.what) + ".bin", c.content, 16);
    auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().message();
    ASSERT_EQ(f.transport->sent().size(), 1u) << c.what;
    EXPECT_EQ(f.transport->sent()[0].body,
              std::vector<std::uint8_t>(c.content.begin(), c.content.end()))
        << c.what;
  }
}

TEST_F(PipelineSpooledBody, FailsTheSendWhenTheSpoolFileCannotBeRead) {
  Fixture f;
  body::Spool gone = spool("gone.bin", std::string(100, '\x01'), 8);
  // The 8 bytes of preview are still in memory after the file is gone, so the send must fail and
  // not go out with those alone.
  fs::remove(gone.path);
  const body::Body expected_body = gone;
  // Reading the same body directly yields the error to expect. The test therefore does not depend
  // on the system's wording for a file that cannot be opened.
  const auto expected = expected_body.read_all();
  ASSERT_FALSE(expected);
  assemble::Assembled send = get("https://api.test/upload");
  send.request.body = gone;
  auto outcome = run_send(f.pipeline, std::move(send), f.secrets);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), expected.error());
  // The body is read before the transport is called, so a failed read leaves nothing half sent.
  EXPECT_TRUE(f.transport->sent().empty());
}

// --- typed target -----------------------------------------------------------------------------

TEST(TypedTarget, IsThePathAndQueryExactlyAsTyped) {
  struct Case {
    const char* url;
    // No value means there is nothing typed to use: the URL has neither path nor query, or it has
    // no scheme.
    std::optional<std::string> target;
  };
  // The authority, with its user info and port, is dropped and so is the fragment; the rest is
  // kept as typed, spaces and dot segments included. A query without a path gets a leading slash,
  // so "?q=1" gives "/?q=1". Slashes after "#" belong to the fragment and do not count as a path,
  // and a bare "?" is kept, so "/?" stays "/?".
  const Case cases[] = {
      {"https://h.test/a%2Fb/../c?q=%zz&x#frag", "/a%2Fb/../c?q=%zz&x"},
      {"https://h.test?q=1", "/?q=1"},
      {"https://h.test", std::nullopt},
      {"https://h.test#only/a/fragment", std::nullopt},
      {"h.test/path", std::nullopt},
      {"http://user:p@h.test:81/ p?q r", "/ p?q r"},
      {"https://h.test/#", "/"},
      {"https://h.test/?", "/?"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed_target(c.url), c.target) << c.url;
}

}  // namespace
}  // namespace api_engine::pipeline
