#pragma once
// One request's authentication as the engine applies it: `Auth`, built by request assembly from
// the stored authentication settings (`from_config`) and applied to an outbound request by
// `apply`, which the inject-auth stage (auth/inject.hpp) and live sessions call. Percent-encoding
// lives in auth/percent_encode.hpp.
//
// The header stays light (no transport or runtime headers), so that the pipeline's input can
// carry an `Auth` by value wherever it is included.
//
// Every text member is owned UTF-8. A templated `Auth` (as assembly builds it) still holds the
// `{{name}}` references the user wrote; the inject-auth stage expands them before applying.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/time.hpp"
#include "api_engine/auth/percent_encode.hpp"

namespace api_core::vars::store {
class SecretSource;
}  // namespace api_core::vars::store

namespace api_engine::transport {
struct Outbound;
}  // namespace api_engine::transport

namespace api_engine::auth {

// The Digest algorithms, in the order of their table (also their rank order: MD5 kinds first).
enum class DigestAlgorithm : std::uint8_t {
  md5,
  md5_sess,
  sha256,
  sha256_sess,
  sha512_256,
  sha512_256_sess,
};

// A parsed Digest challenge. The empty challenge (default-constructed) is what a send starts
// with before the server has challenged it.
struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::optional<std::string> opaque;
  // The raw qop parameter: a comma-separated list.
  std::optional<std::string> qop;
  bool userhash = false;
  DigestAlgorithm algorithm = DigestAlgorithm::md5;

  // One WWW-Authenticate value read as a Digest challenge, or nothing when it is not one this
  // client can answer (see auth/digest.hpp).
  static std::optional<DigestChallenge> parse(std::string_view header_value);

  friend bool operator==(const DigestChallenge&, const DigestChallenge&) = default;
};

namespace auth_variant {

struct None {
  friend bool operator==(const None&, const None&) = default;
};

struct Basic {
  std::string username;
  std::string password;
  friend bool operator==(const Basic&, const Basic&) = default;
};

struct Bearer {
  std::string token;
  friend bool operator==(const Bearer&, const Bearer&) = default;
};

struct ApiKey {
  std::string name;
  std::string value;
  api_core::model::auth::ApiKeyPlacement placement = api_core::model::auth::ApiKeyPlacement::header;
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};

struct Raw {
  std::string header = "Authorization";
  std::string value;
  friend bool operator==(const Raw&, const Raw&) = default;
};

struct OAuth2 {
  std::string token;
  std::string scheme = "Bearer";
  std::string prefix;
  friend bool operator==(const OAuth2&, const OAuth2&) = default;
};

struct Digest {
  std::string username;
  std::string password;
  DigestChallenge challenge;
  friend bool operator==(const Digest&, const Digest&) = default;
};

struct Ntlm {
  std::string username;
  std::string password;
  std::string domain;
  std::string workstation;
  friend bool operator==(const Ntlm&, const Ntlm&) = default;
};

struct AwsSigV4 {
  std::string access_key;
  std::string secret_key;
  // An empty token counts as none.
  std::optional<std::string> session_token;
  std::string region;
  std::string service;
  friend bool operator==(const AwsSigV4&, const AwsSigV4&) = default;
};

}  // namespace auth_variant

struct Auth : std::variant<auth_variant::None, auth_variant::Basic, auth_variant::Bearer,
                           auth_variant::ApiKey, auth_variant::Raw, auth_variant::OAuth2,
                           auth_variant::Digest, auth_variant::Ntlm, auth_variant::AwsSigV4> {
  using None = auth_variant::None;
  using Basic = auth_variant::Basic;
  using Bearer = auth_variant::Bearer;
  using ApiKey = auth_variant::ApiKey;
  using Raw = auth_variant::Raw;
  using OAuth2 = auth_variant::OAuth2;
  using Digest = auth_variant::Digest;
  using Ntlm = auth_variant::Ntlm;
  using AwsSigV4 = auth_variant::AwsSigV4;
  using variant::variant;

  friend bool operator==(const Auth& a, const Auth& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// --- the schemes ---------------------------------------------------------------------------------
//
// `apply` is the one way an `Auth` reaches the wire, for the pipeline and for callers that build
// their own outbound request (live sessions) alike. It never touches the network: schemes that
// need the server's challenge first (Digest, NTLM) leave their credentials on the outbound's
// connection options for the exchange loop and the proxy tunnels.

// The scheme's name as users read it, which the timeline's `scheme` fact shows.
std::string_view display_name(const Auth& auth);

// The engine's authentication for a stored setting, field for field. None for `none` and for
// `inherit` (inheritance is resolved before this is asked). A raw setting becomes the
// Authorization header; OAuth 2 gets the scheme "Bearer" and no prefix; Digest starts from the
// empty challenge; an empty AWS session token counts as none.
std::optional<Auth> from_config(const api_core::model::auth::AuthConfig& config);

// An `Auth` whose credential fields were read from a secret source, and every value so read, in
// reading order (empty ones included; callers that register secrets skip those).
struct ReadCredentials {
  Auth auth;
  std::vector<std::string> values;
};

// Reads, through `secrets`, exactly the fields a scheme takes from a secret source: Basic its
// username then its password; Bearer and OAuth 2.0 the token; an API key its value (not its
// name); raw its value; Digest and NTLM the password; AWS Signature Version 4 the secret key,
// then the session token when there is one. The other fields are kept as they stand.
// A read failure comes back unchanged; a source that has no value fails with
// `VariableUnavailable` naming the field's text.
std::expected<ReadCredentials, api_core::error::Error> read_credentials(
    const Auth& auth, const api_core::vars::store::SecretSource& secrets);

// Applies `auth` to `outbound` in place, reading its credential fields through `secrets` as
// `read_credentials` does:
// - Basic: the Authorization header with the padded standard Base64 of username, colon,
//   password (the colon in a password is not escaped);
// - Bearer: the Authorization header with the token; OAuth 2.0: the scheme, a space and the
//   prefix (leading white space dropped), then the token directly;
// - API key: a header of the key's name, or name=value with both sides percent-encoded at the
//   end of the query (after "&" when the query is not empty; the existing query is left as it
//   is, a parameter of the same name included);
// - raw: its header with its value;
// - Digest: for a challenge with a nonce, the Authorization header answering it; with the
//   empty challenge (no nonce yet) no header at all. Either way the credentials go on the
//   outbound's options (`digest`), replacing earlier ones, for the exchange loop's answer to the
//   server's challenge;
// - NTLM: its credentials on the options (`ntlm`), replacing earlier ones; no header;
// - AWS Signature Version 4: signed with headers (`sign_sigv4`) at `now`;
// - None: nothing.
// `now` is the signing instant of schemes that sign. On failure the outbound may have been
// changed; callers apply to a copy when that matters.
std::expected<void, api_core::error::Error> apply(
    const Auth& auth, transport::Outbound& outbound,
    const api_core::vars::store::SecretSource& secrets, const api_core::time::OffsetDateTime& now);

// Sets one header on the outbound: every header of that name (ASCII case ignored) gives way to
// the new one, which takes the place of the first of them, or goes last when there was none.
// Fails with `InvalidHeaderName` for a name that is not a token (after trimming) and with
// `InvalidHeaderValue` for a value holding CR, LF or NUL; that error names "<value>" instead of
// the header, so the value itself never appears in it.
std::expected<void, api_core::error::Error> set_header(transport::Outbound& outbound,
                                                       std::string_view name,
                                                       std::string_view value);

// Signs the outbound with AWS Signature Version 4 headers: earlier signature headers
// (`sigv4_headers`) are removed, the URL's authority is signed as "host", and the service "s3"
// gets an X-Amz-Content-Sha256 header and unnormalised paths. Fails only when a header cannot be
// set (a session token with a line break, say); headers set before that stay set.
std::expected<void, api_core::error::Error> sign_sigv4(
    transport::Outbound& outbound, std::string_view access_key, std::string_view secret_key,
    std::optional<std::string_view> session_token, std::string_view region,
    std::string_view service, const api_core::time::OffsetDateTime& time);

// The headers a signature writes: Authorization, X-Amz-Date, X-Amz-Security-Token,
// X-Amz-Content-Sha256.
std::span<const std::string_view> sigv4_headers();

// `text` (a URL or a request-target) with `pair` added at the end of its query: after "&" when
// the query is not empty, directly after a bare "?", else after a new "?"; a fragment stays last.
std::string with_query_pair(std::string_view text, std::string_view pair);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace api_engine::auth
