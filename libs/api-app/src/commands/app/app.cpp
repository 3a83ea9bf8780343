/*
 * Builds answers that need no waiting: a fixed identity, the policy in force, and a null for the
 * start-up error. The policy answer keeps its member order and sends null for an optional setting
 * without a value.
 */
#include "commands.hpp"

#include "../ordered.hpp"
#include "api_app/policy.hpp"

namespace api_app::commands::bodies {

nlohmann::json app_info(const App&) {
  return nlohmann::json{{"name", "Quenlade"}, {"version", "0.1.0"}, {"build", "development"}};
}

CommandOutcome policy_get(const App& app) {
  // Has to live as long as p, which refers to it when the app has no policy.
  const policy::Policy defaults;
  const policy::Policy& p = app.policy ? *app.policy : defaults;
  auto optional_bool = [](const std::optional<bool>& v) {
    return v ? Ordered(*v) : Ordered(nullptr);
  };
  // Stays null unless a channel is set.
  Ordered channel = nullptr;
  if (p.update_channel)
    channel = *p.update_channel == policy::UpdateChannel::stable ? "stable" : "beta";
  return ordered_answer(Ordered{
      {"server_url", p.server_url ? Ordered(*p.server_url) : Ordered(nullptr)},
      {"require_sso", p.require_sso},
      {"local_workspaces", p.local_workspaces},
      {"export", p.export_allowed},
      {"crash_reports", optional_bool(p.crash_reports)},
      {"usage_reports", optional_bool(p.usage_reports)},
      {"automatic_update_checks", optional_bool(p.automatic_update_checks)},
      {"update_channel", std::move(channel)},
  });
}

nlohmann::json startup_error(const App&) {
  return nullptr;
}

}  // namespace api_app::commands::bodies
