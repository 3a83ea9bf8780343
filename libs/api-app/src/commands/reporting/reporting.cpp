#include "commands.hpp"

#include "api_app/reporting/usage.hpp"

namespace api_app::commands::bodies {

Body usage_screen(const App& app, reporting::ScreenArgs args) {
  if (app.reporting) app.reporting->tally(true, reporting::screen_name(args.screen));
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
