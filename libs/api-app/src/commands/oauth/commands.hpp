/*
 * Declares the handlers that clear and get an OAuth token, and binds each to its command name in a
 * constant table through a decoder made for that handler's argument type.
 */
#pragma once
// The commands of OAuth 2.0 tokens.

#include "../row.hpp"
#include "api_app/commands/args/oauth.hpp"

namespace api_app::commands::bodies {

Body oauth_clear_token(const App& app, oauth::ClearTokenArgs args);
Body oauth_get_token(const App& app, oauth::GetTokenArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kOauthRows[] = {
    {.name = "oauth_clear_token",
     .decode = &decoder::with_body<oauth::ClearTokenArgs, &bodies::oauth_clear_token>},
    {.name = "oauth_get_token",
     .decode = &decoder::with_body<oauth::GetTokenArgs, &bodies::oauth_get_token>},
};

}  // namespace api_app::commands::table
