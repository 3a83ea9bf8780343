// The front end's development host: the desktop App over a data directory, served to a plain
// browser on the loopback address. Prints the port it listens on as one line and the page's
// address, which carries the door's secret in its fragment, as a second, then serves until
// interrupted.
//
//   quenlade-devhost --data-dir DIR [--port N] [--ui DIR] [--agent-ports N,N,...]
//                    [--update-base URL --update-key KEY [--update-installation DIR]]
//
// The browser agent is made as the desktop application makes it, over the same data directory;
// it listens only while agent mode is on. `--agent-ports` replaces its candidate ports (0 lets
// the system choose one).
//
// With an update server's base address and its key (the Base64 text of the minisign public-key
// file, as a build is configured with) the App checks that server for updates. It installs them
// only with `--update-installation`: an offered update then replaces DIR as it would replace the
// desktop application's folder, and where the application would start the new version the host
// prints the line "restart: DIR" and serves on.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_agent/agent.hpp"
#include "api_app/app.hpp"
#include "api_app/commands/tree_rows.hpp"
#include "api_app/reporting/build.hpp"
#include "api_app/update/updates.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/sync/engine.hpp"
#include "api_desktop/updater.hpp"
#include "api_host/build_app.hpp"
#include "api_host/devhost.hpp"
#include "api_host/policy.hpp"
#include "api_host/start.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"

#ifndef QUENLADE_UI_DIST_DEFAULT
#define QUENLADE_UI_DIST_DEFAULT "ui/dist"
#endif

namespace {

struct Arguments {
  std::filesystem::path data_dir;
  std::uint16_t port = 1421;  // where the page looks when it is told nothing else
  std::filesystem::path ui_dir = QUENLADE_UI_DIST_DEFAULT;
  std::vector<std::uint16_t> agent_ports{std::begin(api_agent::kPorts), std::end(api_agent::kPorts)};
  std::optional<std::string> update_base;
  std::optional<std::string> update_key;
  std::optional<std::filesystem::path> update_installation;
};

constexpr std::string_view kUsage =
    "usage: quenlade-devhost --data-dir DIR [--port N] [--ui DIR] [--agent-ports N,N,...] "
    "[--update-base URL --update-key KEY [--update-installation DIR]]";

std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

int fail(const std::string& text) {
  const std::string line = "quenlade-devhost: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

std::optional<std::string> parse(int argc, char** argv, Arguments& out) {
  bool have_data_dir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::string(kUsage);
    const std::string_view value = argv[++i];
    if (flag == "--data-dir") {
      out.data_dir = std::string(value);
      have_data_dir = true;
    } else if (flag == "--ui") {
      out.ui_dir = std::string(value);
    } else if (flag == "--update-base") {
      out.update_base = std::string(value);
    } else if (flag == "--update-key") {
      out.update_key = std::string(value);
    } else if (flag == "--update-installation") {
      if (value.empty()) return "--update-installation takes a folder";
      out.update_installation = std::string(value);
    } else if (flag == "--port") {
      auto port = port_number(value);
      if (!port) return "--port takes a number from 0 to 65535, not " + std::string(value);
      out.port = *port;
    } else if (flag == "--agent-ports") {
      out.agent_ports.clear();
      for (std::string_view rest = value; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        auto port = port_number(rest.substr(0, comma));
        if (!port) {
          return "--agent-ports takes numbers from 0 to 65535 separated by commas, not " +
                 std::string(value);
        }
        out.agent_ports.push_back(*port);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    } else {
      return "unknown option " + std::string(flag);
    }
  }
  if (!have_data_dir || out.data_dir.empty()) return "--data-dir DIR is required";
  if (out.update_base.has_value() != out.update_key.has_value()) {
    return "--update-base and --update-key go together";
  }
  if (out.update_installation && !out.update_base) {
    return "--update-installation needs --update-base and --update-key";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and reaches the user as a
  // storage error, instead of the signal ending the process in the middle of a write.
  ::signal(SIGXFSZ, SIG_IGN);
  api_runtime::limit_kept_memory();
  Arguments args;
  if (auto bad = parse(argc, argv, args)) return fail(*bad);

  // The runtime's threads inherit this mask, so only the wait below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::error_code ec;
  if (args.data_dir.has_parent_path())
    std::filesystem::create_directories(args.data_dir.parent_path(), ec);
  // The folder holds the database: only its owner may look inside.
  if (::mkdir(args.data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(args.data_dir.string() + " could not be created: " + std::strerror(errno));
  }
  if (!std::filesystem::is_directory(args.data_dir, ec)) {
    return fail(args.data_dir.string() + " is not a folder");
  }

  // From here a fatal error queues its crash report for the next start to offer.
  api_app::reporting::build::install_panic_hook(
      api_app::reporting::queue::Queue(args.data_dir / "reports"));
  api_runtime::Runtime runtime(4);
  int status = 0;
  {
    // Secrets stay in memory and links open with the system's opener; there is no save panel,
    // so saving a file answers as it does without the desktop.
    api_app::App built = api_host::build_app(
        args.data_dir, api_host::policy::path, runtime,
        api_host::Platform{std::make_shared<api_app::secrets::MemorySecretStore>(),
                           std::make_shared<api_app::BrowserOpen>()});
    std::shared_ptr<const api_agent::Agent> agent;
    if (!built.startup_error) {
      api_agent::Config config = api_agent::desktop_config(args.data_dir);
      config.ports = args.agent_ports;
      agent = std::make_shared<const api_agent::Agent>(std::move(config));
      built.agent = agent;
    }
    if (args.update_base && !built.startup_error) {
      auto key = api_app::update::Key::create(*args.update_key);
      if (!key) return fail("--update-key: " + key.error());
      api_app::update::Source source{*args.update_base, std::move(*key)};
      std::shared_ptr<const api_app::update::Installer> installer =
          std::make_shared<api_app::update::NoInstaller>();
      if (args.update_installation) {
        // The installer stages the new version in the folder's parent, which a bare relative
        // name leaves empty.
        const std::filesystem::path installation = std::filesystem::absolute(*args.update_installation);
        installer = api_desktop::updater::app_installer(source, installation, [installation] {
          const std::string line = "restart: " + installation.string() + "\n";
          std::fwrite(line.data(), 1, line.size(), stdout);
          std::fflush(stdout);
        });
      }
      built.updates = std::make_shared<api_app::update::Updates>(std::move(source), std::move(installer));
    }
    auto app = std::make_shared<const api_app::App>(std::move(built));
    // The collections' trees are read while the page loads, before it asks for their first rows.
    (void)runtime.spawn(api_app::commands::collections::prepare_trees(app));
    // Agent mode left on is taken up again by the start-up task, as in the desktop application.
    (void)runtime.spawn(api_host::start_reporting(app));
    auto server = api_host::devhost::Server::start(
        runtime, app, api_host::devhost::Server::Options{args.port, args.ui_dir, {}});
    if (!server) {
      status = fail(server.error());
    } else {
      const std::string address = (*server)->page_address();
      std::printf("%u\n%s\n", static_cast<unsigned>((*server)->port()), address.c_str());
      std::fflush(stdout);
      int received = 0;
      sigwait(&stop_signals, &received);
    }
    // The agent's server holds the App; its connections and sessions end before the runtime.
    if (agent) (void)runtime.block_on(agent->stop());
    // The sync task holds a copy of the App and waits on its store: it ends while the runtime runs.
    (void)runtime.block_on(api_app::sync::stop(*app));
    api_host::finish_reporting(*app);
  }
  return status;
}
