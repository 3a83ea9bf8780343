#pragma once
// Agent mode: the setting "agent_mode", the web origins the browser agent lets in, and the view
// of the agent that agent_get, agent_set and agent_revoke answer. The agent itself is the App's
// `agent` (api_app/agent.hpp); an App without one answers "Agent mode needs the Quenlade desktop
// app.".

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/agent.hpp"
#include "api_app/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::commands::agent {

inline constexpr std::string_view kNeedsDesktop = "Agent mode needs the Quenlade desktop app.";
inline constexpr std::string_view kTurnOnFirst = "Turn on agent mode to pair a browser.";
inline constexpr std::string_view kNotPaired = "That browser isn't paired.";

// What agent_get answers.
struct AgentStatus {
  bool available = false;
  bool enabled = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> error;
  std::vector<api_app::agent::Client> clients;
};

// {"available", "enabled", "port", "error", "clients": [{"id", "origin", "name", "paired_at"}]};
// a date that cannot be written is "The result could not be encoded: {}.".
std::expected<nlohmann::ordered_json, error::CommandError> encode_agent_status_result(
    const AgentStatus& status);

// The setting (false when absent) and the agent's state.
api_runtime::Future<std::expected<AgentStatus, error::CommandError>> read_agent_mode(
    const App& app);

// The origins a paired browser may call from, sorted in byte order, each once: the hosted web
// client's, the managed policy's server's and the signed-in account's server's. The server an
// unfinished sign-in wrote into the account record is none of them: nobody signed in there yet.
api_runtime::Future<std::vector<std::string>> allowed_origins(const App& app);
// The same from the addresses themselves; one that is not a URL with an origin is left out.
std::vector<std::string> origins_of(const std::vector<std::string>& addresses);

// At start-up: starts the agent when the App has one and agent mode is on. A failure stays with
// the agent's status.
api_runtime::Future<void> start_if_on(std::shared_ptr<const App> app);

}  // namespace api_app::commands::agent
