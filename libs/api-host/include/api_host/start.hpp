#pragma once
// The work every door starts once the App is built, and the work it does when it ends.

#include <memory>

#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_host {

// The start-up task: turns usage counting on or off by the effective choice and runs one
// delivery pass of the queued reports, then has sync follow the workspace in use, then starts the
// browser agent when agent mode is on. Nothing of it fails the application or shows anything; an
// App in its start-up failure does nothing at all. Spawned after the event forwarders exist, so
// the page hears sync's first status.
api_runtime::Future<void> start_reporting(std::shared_ptr<const api_app::App> app);

// At exit: queues the session's usage report; a failure loses only that report.
void finish_reporting(const api_app::App& app);

}  // namespace api_host
