/*
 * Makes, names and clears away the files of automatic backups, and supplies the settings a backup
 * document falls back on. A new name carries a UTC time and a counter, and pruning reads both back
 * out of the name to tell which files are oldest, so the two must keep one format. A database copy
 * grows under a partial name and takes its real name only once it is complete and synced. Partial
 * files left by an interrupted copy are swept up separately.
 */
#include "api_app/store/backup.hpp"

#include "api_app/store/probe.hpp"

#include <api_core/text.hpp>
#include <api_core/url.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

namespace api_app::store::backup {

namespace fs = std::filesystem;

// Pruning deletes only what passes here, so other files in the folder are left alone.
bool is_automatic_backup(std::string_view name) {
  return name.size() >= 21 && name.starts_with(PREFIX) &&
         (name.ends_with(".json") || name.ends_with(".db"));
}

// `backup_impl` pairs this list by position with the values `read_backup` collected from it, so
// both calls must give the same order.
std::vector<std::pair<std::string, nlohmann::json>> default_settings() {
  return {
      {"appearance", "system"},
      {"density", "compact"},
      {"layout", {{"response_placement", "right"}, {"sidebar_width", 248}, {"split_ratio", 0.5}}},
      {"shortcuts", nlohmann::json::object()},
      {"requests", nlohmann::json::object()},
      {"history", {{"entries", 5000}, {"days", 90}}},
  };
}

// Edits the settings in place. A missing, non-text or unparsable proxy is left as it stands.
void without_user_info(nlohmann::json& settings) {
  if (!settings.is_object()) return;
  auto requests = settings.find("requests");
  if (requests == settings.end() || !requests->is_object()) return;
  auto proxy = requests->find("proxy");
  if (proxy == requests->end() || !proxy->is_string()) return;
  auto url = api_core::url::Url::parse(proxy->get<std::string>());
  if (!url || !url->has_credentials()) return;
  url->set_username("");
  url->set_password("");
  *proxy = url->href();
}

namespace {

// Fixed width: 8 digits, `T`, 6 digits, 15 characters in all. `age_of` cuts out exactly that many,
// and text order is time order.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Looks at the link itself, so a symlink to nowhere still counts as taken.
bool taken(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// The time and counter of a backup's name, for ordering by age; names without them sort first.
std::pair<std::string, std::string> age_of(std::string_view name) {
  auto ext = name.rfind('.');
  // A dot at position 0 must stop here, as `ext - 1` would wrap around.
  if (ext == std::string_view::npos || ext == 0) return {};
  auto counter_dot = name.rfind('.', ext - 1);
  // The 15 characters of time and the dash before them need 16 places, so a smaller position would
  // wrap in the subtractions below.
  if (counter_dot == std::string_view::npos || counter_dot < 16) return {};
  auto counter = name.substr(counter_dot + 1, ext - counter_dot - 1);
  auto time = name.substr(counter_dot - 15, 15);
  bool digits = std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
  // `all_of` is true for an empty counter, hence the separate test.
  if (!digits || counter.empty() || time[8] != 'T' || name[counter_dot - 16] != '-') return {};
  return {std::string(time), std::string(counter)};
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// Finds a free name but does not reserve it. Six padded digits keep counters in order as text:
// 000002 sorts before 000010.
fs::path next_backup_path(const fs::path& folder, std::string_view kind, std::string_view extension) {
  std::string time = utc_stamp(std::chrono::system_clock::now());
  for (unsigned counter = 0;; ++counter) {
    fs::path candidate =
        folder / fmt::format("{}{}-{}.{:06}.{}", PREFIX, kind, time, counter, extension);
    if (!taken(candidate)) return candidate;
  }
}

// Keeps the five newest backups. The answer is the error text, or none on success.
std::optional<std::string> prune_automatic_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return ec.message();
  struct Entry {
    std::pair<std::string, std::string> age;
    std::string name;
    fs::path path;
  };
  std::vector<Entry> found;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec.message();
    std::string name = api_core::text::decode_lossy(it->path().filename().string());
    if (!is_automatic_backup(name)) continue;
    // The decoded name serves matching and sorting; removal uses the path with its original bytes.
    found.push_back({age_of(name), name, it->path()});
  }
  // A failed step can leave the iterator at its end, so the error is looked at again after the
  // loop.
  if (ec) return ec.message();
  if (found.size() <= 5) return std::nullopt;
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.age != b.age) return a.age < b.age;
    return a.name < b.name;
  });
  // Oldest first: of 7 files, indices 0 and 1 go. Adding 5 on the left avoids an unsigned
  // underflow.
  for (std::size_t i = 0; i + 5 < found.size(); ++i) {
    // A file that is already gone gives false without an error and is no failure.
    if (!fs::remove(found[i].path, ec) && ec) return ec.message();
  }
  return std::nullopt;
}

// `source` stays open and belongs to the caller; on failure the partial file is removed and
// `target` is untouched.
std::expected<void, std::string> copy_database(sqlite3* source, const fs::path& target) {
  fs::path partial = target;
  partial += std::string(PARTIAL_SUFFIX);
  std::error_code ec;
  // A leftover from an earlier attempt would make the O_EXCL open below fail.
  fs::remove(partial, ec);
  // The copy holds what the database holds (cookies, tokens): only the owner may read it.
  int fd = ::open(partial.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  ::close(fd);

  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    fs::remove(partial, ec);
    return std::unexpected(std::move(text));
  };

  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(partial.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails; it holds the message and must still
    // be closed.
    std::string text = dest != nullptr ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close_v2(dest);
    return fail(text);
  }
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", source, "main");
  if (b == nullptr) {
    std::string text = sqlite3_errmsg(dest);
    sqlite3_close_v2(dest);
    return fail(text);
  }
  bool first = true;
  do {
    rc = sqlite3_backup_step(b, 64);
    if (first && (rc == SQLITE_OK || rc == SQLITE_DONE)) {
      first = false;
      probe("copy-started");
    }
    // Another connection's lock only delays the copy: the same step is tried again after 20 ms.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // The backup object must be finished before its destination closes; a step's error is then read
  // from `dest`.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    std::string text = sqlite3_errmsg(dest);
    sqlite3_close_v2(dest);
    return fail(text.empty() ? sqlite3_errstr(rc) : text);
  }
  rc = sqlite3_close_v2(dest);
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));

  fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // Saved first, because `close` may overwrite `errno`.
    int e = errno;
    if (fd >= 0) ::close(fd);
    return fail(errno_text(e));
  }
  ::close(fd);
  probe("copy-synced");
  fs::rename(partial, target, ec);
  if (ec) return fail(ec.message());
  // Syncing the folder makes the rename itself durable. A failure here is ignored, as the finished
  // copy already has its name.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Best effort: errors end the sweep or skip a file without being reported.
void remove_partial_copies(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // SQLite's own journal of the half-made copy goes with it.
    bool partial = false;
    for (std::string_view tail : {"", "-journal", "-wal", "-shm"})
      partial = partial || name.ends_with(std::string(PARTIAL_SUFFIX) + std::string(tail));
    if (partial && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
}

}  // namespace api_app::store::backup
