#include "decoders.hpp"

#include <fmt/format.h>

#include "inline.hpp"

namespace api_app::commands::table {

namespace {

using error::CommandError;
using error::CommandErrorKind;

CommandError not_built_error(std::string_view name) {
  return CommandError(
      CommandErrorKind::invalid,
      fmt::format("The command {} is not available in this build of Quenlade.", name));
}

PendingCommand not_built(const App&, std::string_view name, nlohmann::json) {
  return PendingCommand::ready(std::unexpected(not_built_error(name)));
}

// Parameters are copied into the coroutine frame, so the body outlives the call that made it.
template <nlohmann::json (*Body)(const App&)>
api_runtime::Future<CommandOutcome> run_inline(const App* app) {
  co_return Body(*app);
}

// A command without arguments: its value is released unread.
template <nlohmann::json (*Body)(const App&)>
PendingCommand no_args(const App& app, std::string_view, nlohmann::json) {
  const App* held = &app;
  return PendingCommand::of([held] { return run_inline<Body>(held); });
}

nlohmann::json null_body(const App&) { return nullptr; }
nlohmann::json app_info_body(const App&) { return app_info(); }

// The commands whose value is not read, by name.
constexpr std::string_view kNoArguments[] = {
    "account_devices", "account_sign_out", "service_status_open", "sync_conflicts",
    "workspace_export", "workspace_organisations", "workspaces_list", "account_get",
    "account_sign_in_cancel", "account_sign_in_finish", "data_location", "mocks_list",
    "policy_get", "reporting_get", "secrets_status", "service_status", "settings_get",
    "startup_error", "support_diagnostics", "sync_status", "update_get", "collections_list",
    "cookies_clear", "cookies_list", "environment_active", "environment_globals",
    "environment_skips", "environments_list", "onboarding_get", "history_clear", "flows_list",
    "perfs_list", "session_close_all", "device_enrol", "device_pending",
    "device_recovery_create", "device_rotate", "device_status", "secret_connections_list",
    "backups_list", "data_reveal", "downloads_open", "report_offer", "reports_clear",
    "system_proxy", "update_check", "webview_get", "agent_get", "agent_pair", "app_info",
};

PendingCommand not_built_no_args(const App&, std::string_view name, nlohmann::json) {
  return PendingCommand::ready(std::unexpected(not_built_error(name)));
}

struct Named {
  std::string_view name;
  Decoder decoder;
};

const Named kDecoders[] = {
    {"app_info", &no_args<&app_info_body>},
    {"startup_error", &no_args<&null_body>},
    {"data_location", &no_args<&data_location>},
    {"policy_get", &no_args<&policy_get>},
    {"secrets_status", &no_args<&secrets_status>},
};

}  // namespace

const std::array<Decoder, kCommandCount>& decoders() {
  static const std::array<Decoder, kCommandCount> table = [] {
    std::array<Decoder, kCommandCount> t{};
    t.fill(&not_built);
    for (std::string_view name : kNoArguments) t[*find(name)] = &not_built_no_args;
    for (const Named& d : kDecoders) t[*find(d.name)] = d.decoder;
    return t;
  }();
  return table;
}

}  // namespace api_app::commands::table
