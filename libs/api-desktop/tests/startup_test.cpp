/*
 * Checks the startup helpers: the startup mark, the automation switch, the data directory and the
 * page languages. The first three read environment variables, which the tests set through a scoped
 * object that restores them, with files kept in a temporary folder. The language test passes plain
 * lists and needs no environment.
 */
#include "api_desktop/startup.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable, which is a different case from setting it to an empty
  // string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, since the pointer from getenv may not
    // stay valid.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  // A variable that was not set before is removed again. Two objects for one variable can nest:
  // locals are destroyed in reverse order, so the inner one first puts back the value set by the
  // outer one.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }
 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("startup-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(TempDir, MarkIsWrittenOnceAsMillisecondDigits) {
  const fs::path file = dir_ / "mark";
  ScopedEnv env("QUENLADE_STARTUP_MARK", file.c_str());
  const auto mark = api_desktop::StartupMark::from_environment();
  ASSERT_EQ(mark.path, file);
  api_desktop::interactive(mark);
  const std::string first = read(file);
  // Milliseconds since 1970 have 13 digits from 2001 until 2286, while seconds would give 10.
  ASSERT_EQ(first.size(), 13u) << first;
  EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
  std::ofstream(file, std::ios::app);  // same file, later call
  api_desktop::interactive(mark);
  EXPECT_EQ(read(file), first);
}

TEST_F(TempDir, MarkWithoutPathOrDirectoryWritesNothing) {
  {
    ScopedEnv env("QUENLADE_STARTUP_MARK", nullptr);
    EXPECT_FALSE(api_desktop::StartupMark::from_environment().path);
  }
  ScopedEnv env("QUENLADE_STARTUP_MARK", "");
  const auto empty = api_desktop::StartupMark::from_environment();
  // A variable that is set but empty still counts as a path, unlike an unset one; the call below
  // then has to return without writing.
  ASSERT_TRUE(empty.path);
  api_desktop::interactive(empty);
  api_desktop::interactive({dir_ / "missing" / "mark"});
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(Automation, OnlyExactlyOneTurnsItOn) {
  struct Case {
    const char* value;
    bool allowed;
  };
  // The whole string has to match: " 1" and "1 " are not trimmed, and "11" does not pass for its
  // first character.
  const Case cases[] = {
      {nullptr, false}, {"", false},    {"0", false},  {"true", false},
      {"yes", false},   {" 1", false},  {"1 ", false}, {"11", false},
      {"1", true},
  };
  for (const Case& c : cases) {
    ScopedEnv env("QUENLADE_AUTOMATION", c.value);
    EXPECT_EQ(api_desktop::automation_from_environment(), c.allowed) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(TempDir, DataDirectoryIsMadeForItsOwnerOnly) {
  ScopedEnv data("XDG_DATA_HOME", (dir_ / "share").c_str());
  // Under this mask a folder made with the usual mode 0777 would end up as 0755, so 0700 below
  // shows that the function asks for the narrower mode. The mask is put back before the first
  // ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(022);
  auto made = api_desktop::data_directory();
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, dir_ / "share" / "com.quenlade.desktop");
  struct stat st{};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An existing folder keeps its mode.
  ::chmod(made->c_str(), 0750);
  ASSERT_TRUE(api_desktop::data_directory());
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(TempDir, DataDirectoryFallsBackToHomeAndFailsWithoutOne) {
  // A relative XDG_DATA_HOME is passed over as if it were unset, so HOME decides the result in
  // both halves below.
  ScopedEnv data("XDG_DATA_HOME", "relative/share");
  {
    ScopedEnv home("HOME", dir_.c_str());
    auto made = api_desktop::data_directory();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, dir_ / ".local" / "share" / "com.quenlade.desktop");
  }
  ScopedEnv home("HOME", nullptr);
  auto none = api_desktop::data_directory();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "unknown path");

  // A regular file stands where a folder is needed, so the data directory cannot be created below
  // it.
  std::ofstream(dir_ / "file");
  ScopedEnv blocked("XDG_DATA_HOME", (dir_ / "file").c_str());
  EXPECT_FALSE(api_desktop::data_directory());
}

}  // namespace

TEST(PageLanguages, LocaleNamesBecomeTagsAndNoLanguageBecomesEnglish) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  // In the first row "de_CH.UTF-8" loses its encoding and becomes "de-CH", "de_CH" gives the same
  // tag and is dropped, both forms of "de" give one "de", and "C" gives none. "en-US" appears only
  // when no tag is left.
  const Case cases[] = {
      // What the C library lists for LANG=de_CH.UTF-8: the encoded name, the bare one, the
      // language, then C.
      {{"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}, {"de-CH", "de"}},
      {{"C"}, {"en-US"}},
      {{"POSIX", "C"}, {"en-US"}},
      {{}, {"en-US"}},
      {{"sr_RS@latin", "sr_RS", "sr"}, {"sr-RS", "sr"}},
      {{"en_GB", "en_GB", "en"}, {"en-GB", "en"}},
      // Nothing a tag cannot hold reaches the page.
      {{"x_", "_x", "a b", "toolonglanguage", "fr"}, {"fr"}},
  };
  for (const Case& c : cases) EXPECT_EQ(api_desktop::page_languages(c.names), c.tags);
}
