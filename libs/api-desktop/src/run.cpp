#include "api_desktop/run.hpp"

#include <cstdio>
#include <memory>

#include "api_app/app.hpp"
#include "api_desktop/build_app.hpp"
#include "api_desktop/dialog.hpp"
#include "api_desktop/events.hpp"
#include "api_desktop/shell.hpp"
#include "api_desktop/startup.hpp"
#include "api_host/policy.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/spool.hpp"
#include "api_runtime/runtime.hpp"

namespace api_desktop {
namespace {

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Runs on the main thread before any page message is handled.
std::expected<std::shared_ptr<const api_app::App>, std::string> setup(Shell& shell,
                                                                      api_runtime::Runtime& rt) {
  auto dir = data_directory();
  if (!dir) return std::unexpected(dir.error());
  api_app::App built = build_app(*dir, api_host::policy::path, rt);
  // An App in start-up failure gets no save panel.
  if (!built.startup_error) built.dialog = std::make_shared<const dialog::SystemDialog>();
  auto app = std::make_shared<const api_app::App>(std::move(built));
  (void)events::forward_app_events(*app, shell.emitter(), rt);
  shell.manage(app);
  return app;
}

}  // namespace

std::expected<int, std::string> run() {
  api_runtime::Runtime runtime(4);
  Shell::Options options;
  options.mark = StartupMark::from_environment();
  options.automation = automation_from_environment();
  auto shell = Shell::open(runtime, std::move(options));
  if (!shell) return std::unexpected(shell.error());
  auto app = setup(**shell, runtime);
  if (!app) {
    write_line("Failed to setup app: error encountered during setup hook: " + app.error());
    return 1;
  }
  (*shell)->run();
  // Bodies spooled by this process's sends go with it; a failure leaves them to the system.
  (void)api_engine::transport::spool::clear(api_engine::transport::default_spool_dir());
  return 0;
}

}  // namespace api_desktop
