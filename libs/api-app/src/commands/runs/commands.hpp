#pragma once
// The commands of collection runs (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/runs.hpp"

namespace api_app::commands::table {

inline constexpr Row kRunsRows[] = {
    {.name = "run_cancel", .decode = &decoder::not_built<runs::IdArgs>},
    {.name = "run_export", .decode = &decoder::not_built<runs::ExportArgs>, .gate = Gate::export_},
    {.name = "run_get", .decode = &decoder::not_built<runs::IdArgs>},
    {.name = "run_result_get", .decode = &decoder::not_built<runs::ResultArgs>},
    {.name = "run_start", .decode = &decoder::not_built<runs::StartArgs>},
    {.name = "runs_list", .decode = &decoder::not_built<runs::ListArgs>},
};

}  // namespace api_app::commands::table
