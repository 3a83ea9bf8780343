#pragma once
// The commands of sending a request and cancelling one.

#include "../bodies.hpp"
#include "../row.hpp"
#include "api_app/commands/args/send.hpp"

namespace api_app::commands::table {

inline constexpr Row kSendRows[] = {
    {.name = "cancel", .decode = &decoder::with_body<send::CancelArgs, &bodies::send_cancel>,
     .paired_browser = true},
    {.name = "send", .decode = &decoder::with_body<send::SendArgs, &bodies::send_request>,
     .paired_browser = true},
};

}  // namespace api_app::commands::table
