/*
 * Builds the JSON values for commands that need no module of their own, from constants or by
 * reading the App. Nothing here changes the App, and no function depends on another having run.
 */
#include "inline.hpp"

#include "api_app/policy.hpp"
#include "api_core/text.hpp"

namespace api_app::commands::table {

nlohmann::json app_info() {
  return nlohmann::json{{"name", "Quenlade"}, {"version", "0.1.0"}, {"build", "development"}};
}

nlohmann::json data_location(const App& app) {
  const std::filesystem::path& database = app.store.path();
  // A root has no parent: it is its own answer.
  const std::filesystem::path folder =
      database.has_relative_path() ? database.parent_path() : database;
  // A path's bytes need not be valid UTF-8, and nlohmann's dump throws on text that is not, so the
  // path is decoded with loss.
  return api_core::text::decode_lossy(folder.native());
}

// Without a policy a default-constructed one answers, so the members are the same either way. Null
// marks an optional setting that the policy leaves open, which is not the same as false.
nlohmann::json policy_get(const App& app) {
  const policy::Policy defaults;
  const policy::Policy& p = app.policy ? *app.policy : defaults;
  auto optional_bool = [](const std::optional<bool>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  nlohmann::json channel = nullptr;
  if (p.update_channel) channel = *p.update_channel == policy::UpdateChannel::stable ? "stable" : "beta";
  return nlohmann::json{
      {"server_url", p.server_url ? nlohmann::json(*p.server_url) : nlohmann::json(nullptr)},
      {"require_sso", p.require_sso},
      {"local_workspaces", p.local_workspaces},
      {"export", p.export_allowed},
      {"crash_reports", optional_bool(p.crash_reports)},
      {"usage_reports", optional_bool(p.usage_reports)},
      {"automatic_update_checks", optional_bool(p.automatic_update_checks)},
      {"update_channel", std::move(channel)},
  };
}

nlohmann::json secrets_status(const App&) {
  // The passphrase-protected secret file is not part of this build: secrets are always in the
  // keychain.
  return nlohmann::json{{"store", "keychain"}};
}

}  // namespace api_app::commands::table
