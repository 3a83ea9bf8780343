/*
 * Takes a command by name and either refuses it or passes it to the command table. The checks run
 * in a fixed order: the name, the caller, a failed start, then the policy switches, and the first
 * refusal ends the call. The usage tally comes after them, so refused calls are not counted.
 */
#include "api_app/command.hpp"

#include <fmt/format.h>

#include "api_app/commands/table.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/usage.hpp"

namespace api_app {

using error::CommandError;
using error::CommandErrorKind;

std::expected<PendingCommand, CommandError> command(const App& app, std::string_view name,
                                                    nlohmann::json args, Caller caller) {
  const auto index = commands::table::find(name);
  if (!index) return std::unexpected(error::unknown_command(name));

  // Which commands a paired browser may call is decided per command in the table; a refused call
  // is not examined further.
  const commands::table::CommandInfo& info = commands::table::commands()[*index];
  if (caller == Caller::paired_browser && !info.paired_browser) {
    return std::unexpected(CommandError(
        CommandErrorKind::denied,
        fmt::format("Couldn't run {} for a paired browser. Use it in the Quenlade app instead.",
                    name)));
  }

  // After a failed start, the other commands get the stored error as a storage failure.
  // startup_error itself succeeds and returns the text, so the reason can still be shown.
  if (app.startup_error) {
    if (name != "startup_error") {
      return std::unexpected(CommandError(CommandErrorKind::storage, *app.startup_error));
    }
    try {
      nlohmann::json text = *app.startup_error;
      // Writing is where text that is not UTF-8 fails.
      (void)text.dump();
      return PendingCommand::ready(std::move(text));
    } catch (const nlohmann::json::exception& e) {
      // The failure becomes the outcome of a command that was accepted, not a refusal by this
      // function.
      return PendingCommand::ready(std::unexpected(error::result_not_encoded(e.what())));
    }
  }

  // With no policy, both switches count as on.
  const bool export_allowed = !app.policy || app.policy->export_allowed;
  const bool local_workspaces = !app.policy || app.policy->local_workspaces;
  // Each command's row names the switch it is behind.
  if (!export_allowed && info.gate == commands::table::Gate::export_) {
    return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't export. Your organisation turned off exporting on this computer. Ask your IT "
        "administrator if you need it."));
  }
  if (!local_workspaces && info.gate == commands::table::Gate::local_workspaces) {
    return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't make a workspace on this computer. Your organisation turned off local "
        "workspaces here, so keep working in the server's workspace."));
  }

  // Passes the command's name and not its arguments.
  if (app.reporting) app.reporting->tally(false, name);
  return commands::table::dispatch(app, name, std::move(args));
}

}  // namespace api_app
