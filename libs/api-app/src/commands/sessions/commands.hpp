/*
 * Ties the names of the live-session commands to their bodies. The table at the end holds one row
 * per command, pairing its name with a decoder instantiated for the body and, where there are any,
 * its argument type. A call goes from the name to its row, through the decoder and into the body
 * together with the App. session_close_all takes nothing beyond the App, so its row uses
 * task_no_args where the others use with_body.
 */
#pragma once
// The commands of live sessions; their bodies are in session/commands.cpp.

#include "../row.hpp"
#include "api_app/commands/args/session.hpp"

namespace api_app::commands::bodies {

Body session_open(const App& app, session::OpenArgs args);
Body session_send(const App& app, session::SendMessageArgs args);
Body session_subscribe(const App& app, session::SubscribeArgs args);
Body session_unsubscribe(const App& app, session::UnsubscribeArgs args);
Body session_end_stream(const App& app, session::IdArgs args);
Body session_close(const App& app, session::IdArgs args);
Body session_close_all(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// The rows stand in alphabetical order of name, and each sets paired_browser. Being inline, the
// table is one object however many sources include this header.
inline constexpr Row kSessionsRows[] = {
    {.name = "session_close",
     .decode = &decoder::with_body<session::IdArgs, &bodies::session_close>,
     .paired_browser = true},
    {.name = "session_close_all", .decode = &decoder::task_no_args<&bodies::session_close_all>,
     .paired_browser = true},
    {.name = "session_end_stream",
     .decode = &decoder::with_body<session::IdArgs, &bodies::session_end_stream>,
     .paired_browser = true},
    {.name = "session_open",
     .decode = &decoder::with_body<session::OpenArgs, &bodies::session_open>,
     .paired_browser = true},
    {.name = "session_send",
     .decode = &decoder::with_body<session::SendMessageArgs, &bodies::session_send>,
     .paired_browser = true},
    {.name = "session_subscribe",
     .decode = &decoder::with_body<session::SubscribeArgs, &bodies::session_subscribe>,
     .paired_browser = true},
    {.name = "session_unsubscribe",
     .decode = &decoder::with_body<session::UnsubscribeArgs, &bodies::session_unsubscribe>,
     .paired_browser = true},
};

}  // namespace api_app::commands::table
