/*
 * Opens a web address or an existing local path with the desktop's opener and reports whether that
 * worked. open_blocking moves the work to a blocking thread, where openable_target must accept the
 * target before the opener sees it.
 */
#include "api_app/shell.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "api_app/app.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_runtime/runtime.hpp"

extern char** environ;

namespace api_app {

namespace {
constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
}  // namespace

bool BrowserOpen::open(std::string target) const {
  // A leading dash would be read as an option, and a NUL would cut the argument short.
  if (target.empty() || target.front() == '-' || target.find('\0') != std::string::npos) {
    return false;
  }
  char* argv[] = {const_cast<char*>(kXdgOpen), target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, kXdgOpen, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    // A signal can interrupt the wait, so EINTR tries again; other errors give up.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openable_target(std::string_view target) {
  if (target.empty() || target.front() == '-') return false;
  const std::string lower = api_core::text::ascii_lower(target.substr(0, 8));
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    auto url = api_core::url::Url::parse(target);
    return url && (url->scheme() == "http" || url->scheme() == "https");
  }
  if (target.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path(target);
  if (!path.is_absolute()) return false;
  std::error_code ec;
  // status follows symbolic links, so a link counts as what it points to; devices, sockets and
  // missing paths are refused.
  const auto status = std::filesystem::status(path, ec);
  return !ec && (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status));
}

api_runtime::Future<bool> open_blocking(std::string target, const App& app) {
  std::shared_ptr<const UrlOpener> opener = app.opener;
  if (!opener) co_return false;
  auto job = [opener, target = std::move(target)]() mutable -> bool {
    // Exceptions in the check or the opener become false here, so a system_error caught further
    // down doesn't come from them.
    try {
      // The file check reads the disk, so it runs in the job too.
      if (!openable_target(target)) return false;
      return opener->open(std::move(target));
    } catch (...) {
      return false;
    }
  };
  bool answer = false;
  try {
    auto op = api_runtime::spawn_blocking(std::move(job));
    answer = co_await std::move(op);
  } catch (const boost::system::system_error&) {
    throw;  // cancellation of the caller unwinds it as usual
  } catch (...) {
    answer = false;
  }
  co_return answer;
}

}  // namespace api_app
