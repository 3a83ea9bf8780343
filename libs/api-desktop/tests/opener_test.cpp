/*
 * Checks which targets may be opened and how they are handed to an external program. The fixture
 * writes small shell scripts into a temporary folder, and the tests pass their paths to the opener
 * and read back the log that one of them keeps. The last test takes the route through xdg-open,
 * with BROWSER naming the recording script.
 */
#include "api_desktop/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program that records its arguments, one a line, and exits with the status in its name.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("opener-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    log_ = dir_ / "log";
    // printf repeats its format for each argument, so a target that was split in two would show up
    // as two lines in the log.
    script("ok", "printf '%s\\n' \"$@\" >> '" + log_.string() + "'; exit 0");
    script("fails", "exit 3");
    // With exec, sleep takes over the shell's process, so a signal sent to the started program
    // reaches the sleep itself.
    script("hangs", "exec sleep 30");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string program(const std::string& name) const { return (dir_ / name).string(); }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
  fs::path log_;
};

TEST(Openable, TakesOnlyWebAddressesAndAbsolutePaths) {
  struct Case {
    const char* target;
    bool openable;
  };
  const Case cases[] = {
      {"https://quenlade.example/sign-in?x=1", true},
      {"http://127.0.0.1:8080/", true},
      {"/home/user/Downloads/body.json", true},
      {"/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/x", false},
      {"-x", false},
      {"--help", false},
      {"relative/path", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(api_desktop::openable(c.target), c.openable) << c.target;
}

TEST_F(Recorder, HandsTheTargetOverAsTheOnlyArgument) {
  // A shell would split this target at the space, end the command at the semicolon and expand
  // $(id); the log has to show it unchanged on one line.
  EXPECT_TRUE(api_desktop::open_with(program("ok"), "https://a.example/x y;$(id)", 5s));
  EXPECT_TRUE(api_desktop::open_with(program("ok"), "/tmp/some file", 5s));
  EXPECT_EQ(log(), "https://a.example/x y;$(id)\n/tmp/some file\n");
}

TEST_F(Recorder, RefusedTargetsNeverStartTheProgram) {
  for (const char* target : {"file:///etc/passwd", "-n", "x-scheme:thing"}) {
    EXPECT_FALSE(api_desktop::open_with(program("ok"), target, 5s)) << target;
  }
  // A log file that was never created also reads as an empty string, which is the expected state
  // here.
  EXPECT_EQ(log(), "");
}

TEST_F(Recorder, FailureExitMissingProgramAndTimeoutGiveFalse) {
  EXPECT_FALSE(api_desktop::open_with(program("fails"), "https://a.example/", 5s));
  EXPECT_FALSE(api_desktop::open_with(program("absent"), "https://a.example/", 5s));
  // Left to run, the program would end well and the call answer true.
  EXPECT_FALSE(api_desktop::open_with(program("hangs"), "https://a.example/", 200ms));
}

TEST_F(Recorder, XdgOpenHandsWebAddressesToTheBrowserItNames) {
  if (!fs::exists(api_desktop::xdg_open)) GTEST_SKIP() << "xdg-open is not installed";
  const char* old = std::getenv("BROWSER");
  // Copied because the pointer from getenv may not survive the setenv below; afterwards the
  // pointer only tells whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("BROWSER", program("ok").c_str(), 1);
  // Outside a desktop session xdg-open takes the generic path, which honours BROWSER.
  const char* session = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string saved_session = session != nullptr ? session : "";
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // The answer is kept and checked only after both variables have their old values back.
  const bool opened = api_desktop::open_target("https://quenlade.example/status");
  if (old != nullptr) ::setenv("BROWSER", saved.c_str(), 1); else ::unsetenv("BROWSER");
  if (session != nullptr) ::setenv("XDG_CURRENT_DESKTOP", saved_session.c_str(), 1);
  EXPECT_TRUE(opened);
  EXPECT_EQ(log(), "https://quenlade.example/status\n");
}

}  // namespace
