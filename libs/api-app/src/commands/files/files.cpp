/*
 * Saves content to a place the user picks and opens the folder of files saved that way. A save
 * decodes the content, asks the dialog for a destination and writes on a blocking thread, through
 * a temporary file that is renamed into place. Only a successful write puts the path into the
 * mutex-guarded set in Saved, and a reveal is refused for paths outside that set, so the save has
 * to come first. The file helpers report failure as a finished sentence, which file_save wraps in
 * a command error.
 */
#include "api_app/commands/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/shell.hpp"
#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands {

namespace files {

namespace {

std::string not_saved(std::string_view reason) {
  return fmt::format("The file could not be saved: {}.", reason);
}

std::string system_reason(int code) { return std::strerror(code); }

// One write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the other
// 6. `code` is set only on failure, and empty input succeeds without a system call.
bool write_all(int fd, std::string_view bytes, int& code) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands for it; retrying instead could loop forever.
      code = n < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void Saved::add(std::filesystem::path path) {
  const std::lock_guard hold(lock_);
  paths_.insert(std::move(path));
}

// Paths are compared as they are spelled, without asking the file system: "/tmp/a" does not match
// "/tmp/./a".
bool Saved::contains(const std::filesystem::path& path) const {
  const std::lock_guard hold(lock_);
  return paths_.contains(path);
}

// Keeps only the last component, so the suggested name carries no directory: "../../a.txt" becomes
// "a.txt", while "", "/" and ".." become "untitled".
std::string file_name(std::string_view text) {
  // A trailing separator ends no component of its own: "reports/" names "reports".
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::filesystem::path path(text);
  const std::filesystem::path last = path.filename();
  const std::string name = last.string();
  if (name.empty() || name == "." || name == "..") return "untitled";
  return name;
}

namespace {

// Fills a temporary file beside `destination` with `fill`, then renames it over the
// destination; on any failure only the temporary file is removed.
template <class Fill>
std::expected<void, std::string> replace_with(const std::filesystem::path& destination,
                                              Fill fill) {
  const std::string& target = destination.native();
  // The system calls below read the path up to its first NUL, so a longer name would end up as a
  // different file.
  if (target.find('\0') != std::string::npos) return std::unexpected(not_saved(system_reason(EINVAL)));
  // The temporary file shares the destination's folder because rename does not work across file
  // systems. The fresh UUID keeps two saves to one destination apart.
  std::filesystem::path temporary = destination;
  temporary += ".quenlade-" + api_core::uuid::Uuid::new_v4().to_string();
  // O_EXCL refuses a name that already exists, so no other file is truncated or later unlinked.
  // The process's umask narrows 0666.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(not_saved(system_reason(errno)));
  int code = 0;
  bool ok = fill(fd, code);
  // close can be the first call to report a failed write. It stands first in the condition so that
  // it runs even after `fill` has failed, and `ok` then keeps the earlier error code.
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  // `code` was taken before the unlink, whose own errno therefore cannot replace the real reason.
  if (!ok) {
    ::unlink(temporary.c_str());
    return std::unexpected(not_saved(system_reason(code)));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file(const std::filesystem::path& destination,
                                            std::string_view bytes) {
  return replace_with(destination, [bytes](int fd, int& code) { return write_all(fd, bytes, code); });
}

// Copies from the current offset of `source` to its end and leaves the descriptor open for the
// caller.
std::expected<void, std::string> copy_file(const std::filesystem::path& destination, int source) {
  return replace_with(destination, [source](int fd, int& code) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        code = errno;
        return false;
      }
      if (n == 0) return true;
      if (!write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)), code)) return false;
    }
  });
}

}  // namespace files

namespace bodies {

// Base64 is decoded before the dialog opens, so bad content fails without asking the user for a
// place. A cancelled dialog answers null and is no error.
Body file_save(const App& app, files::SaveArgs args) {
  std::string bytes;
  if (args.base64) {
    auto decoded = api_core::base64::decode(args.content);
    if (!decoded) {
      co_return std::unexpected(error::CommandError(error::CommandErrorKind::invalid,
                                                    "The file's content is not base64."));
    }
    bytes = std::move(*decoded);
  } else {
    bytes = std::move(args.content);
  }
  if (!app.dialog) {
    co_return std::unexpected(error::CommandError(error::CommandErrorKind::invalid,
                                                  "Saving a file needs the desktop app."));
  }
  auto choosing = app.dialog->choose(files::file_name(args.file_name));
  std::optional<std::filesystem::path> chosen = co_await std::move(choosing);
  if (!chosen) co_return nullptr;
  std::expected<void, std::string> written;
  try {
    // The path is copied because it is needed again after the job; the bytes are moved, as nothing
    // reads them later.
    auto job = api_runtime::spawn_blocking(
        [path = *chosen, bytes = std::move(bytes)] { return files::write_file(path, bytes); });
    // A write that fails returns its sentence and becomes a storage error below; an exception
    // becomes an engine error.
    written = co_await std::move(job);
  } catch (const std::exception& e) {
    co_return std::unexpected(error::CommandError(
        error::CommandErrorKind::engine, fmt::format("The file could not be saved: {}.", e.what())));
  }
  if (!written) {
    co_return std::unexpected(
        error::CommandError(error::CommandErrorKind::storage, std::move(written.error())));
  }
  app.saved->add(*chosen);
  co_return api_core::text::decode_lossy(chosen->native());
}

Body file_reveal(const App& app, files::RevealArgs args) {
  const std::filesystem::path path(args.path);
  if (!app.saved || !app.saved->contains(path)) {
    co_return std::unexpected(
        error::CommandError(error::CommandErrorKind::not_found,
                            "Quenlade didn't save this file, so it can't show where it is."));
  }
  const std::filesystem::path folder = path.has_relative_path() ? path.parent_path() : path;
  auto opening = open_blocking(api_core::text::decode_lossy(folder.native()), app);
  (void)co_await std::move(opening);
  // Null does not say that the folder opened: the result of the opening is dropped.
  co_return nullptr;
}

}  // namespace bodies

}  // namespace api_app::commands
