#pragma once
// The commands of importing documents: preview what a text brings, store it as a collection (new,
// or a folder of one), or store a Postman environment file as an environment.

#include "../row.hpp"
#include "api_app/commands/args/import.hpp"

namespace api_app::commands::bodies {

Body import_commit(const App& app, import::ImportArgs args);
Body import_environment(const App& app, import::EnvironmentArgs args);
Body import_preview(const App& app, import::ImportArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kImportRows[] = {
    {.name = "import_commit",
     .decode = &decoder::with_body<import::ImportArgs, &bodies::import_commit>},
    {.name = "import_environment",
     .decode = &decoder::with_body<import::EnvironmentArgs, &bodies::import_environment>},
    {.name = "import_preview",
     .decode = &decoder::with_body<import::ImportArgs, &bodies::import_preview>},
};

}  // namespace api_app::commands::table
