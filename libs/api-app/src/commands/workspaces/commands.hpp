/*
 * Declares the workspace command bodies and pairs each command name with a decoder instantiated
 * for its body. Bodies that take only the app go through task_no_args, the others through
 * with_body and their argument struct, so a body's signature and its row must change together.
 */
#pragma once
// The commands of workspaces and organisations, and moving workspaces to and from the server.

#include "../row.hpp"
#include "api_app/commands/args/workspaces.hpp"

namespace api_app::commands::bodies {

// The bodies take the app by reference and go on using it after they suspend, so it must outlive
// the returned task.
Body workspace_organisations(const App& app);
Body workspaces_list(const App& app);
Body organisation_create(const App& app, workspaces::OrganisationCreateArgs args);
Body workspace_create(const App& app, workspaces::CreateArgs args);
Body workspace_switch(const App& app, workspaces::SwitchArgs args);
Body workspace_move(const App& app, workspaces::MoveArgs args);
Body workspace_export(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// The rows stand in byte order of their names. Only workspace_export names a gate.
inline constexpr Row kWorkspacesRows[] = {
    {.name = "organisation_create",
     .decode = &decoder::with_body<workspaces::OrganisationCreateArgs,
                                   &bodies::organisation_create>},
    {.name = "workspace_create",
     .decode = &decoder::with_body<workspaces::CreateArgs, &bodies::workspace_create>},
    {.name = "workspace_export",
     .decode = &decoder::task_no_args<&bodies::workspace_export>,
     .gate = Gate::local_workspaces},
    {.name = "workspace_move",
     .decode = &decoder::with_body<workspaces::MoveArgs, &bodies::workspace_move>},
    {.name = "workspace_organisations",
     .decode = &decoder::task_no_args<&bodies::workspace_organisations>},
    {.name = "workspace_switch",
     .decode = &decoder::with_body<workspaces::SwitchArgs, &bodies::workspace_switch>},
    {.name = "workspaces_list", .decode = &decoder::task_no_args<&bodies::workspaces_list>},
};

}  // namespace api_app::commands::table
