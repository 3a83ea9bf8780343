#pragma once
// The report queue: the folder where reports wait, one file per report, until they are sent,
// cleared or age out, and the marker "offer" naming the crash report the front end should offer
// after a crash.
//
// Guarantees:
// - A report file is named by its creation time (nanoseconds, 24 digits) and its id, so byte
//   order of the names is creation order.
// - Writes are atomic (a temporary file, synced, renamed over the target): a reader sees a file
//   whole or not at all. The queue takes no lock and may be used from any thread; a file deleted
//   by one reader simply drops out of another's result.
// - At most 20 report files stay after a push; `list` deletes whatever is older than 30 days, too
//   large, unreadable or fails the report check, so nothing it returns breaks a limit.
// - Only `push` and `set_offer` report failures; everything else swallows file errors.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/reporting/report.hpp"

namespace api_app::reporting::queue {

inline constexpr std::size_t kKeptReports = 20;
inline constexpr std::int64_t kMaxAgeSeconds = 2592000;  // 30 days

struct IoError {
  std::string text;
  const std::string& message() const { return text; }
};

// The report files of `folder`: names that are UTF-8, end with ".json" and do not begin with a
// dot, in ascending order. An unreadable folder gives none.
std::vector<std::filesystem::path> files(const std::filesystem::path& folder);

// Writes `bytes` to `folder`/`name` through a synced temporary file renamed into place; the
// folder (0700) and the file (0600) are created as needed.
std::expected<void, IoError> write_atomic(const std::filesystem::path& folder,
                                          std::string_view name, std::string_view bytes);

class Queue {
 public:
  explicit Queue(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // Writes the report's file, then deletes the oldest files beyond 20. Runs no check: callers
  // push only what `build::fit` returned.
  std::expected<void, IoError> push(const Report& report) const;
  // The kept reports, oldest first, deleting every file that may not be kept at `now`.
  std::vector<Report> list(const api_core::time::OffsetDateTime& now) const;
  std::vector<Report> list() const;
  std::optional<Report> get(const api_core::uuid::Uuid& id) const;
  // Whether a file of that id was deleted.
  bool remove(const api_core::uuid::Uuid& id) const;
  // Deletes every report file; the offer and temporary files stay.
  void clear() const;

  std::expected<void, IoError> set_offer(const api_core::uuid::Uuid& id) const;
  // The offered id, at most once: the marker is deleted before it is read as an id.
  std::optional<api_core::uuid::Uuid> take_offer() const;

 private:
  std::filesystem::path folder_;
};

// The file name of a report: "{created_at nanos, 24 digits}-{id}.json".
std::string file_name(const Report& report);

}  // namespace api_app::reporting::queue
