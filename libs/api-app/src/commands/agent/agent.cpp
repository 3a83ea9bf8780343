#include "commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/agent.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/agent.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/policy.hpp"
#include "api_core/url.hpp"

namespace api_app::commands {

using error::CommandError;
using error::CommandErrorKind;

namespace agent {

namespace {

constexpr std::string_view kAgentModeKey = "agent_mode";

CommandError needs_desktop() {
  return CommandError(CommandErrorKind::invalid, std::string(kNeedsDesktop));
}

}  // namespace

std::expected<nlohmann::ordered_json, CommandError> encode_agent_status_result(
    const AgentStatus& status) {
  Ordered clients = Ordered::array();
  for (const ::api_app::agent::Client& client : status.clients) {
    auto paired_at = client.paired_at.format_rfc3339();
    if (!paired_at) return std::unexpected(error::result_not_encoded(paired_at.error()));
    Ordered item = Ordered::object();
    item["id"] = client.id.to_string();
    item["origin"] = client.origin;
    item["name"] = client.name;
    item["paired_at"] = std::move(*paired_at);
    clients.push_back(std::move(item));
  }
  Ordered out = Ordered::object();
  out["available"] = status.available;
  out["enabled"] = status.enabled;
  out["port"] = status.port ? Ordered(*status.port) : Ordered(nullptr);
  out["error"] = status.error ? Ordered(*status.error) : Ordered(nullptr);
  out["clients"] = std::move(clients);
  return out;
}

api_runtime::Future<std::expected<AgentStatus, CommandError>> read_agent_mode(const App& app) {
  auto reading = settings::read_setting<bool>(app, std::string(kAgentModeKey));
  auto enabled = co_await std::move(reading);
  if (!enabled) co_return std::unexpected(std::move(enabled.error()));
  AgentStatus status;
  status.enabled = *enabled;
  if (app.agent) {
    status.available = true;
    const ::api_app::agent::Status state = app.agent->status();
    status.port = state.port;
    status.error = state.error;
    auto listing = app.agent->clients();
    status.clients = co_await std::move(listing);
  }
  co_return status;
}

std::vector<std::string> origins_of(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const std::string& address : addresses) {
    auto url = api_core::url::Url::parse(address);
    if (!url || !url->has_tuple_origin()) continue;
    out.push_back(url->origin());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

api_runtime::Future<std::vector<std::string>> allowed_origins(const App& app) {
  std::vector<std::string> addresses{std::string(account::kCloudUrl)};
  if (app.policy && app.policy->server_url) addresses.push_back(*app.policy->server_url);
  // Only a finished sign-in names a server the user chose to trust: the record's own server is
  // written as soon as a sign-in starts, before anyone proved anything there.
  auto loading = account::load(app);
  auto record = co_await std::move(loading);
  if (record && record->signed_in) addresses.push_back(record->signed_in->server);
  co_return origins_of(addresses);
}

api_runtime::Future<void> start_if_on(std::shared_ptr<const App> app) {
  if (!app || !app->agent || app->startup_error) co_return;
  auto reading = settings::read_setting<bool>(*app, std::string(kAgentModeKey));
  auto enabled = co_await std::move(reading);
  if (!enabled || !*enabled) co_return;
  auto computing = allowed_origins(*app);
  std::vector<std::string> origins = co_await std::move(computing);
  auto starting = app->agent->start(app, std::move(origins));
  (void)co_await std::move(starting);
}

}  // namespace agent

namespace {

api_runtime::Future<CommandOutcome> status_answer(const App& app) {
  auto reading = agent::read_agent_mode(app);
  auto status = co_await std::move(reading);
  if (!status) co_return std::unexpected(std::move(status.error()));
  auto encoded = agent::encode_agent_status_result(*status);
  if (!encoded) co_return std::unexpected(std::move(encoded.error()));
  co_return ordered_answer(*encoded);
}

}  // namespace

namespace bodies {

Body agent_get(const App& app) {
  auto answering = status_answer(app);
  co_return co_await std::move(answering);
}

Body agent_set(const App& app, agent::AgentSetArgs args) {
  if (!app.agent) co_return std::unexpected(agent::needs_desktop());
  // Written first, so a start that fails still leaves agent mode on for the next launch.
  auto writing = settings::write_setting(app, std::string(agent::kAgentModeKey), args.enabled);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (args.enabled) {
    auto computing = agent::allowed_origins(app);
    std::vector<std::string> origins = co_await std::move(computing);
    // The agent serves its own copy of the App, which outlives this command.
    auto served = std::make_shared<const App>(app.clone_shallow());
    auto starting = app.agent->start(std::move(served), std::move(origins));
    (void)co_await std::move(starting);
  } else {
    auto stopping = app.agent->stop();
    co_await std::move(stopping);
  }
  auto answering = status_answer(app);
  co_return co_await std::move(answering);
}

Body agent_pair(const App& app) {
  if (!app.agent) co_return std::unexpected(agent::needs_desktop());
  if (!app.agent->status().port) {
    co_return std::unexpected(CommandError(CommandErrorKind::invalid, std::string(agent::kTurnOnFirst)));
  }
  const ::api_app::agent::PairingCode code = app.agent->pairing_code();
  auto expires_at = code.expires_at.format_rfc3339();
  if (!expires_at) co_return std::unexpected(error::result_not_encoded(expires_at.error()));
  Ordered out = Ordered::object();
  out["code"] = code.code;
  out["expires_at"] = std::move(*expires_at);
  co_return ordered_answer(out);
}

Body agent_revoke(const App& app, agent::AgentRevokeArgs args) {
  if (!app.agent) co_return std::unexpected(agent::needs_desktop());
  auto revoking = app.agent->revoke(args.id);
  auto revoked = co_await std::move(revoking);
  if (!revoked) co_return std::unexpected(CommandError(CommandErrorKind::storage, revoked.error()));
  if (!*revoked) {
    co_return std::unexpected(CommandError(CommandErrorKind::not_found, std::string(agent::kNotPaired)));
  }
  auto answering = status_answer(app);
  co_return co_await std::move(answering);
}

}  // namespace bodies

}  // namespace api_app::commands
