// OAuth 2.0 on the client side: PKCE against RFC 7636's worked pair, the authorization URL and
// the redirect, DER-to-raw ECDSA signatures, JWS assertions signed here and verified by
// python3-jwt, and the token requests sent through the TCP transport to a token endpoint stub
// (a small python3 http.server the test starts on loopback) that records what it was sent.

#include "api_engine/oauth.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace api_engine::oauth {
namespace QUENLADE_FILE_ID {

using api_core::url::Url;
using loopback::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kPython = "/usr/bin/python3";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Url();
}

std::string message_of(const api_core::error::Error& e) {
  return e.message();
}

std::string decoded_part(std::string_view part) {
  auto bytes = api_core::base64::decode(part, api_core::base64::Alphabet::url_safe,
                                        api_core::base64::Padding::none);
  EXPECT_TRUE(bytes.has_value()) << part;
  return bytes ? *bytes : std::string();
}

std::vector<std::string> split_dots(std::string_view jws) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const auto dot = jws.find('.', at);
    parts.emplace_back(jws.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

bool python_has(std::string_view module) {
  if (!std::filesystem::exists(kPython)) return false;
  return loopback::run(fmt::format("{} -c 'import {}; print(\"yes\")' 2>/dev/null", kPython,
                                   module)) == "yes\n";
}

// ================================================================================================
// PKCE, the authorization URL and the redirect
// ================================================================================================

TEST(Pkce, MatchesTheRfc7636WorkedPair) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, NewPairsAreFreshUrlSafeAndTheirChallengeIsTheVerifiersHash) {
  const auto a = Pkce::create();
  const auto b = Pkce::create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->verifier, b->verifier);
  for (const auto* pkce : {&*a, &*b}) {
    EXPECT_EQ(pkce->verifier.size(), 43u);
    EXPECT_EQ(pkce->challenge.size(), 43u);
    EXPECT_EQ(pkce->verifier.find_first_not_of(kBase64Url), std::string::npos) << pkce->verifier;
    EXPECT_EQ(pkce->challenge, pkce_challenge(pkce->verifier));
    // The verifier is 32 random bytes: its text decodes back to exactly that many.
    EXPECT_EQ(decoded_part(pkce->verifier).size(), 32u);
  }
}

TEST(AuthorizationUrl, KeepsTheEndpointsQueryAndAppendsTheParametersInOrder) {
  const Pkce pkce{"verifier", "chal-lenge_"};
  Client client{url("https://auth.example/token"), "my app", "read write", ClientAuth::None{}};
  EXPECT_EQ(authorization_url(url("https://auth.example/authorize?tenant=a%20b"), client,
                              "http://127.0.0.1:5000/cb?x=1", "st&te", pkce)
                .href(),
            "https://auth.example/authorize?tenant=a%20b&response_type=code&client_id=my+app"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb%3Fx%3D1&state=st%26te"
            "&code_challenge=chal-lenge_&code_challenge_method=S256&scope=read+write");

  client.scope.reset();
  EXPECT_EQ(
      authorization_url(url("https://auth.example/authorize"), client, "app:/cb", "s", pkce).href(),
      "https://auth.example/authorize?response_type=code&client_id=my+app"
      "&redirect_uri=app%3A%2Fcb&state=s&code_challenge=chal-lenge_"
      "&code_challenge_method=S256");
}

TEST(CodeFromRedirect, GivesTheCodeOrTheRefusalWithItsText) {
  struct Case {
    std::string_view redirect;
    std::string_view want;  // the code, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/cb?code=abc%2B1&state=s1", "abc+1", true},
      // A name given twice counts with its last value.
      {"http://127.0.0.1:1/cb?code=old&state=x&state=s1&code=new", "new", true},
      // The server's error wins over a state that does not match.
      {"http://127.0.0.1:1/cb?error=access_denied&error_description=User+said+no&state=other",
       "the authorization server refused: access_denied User said no", false},
      {"http://127.0.0.1:1/cb?error=access_denied",
       "the authorization server refused: access_denied", false},
      {"http://127.0.0.1:1/cb?code=abc&state=other",
       "the authorization server refused: the redirect carries a state this client did not send",
       false},
      {"http://127.0.0.1:1/cb?code=abc&state=S1",
       "the authorization server refused: the redirect carries a state this client did not send",
       false},
      {"http://127.0.0.1:1/cb?code=abc",
       "the authorization server refused: the redirect carries a state this client did not send",
       false},
      {"http://127.0.0.1:1/cb?state=s1",
       "the authorization server refused: the redirect carries no code", false},
      {"http://127.0.0.1:1/cb",
       "the authorization server refused: the redirect carries a state this client did not send",
       false},
  };
  for (const auto& c : cases) {
    const auto code = code_from_redirect(url(c.redirect), "s1");
    ASSERT_EQ(code.has_value(), c.ok) << c.redirect;
    EXPECT_EQ(code ? *code : message_of(code.error()), c.want) << c.redirect;
  }
}

// ================================================================================================
// DER to raw
// ================================================================================================

std::vector<std::uint8_t> der_of(std::vector<std::uint8_t> r, std::vector<std::uint8_t> s,
                                 std::vector<std::uint8_t> trailing = {}) {
  std::vector<std::uint8_t> content{0x02, static_cast<std::uint8_t>(r.size())};
  content.insert(content.end(), r.begin(), r.end());
  content.push_back(0x02);
  content.push_back(static_cast<std::uint8_t>(s.size()));
  content.insert(content.end(), s.begin(), s.end());
  content.insert(content.end(), trailing.begin(), trailing.end());
  std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(content.size())};
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

TEST(EcdsaDerToRaw, AlignsEachIntegerInThirtyTwoBytes) {
  std::vector<std::uint8_t> r33(33, 0xab);
  r33[0] = 0x00;  // the sign byte of a high first bit
  const std::vector<std::uint8_t> s2{0x00, 0x00, 0x07};

  auto der = der_of(r33, s2, {0x05, 0x00});  // bytes after s inside the sequence are ignored
  der.push_back(0xff);                       // and so are bytes after the sequence
  const auto raw = ecdsa_der_to_raw(der);
  ASSERT_TRUE(raw.has_value()) << message_of(raw.error());
  std::array<std::uint8_t, 64> want{};
  std::fill(want.begin(), want.begin() + 32, 0xab);
  want[63] = 0x07;
  EXPECT_EQ(*raw, want);
}

TEST(EcdsaDerToRaw, RefusesAnythingElseWithOneText) {
  std::vector<std::uint8_t> significant33(33, 0x01);
  const std::vector<std::uint8_t> one{0x01};
  auto long_form = der_of(one, one);
  long_form[1] = 0x81;
  auto wrong_tag = der_of(one, one);
  wrong_tag[0] = 0x31;
  auto s_not_integer = der_of(one, one);
  s_not_integer[5] = 0x04;
  auto short_sequence = der_of(one, one);
  short_sequence[1] = 4;  // s lies outside the sequence
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {0x30},
      der_of(significant33, one),
      der_of(one, significant33),
      long_form,
      wrong_tag,
      s_not_integer,
      short_sequence,
      {0x30, 0x03, 0x02, 0x01, 0x01},                    // no s
      {0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01},        // an empty r
      {0x30, 0x06, 0x02, 0x09, 0x01, 0x02, 0x01, 0x01},  // r runs past the end
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto raw = ecdsa_der_to_raw(cases[i]);
    ASSERT_FALSE(raw.has_value()) << i;
    EXPECT_EQ(message_of(raw.error()), "cryptographic failure: the ECDSA signature is not DER")
        << i;
  }
}

// ================================================================================================
// JWS and client assertions
// ================================================================================================

// Keys made once for the whole program with `openssl genpkey`, in the PEM forms users store.
class Keys {
 public:
  static Keys& get() {
    static Keys keys;
    return keys;
  }

  bool made() const { return made_; }
  std::string pem(std::string_view name) const { return loopback::read_file(dir_ / name); }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }

 private:
  Keys() {
    const auto make = [&](std::string_view name, std::string_view args) {
      loopback::run(fmt::format("openssl genpkey {} -out '{}' 2>/dev/null", args, path(name)));
    };
    make("rsa.pem", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    make("ec.pem", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    make("p384.pem", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
    make("ed25519.pem", "-algorithm ED25519");
    loopback::run(fmt::format("openssl rsa -traditional -in '{}' -out '{}' 2>/dev/null",
                              path("rsa.pem"), path("rsa_pkcs1.pem")));
    loopback::run(fmt::format("openssl ec -in '{}' -out '{}' 2>/dev/null", path("ec.pem"),
                              path("ec_sec1.pem")));
    for (std::string_view name : {"rsa", "ec"}) {
      loopback::run(fmt::format("openssl pkey -in '{}.pem' -pubout -out '{}.pub' 2>/dev/null",
                                (dir_ / name).string(), (dir_ / name).string()));
    }
    made_ = true;
    for (std::string_view name : {"rsa.pem", "ec.pem", "p384.pem", "ed25519.pem", "rsa_pkcs1.pem",
                                  "ec_sec1.pem", "rsa.pub", "ec.pub"}) {
      if (pem(name).empty()) made_ = false;
    }
  }

  TempDir dir_;
  bool made_ = false;
};

// What python3-jwt makes of a token signed by the public key in `public_key_path`: "ok {claims}"
// or the library's complaint.
std::string python_verdict(const std::string& token, const std::string& public_key_path,
                           std::string_view algorithm) {
  TempDir dir;
  loopback::write_file(dir / "token", token);
  loopback::write_file(dir / "verify.py", R"(import json, sys, jwt
token = open(sys.argv[1]).read()
key = open(sys.argv[2]).read()
try:
    claims = jwt.decode(token, key, algorithms=[sys.argv[3]],
                        options={"verify_aud": False, "verify_exp": False, "verify_iat": False})
    print("ok " + json.dumps(claims, sort_keys=True), end="")
except Exception as e:
    print("refused " + repr(e), end="")
)");
  return loopback::run(fmt::format("{} '{}' '{}' '{}' '{}' 2>&1", kPython,
                                   (dir / "verify.py").string(), (dir / "token").string(),
                                   public_key_path, algorithm));
}

TEST(Jws, SignsRs256AndEs256ThatPythonJwtVerifies) {
  if (!python_has("jwt")) GTEST_SKIP() << "python3-jwt is not installed";
  const Keys& keys = Keys::get();
  ASSERT_TRUE(keys.made()) << "openssl could not make the test keys";

  struct Case {
    std::string_view key;
    std::string_view public_key;
    std::optional<std::string_view> key_id;
    std::string_view header;
    std::size_t signature_bytes;  // 0: the RSA modulus' length
  };
  const Case cases[] = {
      {"rsa.pem", "rsa.pub", "key-1", R"({"alg":"RS256","kid":"key-1","typ":"JWT"})", 256},
      {"rsa_pkcs1.pem", "rsa.pub", std::nullopt, R"({"alg":"RS256","typ":"JWT"})", 256},
      {"ec.pem", "ec.pub", "k", R"({"alg":"ES256","kid":"k","typ":"JWT"})", 64},
      {"ec_sec1.pem", "ec.pub", std::nullopt, R"({"alg":"ES256","typ":"JWT"})", 64},
  };
  nlohmann::json claims = {{"sub", "me"}, {"aud", "https://auth.example/token"}, {"n", 1}};
  for (const auto& c : cases) {
    const auto token = jws(claims, keys.pem(c.key), c.key_id);
    ASSERT_TRUE(token.has_value()) << c.key << ": " << message_of(token.error());
    const auto parts = split_dots(*token);
    ASSERT_EQ(parts.size(), 3u) << *token;
    EXPECT_EQ(decoded_part(parts[0]), c.header) << c.key;
    EXPECT_EQ(decoded_part(parts[1]), R"({"aud":"https://auth.example/token","n":1,"sub":"me"})");
    EXPECT_EQ(decoded_part(parts[2]).size(), c.signature_bytes) << c.key;
    EXPECT_EQ(python_verdict(*token, keys.path(c.public_key), c.header.substr(8, 5)),
              R"(ok {"aud": "https://auth.example/token", "n": 1, "sub": "me"})")
        << c.key;
  }
}

TEST(Jws, RefusesKeysItCannotSignWithAndNamesWhy) {
  const Keys& keys = Keys::get();
  ASSERT_TRUE(keys.made()) << "openssl could not make the test keys";
  struct Case {
    std::string pem;
    std::string_view want;
  };
  const Case cases[] = {
      {keys.pem("p384.pem"),
       "cryptographic failure: the client key cannot sign ES256; ES256 needs a P-256 key"},
      {keys.pem("ed25519.pem"),
       "cryptographic failure: a ED25519 key cannot sign a client assertion here"},
      {"not a key at all", "cryptographic failure: the client key file holds no private key"},
      {keys.pem("rsa.pub"), "cryptographic failure: the client key file holds no private key"},
      {"-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n",
       "cryptographic failure: the client key is not PEM: "},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "cryptographic failure: the client key is not usable: "},
  };
  for (const auto& c : cases) {
    const auto token = jws(nlohmann::json::object(), c.pem, std::nullopt);
    ASSERT_FALSE(token.has_value()) << c.want;
    // The texts with a library reason are compared up to that reason.
    EXPECT_EQ(message_of(token.error()).substr(0, c.want.size()), c.want);
    EXPECT_EQ(message_of(token.error()).find("AAAA"), std::string::npos);
  }
}

TEST(ClientAssertion, CarriesTheClaimsInNameOrderForFiveMinutes) {
  if (!python_has("jwt")) GTEST_SKIP() << "python3-jwt is not installed";
  const Keys& keys = Keys::get();
  ASSERT_TRUE(keys.made()) << "openssl could not make the test keys";
  const auto now = api_core::time::OffsetDateTime::from_unix_nanos(1'700'000'000'900'000'000);
  const Url endpoint = url("https://auth.example/oauth2/token?x=1");

  const auto first = client_assertion("client-1", endpoint, keys.pem("ec.pem"), "kid-1", now);
  const auto second = client_assertion("client-1", endpoint, keys.pem("ec.pem"), "kid-1", now);
  ASSERT_TRUE(first && second) << message_of(first ? second.error() : first.error());

  const std::string claims = decoded_part(split_dots(*first)[1]);
  const auto parsed = nlohmann::json::parse(claims);
  const std::string jti = parsed.at("jti").get<std::string>();
  EXPECT_EQ(jti.size(), 22u);
  EXPECT_EQ(jti.find_first_not_of(kBase64Url), std::string::npos);
  EXPECT_EQ(claims, fmt::format(R"({{"aud":"https://auth.example/oauth2/token?x=1",)"
                                R"("exp":1700000300,"iat":1700000000,"iss":"client-1",)"
                                R"("jti":"{}","sub":"client-1"}})",
                                jti));
  EXPECT_NE(decoded_part(split_dots(*second)[1]), claims) << "each assertion has its own jti";
  EXPECT_EQ(python_verdict(*first, keys.path("ec.pub"), "ES256").substr(0, 3), "ok ");
}

// ================================================================================================
// Token requests against a stub token endpoint
// ================================================================================================

// python3's http.server on a loopback port, answering each path from the table in the script and
// appending every request (path, headers in order, body) as one JSON line to its log.
class TokenEndpoint {
 public:
  TokenEndpoint() {
    loopback::write_file(dir_ / "stub.py", R"(import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

J = "application/json"
ROUTES = {
    "/invalid_grant": (400, J, '{"error":"invalid_grant","error_description":"expired"}'),
    "/array500": (500, J, '[1,2]'),
    "/html": (200, "text/html", '<!doctype html><html><body>sign in</body></html>'),
    "/token_and_error": (200, J, '{"access_token":"at-1","error":"temporarily_unavailable"}'),
    "/expiry_text": (200, J, '{"access_token":"at-1","expires_in":"3600"}'),
    "/expiry_float": (200, J, '{"access_token":"at-1","expires_in":3600.0}'),
    "/expiry_negative": (200, J, '{"access_token":"at-1","expires_in":-5}'),
    "/expiry_plus": (200, J, '{"access_token":"at-1","expires_in":"+60"}'),
    "/expiry_sign": (200, J, '{"access_token":"at-1","expires_in":"+"}'),
    "/expiry_huge": (200, J, '{"access_token":"at-1","expires_in":"18446744073709551616"}'),
    "/no_access_token": (200, J, '{"token_type":"Bearer"}'),
    "/error_not_text": (401, J, '{"error":7,"error_description":"  bad client  "}'),
    "/full": (200, J, '{"access_token":"at-2","token_type":"mac","refresh_token":"rt-2",'
                      '"expires_in":120,"scope":"granted","id_token":"idt"}'),
    "/minimal": (200, J, '{"access_token":"at-3"}'),
    "/moved": (307, "text/plain", 'moved'),
}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(sys.argv[2], "a") as log:
            log.write(json.dumps({"path": self.path, "headers": list(self.headers.items()),
                                  "body": body.decode()}) + "\n")
        status, kind, text = ROUTES.get(self.path, (404, J, '{"error":"not_found"}'))
        data = text.encode()
        self.send_response(status)
        if self.path == "/moved":
            # Another origin (another host name), the same server behind it.
            self.send_header("Location", "http://localhost:%s/minimal" % sys.argv[1])
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)");
    if (!std::filesystem::exists(kPython)) return;
    for (int tries = 0; tries < 3 && !child_; ++tries) {
      port_ = loopback::free_port();
      auto child = std::make_unique<loopback::Child>(
          std::vector<std::string>{std::string(kPython), (dir_ / "stub.py").string(),
                                   std::to_string(port_), (dir_ / "requests.log").string()},
          dir_ / "stub.out");
      if (loopback::wait_until_listening(*child, port_)) child_ = std::move(child);
    }
  }

  bool running() const { return child_ != nullptr; }
  std::string output() const { return loopback::read_file(dir_ / "stub.out"); }

  Client client(std::string_view path, ClientAuth auth = ClientAuth::None{},
                std::optional<std::string> scope = std::nullopt) const {
    return Client{url(fmt::format("http://127.0.0.1:{}{}", port_, path)), "client-1",
                  std::move(scope), std::move(auth)};
  }

  // Every request so far, in arrival order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    const std::string log = loopback::read_file(dir_ / "requests.log");
    std::size_t at = 0;
    while (at < log.size()) {
      const auto end = log.find('\n', at);
      out.push_back(nlohmann::json::parse(log.substr(at, end - at)));
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return out;
  }
  nlohmann::json last_request() const {
    auto all = requests();
    return all.empty() ? nlohmann::json() : all.back();
  }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<loopback::Child> child_;
};

using TokenResult = std::expected<Token, api_core::error::Error>;

// Runs one token operation on a runtime, with a timeline recorder installed when given one.
template <class Operation>
TokenResult run_token(Operation operation,
                      const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
  api_runtime::Runtime runtime{1};
  const transport::tcp::TcpTransport transport;
  const auto locals = timeline::CURRENT.bind(recorder);
  auto joined = runtime.block_on(operation(transport), locals);
  if (!joined) return std::unexpected(api_core::error::Transport{"the token task did not finish"});
  return std::move(*joined);
}

TokenResult credentials_grant(const Client& client,
                              const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
  return run_token(
      [client](const transport::Transport& transport) {
        return client_credentials_token(client, transport);
      },
      recorder);
}

std::string header_of(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request.at("headers"))
    if (pair.at(0).get<std::string>() == name) return pair.at(1).get<std::string>();
  return "<none>";
}

// Where the header stands among the request's headers; -1 when it is absent.
int header_index(const nlohmann::json& request, std::string_view name) {
  const auto& headers = request.at("headers");
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i].at(0).get<std::string>() == name) return static_cast<int>(i);
  return -1;
}

#define SKIP_WITHOUT_STUB(stub)                                                      \
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "python3 is not installed"; \
  ASSERT_TRUE((stub).running()) << (stub).output()

// A 307 or 308 keeps the POST body, and the form carries the client secret, the code, the
// refresh token or the password: none of them may reach the origin a redirect names.
TEST(TokenRequest, ARedirectIsNotFollowedWithTheForm) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  const auto token = credentials_grant(stub.client("/moved", ClientAuth::Post{"p&ss"}));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(message_of(token.error()),
            fmt::format("the authorization server refused: {} answered 307 with something that "
                        "is not JSON",
                        stub.client("/moved").token_endpoint.href()));
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("path"), "/moved");
}

TEST(TokenRequest, ReadsTheAnswerOrRefusesWithTheServersTexts) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  struct Case {
    std::string_view path;
    std::string_view failure;  // empty: succeeds
    std::optional<std::uint64_t> expires_in = std::nullopt;
  };
  const std::string endpoint = stub.client("/html").token_endpoint.href();
  const std::string html = fmt::format(
      "the authorization server refused: {} answered 200 with something that is not JSON",
      endpoint);
  const Case cases[] = {
      {"/invalid_grant", "the authorization server refused: invalid_grant expired"},
      {"/array500", "the authorization server refused: server_error"},
      {"/html", html},
      {"/token_and_error", "the authorization server refused: temporarily_unavailable"},
      {"/error_not_text", "the authorization server refused: server_error   bad client"},
      {"/no_access_token",
       "the authorization server refused: the token response has no access_token"},
      {"/expiry_text", "", 3600},
      {"/expiry_float", ""},
      {"/expiry_negative", ""},
      {"/expiry_plus", "", 60},
      {"/expiry_sign", ""},
      {"/expiry_huge", ""},
  };
  for (const auto& c : cases) {
    const auto token = credentials_grant(stub.client(c.path));
    if (!c.failure.empty()) {
      ASSERT_FALSE(token.has_value()) << c.path;
      EXPECT_EQ(message_of(token.error()), c.failure) << c.path;
      EXPECT_TRUE(token.error().get_if<api_core::error::AuthorizationRefused>() != nullptr)
          << c.path;
      continue;
    }
    ASSERT_TRUE(token.has_value()) << c.path << ": " << message_of(token.error());
    EXPECT_EQ(token->access_token, "at-1") << c.path;
    EXPECT_EQ(token->expires_in, c.expires_in) << c.path;
  }
}

TEST(TokenRequest, FillsEveryMemberAndDefaultsTheTypeAndScope) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  const auto full = credentials_grant(stub.client("/full", ClientAuth::None{}, "read write"));
  ASSERT_TRUE(full.has_value()) << message_of(full.error());
  EXPECT_EQ(*full, (Token{"at-2", "mac", "rt-2", 120, "granted", "idt"}));

  const auto minimal = credentials_grant(stub.client("/minimal", ClientAuth::None{}, "read write"));
  ASSERT_TRUE(minimal.has_value()) << message_of(minimal.error());
  EXPECT_EQ(*minimal,
            (Token{"at-3", "Bearer", std::nullopt, std::nullopt, "read write", std::nullopt}));
  // The form, headers in order; a space is %20, never "+".
  const auto request = stub.last_request();
  EXPECT_EQ(request.at("body"),
            "grant_type=client_credentials&scope=read%20write&client_id=client-1");
  EXPECT_LT(header_index(request, "Content-Type"), header_index(request, "Accept"));
  EXPECT_EQ(header_of(request, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header_of(request, "Accept"), "application/json");
  EXPECT_EQ(header_of(request, "Authorization"), "<none>");
}

TEST(TokenRequest, RefreshKeepsTheOldRefreshTokenUnlessTheAnswerHasANewOne) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  const auto refresh = [&](std::string_view path) {
    return run_token([client = stub.client(path, ClientAuth::None{}, "ignored")](
                         const transport::Transport& transport) {
      return refresh_access_token(client, "old rt", transport);
    });
  };
  const auto kept = refresh("/minimal");
  ASSERT_TRUE(kept.has_value()) << message_of(kept.error());
  EXPECT_EQ(kept->refresh_token, "old rt");
  EXPECT_EQ(stub.last_request().at("body"),
            "grant_type=refresh_token&refresh_token=old%20rt&client_id=client-1");

  const auto replaced = refresh("/full");
  ASSERT_TRUE(replaced.has_value()) << message_of(replaced.error());
  EXPECT_EQ(replaced->refresh_token, "rt-2");
}

TEST(TokenRequest, AuthenticatesTheClientInEachOfTheFourWays) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  const Keys& keys = Keys::get();
  ASSERT_TRUE(keys.made()) << "openssl could not make the test keys";

  // Basic: a colon and a space in the id are percent-encoded inside the Base64 text.
  Client basic = stub.client("/minimal", ClientAuth::Basic{"s3cr:t pw"});
  basic.client_id = "my:client id";
  ASSERT_TRUE(credentials_grant(basic).has_value());
  auto request = stub.last_request();
  EXPECT_EQ(header_of(request, "Authorization"),
            "Basic " + api_core::base64::encode("my%3Aclient%20id:s3cr%3At%20pw"));
  EXPECT_LT(header_index(request, "Authorization"), header_index(request, "Content-Type"));
  EXPECT_GE(header_index(request, "Authorization"), 0);
  EXPECT_EQ(request.at("body"), "grant_type=client_credentials");

  ASSERT_TRUE(credentials_grant(stub.client("/minimal", ClientAuth::Post{"p&ss"})).has_value());
  EXPECT_EQ(stub.last_request().at("body"),
            "grant_type=client_credentials&client_id=client-1&client_secret=p%26ss");

  const Client assertion =
      stub.client("/minimal", ClientAuth::Assertion{keys.pem("rsa.pem"), "kid-9"});
  ASSERT_TRUE(credentials_grant(assertion).has_value());
  request = stub.last_request();
  const std::string body = request.at("body");
  const std::string prefix =
      "grant_type=client_credentials&client_id=client-1&client_assertion_type="
      "urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer&client_assertion=";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix);
  const std::string token = body.substr(prefix.size());
  EXPECT_EQ(decoded_part(split_dots(token)[0]), R"({"alg":"RS256","kid":"kid-9","typ":"JWT"})");
  const auto claims = nlohmann::json::parse(decoded_part(split_dots(token)[1]));
  EXPECT_EQ(claims.at("aud"), assertion.token_endpoint.href());
  EXPECT_EQ(claims.at("iss"), "client-1");
  const auto iat = claims.at("iat").get<std::int64_t>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::abs(now - iat), 60) << "the assertion is dated when the request is built";
  if (python_has("jwt")) {
    EXPECT_EQ(python_verdict(token, keys.path("rsa.pub"), "RS256").substr(0, 3), "ok ");
  }

  // An assertion that cannot be signed fails before anything is sent.
  const auto before = stub.requests().size();
  const auto unsigned_ =
      credentials_grant(stub.client("/minimal", ClientAuth::Assertion{keys.pem("p384.pem"), {}}));
  ASSERT_FALSE(unsigned_.has_value());
  EXPECT_TRUE(unsigned_.error().get_if<api_core::error::Crypto>() != nullptr);
  EXPECT_EQ(stub.requests().size(), before);
}

TEST(TokenRequest, SecretsNeverReachAFailureTextOrTheTimeline) {
  TokenEndpoint stub;
  SKIP_WITHOUT_STUB(stub);
  const Keys& keys = Keys::get();
  ASSERT_TRUE(keys.made()) << "openssl could not make the test keys";
  const std::string secret = "sec:ret value";
  const std::string pair = "client-1:" + auth::percent_encode(secret);
  const std::vector<std::string> forbidden = {
      secret,
      auth::percent_encode(secret),
      api_core::base64::encode(secret),
      api_core::base64::encode(pair),
      api_core::base64::encode(pair, api_core::base64::Alphabet::url_safe, false),
  };
  struct Case {
    std::string_view path;
    ClientAuth auth;
  };
  const Case cases[] = {
      {"/invalid_grant", ClientAuth::Basic{secret}},
      {"/html", ClientAuth::Post{secret}},
      {"/array500", ClientAuth::Assertion{keys.pem("ec.pem"), std::nullopt}},
      {"/unknown", ClientAuth::Basic{secret}},
  };
  for (const auto& c : cases) {
    const auto recorder = std::make_shared<timeline::Recorder>();
    const auto token = credentials_grant(stub.client(c.path, c.auth), recorder);
    ASSERT_FALSE(token.has_value()) << c.path;
    const std::string timeline = api_core::json::to_compact(recorder->timeline()).value();
    EXPECT_NE(timeline.find("\"phases\""), std::string::npos);
    const std::string failure = message_of(token.error());
    std::vector<std::string> hidden = forbidden;
    const std::string body = stub.last_request().at("body");
    if (const auto at = body.find("client_assertion="); at != std::string::npos) {
      hidden.push_back(body.substr(at + 17));
      hidden.push_back(split_dots(body.substr(at + 17)).back());
    }
    for (const auto& value : hidden) {
      EXPECT_EQ(failure.find(value), std::string::npos) << c.path << ": " << failure;
      EXPECT_EQ(timeline.find(value), std::string::npos) << c.path << ": " << value;
    }
  }
}

TEST(TokenRequest, ATransportFailureIsPassedOnAsItIs) {
  const std::uint16_t port = loopback::free_port();
  const auto token = credentials_grant(
      Client{url(fmt::format("http://127.0.0.1:{}/token", port)), "c", {}, ClientAuth::None{}});
  ASSERT_FALSE(token.has_value());
  EXPECT_TRUE(token.error().get_if<api_core::error::Transport>() != nullptr)
      << message_of(token.error());
}

}  // namespace
}  // namespace api_engine::oauth
