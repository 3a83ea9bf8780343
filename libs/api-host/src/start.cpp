/*
 * Wraps two reporting steps for the host: a coroutine that finishes when start-up does, and a
 * direct call that seals usage, discarding its result.
 */
#include "api_host/start.hpp"

#include "api_app/app.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/reporting/queue.hpp"

namespace api_host {

api_runtime::Future<void> start_reporting(std::shared_ptr<const api_app::App> app) {
  auto starting = api_app::commands::reporting::start_up(std::move(app));
  co_await std::move(starting);
}

void finish_reporting(const api_app::App& app) {
  (void)api_app::commands::reporting::seal_usage(app);
}

}  // namespace api_host
