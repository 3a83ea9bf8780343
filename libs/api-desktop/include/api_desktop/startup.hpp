#pragma once
// What the shell settles before the App exists: the application data directory, the start-up
// mark an outside harness reads to time start-up, and whether an outside driver may steer the
// window.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_desktop {

inline constexpr std::string_view identifier = "com.quenlade.desktop";

// The path named by QUENLADE_STARTUP_MARK, taken as raw bytes; none when unset.
struct StartupMark {
  std::optional<std::filesystem::path> path;
  static StartupMark from_environment();
};

// Writes the milliseconds since the Unix epoch into the mark's file, only when the file does not
// exist yet; every failure is dropped.
void interactive(const StartupMark& mark);

// True only when QUENLADE_AUTOMATION is exactly "1". A driver that steers the window reads and
// clicks everything the user can, so nothing else (unset, empty, "true", "yes", " 1") turns it on.
bool automation_from_environment();

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not
// absolute. Created with its parents; the directory itself only its owner may enter (an existing
// one is left as it is). Fails with "unknown path" without a home, or with the file-system error.
std::expected<std::filesystem::path, std::string> data_directory();

// The page's languages as language tags, from the locale names of the environment in order of
// preference ("de_CH.UTF-8" gives "de-CH"): names with an encoding or modifier are skipped, as
// are "C" and "POSIX", which name no language. Never empty: "en-US" when nothing is left. Without
// this a "C" locale reached the page as navigator.language, which Intl refuses as a tag.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names);

}  // namespace api_desktop
