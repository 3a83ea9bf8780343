// Authentication: the engine's `Auth` built from stored settings, each scheme's exact effect on
// an outbound request (`apply`), its failures, and the inject-auth stage that expands the fields,
// writes the result back into the send's request and registers what redaction must remove.
//
// Secret sources here are in memory. In the `apply` cases every field that a scheme reads is a
// key of the source and every field it does not read is a text the source does not know, so a
// scheme that read the wrong field would fail with "not available" instead of passing.

#include "api_engine/auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_engine/auth/inject.hpp"
#include "api_engine/pipeline/resolve.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::auth {
namespace QUENLADE_FILE_ID {

using api_core::error::Error;
using api_core::model::auth::ApiKeyPlacement;
using api_core::model::auth::AuthConfig;
using api_core::vars::store::MemorySecretSource;
using Headers = std::vector<std::pair<std::string, std::string>>;

transport::Outbound outbound(std::string_view url, Headers headers = {}) {
  transport::Outbound out;
  out.url = api_core::url::Url::parse(url).value();
  out.method = "GET";
  out.headers = std::move(headers);
  return out;
}

// Keys start with "k:"; nothing else is known to the source.
std::shared_ptr<MemorySecretSource> key_source() {
  auto source = std::make_shared<MemorySecretSource>();
  source->put("k:user", "a");
  source->put("k:pass", "b:c");
  source->put("k:token", "tok");
  source->put("k:key", "s p&c");
  source->put("k:raw", "Token abc");
  source->put("k:empty", "");
  source->put("k:lf", "tok\nX-Injected: 1");
  source->put("k:nul", std::string("to\0k", 4));
  source->put("k:cr", "tok\r");
  source->fail("k:locked", api_core::error::Storage{"the keychain is locked"});
  return source;
}

const api_core::time::OffsetDateTime kNow{};

TEST(AuthFromConfig, BuildsTheEngineAuthenticationFieldForField) {
  struct Case {
    std::string_view what;
    AuthConfig config;
    std::optional<Auth> expected;
  };
  api_core::model::auth::OAuth2 oauth;
  oauth.client_id = "client";
  oauth.client_secret = "secret";
  oauth.token = "{{oauth:1}}";
  const Case cases[] = {
      {"inherit gives none", AuthConfig::Inherit{}, std::nullopt},
      {"none gives none", AuthConfig::None{}, std::nullopt},
      {"basic", AuthConfig::Basic{"u", "p"}, Auth::Basic{"u", "p"}},
      {"bearer", AuthConfig::Bearer{"t"}, Auth::Bearer{"t"}},
      {"api key in the query", AuthConfig::ApiKey{"n", "v", ApiKeyPlacement::query},
       Auth::ApiKey{"n", "v", ApiKeyPlacement::query}},
      {"raw is the Authorization header", AuthConfig::Raw{"Token x"},
       Auth::Raw{"Authorization", "Token x"}},
      {"oauth2 sends its token as Bearer", oauth, Auth::OAuth2{"{{oauth:1}}", "Bearer", ""}},
      {"digest starts from the empty challenge", AuthConfig::Digest{"u", "p"},
       Auth::Digest{"u", "p", DigestChallenge{}}},
      {"ntlm", AuthConfig::Ntlm{"u", "p", "d", "w"}, Auth::Ntlm{"u", "p", "d", "w"}},
      {"an empty session token counts as none", AuthConfig::AwsSigV4{"ak", "sk", "", "r", "s"},
       Auth::AwsSigV4{"ak", "sk", std::nullopt, "r", "s"}},
      {"a session token is kept", AuthConfig::AwsSigV4{"ak", "sk", "st", "r", "s"},
       Auth::AwsSigV4{"ak", "sk", "st", "r", "s"}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_config(c.config), c.expected) << c.what;

  const DigestChallenge empty;
  EXPECT_EQ(empty.realm, "");
  EXPECT_EQ(empty.nonce, "");
  EXPECT_EQ(empty.opaque, std::nullopt);
  EXPECT_EQ(empty.qop, std::nullopt);
  EXPECT_FALSE(empty.userhash);
  EXPECT_EQ(empty.algorithm, DigestAlgorithm::md5);
}

TEST(AuthDisplayName, NamesEachScheme) {
  struct Case {
    Auth auth;
    std::string_view name;
  };
  const Case cases[] = {
      {Auth::None{}, "None"},
      {Auth::Basic{}, "Basic"},
      {Auth::Bearer{}, "Bearer"},
      {Auth::ApiKey{}, "API key"},
      {Auth::Raw{}, "Raw"},
      {Auth::OAuth2{}, "OAuth 2.0"},
      {Auth::Digest{}, "Digest"},
      {Auth::Ntlm{}, "NTLM"},
      {Auth::AwsSigV4{}, "AWS Signature Version 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_name(c.auth), c.name);
}

TEST(AuthApply, EachSchemeChangesTheOutboundExactly) {
  struct Case {
    std::string_view what;
    Auth auth;
    std::string_view url;
    Headers headers;
    Headers expected_headers;
    std::string_view expected_url;
    std::optional<transport::DigestCredentials> digest = std::nullopt;
    std::optional<transport::NtlmCredentials> ntlm = std::nullopt;
  };
  const Headers accept = {{"Accept", "*/*"}};
  const Case cases[] = {
      {"basic: Base64 of user, colon, password; the password's colon is not escaped",
       Auth::Basic{"k:user", "k:pass"}, "https://h.example/", accept,
       {{"Accept", "*/*"}, {"Authorization", "Basic YTpiOmM="}}, "https://h.example/"},
      {"basic replaces every Authorization header in the place of the first",
       Auth::Basic{"k:user", "k:pass"}, "https://h.example/",
       {{"Accept", "*/*"}, {"authorization", "old"}, {"X", "1"}, {"AUTHORIZATION", "older"}},
       {{"Accept", "*/*"}, {"Authorization", "Basic YTpiOmM="}, {"X", "1"}},
       "https://h.example/"},
      {"bearer", Auth::Bearer{"k:token"}, "https://h.example/", accept,
       {{"Accept", "*/*"}, {"Authorization", "Bearer tok"}}, "https://h.example/"},
      {"api key header: the name is used as it stands", Auth::ApiKey{"X-Api-Key", "k:token"},
       "https://h.example/", accept, {{"Accept", "*/*"}, {"X-Api-Key", "tok"}},
       "https://h.example/"},
      {"api key after an existing query, both sides percent-encoded",
       Auth::ApiKey{"my key", "k:key", ApiKeyPlacement::query}, "https://h.example/p?x=1", {},
       {}, "https://h.example/p?x=1&my%20key=s%20p%26c"},
      {"api key on a bare question mark is the whole query",
       Auth::ApiKey{"my key", "k:key", ApiKeyPlacement::query}, "https://h.example/p?", {}, {},
       "https://h.example/p?my%20key=s%20p%26c"},
      {"api key on a URL without a query",
       Auth::ApiKey{"key", "k:token", ApiKeyPlacement::query}, "https://h.example/p", {}, {},
       "https://h.example/p?key=tok"},
      {"api key keeps the existing query and a parameter of the same name as they were",
       Auth::ApiKey{"key", "k:token", ApiKeyPlacement::query},
       "https://h.example/p?key=old&q=a+b%2F", {}, {},
       "https://h.example/p?key=old&q=a+b%2F&key=tok"},
      {"raw", Auth::Raw{"Authorization", "k:raw"}, "https://h.example/", {},
       {{"Authorization", "Token abc"}}, "https://h.example/"},
      {"oauth2 as assembled: one space between Bearer and the token",
       Auth::OAuth2{"k:token", "Bearer", ""}, "https://h.example/", {},
       {{"Authorization", "Bearer tok"}}, "https://h.example/"},
      {"oauth2 with an empty token", Auth::OAuth2{"k:empty", "Bearer", ""}, "https://h.example/",
       {}, {{"Authorization", "Bearer "}}, "https://h.example/"},
      {"oauth2 without a scheme drops the prefix's leading white space",
       Auth::OAuth2{"k:token", "", " \t Token "}, "https://h.example/", {},
       {{"Authorization", "Token tok"}}, "https://h.example/"},
      {"oauth2 puts the token right after the prefix", Auth::OAuth2{"k:token", "MAC", "id="},
       "https://h.example/", {}, {{"Authorization", "MAC id=tok"}}, "https://h.example/"},
      {"digest leaves its credentials for the challenge and reads only the password",
       Auth::Digest{"alice", "k:pass", DigestChallenge{}}, "https://h.example/", accept, accept,
       "https://h.example/", transport::DigestCredentials{"alice", "b:c"}},
      {"ntlm leaves its credentials and writes no header",
       Auth::Ntlm{"alice", "k:pass", "CORP", "WS1"}, "https://h.example/", accept, accept,
       "https://h.example/", std::nullopt, transport::NtlmCredentials{"alice", "b:c", "CORP", "WS1"}},
      {"none changes nothing", Auth::None{}, "https://h.example/", accept, accept,
       "https://h.example/"},
  };
  const auto source = key_source();
  for (const Case& c : cases) {
    transport::Outbound out = outbound(c.url, c.headers);
    const auto applied = apply(c.auth, out, *source, kNow);
    ASSERT_TRUE(applied.has_value()) << c.what << ": " << applied.error().message();
    EXPECT_EQ(out.headers, c.expected_headers) << c.what;
    EXPECT_EQ(out.url.href(), c.expected_url) << c.what;
    EXPECT_EQ(out.options.digest, c.digest) << c.what;
    EXPECT_EQ(out.options.ntlm, c.ntlm) << c.what;
    EXPECT_TRUE(out.body.empty()) << c.what;
  }
}

TEST(AuthApply, LaterCredentialsReplaceEarlierOnesOnTheOptions) {
  const auto source = key_source();
  transport::Outbound out = outbound("https://h.example/");
  out.options.ntlm = transport::NtlmCredentials{"old", "old", "old", "old"};
  out.options.digest = transport::DigestCredentials{"old", "old"};
  ASSERT_TRUE(apply(Auth::Ntlm{"u", "k:user", "", ""}, out, *source, kNow).has_value());
  ASSERT_TRUE(apply(Auth::Digest{"u", "k:user", {}}, out, *source, kNow).has_value());
  EXPECT_EQ(out.options.ntlm, (transport::NtlmCredentials{"u", "a", "", ""}));
  EXPECT_EQ(out.options.digest, (transport::DigestCredentials{"u", "a"}));
}

TEST(AuthApply, RefusesBadNamesValuesAndMissingSecretsWithoutShowingTheValue) {
  struct Case {
    std::string_view what;
    Auth auth;
    Error expected;
  };
  const Error control = api_core::error::InvalidHeaderValue{"<value>", "contains a control character"};
  const Case cases[] = {
      {"an api key name with a space", Auth::ApiKey{"my key", "k:token"},
       api_core::error::InvalidHeaderName{"my key"}},
      {"a bearer token with a line feed", Auth::Bearer{"k:lf"}, control},
      {"a raw value with a NUL", Auth::Raw{"Authorization", "k:nul"}, control},
      {"an oauth2 token with a carriage return", Auth::OAuth2{"k:cr", "Bearer", ""}, control},
      {"an api key header value with a line feed", Auth::ApiKey{"X-Key", "k:lf"}, control},
      {"a raw header whose name is no token", Auth::Raw{"Bad Header", "k:raw"},
       api_core::error::InvalidHeaderName{"Bad Header"}},
      {"a secret the source has no value for", Auth::Bearer{"k:absent"},
       api_core::error::VariableUnavailable{"k:absent"}},
      {"the username is read before the password", Auth::Basic{"k:nouser", "k:nopass"},
       api_core::error::VariableUnavailable{"k:nouser"}},
      {"a source failure comes back unchanged", Auth::Ntlm{"u", "k:locked", "", ""},
       api_core::error::Storage{"the keychain is locked"}},
  };
  const auto source = key_source();
  const Headers before = {{"Authorization", "kept"}};
  for (const Case& c : cases) {
    transport::Outbound out = outbound("https://h.example/", before);
    const auto applied = apply(c.auth, out, *source, kNow);
    ASSERT_FALSE(applied.has_value()) << c.what;
    EXPECT_EQ(applied.error(), c.expected) << c.what;
    EXPECT_EQ(applied.error().message().find("tok"), std::string::npos) << c.what;
    EXPECT_EQ(out.headers, before) << c.what;
  }
}

TEST(AuthSetHeader, TrimsTheNameAndKeepsOneEntry) {
  transport::Outbound out = outbound("https://h.example/", {{"x-a", "1"}, {"B", "2"}, {"X-A", "3"}});
  ASSERT_TRUE(set_header(out, " X-A ", "new").has_value());
  EXPECT_EQ(out.headers, (Headers{{"X-A", "new"}, {"B", "2"}}));
  ASSERT_TRUE(set_header(out, "C", "").has_value());
  EXPECT_EQ(out.headers, (Headers{{"X-A", "new"}, {"B", "2"}, {"C", ""}}));
}

TEST(AuthHex, TwoLowerCaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex(bytes), "000fa0ff5c");
  EXPECT_EQ(hex({}), "");
}

}  // namespace
}  // namespace api_engine::auth

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

using api_core::error::Error;
using api_core::model::auth::ApiKeyPlacement;
using api_core::vars::store::MemorySecretSource;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;
using auth::Auth;

// A send's context: environment variables user (text), host (text), pass, token and key
// (secrets), and a request that already went through variable resolution.
struct StageFixture {
  MemorySecretSource source;
  Context context{source};

  StageFixture() {
    source.put("keychain/pass", "s3:cr et");
    source.put("keychain/token", "tok-value");
    source.put("keychain/key", "k&y v");
    auto& env = context.scopes.store_mut(Scope::environment);
    env.set("user", VariableValue::Text{"alice"});
    env.set("pass", VariableValue::Secret{"keychain/pass"});
    env.set("token", VariableValue::Secret{"keychain/token"});
    env.set("key", VariableValue::Secret{"keychain/key"});
    context.request.url = "https://api.example/v1?x=1";
    context.request.headers.append(api_core::http::headers::HeaderName::literal("Accept"),
                                   api_core::http::headers::HeaderValue::literal_bytes("*/*"));
    context.request.body = api_core::http::body::Bytes{{'{', '}'}};
  }

  std::expected<void, Error> run(assemble::AuthState state) {
    return InjectAuth(std::move(state)).before(context);
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

HeaderList header_list(const api_core::http::headers::Headers& headers) {
  HeaderList out;
  for (const auto& h : headers) {
    out.emplace_back(std::string(h.name.as_str()), std::string(h.value.as_byte_str()));
  }
  return out;
}

TEST(InjectAuth, ExpandsAppliesAndRegistersTheSecretsOfEachScheme) {
  struct Case {
    std::string_view what;
    Auth auth;
    HeaderList headers;
    std::string_view url;
    std::vector<std::string> secrets;
    std::optional<transport::NtlmCredentials> ntlm = std::nullopt;
    std::optional<transport::DigestCredentials> digest = std::nullopt;
  };
  const std::string kUrl = "https://api.example/v1?x=1";
  const Case cases[] = {
      {"basic with a secret password registers it and the Base64 credential",
       Auth::Basic{"{{user}}", "{{pass}}"},
       {{"Accept", "*/*"}, {"Authorization", "Basic YWxpY2U6czM6Y3IgZXQ="}}, kUrl,
       {"s3:cr et", "YWxpY2U6czM6Y3IgZXQ="}},
      {"bearer with a secret token", Auth::Bearer{"{{token}}"},
       {{"Accept", "*/*"}, {"Authorization", "Bearer tok-value"}}, kUrl, {"tok-value"}},
      {"api key in the query registers the value and its percent-encoded form",
       Auth::ApiKey{"api key", "{{key}}", ApiKeyPlacement::query}, {{"Accept", "*/*"}},
       "https://api.example/v1?x=1&api%20key=k%26y%20v", {"k&y v", "k%26y%20v"}},
      {"api key header expands the name too", Auth::ApiKey{"X-{{user}}", "{{token}}"},
       {{"Accept", "*/*"}, {"X-alice", "tok-value"}}, kUrl, {"tok-value"}},
      {"raw without any secret registers nothing", Auth::Raw{"Authorization", "User {{user}}"},
       {{"Accept", "*/*"}, {"Authorization", "User alice"}}, kUrl, {}},
      {"basic typed in plain text registers nothing here", Auth::Basic{"alice", "plain"},
       {{"Accept", "*/*"}, {"Authorization", "Basic YWxpY2U6cGxhaW4="}}, kUrl, {}},
      {"oauth2 as assembled", Auth::OAuth2{"{{token}}", "Bearer", ""},
       {{"Accept", "*/*"}, {"Authorization", "Bearer tok-value"}}, kUrl, {"tok-value"}},
      {"ntlm adds no header and leaves the four texts for the handshake",
       Auth::Ntlm{"{{user}}", "{{pass}}", "CORP", "WS-{{user}}"}, {{"Accept", "*/*"}}, kUrl,
       {"s3:cr et"}, transport::NtlmCredentials{"alice", "s3:cr et", "CORP", "WS-alice"}},
      {"digest leaves its credentials for the challenge",
       Auth::Digest{"{{user}}", "{{pass}}", {}}, {{"Accept", "*/*"}}, kUrl, {"s3:cr et"},
       std::nullopt, transport::DigestCredentials{"alice", "s3:cr et"}},
      {"a plain ntlm password is still registered, as it answers challenges",
       Auth::Ntlm{"alice", "plain", "", ""}, {{"Accept", "*/*"}}, kUrl, {"plain"},
       transport::NtlmCredentials{"alice", "plain", "", ""}},
  };
  for (const Case& c : cases) {
    StageFixture f;
    const auto done = f.run({true, c.auth});
    ASSERT_TRUE(done.has_value()) << c.what << ": " << done.error().message();
    EXPECT_EQ(header_list(f.context.request.headers), c.headers) << c.what;
    EXPECT_EQ(f.context.request.url, c.url) << c.what;
    EXPECT_EQ(f.context.secrets, c.secrets) << c.what;
    EXPECT_EQ(f.context.ntlm_credentials, c.ntlm) << c.what;
    EXPECT_EQ(f.context.digest_credentials, c.digest) << c.what;
    EXPECT_EQ(f.context.request.body,
              api_core::http::body::Body(api_core::http::body::Bytes{{'{', '}'}}))
        << c.what;
    // The connection options are the pipeline's to fill from these.
    EXPECT_EQ(f.context.options.ntlm, std::nullopt) << c.what;
    EXPECT_EQ(f.context.options.digest, std::nullopt) << c.what;
  }
}

TEST(InjectAuth, StoresTheUrlInItsSerialisedForm) {
  StageFixture f;
  f.context.request.url = "HTTP://API.Example.COM";
  ASSERT_TRUE(f.run({true, Auth::Bearer{"t"}}).has_value());
  EXPECT_EQ(f.context.request.url, "http://api.example.com/");
}

TEST(InjectAuth, FailingStageLeavesTheRequestAndCredentialsAsTheyWere) {
  struct Case {
    std::string_view what;
    std::string url;
    Auth auth;
    Error expected;
    std::vector<std::string> secrets_after;
  };
  const std::string kUrl = "https://api.example/v1?x=1";
  const Case cases[] = {
      {"an undefined variable in the password", kUrl, Auth::Basic{"{{user}}", "{{nope}}"},
       check_unresolved("auth password", "{{nope}}").error(), {}},
      {"the first undefined field is the one named", kUrl,
       Auth::Ntlm{"{{who}}", "{{pass}}", "{{where}}", ""},
       check_unresolved("auth username", "{{who}}").error(), {}},
      {"a resolved token with a line feed: the token stays registered", kUrl,
       Auth::Bearer{"{{token}}\nX-Injected: 1"},
       api_core::error::InvalidHeaderValue{"<value>", "contains a control character"},
       {"tok-value"}},
      {"an api key name that is no header name", kUrl, Auth::ApiKey{"api key", "{{key}}"},
       api_core::error::InvalidHeaderName{"api key"}, {"k&y v"}},
      {"a URL that does not parse", "http://[::1", Auth::Ntlm{"{{user}}", "{{pass}}", "", ""},
       api_core::error::InvalidUrl{"http://[::1", "invalid IPv6 address"}, {}},
  };
  for (const Case& c : cases) {
    StageFixture f;
    f.context.request.url = c.url;
    const auto request_before = f.context.request;
    const auto done = f.run({true, c.auth});
    ASSERT_FALSE(done.has_value()) << c.what;
    EXPECT_EQ(done.error(), c.expected) << c.what << ": " << done.error().message();
    EXPECT_EQ(f.context.request, request_before) << c.what;
    EXPECT_EQ(f.context.secrets, c.secrets_after) << c.what;
    EXPECT_EQ(f.context.ntlm_credentials, std::nullopt) << c.what;
    EXPECT_EQ(f.context.digest_credentials, std::nullopt) << c.what;
    for (const auto& secret : {"tok-value", "k&y v", "s3:cr et"}) {
      EXPECT_EQ(done.error().message().find(secret), std::string::npos) << c.what;
    }
  }
}

// An authentication that is not templated names secret-source keys in its fields; what is read
// through them is secret, so it is registered like an expanded secret would be.
TEST(InjectAuth, NotTemplatedReadsFieldsFromTheSecretSourceAndRegistersThem) {
  StageFixture f;
  f.source.put("vault/user", "vault-user");
  f.source.put("vault/pass", "vault pass");
  ASSERT_TRUE(f.run({false, Auth::Basic{"vault/user", "vault/pass"}}).has_value());
  EXPECT_EQ(header_list(f.context.request.headers),
            (HeaderList{{"Accept", "*/*"}, {"Authorization", "Basic dmF1bHQtdXNlcjp2YXVsdCBwYXNz"}}));
  EXPECT_EQ(f.context.secrets,
            (std::vector<std::string>{"vault-user", "vault pass", "dmF1bHQtdXNlcjp2YXVsdCBwYXNz"}));

  StageFixture missing;
  const auto done = missing.run({false, Auth::Bearer{"vault/absent"}});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), Error(api_core::error::VariableUnavailable{"vault/absent"}));
  EXPECT_EQ(header_list(missing.context.request.headers), (HeaderList{{"Accept", "*/*"}}));
}

TEST(InjectAuth, RecordsTheSchemeOnTheAuthPhaseEvenWhenItFails) {
  struct Case {
    Auth auth;
    std::string url;
    std::string_view scheme;
    bool succeeds;
  };
  const Case cases[] = {
      {Auth::ApiKey{"k", "v", ApiKeyPlacement::query}, "https://api.example/", "API key", true},
      {Auth::OAuth2{"t", "Bearer", ""}, "not a url", "OAuth 2.0", false},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<timeline::Recorder>();
    api_runtime::ThreadScope scope(timeline::CURRENT.bind(recorder));
    StageFixture f;
    f.context.request.url = c.url;
    {
      timeline::Span span = timeline::begin(api_core::http::timeline::PhaseKind::auth);
      EXPECT_EQ(f.run({true, c.auth}).has_value(), c.succeeds) << c.scheme;
      span.end();
    }
    // Gap-filling phases may surround it; the auth phase is the one asked about.
    const auto tl = recorder->timeline();
    const api_core::http::timeline::TimelinePhase* auth = nullptr;
    for (const auto& phase : tl.phases) {
      if (phase.kind == api_core::http::timeline::PhaseKind::auth) auth = &phase;
    }
    ASSERT_NE(auth, nullptr) << c.scheme;
    const std::vector<api_core::http::timeline::PhaseFact> expected = {
        {api_core::http::timeline::FactKey::scheme,
         api_core::http::timeline::FactValue::text(std::string(c.scheme))}};
    EXPECT_EQ(auth->facts, expected) << c.scheme;
  }
}

// Without a signer the send fails instead of going out unsigned.
TEST(InjectAuth, WithUrlEncodingOffKeepsTheTypedUrlAndSignsTheTypedTarget) {
  StageFixture f;
  f.context.options.encode_url = false;
  f.context.request.url = "https://api.example/a b/%7e?q=x y";
  ASSERT_TRUE(f.run({true, Auth::ApiKey{"k", "{{pass}}", ApiKeyPlacement::query}}).has_value());
  EXPECT_EQ(f.context.request.url, "https://api.example/a b/%7e?q=x y&k=s3%3Acr%20et");

  StageFixture signed_fixture;
  signed_fixture.context.options.encode_url = false;
  signed_fixture.context.request.url = "https://api.example/a b/%7e?q=x y";
  ASSERT_TRUE(signed_fixture.run({true, Auth::AwsSigV4{"AK", "{{pass}}", std::nullopt, "eu", "svc"}})
                  .has_value());
  EXPECT_EQ(signed_fixture.context.request.url, "https://api.example/a b/%7e?q=x y");
  // The signature is the one over the typed path and query, not the parsed URL's.
  transport::Outbound typed;
  typed.url = api_core::url::Url::parse("https://api.example/").value();
  typed.method = "GET";
  typed.target = "/a b/%7e?q=x y";
  typed.headers = {{"Accept", "*/*"}};
  typed.body = {'{', '}'};
  ASSERT_TRUE(auth::sign_sigv4(typed, "AK", "s3:cr et", std::nullopt, "eu", "svc",
                         signed_fixture.context.started_at));
  std::string expected, actual;
  for (const auto& [name, value] : typed.headers)
    if (name == "Authorization") expected = value;
  for (const auto& h : signed_fixture.context.request.headers)
    if (h.name.as_str() == "Authorization") actual = h.value.to_text();
  EXPECT_FALSE(actual.empty());
  EXPECT_EQ(actual, expected);
}

TEST(InjectAuth, RecordsTheHeadersTheSchemeWroteForTheTransport) {
  struct Case {
    const char* what;
    Auth auth;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"api key under its own name", Auth::ApiKey{"X-Secret", "{{pass}}", ApiKeyPlacement::header},
       {"X-Secret"}},
      {"api key in the query", Auth::ApiKey{"k", "{{pass}}", ApiKeyPlacement::query}, {}},
      {"basic", Auth::Basic{"{{user}}", "{{pass}}"}, {"Authorization"}},
      {"sigv4", Auth::AwsSigV4{"AK", "{{pass}}", "tok", "eu", "s3"},
       {"X-Amz-Date", "X-Amz-Content-Sha256", "X-Amz-Security-Token", "Authorization"}},
      {"ntlm", Auth::Ntlm{"{{user}}", "{{pass}}", "", ""}, {}},
  };
  for (const Case& c : cases) {
    StageFixture f;
    ASSERT_TRUE(f.run({true, c.auth}).has_value()) << c.what;
    EXPECT_EQ(f.context.auth_headers, c.expected) << c.what;
  }
}

TEST(InjectAuth, AwsSignatureSignsTheRequestAndKeepsTheSecretKeyOffIt) {
  StageFixture f;
  auto result = f.run({true, Auth::AwsSigV4{"AK", "{{pass}}", std::nullopt, "eu", "s3"}});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::vector<std::string> names;
  std::string authorization;
  for (const auto& h : f.context.request.headers) {
    names.emplace_back(h.name.as_str());
    if (names.back() == "Authorization") authorization = h.value.to_text();
    EXPECT_EQ(h.value.to_text().find("s3:cr et"), std::string::npos);
  }
  for (const char* name : {"X-Amz-Date", "X-Amz-Content-Sha256", "Authorization"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AK/")) << authorization;
}

}  // namespace
}  // namespace api_engine::pipeline
