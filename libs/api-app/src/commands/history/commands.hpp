/*
 * Maps the history command names to decoders, each instantiated at compile time with the body
 * function it leads to.
 */
#pragma once
// The commands of the history of sent requests.

#include "../bodies.hpp"
#include "../row.hpp"
#include "api_app/commands/args/history.hpp"

namespace api_app::commands::table {

// history_clear takes no arguments, hence its different decoder; the rows stand in name order.
inline constexpr Row kHistoryRows[] = {
    {.name = "history_clear", .decode = &decoder::task_no_args<&bodies::history_clear>},
    {.name = "history_get", .decode = &decoder::with_body<history::IdArgs, &bodies::history_get>},
    {.name = "history_list",
     .decode = &decoder::with_body<history::ListArgs, &bodies::history_list>},
    {.name = "history_result",
     .decode = &decoder::with_body<history::IdArgs, &bodies::history_result>},
};

}  // namespace api_app::commands::table
