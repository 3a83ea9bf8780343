/*
 * Holds an exclusive flock on a file for as long as the object lives; closing the descriptor
 * releases it.
 */
#include "api_app/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace api_app {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLock, std::string> FileLock::take(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  FileLock held(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal may interrupt the wait, which then starts again. On other errors the destructor of
    // held closes the descriptor.
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
  return held;
}

}  // namespace api_app
