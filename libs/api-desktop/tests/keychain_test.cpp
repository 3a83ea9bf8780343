/*
 * Exercises the keychain against a real Secret Service started for the suite, then against a bus
 * address that leads nowhere. The suite setup changes this process's own environment, so the
 * command line tools it starts inherit the private bus and the temporary folders and reach the
 * same keyring as the class under test. The tests share that keyring, so an item one of them
 * leaves behind is there for the next.
 */
#include "api_desktop/keychain.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_desktop::keychain::Keychain;

const std::string keychain_text_start = "storage failure: The system keychain failed: ";
const std::string keychain_text_end = ". Check that it is unlocked, then try again.";

// Compares only the fixed start and end of the sentence; the cause in between is left open.
bool is_keychain_failure(const api_core::error::Error& error) {
  const std::string text = error.message();
  return text.starts_with(keychain_text_start) && text.ends_with(keychain_text_end);
}

// The value read, none for nothing there, "<failed: ...>" for a failure.
std::optional<std::string> value_of(const api_core::vars::store::SecretRead& read) {
  // A failure becomes a marked string and not nullopt, so a broken read cannot pass for a missing
  // item, and a failed comparison prints the cause.
  if (!read) return "<failed: " + read.error().message() + ">";
  return *read;
}

// Gives back standard output only and drops the exit status; an empty string can mean no output or
// no pipe.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

// A session bus of the test's own with gnome-keyring-daemon on it, its keyrings in a temporary
// folder; the login keyring is created unlocked with a password the test knows.
class KeyringSession : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Each early return leaves ready_ false, which
  // SetUp turns into a skip of each test.
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/gnome-keyring-daemon")) {
      return;
    }
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("keyring-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::random_device{}())));
    fs::create_directories(*dir_ / "data");
    ::setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_->c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The daemon prints its address on the first line and its pid on the second, and --fork lets
    // the command return while the bus keeps running.
    std::string address =
        run("/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const std::size_t line = address.find('\n');
    if (line == std::string::npos) return;
    // The pid has to be read before the resize below cuts it off. With "unix:path=/x\n4711\n" the
    // newline is at 12, atoi reads 4711 from 13 on, and the address keeps its first 12 characters.
    bus_pid_ = std::atoi(address.c_str() + line + 1);
    address.resize(line);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Started after the bus address is set, because the daemon finds the bus through that
    // variable. The pipeline's status is that of its last command, the daemon.
    ready_ = std::system("printf 'test-password' | /usr/bin/gnome-keyring-daemon --unlock "
                         "--components=secrets --daemonize >/dev/null 2>&1") == 0;
  }
  // The keyring daemon is told to quit over the bus, so this has to happen before the bus itself
  // is stopped. Each step checks its own state, so a setup that ended half way is cleared up too.
  static void TearDownTestSuite() {
    if (ready_) run("/usr/bin/dbus-send --session --type=method_call --dest=org.gnome.keyring "
                    "/org/gnome/keyring/daemon org.gnome.keyring.Daemon.Quit 2>/dev/null");
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    if (dir_ != nullptr) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
    }
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  }
  static std::string secret_tool(const std::string& args) {
    return run("/usr/bin/secret-tool " + args + " 2>/dev/null");
  }
  static void lock_all() {
    run("/usr/bin/dbus-send --session --print-reply --type=method_call "
        "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.LockService >/dev/null 2>&1");
  }

  // GoogleTest builds a new fixture object for each test, so what the suite setup started has to
  // live in statics. The initial values stand for nothing started.
  static inline fs::path* dir_ = nullptr;
  static inline pid_t bus_pid_ = 0;
  static inline bool ready_ = false;
};

TEST_F(KeyringSession, WritesReadsReplacesAndRemovesItems) {
  Keychain keychain;
  EXPECT_EQ(value_of(keychain.read_secret("never/written")), std::nullopt);
  EXPECT_EQ(keychain.remove("never/written"), false);

  ASSERT_TRUE(keychain.set("oauth/1", "first"));
  // The second write under the same name has to replace the first, and the non-ASCII text has to
  // come back byte for byte.
  ASSERT_TRUE(keychain.set("oauth/1", "sécret ✓"));
  EXPECT_EQ(value_of(keychain.read_secret("oauth/1")), std::optional<std::string>("sécret ✓"));
  // Looking the item up with another tool shows that it is stored under the attributes service and
  // account.
  EXPECT_EQ(secret_tool("lookup service com.quenlade.desktop account oauth/1"), "sécret ✓");

  EXPECT_EQ(keychain.remove("oauth/1"), true);
  EXPECT_EQ(value_of(keychain.read_secret("oauth/1")), std::nullopt);
  EXPECT_EQ(keychain.remove("oauth/1"), false);
  EXPECT_EQ(secret_tool("lookup service com.quenlade.desktop account oauth/1"), "");
}

TEST_F(KeyringSession, ReadsItemsOtherToolsWroteUnderTheSameAttributes) {
  run("printf 'from-tool' | /usr/bin/secret-tool store --label=x service com.quenlade.desktop "
      "account crypto/device-key 2>/dev/null");
  Keychain keychain;
  EXPECT_EQ(value_of(keychain.read_secret("crypto/device-key")), std::optional<std::string>("from-tool"));
  EXPECT_EQ(keychain.remove("crypto/device-key"), true);
}

TEST_F(KeyringSession, EmptyNameFailsWithTheKeychainText) {
  Keychain keychain;
  auto read = keychain.read_secret("");
  ASSERT_FALSE(read);
  EXPECT_TRUE(is_keychain_failure(read.error())) << read.error().message();
  auto set = keychain.set("", "v");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is_keychain_failure(set.error()));
}

// Last in the suite: the keyring stays locked afterwards.
TEST_F(KeyringSession, ZzLockedKeyringFailsEveryOperationWithoutAPrompt) {
  Keychain keychain;
  ASSERT_TRUE(keychain.set("kept", "value"));
  // Locked only after the write above, which needs the open keyring. From here on each operation
  // has to report an error, not "nothing there" or false.
  lock_all();
  auto read = keychain.read_secret("kept");
  ASSERT_FALSE(read);
  EXPECT_TRUE(is_keychain_failure(read.error())) << read.error().message();
  auto set = keychain.set("other", "value");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is_keychain_failure(set.error())) << set.error().message();
  auto removed = keychain.remove("kept");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(is_keychain_failure(removed.error())) << removed.error().message();
}

// Without a Secret Service nothing is kept anywhere: every operation fails. Runs in a fresh
// process so the bus connection of the tests above is not reused.
TEST(KeychainWithoutService, EveryOperationFails) {
  // This style runs the test program again for the child. Failed expectations in the child would
  // not reach the parent, so the child folds its checks into one exit status, 0 when all three
  // operations failed as expected.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenlade-bus", 1);
        Keychain keychain;
        auto read = keychain.read_secret("a");
        auto set = keychain.set("a", "b");
        auto removed = keychain.remove("a");
        const bool all_fail = !read && is_keychain_failure(read.error()) && !set &&
                              is_keychain_failure(set.error()) && !removed &&
                              is_keychain_failure(removed.error());
        std::_Exit(all_fail ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
