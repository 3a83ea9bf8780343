#include "api_engine/transport/spool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_runtime/memory.hpp"

namespace api_engine::transport::spool {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string shown(const fs::path& path) { return api_core::text::decode_lossy(path.native()); }

api_core::error::Error storage(std::string detail) {
  return api_core::error::Storage{std::move(detail)};
}

// The private directories made in this process, by the configured directory they stand for.
struct Registry {
  std::mutex mutex;
  std::map<fs::path, fs::path> made;
};

// Never destroyed: `clear` may run while the process exits.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

fs::path key_of(const fs::path& configured) {
  std::error_code ec;
  fs::path absolute = fs::absolute(configured, ec);
  if (ec) absolute = configured;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

// A directory of ours that only we can enter, not a link.
bool still_ours(const fs::path& directory) {
  struct stat st{};
  if (::lstat(directory.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

fs::path fallback_parent() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return fs::path(runtime);
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec || temp.empty() ? fs::path("/tmp") : temp;
}

std::expected<fs::path, std::error_code> make_private(const fs::path& key) {
  fs::path parent = key.parent_path();
  std::string stem = key.filename().native();
  // "/" or a bare name: no parent of its own to put the directory beside.
  if (stem.empty() || parent.empty() || parent == key) {
    parent = fallback_parent();
    if (stem.empty()) stem = "spool";
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec);
  std::string name = (parent / (stem + "-XXXXXX")).native();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_error());
  // mkdtemp's 0700 passes through the umask; set it exactly.
  if (::chmod(name.c_str(), 0700) != 0) {
    const auto error = last_error();
    ::rmdir(name.c_str());
    return std::unexpected(error);
  }
  return fs::path(name);
}

// A declared length reserves no more than this at once: a peer that announces gigabytes gets
// its memory as its bytes arrive, not before.
constexpr std::uint64_t kMostReserved = 64ull << 20;

// A spooled body's memory (its in-memory start, the connection's buffers around it) went back to
// the allocator in pieces the allocator keeps; returning the free pages now keeps a large
// download from leaving the process at its peak size.
void give_back_memory() noexcept { api_runtime::give_back_free_memory(); }

// The name of the next spool file: process id, nanoseconds since the epoch, sequence number.
std::string next_file_name() {
  static std::atomic<std::uint64_t> sequence{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format("body-{}-{}-{}.bin", ::getpid(), nanos < 0 ? 0 : nanos,
                     sequence.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

std::expected<fs::path, std::error_code> private_directory(const fs::path& configured) {
  const fs::path key = key_of(configured);
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  if (const auto found = r.made.find(key); found != r.made.end()) {
    if (still_ours(found->second)) return found->second;
    r.made.erase(found);
  }
  auto made = make_private(key);
  if (!made) return made;
  r.made.emplace(key, *made);
  return made;
}

// --- files ---------------------------------------------------------------------------------

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SpoolFile::~SpoolFile() { close(); }

void SpoolFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> SpoolFile::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<SpoolFile, std::error_code> create_file(const fs::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return SpoolFile(path, fd);
}

std::expected<void, std::error_code> clear(const fs::path& directory) {
  fs::path target = directory;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto found = r.made.find(key_of(directory)); found != r.made.end()) {
      target = found->second;
      r.made.erase(found);
    }
  }
  api_core::http::body::forget_spool_directory(target);

  // Entries are removed relative to the opened directory, so neither a link in place of the
  // directory nor one inside it can send a removal elsewhere.
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const auto& name : names) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(listing);  // closes fd too
  if (::rmdir(target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

// --- the sink ------------------------------------------------------------------------------

Sink::Sink(fs::path dir, std::uint64_t threshold) : dir_(std::move(dir)), threshold_(threshold) {}

Sink Sink::borrowing(const fs::path& dir, std::uint64_t threshold) {
  Sink sink(fs::path(), threshold);
  sink.borrowed_dir_ = &dir;
  return sink;
}

Sink::Sink(Sink&& other) noexcept
    : dir_(std::move(other.dir_)),
      borrowed_dir_(other.borrowed_dir_),
      buffer_(std::move(other.buffer_)),
      preview_(std::move(other.preview_)),
      file_(std::move(other.file_)),
      threshold_(other.threshold_),
      total_(std::exchange(other.total_, 0)),
      spool_at_once_(std::exchange(other.spool_at_once_, false)) {
  other.file_.reset();
}

Sink& Sink::operator=(Sink&& other) noexcept {
  if (this != &other) {
    discard_file();
    dir_ = std::move(other.dir_);
    borrowed_dir_ = other.borrowed_dir_;
    buffer_ = std::move(other.buffer_);
    preview_ = std::move(other.preview_);
    file_ = std::move(other.file_);
    other.file_.reset();
    threshold_ = other.threshold_;
    total_ = std::exchange(other.total_, 0);
    spool_at_once_ = std::exchange(other.spool_at_once_, false);
  }
  return *this;
}

Sink::~Sink() { discard_file(); }

void Sink::discard_file() noexcept {
  if (!file_) return;
  const fs::path path = file_->path();
  file_.reset();
  if (!path.empty()) ::unlink(path.c_str());
  give_back_memory();
}

void Sink::expect(std::uint64_t length) {
  if (file_ || total_ != 0 || length == 0) return;
  // A body declared past the threshold goes to its file from the first byte instead of
  // growing a threshold's worth of memory first.
  if (threshold_ != 0 && length > threshold_) {
    spool_at_once_ = true;
    return;
  }
  buffer_.reserve(static_cast<std::size_t>(std::min(length, kMostReserved)));
}

// Adds what is missing of the preview from `bytes`.
void Sink::fill_preview(std::span<const std::uint8_t> bytes) {
  if (preview_.size() >= kPreviewLimit) return;
  const std::size_t room = std::min(kPreviewLimit - preview_.size(), bytes.size());
  preview_.insert(preview_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room));
}

std::expected<void, api_core::error::Error> Sink::push(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  total_ += bytes.size();

  if (!file_ && threshold_ != 0 && (spool_at_once_ || buffer_.size() + bytes.size() > threshold_)) {
    // While the body was in memory its start was the preview; from here on the preview is kept
    // apart, as the buffer goes to the file.
    fill_preview(buffer_);
    const fs::path& dir = borrowed_dir_ ? *borrowed_dir_ : dir_;
    auto directory = private_directory(dir);
    if (!directory) {
      return std::unexpected(storage(fmt::format("could not create the spool directory {}: {}",
                                                 shown(dir), directory.error().message())));
    }
    const fs::path path = *directory / next_file_name();
    auto file = create_file(path);
    if (!file) {
      return std::unexpected(
          storage(fmt::format("could not create {}: {}", shown(path), file.error().message())));
    }
    // The body about to be made must be readable back, and so must every body made before it
    // in another directory: each directory is trusted in addition to the others.
    api_core::http::body::trust_spool_directory(*directory);
    file_.emplace(std::move(*file));
    if (auto written = file_->write_all(buffer_); !written) {
      discard_file();
      return std::unexpected(
          storage(fmt::format("could not write {}: {}", shown(path), written.error().message())));
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
  }

  if (file_) {
    fill_preview(bytes);
    if (auto written = file_->write_all(bytes); !written) {
      return std::unexpected(storage(fmt::format("could not write the body to its spool: {}",
                                                 written.error().message())));
    }
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

api_core::http::body::Body Sink::take_body() {
  api_core::http::body::Body body;
  if (file_) {
    file_->close();
    body = api_core::http::body::Spool{file_->path(), total_, std::move(preview_)};
    // The file now belongs to the body.
    file_.reset();
    give_back_memory();
  } else {
    body = api_core::http::body::Bytes{std::move(buffer_)};
  }
  buffer_.clear();
  preview_.clear();
  total_ = 0;
  spool_at_once_ = false;
  return body;
}

}  // namespace api_engine::transport::spool
