#pragma once
// The commands of updates (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/update.hpp"

namespace api_app::commands::table {

inline constexpr Row kUpdateRows[] = {
    {.name = "update_check", .decode = &decoder::not_built_no_args},
    {.name = "update_checks_set", .decode = &decoder::not_built<update::ChecksArgs>},
    {.name = "update_get", .decode = &decoder::not_built_no_args},
    {.name = "update_install", .decode = &decoder::not_built<update::InstallArgs>},
    {.name = "update_set", .decode = &decoder::not_built<update::ChannelArgs>},
};

}  // namespace api_app::commands::table
