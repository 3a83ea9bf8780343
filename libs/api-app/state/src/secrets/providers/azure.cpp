// Azure Key Vault: a client-credentials token from the identity platform, then the secrets API
// at api-version 7.4 with that bearer token.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_engine/transport.hpp"

namespace api_app::secrets::providers::azure {

namespace {

// Signs in to Azure with a client ID and secret, then reads single secrets out of one vault.
// create() checks both base URLs and derives the token URL once, before a client exists. Both
// read() and sign_in() await token() first and hand its result to get(), so each run costs two
// HTTP exchanges and asks for a fresh token. A bad HTTP status becomes a ProviderError in
// token_of() for the sign-in step and through failure() for the vault step.
constexpr SecretManager kAzure = SecretManager::azure_key_vault;
constexpr std::string_view kPublicAuthority = "https://login.microsoftonline.com/";
constexpr std::string_view kVaultScope = "https://vault.azure.net/.default";

// Exceptions are off: text that doesn't parse gives a discarded value, for which is_object() is
// false, so that one check covers it in the callers.
nlohmann::json azure_value(const Answer& answer) {
  return nlohmann::json::parse(answer.json, nullptr, false);
}

bool azure_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// A success status alone is not enough: a 200 whose access_token is absent or not a string is
// unreadable. Every status outside 200 to 299 counts as refused credentials, even a 500.
std::expected<std::string, ProviderError> token_of(const Answer& answer) {
  const nlohmann::json value = azure_value(answer);
  if (azure_success(answer.status)) {
    if (value.is_object()) {
      if (const auto t = value.find("access_token"); t != value.end() && t->is_string())
        return t->get<std::string>();
    }
    return std::unexpected(ProviderError::unreadable(kAzure, "the token answer has no access token"));
  }
  // true cuts the description to its first line, so later lines of a multi-line error text stay
  // out of the message.
  return std::unexpected(ProviderError::refused(kAzure, token_refusal(answer, true)));
}

// The message text is preferred over the code. For a 404 by_status() drops both and names the path
// instead.
ProviderError failure(const Answer& answer, std::string_view path) {
  return by_status(kAzure, answer.status, pointer_detail(answer, "/error/message", "/error/code"),
                   path);
}

KeyVault::KeyVault(api_core::url::Url token_url, api_core::url::Url vault, std::string client_id,
                   std::string client_secret, Transport transport)
    : token_url_(std::move(token_url)),
      vault_(std::move(vault)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      transport_(std::move(transport)) {}

std::expected<std::shared_ptr<KeyVault>, ProviderError> KeyVault::create(
    std::string vault, std::string tenant, std::optional<std::string> authority,
    std::string client_id, std::string client_secret, Transport transport) {
  // Without an authority the public one is used. Either way the address must pass web_url(), since
  // the client secret is posted to it.
  auto authority_url = web_url("authority", authority ? *authority : std::string(kPublicAuthority));
  if (!authority_url) return std::unexpected(ProviderError::invalid(std::move(authority_url.error())));
  auto vault_url = web_url("vault URL", vault);
  if (!vault_url) return std::unexpected(ProviderError::invalid(std::move(vault_url.error())));
  auto token_url =
      with_segments(std::move(*authority_url), {std::move(tenant), "oauth2", "v2.0", "token"});
  if (!token_url) return std::unexpected(std::move(token_url.error()));
  return std::make_shared<KeyVault>(std::move(*token_url), std::move(*vault_url),
                                    std::move(client_id), std::move(client_secret),
                                    std::move(transport));
}

Call<std::string> KeyVault::token() const {
  api_engine::transport::Outbound out = request("POST", token_url_);
  if (auto done = set(out, "Content-Type", "application/x-www-form-urlencoded"); !done)
    co_return std::unexpected(std::move(done.error()));
  // form() percent-encodes each value, so a client secret holding "&" or "=" can't break the pairs
  // apart. The secret travels in the body and not in the URL.
  const std::string body = form({{"grant_type", "client_credentials"},
                                 {"client_id", client_id_},
                                 {"client_secret", client_secret_},
                                 {"scope", std::string(kVaultScope)}});
  out.body.assign(body.begin(), body.end());
  auto exchanging = exchange(std::move(out), transport_, kAzure);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return token_of(*answer);
}

// Name "db" gives /secrets/db?api-version=7.4 below the vault's own path, and version "v1" gives
// /secrets/db/v1 with the same query. Without a version the segment is left out altogether. vault_
// is copied, so the stored URL stays as it was.
std::expected<api_core::url::Url, ProviderError> KeyVault::secret_url(
    const std::string& name, const std::optional<std::string>& version) const {
  std::vector<std::string> segments = {"secrets", name};
  if (version) segments.push_back(*version);
  auto url = with_segments(vault_, segments);
  if (!url) return url;
  url->append_query_pair("api-version", "7.4");
  return url;
}

// Hands back the answer whatever its HTTP status; read() and sign_in() judge the status
// differently. The error side holds only a URL, header, transport or JSON problem.
Call<Answer> KeyVault::get(std::string token, std::string name,
                           std::optional<std::string> version) const {
  auto url = secret_url(name, version);
  if (!url) co_return std::unexpected(std::move(url.error()));
  api_engine::transport::Outbound out = request("GET", std::move(*url));
  if (auto done = set(out, "Authorization", "Bearer " + token); !done)
    co_return std::unexpected(std::move(done.error()));
  auto exchanging = exchange(std::move(out), transport_, kAzure);
  co_return co_await std::move(exchanging);
}

// The reference is taken by value, so it lives in the coroutine across both awaits and can still
// name the path in a late error.
Call<std::string> KeyVault::read(SecretReference reference) const {
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  auto getting = get(std::move(*token_text), reference.path, reference.version);
  auto answer = co_await std::move(getting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The status comes first: an error body has no "value" either and would otherwise be reported as
  // unreadable, hiding a 403 or 404.
  if (!azure_success(answer->status)) co_return std::unexpected(failure(*answer, reference.path));
  const nlohmann::json value = azure_value(*answer);
  if (value.is_object()) {
    if (const auto v = value.find("value"); v != value.end() && v->is_string())
      co_return pick(v->get<std::string>(), reference);
  }
  co_return std::unexpected(ProviderError::unreadable(
      kAzure, fmt::format("the answer for {} has no value", reference.path)));
}

Call<void> KeyVault::sign_in() const {
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  // A fresh random name, so a 404 is the usual answer of a vault that accepts the token. A 401
  // still falls through to failure() and becomes a refusal.
  const std::string name = test_secret_name();
  auto getting = get(std::move(*token_text), name, std::nullopt);
  auto answer = co_await std::move(getting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Forbidden or missing: the token was taken, which is what the test proves.
  if (azure_success(answer->status) || answer->status == 403 || answer->status == 404)
    co_return std::expected<void, ProviderError>{};
  co_return std::unexpected(failure(*answer, name));
}

}  // namespace api_app::secrets::providers::azure
