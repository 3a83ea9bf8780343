// The secret file's commands over an App whose store is a secret file (or the keychain): the
// refusals that come before the file is touched, each command's table of answers, and the state
// that secrets_status reports.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/core.h>

#include "api_app/secret_file.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

using namespace command_test;
using api_app::error::CommandErrorKind;
using api_app::secrets::SecretFile;
namespace lb = api_engine::loopback;

// A temporary folder with an App whose store is a secret file in it. Members are built in
// declaration order and each uses the one above, so dir must stay before file and file before app.
// No file exists at the path until a test writes one or a command creates it.
struct FileApp {
  lb::TempDir dir;
  std::shared_ptr<SecretFile> file =
      std::make_shared<SecretFile>(dir / "secrets.bin", SecretFile::Cost{8, 1});
  // Both fields hold the same SecretFile, so what a test does through `file` directly, such as set
  // or read_secret, acts on the state the commands see.
  api_app::App app = [this] {
    api_app::App built = closed_app();
    built.secrets = file;
    built.secret_file = file;
    return built;
  }();
  std::string path() const { return (dir / "secrets.bin").string(); }
};

// The ASSERT guards the lines below it, since error() may not be read from an outcome that
// succeeded. It returns from this helper and not from the calling test, which goes on with its
// next step.
void expect_failure(const Outcome& got, CommandErrorKind kind, const std::string& message,
                    const std::string& name) {
  ASSERT_FALSE(got) << name;
  EXPECT_EQ(got.error().kind(), kind) << name;
  EXPECT_EQ(got.error().message(), message) << name;
}

const char* kKeychain = "Secrets are in the system keychain, which needs no passphrase.";
const char* kWrong = "That passphrase doesn't open the secret file. Check it and try again.";

// The keychain cases pass empty passphrases too, so their message shows that the check for the
// kind of store runs before the check for an empty passphrase.
TEST(SecretFileCommands, KeychainAndEmptyPassphrasesAreRefusedFirst) {
  const api_app::App keychain = closed_app();
  FileApp files;
  struct Case {
    const char* command;
    nlohmann::json args;
    bool with_file;
    const char* message;
  };
  const Case cases[] = {
      {"secrets_unlock", {{"passphrase", ""}}, false, kKeychain},
      {"secrets_change", {{"current", ""}, {"next", ""}}, false, kKeychain},
      {"secrets_forget", {{"passphrase", ""}}, false, kKeychain},
      {"secrets_unlock", {{"passphrase", ""}}, true, "Enter a passphrase."},
      {"secrets_change", {{"current", "x"}, {"next", ""}}, true, "Enter a passphrase."},
      {"secrets_forget", {{"passphrase", ""}}, true, "Enter a passphrase."},
  };
  for (const auto& k : cases) {
    expect_failure(call(k.with_file ? files.app : keychain, k.command, k.args),
                   CommandErrorKind::invalid, k.message, k.command);
  }
  // None of them touched the file.
  EXPECT_FALSE(std::filesystem::exists(files.dir / "secrets.bin"));
  EXPECT_EQ(call(keychain, "secrets_status").value(), nlohmann::json({{"store", "keychain"}}));
}

// The answer depends on what is on disk and on whether this object is already unlocked. With no
// file, unlocking creates one under the given passphrase: "first" makes the file that is copied
// below.
TEST(SecretFileCommands, UnlockAnswersByItsTable) {
  FileApp f;
  auto status = [&] { return call(f.app, "secrets_status").value(); };
  EXPECT_EQ(status(), nlohmann::json({{"store", "file"}, {"state", "unset"}, {"path", f.path()}}));
  ASSERT_TRUE(call(f.app, "secrets_unlock", {{"passphrase", "first"}}));
  EXPECT_EQ(status()["state"], "unlocked");

  // A second SecretFile over a copy starts locked although the first is unlocked, because being
  // unlocked belongs to the object and not to the bytes on disk.
  FileApp second;
  std::filesystem::copy_file(f.dir / "secrets.bin", second.dir / "secrets.bin");
  EXPECT_EQ(call(second.app, "secrets_status").value()["state"], "locked");
  expect_failure(call(second.app, "secrets_unlock", {{"passphrase", "wrong"}}),
                 CommandErrorKind::invalid, kWrong, "wrong passphrase");
  EXPECT_EQ(call(second.app, "secrets_status").value()["state"], "locked");
  ASSERT_TRUE(call(second.app, "secrets_unlock", {{"passphrase", "first"}}));
  // Once unlocked, any passphrase does, and the file may even go.
  EXPECT_TRUE(call(second.app, "secrets_unlock", {{"passphrase", "anything"}}));
  std::filesystem::remove(second.dir / "secrets.bin");
  EXPECT_EQ(call(second.app, "secrets_status").value()["state"], "unlocked");

  FileApp damaged;
  // These bytes can be read but are not a secret file, so the answer is a storage error and not
  // the one for a wrong passphrase.
  lb::write_file(damaged.dir / "secrets.bin", "QUENLADS but not really");
  expect_failure(call(damaged.app, "secrets_unlock", {{"passphrase", "x"}}),
                 CommandErrorKind::storage,
                 fmt::format("The secret file {} is damaged or from a newer version of Quenlade. To "
                             "start over, move it aside and restart Quenlade; the secrets in it "
                             "are lost.",
                             damaged.path()),
                 "damaged");

  FileApp unreadable;
  // A directory at the file's path exists but can't be read as a file, even by root, whom
  // permission bits would not stop.
  std::filesystem::create_directory(unreadable.dir / "secrets.bin");
  expect_failure(call(unreadable.app, "secrets_unlock", {{"passphrase", "x"}}),
                 CommandErrorKind::storage,
                 fmt::format("Couldn't read the secret file {}. Check that Quenlade can read and "
                             "write its data folder, then try again.",
                             unreadable.path()),
                 "unreadable");
}

TEST(SecretFileCommands, LockedFileWhoseFileWentIsUnset) {
  FileApp f;
  // The content is no valid secret file, yet the state is "locked": the status goes by the file
  // being there and does not check what is in it.
  lb::write_file(f.dir / "secrets.bin", "anything");
  EXPECT_EQ(call(f.app, "secrets_status").value()["state"], "locked");
  std::filesystem::remove(f.dir / "secrets.bin");
  EXPECT_EQ(call(f.app, "secrets_status").value()["state"], "unset");
}

TEST(SecretFileCommands, ChangeAnswersByItsTable) {
  FileApp f;
  ASSERT_TRUE(call(f.app, "secrets_unlock", {{"passphrase", "one"}}));
  ASSERT_TRUE(f.file->set("k", "v"));
  // The file is unlocked here, but a change still checks the current passphrase, unlike a repeated
  // unlock, which takes any.
  expect_failure(call(f.app, "secrets_change", {{"current", "wrong"}, {"next", "two"}}),
                 CommandErrorKind::invalid, kWrong, "wrong current");
  ASSERT_TRUE(call(f.app, "secrets_change", {{"current", "one"}, {"next", "two"}}));
  // A fresh object reads from disk, so this shows that the change was written out and carried "k"
  // over to the new passphrase.
  SecretFile reopened(f.dir / "secrets.bin");
  ASSERT_TRUE(reopened.unlock("two"));
  EXPECT_EQ(*reopened.read_secret("k"), "v");

  // With the file gone, even the right passphrase "two" gets the wrong-passphrase answer, although
  // the object was unlocked.
  std::filesystem::remove(f.dir / "secrets.bin");
  expect_failure(call(f.app, "secrets_change", {{"current", "two"}, {"next", "three"}}),
                 CommandErrorKind::invalid, kWrong, "no file");

  FileApp damaged;
  lb::write_file(damaged.dir / "secrets.bin", "short");
  // The empty current passphrase gets past the check for empty input, which for a change covers
  // `next`; the failure comes from the file itself.
  expect_failure(call(damaged.app, "secrets_change", {{"current", ""}, {"next", "n"}}),
                 CommandErrorKind::storage,
                 fmt::format("Couldn't change the passphrase of {}. Check that Quenlade can read and "
                             "write its data folder, then try again.",
                             damaged.path()),
                 "damaged");
}

TEST(SecretFileCommands, ForgetAnswersWhereTheOldFileWent) {
  FileApp f;
  ASSERT_TRUE(call(f.app, "secrets_unlock", {{"passphrase", "lost"}}));
  ASSERT_TRUE(f.file->set("k", "v"));
  auto moved = call(f.app, "secrets_forget", {{"passphrase", "new"}});
  ASSERT_TRUE(moved);
  ASSERT_TRUE(moved->is_string());
  EXPECT_TRUE(moved->get<std::string>().starts_with(f.path() + "."));
  EXPECT_TRUE(std::filesystem::exists(moved->get<std::string>()));
  // The outer dereference takes a read that succeeded, and nullopt inside it means the key is
  // absent: the same object now serves a store without the old values.
  EXPECT_EQ(*f.file->read_secret("k"), std::nullopt);
}

TEST(SecretFileCommands, ForgetSaysWhyTheFileCouldNotBeMoved) {
  FileApp stuck;
  ASSERT_TRUE(call(stuck.app, "secrets_unlock", {{"passphrase", "p"}}));
  // A folder in which nothing can be renamed: read-only for a user, immutable for root.
  const std::string folder = stuck.dir.path().string();
  // Root passes over permission bits, so mode 0500 would not stop its rename.
  const bool root = ::geteuid() == 0;
  if (root) {
    // "ok" is printed when chattr succeeded, so any other output means the flag could not be set.
    if (lb::run("chattr +i '" + folder + "' 2>/dev/null && echo ok") != "ok\n")
      GTEST_SKIP() << "root renames in any folder this file system cannot make immutable";
  } else {
    ::chmod(folder.c_str(), 0500);
  }
  auto refused = call(stuck.app, "secrets_forget", {{"passphrase", "q"}});
  // The folder is made writable again before the first ASSERT, which could otherwise leave the
  // test with a folder whose contents can't be removed.
  if (root) {
    lb::run("chattr -i '" + folder + "'");
  } else {
    ::chmod(folder.c_str(), 0700);
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CommandErrorKind::storage);
  // The text between this start and the ending below is the reason for the failed move, which is
  // left unchecked.
  EXPECT_TRUE(refused.error().message().starts_with(
      fmt::format("Couldn't move the secret file {} aside: ", stuck.path())))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with(
      ". Check that Quenlade can write its data folder, then try again."));
  // The file is where it was and still opens with its own passphrase.
  SecretFile again(stuck.dir / "secrets.bin");
  EXPECT_TRUE(again.unlock("p"));
}

}  // namespace QUENLADE_FILE_ID
