#pragma once
// An exclusive advisory lock on a file that exists only to carry it, for work that the running
// instances of the application on one data folder must do one at a time. BSD flock semantics: the
// lock belongs to the open file and goes with its descriptor, so it is released when the holder
// ends, however it ends, and two descriptors of one process exclude each other as two processes
// do. The file is created when missing (permissions 0666 before the umask) and never removed.

#include <expected>
#include <filesystem>
#include <string>

namespace api_app {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Waits, without a time limit, until no other descriptor holds the lock; blocks the thread, so
  // tasks call it from the blocking pool. The error is the operating system's text.
  static std::expected<FileLock, std::string> take(const std::filesystem::path& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace api_app
