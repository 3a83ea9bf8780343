#pragma once
// The commands of the account, its devices and sharing (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/account.hpp"
#include "api_app/commands/args/sharing.hpp"

namespace api_app::commands::table {

inline constexpr Row kAccountRows[] = {
    {.name = "account_device_rename", .decode = &decoder::not_built<account::RenameArgs>},
    {.name = "account_device_revoke", .decode = &decoder::not_built<account::DeviceArgs>},
    {.name = "account_devices", .decode = &decoder::not_built_no_args},
    {.name = "account_get", .decode = &decoder::not_built_no_args},
    {.name = "account_sign_in", .decode = &decoder::not_built<account::SignInArgs>},
    {.name = "account_sign_in_cancel", .decode = &decoder::not_built_no_args},
    {.name = "account_sign_in_finish", .decode = &decoder::not_built_no_args},
    {.name = "account_sign_out", .decode = &decoder::not_built_no_args},
    {.name = "sharing_get", .decode = &decoder::not_built<sharing::GetArgs>},
    {.name = "sharing_set", .decode = &decoder::not_built<sharing::SetArgs>},
};

}  // namespace api_app::commands::table
