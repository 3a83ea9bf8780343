/*
 * Declares the seven device commands and ties each to the name it is called by. Two of them,
 * approving a device and using a recovery key, have their arguments decoded into a struct first;
 * the other five take only the App.
 */
#pragma once
// The commands of device enrolment, approval, key rotation and recovery keys (devices.cpp).

#include "../row.hpp"
#include "api_app/commands/args/devices.hpp"

namespace api_app::commands::bodies {

Body device_status(const App& app);
Body device_enrol(const App& app);
Body device_pending(const App& app);
Body device_approve(const App& app, devices::ApproveArgs args);
Body device_rotate(const App& app);
Body device_recovery_create(const App& app);
Body device_recovery_use(const App& app, devices::RecoveryArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// The rows are kept in alphabetical order by name. The recovery-use row lists its "key" argument
// under secrets, as that field carries the typed recovery key; an argument renamed in the struct
// must be renamed there too.
inline constexpr Row kDevicesRows[] = {
    {.name = "device_approve",
     .decode = &decoder::with_body<devices::ApproveArgs, &bodies::device_approve>},
    {.name = "device_enrol", .decode = &decoder::task_no_args<&bodies::device_enrol>},
    {.name = "device_pending", .decode = &decoder::task_no_args<&bodies::device_pending>},
    {.name = "device_recovery_create",
     .decode = &decoder::task_no_args<&bodies::device_recovery_create>},
    {.name = "device_recovery_use",
     .decode = &decoder::with_body<devices::RecoveryArgs, &bodies::device_recovery_use>,
     .secrets = {"key"}},
    {.name = "device_rotate", .decode = &decoder::task_no_args<&bodies::device_rotate>},
    {.name = "device_status", .decode = &decoder::task_no_args<&bodies::device_status>},
};

}  // namespace api_app::commands::table
