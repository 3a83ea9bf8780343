// HashiCorp Vault: KV version 2 reads with a stored token or a fresh AppRole login, the
// namespace header on every request.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_engine/transport.hpp"

namespace api_app::secrets::providers::vault {

namespace {

// Shared by every error built here and by both exchange calls and by_status, so a failure is
// attributed to this manager.
constexpr SecretManager kVault = SecretManager::vault;

nlohmann::json vault_value(const Answer& answer) {
  // With exceptions off, a body that isn't JSON gives a discarded value rather than a throw. Its
  // is_object() is false, so callers test that before looking inside.
  return nlohmann::json::parse(answer.json, nullptr, false);
}

bool vault_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Strips repeated slashes at both ends but leaves inner ones, so a path made only of slashes comes
// out empty.
std::string_view trim_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

// Cuts at the first slash left after trimming: "/secret/payments/api/" gives the mount "secret"
// and the pieces "payments" and "api". A lone "secret/" trims to "secret", has no slash and is
// refused. A doubled slash inside the rest yields an empty piece.
std::expected<std::pair<std::string, std::vector<std::string>>, ProviderError> split_path(
    std::string_view path) {
  const std::string_view trimmed = trim_slashes(path);
  const auto slash = trimmed.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == trimmed.size()) {
    return std::unexpected(ProviderError::invalid(fmt::format(
        "The Vault path {} needs the mount, then the secret's path in it, such as "
        "secret/payments/api",
        trimmed)));
  }
  std::string mount(trimmed.substr(0, slash));
  std::vector<std::string> rest;
  std::string_view tail = trimmed.substr(slash + 1);
  while (true) {
    const auto next = tail.find('/');
    rest.emplace_back(tail.substr(0, next));
    // On the last piece next is npos and the substr above has taken the whole tail. The break must
    // come before remove_prefix, since npos + 1 wraps to 0 and the loop would never end.
    if (next == std::string_view::npos) break;
    tail.remove_prefix(next + 1);
  }
  return std::pair(std::move(mount), std::move(rest));
}

// KV version 2 wraps the secret twice: {"data":{"data":{"user":"a"},"metadata":{}}} returns
// {"user":"a"} as text. Version 1 has a single data level, so its answer normally ends in the
// unreadable error, which names the mount.
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view mount) {
  const nlohmann::json value = vault_value(answer);
  const nlohmann::json::json_pointer data("/data/data");
  if (value.is_object() && value.contains(data) && value.at(data).is_object()) {
    return value.at(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return std::unexpected(ProviderError::unreadable(
      kVault,
      fmt::format("the answer for {} has no data, so it may not be a KV version 2 engine", mount)));
}

// Joins the string items of Vault's errors array with "; ", skipping anything that isn't a string.
// An empty array or a body that isn't JSON falls back to the status, such as "HTTP 503".
ProviderError failure(const Answer& answer, std::string_view path) {
  const nlohmann::json value = vault_value(answer);
  std::string detail;
  if (value.is_object()) {
    if (const auto errors = value.find("errors"); errors != value.end() && errors->is_array()) {
      for (const auto& e : *errors) {
        if (!e.is_string()) continue;
        if (!detail.empty()) detail += "; ";
        detail += e.get_ref<const std::string&>();
      }
    }
  }
  if (detail.empty()) detail = fmt::format("HTTP {}", answer.status);
  return by_status(kVault, answer.status, std::move(detail), path);
}

Vault::Vault(api_core::url::Url address, std::optional<std::string> space, Auth auth,
             Transport transport)
    : address_(std::move(address)),
      namespace_(std::move(space)),
      auth_(std::move(auth)),
      transport_(std::move(transport)) {}

// The address is parsed before the object is made, so a Vault made here holds a parsed URL and
// call() only has to add segments.
std::expected<std::shared_ptr<Vault>, ProviderError> Vault::create(
    std::string address, std::optional<std::string> space, Auth auth, Transport transport) {
  auto url = web_url("Vault address", address);
  if (!url) return std::unexpected(ProviderError::invalid(std::move(url.error())));
  return std::make_shared<Vault>(std::move(*url), std::move(space), std::move(auth),
                                 std::move(transport));
}

// Builds the request shared by login, read and lookup, so the namespace header can't be forgotten
// in one of them. The token isn't added here: the login has none yet, and the other callers set it
// themselves.
std::expected<api_engine::transport::Outbound, ProviderError> Vault::call(
    std::string method, const std::vector<std::string>& segments) const {
  auto url = with_segments(address_, segments);
  if (!url) return std::unexpected(std::move(url.error()));
  api_engine::transport::Outbound out = request(std::move(method), std::move(*url));
  if (namespace_) {
    if (auto done = set(out, "X-Vault-Namespace", *namespace_); !done)
      return std::unexpected(std::move(done.error()));
  }
  return out;
}

// A stored token is returned without any request. Otherwise each call logs in afresh, as nothing
// is kept between calls, so one read with an AppRole costs two exchanges.
Call<std::string> Vault::token() const {
  if (const auto* token = std::get_if<Token>(&auth_)) co_return token->token;
  const auto& role = std::get<AppRole>(auth_);
  auto login = call("POST", {"v1", "auth", "approle", "login"});
  if (!login) co_return std::unexpected(std::move(login.error()));
  if (auto done = set(*login, "Content-Type", "application/json"); !done)
    co_return std::unexpected(std::move(done.error()));
  // The replace handler writes U+FFFD for bytes that aren't valid UTF-8, where the default handler
  // would throw out of the coroutine.
  const std::string body =
      nlohmann::json{{"role_id", role.role_id}, {"secret_id", role.secret_id}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  login->body.assign(body.begin(), body.end());
  auto exchanging = exchange(std::move(*login), transport_, kVault);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (vault_success(answer->status)) {
    const nlohmann::json value = vault_value(*answer);
    const nlohmann::json::json_pointer token("/auth/client_token");
    // The pointer is tested with contains first because at() throws on a missing path.
    if (value.is_object() && value.contains(token) && value.at(token).is_string())
      co_return value.at(token).get<std::string>();
    co_return std::unexpected(
        ProviderError::unreadable(kVault, "the AppRole login answer has no client token"));
  }
  if (answer->status == 404)
    co_return std::unexpected(
        ProviderError::unreachable(kVault, "there is no Vault sign-in at its address"));
  // Vault answers a wrong role or secret ID with 400.
  if (answer->status == 400) answer->status = 403;
  // After the change from 400 to 403, by_status sees 403, and an answer without error texts reads
  // "HTTP 403".
  co_return std::unexpected(failure(*answer, "auth/approle/login"));
}

// The path is split before the token is fetched, so a malformed one fails without a login. The
// request then goes to v1/<mount>/data/<rest>, the KV version 2 read route.
Call<std::string> Vault::read(SecretReference reference) const {
  auto split = split_path(reference.path);
  if (!split) co_return std::unexpected(std::move(split.error()));
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  std::vector<std::string> segments = {"v1", split->first, "data"};
  // Only the rest's pieces are moved out; the mount was copied into segments, because secret_of
  // still needs it for its error text.
  for (std::string& piece : split->second) segments.push_back(std::move(piece));
  auto out = call("GET", segments);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // Without this query Vault answers with the latest version of the secret.
  if (reference.version) out->url.append_query_pair("version", *reference.version);
  if (auto done = set(*out, "X-Vault-Token", *token_text); !done)
    co_return std::unexpected(std::move(done.error()));
  auto exchanging = exchange(std::move(*out), transport_, kVault);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const std::string trimmed(trim_slashes(reference.path));
  if (!vault_success(answer->status)) co_return std::unexpected(failure(*answer, trimmed));
  auto secret = secret_of(*answer, split->first);
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  co_return pick(std::move(*secret), reference);
}

// Checks the credentials without needing a secret's path: it gets a token as read() does, then
// asks Vault to look up that same token. A stored token is therefore tested by the lookup, an
// AppRole by both the login and the lookup.
Call<void> Vault::sign_in() const {
  auto signing = token();
  auto token_text = co_await std::move(signing);
  if (!token_text) co_return std::unexpected(std::move(token_text.error()));
  auto out = call("GET", {"v1", "auth", "token", "lookup-self"});
  if (!out) co_return std::unexpected(std::move(out.error()));
  if (auto done = set(*out, "X-Vault-Token", *token_text); !done)
    co_return std::unexpected(std::move(done.error()));
  auto exchanging = exchange(std::move(*out), transport_, kVault);
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (vault_success(answer->status)) co_return std::expected<void, ProviderError>{};
  // Handled before failure() so that a 404 from this fixed route is reported as an address
  // problem, not classed by its status.
  if (answer->status == 404)
    co_return std::unexpected(
        ProviderError::unreachable(kVault, "there is no Vault sign-in at its address"));
  co_return std::unexpected(failure(*answer, "auth/token/lookup-self"));
}

}  // namespace api_app::secrets::providers::vault
