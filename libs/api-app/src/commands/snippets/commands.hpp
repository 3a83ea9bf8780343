#pragma once
// The commands of code snippets of a request (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/snippet.hpp"

namespace api_app::commands::table {

inline constexpr Row kSnippetsRows[] = {
    {.name = "snippet", .decode = &decoder::not_built<snippet::SnippetArgs>},
    {.name = "snippet_languages", .decode = &decoder::not_built<snippet::LanguagesArgs>},
};

}  // namespace api_app::commands::table
