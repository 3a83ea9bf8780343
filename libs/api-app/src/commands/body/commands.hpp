/*
 * Declares the handlers that read, save and search kept bodies, and lists them in a table. Each
 * row pairs a command's name with a decoder instantiated for that handler and its argument type.
 */
#pragma once
// The commands of kept response bodies.

#include "../row.hpp"
#include "api_app/commands/args/body.hpp"

namespace api_app::commands::bodies {

Body body_read(const App& app, body::ReadArgs args);
Body body_save(const App& app, body::SaveArgs args);
Body body_search(const App& app, body::SearchArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kBodyRows[] = {
    {.name = "body_read", .decode = &decoder::with_body<body::ReadArgs, &bodies::body_read>},
    {.name = "body_save", .decode = &decoder::with_body<body::SaveArgs, &bodies::body_save>},
    {.name = "body_search", .decode = &decoder::with_body<body::SearchArgs, &bodies::body_search>},
};

}  // namespace api_app::commands::table
