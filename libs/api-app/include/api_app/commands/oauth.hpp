#pragma once
// OAuth 2.0 tokens are kept out of collections: the secret store holds the token, its refresh
// token and its metadata under keys made from the id the front end gives one configuration, and
// requests refer to it with "{{oauth:<id>}}", a variable of the workspace's Globals environment
// whose value is the secret "oauth/<id>".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_core/error.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_core/uuid.hpp"

namespace api_app::secrets {
class SecretStore;
}

namespace api_app::commands::oauth {

// What a token endpoint gave.
struct Token {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<api_core::time::OffsetDateTime> expires_at;
};

// Who asks a token endpoint, and for what.
struct Client {
  api_core::url::Url token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> scope;
};

// "oauth/{id}", "oauth/{id}/refresh" and "oauth/meta/{id}".
std::string token_key(api_core::uuid::Uuid id);
std::string refresh_key(api_core::uuid::Uuid id);
std::string meta_key(api_core::uuid::Uuid id);
// "oauth:{id}", the Globals variable; "{{oauth:{id}}}" refers to it.
std::string variable_name(api_core::uuid::Uuid id);
std::string token_reference(api_core::uuid::Uuid id);

// The metadata text: {"expires_at": nanoseconds since the epoch or null, "scope", "client"}.
std::expected<std::string, error::CommandError> metadata(const Token& token,
                                                         const std::optional<std::string>& client);

// A stored token's metadata as read back: "expires_at" in nanoseconds since the epoch.
struct TokenMetadata {
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> scope;
  std::optional<std::string> client;
};

// Reads the metadata text: an object with its members in any order (others ignored, a duplicate
// makes it unreadable) or the three values as an array; none when it cannot be read.
std::optional<TokenMetadata> read_metadata(std::string_view text);

// Sets one header of an outgoing token request: every header of that name is removed first, so
// a refused value or name leaves none behind.
std::expected<void, api_core::error::Error> header_value(api_core::http::headers::Headers& headers,
                                                         std::string_view name,
                                                         std::string_view value);

// Stores the token, its refresh token (removing an older one when it came without) and its
// metadata, in that order; the first failure ends it with the earlier writes kept.
std::expected<void, error::CommandError> write_token(secrets::SecretStore& secrets,
                                                     api_core::uuid::Uuid id, const Token& token,
                                                     const std::optional<std::string>& client);

// The id a "{{oauth:<uuid>}}" reference names (white space inside the braces allowed), or none.
std::optional<api_core::uuid::Uuid> referenced_id(std::string_view text);

// "{token endpoint}|{client id}|{scope}" of an oauth2 configuration; none for any other.
std::optional<std::string> fingerprint(const api_core::model::auth::AuthConfig& auth);

// The client of an oauth2 configuration. `kind` decides whether it is one, `auth` gives the
// members; callers pass the same configuration twice.
std::expected<Client, api_core::error::Error> client(const api_core::model::auth::AuthConfig& kind,
                                                     const api_core::model::auth::AuthConfig& auth);

// An absolute URL; "{text} is not a valid URL: {reason}" as a configuration error otherwise.
std::expected<api_core::url::Url, api_core::error::Error> parse_url(std::string_view text);

// Points the Globals variable "oauth:{id}" at the stored token: its value replaced where it is
// there, else appended enabled; the Globals environment is saved.
api_runtime::Future<std::expected<void, error::CommandError>> link_token(const App& app,
                                                                        api_core::uuid::Uuid id);

// The body of oauth_clear_token: the three entries removed, then the Globals variable; the
// Globals environment is saved only when a variable was removed.
api_runtime::Future<std::expected<void, error::CommandError>> clear_token(const App& app,
                                                                         api_core::uuid::Uuid id);

}  // namespace api_app::commands::oauth
