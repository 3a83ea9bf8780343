/*
 * Builds the desktop app on a throwaway directory and checks which adapters and startup error come
 * out. Each test first writes the policy or database file it needs, then calls build, and reads
 * the chosen adapter classes through dynamic_cast. A healthy start gives the keychain and shell
 * opener, while the failed starts are expected to hold the in-memory secret store.
 */
#include "api_desktop/build_app.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api_app/policy.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_desktop/keychain.hpp"
#include "api_desktop/opener.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;

class BuildApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep parallel or repeated runs out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("build-app-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown. Each App
    // is local to its test body, so it is already destroyed when its directory goes.
    fs::remove_all(dir_, ec);
  }
  api_app::App build() { return api_desktop::build_app(dir_, dir_ / "policy.plist", runtime_); }
  fs::path dir_;
  api_runtime::Runtime runtime_{2};
};

TEST_F(BuildApp, FreshDirectoryGivesTheDesktopAdapters) {
  // The temporary stream is closed at the end of this statement, so build finds the complete file.
  std::ofstream(dir_ / "policy.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Export</key><false/></dict>"
         "</plist>";
  const api_app::App app = build();
  // The message is evaluated only when the check fails, which is exactly when the optional holds a
  // text to dereference.
  EXPECT_FALSE(app.startup_error) << *app.startup_error;
  EXPECT_TRUE(fs::exists(dir_ / "quenlade.db"));
  EXPECT_NE(dynamic_cast<const api_desktop::keychain::Keychain*>(app.secrets.get()), nullptr);
  EXPECT_NE(dynamic_cast<const api_desktop::ShellOpen*>(app.opener.get()), nullptr);
  ASSERT_TRUE(app.policy);
  EXPECT_FALSE(app.policy->export_allowed);
}

TEST_F(BuildApp, CorruptDatabaseStartsInFailureWithTheStoresText) {
  std::ofstream(dir_ / "quenlade.db") << std::string(4096, 'x');
  const api_app::App app = build();
  ASSERT_TRUE(app.startup_error);
  EXPECT_FALSE(app.startup_error->empty());
  // This test writes no policy file, so a mention of one would mean that its absence had been
  // reported in place of the database failure.
  EXPECT_EQ(app.startup_error->find("policy"), std::string::npos);
  EXPECT_NE(dynamic_cast<const api_app::secrets::MemorySecretStore*>(app.secrets.get()), nullptr);
  EXPECT_NE(dynamic_cast<const api_app::BrowserOpen*>(app.opener.get()), nullptr);
}

TEST_F(BuildApp, BadPolicyReplacesTheAppAndItsTextWins) {
  std::ofstream(dir_ / "policy.plist") << "not a property list";
  const api_app::App app = build();
  ASSERT_TRUE(app.startup_error);
  const std::string start = "Quenlade can't apply your organisation's policy in " +
                            (dir_ / "policy.plist").string() + ": it is not a property list: ";
  EXPECT_TRUE(app.startup_error->starts_with(start)) << *app.startup_error;
  EXPECT_TRUE(app.startup_error->ends_with(". Ask your IT administrator to correct it."));
  EXPECT_NE(dynamic_cast<const api_app::secrets::MemorySecretStore*>(app.secrets.get()), nullptr);

  // The bad policy is still there, so both causes of failure now apply, and the same opening text
  // shows that the policy error takes precedence over the database error.
  std::ofstream(dir_ / "quenlade.db", std::ios::trunc) << std::string(4096, 'x');
  const api_app::App both = build();
  ASSERT_TRUE(both.startup_error);
  EXPECT_TRUE(both.startup_error->starts_with(start)) << *both.startup_error;
}

}  // namespace
