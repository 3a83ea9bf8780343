// The desktop application's entry: the shell runs until its window closes; a shell that cannot
// start writes one line and exits with status 1.
#include <csignal>
#include <cstdio>
#include <string>

#include "api_desktop/run.hpp"
#include "api_runtime/memory.hpp"

int main() {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and reaches the user as a
  // storage error, instead of the signal ending the process in the middle of a write.
  std::signal(SIGXFSZ, SIG_IGN);
  api_runtime::limit_kept_memory();
  auto ran = api_desktop::run();
  if (!ran) {
    const std::string line = "quenlade: " + ran.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return *ran;
}
