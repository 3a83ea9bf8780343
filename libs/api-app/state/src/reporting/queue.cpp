/*
 * Keeps reports as one JSON file each in a folder and lends them back oldest first. A new report
 * goes through a temporary file and a rename, after which the oldest files beyond the limit are
 * deleted. Reading is also the cleanup: listing deletes whatever is too old, unreadable or no
 * longer passes the report's own check, and lookup by id runs through that same listing. A small
 * file named "offer" beside the reports holds one report id, and taking it uses it up. Nothing is
 * cached in memory, so the folder is the whole state.
 */
#include "api_app/reporting/queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "api_core/limits.hpp"
#include "api_core/text.hpp"

namespace api_app::reporting::queue {

namespace fs = std::filesystem;

namespace {

// The caller must pass errno before another call can change it, because the text is made from the
// number given here.
IoError queue_errno(int error) {
  return IoError{std::strerror(error)};
}
IoError queue_error(const std::error_code& error) {
  return IoError{error.message()};
}

// Walks the text one sequence at a time: the lead byte gives the length n, then n - 1 bytes of the
// form 10xxxxxx must follow. For E2 82 AC, E2 >> 4 is 0xE, so n is 3, and both followers masked
// with 0xC0 give 0x80. Empty text is valid.
bool queue_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // Covers a stray continuation byte as well as a sequence cut off by the end of the text, so
    // the loop below can't read past it.
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// For cleanup where failure changes nothing for the caller; a file that is already gone is fine
// too.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes every byte, retrying interrupted writes.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  // A write may take fewer bytes than asked, so the view shrinks by what was taken until it is
  // empty. Empty input succeeds without a write.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(queue_errno(errno));
    }
    // Zero bytes taken from a non-empty buffer is no progress, and going round again could loop
    // for ever.
    if (n == 0) return std::unexpected(IoError{"failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> sync_fully(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(queue_errno(errno));
  }
  return {};
}

// Creates the folder and every missing parent owner-only; folders that exist keep their mode.
std::expected<void, IoError> make_folder(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Climbs from the folder to the nearest ancestor that exists, noting what is missing on the way,
  // deepest first.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so without this the climb would never end there.
    if (at == at.parent_path()) break;
  }
  // Reversed, so a parent is made before its child. EEXIST is accepted because another process may
  // have made the same folder since the climb.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(queue_errno(errno));
  }
  // A plain file sitting at this path counts as existing above and is noticed only here.
  if (!fs::is_directory(folder, error)) return std::unexpected(queue_errno(ENOTDIR));
  return {};
}

// Gives nothing both when the file can't be opened and when reading breaks off, so a partial text
// is never returned.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

// Lists the report files in name order, which file_name makes the order of creation. A folder that
// is missing or can't be opened gives an empty list, and an error midway ends the list with what
// was found so far.
std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    // Leaves out the dot-named temporaries of write_atomic and the "offer" file, which has no
    // .json ending.
    if (!queue_valid_utf8(name) || name.starts_with('.') || !name.ends_with(".json")) continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A reader finds either the old file or the complete new one under the name, because the bytes are
// written and synced elsewhere in the same folder before the rename. An existing file of that name
// is replaced.
std::expected<void, IoError> write_atomic(const fs::path& folder, std::string_view name,
                                          std::string_view bytes) {
  if (auto made = make_folder(folder); !made) return made;
  std::error_code error;
  // The leading dot hides the temporary from files(), and the fresh UUID keeps two writers of the
  // same name apart.
  const fs::path temporary =
      folder / fmt::format(".{}.{}.tmp", name, api_core::uuid::Uuid::new_v4().to_string());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(queue_errno(errno));
  auto written = write_all(fd, bytes);
  // Synced before the rename, so the final name doesn't come to stand for bytes that haven't
  // reached the disk.
  if (written) written = sync_fully(fd);
  // The descriptor is closed whatever happened before, but a close error is reported only if no
  // earlier one is waiting.
  if (::close(fd) != 0 && written) written = std::unexpected(queue_errno(errno));
  if (written) {
    fs::rename(temporary, folder / name, error);
    if (error) written = std::unexpected(queue_error(error));
  }
  if (!written) remove_quietly(temporary);
  return written;
}

// Pads the time to 24 digits so that sorting by text is sorting by time: a 19-digit nanosecond
// count gets five leading zeros. The id after it keeps reports of the same instant apart, and
// Queue::remove finds the file by that ending.
std::string file_name(const Report& report) {
  return fmt::format("{:0>24}-{}.json", report.created_at.unix_nanos(), report.id.to_string());
}

std::expected<void, IoError> Queue::push(const Report& report) const {
  auto text = to_json(report);
  if (!text) return std::unexpected(IoError{text.error()});
  if (auto written = write_atomic(folder_, file_name(report), *text); !written) return written;
  const std::vector<fs::path> all = files(folder_);
  // The sorted list has the oldest first, so with two files too many the condition holds for i = 0
  // and 1 and those two go. Adding to i, not subtracting from size(), keeps the unsigned
  // arithmetic from wrapping when there are few files.
  for (std::size_t i = 0; i + kKeptReports < all.size(); ++i) remove_quietly(all[i]);
  return {};
}

// Although const, this deletes files: a report stays on disk only if it can be read within the
// size cap, parses, is no older than the cutoff and passes check(). Taking `now` as an argument
// lets a caller fix the cutoff.
std::vector<Report> Queue::list(const api_core::time::OffsetDateTime& now) const {
  const std::int64_t cutoff = now.unix_nanos() - kMaxAgeSeconds * 1000000000LL;
  std::vector<Report> kept;
  for (const fs::path& path : files(folder_)) {
    auto bytes = api_core::limits::read_capped(path, kMaxReportBytes);
    std::optional<Report> report;
    if (bytes) {
      auto read = report_from_json(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      // check() runs again on stored reports, so one written under looser rules is dropped here
      // and not handed out.
      if (read && read->created_at.unix_nanos() >= cutoff && read->check())
        report = std::move(*read);
    }
    if (report) {
      kept.push_back(std::move(*report));
    } else {
      remove_quietly(path);
    }
  }
  return kept;
}

std::vector<Report> Queue::list() const {
  return list(api_core::time::OffsetDateTime::now_utc());
}

// Goes through list(), so a lookup also prunes the folder, and a report past its age isn't found
// even if its file was still there.
std::optional<Report> Queue::get(const api_core::uuid::Uuid& id) const {
  for (Report& report : list())
    if (report.id == id) return std::move(report);
  return std::nullopt;
}

// Matches on the end of the file name, since the caller knows the id but not the creation time in
// front of it. False means that no matching file was deleted.
bool Queue::remove(const api_core::uuid::Uuid& id) const {
  const std::string suffix = fmt::format("-{}.json", id.to_string());
  for (const fs::path& path : files(folder_)) {
    if (!path.string().ends_with(suffix)) continue;
    std::error_code error;
    if (fs::remove(path, error) && !error) return true;
  }
  return false;
}

// Deletes report files only; a waiting offer stays.
void Queue::clear() const {
  for (const fs::path& path : files(folder_)) remove_quietly(path);
}

// A second offer replaces the first, as both are written under the same name.
std::expected<void, IoError> Queue::set_offer(const api_core::uuid::Uuid& id) const {
  return write_atomic(folder_, "offer", id.to_string());
}

std::optional<api_core::uuid::Uuid> Queue::take_offer() const {
  const fs::path path = folder_ / "offer";
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // Deleted before it is used, so a crash while offering never offers the same report twice.
  std::error_code error;
  // If the file can't be deleted the offer isn't made. Of two callers racing here, the one whose
  // remove finds nothing gets none.
  if (!fs::remove(path, error) || error) return std::nullopt;
  auto id = api_core::uuid::Uuid::parse(api_core::text::trim_white_space(*text));
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace api_app::reporting::queue
