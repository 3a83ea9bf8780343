#pragma once
// The commands of workspaces and organisations; only the organisation list is part of this build.

#include "../row.hpp"
#include "api_app/commands/args/workspaces.hpp"

namespace api_app::commands::bodies {

Body workspace_organisations(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kWorkspacesRows[] = {
    {.name = "organisation_create",
     .decode = &decoder::not_built<workspaces::OrganisationCreateArgs>},
    {.name = "workspace_create", .decode = &decoder::not_built<workspaces::CreateArgs>},
    {.name = "workspace_export",
     .decode = &decoder::not_built_no_args,
     .gate = Gate::local_workspaces},
    {.name = "workspace_move", .decode = &decoder::not_built<workspaces::MoveArgs>},
    {.name = "workspace_organisations",
     .decode = &decoder::task_no_args<&bodies::workspace_organisations>},
    {.name = "workspace_switch", .decode = &decoder::not_built<workspaces::SwitchArgs>},
    {.name = "workspaces_list", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
