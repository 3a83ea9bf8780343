#pragma once
// The bodies of the send and history commands (send/send.cpp, history/history.cpp); their rows
// are in send/commands.hpp and history/commands.hpp. The bodies of the other areas are declared
// beside their rows in <area>/commands.hpp. Parameters are copied into the coroutine frame; the
// App outlives the command.

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::bodies {

using Body = api_runtime::Future<CommandOutcome>;

// Pages of 100 entries unless the caller asks for another size, and never more than 500.
Body history_list(const App& app, history::ListArgs args);
Body history_get(const App& app, history::IdArgs args);
Body history_clear(const App& app);

// One request through the pipeline, recorded in the history.
Body send_request(const App& app, send::SendArgs args);
Body send_cancel(const App& app, send::CancelArgs args);
Body history_result(const App& app, history::IdArgs args);

}  // namespace api_app::commands::bodies
