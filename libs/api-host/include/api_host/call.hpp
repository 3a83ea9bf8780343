#pragma once
// The one way every door runs a command: the App's command entry checks the name, the gates and
// the arguments, the command runs, and its result is written as compact JSON text. Each door
// (the shell's script messages, a loopback host's HTTP requests) decodes its own envelope into a
// name and JSON arguments first, and turns what comes back into the answer its transport carries.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api_app/command.hpp"
#include "api_app/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_host::call {

// Why a command gave no result text.
struct Failure {
  // The entry's or the command's error; for a result the JSON writer refused, the
  // "result not encoded" error made of the writer's text.
  api_app::error::CommandError error;
  // Set when the command's result was there but could not be written: the writer's own text.
  std::optional<std::string> encoder_text;
};

// The command's result as compact JSON text, or why there is none.
using Answer = std::expected<std::string, Failure>;

// Runs the command `name` of `app` with `args`, on behalf of `caller`, and gives its outcome as
// the command gave it, for a door that writes the result itself (the browser agent). A failure
// is offered to the App's recent errors first. `app` is held until the command has finished.
api_runtime::Future<api_app::CommandOutcome> outcome(std::shared_ptr<const api_app::App> app,
                                                     std::string name, nlohmann::json args,
                                                     api_app::Caller caller);

// As `outcome`, with the result written as compact JSON text; a result that cannot be written is
// a failure, recorded the same way.
api_runtime::Future<Answer> run(std::shared_ptr<const api_app::App> app, std::string name,
                                nlohmann::json args,
                                api_app::Caller caller = api_app::Caller::front_end);

// The HTTP status a loopback door answers a command's failure of `kind` with. The doors differ
// only where an update is required, which each answers with its own `update_required` status.
unsigned status_of(api_app::error::CommandErrorKind kind, unsigned update_required);

}  // namespace api_host::call
