// The body spool: the threshold between memory and file, the preview, the private directory and
// the file modes, refusal of planted files and links, cleanup of abandoned files, and clearing.

#include "api_engine/transport/spool.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api_engine/transport/http1/decoder.hpp"

namespace api_engine::transport::spool {
namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_core::http::body::Body;
using api_core::http::body::Bytes;
using api_core::http::body::Spool;

// A directory of its own per test, removed afterwards.
class SpoolTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, so the template has to live in a writable
  // std::string. If it fails, the fatal assertion leaves root_ empty and skips the test body, but
  // gtest still runs TearDown.
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "spool-test-XXXXXX").native();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
    // Directories trusted by earlier tests are gone with their roots.
    api_core::http::body::set_spool_directory({});
  }
  void TearDown() override {
    // The spool directory is a setting shared by the whole process, so it is reset before its
    // files go. Otherwise the next test would start with a path that no longer exists.
    api_core::http::body::set_spool_directory({});
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, so a cleanup problem
    // cannot hide the result of the test itself.
    fs::remove_all(root_, ec);
  }

  // The configured spool directory: it need not exist.
  fs::path configured() const { return root_ / "quenlade-spool"; }

  // The entries of `dir`, by name.
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a directory that is missing or cannot be opened gives an end iterator
    // and thus an empty list. Tests that expect files therefore check for a count or for names,
    // not just for the absence of an error.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
    std::ranges::sort(out);
    return out;
  }

  fs::path root_;
};

// Test data in which each byte depends on its offset in the whole body: offset k holds k * 7 %
// 251. Passing the bytes so far as `from` continues the pattern across pushes, so counting(40, 60)
// begins with 420 % 251 = 169. The pattern repeats after 251 bytes, which does not divide the
// usual power-of-two block sizes, so lost or swapped blocks show up in a comparison.
std::vector<std::uint8_t> counting(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((from + i) * 7 % 251);
  return out;
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  // A file that cannot be opened reads as an empty vector, so the comparison with non-empty data
  // is what catches it. The binary flag keeps the bytes untranslated.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `text` is `prefix` followed by what `rest` accepts.
bool starts_then(std::string_view text, std::string_view prefix,
                 bool (*rest)(std::string_view)) {
  // The prefix test has to come first: only when it holds is prefix.size() a valid start for
  // substr, which throws beyond the end.
  return text.starts_with(prefix) && rest(text.substr(prefix.size()));
}

bool six_letters_or_digits(std::string_view s) {
  // Six is the length of the suffix mkdtemp writes for XXXXXX. The cast is needed because isalnum
  // is undefined for negative values, which a plain char can have.
  return s.size() == 6 && std::ranges::all_of(s, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// "{digits}-{digits}.bin"
bool nanos_and_sequence(std::string_view s) {
  if (!s.ends_with(".bin")) return false;
  s.remove_suffix(4);
  const std::size_t dash = s.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  // The npos test is needed and not just tidy. Without a dash, dash + 1 wraps to 0 and both halves
  // become the whole string, so "123.bin" would pass. Traced: "12-3.bin" loses its suffix, splits
  // into "12" and "3" and passes; "-3.bin" fails on its empty first half.
  return dash != std::string_view::npos && digits(s.substr(0, dash)) && digits(s.substr(dash + 1));
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type and keeps the permission, setuid, setgid and sticky bits. It returns a value, so
// it can only use EXPECT; on failure the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One sequence of pushes and where the body has to end up. The threshold is inclusive: 60 + 40 =
// 100 bytes stay in memory with a threshold of 100, and byte 101 moves all of them to a file.
struct ThresholdCase {
  std::string_view name;
  std::uint64_t threshold;
  std::vector<std::size_t> pushes;  // sizes, pushed in order
  bool spooled;
};

TEST_F(SpoolTest, ABodyMovesToAFileOnlyWhenItWouldGrowPastTheThreshold) {
  const ThresholdCase cases[] = {
      {"exactly the threshold stays in memory", 100, {60, 40}, false},
      {"one byte more moves it to a file", 100, {60, 40, 1}, true},
      {"one push past the threshold", 100, {101}, true},
      {"a threshold of 0 never spools", 0, {4 << 20, 4 << 20, 4 << 20}, false},
      {"empty pushes change nothing", 1, {0, 0, 1, 0}, false},
  };
  // A sink that borrows its directory spools into it as one that owns a copy does, also after
  // it has been moved (as into a decoder).
  const fs::path dir = configured();
  for (const auto& c : cases) {
    for (const bool borrowed : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(borrowed ? "borrowed" : "owned");
      Sink made = borrowed ? Sink::borrowing(dir, c.threshold) : Sink(dir, c.threshold);
      Sink sink(std::move(made));
      std::vector<std::uint8_t> all;
      for (const std::size_t n : c.pushes) {
        // Starting at all.size() continues the byte pattern over the pushes, so bytes moved from
        // memory to the file in the wrong order or twice would differ from `all`.
        const auto part = counting(n, all.size());
        ASSERT_TRUE(sink.push(part).has_value());
        all.insert(all.end(), part.begin(), part.end());
      }
      EXPECT_EQ(sink.total(), all.size());
      const Body body = sink.take_body();
      // Taking the body leaves the sink empty, so its byte count starts again from zero.
      EXPECT_EQ(sink.total(), 0u);
      if (!c.spooled) {
        ASSERT_TRUE(std::holds_alternative<Bytes>(body));
        EXPECT_EQ(std::get<Bytes>(body).bytes, all);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<Spool>(body));
      const auto& spool = std::get<Spool>(body);
      EXPECT_EQ(spool.len, all.size());
      EXPECT_EQ(file_bytes(spool.path), all);  // every byte, in order
      EXPECT_EQ(spool.preview, all);           // shorter than the preview limit: all of it
      const auto read_back = body.read_all();  // the spool directory is trusted
      ASSERT_TRUE(read_back.has_value()) << read_back.error().message();
      EXPECT_EQ(*read_back, all);
    }
  }
}

struct DeclaredCase {
  std::string_view name;
  std::uint64_t threshold;
  std::uint64_t declared;
  std::size_t first_push;
  bool spooled_at_first_push;
};

// The first push has 10 bytes and would fit under the threshold of 100 by itself. If the sink is
// already spooled after it, only the length given to expect() can be the reason.
TEST_F(SpoolTest, ADeclaredLengthPastTheThresholdGoesToAFileFromTheFirstByte) {
  const DeclaredCase cases[] = {
      {"declared past the threshold", 100, 1000, 10, true},
      {"declared at the threshold stays in memory", 100, 100, 10, false},
      {"a threshold of 0 never spools, however much is declared", 0, 1ull << 40, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink(configured(), c.threshold);
    sink.expect(c.declared);
    const auto first = counting(c.first_push);
    ASSERT_TRUE(sink.push(first).has_value());
    EXPECT_EQ(sink.spooled(), c.spooled_at_first_push);
    // The actual size is 90,010 bytes whatever was declared. So the case declared at the threshold
    // also ends in a file, just not from the first push; only the threshold of 0 keeps everything
    // in memory.
    const auto rest = counting(90'000, first.size());
    ASSERT_TRUE(sink.push(rest).has_value());
    std::vector<std::uint8_t> all = first;
    all.insert(all.end(), rest.begin(), rest.end());
    const Body body = sink.take_body();
    // The assertion on the threshold in each branch ties the outcome to the case. Without it, a
    // sink that picked the wrong storage would still pass, since both branches accept the same
    // bytes. The preview check needs kPreviewLimit to be at most 90,010, or the end iterator would
    // run past `all`.
    if (const auto* spool = std::get_if<Spool>(&body)) {
      EXPECT_NE(c.threshold, 0u);
      EXPECT_EQ(file_bytes(spool->path), all);
      EXPECT_EQ(spool->preview,
                std::vector<std::uint8_t>(all.begin(), all.begin() + kPreviewLimit));
    } else {
      ASSERT_TRUE(std::holds_alternative<Bytes>(body));
      EXPECT_EQ(c.threshold, 0u);
      EXPECT_EQ(std::get<Bytes>(body).bytes, all);
    }
  }
}

TEST_F(SpoolTest, ThePreviewIsTheFirstBytesOfALargeBody) {
  Sink sink(configured(), 1000);
  std::vector<std::uint8_t> all;
  // Twenty pushes of 10,000 bytes make 200,000, and the first one already crosses the threshold of
  // 1000. The preview must stop growing at kPreviewLimit while the file goes on receiving every
  // push.
  for (int i = 0; i < 20; ++i) {
    const auto part = counting(10'000, all.size());
    ASSERT_TRUE(sink.push(part).has_value());
    all.insert(all.end(), part.begin(), part.end());
  }
  const Body body = sink.take_body();
  const auto& spool = std::get<Spool>(body);
  EXPECT_EQ(spool.preview, std::vector<std::uint8_t>(all.begin(), all.begin() + kPreviewLimit));
  EXPECT_EQ(file_bytes(spool.path), all);
}

TEST_F(SpoolTest, FilesLiveInAPrivateDirectoryBesideTheConfiguredOneWithOwnerOnlyModes) {
  const mode_t previous = ::umask(0);  // modes must not depend on a permissive mask
  Sink sink(configured(), 1);
  ASSERT_TRUE(sink.push(counting(10)).has_value());
  ::umask(previous);
  const Body body = sink.take_body();
  const fs::path file = std::get<Spool>(body).path;
  const fs::path dir = file.parent_path();

  // The private directory is a sibling of the configured one, with the configured name plus a dash
  // and six characters. The configured path itself is only a pattern for the name and is not
  // created.
  EXPECT_EQ(dir.parent_path(), root_);
  EXPECT_NE(dir, configured());
  EXPECT_TRUE(starts_then(dir.filename().native(), "quenlade-spool-", six_letters_or_digits)) << dir;
  EXPECT_FALSE(fs::exists(configured()));
  // With the umask at 0 during the push, nothing was masked away, so 0700 and 0600 are the modes
  // the spool itself asked for.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(starts_then(file.filename().native(), fmt::format("body-{}-", ::getpid()),
                          nanos_and_sequence))
      << file;
  // Spooling a body also registers its private directory as the process-wide spool directory.
  EXPECT_EQ(api_core::http::body::spool_directory(), dir);

  // The next body of the same configured directory goes to the same place, under a new name.
  Sink second(configured(), 1);
  ASSERT_TRUE(second.push(counting(10)).has_value());
  const Body next = second.take_body();
  EXPECT_EQ(std::get<Spool>(next).path.parent_path(), dir);
  // Both names share the process id; the two numbers after it must keep them apart even for files
  // made in quick succession.
  EXPECT_NE(std::get<Spool>(next).path, file);
}

TEST_F(SpoolTest, EveryBodyStaysReadableAndDeletableWhateverDirectoryLaterBodiesUse) {
  Sink first(root_ / "first", 1);
  ASSERT_TRUE(first.push(counting(10)).has_value());
  const Body early = first.take_body();
  Sink second(root_ / "second", 1);
  ASSERT_TRUE(second.push(counting(20)).has_value());
  const Body late = second.take_body();
  const fs::path early_path = std::get<Spool>(early).path;
  const fs::path late_path = std::get<Spool>(late).path;
  // If both bodies landed in one directory, the rest of the test would prove nothing, so this is a
  // fatal assertion.
  ASSERT_NE(early_path.parent_path(), late_path.parent_path());

  // The early body is read after the second directory came into use, so being readable cannot
  // depend on lying in the directory used last.
  const auto early_bytes = early.read_all();
  ASSERT_TRUE(early_bytes.has_value()) << early_bytes.error().message();
  EXPECT_EQ(*early_bytes, counting(10));
  const auto late_bytes = late.read_all();
  ASSERT_TRUE(late_bytes.has_value()) << late_bytes.error().message();
  EXPECT_EQ(*late_bytes, counting(20));

  early.discard_spool();
  EXPECT_FALSE(fs::exists(early_path));
  EXPECT_TRUE(fs::exists(late_path));

  // Clearing one directory leaves the other's bodies readable.
  ASSERT_TRUE(clear(root_ / "first").has_value());
  // The file of the early body is already gone here, so what matters is that clearing its
  // directory does not touch the one that the late body still needs.
  EXPECT_TRUE(late.read_all().has_value());
  late.discard_spool();
  EXPECT_FALSE(fs::exists(late_path));
}

TEST_F(SpoolTest, APlantedConfiguredDirectoryIsNeverWrittenInto) {
  // Someone else made the configured path a link to a directory of their choosing.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, configured());
  Sink sink(configured(), 1);
  ASSERT_TRUE(sink.push(counting(10)).has_value());
  const Body body = sink.take_body();
  // The parent of the file is the private directory, and its parent must be root_: the new
  // directory stands beside the planted link and not behind it.
  EXPECT_EQ(std::get<Spool>(body).path.parent_path().parent_path(), root_);
  EXPECT_TRUE(entries(elsewhere).empty());
}

TEST_F(SpoolTest, CreatingAFileRefusesAPlantedLinkAndAnExistingFile) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep me";
  const fs::path link = root_ / "body.bin";
  fs::create_symlink(victim, link);
  // A dangling link that would create a file where its planter wants one.
  const fs::path wanted = root_ / "wanted";
  const fs::path dangling = root_ / "body2.bin";
  fs::create_symlink(wanted, dangling);

  for (const fs::path& planted : {link, dangling, victim}) {
    SCOPED_TRACE(planted.native());
    const auto created = create_file(planted);
    ASSERT_FALSE(created.has_value());
    // All three names exist as directory entries, so each must fail the way an open with O_CREAT
    // and O_EXCL does. That combination does not follow a link in the last path component, even a
    // dangling one.
    EXPECT_EQ(created.error(), std::errc::file_exists);
  }
  EXPECT_EQ(file_bytes(victim), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(fs::exists(wanted));

  auto fresh = create_file(root_ / "fresh.bin");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->write_all(counting(3)).has_value());
  fresh->close();
  EXPECT_EQ(file_bytes(root_ / "fresh.bin"), counting(3));
  // Only the bits of group and others are tested, because the umask of whoever runs the test might
  // also take away owner bits.
  EXPECT_EQ(mode_of(root_ / "fresh.bin") & 077, 0u);
}

TEST_F(SpoolTest, BodyBytesReachTheirFileAsTheyArriveWhateverTheFraming) {
  struct Case {
    std::string_view name;
    std::string head;
  };
  const Case cases[] = {
      {"a body read until close", "HTTP/1.1 200 OK\r\n\r\n"},
      {"one chunk of a mebibyte",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n"},
      {"a length of a mebibyte", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n"},
  };
  // 200,000 bytes exceed the threshold of 65,536 but fall short of the mebibyte that two of the
  // heads announce: 100000 in a chunk size is hexadecimal, which is 1,048,576. The first head has
  // no length at all, so none of the bodies is complete.
  const auto arrived = counting(200'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http1::ResponseDecoder decoder("GET", Sink(configured(), 64 * 1024));
    decoder.append(std::vector<std::uint8_t>(c.head.begin(), c.head.end()));
    decoder.append(arrived);
    const auto decoded = decoder.decode();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_FALSE(decoded->has_value());  // the body has not ended
    EXPECT_EQ(decoder.body_bytes(), arrived.size());
    // Before the body ends, its bytes are already on disk, not gathered in memory.
    const auto dir = private_directory(configured());
    ASSERT_TRUE(dir.has_value());
    const auto files = entries(*dir);
    // One file only, although all cases use the same directory: the decoder of the previous case
    // went out of scope without handing over a body, and its file was deleted with it.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(file_bytes(*dir / files.front()), arrived);
  }
}

TEST_F(SpoolTest, ASpoolDirectoryThatCannotBeMadeFailsTheBody) {
  std::ofstream(root_ / "file") << "x";
  // "file" is a regular file, so nothing can be created below it and the system answers with
  // not_a_directory. Creating the sink does not report this; the error appears at the fifth byte,
  // the first one past the threshold of 4.
  const fs::path impossible = root_ / "file" / "spool";
  for (const bool borrowed : {false, true}) {
    SCOPED_TRACE(borrowed ? "borrowed" : "owned");
    Sink sink = borrowed ? Sink::borrowing(impossible, 4) : Sink(impossible, 4);
    ASSERT_TRUE(sink.push(counting(4)).has_value());  // still in memory
    const auto pushed = sink.push(counting(1));
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(),
              fmt::format("storage failure: could not create the spool directory {}: {}",
                          impossible.native(),
                          std::make_error_code(std::errc::not_a_directory).message()));
  }
}

TEST_F(SpoolTest, ASinkDroppedBeforeItsBodyWasTakenDeletesItsFile) {
  fs::path dir;
  {
    Sink sink(configured(), 1);
    ASSERT_TRUE(sink.push(counting(100)).has_value());
    // Asking again for the private directory of the same configured path returns the one the sink
    // already made, which is how the test finds the file without taking the body.
    auto made = private_directory(configured());
    ASSERT_TRUE(made.has_value());
    dir = *made;
    EXPECT_EQ(entries(dir).size(), 1u);
  }
  EXPECT_TRUE(entries(dir).empty());

  // A body that was taken keeps its file after the sink is gone.
  Body kept;
  {
    Sink sink(configured(), 1);
    ASSERT_TRUE(sink.push(counting(100)).has_value());
    // Taking the body hands the file over to it, so the destructor of the sink has nothing left to
    // delete.
    kept = sink.take_body();
  }
  EXPECT_TRUE(fs::exists(std::get<Spool>(kept).path));
}

TEST_F(SpoolTest, ClearRemovesThePrivateDirectoryOfAConfiguredOne) {
  Sink sink(configured(), 1);
  ASSERT_TRUE(sink.push(counting(10)).has_value());
  const Body body = sink.take_body();
  const fs::path dir = std::get<Spool>(body).path.parent_path();
  // A file that no sink wrote shows that clearing removes the directory with whatever it contains.
  std::ofstream(dir / "other") << "x";

  ASSERT_TRUE(clear(configured()).has_value());
  EXPECT_FALSE(fs::exists(dir));
  // The registration goes with the directory, so the process does not go on pointing at a deleted
  // path.
  EXPECT_EQ(api_core::http::body::spool_directory(), fs::path());

  // A later body gets a new private directory.
  Sink again(configured(), 1);
  ASSERT_TRUE(again.push(counting(10)).has_value());
  EXPECT_NE(std::get<Spool>(again.take_body()).path.parent_path(), dir);
}

TEST_F(SpoolTest, ClearOfAMissingDirectoryReportsTheListingErrorAndDeletesNothing) {
  std::ofstream(root_ / "bystander") << "x";
  const auto cleared = clear(root_ / "missing");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), std::errc::no_such_file_or_directory);
  // The bystander lies in the parent of the missing directory; a clear that fell back to the
  // parent would have removed it.
  EXPECT_EQ(entries(root_), std::vector<std::string>({"bystander"}));
}

TEST_F(SpoolTest, ClearNeverFollowsALinkInPlaceOfTheDirectory) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "precious") << "x";
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path real = root_ / "real";
  fs::create_directory(real);
  fs::create_symlink(elsewhere / "precious", real / "inner-link");

  // The link is refused as a whole, so its target is not listed. In the real directory, the inner
  // link is removed as an entry while the file it points to stays, which the last check confirms.
  EXPECT_FALSE(clear(link).has_value());
  ASSERT_TRUE(clear(real).has_value());
  EXPECT_FALSE(fs::exists(real));
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>({"precious"}));
}

}  // namespace
}  // namespace api_engine::transport::spool
