/*
 * Pairs each agent command name with a decoder instantiated on the body it has to run. Get and
 * pair use the decoder for bodies that need only the App. Set and revoke also name the argument
 * record their JSON is read into.
 */
#pragma once
// The commands of agent mode; their bodies are in agent/agent.cpp.

#include "../row.hpp"
#include "api_app/commands/args/agent.hpp"

namespace api_app::commands::bodies {

Body agent_get(const App& app);
Body agent_set(const App& app, agent::AgentSetArgs args);
Body agent_pair(const App& app);
Body agent_revoke(const App& app, agent::AgentRevokeArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kAgentRows[] = {
    {.name = "agent_get", .decode = &decoder::task_no_args<&bodies::agent_get>},
    {.name = "agent_pair", .decode = &decoder::task_no_args<&bodies::agent_pair>},
    {.name = "agent_revoke",
     .decode = &decoder::with_body<agent::AgentRevokeArgs, &bodies::agent_revoke>},
    {.name = "agent_set", .decode = &decoder::with_body<agent::AgentSetArgs, &bodies::agent_set>},
};

}  // namespace api_app::commands::table
