#pragma once
// Reading the system's proxy settings. On a Linux desktop they come from the environment
// (http_proxy, https_proxy, all_proxy, no_proxy, each lower-case first, then upper-case), else
// from GNOME's org.gnome.system.proxy through `gsettings`, else they are empty. The parsers are
// pure; the commands run under a deadline so a hanging tool costs at most two seconds.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/model/settings.hpp"
#include "api_engine/system_proxy.hpp"

namespace api_engine::system_proxy {

// What a finished command wrote to standard output, and its wait status.
struct CommandOutput {
  std::string out;
  int status = 0;
};

// Runs `argv` (argv[0] a path or a name looked up on PATH) with standard input and error on the
// null device; none when it does not start, fails, or runs past `limit` (it is then killed with
// SIGKILL and reaped).
std::optional<CommandOutput> output_within(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit);

// A source that asks `fetch` at most once per 5 seconds of `now`, handing out copies between.
SystemProxyResolver::Source cached(
    SystemProxyResolver::Source fetch,
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

namespace macos {
// The settings that `scutil --proxy` prints; never fails.
api_core::model::settings::SystemProxy parse_scutil(std::string_view text);
}  // namespace macos

namespace linux_desktop {

// Looks an environment variable up; none when unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// The settings the proxy variables describe; none when none of them is set and not empty.
std::optional<api_core::model::settings::SystemProxy> from_environment(const Environment& env);

// The settings of `gsettings list-recursively org.gnome.system.proxy` output: mode "manual"
// fills the proxies and the bypass list, mode "auto" the auto-config URL (or auto-detection
// when it is empty), anything else gives the empty settings.
api_core::model::settings::SystemProxy parse_gsettings(std::string_view text);

// The environment, else gsettings (2 seconds at most), else the empty settings.
api_core::model::settings::SystemProxy read_settings();

}  // namespace linux_desktop

}  // namespace api_engine::system_proxy
