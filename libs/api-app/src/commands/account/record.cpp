// The account record kept as the setting "account", its view and the signed-in lookups.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/policy.hpp"
#include "api_app/storage.hpp"

namespace api_app::commands::account {

using error::CommandErrorKind;

namespace {

// A missing or null member gives null and leaves `bad` alone; a member of another type gives null
// and sets it. `bad` is never cleared here, so several calls can share one flag and test it once.
// The pointer aims into `object` and is valid only while that lives.
const std::string* text_of(const nlohmann::json& object, const char* name, bool& bad) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  if (!found->is_string()) {
    bad = true;
    return nullptr;
  }
  return &found->get_ref<const std::string&>();
}

std::optional<SignedIn> signed_in_from(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  bool bad = false;
  const auto* server = text_of(object, "server", bad);
  const auto* account = text_of(object, "account", bad);
  const auto* device = text_of(object, "device", bad);
  const auto* email = text_of(object, "email", bad);
  const auto* name = text_of(object, "display_name", bad);
  // All five texts are required, so a sign-in is read whole or not at all. An empty string still
  // counts as present.
  if (bad || !server || !account || !device || !email || !name) return std::nullopt;
  auto account_id = Uuid::parse(*account);
  auto device_id = Uuid::parse(*device);
  if (!account_id || !device_id) return std::nullopt;
  return SignedIn{*server, *account_id, *device_id, *email, *name};
}

}  // namespace

// Members may be absent, but one that is present must be readable. A damaged `signed_in` rejects
// the whole record and doesn't pass for signed out. Null is accepted for `server` and `signed_in`,
// but not for `revoked`.
std::optional<Account> account_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Account out;
  bool bad = false;
  if (const auto* server = text_of(value, "server", bad)) out.server = *server;
  if (bad) return std::nullopt;
  if (const auto found = value.find("signed_in"); found != value.end() && !found->is_null()) {
    out.signed_in = signed_in_from(*found);
    if (!out.signed_in) return std::nullopt;
  }
  if (const auto found = value.find("revoked"); found != value.end()) {
    if (!found->is_boolean()) return std::nullopt;
    out.revoked = found->get<bool>();
  }
  return out;
}

// Writes null for an absent server or sign-in and UUIDs as text, the forms account_from_value
// reads back.
nlohmann::json account_to_value(const Account& account) {
  nlohmann::json out = nlohmann::json::object();
  out["server"] = account.server ? nlohmann::json(*account.server) : nlohmann::json(nullptr);
  if (account.signed_in) {
    const SignedIn& s = *account.signed_in;
    out["signed_in"] = {{"server", s.server},
                        {"account", s.account.to_string()},
                        {"device", s.device.to_string()},
                        {"email", s.email},
                        {"display_name", s.display_name}};
  } else {
    out["signed_in"] = nullptr;
  }
  out["revoked"] = account.revoked;
  return out;
}

// Only a failing store is an error. A missing or unreadable record gives an empty, signed-out
// Account, so the user can sign in again. The managed address replaces `server` alone; the address
// inside `signed_in` stays the one used at sign-in.
api_runtime::Future<std::expected<Account, CommandError>> load(const App& app) {
  auto reading = storage::setting(app.storage, std::string(kAccountKey));
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  Account account;
  if (*stored) account = account_from_value(**stored).value_or(Account{});
  // A managed server address wins over whatever was chosen before.
  if (app.policy && app.policy->server_url) account.server = *app.policy->server_url;
  co_return account;
}

api_runtime::Future<std::expected<void, CommandError>> save(const App& app, Account account) {
  nlohmann::json document = account_to_value(account);
  auto writing = storage::set_setting(app.storage, std::string(kAccountKey), document);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(CommandError::from_store(written.error()));
  co_return std::expected<void, CommandError>{};
}

// The default cloud address stands in when no server was chosen. A current sign-in hides an old
// `revoked` mark.
View view(const Account& account) {
  View out;
  out.cloud_url = std::string(kCloudUrl);
  out.server = account.server.value_or(out.cloud_url);
  out.signed_in = account.signed_in;
  out.revoked = !account.signed_in && account.revoked;
  return out;
}

// The status has one of three kinds, and only signed_in carries more members. A revoked view gives
// {"kind":"revoked"}.
nlohmann::json encode_account_result(const View& view) {
  nlohmann::json status;
  if (view.signed_in) {
    status = {{"kind", "signed_in"},
              {"email", view.signed_in->email},
              {"displayName", view.signed_in->display_name},
              {"deviceId", view.signed_in->device.to_string()}};
  } else {
    status = {{"kind", view.revoked ? "revoked" : "signed_out"}};
  }
  return {{"cloudUrl", view.cloud_url}, {"server", view.server}, {"status", std::move(status)}};
}

// Uses the address stored with the sign-in, not account.server, which start_sign_in or a policy
// may already have changed. That text was saved without its final slash, and server_url puts it
// back so routes resolve properly.
api_runtime::Future<std::expected<api_core::url::Url, CommandError>> signed_in_server(
    const App& app) {
  auto loading = load(app);
  auto account = co_await std::move(loading);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!account->signed_in) {
    co_return std::unexpected(CommandError(CommandErrorKind::denied, std::string(kSignInFirst)));
  }
  co_return server_url(account->signed_in->server);
}

// Being signed out is a normal answer here, an empty optional, where signed_in_server reports it
// as denied. The pair holds the server's address and the account's id.
api_runtime::Future<std::expected<std::optional<std::pair<std::string, Uuid>>, CommandError>>
signed_in_account(const App& app) {
  auto loading = load(app);
  auto account = co_await std::move(loading);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!account->signed_in) co_return std::optional<std::pair<std::string, Uuid>>{};
  co_return std::optional(std::pair(account->signed_in->server, account->signed_in->account));
}

}  // namespace api_app::commands::account
