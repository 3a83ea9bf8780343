#pragma once
// The commands of files the user saves or reveals, and the data folder.

#include "../row.hpp"
#include "api_app/commands/args/files.hpp"

namespace api_app::commands::bodies {

Body file_reveal(const App& app, files::RevealArgs args);
// The folder of the database, answered at once.
nlohmann::json data_location(const App& app);
Body file_save(const App& app, files::SaveArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kFilesRows[] = {
    {.name = "data_location", .decode = &decoder::inline_no_args<&bodies::data_location>},
    {.name = "file_reveal", .decode = &decoder::with_body<files::RevealArgs, &bodies::file_reveal>},
    {.name = "file_save", .decode = &decoder::with_body<files::SaveArgs, &bodies::file_save>},
};

}  // namespace api_app::commands::table
