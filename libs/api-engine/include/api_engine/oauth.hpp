#pragma once
// The client side of OAuth 2.0: the pieces of the authorization code flow with PKCE that a
// client computes (the verifier and challenge, the authorization URL, the code read back from
// the redirect), signed JWT client assertions (a compact JWS with RS256 or ES256), and the token
// endpoint requests with their four kinds of client authentication and the reading of the answer
// into a `Token`.
//
// The interactive grants (opening the browser, listening for the redirect) and the token cache
// belong to the commands; they build the forms of the authorization code, password and device
// grants themselves and send them with `read_token_response`. Only the two grants that need no
// user are here.
//
// Guarantees:
// - Random values (the PKCE verifier, the assertion's jti) come from the thread's
//   cryptographically secure generator; a generator failure is an error value.
// - JSON objects written here (assertion claims, JWS headers) are compact, members in sorted
//   byte order.
// - No failure text holds a client secret, a client assertion, a token or any encoded form of
//   them: refusals quote only the server's error code and description, or the endpoint's URL and
//   status.
// - Nothing is retried.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "api_core/error.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"

namespace api_engine::transport {
class Transport;
}  // namespace api_engine::transport

namespace api_engine::oauth {

// --- PKCE, the authorization URL and the redirect ------------------------------------------------

// A PKCE pair (RFC 7636) of the "S256" method.
struct Pkce {
  // 43 characters: unpadded Base64url of 32 random bytes.
  std::string verifier;
  // 43 characters: unpadded Base64url of SHA-256 over the verifier's bytes.
  std::string challenge;

  // A new pair; fails only when the random generator does (a Crypto error).
  static std::expected<Pkce, api_core::error::Error> create();

  friend bool operator==(const Pkce&, const Pkce&) = default;
};

// The S256 challenge of a verifier: unpadded Base64url of SHA-256 over its bytes.
std::string pkce_challenge(std::string_view verifier);

// --- the client ----------------------------------------------------------------------------------

namespace client_auth {

// client_id in the form.
struct None {
  friend bool operator==(const None&, const None&) = default;
};

// HTTP Basic with the percent-encoded client_id and secret.
struct Basic {
  std::string secret;
  friend bool operator==(const Basic&, const Basic&) = default;
};

// client_id and client_secret in the form.
struct Post {
  std::string secret;
  friend bool operator==(const Post&, const Post&) = default;
};

// A signed JWT (RFC 7523) made for each request from the client's private key.
struct Assertion {
  std::string key_pem;
  std::optional<std::string> key_id;
  friend bool operator==(const Assertion&, const Assertion&) = default;
};

}  // namespace client_auth

struct ClientAuth : std::variant<client_auth::None, client_auth::Basic, client_auth::Post,
                                 client_auth::Assertion> {
  using None = client_auth::None;
  using Basic = client_auth::Basic;
  using Post = client_auth::Post;
  using Assertion = client_auth::Assertion;
  using variant::variant;

  friend bool operator==(const ClientAuth& a, const ClientAuth& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

struct Client {
  // Absolute.
  api_core::url::Url token_endpoint;
  std::string client_id;
  // Space-separated scopes, sent as given.
  std::optional<std::string> scope;
  ClientAuth auth;

  friend bool operator==(const Client&, const Client&) = default;
};

// The token endpoint's answer as this client keeps it.
struct Token {
  std::string access_token;
  // "Bearer" when the answer names none.
  std::string token_type = "Bearer";
  std::optional<std::string> refresh_token;
  // Seconds.
  std::optional<std::uint64_t> expires_in;
  // The client's requested scope when the answer names none.
  std::optional<std::string> scope;
  std::optional<std::string> id_token;

  friend bool operator==(const Token&, const Token&) = default;
};

// The form of a token request: (name, value) pairs in order, not yet encoded.
using Form = std::vector<std::pair<std::string, std::string>>;

// The authorization endpoint with response_type=code, client_id, redirect_uri, state,
// code_challenge, code_challenge_method=S256 and, when the client has one, scope appended to its
// query (form-urlencoded, a space as "+"); a query the endpoint already has stays first. Only the
// client's client_id and scope are read.
api_core::url::Url authorization_url(const api_core::url::Url& authorization_endpoint,
                                     const Client& client, std::string_view redirect_uri,
                                     std::string_view state, const Pkce& pkce);

// The authorization code carried by the redirect's query, or an AuthorizationRefused error: the
// server's "error" and "error_description" (the state is not checked then), a state that is
// missing or not exactly `expected_state`, or a missing code. A name given twice counts with its
// last value.
std::expected<std::string, api_core::error::Error> code_from_redirect(
    const api_core::url::Url& redirect, std::string_view expected_state);

// --- signing -------------------------------------------------------------------------------------

// `claims` (a JSON object) signed as a compact JWS with the first private key of `key_pem`:
// RS256 for an RSA key, ES256 for a P-256 EC key; the header holds "alg", "kid" when `key_id` is
// given, and "typ":"JWT". Failures are Crypto errors naming what was wrong with the key or the
// signing.
std::expected<std::string, api_core::error::Error> jws(const nlohmann::json& claims,
                                                       std::string_view key_pem,
                                                       std::optional<std::string_view> key_id);

// The RFC 7523 client assertion: aud = the token endpoint's URL text, iss = sub = client_id,
// iat = `now` in whole seconds, exp = iat + 300 and a fresh 22-character jti, signed with `jws`.
std::expected<std::string, api_core::error::Error> client_assertion(
    std::string_view client_id, const api_core::url::Url& token_endpoint, std::string_view key_pem,
    std::optional<std::string_view> key_id, const api_core::time::OffsetDateTime& now);

// An ECDSA P-256 signature in DER (short length forms only) as the 64 bytes r || s that JWS
// uses; anything else is the Crypto error "the ECDSA signature is not DER".
std::expected<std::array<std::uint8_t, 64>, api_core::error::Error> ecdsa_der_to_raw(
    std::span<const std::uint8_t> der);

// --- token requests ------------------------------------------------------------------------------
//
// Each request is one POST of the form, followed by the client authentication, to the client's
// token endpoint with the default connection options, through `transport`, which must outlive the
// returned awaitable. A transport failure comes back as the transport reported it; every other
// failure is AuthorizationRefused.

// The answer's JSON: the value of a 2xx answer that is not an object with an "error" member.
// A body that is not JSON fails with "{url} answered {status} with something that is not JSON";
// any other answer fails with the server's error code ("server_error" when it gives none) and
// its description.
boost::asio::awaitable<std::expected<nlohmann::json, api_core::error::Error>> request_token(
    Client client, Form form, const transport::Transport& transport);

// `request_token`, with the answer read into a `Token` ("the token response has no access_token"
// when it carries none).
boost::asio::awaitable<std::expected<Token, api_core::error::Error>> read_token_response(
    Client client, Form form, const transport::Transport& transport);

// The client credentials grant, with the client's scope when it has one.
boost::asio::awaitable<std::expected<Token, api_core::error::Error>> client_credentials_token(
    Client client, const transport::Transport& transport);

// The refresh grant (no scope sent). An answer without a refresh_token keeps `refresh_token`.
boost::asio::awaitable<std::expected<Token, api_core::error::Error>> refresh_access_token(
    Client client, std::string refresh_token, const transport::Transport& transport);

}  // namespace api_engine::oauth
