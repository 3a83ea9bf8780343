#pragma once
// The commands of performance runs (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/perf.hpp"

namespace api_app::commands::table {

inline constexpr Row kPerfRows[] = {
    {.name = "perf_cancel", .decode = &decoder::not_built<perf::IdArgs>},
    {.name = "perf_export", .decode = &decoder::not_built<perf::ExportArgs>, .gate = Gate::export_},
    {.name = "perf_get", .decode = &decoder::not_built<perf::IdArgs>},
    {.name = "perf_start", .decode = &decoder::not_built<perf::StartArgs>},
    {.name = "perfs_list", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
