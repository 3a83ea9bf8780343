// The front end's development host: the desktop App over a data directory, served to a plain
// browser on the loopback address. Prints the port it listens on as one line and the page's
// address, which carries the door's secret in its fragment, as a second, then serves until
// interrupted.
//
//   quenlade-devhost --data-dir DIR [--port N] [--ui DIR]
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

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/build_app.hpp"
#include "api_host/devhost.hpp"
#include "api_host/policy.hpp"
#include "api_runtime/runtime.hpp"

#ifndef QUENLADE_UI_DIST_DEFAULT
#define QUENLADE_UI_DIST_DEFAULT "ui/dist"
#endif

namespace {

struct Arguments {
  std::filesystem::path data_dir;
  std::uint16_t port = 1421;  // where the page looks when it is told nothing else
  std::filesystem::path ui_dir = QUENLADE_UI_DIST_DEFAULT;
};

int fail(const std::string& text) {
  const std::string line = "quenlade-devhost: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

std::optional<std::string> parse(int argc, char** argv, Arguments& out) {
  bool have_data_dir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return "usage: quenlade-devhost --data-dir DIR [--port N] [--ui DIR]";
    const std::string_view value = argv[++i];
    if (flag == "--data-dir") {
      out.data_dir = std::string(value);
      have_data_dir = true;
    } else if (flag == "--ui") {
      out.ui_dir = std::string(value);
    } else if (flag == "--port") {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return "--port takes a number from 0 to 65535, not " + std::string(value);
      }
      out.port = static_cast<std::uint16_t>(port);
    } else {
      return "unknown option " + std::string(flag);
    }
  }
  if (!have_data_dir || out.data_dir.empty()) return "--data-dir DIR is required";
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and reaches the user as a
  // storage error, instead of the signal ending the process in the middle of a write.
  ::signal(SIGXFSZ, SIG_IGN);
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

  api_runtime::Runtime runtime(4);
  int status = 0;
  {
    // Secrets stay in memory and links open with the system's opener; there is no save panel,
    // so saving a file answers as it does without the desktop.
    api_app::App built = api_host::build_app(
        args.data_dir, api_host::policy::path, runtime,
        api_host::Platform{std::make_shared<api_app::secrets::MemorySecretStore>(),
                           std::make_shared<api_app::BrowserOpen>()});
    auto app = std::make_shared<const api_app::App>(std::move(built));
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
  }
  return status;
}
