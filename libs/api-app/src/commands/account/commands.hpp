/*
 * Declares the bodies of the account and sharing commands and lists them in a table. Each row ties
 * a command's name to a decoder built for one body: with_body for a body that takes an argument
 * struct, task_no_args for one that needs only the app. A new command needs both a declaration and
 * a row.
 */
#pragma once
// The commands of the account and its devices, and of sharing.

#include "../row.hpp"
#include "api_app/commands/args/account.hpp"
#include "api_app/commands/args/sharing.hpp"

namespace api_app::commands::bodies {

Body account_get(const App& app);
Body account_sign_out(const App& app);
Body account_devices(const App& app);
// Arguments come by value so that a coroutine body owns them while it waits; `app` is a reference
// and must outlive the task.
Body account_device_rename(const App& app, account::RenameArgs args);
Body account_device_revoke(const App& app, account::DeviceArgs args);
Body account_sign_in(const App& app, account::SignInArgs args);
Body account_sign_in_finish(const App& app);
Body account_sign_in_cancel(const App& app);
Body sharing_get(const App& app, sharing::GetArgs args);
Body sharing_set(const App& app, sharing::SetArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// The names are in ascending byte order, in which account_device_rename precedes account_devices.
inline constexpr Row kAccountRows[] = {
    {.name = "account_device_rename",
     .decode = &decoder::with_body<account::RenameArgs, &bodies::account_device_rename>},
    {.name = "account_device_revoke",
     .decode = &decoder::with_body<account::DeviceArgs, &bodies::account_device_revoke>},
    {.name = "account_devices", .decode = &decoder::task_no_args<&bodies::account_devices>},
    {.name = "account_get", .decode = &decoder::task_no_args<&bodies::account_get>},
    {.name = "account_sign_in",
     .decode = &decoder::with_body<account::SignInArgs, &bodies::account_sign_in>},
    {.name = "account_sign_in_cancel",
     .decode = &decoder::task_no_args<&bodies::account_sign_in_cancel>},
    {.name = "account_sign_in_finish",
     .decode = &decoder::task_no_args<&bodies::account_sign_in_finish>},
    {.name = "account_sign_out", .decode = &decoder::task_no_args<&bodies::account_sign_out>},
    {.name = "sharing_get", .decode = &decoder::with_body<sharing::GetArgs, &bodies::sharing_get>},
    {.name = "sharing_set", .decode = &decoder::with_body<sharing::SetArgs, &bodies::sharing_set>},
};

}  // namespace api_app::commands::table
