#pragma once
// Authentication settings of a collection, a folder or a request node, and the OAuth 2 grants an
// oauth2 setting holds.
//
// These are plain data: every credential is kept as the text the user wrote, `{{name}}`
// references included, and nothing here checks a member's content (endpoints are not parsed,
// empty credentials are fine). The send pipeline substitutes variables and applies the scheme.
//
// JSON form. `AuthConfig` is an object tagged by "type", `OAuthGrant` one tagged by "kind"; the
// tag is written first, then every member of the variant in declaration order, empty texts
// included ({"type":"inherit"} for the variants without members). Readers take the tag anywhere
// in the object, skip members of other names, refuse null for every text, and also take the
// array form [tag, members...], which may end early only before members that have a default.
// The members beside a tag are always read from buffered content, so a grant or a placement
// inside an `AuthConfig` may be named by its index there whatever the outer reader; a tag itself
// is taken as an index only from buffered content.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::model::auth {

// Where an API key travels.
enum class ApiKeyPlacement : std::uint8_t {
  header,  // a request header named by the key's name
  query,   // name=value appended to the URL's query
};

// --- OAuth 2 grants ----------------------------------------------------------------------------
// Every member defaults to the empty text. Client identity, secret, scope and the current token
// belong to the enclosing oauth2 setting, not to the grant.

// Authorization code with PKCE; the PKCE pair is made afresh each time the flow runs.
struct Code {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string redirect_uri;
  friend bool operator==(const Code&, const Code&) = default;
};

struct ClientCredentials {
  std::string token_endpoint;
  friend bool operator==(const ClientCredentials&, const ClientCredentials&) = default;
};

// Resource owner password credentials.
struct Password {
  std::string token_endpoint;
  std::string username;
  std::string password;
  friend bool operator==(const Password&, const Password&) = default;
};

struct Refresh {
  std::string token_endpoint;
  std::string refresh_token;
  friend bool operator==(const Refresh&, const Refresh&) = default;
};

// Device authorization: the code is asked for at the device endpoint, the token polled for at the
// token endpoint.
struct Device {
  std::string device_endpoint;
  std::string token_endpoint;
  friend bool operator==(const Device&, const Device&) = default;
};

// How an access token is obtained. The default is a code grant with every member empty.
class OAuthGrant : public std::variant<Code, ClientCredentials, Password, Refresh, Device> {
 public:
  using variant::variant;
  using Code = auth::Code;
  using ClientCredentials = auth::ClientCredentials;
  using Password = auth::Password;
  using Refresh = auth::Refresh;
  using Device = auth::Device;

  // The "kind" word.
  std::string_view word() const;
};

// --- authentication settings -------------------------------------------------------------------

// Take the setting of the nearest enclosing level that does not inherit; none at the top.
struct Inherit {
  friend bool operator==(const Inherit&, const Inherit&) = default;
};

// No authentication; a folder set to none also stops the search of the requests below it.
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
  std::string name;  // the header or query parameter name
  std::string value;
  ApiKeyPlacement placement = ApiKeyPlacement::header;
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};

// The whole Authorization header value, sent as written.
struct Raw {
  std::string value;
  friend bool operator==(const Raw&, const Raw&) = default;
};

// Every member has a default, so an oauth2 setting may be given with its tag alone.
struct OAuth2 {
  OAuthGrant grant;
  std::string client_id;
  std::string client_secret;  // empty: the client has none
  std::string scope;          // empty: no scope is sent
  // Sent as "Bearer " and the token. "{{oauth:<configuration id>}}" names a token kept in the
  // token cache; the send preparation resolves it, not this record.
  std::string token;
  friend bool operator==(const OAuth2&, const OAuth2&) = default;
};

struct Digest {
  std::string username;
  std::string password;
  friend bool operator==(const Digest&, const Digest&) = default;
};

// Only the secret key is required; the others default to empty (no session token when empty).
struct AwsSigV4 {
  std::string access_key;
  std::string secret_key;
  std::string session_token;
  std::string region;
  std::string service;
  friend bool operator==(const AwsSigV4&, const AwsSigV4&) = default;
};

struct Ntlm {
  std::string username;
  std::string password;
  std::string domain;
  std::string workstation;
  friend bool operator==(const Ntlm&, const Ntlm&) = default;
};

// The scheme a request is sent with and its credentials. The default is inherit.
class AuthConfig : public std::variant<Inherit, None, Basic, Bearer, ApiKey, Raw, OAuth2, Digest,
                                       AwsSigV4, Ntlm> {
 public:
  using variant::variant;
  using Inherit = auth::Inherit;
  using None = auth::None;
  using Basic = auth::Basic;
  using Bearer = auth::Bearer;
  using ApiKey = auth::ApiKey;
  using Raw = auth::Raw;
  using OAuth2 = auth::OAuth2;
  using Digest = auth::Digest;
  using AwsSigV4 = auth::AwsSigV4;
  using Ntlm = auth::Ntlm;

  // The "type" word.
  std::string_view word() const;
};

// The words of each union and word set, by variant index, and the JSON member names of each
// variant in declaration order (empty for inherit and none). The forms below are built from the
// same declarations, so member matchers elsewhere agree with the readers.
std::span<const std::string_view> type_words();
std::span<const std::string_view> kind_words();
std::span<const std::string_view> placement_words();
std::span<const std::string_view> auth_member_names(std::size_t type_index);
std::span<const std::string_view> grant_member_names(std::size_t kind_index);

std::string_view word(ApiKeyPlacement placement);

bool read_form(api_core::json::Reader& r, ApiKeyPlacement& out);
void write_form(api_core::json::Writer& w, ApiKeyPlacement v);
bool read_form(api_core::json::Reader& r, OAuthGrant& out);
void write_form(api_core::json::Writer& w, const OAuthGrant& v);
bool read_form(api_core::json::Reader& r, AuthConfig& out);
void write_form(api_core::json::Writer& w, const AuthConfig& v);

// The members of one variant without its tag: an object of the members or the array of them in
// order, as they stand after the tag. Failures name the variant as the union reader does
// ("struct variant AuthConfig::Basic with 2 elements").
bool read_variant_members(api_core::json::Reader& r, Basic& out);
bool read_variant_members(api_core::json::Reader& r, Bearer& out);
bool read_variant_members(api_core::json::Reader& r, ApiKey& out);
bool read_variant_members(api_core::json::Reader& r, Raw& out);
bool read_variant_members(api_core::json::Reader& r, OAuth2& out);
bool read_variant_members(api_core::json::Reader& r, Digest& out);
bool read_variant_members(api_core::json::Reader& r, AwsSigV4& out);
bool read_variant_members(api_core::json::Reader& r, Ntlm& out);

}  // namespace api_core::model::auth
