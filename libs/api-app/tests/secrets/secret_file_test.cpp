// The secret file: its size and header checks, what opens it, the store operations under the
// file lock, two objects on one file standing for two processes (flock excludes them the same
// way), starting over, concurrent changes, and files written and read by an independent Python
// implementation (python3-argon2 and python3-nacl).

#include "api_app/secret_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "api_app/secret_file_format.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace ff = api_app::secrets::file_format;
namespace lb = api_engine::loopback;
using api_app::secrets::SecretFile;

// The least cost Argon2id takes, so that a test derives in a moment.
constexpr SecretFile::Cost kCheap{8, 1};

std::string read_all(const std::filesystem::path& p) { return lb::read_file(p); }

// The whole file as raw bytes, so a test can tell that a refused or failed call left it unchanged
// byte for byte.
api_crypto::Bytes bytes_of(const std::filesystem::path& p) {
  const std::string text = read_all(p);
  return {text.begin(), text.end()};
}

void write_bytes(const std::filesystem::path& p, const api_crypto::Bytes& b) {
  lb::write_file(p, std::string(b.begin(), b.end()));
}

// Storage and Crypto errors give their bare detail, any other kind its full message(). Tests that
// compare the complete wording call message() on the error directly.
std::string message(const api_core::error::Error& e) {
  if (const auto* s = e.get_if<api_core::error::Storage>()) return s->detail;
  if (const auto* c = e.get_if<api_core::error::Crypto>()) return c->detail;
  return e.message();
}

// Inode and modification time together show whether a file was touched: one replaced by a rename
// has another inode, one rewritten in place another time.
struct StatOf {
  ino_t inode;
  timespec mtime;
};
StatOf stat_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

// googletest builds a new fixture for each test, so each starts with its own temporary directory
// and no secret file in it.
class SecretFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "secrets.bin"; }
  // A file of the given cost holding `values`, sealed under `passphrase`.
  api_crypto::Bytes made(const ff::Values& values, std::string_view passphrase,
                         std::uint32_t memory = 8, std::uint32_t passes = 1) {
    // A fixed salt, so the key depends on the passphrase and cost alone. The nonce isn't among the
    // arguments of seal(), so tests keep the returned bytes for comparison instead of sealing the
    // same values twice.
    ff::Salt salt{};
    salt[0] = 7;
    // The same memory, passes and salt go into the derivation and into the header that seal()
    // writes. If they differed, unlock() would derive another key from the header and the tag
    // would fail.
    auto key = ff::derive_key(passphrase, memory, passes, salt);
    return *ff::seal(values, *key, memory, passes, salt);
  }

  lb::TempDir dir_;
};

// Follows a file from absent to unlocked. Constructing the object creates nothing; the first
// unlock() writes an empty document under the given passphrase, and a later object finds that file
// and starts out locked.
TEST_F(SecretFileTest, UnlockingWithoutAFileStartsAnEmptyOne) {
  SecretFile secrets(file(), kCheap);
  EXPECT_EQ(secrets.state(), SecretFile::State::absent);
  ASSERT_TRUE(secrets.unlock("correct horse"));
  EXPECT_EQ(secrets.state(), SecretFile::State::unlocked);
  // "{}" sealed: 57 bytes of header, 2 of document, 16 of tag.
  EXPECT_EQ(std::filesystem::file_size(file()), 75u);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "secrets.bin.lock"));
  // The outer dereference takes the value out of the result; the nullopt inside says the key isn't
  // there. A missing key is an answer, not an error.
  EXPECT_EQ(*secrets.read_secret("anything"), std::nullopt);

  SecretFile again(file(), kCheap);
  EXPECT_EQ(again.state(), SecretFile::State::locked);
  ASSERT_TRUE(again.unlock("correct horse"));
}

// Reading, setting and removing fail alike before an unlock, with one message, and leave the
// file's bytes alone.
TEST_F(SecretFileTest, StoreOperationsFailWhileLocked) {
  const auto contents = made({{"k", "v"}}, "pass");
  write_bytes(file(), contents);
  SecretFile secrets(file(), kCheap);
  const std::string locked =
      "Secrets are locked. Enter the secret file's passphrase when Quenlade asks for it.";
  EXPECT_EQ(message(secrets.read_secret("k").error()), locked);
  EXPECT_EQ(message(secrets.set("k", "w").error()), locked);
  EXPECT_EQ(message(secrets.remove("k").error()), locked);
  EXPECT_EQ(bytes_of(file()), contents);
}

// A file counts as damaged when its header is refused or the derivation rejects its costs. Once a
// key has been derived, a failed tag is reported as a wrong passphrase, since the tag can't tell a
// changed file from a wrong key. The good file is 88 bytes: 57 of header, 15 of document and 16 of
// tag.
TEST_F(SecretFileTest, HeaderAndSealedPartDecideBetweenDamagedAndWrongPassphrase) {
  const auto good = made({{"token", "abc"}}, "pass");
  auto changed = [&](std::size_t at, std::uint8_t to) {
    auto copy = good;
    copy[at] = to;
    return copy;
  };
  // Overwrites the two costs, stored as 32-bit little-endian numbers at offsets 9 and 13, and
  // leaves the tag as it was. Memory 262145 is 0x00040001, so bytes 9 to 12 become 01 00 04 00.
  auto with_costs = [&](std::uint32_t memory, std::uint32_t passes) {
    auto copy = good;
    for (int i = 0; i < 4; ++i) {
      copy[9 + i] = static_cast<std::uint8_t>(memory >> (8 * i));
      copy[13 + i] = static_cast<std::uint8_t>(passes >> (8 * i));
    }
    return copy;
  };
  enum Outcome { damaged, wrong_passphrase };
  struct Case {
    const char* name;
    api_crypto::Bytes contents;
    Outcome outcome;
  };
  // The lengths sit on the borders: 56 bytes is one short of a header, 57 is a header with nothing
  // sealed, and 72 leaves 15 bytes, one short of a tag. The single-byte changes use the layout:
  // salt at 17 to 32, nonce at 33 to 56, ciphertext from 57.
  const Case cases[] = {
      {"56 bytes", api_crypto::Bytes(good.begin(), good.begin() + 56), damaged},
      {"57 bytes", api_crypto::Bytes(good.begin(), good.begin() + 57), wrong_passphrase},
      {"72 bytes", api_crypto::Bytes(good.begin(), good.begin() + 72), wrong_passphrase},
      {"magic", changed(0, 'q'), damaged},
      {"version", changed(8, 2), damaged},
      {"memory 262145", with_costs(262145, 1), damaged},
      {"passes 9", with_costs(8, 9), damaged},
      // Refused by the derivation itself.
      {"memory 7", with_costs(7, 1), damaged},
      {"passes 0", with_costs(8, 0), damaged},
      // In range: the header is the seal's associated data, so the tag fails.
      {"memory 9", with_costs(9, 1), wrong_passphrase},
      {"passes 2", with_costs(8, 2), wrong_passphrase},
      {"salt", changed(17, good[17] ^ 1), wrong_passphrase},
      {"last salt byte", changed(32, good[32] ^ 1), wrong_passphrase},
      {"nonce", changed(33, good[33] ^ 1), wrong_passphrase},
      {"ciphertext", changed(60, good[60] ^ 1), wrong_passphrase},
  };
  for (const auto& k : cases) {
    write_bytes(file(), k.contents);
    // A new object per case, so no state from the case before can affect the outcome.
    SecretFile secrets(file(), kCheap);
    auto unlocked = secrets.unlock("pass");
    ASSERT_FALSE(unlocked) << k.name;
    // The damaged message is compared in full because it names the path; the other case compares
    // the detail and also the error's kind.
    if (k.outcome == damaged) {
      EXPECT_EQ(unlocked.error().message(),
                fmt::format("could not read Quenlade secret file content: {} is damaged or from a "
                            "newer version",
                            file().string()))
          << k.name;
    } else {
      EXPECT_EQ(message(unlocked.error()), "the passphrase does not open the secret file")
          << k.name;
      EXPECT_TRUE(unlocked.error().get_if<api_core::error::Crypto>()) << k.name;
    }
    EXPECT_EQ(secrets.state(), SecretFile::State::locked) << k.name;
    EXPECT_EQ(bytes_of(file()), k.contents) << k.name << ": a refused file is left as it was";
  }
}

// Calls check_header() alone, without a derivation, so even the largest cost allowed takes no
// memory or time here.
TEST_F(SecretFileTest, HeaderLimitsAreInclusive) {
  auto header = [](std::uint32_t memory, std::uint32_t passes) {
    // 73 bytes is a header of 57 plus a tag of 16 around an empty ciphertext. The tag is zeros,
    // which doesn't matter because the header check opens nothing.
    api_crypto::Bytes b(73, 0);
    std::copy(ff::kMagic.begin(), ff::kMagic.end(), b.begin());
    b[8] = 1;
    for (int i = 0; i < 4; ++i) {
      b[9 + i] = static_cast<std::uint8_t>(memory >> (8 * i));
      b[13 + i] = static_cast<std::uint8_t>(passes >> (8 * i));
    }
    return b;
  };
  // Both limits are tested at once, then each is exceeded by one while the other stays at its
  // limit, so a refusal can be traced to a single field.
  EXPECT_TRUE(ff::check_header(header(262144, 8)));
  EXPECT_FALSE(ff::check_header(header(262145, 8)));
  EXPECT_FALSE(ff::check_header(header(262144, 9)));
  // 19456 is 0x4C00, stored as 00 4C 00 00. Reading it back as the same number also shows that the
  // byte order is right.
  const auto read = ff::check_header(header(19456, 2));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->memory_kib, 19456u);
  EXPECT_EQ(read->passes, 2u);
}

// What the reader accepts and refuses: white space and escapes are fine and the last of two equal
// keys wins, while a value that isn't a string, text after the object, an array, empty input and
// invalid UTF-8 give nullopt.
TEST_F(SecretFileTest, DocumentReaderTakesAnyObjectOfStrings) {
  struct Case {
    const char* text;
    std::optional<ff::Values> values;
  };
  const Case cases[] = {
      {"{}", ff::Values{}},
      {" { \"a\" : \"1\" ,\n\"b\":\"\\u00e9\\n\" } ", ff::Values{{"a", "1"}, {"b", "é\n"}}},
      {R"({"a":"first","a":"second"})", ff::Values{{"a", "second"}}},
      {R"({"a":1})", std::nullopt},
      {R"({"a":"1"} x)", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
  };
  // Both sides are optionals, so an empty object, which parses to an empty map, stays distinct
  // from a refusal.
  for (const auto& k : cases) EXPECT_EQ(ff::parse_document(k.text), k.values) << k.text;
  // Written in byte order of the keys, without white space, escaped as JSON requires.
  const ff::Values values{{"b", "q\"\\\x01"}, {"a", "é"}, {"B", ""}};
  // "B" (0x42) sorts before "a" (0x61). The é stays as UTF-8, while the quote, the backslash and
  // the control character 0x01 are escaped.
  EXPECT_EQ(ff::serialise(values), "{\"B\":\"\",\"a\":\"é\",\"b\":\"q\\\"\\\\\\u0001\"}");
  EXPECT_EQ(ff::parse_document(ff::serialise(values)), values);
}

// A failed unlock() leaves the object ready for another attempt. After one succeeds, further calls
// succeed without regard to the passphrase, so success from an unlocked object doesn't prove that
// the passphrase is right.
TEST_F(SecretFileTest, UnlockedFileAnswersWhateverPassphraseComesNext) {
  write_bytes(file(), made({{"k", "v"}}, "pass"));
  SecretFile secrets(file(), kCheap);
  ASSERT_FALSE(secrets.unlock("wrong"));
  ASSERT_TRUE(secrets.unlock("pass"));
  EXPECT_TRUE(secrets.unlock("wrong"));
  EXPECT_EQ(*secrets.read_secret("k"), "v");
}

TEST_F(SecretFileTest, SetAndRemoveWriteOnlyWhatChanges) {
  SecretFile secrets(file(), kCheap);
  ASSERT_TRUE(secrets.unlock("pass"));
  // One key is the beginning of the other. Keys are matched whole, so removing "oauth/1" below
  // must leave "oauth/1/refresh" in place.
  ASSERT_TRUE(secrets.set("oauth/1", "token"));
  ASSERT_TRUE(secrets.set("oauth/1/refresh", "refresh"));
  EXPECT_EQ(*secrets.read_secret("oauth/1"), "token");
  EXPECT_EQ(*secrets.read_secret("oauth/1/refresh"), "refresh");

  // Setting the value already held and removing an absent key both succeed without writing, which
  // the unchanged inode and both parts of the time confirm.
  const auto before = stat_of(file());
  ASSERT_TRUE(secrets.set("oauth/1", "token"));
  // remove() answers whether the key was there; false is still a success.
  EXPECT_EQ(*secrets.remove("never-set"), false);
  const auto after = stat_of(file());
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);

  EXPECT_EQ(*secrets.remove("oauth/1"), true);
  EXPECT_EQ(*secrets.remove("oauth/1"), false);
  EXPECT_EQ(*secrets.read_secret("oauth/1"), std::nullopt);
  // Another object has to take its values from disk, so this shows that the removal reached the
  // file and not just the first object's memory.
  SecretFile other(file(), kCheap);
  ASSERT_TRUE(other.unlock("pass"));
  EXPECT_EQ(*other.read_secret("oauth/1/refresh"), "refresh");
  EXPECT_EQ(*other.read_secret("oauth/1"), std::nullopt);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos);
}

// A writer killed at any point of a write leaves the old file or the new one, and once the file
// is next opened nothing else: no sealed copy under another name that would outlive a change of
// passphrase. The child reports each finished write on a pipe; the kill follows a report, so it
// lands while the next write is under way.
TEST_F(SecretFileTest, AWriterKilledMidWriteLeavesNoOtherCopy) {
  // A value of 256 KiB makes a write long enough for the kill to interrupt.
  const std::string big(256 * 1024, 'v');
  // The rounds share one directory, so from the second on the child opens whatever the killed
  // writer before it left.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(reports[0]);
      // Made after the fork, so the child opens the file and its lock itself and shares neither
      // with the parent.
      SecretFile secrets(file(), kCheap);
      // The child leaves through _exit(), with a code for each step that failed. Returning would
      // run the fixture's teardown in the child and remove the directory the parent still uses.
      if (!secrets.unlock("pass")) ::_exit(2);
      // The counter makes successive values differ. set() skips a value already held, so without
      // it the child would report writes that never touched the disk.
      for (std::uint64_t n = 0;; ++n) {
        if (!secrets.set("token", fmt::format("{}-{}", n, big))) ::_exit(3);
        if (::write(reports[1], "w", 1) != 1) ::_exit(4);
      }
    }
    ::close(reports[1]);
    // Two finished writes, the second over a file the first made.
    int seen = 0;
    // The parent has closed its own writing end, so if the child stops early read() returns 0 and
    // the loop ends with too few reports instead of blocking.
    char report = 0;
    while (seen < 2 && ::read(reports[0], &report, 1) == 1) ++seen;
    ASSERT_EQ(seen, 2) << "the writer stopped before two writes";
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child has been reaped its descriptors are closed and its file lock is released, so
    // the unlock below can't wait on it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(reports[0]);

    SecretFile again(file(), kCheap);
    ASSERT_TRUE(again.unlock("pass"));
    const auto token = again.read_secret("token");
    ASSERT_TRUE(token && *token);
    // The number in front depends on when the kill landed, so just the tail is checked: a complete
    // value of either write passes, a truncated one doesn't.
    EXPECT_TRUE((*token)->ends_with(big));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"secrets.bin", "secrets.bin.lock"}));
  }
}

TEST_F(SecretFileTest, TwoWritersKeepEachOthersKeysAndSeeEachOthersChanges) {
  SecretFile a(file(), kCheap);
  SecretFile b(file(), kCheap);
  ASSERT_TRUE(a.unlock("pass"));
  ASSERT_TRUE(b.unlock("pass"));
  ASSERT_TRUE(a.set("from-a", "1"));
  // By now the file has a key that b hadn't seen when it unlocked. b has to take in the file's
  // current contents before it writes, or "from-a" would be lost.
  ASSERT_TRUE(b.set("from-b", "2"));
  // Reads also pick up what the other object has written since, without another unlock.
  EXPECT_EQ(*a.read_secret("from-b"), "2");
  EXPECT_EQ(*b.read_secret("from-a"), "1");
  SecretFile c(file(), kCheap);
  ASSERT_TRUE(c.unlock("pass"));
  EXPECT_EQ(*c.read_secret("from-a"), "1");
  EXPECT_EQ(*c.read_secret("from-b"), "2");
}

// claim_sole_use() has three outcomes: an error while the object is locked, an empty optional
// while another object has the file unlocked, and otherwise a claim that lists the entries under
// the prefix.
TEST_F(SecretFileTest, SoleUseOnlyWhileNoOtherObjectHasTheFileUnlocked) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  SecretFile a(file(), kCheap);
  EXPECT_FALSE(a.claim_sole_use("p/")) << "a locked object uses nothing";
  ASSERT_TRUE(a.unlock("pass"));
  ASSERT_TRUE(a.set("p/1", "one"));
  // Lies outside the prefix "p/", so it must be missing from the entries listed below.
  ASSERT_TRUE(a.set("q", "other"));
  {
    // One that is locked is no user; one that is unlocked is.
    SecretFile idle(file(), kCheap);
    auto alone = a.claim_sole_use("p/");
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->has_value());
  }
  // Held in an optional so that it can be destroyed in mid-test while a lives on; its use of the
  // file ends with the object.
  std::optional<SecretFile> b(std::in_place, file(), kCheap);
  ASSERT_TRUE(b->unlock("pass"));
  ASSERT_TRUE(b->set("p/2", "two"));
  auto shared = a.claim_sole_use("p/");
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->has_value());
  b.reset();
  {
    auto sole = a.claim_sole_use("p/");
    ASSERT_TRUE(sole && *sole);
    // As the file holds them now, with the other writer's key.
    EXPECT_EQ((*sole)->entries(), (Entries{{"p/1", "one"}, {"p/2", "two"}}));
  }
  // A failed unlock leaves no use behind; a successful one does, until the object goes.
  SecretFile wrong(file(), kCheap);
  EXPECT_FALSE(wrong.unlock("not it"));
  auto after_failure = a.claim_sole_use("p/");
  ASSERT_TRUE(after_failure);
  EXPECT_TRUE(after_failure->has_value());
}

// After a has sealed the file under a new key, b still holds the old one, which no longer opens
// it. b must report that instead of answering from memory or writing its own copy over the file.
TEST_F(SecretFileTest, PassphraseChangedElsewhereStopsTheOtherWriter) {
  SecretFile a(file(), kCheap);
  SecretFile b(file(), kCheap);
  ASSERT_TRUE(a.unlock("old"));
  ASSERT_TRUE(b.unlock("old"));
  ASSERT_TRUE(a.set("k", "v"));
  ASSERT_TRUE(a.change_passphrase("old", "new"));
  const std::string started =
      "The secret file was started over with another passphrase in another Quenlade window, so "
      "this change wasn't saved. Restart Quenlade and enter that passphrase.";
  EXPECT_EQ(message(b.read_secret("k").error()), started);
  EXPECT_EQ(message(b.set("k", "w").error()), started);
  // The state says that b was unlocked once, not that its key still fits the file, so callers have
  // to check the result of each operation.
  EXPECT_EQ(b.state(), SecretFile::State::unlocked);
  EXPECT_EQ(*a.read_secret("k"), "v");

  SecretFile fresh(file(), kCheap);
  EXPECT_FALSE(fresh.unlock("old"));
  ASSERT_TRUE(fresh.unlock("new"));
  EXPECT_EQ(*fresh.read_secret("k"), "v");
}

TEST_F(SecretFileTest, ChangingThePassphrase) {
  // Cost 16 and 3 differs from kCheap's 8 and 1, so the header checks below can tell the file's
  // own cost from the object's.
  write_bytes(file(), made({{"k", "v"}}, "old", 16, 3));
  SecretFile secrets(file(), kCheap);
  EXPECT_EQ(message(secrets.change_passphrase("old", "").error()), "enter a passphrase");
  EXPECT_EQ(message(secrets.change_passphrase("wrong", "new").error()),
            "the passphrase does not open the secret file");
  EXPECT_EQ(secrets.state(), SecretFile::State::locked);
  // Kept for comparison: a change of passphrase also draws a new salt, even though the cost stays
  // the same.
  const auto salt_before = ff::check_header(bytes_of(file()))->salt;

  // Works without an unlock first, and keeps the file's own cost.
  ASSERT_TRUE(secrets.change_passphrase("old", "new"));
  EXPECT_EQ(secrets.state(), SecretFile::State::unlocked);
  EXPECT_EQ(*secrets.read_secret("k"), "v");
  const auto header = ff::check_header(bytes_of(file()));
  EXPECT_EQ(header->memory_kib, 16u);
  EXPECT_EQ(header->passes, 3u);
  EXPECT_NE(header->salt, salt_before);

  // With the file gone there is nothing to seal again, so the call fails even though the object is
  // unlocked and is given the current passphrase.
  std::filesystem::remove(file());
  EXPECT_EQ(message(secrets.change_passphrase("new", "newer").error()),
            "there is no secret file to change");
}

// A missing file is treated differently from one under another key: the unlocked object goes on
// answering from the values it holds, and its next change writes all of them out, so "k" returns
// along with "k2".
TEST_F(SecretFileTest, FileRemovedBehindAnUnlockedWriterIsWrittenAgain) {
  SecretFile secrets(file(), kCheap);
  ASSERT_TRUE(secrets.unlock("pass"));
  ASSERT_TRUE(secrets.set("k", "v"));
  std::filesystem::remove(file());
  EXPECT_EQ(*secrets.read_secret("k"), "v");
  EXPECT_EQ(secrets.state(), SecretFile::State::unlocked);
  ASSERT_TRUE(secrets.set("k2", "v2"));
  SecretFile again(file(), kCheap);
  ASSERT_TRUE(again.unlock("pass"));
  EXPECT_EQ(*again.read_secret("k"), "v");
  EXPECT_EQ(*again.read_secret("k2"), "v2");
}

TEST_F(SecretFileTest, StartingOverMovesTheOldFileToADatedName) {
  // Days are counted from the system clock's epoch, so this is the UTC date and not the local one.
  // Month and day are padded to two digits, which makes the suffix eight digits long.
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date(days);
  const std::string today = fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()),
                                        static_cast<unsigned>(date.month()),
                                        static_cast<unsigned>(date.day()));
  // forget() is given just the new passphrase, so "lost" isn't used again: starting over works for
  // someone who no longer knows the old one.
  write_bytes(file(), made({{"k", "v"}}, "lost"));
  const auto old_bytes = bytes_of(file());
  SecretFile secrets(file(), kCheap);
  EXPECT_EQ(message(secrets.forget("").error()), "enter a passphrase");

  // The result is the path the old file was moved to. Its bytes are unchanged, so it still opens
  // with its old passphrase.
  auto first = secrets.forget("fresh");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->filename().string(), "secrets.bin." + today);
  EXPECT_EQ(bytes_of(*first), old_bytes);
  EXPECT_EQ(secrets.state(), SecretFile::State::unlocked);
  EXPECT_EQ(*secrets.read_secret("k"), std::nullopt);
  // The same 75 bytes as a newly created file: a header, "{}" and a tag.
  EXPECT_EQ(std::filesystem::file_size(file()), 75u);

  // The dated name is taken by the first move, so a second one on the same day adds "-2" and
  // doesn't overwrite the earlier copy.
  auto second = secrets.forget("fresher");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename().string(), "secrets.bin." + today + "-2");
  SecretFile reopened(file(), kCheap);
  ASSERT_TRUE(reopened.unlock("fresher"));

  // With no file at all it still answers the name it would have used.
  std::filesystem::remove(file());
  // Both earlier names exist, so the answer ends in "-3", although no file was there to move.
  auto third = secrets.forget("again");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->filename().string(), "secrets.bin." + today + "-3");
  EXPECT_FALSE(std::filesystem::exists(*third));
}

TEST_F(SecretFileTest, ConcurrentChangesAndSetsAllFinish) {
  SecretFile a(file(), kCheap);
  SecretFile b(file(), kCheap);
  ASSERT_TRUE(a.unlock("p0"));
  ASSERT_TRUE(b.unlock("p0"));
  // Counts threads that have finished: one changing the passphrase, two setting keys and one
  // reading, so 4 means all are done.
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  // One object changes its passphrase while it and the other set keys: with the locks taken in
  // one order everywhere, every call returns (some of b's fail with "started over").
  threads.emplace_back([&] {
    // The passphrases form a chain, p0 to p1 and on to p6. No other thread changes it, so each
    // step starts from the passphrase the one before it set, and the file must open with "p6" at
    // the end.
    for (int i = 0; i < 6; ++i) {
      (void)a.change_passphrase(fmt::format("p{}", i), fmt::format("p{}", i + 1));
    }
    ++finished;
  });
  for (SecretFile* target : {&a, &b}) {
    // The pointer is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, target] {
      for (int i = 0; i < 20; ++i) (void)target->set(fmt::format("k{}", i % 3), fmt::format("{}", i));
      ++finished;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) (void)a.read_secret("k1");
    ++finished;
  });
  // Joining directly would hang for good if the locks were in a deadlock, so the counter is polled
  // for up to 60 seconds first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished.load() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (finished.load() < 4) {
    ADD_FAILURE() << "the secret file's operations are waiting on each other";
    // Blocked threads can't be joined, and destroying a joinable std::thread calls std::terminate.
    // _Exit() ends the process without running destructors, after the failure has been recorded.
    std::_Exit(1);
  }
  for (auto& t : threads) t.join();
  SecretFile check(file(), kCheap);
  ASSERT_TRUE(check.unlock("p6"));
}

// The file format written and read by Python: Argon2id from python3-argon2, the seal from
// python3-nacl, the document from the json module.
constexpr std::string_view kPythonPeer = R"PY(
import json, os, sys
import nacl.bindings as na
from argon2.low_level import Type, hash_secret_raw

def key(passphrase, memory, passes, salt):
    return hash_secret_raw(passphrase.encode(), salt, time_cost=passes, memory_cost=memory,
                           parallelism=1, hash_len=32, type=Type.ID, version=19)

op, path, passphrase = sys.argv[1:4]
if op == "write":
    values = json.loads(sys.argv[4])
    salt, nonce = os.urandom(16), os.urandom(24)
    header = b"QUENLADS" + bytes([1]) + (8).to_bytes(4, "little") + (1).to_bytes(4, "little") + salt + nonce
    document = json.dumps(values, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()
    sealed = na.crypto_aead_xchacha20poly1305_ietf_encrypt(document, header, nonce, key(passphrase, 8, 1, salt))
    with open(path, "wb") as f:
        f.write(header + sealed)
else:
    data = open(path, "rb").read()
    assert data[:8] == b"QUENLADS" and data[8] == 1
    memory = int.from_bytes(data[9:13], "little")
    passes = int.from_bytes(data[13:17], "little")
    document = na.crypto_aead_xchacha20poly1305_ietf_decrypt(
        data[57:], data[:57], data[33:57], key(passphrase, memory, passes, data[17:33]))
    print(json.dumps(json.loads(document), sort_keys=True))
)PY";

TEST_F(SecretFileTest, RoundTripsWithAnIndependentImplementation) {
  // The probe imports both modules and prints 1; run() returns the output with its line break. Any
  // other output, such as none when an import fails, skips the test.
  if (lb::run("/usr/bin/python3 -c 'import nacl, argon2; print(1)' 2>/dev/null") != "1\n")
    GTEST_SKIP() << "python3-nacl and python3-argon2 are needed";
  lb::write_file(dir_ / "peer.py", kPythonPeer);
  const std::string peer = "/usr/bin/python3 " + (dir_ / "peer.py").string() + " ";
  // Python writes first. The space and the ö in the passphrase and the quote, line break and ö in
  // the values check that both sides use the same UTF-8 bytes and JSON escapes. The single quotes
  // keep the shell from touching the backslashes.
  lb::run(peer + "write " + file().string() +
          R"( 'pass wörd' '{"env/a/b": "s3cr\"t", "oauth/x": "tök\n"}')");
  SecretFile secrets(file(), kCheap);
  ASSERT_TRUE(secrets.unlock("pass wörd"));
  EXPECT_EQ(*secrets.read_secret("env/a/b"), "s3cr\"t");
  EXPECT_EQ(*secrets.read_secret("oauth/x"), "tök\n");

  // Now the other direction: the file that Python made is changed and sealed again under a new
  // passphrase, and Python has to read it with the costs and salt in the new header.
  ASSERT_TRUE(secrets.set("git/1", "ghp_\x01"));
  ASSERT_TRUE(secrets.change_passphrase("pass wörd", "next"));
  EXPECT_EQ(lb::run(peer + "read " + file().string() + " next"),
            R"({"env/a/b": "s3cr\"t", "git/1": "ghp_\u0001", "oauth/x": "t\u00f6k\n"})"
            "\n");
}

}  // namespace QUENLADE_FILE_ID
