#include "api_host/policy.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_app::policy::Policy;
using api_host::policy::from_plist;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(QUENLADE_HOST_TEST_DATA) / "policy" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PolicyFromPlist, XmlAndBinaryFormsGiveTheSamePolicy) {
  for (const char* name : {"full.xml", "full.bplist"}) {
    auto policy = from_plist(fixture(name));
    ASSERT_TRUE(policy) << name << ": " << policy.error();
    EXPECT_EQ(policy->server_url, "https://api.acme.test") << name;
    EXPECT_EQ(policy->update_channel, api_app::policy::UpdateChannel::beta) << name;
    EXPECT_TRUE(policy->require_sso) << name;
    EXPECT_FALSE(policy->export_allowed) << name;
    EXPECT_TRUE(policy->local_workspaces) << name;
    EXPECT_EQ(policy->usage_reports, false) << name;
    EXPECT_FALSE(policy->crash_reports) << name;
  }
  for (const char* name : {"empty-dict.xml", "empty-dict.bplist"}) {
    EXPECT_EQ(from_plist(fixture(name)), Policy{}) << name;
  }
}

TEST(PolicyFromPlist, RefusesWhatIsNotADictionaryOfUsableValues) {
  struct Case {
    std::string bytes;
    std::string message_start;
  };
  const Case cases[] = {
      {fixture("export-integer.xml"), "Export must be true or false (a DWORD in the registry)"},
      {fixture("export-integer.bplist"), "Export must be true or false (a DWORD in the registry)"},
      {fixture("array-root.xml"), "it is not a dictionary"},
      {fixture("array-root.bplist"), "it is not a dictionary"},
      {"", "it is not a property list: "},
      {"ServerUrl = https://acme.test\n", "it is not a property list: "},
      {"bplist00\x01\x02", "it is not a property list: "},
      // Makes the property-list library abort inside its own assertions.
      {fixture("nul-in-string.bplist"), "it is not a property list: "},
  };
  for (const Case& c : cases) {
    auto policy = from_plist(c.bytes);
    ASSERT_FALSE(policy) << c.message_start;
    EXPECT_TRUE(policy.error().starts_with(c.message_start)) << policy.error();
  }
}

class PolicyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("policy-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "policy.plist", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(PolicyFile, MissingFileIsTheUnmanagedPolicy) {
  EXPECT_EQ(api_host::policy::read(dir_ / "policy.plist"), Policy{});
}

TEST_F(PolicyFile, UnreadableOrBadFileNamesThePathAndTheReason) {
  const fs::path file = dir_ / "policy.plist";
  fs::create_directory(file);
  auto folder = api_host::policy::read(file);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().path, file.string());
  EXPECT_EQ(folder.error().message, "Is a directory");
  fs::remove(file);

  std::ofstream(file) << "not a plist";
  auto bad = api_host::policy::read(file);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().path, file.string());
  EXPECT_TRUE(bad.error().message.starts_with("it is not a property list: "));

  if (::geteuid() != 0) {
    fs::permissions(file, fs::perms::none);
    auto denied = api_host::policy::read(file);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "Permission denied");
  }
}

TEST(PolicyPath, IsTheFixedSystemPath) {
  EXPECT_EQ(api_host::policy::path, "/etc/com.quenlade.desktop/policy.plist");
}

}  // namespace
