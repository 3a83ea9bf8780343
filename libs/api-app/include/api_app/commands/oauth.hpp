#pragma once
// OAuth 2.0 tokens are kept out of collections: the secret store holds the token, its refresh
// token and its metadata under keys made from the id the front end gives one configuration, and
// requests refer to it with "{{oauth:<id>}}", a variable of the workspace's Globals environment
// whose value is the secret "oauth/<id>".

#include <chrono>
#include <cstddef>
#include <cstdint>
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
#include "api_engine/oauth.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::secrets {
class SecretStore;
}

namespace api_app::commands::oauth {

// "oauth/{id}", "oauth/{id}/refresh" and "oauth/meta/{id}".
std::string token_key(api_core::uuid::Uuid id);
std::string refresh_key(api_core::uuid::Uuid id);
std::string meta_key(api_core::uuid::Uuid id);
// "oauth:{id}", the Globals variable; "{{oauth:{id}}}" refers to it.
std::string variable_name(api_core::uuid::Uuid id);
std::string token_reference(api_core::uuid::Uuid id);

// When a token obtained at `obtained_at` with a lifetime of `expires_in` seconds expires, in
// nanoseconds since the epoch; an instant beyond the signed 64-bit range is its largest value.
std::int64_t expiry_nanos(const api_core::time::OffsetDateTime& obtained_at,
                          std::uint64_t expires_in);
// The same instant as RFC 3339 text; empty when it falls after the year 9999.
std::string expiry_text(const api_core::time::OffsetDateTime& obtained_at,
                        std::uint64_t expires_in);

// The metadata text: {"expires_at": nanoseconds since the epoch or null, "scope", "client"}; the
// token's lifetime counts from `obtained_at`.
std::expected<std::string, error::CommandError> metadata(
    const api_engine::oauth::Token& token, const api_core::time::OffsetDateTime& obtained_at,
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
std::expected<void, error::CommandError> write_token(
    secrets::SecretStore& secrets, api_core::uuid::Uuid id, const api_engine::oauth::Token& token,
    const api_core::time::OffsetDateTime& obtained_at, const std::optional<std::string>& client);

// The id a "{{oauth:<uuid>}}" reference names (white space inside the braces allowed), or none.
std::optional<api_core::uuid::Uuid> referenced_id(std::string_view text);

// "{token endpoint}|{client id}|{scope}" of an oauth2 configuration; none for any other.
std::optional<std::string> fingerprint(const api_core::model::auth::AuthConfig& auth);

// The client of an oauth2 configuration. `kind` decides whether it is one, `auth` gives the
// members; callers pass the same configuration twice. Only the client credentials and password
// grants present the client secret (as HTTP Basic); the others are public clients.
std::expected<api_engine::oauth::Client, api_core::error::Error> client(
    const api_core::model::auth::AuthConfig& kind, const api_core::model::auth::AuthConfig& auth);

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

// --- the token cache -----------------------------------------------------------------------------

// Renews the stored token that `auth` (a request's effective authentication) refers to with
// "{{oauth:<id>}}" once fewer than 30 seconds of its lifetime remain: with the stored refresh
// token, or for a client credentials grant with a new request. Never fails: whatever goes wrong
// leaves the stored token as it was, and only a refused or failed token request shows, as a
// failed "oauth_token" phase of the current timeline.
api_runtime::Future<void> refresh_stored_token(const App& app,
                                               std::optional<api_core::model::auth::AuthConfig> auth);

// --- the interactive grants ----------------------------------------------------------------------

// What oauth_get_token answers.
struct GrantOutcome {
  std::string token_reference;
  std::optional<std::string> scope;
  // RFC 3339; empty when the instant cannot be written so; none without a lifetime.
  std::optional<std::string> expires_at;
  std::optional<std::string> device_user_code;
};

// How long the grants wait. The defaults are the product's; tests shorten them.
struct GrantTimes {
  // From the moment the opener returned until the browser's redirect was read.
  std::chrono::steady_clock::duration browser_wait = std::chrono::seconds(300);
  // The length of one second of the polling interval a device authorization names.
  std::chrono::steady_clock::duration interval_second = std::chrono::seconds(1);
};

// Obtains a token for the configuration `auth` by its grant, stores it under `id` and points the
// Globals variable "oauth:<id>" at it. Nothing is stored before the token was obtained.
api_runtime::Future<std::expected<GrantOutcome, error::CommandError>> obtain_token(
    const App& app, api_core::uuid::Uuid id, api_core::model::auth::AuthConfig auth,
    GrantTimes times = {});

// "verification_uri_complete" of a device authorization response when it is a text member of an
// object; none otherwise.
std::optional<std::string> verification_uri_complete(const nlohmann::json& response);

// Only web addresses are handed to the opener: an authorization or verification address that a
// configuration or a server gives could otherwise name a program or a file on this machine.
bool browser_address(std::string_view address);

// --- the loopback redirect ------------------------------------------------------------------------

// Collects what the browser sends to the loopback listener up to the end of its request line.
// The line may be at most kMaxRequestLine bytes; the reader never holds more than that plus the
// CR LF, so a peer that never ends its line cannot make it grow.
class RequestLineReader {
 public:
  static constexpr std::size_t kMaxRequestLine = 8192;
  enum class State { more, done, too_long };

  // How many bytes the next read may take at most (never more than 1024, never past the cap).
  std::size_t wanted() const;
  // Appends what was read; `done` once the buffer holds a CR LF.
  State feed(std::string_view bytes);
  // The text before the first CR LF; meaningful once `feed` said done.
  std::string_view line() const;

 private:
  std::string buffer_;
  State state_ = State::more;
  std::size_t line_end_ = 0;
};

// The redirect URL of a request line: its second space-separated part ("/" when there is none)
// behind "http://127.0.0.1"; invalid UTF-8 is replaced first. A target that does not form a URL
// gives the Invalid error "redirect is invalid: {}".
std::expected<api_core::url::Url, api_core::error::Error> redirect_of_request_line(
    std::string_view line);

}  // namespace api_app::commands::oauth
