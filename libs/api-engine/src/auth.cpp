/*
 * Turns an authentication scheme into changes on an outgoing request: a header, a query pair, or
 * credentials left in the transport's options. `from_config` builds the scheme from stored
 * settings, `read_credentials` swaps the secret keys in a copy for their content, and `apply` runs
 * that reading and then `write`, which picks the action for the scheme. Headers placed here go
 * through `set_header`, which checks them and leaves one per name. Signing covers the headers,
 * target and body as they stand, so changes to those have to come first.
 */
#include "api_engine/auth.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/auth/digest.hpp"
#include "api_engine/sigv4.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::auth {

namespace {

using api_core::error::Error;
namespace config = api_core::model::auth;

// Merges several lambdas into one callable for `std::visit`. A variant alternative that no lambda
// accepts stops the build, so a new scheme has to be handled at each visit.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Indexed like the alternatives of `Auth`.
constexpr std::string_view kDisplayNames[] = {
    "None",    "Basic", "Bearer",
    "API key", "Raw",   "OAuth 2.0",
    "Digest",  "NTLM",  "AWS Signature Version 4",
};
// `display_name` indexes the table without a bounds check, so a scheme without a name must not
// compile. Only the count is compared: two alternatives that trade places would still build and
// show each other's names.
static_assert(std::size(kDisplayNames) == std::variant_size_v<Auth::variant>);

// Reads one field in place: the field's text is the key, the source's answer its new content.
std::expected<void, Error> read_field(const api_core::vars::store::SecretSource& secrets,
                                      std::string& field, std::vector<std::string>& values) {
  // The outer result tells whether the source could answer, the inner one whether it holds the
  // key. An absent key becomes an error that carries the key's text, and the field then still
  // holds the key.
  auto read = secrets.read_secret(field);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::unexpected(api_core::error::VariableUnavailable{field});
  // From here on the field holds the secret and no longer its key, so reading the same field twice
  // would look the secret up as if it were a key.
  field = std::move(**read);
  values.push_back(field);
  return {};
}

// The text from its first character that is not Unicode white space.
std::string_view without_leading_white_space(std::string_view text) {
  // Only the start of the trimmed view is used, so white space at the end survives: "  Bearer "
  // trims to "Bearer" at offset 2, and the result is "Bearer ".
  const std::string_view trimmed = api_core::text::trim_white_space(text);
  // An empty view need not point into `text`, and the pointer subtraction below relies on that.
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

// Adds the pair to the query and keeps the fragment last: "/a#f" becomes "/a?k=v#f", "/a?" becomes
// "/a?k=v", and "/a?x=1" becomes "/a?x=1&k=v". The pair goes in as given, so the caller encodes
// it.
std::string with_query_pair(std::string_view text, std::string_view pair) {
  const std::size_t hash = text.find('#');
  const std::string_view before = text.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : text.substr(hash);
  // Searched ahead of the "#" only, because a "?" inside the fragment does not start a query.
  const std::size_t question = before.find('?');
  if (question == std::string_view::npos) return fmt::format("{}?{}{}", before, pair, fragment);
  if (question + 1 == before.size()) return fmt::format("{}{}{}", before, pair, fragment);
  return fmt::format("{}&{}{}", before, pair, fragment);
}

namespace {

void append_query_pair(transport::Outbound& outbound, const std::string& name,
                       const std::string& value) {
  // Both sides fully percent-encoded, so the URL's own query encoding finds nothing to change
  // and never turns a space into "+".
  std::string pair = fmt::format("{}={}", percent_encode(name), percent_encode(value));
  // With URL encoding off the request line carries the typed target: the key goes there too.
  if (outbound.target) *outbound.target = with_query_pair(*outbound.target, pair);
  // The parsed URL gets the pair even when a typed target is present, so both forms of the address
  // carry it.
  const std::optional<std::string>& query = outbound.url.query();
  // An empty query counts as none, otherwise the result would begin with a stray "&".
  if (query && !query->empty()) {
    outbound.url.set_query(fmt::format("{}&{}", *query, pair));
  } else {
    outbound.url.set_query(pair);
  }
}

// Puts already-read credentials on the outbound.
std::expected<void, Error> write(const Auth& auth, transport::Outbound& outbound,
                                 const api_core::time::OffsetDateTime& now) {
  return std::visit(
      Overloaded{
          [](const Auth::None&) -> std::expected<void, Error> { return {}; },
          [&](const Auth::Basic& a) -> std::expected<void, Error> {
            // Name and password are joined before encoding: "user" and "pass" travel as "Basic
            // dXNlcjpwYXNz".
            const std::string credential = fmt::format("{}:{}", a.username, a.password);
            return set_header(outbound, "Authorization",
                              fmt::format("Basic {}", api_core::base64::encode(credential)));
          },
          [&](const Auth::Bearer& a) -> std::expected<void, Error> {
            return set_header(outbound, "Authorization", fmt::format("Bearer {}", a.token));
          },
          [&](const Auth::ApiKey& a) -> std::expected<void, Error> {
            // The query form has no error to report, since percent-encoding takes care of awkward
            // characters; the header form can be refused by `set_header`.
            if (a.placement == config::ApiKeyPlacement::query) {
              append_query_pair(outbound, a.name, a.value);
              return {};
            }
            return set_header(outbound, a.name, a.value);
          },
          [&](const Auth::Raw& a) -> std::expected<void, Error> {
            return set_header(outbound, a.header, a.value);
          },
          [&](const Auth::OAuth2& a) -> std::expected<void, Error> {
            // With scheme "Bearer" and an empty prefix this gives "Bearer ", whose last space
            // separates the scheme from the token. Without a scheme the prefix stands alone and
            // must bring its own separator, as in "token ". That is why only leading white space
            // is removed below.
            const std::string prefix =
                a.scheme.empty() ? a.prefix : fmt::format("{} {}", a.scheme, a.prefix);
            return set_header(outbound, "Authorization",
                              fmt::format("{}{}", without_leading_white_space(prefix), a.token));
          },
          [&](const Auth::Digest& a) -> std::expected<void, Error> {
            // Without a nonce there is nothing to answer yet: a header computed over empty
            // values would only be refused, and would show the server a hash of the password.
            // The exchange loop answers the server's real challenge with the credentials.
            if (!a.challenge.nonce.empty()) {
              // Computing an answer advances the count kept for this nonce, so a result that is
              // thrown away still leaves a gap in the numbers the server sees.
              auto answer = digest_response(a.username, a.password, outbound, a.challenge);
              if (!answer) return std::unexpected(std::move(answer.error()));
              if (auto set = set_header(outbound, "Authorization", *answer); !set) return set;
            }
            // Set whether or not an answer was written above, so that a fresh challenge from the
            // server can still be met.
            outbound.options.digest = transport::DigestCredentials{a.username, a.password};
            return {};
          },
          [&](const Auth::Ntlm& a) -> std::expected<void, Error> {
            // NTLM needs the server's challenge before anything can be sent.
            outbound.options.ntlm =
                transport::NtlmCredentials{a.username, a.password, a.domain, a.workstation};
            return {};
          },
          [&](const Auth::AwsSigV4& a) -> std::expected<void, Error> {
            // The view points into `auth`, which outlives the call; an absent token stays distinct
            // from an empty one.
            std::optional<std::string_view> token;
            if (a.session_token) token = *a.session_token;
            return sign_sigv4(outbound, a.access_key, a.secret_key, token, a.region, a.service,
                              now);
          },
      },
      static_cast<const Auth::variant&>(auth));
}

}  // namespace

std::string_view display_name(const Auth& auth) {
  return kDisplayNames[auth.index()];
}

// Inherit and None both give no value, so a caller that must tell them apart has to settle
// inheritance before calling.
std::optional<Auth> from_config(const config::AuthConfig& stored) {
  return std::visit(
      Overloaded{
          [](const config::Inherit&) -> std::optional<Auth> { return std::nullopt; },
          [](const config::None&) -> std::optional<Auth> { return std::nullopt; },
          [](const config::Basic& c) -> std::optional<Auth> {
            return Auth::Basic{c.username, c.password};
          },
          [](const config::Bearer& c) -> std::optional<Auth> { return Auth::Bearer{c.token}; },
          [](const config::ApiKey& c) -> std::optional<Auth> {
            return Auth::ApiKey{c.name, c.value, c.placement};
          },
          // The records' defaults are the Authorization header and the Bearer scheme.
          [](const config::Raw& c) -> std::optional<Auth> {
            Auth::Raw raw;
            raw.value = c.value;
            return raw;
          },
          [](const config::OAuth2& c) -> std::optional<Auth> {
            // The grant and client settings only matter for fetching the token, which happens
            // before the send; what goes on the request is the token text.
            Auth::OAuth2 oauth;
            oauth.token = c.token;
            return oauth;
          },
          [](const config::Digest& c) -> std::optional<Auth> {
            // Stored settings hold no server challenge. With the nonce empty, `write` sends no
            // header and only hands over the credentials.
            return Auth::Digest{c.username, c.password, DigestChallenge{}};
          },
          [](const config::AwsSigV4& c) -> std::optional<Auth> {
            std::optional<std::string> token;
            // Empty stored text means no token. Passed on as an empty string, it would be looked
            // up as a secret key by `read_credentials`.
            if (!c.session_token.empty()) token = c.session_token;
            return Auth::AwsSigV4{c.access_key, c.secret_key, std::move(token), c.region,
                                  c.service};
          },
          [](const config::Ntlm& c) -> std::optional<Auth> {
            return Auth::Ntlm{c.username, c.password, c.domain, c.workstation};
          },
      },
      static_cast<const config::AuthConfig::variant&>(stored));
}

// Works on a copy, so the caller's scheme keeps its keys. `values` collects the secrets in reading
// order, which lets a caller register them for redaction; on an error those read so far are
// dropped with the copy.
std::expected<ReadCredentials, Error> read_credentials(
    const Auth& auth, const api_core::vars::store::SecretSource& secrets) {
  ReadCredentials out{auth, {}};
  auto& values = out.values;
  auto status =
      std::visit(Overloaded{
                     [](Auth::None&) -> std::expected<void, Error> { return {}; },
                     [&](Auth::Basic& a) -> std::expected<void, Error> {
                       // Basic treats both fields as keys. Digest and NTLM below look up the
                       // password alone, and their user names are used as written.
                       if (auto r = read_field(secrets, a.username, values); !r) return r;
                       return read_field(secrets, a.password, values);
                     },
                     [&](Auth::Bearer& a) { return read_field(secrets, a.token, values); },
                     [&](Auth::ApiKey& a) { return read_field(secrets, a.value, values); },
                     [&](Auth::Raw& a) { return read_field(secrets, a.value, values); },
                     [&](Auth::OAuth2& a) { return read_field(secrets, a.token, values); },
                     [&](Auth::Digest& a) { return read_field(secrets, a.password, values); },
                     [&](Auth::Ntlm& a) { return read_field(secrets, a.password, values); },
                     [&](Auth::AwsSigV4& a) -> std::expected<void, Error> {
                       // The access key, region and service are not looked up: they are taken as
                       // literal text.
                       if (auto r = read_field(secrets, a.secret_key, values); !r) return r;
                       if (a.session_token) return read_field(secrets, *a.session_token, values);
                       return {};
                     },
                 },
                 static_cast<Auth::variant&>(out.auth));
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

// A failed read leaves `outbound` untouched. Once `write` has begun, an error can leave it half
// changed, since signing removes old headers before it can fail; a caller that needs all or
// nothing should pass a separate outbound.
std::expected<void, Error> apply(const Auth& auth, transport::Outbound& outbound,
                                 const api_core::vars::store::SecretSource& secrets,
                                 const api_core::time::OffsetDateTime& now) {
  auto read = read_credentials(auth, secrets);
  if (!read) return std::unexpected(std::move(read.error()));
  return write(read->auth, outbound, now);
}

// Replaces the first header of that name where it stands and drops the later ones, or appends if
// there is none: setting X-Key on Accept, X-Key, Host, x-key leaves Accept, X-Key, Host. Name and
// value are checked before the list is touched, so an error changes nothing.
std::expected<void, Error> set_header(transport::Outbound& outbound, std::string_view name,
                                      std::string_view value) {
  using api_core::http::headers::HeaderName;
  using api_core::http::headers::HeaderValue;
  auto checked_name = HeaderName::try_from(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  if (auto checked_value = HeaderValue::try_from(value); !checked_value) {
    return std::unexpected(std::move(checked_value.error()));
  }
  const std::string_view header = checked_name->as_str();
  auto& headers = outbound.headers;
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!api_core::http::headers::names_match(it->first, header)) {
      ++it;
    } else if (!placed) {
      *it = {std::string(header), std::string(value)};
      placed = true;
      ++it;
    } else {
      // `erase` returns the element after the removed one, so advancing here as well would skip a
      // header.
      it = headers.erase(it);
    }
  }
  if (!placed) headers.emplace_back(std::string(header), std::string(value));
  return {};
}

// Signs the request as it stands; a signed header, the path, the query or the body changed
// afterwards no longer matches the signature.
std::expected<void, Error> sign_sigv4(transport::Outbound& outbound, std::string_view access_key,
                                      std::string_view secret_key,
                                      std::optional<std::string_view> session_token,
                                      std::string_view region, std::string_view service,
                                      const api_core::time::OffsetDateTime& time) {
  // Earlier signature headers would be signed themselves, or sent twice.
  std::erase_if(outbound.headers, [](const auto& header) {
    for (const std::string_view name : sigv4_headers())
      if (api_core::text::equals_ignoring_ascii_case(header.first, name)) return true;
    return false;
  });
  sigv4::SigningInput input;
  input.time = time;
  input.method = outbound.method;
  // The path and query the request line carries: the typed target when URL encoding is off.
  std::string path = outbound.url.path();
  std::string query = outbound.url.query().value_or("");
  if (outbound.target) {
    // A target "/a?x=1" splits into "/a" and "x=1". Without a "?" the whole target is the path, as
    // `substr` takes `npos` to mean the rest.
    const std::size_t question = outbound.target->find('?');
    path = outbound.target->substr(0, question);
    query = question == std::string::npos ? "" : outbound.target->substr(question + 1);
  }
  input.path = path;
  input.query = query;
  // SigV4 requires the host among the signed headers, so it is added to the signing input from the
  // authority.
  input.headers.emplace_back("host", outbound.authority());
  input.headers.insert(input.headers.end(), outbound.headers.begin(), outbound.headers.end());
  input.body = outbound.body;
  input.access_key = access_key;
  input.secret_key = secret_key;
  input.session_token = session_token;
  input.region = region;
  input.service = service;
  // S3 object keys are literal, so "/a//b" names another object than "/a/b" and the path must not
  // be normalized. S3 also expects the body's hash in a header of its own. The comparison is
  // exact: "S3" would be signed like other services.
  const bool s3 = service == "s3";
  input.normalize_path = !s3;
  input.content_sha256_header = s3;
  const sigv4::Signed signed_request = sigv4::sign(input);
  // An early return here leaves the headers placed so far on the outbound.
  for (const auto& [name, value] : signed_request.headers)
    if (auto set = set_header(outbound, name, value); !set) return set;
  return {};
}

// `sign_sigv4` clears these names before signing. If signing wrote a name that is not listed,
// signing again would take the old one for an ordinary header.
std::span<const std::string_view> sigv4_headers() {
  static constexpr std::string_view kNames[] = {"Authorization", "X-Amz-Date",
                                                "X-Amz-Security-Token", "X-Amz-Content-Sha256"};
  return kNames;
}

// Digest hashes enter further hashes as this text and not as raw bytes, so even a change of letter
// case here would alter the response.
std::string hex(std::span<const std::uint8_t> bytes) {
  return api_core::protocol::hex_bytes::encode(bytes);
}

}  // namespace api_engine::auth
