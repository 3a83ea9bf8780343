#pragma once
// The client of the organisation server: every call the application makes to it goes through
// here. It keeps the account record (which server, who is signed in, whether the server signed
// this device out) as the setting "account", the short-lived access token in memory only and the
// refresh token in the secret store under "account/refresh".
//
// Guarantees:
//   - every request carries Accept, "quenlade-version" and "quenlade-protocol", and an answer is
//     judged compatible (protocol headers, 426) before its status reaches the caller;
//   - the bearer token goes only to the server's own origin: it never follows a redirect to
//     another one, and the user's cookie jar is neither read nor filled by server calls;
//   - at most one renewal runs at a time, across the instances of the application on one data
//     folder too: the held token's lock and the data folder's renewal lock are held across the
//     whole renewal, so concurrent callers wait and then find the renewed token, another
//     instance reads the rotated refresh token, and each refresh token is sent once;
//   - token bytes are overwritten with zeros wherever a copy held here is dropped.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/error.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"

namespace api_engine::transport {
class Transport;
}

namespace api_app {
class App;
}

namespace api_app::commands::account {

using api_core::uuid::Uuid;
using error::CommandError;

inline constexpr std::string_view kAppVersion = "0.1.0";
inline constexpr std::uint32_t kProtocol = 2;
inline constexpr std::string_view kClientId = "quenlade-desktop";
inline constexpr std::int64_t kRenewalMarginSeconds = 30;
inline constexpr std::string_view kRefreshKey = "account/refresh";
inline constexpr std::string_view kAccountKey = "account";
// Beside the database: the lock held while a renewal is in flight (see `access_token`).
inline constexpr std::string_view kRenewalLockFile = "account.lock";
// The hosted organisation service.
inline constexpr std::string_view kCloudUrl = "https://cloud.quenlade.app";

// How sign-in names this computer among the account's devices.
inline constexpr std::string_view kDeviceName = "Quenlade on Linux";
inline constexpr std::string_view kPlatform = "linux";

inline constexpr std::string_view kSignInFirst = "Sign in to your account first.";
inline constexpr std::string_view kSignedOutByServer =
    "This device was signed out of your account. Sign in again to keep using it here.";

struct SignedIn {
  std::string server;
  Uuid account;
  Uuid device;
  std::string email;
  std::string display_name;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

struct Account {
  std::optional<std::string> server;
  std::optional<SignedIn> signed_in;
  bool revoked = false;
  friend bool operator==(const Account&, const Account&) = default;
};

// The stored JSON form; an unreadable document (wrong types, a member given twice) is none.
std::optional<Account> account_from_text(std::string_view text);
std::optional<Account> account_from_value(const nlohmann::json& value);
nlohmann::json account_to_value(const Account& account);

struct Reply {
  std::uint16_t status = 0;
  std::string body;
};

struct Unreachable {
  CommandError error;
};
struct Failed {
  CommandError error;
};
using Outcome = std::variant<Unreachable, Failed, Reply>;

// The error of an outcome that is not an answer.
const CommandError* outcome_error(const Outcome& outcome);

// An organisation as the server lists it.
struct Named {
  Uuid id;
  std::string name;
  std::vector<std::string> permissions;
  friend bool operator==(const Named&, const Named&) = default;
};

// The organisation lists of every route read the same way: a bare array or an object with
// "items"; each item needs "id" (a UUID) and "name", "permissions" (strings) may be absent; a
// member given twice is refused. The error is the reader's message.
std::expected<std::vector<Named>, std::string> read_named_list(std::string_view body);

// JSON text as a value, refusing a name given twice in one object and nesting deeper than 64.
std::optional<nlohmann::json> parse_strict(std::string_view text);

// A device of the account as the server describes it: "id" (UUID), "name", "platform",
// "current" (boolean), "createdAt" and "lastSeenAt" (passed on unchanged), all required.
// The device as written back to the front end, or the reader's message.
std::expected<nlohmann::json, std::string> read_device(const nlohmann::json& item);

// An access token held in memory, with its expiry.
struct HeldToken {
  std::string token;
  api_core::time::OffsetDateTime expiry;
};

// A browser sign-in that was started and not yet finished (defined with the sign-in).
struct PendingSignIn;

// The account state shared by every server call; lives as long as the App.
class Cloud {
 public:
  explicit Cloud(std::shared_ptr<const api_engine::transport::Transport> transport);
  ~Cloud();
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  std::shared_ptr<const api_engine::transport::Transport> transport;
  // Held across a whole renewal; guards `held`.
  api_runtime::Mutex token_lock;
  // Only touched while `token_lock` is held.
  std::optional<HeldToken> held;

  // Overwrites the held token's bytes, then drops it. Call with `token_lock` held.
  void drop_held();

  // At most one pending sign-in; the lock is never held across a wait.
  std::mutex pending_mutex;
  std::shared_ptr<PendingSignIn> pending;
  // The cancel signal of the latest sign-in, which a waiting finish listens to.
  std::mutex waiter_mutex;
  std::optional<api_runtime::Notify> waiter;
};

// Overwrites a text's bytes with zeros before it is released.
void wipe(std::string& text);

// --- server addresses -------------------------------------------------------------------------

std::expected<api_core::url::Url, CommandError> server_url(std::string_view text);
std::string host(const api_core::url::Url& server);
std::expected<api_core::url::Url, CommandError> route(const api_core::url::Url& server,
                                                     std::string_view route_text);
std::expected<void, CommandError> compatible(const api_core::url::Url& server,
                                             std::optional<std::string_view> protocol,
                                             std::optional<std::string_view> oldest);
CommandError update_required(const api_core::url::Url& server,
                             std::optional<std::string_view> minimum_version);
CommandError refused(const api_core::url::Url& server, const Reply& reply);
std::optional<api_core::url::Url> intake_on(const api_core::url::Url& server,
                                            std::string_view address);

// --- the record -------------------------------------------------------------------------------

api_runtime::Future<std::expected<Account, CommandError>> load(const App& app);
api_runtime::Future<std::expected<void, CommandError>> save(const App& app, Account account);

struct View {
  std::string cloud_url;
  std::string server;
  // Signed in when set; otherwise revoked or signed out.
  std::optional<SignedIn> signed_in;
  bool revoked = false;
};
View view(const Account& account);
// The account result: {"cloudUrl", "server", "status"}.
nlohmann::json encode_account_result(const View& view);

api_runtime::Future<std::expected<api_core::url::Url, CommandError>> signed_in_server(
    const App& app);
api_runtime::Future<std::expected<std::optional<std::pair<std::string, Uuid>>, CommandError>>
signed_in_account(const App& app);

// --- requests ---------------------------------------------------------------------------------

struct Request {
  std::string method;
  api_core::url::Url url;
  api_core::url::Url server;
  std::optional<std::string> bearer;
  // Content type and bytes.
  std::optional<std::pair<std::string, std::string>> body;
};

// `answer_limit` runs from the end of the request's write to the whole answer; without it the
// transport's own applies.
api_runtime::Future<Outcome> send(const App& app, Request request,
                                  std::optional<api_core::time::Duration> answer_limit = std::nullopt);

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  Uuid device;
  api_core::time::OffsetDateTime expiry;
  bool single_sign_on = false;
};
// The OAuth error code of a refused token request.
struct OAuthCode {
  std::string code;
};
using TokenResult = std::variant<Tokens, OAuthCode>;
// A 200 answer of the token endpoint read at `now`; none when it lacks a token or the device id.
std::optional<Tokens> read_tokens(std::string_view body, const api_core::time::OffsetDateTime& now);
using Form = std::vector<std::pair<std::string, std::string>>;

// `Unreachable` and `Failed` come back as the outcome's variant in the error.
api_runtime::Future<std::expected<TokenResult, Outcome>> request_tokens(
    const App& app, api_core::url::Url server, Form pairs,
    std::optional<api_core::time::Duration> answer_limit = std::nullopt);

struct Access {
  api_core::url::Url server;
  std::string token;
};
// A usable access token, renewed when the held one is missing, close to its expiry or the one
// the caller names as refused. One renewal at a time runs across every instance of the
// application on the data folder: this process's renewals take the held token's lock, then the
// data folder's renewal lock, and keep both until the rotated refresh token is stored. A caller
// waits 30 seconds at most for a renewal (its own or one in flight) and then fails as Unreachable,
// while the renewal goes on and serves the next call.
// Outcome's Unreachable when a renewal could not reach the server, Failed otherwise.
api_runtime::Future<std::expected<Access, Outcome>> access_token(
    const App& app, std::optional<std::string> refused_token = std::nullopt);

// Without a body, and with a JSON body written compactly as "application/json".
api_runtime::Future<Outcome> call_server(const App& app, std::string method,
                                         std::string route_text);
api_runtime::Future<Outcome> call_server(const App& app, std::string method,
                                         std::string route_text, nlohmann::json body);

api_runtime::Future<std::expected<std::vector<Named>, CommandError>> organisations(const App& app);
// The same list; a call that did not give one comes back as its outcome (Unreachable as it came,
// a refusal or an unreadable list as Failed).
api_runtime::Future<std::expected<std::vector<Named>, Outcome>> organisations_outcome(
    const App& app);

// --- sign-in through the browser ----------------------------------------------------------------

// {"url": the authorisation address, "opened": whether the browser was opened}.
api_runtime::Future<std::expected<nlohmann::json, CommandError>> start_sign_in(const App& app,
                                                                               std::string address);
// Waits for the browser (300 seconds at most) and completes the sign-in: the account result.
api_runtime::Future<std::expected<nlohmann::json, CommandError>> finish_sign_in(const App& app);
void cancel_sign_in(const App& app);

// Always a failure.
api_runtime::Future<CommandError> signed_out(const App& app);
api_runtime::Future<CommandError> revoke(const App& app, Account account);

}  // namespace api_app::commands::account
