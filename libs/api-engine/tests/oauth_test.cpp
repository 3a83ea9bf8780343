// OAuth 2.0 on the client side: PKCE against RFC 7636's worked pair, the authorization URL and
// the redirect, DER-to-raw ECDSA signatures, and JWS assertions signed here and verified by
// python3-jwt.

#include "api_engine/oauth.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "loopback_servers.hpp"

namespace api_engine::oauth {
namespace {

using api_core::url::Url;
using loopback::TempDir;

constexpr std::string_view kPython = "/usr/bin/python3";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Url();
}

std::string message_of(const api_core::error::Error& e) { return e.message(); }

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
  EXPECT_EQ(authorization_url(url("https://auth.example/authorize"), client, "app:/cb", "s", pkce)
                .href(),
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
      {"http://127.0.0.1:1/cb?error=access_denied", "the authorization server refused: access_denied",
       false},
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
      {0x30, 0x03, 0x02, 0x01, 0x01},  // no s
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

}  // namespace
}  // namespace api_engine::oauth
