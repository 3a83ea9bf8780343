#pragma once
// The commands of searching collections and history.

#include "../row.hpp"
#include "api_app/commands/args/search.hpp"

namespace api_app::commands::bodies {

Body search(const App& app, search::Args args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSearchRows[] = {
    {.name = "search", .decode = &decoder::with_body<search::Args, &bodies::search>},
};

}  // namespace api_app::commands::table
