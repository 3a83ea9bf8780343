#pragma once
// The commands of device enrolment and recovery (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/devices.hpp"

namespace api_app::commands::table {

inline constexpr Row kDevicesRows[] = {
    {.name = "device_approve", .decode = &decoder::not_built<devices::ApproveArgs>},
    {.name = "device_enrol", .decode = &decoder::not_built_no_args},
    {.name = "device_pending", .decode = &decoder::not_built_no_args},
    {.name = "device_recovery_create", .decode = &decoder::not_built_no_args},
    {.name = "device_recovery_use",
     .decode = &decoder::not_built<devices::RecoveryArgs>,
     .secrets = {"key"}},
    {.name = "device_rotate", .decode = &decoder::not_built_no_args},
    {.name = "device_status", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
