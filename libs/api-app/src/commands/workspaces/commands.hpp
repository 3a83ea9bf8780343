#pragma once
// The commands of workspaces and organisations; moving and exporting are not part of this build.

#include "../row.hpp"
#include "api_app/commands/args/workspaces.hpp"

namespace api_app::commands::bodies {

Body workspace_organisations(const App& app);
Body workspaces_list(const App& app);
Body organisation_create(const App& app, workspaces::OrganisationCreateArgs args);
Body workspace_create(const App& app, workspaces::CreateArgs args);
Body workspace_switch(const App& app, workspaces::SwitchArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kWorkspacesRows[] = {
    {.name = "organisation_create",
     .decode = &decoder::with_body<workspaces::OrganisationCreateArgs,
                                   &bodies::organisation_create>},
    {.name = "workspace_create",
     .decode = &decoder::with_body<workspaces::CreateArgs, &bodies::workspace_create>},
    {.name = "workspace_export",
     .decode = &decoder::not_built_no_args,
     .gate = Gate::local_workspaces},
    {.name = "workspace_move", .decode = &decoder::not_built<workspaces::MoveArgs>},
    {.name = "workspace_organisations",
     .decode = &decoder::task_no_args<&bodies::workspace_organisations>},
    {.name = "workspace_switch",
     .decode = &decoder::with_body<workspaces::SwitchArgs, &bodies::workspace_switch>},
    {.name = "workspaces_list", .decode = &decoder::task_no_args<&bodies::workspaces_list>},
};

}  // namespace api_app::commands::table
