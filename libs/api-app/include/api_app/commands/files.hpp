#pragma once
// Saved files: what file_save wrote in this process, the name the save dialog suggests, and the
// write itself, which never leaves a half-written file where an old one stood.

#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace api_app::commands::files {

// The destinations written since the process started; never persisted, never shrinks.
class Saved {
 public:
  void add(std::filesystem::path path);
  bool contains(const std::filesystem::path& path) const;

 private:
  mutable std::mutex lock_;
  std::set<std::filesystem::path> paths_;
};

// The last component of `text` read as a path when it is a normal name, else "untitled".
std::string file_name(std::string_view text);

// Writes `bytes` to a temporary file beside `destination` and renames it over the destination,
// so a failure (a full disk, a folder that refuses the new name) removes only the temporary file
// and keeps an old file whole. Failure: "The file could not be saved: {}." with the reason.
// Blocks: run it on the blocking pool.
std::expected<void, std::string> write_file(const std::filesystem::path& destination,
                                            std::string_view bytes);

// The same for the content of an open file, read from its current position to its end through
// an 8 KiB buffer, so a body of any size is saved without loading it.
std::expected<void, std::string> copy_file(const std::filesystem::path& destination, int source);

}  // namespace api_app::commands::files
