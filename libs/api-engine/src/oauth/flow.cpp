// PKCE pairs, the authorization URL and the code read back from the redirect.

#include <map>
#include <string>
#include <utility>

#include "../auth/crypto.hpp"
#include "api_core/text.hpp"
#include "api_engine/oauth.hpp"
#include "encoding.hpp"

namespace api_engine::oauth {

namespace {

using api_core::error::AuthorizationRefused;
using api_core::error::Error;
using detail::base64url;

// 32 bytes are 256 bits, which unpadded Base64url writes as 43 characters, the shortest verifier
// PKCE allows.
constexpr std::size_t kVerifierBytes = 32;

}  // namespace

// The hash covers the verifier's text as it is sent, not the random bytes behind it, since the
// server recomputes it from that text.
std::string pkce_challenge(std::string_view verifier) {
  return base64url(
      auth::crypto::digest(auth::crypto::Hash::sha256, auth::crypto::bytes_of(verifier)));
}

std::expected<Pkce, Error> Pkce::create() {
  auto random = auth::crypto::random_bytes(kVerifierBytes, "the PKCE verifier");
  if (!random) return std::unexpected(std::move(random.error()));
  Pkce pkce;
  pkce.verifier = base64url(*random);
  pkce.challenge = pkce_challenge(pkce.verifier);
  return pkce;
}

api_core::url::Url authorization_url(const api_core::url::Url& authorization_endpoint,
                                     const Client& client, std::string_view redirect_uri,
                                     std::string_view state, const Pkce& pkce) {
  // Works on a copy and appends, so a query already present on the endpoint stays in front of
  // these pairs.
  api_core::url::Url url = authorization_endpoint;
  url.append_query_pair("response_type", "code");
  url.append_query_pair("client_id", client.client_id);
  url.append_query_pair("redirect_uri", redirect_uri);
  url.append_query_pair("state", state);
  // Only the challenge goes into the URL. The caller must keep `pkce.verifier` for the later
  // exchange of the code.
  url.append_query_pair("code_challenge", pkce.challenge);
  url.append_query_pair("code_challenge_method", "S256");
  if (client.scope) url.append_query_pair("scope", *client.scope);
  return url;
}

std::expected<std::string, Error> code_from_redirect(const api_core::url::Url& redirect,
                                                     std::string_view expected_state) {
  // A repeated name keeps its last value: `code=a&code=b` yields `b`.
  std::map<std::string, std::string, std::less<>> query;
  for (auto& [name, value] : api_core::url::form_urldecode(redirect.query().value_or("")))
    query[std::move(name)] = std::move(value);

  // Looked at before state and code, so a refusal is reported with the server's own reason. With
  // no description the detail is the error and a space, which the trim removes.
  if (const auto error = query.find("error"); error != query.end()) {
    const auto description = query.find("error_description");
    std::string detail =
        error->second + " " + (description == query.end() ? std::string() : description->second);
    return std::unexpected(
        AuthorizationRefused{std::string(api_core::text::trim_white_space(detail))});
  }
  // A missing state counts as a wrong one, and the code is not looked up until the state matches.
  const auto state = query.find("state");
  if (state == query.end() || state->second != expected_state)
    return std::unexpected(
        AuthorizationRefused{"the redirect carries a state this client did not send"});
  const auto code = query.find("code");
  if (code == query.end())
    return std::unexpected(AuthorizationRefused{"the redirect carries no code"});
  return code->second;
}

}  // namespace api_engine::oauth
