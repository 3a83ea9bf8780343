#include "api_desktop/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api_agent/agent.hpp"
#include "api_app/app.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/commands/tree_rows.hpp"
#include "api_app/reporting/build.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/update/updates.hpp"
#include "api_desktop/build_app.hpp"
#include "api_desktop/dialog.hpp"
#include "api_desktop/events.hpp"
#include "api_desktop/shell.hpp"
#include "api_desktop/startup.hpp"
#include "api_desktop/updater.hpp"
#include "api_host/policy.hpp"
#include "api_host/start.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/spool.hpp"
#include "api_runtime/runtime.hpp"

namespace api_desktop {
namespace {

// Without a render node Mesa draws "GPU" painting on the processor through software GL, which
// keeps the GL context's glyph atlases, path caches and compiled shaders in the web process
// (about 25 MB of an idle window). Skia's own raster painting does the same work more directly and
// keeps none of that; the tiles are still composited, so scrolling stays as it was. With a
// graphics card the painting stays on it.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Runs on the main thread before any page message is handled.
std::expected<std::shared_ptr<const api_app::App>, std::string> setup(Shell& shell,
                                                                      api_runtime::Runtime& rt) {
  auto dir = data_directory();
  if (!dir) return std::unexpected(dir.error());
  // Before the store opens: a fatal error from here on is queued for the next start to offer.
  api_app::reporting::build::install_panic_hook(api_app::reporting::queue::Queue(*dir / "reports"));
  api_app::App built = build_app(*dir, api_host::policy::path, rt);
  // An App in start-up failure gets no save panel, no browser agent and installs nothing.
  if (!built.startup_error) {
    built.dialog = std::make_shared<const dialog::SystemDialog>();
    // Made here, not started: it reads its paired browsers now and listens once agent mode is on.
    built.agent = std::make_shared<const api_agent::Agent>(api_agent::desktop_config(*dir));
    if (auto source = updater::source(updater::build_plugins())) {
      std::error_code ignored;
      auto installation = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
      auto installer = updater::app_installer(*source, installation,
                                              [installation] { updater::exec_installed(installation); });
      built.updates = std::make_shared<api_app::update::Updates>(std::move(*source), std::move(installer));
    }
  }
  auto app = std::make_shared<const api_app::App>(std::move(built));
  // Before the loop draws the window's first frame: a kept light or dark look wins over the
  // desktop's. One setting read from the store just opened, well under a frame.
  if (!app->startup_error) {
    using api_app::commands::settings::Appearance;
    auto kept = rt.block_on(api_app::commands::settings::read_setting<Appearance>(*app, "appearance"));
    if (kept && *kept && (**kept == Appearance::dark || **kept == Appearance::light))
      shell.paint_background(**kept == Appearance::dark);
  }
  // The collections' trees are read while the page loads, before it asks for their first rows.
  (void)rt.spawn(api_app::commands::collections::prepare_trees(app));
  (void)events::forward_app_events(*app, shell.emitter(), rt);
  // After the forwarders, so the page hears the first status of the sync the task starts.
  (void)rt.spawn(api_host::start_reporting(app));
  shell.manage(app);
  return app;
}

}  // namespace

std::expected<int, std::string> run() {
  // WebKit's web process paints its tiles on the GPU from a pool of workers, each with a GL
  // context of its own, and keeps every one's caches while the page is idle (about 20 MB a
  // worker on Mesa's software GL). One page that repaints little needs one worker; painting
  // stays on the GPU. The web process reads this from the environment it inherits, so it is set
  // before any thread or web process starts, and a value the user set is kept.
  setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "1", 0);
  if (!has_render_node()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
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
  // The agent's server holds the App; its connections and sessions end before the runtime.
  if ((*app)->agent) (void)runtime.block_on((*app)->agent->stop());
  // The sync task holds a copy of the App and waits on its store: it ends while the runtime runs.
  (void)runtime.block_on(api_app::sync::stop(**app));
  api_host::finish_reporting(**app);
  // Bodies spooled by this process's sends go with it; a failure leaves them to the system.
  (void)api_engine::transport::spool::clear(api_engine::transport::default_spool_dir());
  return 0;
}

}  // namespace api_desktop
