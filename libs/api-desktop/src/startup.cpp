#include "api_desktop/startup.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace api_desktop {

StartupMark StartupMark::from_environment() {
  const char* value = std::getenv("QUENLADE_STARTUP_MARK");
  if (value == nullptr) return {};
  return {std::filesystem::path(std::string(value))};
}

bool automation_from_environment() {
  const char* value = std::getenv("QUENLADE_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

void interactive(const StartupMark& mark) {
  if (!mark.path) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::string text = std::to_string(millis < 0 ? 0 : millis);
  const int fd = ::open(mark.path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::expected<std::filesystem::path, std::string> data_directory() {
  std::filesystem::path base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::unexpected(std::string("unknown path"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  const std::filesystem::path dir = base / identifier;
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected(ec.message());
  // The folder holds the database and the secret file: only its owner may look inside.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(std::string(std::strerror(ENOTDIR)));
  }
  return dir;
}

}  // namespace api_desktop
