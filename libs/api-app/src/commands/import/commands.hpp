#pragma once
// The commands of importing documents (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/import.hpp"

namespace api_app::commands::table {

inline constexpr Row kImportRows[] = {
    {.name = "import_commit", .decode = &decoder::not_built<import::ImportArgs>},
    {.name = "import_environment", .decode = &decoder::not_built<import::EnvironmentArgs>},
    {.name = "import_preview", .decode = &decoder::not_built<import::ImportArgs>},
};

}  // namespace api_app::commands::table
