/*
 * Works out the data folder from XDG_DATA_HOME, else from HOME, without creating it.
 */
#include "api_app/paths.hpp"

#include <cstdlib>

namespace api_app::paths {

std::expected<std::filesystem::path, std::string> data_directory(const char* xdg_data_home,
                                                                 const char* home) {
  constexpr const char* APP = "com.quenlade.desktop";
  // A relative value is to be ignored, as the base directory rules say.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home) / APP;
  // HOME must be absolute as well; an empty or relative value is an error. With HOME=/home/a the
  // folder lies under /home/a/.local/share.
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("the home folder is not known (HOME is not set)"));
  return std::filesystem::path(home) / ".local" / "share" / APP;
}

std::expected<std::filesystem::path, std::string> data_directory() {
  return data_directory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace api_app::paths
