#pragma once
// The commands of workspaces and organisations (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/workspaces.hpp"

namespace api_app::commands::table {

inline constexpr Row kWorkspacesRows[] = {
    {.name = "organisation_create",
     .decode = &decoder::not_built<workspaces::OrganisationCreateArgs>},
    {.name = "workspace_create", .decode = &decoder::not_built<workspaces::CreateArgs>},
    {.name = "workspace_export",
     .decode = &decoder::not_built_no_args,
     .gate = Gate::local_workspaces},
    {.name = "workspace_move", .decode = &decoder::not_built<workspaces::MoveArgs>},
    {.name = "workspace_organisations", .decode = &decoder::not_built_no_args},
    {.name = "workspace_switch", .decode = &decoder::not_built<workspaces::SwitchArgs>},
    {.name = "workspaces_list", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
