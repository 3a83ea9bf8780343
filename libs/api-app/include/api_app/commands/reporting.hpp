#pragma once
// What the reporting commands share with the start-up task, the shell's exit and the update
// rollout: the installation's id, the effective choice, the queue folder and one delivery pass.

#include <expected>
#include <memory>
#include <optional>

#include "api_app/commands/settings.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::reporting::queue {
class Queue;
struct IoError;
}  // namespace api_app::reporting::queue
namespace api_app::reporting::sink {
class ReportSink;
}

namespace api_app::commands::reporting {

// The id kept in the setting "installation", made at random and kept the first time it is asked
// for; calls at once all get the one that was kept.
settings::Outcome<api_core::uuid::Uuid> installation(const App& app);

// The stored choice with the managed policy's CrashReports and UsageReports put over it.
settings::Outcome<settings::ReportingChoice> choice(const App& app);

// The "reports" folder beside the database; none for an App whose store has no folder.
std::optional<api_app::reporting::queue::Queue> queue(const App& app);

// The sink of this pass: the hosted service's own intake when the signed-in account is on it,
// otherwise the App's, chosen at start-up. Reports of an account on any other server never go to
// that server.
api_runtime::Future<std::shared_ptr<const api_app::reporting::sink::ReportSink>> intake(
    const App& app);

// One delivery pass: the queued reports of the kinds the choice allows, in batches, until the
// intake asks to be left for later. Fails only when the choice or the installation id cannot be
// read; what the intake answers is not a failure of the pass.
settings::Outcome<void> send_queued(const App& app);

// Queues the session's usage report, when it counted anything. The shell calls it at exit.
std::expected<void, api_app::reporting::queue::IoError> seal_usage(const App& app);

// The task every door starts once its App is built: usage counting as the choice says and one
// delivery pass, then sync for the current workspace, then the browser agent when agent mode is
// on. A step that fails ends silently and the next one runs all the same; an App in its
// start-up failure does nothing at all.
api_runtime::Future<void> start_up(std::shared_ptr<const App> app);

}  // namespace api_app::commands::reporting
