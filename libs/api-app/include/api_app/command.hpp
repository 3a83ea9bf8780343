#pragma once
// The single door into the application: a command name and its JSON arguments, from the front
// end or from a paired browser. The entry checks the name, the start-up state, which commands a
// paired browser may call and the policy's gates, counts the command, and hands it to the
// dispatcher. It never waits: the body runs only when the caller awaits what it gets back.

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"

namespace api_app {

enum class Caller : std::uint8_t {
  front_end,       // the embedded page, through the IPC bridge: every command
  paired_browser,  // through the browser agent: only the commands the table allows it
};

std::expected<PendingCommand, error::CommandError> command(const App& app, std::string_view name,
                                                           nlohmann::json args,
                                                           Caller caller = Caller::front_end);

}  // namespace api_app
