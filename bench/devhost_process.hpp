#pragma once
// The development host as its own program, for the benchmarks that watch its process from
// outside (its resident size over long or large work) while driving it as the page does, through
// bench/devhost_client.hpp's connection. Needs QUENLADE_DEVHOST, the program's path.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

// A process's resident size in MiB, from /proc; 0 when it cannot be read.
inline double resident_mib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The development host started over `data` on a port of its own choosing; its first two lines
// are its port and its page's address, which carries the door's secret after "#k=". Stopped
// (SIGTERM, then waited for) when this goes.
class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data_dir = data.string();
    std::vector<char*> argv = {const_cast<char*>(QUENLADE_DEVHOST), const_cast<char*>("--data-dir"),
                               const_cast<char*>(data_dir.c_str()), const_cast<char*>("--port"),
                               const_cast<char*>("0"), nullptr};
    if (posix_spawn(&pid_, QUENLADE_DEVHOST, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char c = 0;
    int lines = 0;
    while (lines < 2 && ::read(out[0], &c, 1) == 1) {
      if (c == '\n') ++lines;
      text += c;
    }
    ::close(out[0]);
    const std::size_t key = text.find("#k=");
    if (pid_ == 0 || lines < 2 || key == std::string::npos) return;
    port_ = static_cast<std::uint16_t>(std::stoi(text.substr(0, text.find('\n'))));
    secret_ = text.substr(key + 3, text.find('\n', key) - key - 3);
  }
  ~HostProcess() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Whether it started and said its port and secret.
  bool up() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& secret() const { return secret_; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string secret_;
};

}  // namespace bench
