/*
 * Keeps named secrets in one encrypted file that several processes may share. Unlocking derives a
 * key from the passphrase and holds key and values in memory; each change then reloads the file,
 * edits a copy and replaces the file whole. Three locks are taken in a fixed order: the mutex for
 * threads, the use lock that says someone has the secrets open, and the file lock around each
 * access to the contents. A fresh salt marks a file that was started over or given another
 * passphrase, and a process still holding the old key then refuses to write.
 */
#include "api_app/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/core.h>

#include "api_app/file_lock.hpp"
#include "api_app/secret_file_format.hpp"

namespace api_app::secrets {

namespace ff = file_format;
using api_core::error::Error;

namespace {

// Modification time and size, compared to tell whether the file has changed since it was last
// read, without opening it.
struct Stamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// No stamp when stat fails, as it does when there is no file; read_secret compares that state as
// well.
std::optional<Stamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
               static_cast<std::uint32_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_size)};
}

// lstat doesn't follow links, so a dangling symbolic link also counts as a name that is taken.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string os_error_text(int code) { return std::strerror(code); }

Error read_failure(const std::filesystem::path& path, const std::string& why) {
  return api_core::error::Storage{fmt::format(
      "Couldn't read the secret file {}: {}. Check that Quenlade can read its data folder, then "
      "try again.",
      path.string(), why)};
}
Error lock_failure(const std::filesystem::path& path, const std::string& why) {
  return api_core::error::Storage{fmt::format(
      "Couldn't lock the secret file {}: {}. Check that Quenlade can write its data folder, then "
      "try again.",
      path.string(), why)};
}
Error write_failure(const std::filesystem::path& path, const std::string& why) {
  return api_core::error::Storage{fmt::format(
      "Couldn't write the secret file {}: {}. Check that Quenlade can write its data folder, then "
      "try again.",
      path.string(), why)};
}
// Used for a header that doesn't check out, and for a key that can't be derived from the cost and
// salt the header gives.
Error damaged(const std::filesystem::path& path) {
  return api_core::error::Read{"Quenlade secret file",
                               fmt::format("{} is damaged or from a newer version", path.string())};
}
Error wrong_passphrase() {
  return api_core::error::Crypto{"the passphrase does not open the secret file"};
}
Error too_large() { return api_core::error::Crypto{"the secret values could not be encrypted"}; }
Error locked_failure() {
  return api_core::error::Storage{
      "Secrets are locked. Enter the secret file's passphrase when Quenlade asks for it."};
}
Error started_over() {
  return api_core::error::Storage{
      "The secret file was started over with another passphrase in another Quenlade window, so "
      "this change wasn't saved. Restart Quenlade and enter that passphrase."};
}
Error no_passphrase() { return api_core::error::Storage{"enter a passphrase"}; }

// The one name a new copy of the secret file ever has before it replaces the file.
std::filesystem::path staging_path(const std::filesystem::path& path) {
  // The name is in the same folder as the file, so the rename in write_contents stays within one
  // file system.
  std::filesystem::path out = path;
  out += ".new";
  return out;
}

// Locks sit on a file of their own because each write replaces the secret file; a lock on that
// would stay with the old one.
std::filesystem::path lock_file_path(const std::filesystem::path& path) {
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  return lock_path;
}

// The use lock: a byte-range lock of the lock file's open description on its first byte. It
// never meets the flock (the kernel keeps the two kinds apart), and two descriptors of one
// process conflict as two processes do.
int set_use_lock(int fd, short type, bool wait) {
  // Zeroed first, because these lock commands require l_pid to be 0.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  for (;;) {
    // Returns 0 or the errno. Without waiting, a conflicting lock is reported at once; with it,
    // the call sleeps and a signal only starts it again.
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

std::expected<FileLock, Error> take_file_lock(const std::filesystem::path& path) {
  auto held = FileLock::take(lock_file_path(path));
  if (!held) return std::unexpected(lock_failure(path, held.error()));
  // A copy that a crash left between its link and its rename; the file itself is whole.
  (void)::unlink(staging_path(path).c_str());
  return std::move(*held);
}

// The whole file; none when there is no file.
std::expected<std::optional<api_crypto::Bytes>, Error> read_contents(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file is a normal state, told apart from a failure by the empty optional. An empty file
    // comes back as zero bytes instead, for the header check to judge.
    if (errno == ENOENT) return std::optional<api_crypto::Bytes>();
    return std::unexpected(read_failure(path, os_error_text(errno)));
  }
  api_crypto::Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return std::unexpected(read_failure(path, os_error_text(code)));
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return std::optional<api_crypto::Bytes>(std::move(out));
}

// The new bytes are written to a file with no name (O_TMPFILE), synced, given the staging name
// and renamed over the secret file; the old file stays as it was on every failure. A crash before
// the link leaves nothing, and one between link and rename leaves only the staging name, which
// the next holder of the file lock removes: never a stray sealed copy that outlives a
// passphrase change. Where the file system has no O_TMPFILE the staging file is written directly.
std::expected<void, Error> write_contents(const std::filesystem::path& path,
                                          const api_crypto::Bytes& bytes) {
  std::error_code ec;
  // A bare file name has no parent path, so it is made absolute to get a folder that can be
  // opened.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(write_failure(path, ec.message()));
  const std::filesystem::path dir = absolute.parent_path();
  const std::filesystem::path staging = staging_path(absolute);
  // A leftover staging file would make the exclusive create or the link below fail with EEXIST.
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(write_failure(path, os_error_text(errno)));
  bool unnamed = true;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // These are the errors that point to missing O_TMPFILE support; others, such as a full disk or
  // no permission, are reported as they are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    unnamed = false;
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return std::unexpected(write_failure(path, os_error_text(errno)));
  // Tracks whether the staging name exists on disk, so that fail() removes it only then.
  bool named = !unnamed;
  // Receives errno by value before its own close and unlink can change it.
  auto fail = [&](int code) {
    if (fd >= 0) ::close(fd);
    if (named) ::unlink(staging.c_str());
    return std::unexpected(write_failure(path, os_error_text(code)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may stop short, so the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
  // Synced before the file gets its name, so the rename can't put unsynced contents in place of
  // the old file.
  if (::fsync(fd) != 0) return fail(errno);
  if (unnamed) {
    // Naming an unnamed file goes through its /proc entry, which is a link; AT_SYMLINK_FOLLOW
    // makes linkat act on the file behind it.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staging.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail(errno);
    named = true;
  }
  const int closing = ::close(fd);
  // Marks the descriptor as spent, so fail() doesn't close it a second time, when the number might
  // belong to another thread's file.
  fd = -1;
  if (closing != 0) return fail(errno);
  if (::rename(staging.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

// Eight digits, year first and padded with zeros, so the names of files set aside sort by day.
std::string today_utc() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date(days);
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

ff::Salt new_salt() {
  ff::Salt salt{};
  api_crypto::random_bytes(salt);
  return salt;
}

}  // namespace

// What an open secret file amounts to in memory. The key, cost and salt belong together and match
// the file the values came from. It can't be copied, so key and values aren't duplicated by
// accident, and they are wiped when it goes, including on the early returns of functions that were
// still filling one.
struct SecretFile::Unlocked {
  std::optional<Stamp> stamp;
  api_crypto::Key32 key{};
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  ff::Salt salt{};
  ff::Values values;

  Unlocked() = default;
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() {
    api_crypto::wipe(key);
    ff::wipe_values(values);
  }
};

namespace {

// Under the file lock: the held values follow the file. Another salt or cost, or a key that no
// longer opens it, means another process started over, and nothing of this one's may be written.
template <class Held>
std::expected<void, Error> reload(const std::filesystem::path& path, Held& held) {
  auto contents = read_contents(path);
  if (!contents) return std::unexpected(std::move(contents.error()));
  // With the file gone the held values stay, and the next change writes them out again in full.
  // The stamp becomes empty, so read_secret doesn't take the absence for a new change each time.
  if (!*contents) {
    held.stamp = file_stamp(path);
    return {};
  }
  const auto header = ff::check_header(**contents);
  if (!header) return std::unexpected(damaged(path));
  // Compared before decrypting: a changed passphrase always brings a new salt, so this alone
  // recognises it.
  if (header->salt != held.salt || header->memory_kib != held.memory_kib ||
      header->passes != held.passes) {
    return std::unexpected(started_over());
  }
  auto values = ff::open(**contents, *header, held.key);
  if (!values) return std::unexpected(started_over());
  // Wiped before being replaced, since assignment alone may leave the old texts in freed memory.
  // It comes after a successful open, so a failure leaves the held values as they were.
  ff::wipe_values(held.values);
  held.values = std::move(*values);
  held.stamp = file_stamp(path);
  return {};
}

// A new, empty file under the passphrase at the cost of new files, with a fresh salt; `next`
// takes its key, cost and salt. The file stays as it was when this fails.
template <class Held>
std::expected<void, Error> start_empty(const std::filesystem::path& path,
                                       const SecretFileCost& cost, std::string_view passphrase,
                                       Held& next) {
  // Expects `next` to hold no values yet, because whatever is in it gets sealed into the new file.
  next.memory_kib = cost.memory_kib;
  next.passes = cost.passes;
  next.salt = new_salt();
  auto key = ff::derive_key(passphrase, next.memory_kib, next.passes, next.salt);
  if (!key) {
    return std::unexpected(api_core::error::Storage{
        fmt::format("Couldn't derive the secret file's key: {}.", key.error())});
  }
  next.key = *key;
  // The key now lives in `next`, so this second copy is cleared at once.
  api_crypto::wipe(*key);
  auto bytes = ff::seal(next.values, next.key, next.memory_kib, next.passes, next.salt);
  if (!bytes) return std::unexpected(too_large());
  return write_contents(path, *bytes);
}

}  // namespace

SecretFile::SecretFile(std::filesystem::path path, Cost for_new_files)
    : path_(std::move(path)), for_new_files_(for_new_files) {}

// Closing the descriptor also gives up the use lock, which belongs to its open description.
SecretFile::~SecretFile() {
  if (use_fd_ >= 0) ::close(use_fd_);
}

// Takes the shared use lock once and keeps it while the secrets are open. It waits as long as
// another process has sole use. Call it with the mutex held, as use_fd_ has no other guard.
std::expected<void, Error> SecretFile::take_use() {
  if (use_fd_ >= 0) return {};
  const int fd = ::open(lock_file_path(path_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(lock_failure(path_, os_error_text(errno)));
  if (const int code = set_use_lock(fd, F_RDLCK, true); code != 0) {
    ::close(fd);
    return std::unexpected(lock_failure(path_, os_error_text(code)));
  }
  use_fd_ = fd;
  return {};
}

// Called after a failed attempt. If the secrets were already open before it, the lock stays, as
// they are still in use.
void SecretFile::drop_use_if_locked() {
  if (held_ || use_fd_ < 0) return;
  ::close(use_fd_);
  use_fd_ = -1;
}

// The moved-from object gets -1, so its destructor doesn't end the sole use that the new one
// carries on.
SecretFile::SoleUse::SoleUse(SoleUse&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), entries_(std::move(other.entries_)) {}

// The descriptor is borrowed from the SecretFile, which has to outlive this object: it is
// downgraded here but not closed.
SecretFile::SoleUse::~SoleUse() {
  // Back to a shared use; a downgrade is never refused.
  if (fd_ >= 0) (void)set_use_lock(fd_, F_RDLCK, false);
  for (auto& entry : entries_) api_crypto::wipe(std::span<char>(entry.second));
}

// Three results: an error when locked or unreadable, an empty optional when sole use can't be had,
// and otherwise a SoleUse with the entries under the prefix. Upgrading works because the shared
// lock already held belongs to the same descriptor and so doesn't conflict with it.
std::expected<std::optional<SecretFile::SoleUse>, Error> SecretFile::claim_sole_use(
    std::string_view prefix) {
  std::lock_guard guard(mutex_);
  if (!held_ || use_fd_ < 0) return std::unexpected(locked_failure());
  // Never waits: another user's shared lock means it may be in the middle of anything.
  if (set_use_lock(use_fd_, F_WRLCK, false) != 0) return std::optional<SoleUse>();
  // Made before the steps that can fail, so that each early return below goes back to a shared use
  // by itself.
  SoleUse sole(use_fd_, {});
  auto lock = take_file_lock(path_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Values are read again after the claim, so the entries handed out include what others wrote
  // before it.
  auto reloaded = reload(path_, *held_);
  if (!reloaded) return std::unexpected(std::move(reloaded.error()));
  // The map is sorted, so names with one prefix lie side by side: for "a/" the walk starts at the
  // first such name and stops at, say, "b".
  for (auto it = held_->values.lower_bound(prefix);
       it != held_->values.end() && it->first.starts_with(prefix); ++it) {
    sole.entries_.emplace_back(it->first, it->second);
  }
  return std::optional<SoleUse>(std::move(sole));
}

SecretFile::State SecretFile::state() const {
  // Reads an atomic and doesn't take the mutex, so asking for the state doesn't wait behind a slow
  // key derivation.
  if (unlocked_.load()) return State::unlocked;
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 ? State::locked : State::absent;
}

std::expected<void, Error> SecretFile::unlock(std::string_view passphrase) {
  std::lock_guard guard(mutex_);
  // Already open counts as success, and the passphrase isn't compared.
  if (held_) return {};
  if (auto use = take_use(); !use) return use;
  auto unlocked = unlock_held(passphrase);
  if (!unlocked) drop_use_if_locked();
  return unlocked;
}

// Needs the mutex and the use lock, both taken by unlock(). The result is built in `next` and put
// in place at the end, so a failure leaves the object locked.
std::expected<void, Error> SecretFile::unlock_held(std::string_view passphrase) {
  auto lock = take_file_lock(path_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto contents = read_contents(path_);
  if (!contents) return std::unexpected(std::move(contents.error()));

  auto next = std::make_unique<Unlocked>();
  // With no file yet, whatever passphrase is given becomes the passphrase of a new empty one.
  if (!*contents) {
    auto started = start_empty(path_, for_new_files_, passphrase, *next);
    if (!started) return std::unexpected(std::move(started.error()));
  } else {
    const auto header = ff::check_header(**contents);
    if (!header) return std::unexpected(damaged(path_));
    // The cost comes from the file, not from for_new_files_, so files made at another cost still
    // open.
    auto key = ff::derive_key(passphrase, header->memory_kib, header->passes, header->salt);
    if (!key) return std::unexpected(damaged(path_));
    next->key = *key;
    api_crypto::wipe(*key);
    auto values = ff::open(**contents, *header, next->key);
    if (!values) {
      // Only this failure tells the user to try another passphrase; others mean that the file
      // itself is at fault.
      return std::unexpected(values.error() == ff::OpenFailure::wrong_key ? wrong_passphrase()
                                                                          : damaged(path_));
    }
    next->memory_kib = header->memory_kib;
    next->passes = header->passes;
    next->salt = header->salt;
    next->values = std::move(*values);
  }
  // Taken under the file lock, so no process that honours the lock can write between the read and
  // the stamp.
  next->stamp = file_stamp(path_);
  held_ = std::move(next);
  unlocked_.store(true);
  return {};
}

// Works whether or not the secrets are open, and leaves them open under the new passphrase. The
// current one is tested against the file in either case.
std::expected<void, Error> SecretFile::change_passphrase(std::string_view current,
                                                         std::string_view next_passphrase) {
  if (next_passphrase.empty()) return std::unexpected(no_passphrase());
  // The mutex before the file lock, as everywhere: `set` holds the mutex while it waits for the
  // file lock, so taking them the other way round here could leave both waiting for ever.
  std::lock_guard guard(mutex_);
  if (auto use = take_use(); !use) return use;
  auto changed = change_passphrase_held(current, next_passphrase);
  if (!changed) drop_use_if_locked();
  return changed;
}

std::expected<void, Error> SecretFile::change_passphrase_held(std::string_view current,
                                                              std::string_view next_passphrase) {
  auto lock = take_file_lock(path_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto contents = read_contents(path_);
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (!*contents) return std::unexpected(api_core::error::Crypto{"there is no secret file to change"});
  const auto header = ff::check_header(**contents);
  if (!header) return std::unexpected(damaged(path_));
  auto old_key = ff::derive_key(current, header->memory_kib, header->passes, header->salt);
  if (!old_key) return std::unexpected(damaged(path_));
  auto values = ff::open(**contents, *header, *old_key);
  // Cleared as soon as the values are open and before either branch, so no return leaves it
  // behind.
  api_crypto::wipe(*old_key);
  if (!values) {
    return std::unexpected(values.error() == ff::OpenFailure::wrong_key ? wrong_passphrase()
                                                                        : damaged(path_));
  }

  auto next = std::make_unique<Unlocked>();
  // Keeps the cost the file had and changes the salt, which is what makes reload in other
  // processes notice.
  next->memory_kib = header->memory_kib;
  next->passes = header->passes;
  next->salt = new_salt();
  next->values = std::move(*values);
  auto key = ff::derive_key(next_passphrase, next->memory_kib, next->passes, next->salt);
  if (!key) return std::unexpected(damaged(path_));
  next->key = *key;
  api_crypto::wipe(*key);
  auto bytes = ff::seal(next->values, next->key, next->memory_kib, next->passes, next->salt);
  if (!bytes) return std::unexpected(too_large());
  // Until this succeeds the old file and the held values are untouched, so a failure leaves the
  // current passphrase in force.
  auto written = write_contents(path_, *bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  next->stamp = file_stamp(path_);
  held_ = std::move(next);
  unlocked_.store(true);
  return {};
}

// Starts over without knowing the old passphrase: the old file is moved aside, not deleted, and
// the returned path says where it went.
std::expected<std::filesystem::path, Error> SecretFile::forget(std::string_view passphrase) {
  if (passphrase.empty()) return std::unexpected(no_passphrase());
  std::lock_guard guard(mutex_);
  if (auto use = take_use(); !use) return std::unexpected(std::move(use.error()));
  auto aside = forget_held(passphrase);
  if (!aside) drop_use_if_locked();
  return aside;
}

std::expected<std::filesystem::path, Error> SecretFile::forget_held(std::string_view passphrase) {
  auto lock = take_file_lock(path_);
  if (!lock) return std::unexpected(std::move(lock.error()));

  const std::string date = today_utc();
  std::optional<std::filesystem::path> aside;
  // Tries the plain date first, then -2, -3 and so on up to -99: if the dated name exists, n = 2
  // gives the date followed by "-2". The file lock keeps another process from choosing the same
  // name meanwhile.
  for (int n = 1; n <= 99 && !aside; ++n) {
    std::filesystem::path candidate = path_;
    candidate += n == 1 ? "." + date : fmt::format(".{}-{}", date, n);
    if (!file_exists(candidate)) aside = std::move(candidate);
  }
  if (!aside) {
    return std::unexpected(api_core::error::Storage{
        fmt::format("Couldn't find a free name beside {} to move it to.", path_.string())});
  }
  // Nothing to move is fine, both when no file is there and when it vanishes just before the
  // rename.
  if (file_exists(path_) && ::rename(path_.c_str(), aside->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(api_core::error::Storage{fmt::format(
        "Couldn't move the secret file {} aside: {}. Check that Quenlade can write its data "
        "folder, then try again.",
        path_.string(), os_error_text(errno))});
  }

  auto next = std::make_unique<Unlocked>();
  auto started = start_empty(path_, for_new_files_, passphrase, *next);
  if (!started) return std::unexpected(std::move(started.error()));
  next->stamp = file_stamp(path_);
  held_ = std::move(next);
  unlocked_.store(true);
  return *aside;
}

// Answers from memory unless the stamp differs, so a plain read takes neither the file lock nor a
// decryption. Const for the caller, but it may refresh the held values.
api_core::vars::store::SecretRead SecretFile::read_secret(std::string_view key) const {
  std::lock_guard guard(mutex_);
  if (!held_) return std::unexpected(locked_failure());
  const auto now = file_stamp(path_);
  // With a file there, a missing or different stamp means a change; without one, it is a change
  // only if there was a stamp before.
  const bool changed = now ? (!held_->stamp || *held_->stamp != *now) : held_->stamp.has_value();
  if (changed) {
    auto lock = take_file_lock(path_);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto reloaded = reload(path_, *held_);
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
  }
  const auto it = held_->values.find(key);
  // An unknown name is an empty optional, not an error, so callers can tell "not set" from "can't
  // read".
  if (it == held_->values.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

// The one way values are changed. `change` edits the map it is given and returns whether it
// altered anything; the result passes that on.
template <class Change>
std::expected<bool, Error> SecretFile::rewrite(Change change) {
  std::lock_guard guard(mutex_);
  if (!held_) return std::unexpected(locked_failure());
  auto lock = take_file_lock(path_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Always, without looking at the stamp: what another process wrote a moment ago is kept.
  auto reloaded = reload(path_, *held_);
  if (!reloaded) return std::unexpected(std::move(reloaded.error()));
  // Edits go to a copy, so when sealing or writing fails the held values still match the file. The
  // exits that don't keep the copy wipe it.
  ff::Values copy = held_->values;
  // Nothing altered means no write, so the file and its stamp stay as they are for other
  // processes.
  if (!change(copy)) {
    ff::wipe_values(copy);
    return false;
  }
  auto bytes = ff::seal(copy, held_->key, held_->memory_kib, held_->passes, held_->salt);
  if (!bytes) {
    ff::wipe_values(copy);
    return std::unexpected(too_large());
  }
  auto written = write_contents(path_, *bytes);
  if (!written) {
    ff::wipe_values(copy);
    return std::unexpected(std::move(written.error()));
  }
  ff::wipe_values(held_->values);
  // Memory follows the file only after the write has succeeded, and the new stamp keeps the next
  // read from loading our own change again.
  held_->values = std::move(copy);
  held_->stamp = file_stamp(path_);
  return true;
}

std::expected<void, Error> SecretFile::set(std::string_view name, std::string_view value) {
  auto changed = rewrite([&](ff::Values& values) {
    const auto it = values.find(name);
    // Setting the value a name already has is a success without a write.
    if (it != values.end() && it->second == value) return false;
    values.insert_or_assign(std::string(name), std::string(value));
    return true;
  });
  // Only an error matters here; whether anything was written isn't passed on.
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

// True if the name was there and is now gone from the file, false if there was nothing to remove.
std::expected<bool, Error> SecretFile::remove(std::string_view name) {
  return rewrite([&](ff::Values& values) {
    const auto it = values.find(name);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
  });
}

}  // namespace api_app::secrets
