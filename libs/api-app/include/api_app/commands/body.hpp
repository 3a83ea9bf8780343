#pragma once
// Kept response bodies: the spool files of the last eight sends whose bodies were too large to
// show whole, kept under their history ids so that the user can page through them, search them
// and save them. Reading and searching work on the file in bounded pieces, so memory stays near
// 1 MiB whatever the body's size.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_app/commands/args.hpp"
#include "api_app/error.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::body {

// Kind not_found, "This body is no longer kept. Send the request again to read it.".
error::CommandError not_kept();

struct Kept {
  std::filesystem::path path;
  // The spooled body's in-memory head as the transport gave it.
  std::vector<std::uint8_t> preview;
  std::uint64_t len = 0;
};

class Bodies {
 public:
  static constexpr std::size_t kLimit = 8;

  Bodies() = default;
  Bodies(const Bodies&) = delete;
  Bodies& operator=(const Bodies&) = delete;
  // Deletes every kept file, oldest first; failures are ignored.
  ~Bodies();

  // Appends the entry, then deletes the oldest entries and their files while more than eight
  // are held. An id already held is not looked for.
  void keep(api_core::uuid::Uuid id, Kept entry);
  // The oldest entry with that id, copied; `not_kept()` when there is none.
  std::expected<Kept, error::CommandError> get(api_core::uuid::Uuid id) const;

 private:
  mutable std::mutex lock_;
  std::deque<std::pair<api_core::uuid::Uuid, Kept>> entries_;
};

// An open kept file, read by position; closes on release.
class BodyFile {
 public:
  explicit BodyFile(int fd) : fd_(fd) {}
  BodyFile(BodyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  BodyFile& operator=(BodyFile&& other) noexcept;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens for reading: a missing file is `not_kept()`; any other failure is kind storage, "The
// body could not be read: {}." with the system's reason.
std::expected<BodyFile, error::CommandError> open(const std::filesystem::path& path);

struct Page {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size = 0;
};

// One page of at most 1 MiB (plus the rest of its last line, up to 4 KiB), starting and ending on
// line or character boundaries as `align` asks. Blocks: run it on the blocking pool.
std::expected<Page, error::CommandError> read_page(const std::filesystem::path& path,
                                                   std::uint64_t offset, std::uint64_t length,
                                                   Align align);

struct Found {
  std::uint64_t count = 0;
  // The first 1 000 match offsets, increasing.
  std::vector<std::uint64_t> offsets;
};

inline constexpr std::size_t kListedOffsets = 1000;
inline constexpr std::size_t kSearchRead = 1'048'576;

// Non-overlapping matches of `query`, ASCII letters compared without case, read in pieces of
// 1 MiB so that a match across two pieces is found once. `query` is not empty. Blocks.
std::expected<Found, error::CommandError> search_file(const std::filesystem::path& path,
                                                      std::string_view query);

}  // namespace api_app::commands::body
