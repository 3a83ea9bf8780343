#pragma once
// The commands of code snippets of a request.

#include "../row.hpp"
#include "api_app/commands/args/snippet.hpp"

namespace api_app::commands::bodies {

Body snippet(const App& app, snippet::SnippetArgs args);
Body snippet_languages(const App& app, snippet::LanguagesArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSnippetsRows[] = {
    {.name = "snippet", .decode = &decoder::with_body<snippet::SnippetArgs, &bodies::snippet>},
    {.name = "snippet_languages",
     .decode = &decoder::with_body<snippet::LanguagesArgs, &bodies::snippet_languages>},
};

}  // namespace api_app::commands::table
