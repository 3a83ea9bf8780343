/*
 * Declares the cookie command bodies and the table that ties each command name to a decoder
 * calling its body.
 */
#pragma once
// The commands of the cookie jar.

#include "../row.hpp"
#include "api_app/commands/args/cookies.hpp"

namespace api_app::commands::bodies {

Body cookies_clear(const App& app);
Body cookies_delete(const App& app, cookies::KeyArgs args);
Body cookies_list(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// Only cookies_delete takes arguments, so its decoder is also given the KeyArgs type to read.
inline constexpr Row kCookiesRows[] = {
    {.name = "cookies_clear", .decode = &decoder::task_no_args<&bodies::cookies_clear>},
    {.name = "cookies_delete",
     .decode = &decoder::with_body<cookies::KeyArgs, &bodies::cookies_delete>},
    {.name = "cookies_list", .decode = &decoder::task_no_args<&bodies::cookies_list>},
};

}  // namespace api_app::commands::table
