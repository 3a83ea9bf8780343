/*
 * Reads start-up settings from the environment, prepares the data folder, and records when the
 * page became usable. StartupMark::from_environment yields the path that interactive later writes
 * to, and an unset variable makes that call do nothing. data_directory creates the folder it
 * returns, so callers can use it at once, and page_languages turns locale names into language tags
 * for the page.
 */
#include "api_desktop/startup.hpp"

#include <algorithm>
#include <cctype>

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

// Writes the current time in milliseconds since the epoch. Failures are silent, so a bad path
// never disturbs the application.
void interactive(const StartupMark& mark) {
  if (!mark.path) return;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::string text = std::to_string(millis < 0 ? 0 : millis);
  // O_EXCL makes the first call win: once the file exists, later calls fail to open it and the
  // earliest time stays.
  const int fd = ::open(mark.path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string_view rest = text;
  // write may take only part of the text or be interrupted by a signal, so the loop goes on with
  // what is left.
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
  // A relative or empty XDG_DATA_HOME is ignored as if unset. With HOME=/home/me the base is then
  // /home/me/.local/share.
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
  // EEXIST is accepted above for a folder from an earlier run, but a plain file of that name gives
  // it too.
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(std::string(std::strerror(ENOTDIR)));
  }
  return dir;
}

// Keeps the given order and drops repeats: en_GB.UTF-8, en_GB, en, C gives en-GB, en. The result
// is never empty.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (name.find_first_of(".@") != std::string::npos) continue;
    // A tag is letters and digits in parts of one to eight, joined by hyphens.
    std::string tag = name;
    std::replace(tag.begin(), tag.end(), '_', '-');
    bool valid = true;
    std::size_t part = 0;
    for (char c : tag) {
      if (c == '-') {
        // part counts the characters since the last hyphen, so a leading or doubled hyphen fails
        // here and a trailing one fails after the loop.
        valid = valid && part > 0;
        part = 0;
      } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 && part < 8) {
        ++part;
      } else {
        valid = false;
      }
    }
    if (!valid || part == 0) continue;
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  if (out.empty()) out.emplace_back("en-US");
  return out;
}

}  // namespace api_desktop
