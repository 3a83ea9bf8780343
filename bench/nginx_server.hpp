#pragma once
// The network benchmarks' server: nginx in a directory of its own, on loopback ports picked for
// the run, stopped on destruction. Each benchmark gives its own server block; what surrounds it
// (logs, temporary paths, keep-alive far above any request count) is the same for all of them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace bench {

// A port nothing listens on right now; the launcher tries again when another process takes it.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class Nginx {
 public:
  // The server block for the run's directory and its ports, one port per listener.
  using ServerBlock =
      std::function<std::string(const std::string& dir, const std::vector<std::uint16_t>& ports)>;

  // `listeners` ports are picked and handed to `server`. With `certificate`, the directory holds
  // a self-signed cert.pem and key.pem for 127.0.0.1 made for the run.
  Nginx(std::size_t listeners, const ServerBlock& server, bool certificate = false) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    std::string pattern = (std::filesystem::temp_directory_path() / "q-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // nginx's worker may run as another user than its master.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    const std::string d = dir_.string();
    if (certificate) {
      std::system(fmt::format("cd {} && openssl req -x509 -newkey ec -pkeyopt "
                              "ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem "
                              "-days 2 -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 "
                              "2>/dev/null",
                              d)
                      .c_str());
    }
    for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) {
      ports_.clear();
      for (std::size_t i = 0; i < listeners; ++i) ports_.push_back(free_port());
      std::ofstream(dir_ / "nginx.conf") << fmt::format(
          "worker_processes 1;\nerror_log {0}/error.log;\npid {0}/nginx.pid;\n"
          "events {{ worker_connections 256; }}\n"
          "http {{ access_log off; keepalive_requests 1000000; keepalive_timeout 300s;\n"
          "  client_body_temp_path {0}/b; proxy_temp_path {0}/p; fastcgi_temp_path {0}/f;\n"
          "  uwsgi_temp_path {0}/u; scgi_temp_path {0}/s;\n"
          "  {1} }}\n",
          d, server(d, ports_));
      std::vector<std::string> argv = {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-g",
                                       "daemon off;"};
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
      posix_spawn_file_actions_destroy(&actions);
      const auto until = Clock::now() + 10s;
      bool up = false;
      while (pid > 0 && Clock::now() < until) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        up = true;
        for (const std::uint16_t port : ports_) up = up && listening(port);
        if (up) break;
        std::this_thread::sleep_for(10ms);
      }
      if (up) {
        pid_ = pid;
      } else if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool up() const { return pid_ > 0; }
  // The master's process id; its workers are its children.
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::uint16_t port(std::size_t listener = 0) const { return ports_.at(listener); }

 private:
  std::filesystem::path dir_;
  std::vector<std::uint16_t> ports_;
  pid_t pid_ = -1;
};

}  // namespace bench
