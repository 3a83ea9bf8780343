#pragma once
// The commands of flows (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/flows.hpp"

namespace api_app::commands::table {

inline constexpr Row kFlowsRows[] = {
    {.name = "flow_cancel", .decode = &decoder::not_built<flows::IdArgs>},
    {.name = "flow_create", .decode = &decoder::not_built<flows::CreateArgs>},
    {.name = "flow_delete", .decode = &decoder::not_built<flows::IdArgs>},
    {.name = "flow_export", .decode = &decoder::not_built<flows::ExportArgs>},
    {.name = "flow_get", .decode = &decoder::not_built<flows::IdArgs>},
    {.name = "flow_result_get", .decode = &decoder::not_built<flows::ResultArgs>},
    {.name = "flow_run", .decode = &decoder::not_built<flows::RunArgs>},
    {.name = "flow_run_get", .decode = &decoder::not_built<flows::IdArgs>},
    {.name = "flow_runs_list", .decode = &decoder::not_built<flows::RunsListArgs>},
    {.name = "flow_update", .decode = &decoder::not_built<flows::UpdateArgs>},
    {.name = "flows_list", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
