#pragma once
// Puts a downloaded update in place: the tar.gz is unpacked into a private folder beside the
// installation and then swapped in by renames, so the installation is always either the old
// version or the new one, never a mix.
//
// The archive is refused whole when any entry has an absolute name or a ".." component, is a
// device, FIFO, socket or hard link, or is a symbolic link whose target leaves the archive.

#include <expected>
#include <filesystem>
#include <string>

namespace api_desktop::updater {

// Unpacks `archive` into a new folder next to `installation` and answers that folder. On failure
// nothing is left behind.
std::expected<std::filesystem::path, std::string> extract_beside(
    const std::filesystem::path& archive, const std::filesystem::path& installation);

// Replaces `installation` with `staged` (a folder in the same parent). On failure the old
// installation stays where it was and `staged` is removed.
std::expected<void, std::string> swap_in(const std::filesystem::path& staged,
                                         const std::filesystem::path& installation);

}  // namespace api_desktop::updater
