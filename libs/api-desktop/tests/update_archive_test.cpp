/*
 * Tests unpacking an update archive beside an installed folder and swapping the unpacked copy in.
 * The fixture lays out an installation whose version file reads "old", and the tests generate
 * their archives with Python. Extraction answers a staging folder, which a second call puts in the
 * installation's place. After a refused archive, the old version has to be intact and alone in its
 * parent folder.
 */
#include "api_desktop/update_archive.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_desktop::updater::extract_beside;
using api_desktop::updater::swap_in;

// Archives are made by Python's tarfile, which writes any entry a hostile archive could hold.
class UpdateArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    dir_ = fs::temp_directory_path() /
           ("update-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "apps" / "quenlade");
    std::ofstream(dir_ / "apps" / "quenlade" / "version") << "old";
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs when SetUp skipped the test; the path is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // `entries` is Python code adding TarInfo entries to `t`; `add(name, data)` adds a file.
  fs::path archive(const std::string& name, const std::string& entries) {
    // The name is used for both the archive and the script that makes it, so a second call with
    // the same name in one test would overwrite the first archive.
    const fs::path path = dir_ / (name + ".tar.gz");
    const fs::path script = dir_ / (name + ".py");
    // The entries are pasted in at the top level of the script, so their lines must not be
    // indented. Only regular files get a size and data; links and devices are headers alone. The
    // stream closes with this statement, so Python finds a complete script.
    std::ofstream(script) << "import io, tarfile, sys\n"
                             "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                             "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                             "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link\n"
                             "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
                             "    i.mode = 0o755\n"
                             "    t.addfile(i, io.BytesIO(data) if i.size else None)\n"
                          << entries << "\nt.close()\n";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  fs::path installation() const { return dir_ / "apps" / "quenlade"; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Only the installation is in its folder: nothing staged or old is left beside it.
  std::size_t entries_beside() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "apps")) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(UpdateArchive, UnpacksBesideAndSwapsTheNewVersionIn) {
  const fs::path good = archive(
      "good",
      "add('bin', kind=tarfile.DIRTYPE)\n"
      "add('bin/quenlade', b'#!/bin/sh\\necho new\\n')\n"
      "add('version', b'new')\n"
      "add('current', kind=tarfile.SYMTYPE, link='bin/quenlade')\n"
      "add('bin/self', kind=tarfile.SYMTYPE, link='../version')\n");
  auto staged = extract_beside(good, installation());
  ASSERT_TRUE(staged) << staged.error();
  // Sharing a parent folder keeps the staged copy on the installation's file system, where a
  // rename can move it.
  EXPECT_EQ(staged->parent_path(), installation().parent_path());
  // Extraction alone must not change the installation; only the swap does.
  EXPECT_EQ(read(installation() / "version"), "old");
  ASSERT_TRUE(swap_in(*staged, installation()));
  EXPECT_EQ(read(installation() / "version"), "new");
  // The link sits in bin and points to "../version", which is still inside the archive's root.
  // Links with ".." are therefore accepted as long as they do not leave it.
  EXPECT_EQ(read(installation() / "bin" / "self"), "new");
  EXPECT_TRUE(fs::is_symlink(installation() / "current"));
  // The mask singles out the owner's execute bit, which comes from the mode 0755 that the script
  // gives each entry.
  EXPECT_EQ(fs::status(installation() / "bin" / "quenlade").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // The replaced version has to be gone too, not kept under another name.
  EXPECT_EQ(entries_beside(), 1u);
}

TEST_F(UpdateArchive, RefusesArchivesThatReachOutsideOrHoldSpecialFiles) {
  struct Case {
    const char* name;
    const char* entries;
  };
  // "a/../../evil" enters a, returns to the root and then goes one above it. The link a/l is
  // resolved from a, so "../../x" ends outside as well. In the row with two links, l stands for
  // the root and l/l2 for its parent, so the file would land beside the root although its name
  // holds no "..". The hard link is refused although its target lies inside.
  const Case cases[] = {
      {"absolute", "add('/tmp/quenlade-evil', b'x')"},
      {"dotdot", "add('../evil', b'x')"},
      {"inner_dotdot", "add('a/../../evil', b'x')"},
      {"absolute_link", "add('l', kind=tarfile.SYMTYPE, link='/etc/passwd')"},
      {"escaping_link", "add('a/l', kind=tarfile.SYMTYPE, link='../../x')"},
      {"through_link",
       "add('l', kind=tarfile.SYMTYPE, link='.')\nadd('l/l2', kind=tarfile.SYMTYPE, "
       "link='..')\nadd('l/l2/evil', b'x')"},
      {"hard_link", "add('a', b'x')\nadd('b', kind=tarfile.LNKTYPE, link='a')"},
      {"device", "add('dev', kind=tarfile.CHRTYPE)"},
      {"fifo", "add('pipe', kind=tarfile.FIFOTYPE)"},
  };
  for (const Case& c : cases) {
    // An acceptable entry comes first, so a file may already be staged when the refused one is
    // met; the count below then shows that the staging was removed.
    const fs::path bad = archive(c.name, std::string("add('version', b'new')\n") + c.entries);
    auto staged = extract_beside(bad, installation());
    EXPECT_FALSE(staged) << c.name;
    EXPECT_EQ(read(installation() / "version"), "old") << c.name;
    EXPECT_EQ(entries_beside(), 1u) << c.name;
  }
  // A file one level above the staging folder would be counted in apps; this looks one level
  // higher.
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
  EXPECT_FALSE(fs::exists("/tmp/quenlade-evil"));
}

TEST_F(UpdateArchive, CorruptArchiveLeavesTheOldVersion) {
  const fs::path good = archive("tampered", "add('version', b'new' * 1000)");
  std::string bytes = read(good);
  // Half of the file keeps the gzip header but ends in the middle of the data, so the fault only
  // shows once reading is under way.
  bytes.resize(bytes.size() / 2);
  std::ofstream(good, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(extract_beside(good, installation()));
  EXPECT_FALSE(extract_beside(dir_ / "absent.tar.gz", installation()));
  EXPECT_EQ(read(installation() / "version"), "old");
  EXPECT_EQ(entries_beside(), 1u);
}

}  // namespace
