#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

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

}  // namespace
