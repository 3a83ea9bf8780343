// Google Secret Manager: a JWT-bearer token for the service account, then the access call of a
// secret version with that bearer token.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_engine/oauth.hpp"
#include "api_engine/transport.hpp"

namespace api_app::secrets::providers::google {

namespace {

// Trades a signed service account assertion for a bearer token and uses it to read one version of
// a secret. create() parses the key file and settles both URLs, so a malformed file fails before
// any request. Each read() or sign_in() then runs assertion(), token() and access() in that order,
// with a new assertion and token every time. read() goes on to decode the payload with secret_of()
// and narrow it with pick(), while sign_in() looks only at the status.
constexpr providers::SecretManager kGoogle = providers::SecretManager::google_secret_manager;
constexpr std::string_view kPublicEndpoint = "https://secretmanager.googleapis.com/";
constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr std::string_view kCloudScope = "https://www.googleapis.com/auth/cloud-platform";

// Text that doesn't parse gives a discarded value instead of an exception, and is_object() is
// false for it.
nlohmann::json google_value(const Answer& answer) {
  return nlohmann::json::parse(answer.json, nullptr, false);
}

bool google_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// One error for every defect of the key file, with none of the file's content in it.
ProviderError unusable_key() {
  return ProviderError::invalid(
      "The service account key is not a JSON key file with client_email and private_key");
}

}  // namespace

// Reads the four members the client uses and ignores all others. client_email and private_key are
// required; private_key_id and token_uri may be absent. Only the types are checked here: whether
// the private key can sign shows in assertion().
std::expected<Key, ProviderError> read_key(std::string_view text) {
  // A member given twice at the top makes the file ambiguous: refused, not guessed.
  std::set<std::string> seen;
  bool twice = false;
  // The parser keeps the last of two equal members without a word, so duplicates must be caught
  // while it runs. Keys of the outermost object arrive at depth 1; repeated keys in nested objects
  // are not looked at.
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !seen.insert(parsed.get<std::string>()).second)
      twice = true;
    // true keeps the element; false would drop it from the parsed value.
    return true;
  };
  auto value = nlohmann::json::parse(text, watch, false);
  if (twice || value.is_discarded() || !value.is_object()) return std::unexpected(unusable_key());
  Key key;
  auto text_member = [&](const char* name, bool required,
                         std::optional<std::string>& out) -> bool {
    // Absence is fine for an optional member, a wrong type is not: "token_uri": null refuses the
    // file instead of falling back to the default.
    const auto found = value.find(name);
    if (found == value.end()) return !required;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  std::optional<std::string> email, pem;
  if (!text_member("client_email", true, email) || !text_member("private_key", true, pem) ||
      !text_member("private_key_id", false, key.private_key_id) ||
      !text_member("token_uri", false, key.token_uri))
    return std::unexpected(unusable_key());
  // Both were required above, so the optionals hold a value here.
  key.client_email = std::move(*email);
  key.private_key = std::move(*pem);
  return key;
}

// A success status without a string access_token is unreadable, and every other status is a
// refusal. false keeps the whole description, line breaks included.
std::expected<std::string, ProviderError> token_of(const Answer& answer) {
  const nlohmann::json value = google_value(answer);
  if (google_success(answer.status)) {
    if (value.is_object()) {
      if (const auto t = value.find("access_token"); t != value.end() && t->is_string())
        return t->get<std::string>();
    }
    return std::unexpected(
        ProviderError::unreadable(kGoogle, "the token answer has no access token"));
  }
  return std::unexpected(ProviderError::refused(kGoogle, token_refusal(answer, false)));
}

// Takes the secret's text from a successful answer: "aGk=" at /payload/data gives "hi". path
// serves only the error texts.
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view path) {
  const nlohmann::json value = google_value(answer);
  const nlohmann::json::json_pointer data("/payload/data");
  if (!value.is_object() || !value.contains(data) || !value.at(data).is_string()) {
    return std::unexpected(ProviderError::unreadable(
        kGoogle, fmt::format("the answer for {} has no payload", path)));
  }
  auto bytes = api_core::base64::decode(value.at(data).get_ref<const std::string&>());
  // Data that isn't valid base64 and decoded bytes that aren't UTF-8 give the same error. Passing
  // this check means that callers get text.
  if (!bytes || !api_core::text::is_valid_utf8(*bytes)) {
    return std::unexpected(ProviderError::unreadable(
        kGoogle, fmt::format("the secret {} is binary, not text", path)));
  }
  return std::move(*bytes);
}

// Falls back to the status word of Google's error object when it has no message.
ProviderError failure(const Answer& answer, std::string_view path) {
  return by_status(kGoogle, answer.status, pointer_detail(answer, "/error/message", "/error/status"),
                   path);
}

SecretManager::SecretManager(std::string project, api_core::url::Url endpoint,
                             api_core::url::Url token_url, Key key, Transport transport,
                             Clock clock)
    : project_(std::move(project)),
      endpoint_(std::move(endpoint)),
      token_url_(std::move(token_url)),
      key_(std::move(key)),
      transport_(std::move(transport)),
      clock_(std::move(clock)) {
  // An empty function would throw when assertion() calls it, so the system's UTC time is the
  // default.
  if (!clock_) clock_ = [] { return api_core::time::OffsetDateTime::now_utc(); };
}

std::expected<std::shared_ptr<SecretManager>, ProviderError> SecretManager::create(
    std::string project, std::optional<std::string> endpoint, std::string_view key_text,
    Transport transport, Clock clock) {
  // Comes first because the key file may itself name the token address used below.
  auto key = read_key(key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  auto endpoint_url = web_url("endpoint", endpoint ? *endpoint : std::string(kPublicEndpoint));
  if (!endpoint_url) return std::unexpected(ProviderError::invalid(std::move(endpoint_url.error())));
  // The address from the key file goes through web_url() like one typed by the user, so a plain
  // http address is taken only for this machine.
  auto token_url =
      web_url("token URI", key->token_uri ? *key->token_uri : std::string(kTokenEndpoint));
  if (!token_url) return std::unexpected(ProviderError::invalid(std::move(token_url.error())));
  return std::make_shared<SecretManager>(std::move(project), std::move(*endpoint_url),
                                         std::move(*token_url), std::move(*key),
                                         std::move(transport), std::move(clock));
}

// Builds and signs the JWT that proves the account's identity. It is made anew for each token, so
// its times are current.
std::expected<std::string, ProviderError> SecretManager::assertion() const {
  // JWT times are whole seconds, so the nanoseconds are cut off: 1700000000.9 s gives iat
  // 1700000000 and exp 1700003600, one hour later.
  const std::int64_t iat = clock_().unix_nanos() / 1'000'000'000;
  // The audience is the very URL the assertion is posted to, so a token_uri in the key file
  // changes both together.
  const nlohmann::json claims = {{"aud", token_url_.href()},
                                 {"exp", iat + 3600},
                                 {"iat", iat},
                                 {"iss", key_.client_email},
                                 {"scope", std::string(kCloudScope)}};
  // A view into key_, which outlives the call. Without a key ID in the file it stays empty and
  // jws() gets none.
  std::optional<std::string_view> kid;
  if (key_.private_key_id) kid = *key_.private_key_id;
  auto signed_text = api_engine::oauth::jws(claims, key_.private_key, kid);
  if (!signed_text) {
    return std::unexpected(ProviderError::invalid(
        fmt::format("The service account key can't sign: {}", signed_text.error().message())));
  }
  return std::move(*signed_text);
}

Call<std::string> SecretManager::token() const {
  // Signing happens before anything is sent, so a key that can't sign ends here as an invalid
  // setting, not as a refusal by the server.
  auto signed_text = assertion();
  if (!signed_text) co_return std::unexpected(std::move(signed_text.error()));
  api_engine::transport::Outbound out = request("POST", token_url_);
  if (auto done = set(out, "Content-Type", "application/x-www-form-urlencoded"); !done)
    co_return std::unexpected(std::move(done.error()));
  const std::string body = form({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                 {"assertion", std::move(*signed_text)}});
  out.body.assign(body.begin(), body.end());
  auto exchanging = exchange(std::move(out), transport_, kGoogle);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return token_of(*answer);
}

// Hands back the answer whatever its HTTP status, as read() and sign_in() judge it differently.
Call<Answer> SecretManager::access(std::string token, std::string name,
                                   std::string version) const {
  // The version and ":access" form one segment, and encode_segment() keeps the colon. Project "p",
  // name "db" and version "latest" give /v1/projects/p/secrets/db/versions/latest:access.
  auto url = with_segments(endpoint_, {"v1", "projects", project_, "secrets", name, "versions",
                                       version + ":access"});
  if (!url) co_return std::unexpected(std::move(url.error()));
  api_engine::transport::Outbound out = request("GET", std::move(*url));
  if (auto done = set(out, "Authorization", "Bearer " + token); !done)
    co_return std::unexpected(std::move(done.error()));
  auto exchanging = exchange(std::move(out), transport_, kGoogle);
  co_return co_await std::move(exchanging);
}

Call<std::string> SecretManager::read(SecretReference reference) const {
  // The URL must name a version, so "latest" stands in when the reference has none.
  const std::string version = reference.version.value_or("latest");
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  auto accessing = access(std::move(*token_text), reference.path, version);
  auto answer = co_await std::move(accessing);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Checked before secret_of(), which would report an error body as having no payload and hide the
  // real cause.
  if (!google_success(answer->status)) co_return std::unexpected(failure(*answer, reference.path));
  auto secret = secret_of(*answer, reference.path);
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  // Runs on the decoded text, so a field is looked up in the secret itself and not in Google's
  // answer around it.
  co_return pick(std::move(*secret), reference);
}

Call<void> SecretManager::sign_in() const {
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  const std::string name = test_secret_name();
  auto accessing = access(std::move(*token_text), name, "latest");
  auto answer = co_await std::move(accessing);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The secret has a random name, so 404 is the expected answer, and 403 means the token was taken
  // but the account may not read this secret. A 401 is not let through and becomes a refusal.
  if (google_success(answer->status) || answer->status == 403 || answer->status == 404)
    co_return std::expected<void, ProviderError>{};
  co_return std::unexpected(failure(*answer, name));
}

}  // namespace api_app::secrets::providers::google
