/*
 * Reads real files, a device, a directory and a FIFO through `read_capped` and
 * `read_capped_to_string`, and checks both the outcome and the wording of each refusal. The file
 * cases share a fixture that gives every test a temporary directory of its own and removes it
 * afterwards. Descriptor counts and the state of a blocked thread come from /proc, so the tests
 * need Linux. The signal test also shares a global counter with its handler, because a handler is
 * given no other context. The last tests build errors directly and look at their text alone.
 */
#include "api_core/limits.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace api_core::limits {
namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;

// The directory iterator holds a descriptor of its own while it counts, so the number is one too
// high. That cancels out when two counts are compared.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class CappedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; afterwards
    // `tmpl` holds the name of the directory it created.
    std::string tmpl = (fs::temp_directory_path() / "limits-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The overload with an error code does not throw on a file system error, so a failed removal
    // does not turn a passed test into a failure.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path file(const std::string& name, std::string_view content) const {
    const fs::path path = dir_ / name;
    // Opening truncates an older file of the same name, which lets a loop reuse one name. The
    // stream is flushed and closed when the function returns, before a caller reads the path.
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  fs::path dir_;
};

TEST_F(CappedRead, ReadsUpToTheCapAndRefusesOneByteMore) {
  struct Case {
    std::size_t size;
    std::uint64_t cap;
    bool fits;
  };
  // The cap is inclusive: 10 bytes fit a cap of 10 and 11 do not. A cap of 0 still accepts an
  // empty file.
  const Case cases[] = {
      {0, 0, true},           {1, 0, false},           {10, 10, true},      {11, 10, false},
      {100000, 100000, true}, {100001, 100000, false}, {200000, 16, false}, {5, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, cap {}", c.size, c.cap));
    const std::string content(c.size, 'x');
    const fs::path path = file("f", content);
    auto read = read_capped(path, c.cap);
    if (c.fits) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->size(), c.size);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), TooLarge(Exceeded{path, c.cap}));
    }
  }
}

TEST_F(CappedRead, ADeviceThatNeverEndsStopsAfterTheCap) {
  // /dev/zero has no end and reports a size of 0, so a check of the size beforehand cannot refuse
  // it; the read itself has to stop once it is past the cap.
  for (const std::uint64_t cap : {0ull, 1ull, 65536ull, 1048576ull}) {
    auto read = read_capped("/dev/zero", cap);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), TooLarge(Exceeded{"/dev/zero", cap}));
  }
}

TEST_F(CappedRead, FilesThatCannotBeReadGiveTheSystemsText) {
  const fs::path missing = dir_ / "missing";
  auto read = read_capped(missing, 1 << 20);
  ASSERT_FALSE(read);
  const auto* io = std::get_if<Io>(&read.error());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(read.error().message(), missing.string() + ": No such file or directory");

  // On Linux a directory can be opened for reading, and it is read(2) that then fails, so an error
  // from that later step must carry path and system text as well.
  auto directory = read_capped(dir_, 1 << 20);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), dir_.string() + ": Is a directory");
}

TEST_F(CappedRead, TextMustBeUtf8) {
  auto ok = read_capped_to_string(file("ok", "caf\xc3\xa9"), 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "caf\u00e9");

  const fs::path bad = file("bad", "ab\xff");
  auto refused = read_capped_to_string(bad, 100);
  ASSERT_FALSE(refused);
  const auto* not_utf8 = std::get_if<NotUtf8>(&refused.error());
  ASSERT_NE(not_utf8, nullptr);
  // The refusal hands back the bytes that were read, the invalid one included, so a caller still
  // has the content.
  EXPECT_EQ(not_utf8->bytes, (std::vector<std::uint8_t>{'a', 'b', 0xff}));
  EXPECT_EQ(refused.error().message(),
            bad.string() + " is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");

  // The last two bytes start a three-byte character that the end of the file cuts off, hence
  // `incomplete` and not `invalid`. The index is where that character starts, after the three
  // letters.
  const fs::path cut = file("cut", "abc\xe2\x82");
  EXPECT_EQ(read_capped_to_string(cut, 100).error().message(),
            cut.string() + " is not valid UTF-8: incomplete utf-8 byte sequence from index 3");

  // The cap comes first.
  EXPECT_TRUE(std::holds_alternative<Exceeded>(read_capped_to_string(bad, 2).error()));
}

TEST_F(CappedRead, ClosesTheFileInEveryOutcome) {
  const fs::path small = file("small", "abc");
  const fs::path bad = file("bad", "\xff");
  // Counted after the sample files are written, so just the reads lie between the two counts.
  // Twenty rounds cover success, both kinds of cap refusal, a read error and a refused text.
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    (void)read_capped(small, 10);
    (void)read_capped(small, 1);
    (void)read_capped("/dev/zero", 100);
    (void)read_capped(dir_, 10);
    (void)read_capped_to_string(bad, 10);
  }
  EXPECT_EQ(open_descriptors(), before);
}

std::atomic<int> g_signals{0};
void count_signal(int) {
  g_signals.fetch_add(1);
}

// A signal that lands while the read waits for data must not end the read.
TEST_F(CappedRead, RetriesAReadInterruptedByASignal) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct sigaction action {};
  action.sa_handler = count_signal;
  action.sa_flags = 0;  // no SA_RESTART: the blocked read returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  g_signals = 0;

  std::atomic<pid_t> reader_tid{0};
  // A plain variable is enough here: the reader thread writes it and this thread looks at it after
  // the join.
  std::expected<std::vector<std::uint8_t>, TooLarge> result = std::vector<std::uint8_t>{};
  std::thread reader([&] {
    reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = read_capped(fifo, 100);
  });
  const pthread_t reader_handle = reader.native_handle();

  // Opening for writing waits until the reader has opened its end.
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Wait, boundedly, until the reader sits in read(2) on the empty pipe.
  const fs::path syscall_file = fmt::format("/proc/self/task/{}/syscall", reader_tid.load());
  bool blocked = false;
  for (int i = 0; i < 10000 && !blocked; ++i) {
    std::ifstream in(syscall_file);
    long number = -1;
    in >> number;
    blocked = number == SYS_read;
    if (!blocked) std::this_thread::yield();
  }
  EXPECT_TRUE(blocked);
  ::pthread_kill(reader_handle, SIGUSR1);
  // The handler may run some time after pthread_kill returns. Waiting for the count keeps the data
  // from arriving first and ending the read without an interruption.
  for (int i = 0; i < 100000 && g_signals.load() == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(g_signals.load(), 1);

  // Five bytes stay below the cap of 100, so the reader goes on waiting after them. Closing the
  // write end gives it the end of the file, which is why the close comes before the join.
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  ::close(fd);
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(std::string(result->begin(), result->end()), "hello");
}

TEST(TooLargeMessage, LimitsAreWrittenInTheirLargestWholeUnit) {
  // A unit is used when it divides the limit evenly: 1572864 is one and a half times 1048576, so
  // it is shown as 1536 KiB, and 1536 stays in bytes. `MB` here stands for 1048576 bytes. Zero is
  // divisible by everything but is still written as bytes.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {16777216, "16 MB"},  {52428800, "50 MB"}, {1048576, "1 MB"},    {1572864, "1536 KiB"},
      {16384, "16 KiB"},    {1024, "1 KiB"},     {1536, "1536 bytes"}, {1048577, "1048577 bytes"},
      {1023, "1023 bytes"}, {0, "0 bytes"},
  };
  for (const auto& [limit, text] : cases) {
    EXPECT_EQ(TooLarge(Exceeded{"/data/runs.csv", limit}).message(),
              fmt::format("/data/runs.csv: the file is larger than the {} limit", text));
  }
}

TEST(TooLargeMessage, PathsThatAreNotUtf8AreShownWithReplacement) {
  const TooLarge e = Exceeded{fs::path("/tmp/\xff.json"), 10};
  EXPECT_EQ(e.message(), "/tmp/\uFFFD.json: the file is larger than the 10 bytes limit");
  EXPECT_EQ(fmt::format("{}", e), e.message());
  EXPECT_EQ(TooLarge(Io{"/x", std::make_error_code(std::errc::permission_denied)}).message(),
            "/x: Permission denied");
}

}  // namespace
}  // namespace api_core::limits
