#pragma once
// Hands web addresses and file locations to the desktop through /usr/bin/xdg-open.
//
// Only http and https URLs and absolute paths are handed over, and never a text starting with
// "-", so a target can neither name another kind of handler nor read as an option. The command
// runs without a shell, with the target as its only argument; its wait is bounded.

#include <chrono>
#include <string>
#include <string_view>

#include "api_app/shell.hpp"

namespace api_desktop {

// Whether `target` may be handed to the desktop at all.
bool openable(std::string_view target);

// Runs `program` with `target` as its one argument and answers true exactly when it started and
// exited with status 0 within `limit`; a program still running then is killed and gives false.
bool open_with(const std::string& program, const std::string& target,
               std::chrono::milliseconds limit);

// The desktop's opener with its fixed program and limit.
inline constexpr std::string_view xdg_open = "/usr/bin/xdg-open";
inline constexpr std::chrono::seconds open_limit{20};
bool open_target(const std::string& target);

}  // namespace api_desktop

namespace api_desktop {

// The App's opener on the desktop.
class ShellOpen final : public api_app::UrlOpener {
 public:
  bool open(std::string target) const override { return open_target(target); }
};

}  // namespace api_desktop
