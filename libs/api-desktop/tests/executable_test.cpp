#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

struct Ran {
  int status = -1;
  std::string out;
};

Ran run_shell(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) ran.out += buffer.data();
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// GTK keeps its allocations until exit by design, so the child runs without LeakSanitizer.
TEST(Executable, WithoutADisplayWritesOneLineAndExitsWithStatusOne) {
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 '") +
                              QUENLADE_EXECUTABLE + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "quenlade: failed to open the display\n");
}

// With a display but no data directory the setup gives up: one line, status 1.
TEST(Executable, ASetupWithoutItsDataDirectoryWritesTheHookFailureAndExitsWithStatusOne) {
  if (!std::filesystem::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  struct Case {
    const char* environment;
    const char* reason;
  };
  const Case cases[] = {
      {"-u HOME -u XDG_DATA_HOME", "unknown path"},
      {"XDG_DATA_HOME=/dev/null/data", "Not a directory"},
  };
  for (const Case& c : cases) {
    // The application's own status is echoed from inside the display: xvfb-run's status can also
    // be its own, when it fails to clean up its temporary folder after the application is gone.
    const Ran ran = run_shell(std::string("env -u WAYLAND_DISPLAY -u DISPLAY ") + c.environment +
                              " ASAN_OPTIONS=detect_leaks=0 xvfb-run -a sh -c "
                              "'\"$0\"; echo \"exit status $?\"' '" +
                              QUENLADE_EXECUTABLE + "' 2>&1");
    EXPECT_NE(ran.out.find("exit status 1\n"), std::string::npos) << c.environment << ran.out;
    // GTK may add its own warnings; ours is one whole line.
    EXPECT_NE(ran.out.find(std::string("Failed to setup app: error encountered during setup hook: ") +
                           c.reason + "\n"),
              std::string::npos)
        << c.environment << ran.out;
  }
}

}  // namespace
