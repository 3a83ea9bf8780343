#pragma once
// The commands of the browser agent (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/agent.hpp"

namespace api_app::commands::table {

inline constexpr Row kAgentRows[] = {
    {.name = "agent_get", .decode = &decoder::not_built_no_args},
    {.name = "agent_pair", .decode = &decoder::not_built_no_args},
    {.name = "agent_revoke", .decode = &decoder::not_built<agent::AgentRevokeArgs>},
    {.name = "agent_set", .decode = &decoder::not_built<agent::AgentSetArgs>},
};

}  // namespace api_app::commands::table
