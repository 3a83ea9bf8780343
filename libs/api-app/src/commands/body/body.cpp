/*
 * Bodies holds a bounded list of body files on disk, and the three coroutines at the end look an
 * id up there before they page through, search or copy its file. The lookup hands back a copy of
 * the entry, so the lock is not held during file work and the file may be removed meanwhile;
 * opening it then gives the same not-found answer as an unknown id. The reading, searching and
 * copying run through spawn_blocking, and what they throw becomes a CommandError. Positions passed
 * in and out are byte offsets in the file, while page boundaries are moved to line starts or,
 * failing that, to UTF-8 character starts.
 */
#include "api_app/commands/body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/files.hpp"
#include "api_app/shell.hpp"
#include "api_core/text.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands {

namespace body {

namespace {

using error::CommandError;
using error::CommandErrorKind;

// Caps the requested length only: read_page may go up to 4096 bytes further to finish a line.
constexpr std::uint64_t kLargestPage = 1'048'576;
// How far a line feed is looked for; in a longer line the page is cut at a character boundary
// instead.
constexpr std::uint64_t kLineLookahead = 4096;
constexpr std::uint64_t kContainingReach = 256;

CommandError unreadable(std::string_view reason) {
  return CommandError(CommandErrorKind::storage,
                      fmt::format("The body could not be read: {}.", reason));
}

CommandError unreadable_errno(int code) { return unreadable(std::strerror(code)); }

// Exactly `n` bytes at `at`; fewer (the file shrank) is a failure like any other.
std::expected<std::string, CommandError> read_at(int fd, std::uint64_t at, std::uint64_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  // pread may deliver less than asked, so each round continues at at + got. It takes its own
  // offset and leaves the descriptor's position alone.
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(unreadable_errno(errno));
    if (r == 0) return std::unexpected(unreadable("the file ended early"));
    got += static_cast<std::size_t>(r);
  }
  return out;
}

struct Reader {
  int fd;
  std::uint64_t size;

  // Up to `n` bytes from `at`, no further than the end.
  std::expected<std::string, CommandError> upto(std::uint64_t at, std::uint64_t n) const {
    // Keeps size - at from wrapping below zero, and makes a read at or past the end an empty
    // success.
    if (at >= size) return std::string();
    return read_at(fd, at, std::min(n, size - at));
  }

  // x plus the UTF-8 continuation bytes that start at x (at most four looked at).
  std::expected<std::uint64_t, CommandError> boundary(std::uint64_t x) const {
    auto head = upto(x, 4);
    if (!head) return std::unexpected(std::move(head.error()));
    std::uint64_t skipped = 0;
    for (char c : *head) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) break;
      ++skipped;
    }
    return x + skipped;
  }
};

std::expected<std::uint64_t, CommandError> start_of(const Reader& f, std::uint64_t o,
                                                    std::uint64_t h, Align align) {
  const std::uint64_t g = f.size;
  switch (align) {
    case Align::tail: {
      if (g <= h) return 0;
      const std::uint64_t s = g - h;
      // Reading from s - 1 lets a line feed just before s count, so that s itself is a line start.
      // With g = 100 and h = 10, s is 90; a line feed at byte 93 is found at index 4 and the page
      // starts at 94.
      auto ahead = f.upto(s - 1, kLineLookahead);
      if (!ahead) return std::unexpected(std::move(ahead.error()));
      const std::size_t lf = ahead->find('\n');
      // A line feed that is the file's last byte would put the start at g and leave the page
      // empty, so it is passed over.
      if (lf != std::string::npos && s + lf < g) return s + lf;
      return f.boundary(s);
    }
    case Align::containing: {
      // Looks back for the start of the line that holds o. For o = 1000 the window is 744 to 999;
      // a last line feed at index 200 is byte 944, and the page starts at 945.
      const std::uint64_t w = o < kContainingReach ? 0 : o - kContainingReach;
      auto before = f.upto(w, o - w);
      if (!before) return std::unexpected(std::move(before.error()));
      const std::size_t lf = before->rfind('\n');
      if (lf != std::string::npos) return w + lf + 1;
      return f.boundary(w);
    }
    case Align::after:
      break;
  }
  if (o == 0) return 0;
  // As for the tail, byte o - 1 is included: when o already follows a line feed, the index is 0
  // and the start is o, so no line is skipped.
  auto ahead = f.upto(o - 1, kLineLookahead);
  if (!ahead) return std::unexpected(std::move(ahead.error()));
  const std::size_t lf = ahead->find('\n');
  if (lf != std::string::npos) return o + lf;
  return f.boundary(o);
}

// The release build's -O2 leaves a plain byte loop scalar, which made folding cost four times the
// search itself; written sixteen bytes at a time it stays a few instructions a block whatever the
// flags.
using Block = unsigned char __attribute__((vector_size(16)));

// Folds A to Z in place and leaves other bytes and the length alone, so offsets in folded text are
// offsets in the file. The unsigned subtraction wraps for bytes below 'A', so one comparison
// covers both ends: 'Q' gives 16 and is folded, '[' gives 26 and is not.
void lower_ascii(char* bytes, std::size_t n) {
  auto* p = reinterpret_cast<unsigned char*>(bytes);
  std::size_t i = 0;
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
    Block v;
    // memcpy lets a block start at an address that is not aligned to sixteen bytes.
    std::memcpy(&v, p + i, sizeof v);
    const Block upper = reinterpret_cast<Block>(static_cast<Block>(v - 'A') < 26);
    v |= upper & 0x20;
    std::memcpy(p + i, &v, sizeof v);
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    p[i] = static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
  }
}

}  // namespace

CommandError not_kept() {
  return CommandError(CommandErrorKind::not_found,
                      "This body is no longer kept. Send the request again to read it.");
}

// The list owns its files: they go with it, and the error_code overload keeps a failed removal
// from throwing here.
Bodies::~Bodies() {
  for (const auto& [id, entry] : entries_) {
    std::error_code ignored;
    std::filesystem::remove(entry.path, ignored);
  }
}

void Bodies::keep(api_core::uuid::Uuid id, Kept entry) {
  const std::lock_guard hold(lock_);
  entries_.emplace_back(id, std::move(entry));
  // New entries join at the back, so the front is the oldest. Its file is removed first, while the
  // entry still holds the path.
  while (entries_.size() > kLimit) {
    std::error_code ignored;
    std::filesystem::remove(entries_.front().second.path, ignored);
    entries_.pop_front();
  }
}

std::expected<Kept, CommandError> Bodies::get(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  for (const auto& [held, entry] : entries_) {
    if (held == id) return entry;
  }
  return std::unexpected(not_kept());
}

BodyFile& BodyFile::operator=(BodyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Minus one marks a descriptor given away, which the destructor then leaves alone.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

BodyFile::~BodyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<BodyFile, CommandError> open(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return BodyFile(fd);
    if (errno == EINTR) continue;
    if (errno == ENOENT) return std::unexpected(not_kept());
    return std::unexpected(unreadable_errno(errno));
  }
}

std::expected<Page, CommandError> read_page(const std::filesystem::path& path,
                                            std::uint64_t offset, std::uint64_t length,
                                            Align align) {
  auto file = open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(unreadable_errno(errno));
  const Reader f{file->fd(), static_cast<std::uint64_t>(st.st_size)};
  const std::uint64_t g = f.size;
  // A length of 0 counts as 1, so a page that starts before the end of the file holds at least one
  // byte.
  const std::uint64_t h = length == 0 ? 1 : std::min(length, kLargestPage);
  const std::uint64_t o = std::min(offset, g);

  auto start = start_of(f, o, h, align);
  if (!start) return std::unexpected(std::move(start.error()));
  const std::uint64_t d = *start;
  std::uint64_t e = std::min(g, d + h);
  // The page ends just after the first line feed at or beyond e, so an Align::after read from the
  // returned end starts exactly there. With d = 0, h = 10 and a line feed at byte 12, e becomes
  // 13.
  if (d + h < g) {
    auto ahead = f.upto(e, kLineLookahead);
    if (!ahead) return std::unexpected(std::move(ahead.error()));
    const std::size_t lf = ahead->find('\n');
    if (lf != std::string::npos) {
      e += lf + 1;
    } else {
      auto b = f.boundary(e);
      if (!b) return std::unexpected(std::move(b.error()));
      e = *b;
    }
  }
  auto bytes = read_at(f.fd, d, e - d);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Page{api_core::text::decode_lossy(*bytes), d, e, g};
}

std::expected<Found, CommandError> search_file(const std::filesystem::path& path,
                                               std::string_view query) {
  auto file = open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string q(query);
  lower_ascii(q.data(), q.size());
  // At least 1, so L - 1 below cannot wrap; body_search turns an empty query away before this.
  const std::size_t L = std::max<std::size_t>(q.size(), 1);

  Found found;
  std::string buffer;
  buffer.reserve(L + kSearchRead);
  // The file offset of buffer[0], so a hit at index i lies at base + i.
  std::uint64_t base = 0;
  for (;;) {
    const std::size_t kept = buffer.size();
    buffer.resize(kept + kSearchRead);
    ssize_t r = 0;
    do {
      r = ::read(file->fd(), buffer.data() + kept, kSearchRead);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(unreadable_errno(errno));
    buffer.resize(kept + static_cast<std::size_t>(r));
    if (r == 0) break;
    // The bytes carried over were folded in the round before; only the new ones need it.
    lower_ascii(buffer.data() + kept, static_cast<std::size_t>(r));

    std::size_t pos = 0;
    while (buffer.size() - pos >= L) {
      const void* hit = ::memmem(buffer.data() + pos, buffer.size() - pos, q.data(), L);
      if (hit == nullptr) {
        // The last L - 1 bytes are too few for a match but may begin one.
        pos = buffer.size() - (L - 1);
        break;
      }
      const std::size_t i = static_cast<const char*>(hit) - buffer.data();
      ++found.count;
      // The count goes on after the list of offsets is full.
      if (found.offsets.size() < kListedOffsets) found.offsets.push_back(base + i);
      // Matches do not overlap: "aa" in "aaaa" counts twice, at 0 and 2.
      pos = i + L;
    }
    // Only bytes after the last match may begin one that the next read completes.
    const std::size_t carry = std::min(L - 1, buffer.size() - pos);
    base += buffer.size() - carry;
    buffer.erase(0, buffer.size() - carry);
  }
  return found;
}

}  // namespace body

namespace bodies {

namespace {

using error::CommandError;
using error::CommandErrorKind;

CommandError job_failed(std::string_view what) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The body could not be read: {}.", what));
}

}  // namespace

Body body_read(const App& app, body::ReadArgs args) {
  auto kept = app.bodies->get(args.id);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  // Starts as an error, so a result that was not set cannot pass for an empty page.
  std::expected<body::Page, CommandError> page = std::unexpected(job_failed("no result"));
  try {
    auto job = api_runtime::spawn_blocking(
        [path = kept->path, offset = args.offset, length = args.length, align = args.align] {
          return body::read_page(path, offset, length, align);
        });
    page = co_await std::move(job);
  } catch (const std::exception& e) {
    co_return std::unexpected(job_failed(e.what()));
  }
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return nlohmann::json{
      {"text", std::move(page->text)}, {"start", page->start}, {"end", page->end},
      {"size", page->size}};
}

Body body_search(const App& app, body::SearchArgs args) {
  auto kept = app.bodies->get(args.id);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (args.query.empty()) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "Give something to search for."));
  }
  std::expected<body::Found, CommandError> found = std::unexpected(job_failed("no result"));
  try {
    auto job = api_runtime::spawn_blocking([path = kept->path, query = std::move(args.query)] {
      return body::search_file(path, query);
    });
    found = co_await std::move(job);
  } catch (const std::exception& e) {
    co_return std::unexpected(job_failed(e.what()));
  }
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return nlohmann::json{{"count", found->count}, {"offsets", std::move(found->offsets)}};
}

Body body_save(const App& app, body::SaveArgs args) {
  auto kept = app.bodies->get(args.id);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  // Opened before the dialog, which may wait while keep drops this entry: on POSIX an open
  // descriptor still reads a file whose name was removed.
  auto source = body::open(kept->path);
  if (!source) co_return std::unexpected(std::move(source.error()));
  if (!app.dialog) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "Saving a file needs the desktop app."));
  }
  auto choosing = app.dialog->choose(files::file_name(args.file_name));
  std::optional<std::filesystem::path> chosen = co_await std::move(choosing);
  // A dismissed dialog is a success with null, not an error.
  if (!chosen) co_return nullptr;
  std::expected<void, std::string> written;
  try {
    auto job = api_runtime::spawn_blocking(
        [path = *chosen, from = std::make_shared<body::BodyFile>(std::move(*source))] {
          return files::copy_file(path, from->fd());
        });
    written = co_await std::move(job);
  } catch (const std::exception& e) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The file could not be saved: {}.", e.what())));
  }
  if (!written) {
    co_return std::unexpected(CommandError(CommandErrorKind::storage, std::move(written.error())));
  }
  // Reached only after the whole copy succeeded, so a failed save is not added.
  app.saved->add(*chosen);
  co_return api_core::text::decode_lossy(chosen->native());
}

}  // namespace bodies

}  // namespace api_app::commands
