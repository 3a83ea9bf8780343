#include "api_app/commands/reporting.hpp"

#include "api_app/app.hpp"
#include "api_app/commands/agent.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_app/sync/engine.hpp"

namespace api_app::commands::reporting {

api_runtime::Future<void> start_up(std::shared_ptr<const App> app) {
  if (!app || app->startup_error) co_return;
  auto choosing = choice(*app);
  auto chosen = co_await std::move(choosing);
  // A choice that cannot be read counts nothing and sends nothing; sync and the agent still start.
  if (chosen) {
    if (app->reporting) app->reporting->count_usage(chosen->usage);
    auto sending = send_queued(*app);
    (void)co_await std::move(sending);
  }
  auto following = ::api_app::sync::follow(*app);
  co_await std::move(following);
  auto starting = agent::start_if_on(std::move(app));
  co_await std::move(starting);
}

}  // namespace api_app::commands::reporting
