#pragma once
// The argument records of the agent commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace agent {
struct AgentSetArgs {
  bool enabled = false;
};
struct AgentRevokeArgs {
  Uuid id;
};
bool read_form(api_core::json::Reader& r, AgentSetArgs& out);
void write_form(api_core::json::Writer& w, const AgentSetArgs& v);
const api_core::json::Members& members_of(const AgentSetArgs*);
bool read_form(api_core::json::Reader& r, AgentRevokeArgs& out);
void write_form(api_core::json::Writer& w, const AgentRevokeArgs& v);
const api_core::json::Members& members_of(const AgentRevokeArgs*);
}  // namespace agent

}  // namespace api_app::commands
