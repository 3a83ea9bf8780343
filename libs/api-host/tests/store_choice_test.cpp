// The secret store an App is built with: the platform's, unless "secrets.bin" is in the data
// folder at that moment, when the secret file (locked) takes its place for the whole run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "api_app/secret_file.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/build_app.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_app::secrets::SecretFile;

class StoreChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("store-choice-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  api_app::App build(std::shared_ptr<api_app::secrets::SecretStore> platform) {
    return api_host::build_app(dir_ / "data", dir_ / "policy.plist", runtime_,
                               api_host::Platform{std::move(platform),
                                                  std::make_shared<api_app::BrowserOpen>()});
  }

  fs::path dir_;
  api_runtime::Runtime runtime_{1};
};

TEST_F(StoreChoice, WithoutASecretFileThePlatformStoreStays) {
  auto platform = std::make_shared<api_app::secrets::MemorySecretStore>();
  api_app::App app = build(platform);
  EXPECT_EQ(app.secrets, platform);
  EXPECT_EQ(app.secret_file, nullptr);
  // Created later, it changes nothing until the next start.
  std::ofstream(dir_ / "data" / "secrets.bin") << "x";
  EXPECT_EQ(app.secret_file, nullptr);
}

TEST_F(StoreChoice, ASecretFilePresentAtStartIsTheStoreEvenWhileLocked) {
  std::ofstream(dir_ / "data" / "secrets.bin") << "any bytes at all";
  auto platform = std::make_shared<api_app::secrets::MemorySecretStore>();
  ASSERT_TRUE(platform->set("k", "in the platform store"));
  api_app::App app = build(platform);
  ASSERT_NE(app.secret_file, nullptr);
  EXPECT_EQ(app.secrets.get(), app.secret_file.get());
  EXPECT_EQ(app.secret_file->path(), dir_ / "data" / "secrets.bin");
  EXPECT_EQ(app.secret_file->state(), SecretFile::State::locked);
  // Nothing falls back to the platform's store while the file is locked.
  auto read = app.secrets->read_secret("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "storage failure: Secrets are locked. Enter the secret file's passphrase when Quenlade "
            "asks for it.");
}

}  // namespace QUENLADE_FILE_ID
