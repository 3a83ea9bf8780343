#pragma once
// The commands of the settings.

#include "../row.hpp"
#include "api_app/commands/args/settings.hpp"

namespace api_app::commands::bodies {

Body settings_get(const App& app);
// Validates the whole patch first, so one bad member writes nothing; then writes the changed
// keys in a fixed order and trims the history to new limits.
Body settings_set(const App& app, settings::SettingsPatch patch);
Body system_proxy(const App& app);
// Hand the data folder, or the download page, to the URL opener; null whatever it answers.
Body data_reveal(const App& app);
Body downloads_open(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSettingsRows[] = {
    {.name = "data_reveal", .decode = &decoder::task_no_args<&bodies::data_reveal>},
    {.name = "downloads_open", .decode = &decoder::task_no_args<&bodies::downloads_open>},
    {.name = "settings_get", .decode = &decoder::task_no_args<&bodies::settings_get>},
    {.name = "settings_set",
     .decode = &decoder::with_body<settings::SettingsPatch, &bodies::settings_set>},
    {.name = "system_proxy", .decode = &decoder::task_no_args<&bodies::system_proxy>},
};

}  // namespace api_app::commands::table
