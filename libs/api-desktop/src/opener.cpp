/*
 * Opens a web address or an absolute path with an external program and reports whether that
 * program succeeded in time. open_with checks the target through openable before it starts
 * anything, then polls the child until it exits or the limit passes.
 */
#include "api_desktop/opener.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "api_core/text.hpp"
#include "api_core/url.hpp"

extern char** environ;

namespace api_desktop {

bool openable(std::string_view target) {
  // A leading dash could be read as an option by the program.
  if (target.empty() || target.front() == '-') return false;
  // A NUL would cut the path short once it is passed as a C string.
  if (target.front() == '/') return target.find('\0') == std::string_view::npos;
  auto url = api_core::url::Url::parse(target);
  if (!url) return false;
  return (url->scheme() == "http" || url->scheme() == "https") && !url->bare_host().empty();
}

bool open_with(const std::string& program, const std::string& target,
               std::chrono::milliseconds limit) {
  if (!openable(target)) return false;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()),
                        nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A non-zero exit code and death by a signal both count as failure.
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not remain as a zombie.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(pause);
    // Waits 1, 2, 4, 8, 16, 32, then 50 ms between polls.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool open_target(const std::string& target) {
  return open_with(std::string(xdg_open), target, open_limit);
}

}  // namespace api_desktop
