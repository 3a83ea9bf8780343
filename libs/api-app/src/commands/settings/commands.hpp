#pragma once
// The commands of the settings (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/settings.hpp"

namespace api_app::commands::table {

inline constexpr Row kSettingsRows[] = {
    {.name = "settings_get", .decode = &decoder::not_built_no_args},
    {.name = "settings_set", .decode = &decoder::not_built<settings::SettingsPatch>},
    {.name = "system_proxy", .decode = &decoder::not_built_no_args},
};

}  // namespace api_app::commands::table
