#include "api_core/limits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace api_core::limits {
namespace {

// Owns a descriptor so that every way out of the read closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// 16777216 -> "16 MB", 1572864 -> "1536 KiB", 1536 -> "1536 bytes".
std::string limit_text(std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("{} MB", limit / kMiB);
  if (limit < 1024 || limit % 1024 != 0) return fmt::format("{} bytes", limit);
  return fmt::format("{} KiB", limit / 1024);
}

std::string path_text(const std::filesystem::path& path) {
  return text::decode_lossy(path.native());
}

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::string TooLarge::message() const {
  struct Describe {
    std::string operator()(const Exceeded& e) const {
      return fmt::format("{}: the file is larger than the {} limit", path_text(e.path),
                         limit_text(e.limit));
    }
    std::string operator()(const Io& e) const {
      return fmt::format("{}: {}", path_text(e.path), e.error.message());
    }
    std::string operator()(const NotUtf8& e) const {
      return fmt::format("{} is not valid UTF-8: {}", path_text(e.path), e.error.message());
    }
  };
  return std::visit(Describe{}, static_cast<const variant&>(*this));
}

namespace {

// The file's bytes into `Bytes` (a byte vector or a string), up to the cap. Room for the size the
// file has now is made at once, so a large file is read without regrowing and copying.
template <class Bytes>
std::expected<Bytes, TooLarge> read_into(const std::filesystem::path& path, std::uint64_t cap) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(Io{path, last_error()});
  const Fd fd(raw);

  // One byte past the cap is enough to know the file is too large.
  const std::uint64_t wanted = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(wanted, std::numeric_limits<std::size_t>::max()));

  Bytes bytes;
  if (struct stat info {}; ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // One more than its size, so the read that finds the end needs no further room.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit)));
  }
  for (;;) {
    if (bytes.size() >= limit) break;
    const std::size_t room = std::min(std::max(kChunk, bytes.capacity() - bytes.size()), limit - bytes.size());
    if (bytes.capacity() - bytes.size() < room) {
      // Geometric growth, but never past what the cap allows.
      const std::size_t grown = std::max(bytes.size() + room, bytes.capacity() * 2);
      bytes.reserve(std::min(grown, limit));
    }
    const std::size_t before = bytes.size();
    bytes.resize(before + room);
    ssize_t got = 0;
    do {
      got = ::read(fd.get(), reinterpret_cast<char*>(bytes.data()) + before, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(Io{path, last_error()});
    bytes.resize(before + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (bytes.size() > cap) return std::unexpected(Exceeded{path, cap});
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TooLarge> read_capped(const std::filesystem::path& path,
                                                               std::uint64_t cap) {
  return read_into<std::vector<std::uint8_t>>(path, cap);
}

std::expected<std::string, TooLarge> read_capped_to_string(const std::filesystem::path& path,
                                                           std::uint64_t cap) {
  auto text = read_into<std::string>(path, cap);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto valid = text::validate_utf8(*text); !valid) {
    return std::unexpected(NotUtf8{path, std::vector<std::uint8_t>(text->begin(), text->end()), valid.error()});
  }
  return text;
}

}  // namespace api_core::limits
