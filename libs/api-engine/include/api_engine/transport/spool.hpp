#pragma once
// Where large response bodies go: a body sink that keeps a body in memory up to a threshold and
// moves it into a file once it grows past it, and the private directory those files live in.
//
// Guarantees:
// - Memory per body is bounded by the threshold plus the preview (the first `kPreviewLimit`
//   bytes, kept whether or not the body is spooled).
// - The files of a configured spool directory live in a private directory made for it with
//   mkdtemp beside it (mode 0700), never in the configured path itself, so another user who
//   planted that path (a directory, a link) gains nothing. Each file is created fresh with
//   O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600: an existing file or a planted link is refused,
//   never followed or truncated.
// - Every private directory that holds a spooled body is one `api_core::http::body` trusts
//   (`trust_spool_directory`) until it is cleared, so each body can be read back and discarded
//   whatever directory later bodies use.
// - A sink dropped before its body was taken deletes its partial file: a failed response leaves
//   nothing behind.
// - Bytes pushed go to the file as they are, in one write each (no copy on the way); the
//   preview is copied out only once a body moves to a file. Once a spooled body is finished
//   (taken or dropped), the freed heap is handed back to the system, so a large download does
//   not leave the process larger than it was.
//
// A sink belongs to one response and one task; the registry of private directories and the file
// sequence number are process-wide and safe from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/body.hpp"

namespace api_engine::transport::spool {

// The first bytes of every body kept in memory.
inline constexpr std::size_t kPreviewLimit = 65'536;

// The private directory that holds the spool files of `configured`: made on first need (and made
// again when it has gone) under the configured directory's parent, named after the configured
// directory with a random suffix. A configured path without a parent uses `XDG_RUNTIME_DIR`, or
// the system's temporary directory when that is unset. Missing parents are created.
std::expected<std::filesystem::path, std::error_code> private_directory(
    const std::filesystem::path& configured);

// One spool file, open for writing; closed when dropped.
class SpoolFile {
 public:
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&& other) noexcept;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes every byte, or reports why it could not.
  std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  // Closes the file; later writes fail.
  void close() noexcept;

 private:
  friend std::expected<SpoolFile, std::error_code> create_file(const std::filesystem::path& path);
  SpoolFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates the file at `path` for writing, mode 0600. Fails when anything already exists there,
// a symbolic link included.
std::expected<SpoolFile, std::error_code> create_file(const std::filesystem::path& path);

// Deletes every entry of the spool directory for `directory` (its private directory when this
// process made one, else `directory` itself), then the directory. Links are removed, never
// followed; entries that cannot be removed are skipped. Fails with the listing error when the
// directory cannot be opened (it does not exist, or is a link), else with that of the removal.
std::expected<void, std::error_code> clear(const std::filesystem::path& directory);

// Collects one response body. Move-only.
class Sink {
 public:
  // `threshold` bytes stay in memory; 0 keeps every body in memory.
  Sink(std::filesystem::path dir, std::uint64_t threshold);
  // The same with `dir` referred to, not copied: for a sink that `dir` outlives, such as one an
  // exchange makes from its request's options. Nearly every body stays in memory, so the copy
  // would nearly always be made for nothing.
  static Sink borrowing(const std::filesystem::path& dir, std::uint64_t threshold);
  Sink(Sink&& other) noexcept;
  Sink& operator=(Sink&& other) noexcept;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();

  // Adds body bytes. Fails with a storage failure when the spool cannot be made or written; the
  // sink is then unusable for this body.
  std::expected<void, api_core::error::Error> push(std::span<const std::uint8_t> bytes);

  // The body's length as the response declared it (Content-Length), before its first byte: a
  // body that will stay in memory gets its storage at once instead of growing into it, and one
  // past the threshold goes to its file from its first byte.
  void expect(std::uint64_t length);

  // The body: bytes when it stayed in memory, spooled {path, length, preview} when it went to a
  // file. Leaves the sink empty, ready for another body.
  api_core::http::body::Body take_body();

  // Body bytes pushed since the last `take_body`.
  std::uint64_t total() const { return total_; }
  // Whether the body has moved to a file.
  bool spooled() const { return file_.has_value(); }

 private:
  void discard_file() noexcept;
  void fill_preview(std::span<const std::uint8_t> bytes);

  std::filesystem::path dir_;
  // Where `borrowing` points instead of `dir_`.
  const std::filesystem::path* borrowed_dir_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> preview_;
  std::optional<SpoolFile> file_;
  std::uint64_t threshold_ = 0;
  std::uint64_t total_ = 0;
  // The declared length is past the threshold: the first byte already goes to a file.
  bool spool_at_once_ = false;
};

}  // namespace api_engine::transport::spool
