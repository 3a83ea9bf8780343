#pragma once
// The commands of mock servers (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/mocks.hpp"

namespace api_app::commands::table {

inline constexpr Row kMocksRows[] = {
    {.name = "mock_delete", .decode = &decoder::not_built<mocks::IdArgs>},
    {.name = "mock_get", .decode = &decoder::not_built<mocks::IdArgs>},
    {.name = "mock_start", .decode = &decoder::not_built<mocks::StartArgs>},
    {.name = "mock_stop", .decode = &decoder::not_built<mocks::IdArgs>},
    {.name = "mocks_list", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
