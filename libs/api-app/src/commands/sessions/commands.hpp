#pragma once
// The commands of streaming sessions (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/session.hpp"

namespace api_app::commands::table {

inline constexpr Row kSessionsRows[] = {
    {.name = "session_close", .decode = &decoder::not_built<session::IdArgs>},
    {.name = "session_close_all", .decode = &decoder::not_built_no_args},
    {.name = "session_end_stream", .decode = &decoder::not_built<session::IdArgs>},
    {.name = "session_open", .decode = &decoder::not_built<session::OpenArgs>},
    {.name = "session_send", .decode = &decoder::not_built<session::SendMessageArgs>},
    {.name = "session_subscribe", .decode = &decoder::not_built<session::SubscribeArgs>},
    {.name = "session_unsubscribe", .decode = &decoder::not_built<session::UnsubscribeArgs>},
};

}  // namespace api_app::commands::table
