#pragma once
// Where the application keeps its data: "$XDG_DATA_HOME/com.quenlade.desktop", or
// "~/.local/share/com.quenlade.desktop" when XDG_DATA_HOME is unset, empty or not absolute. The
// shell resolves it once and joins "quenlade.db", "secrets.bin", "paired-browsers.json",
// "reports" and "backups" to it.

#include <expected>
#include <filesystem>
#include <string>

namespace api_app::paths {

// `xdg_data_home` and `home` are the environment's values (null when unset); the error names what
// is missing.
std::expected<std::filesystem::path, std::string> data_directory(const char* xdg_data_home,
                                                                 const char* home);
// The same from the process environment.
std::expected<std::filesystem::path, std::string> data_directory();

}  // namespace api_app::paths
