// 2,000 sends of one GET to a local nginx through the `send` command, beside 2,000 runs of the
// send pipeline alone over the same App: the median time per request of each and their ratio,
// which is what the history entry, the cookie jar and the views cost a send.
//
// A plain main rather than Google Benchmark: each side is one long sequence whose per-request
// times are what matters, and both share one server started for the run.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/runtime.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSends = 2000;

std::uint16_t free_port() {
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

bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// nginx answering "hello" in a directory of its own, stopped on destruction.
class Server {
 public:
  Server() {
    std::string pattern = (std::filesystem::temp_directory_path() / "q-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    const std::string d = dir_.string();
    for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) {
      port_ = free_port();
      std::ofstream(dir_ / "nginx.conf") << fmt::format(
          "worker_processes 1;\nerror_log {0}/error.log;\npid {0}/nginx.pid;\n"
          "events {{ worker_connections 256; }}\n"
          "http {{ access_log off; keepalive_requests 1000000; keepalive_timeout 300s;\n"
          "  client_body_temp_path {0}/b; proxy_temp_path {0}/p; fastcgi_temp_path {0}/f;\n"
          "  uwsgi_temp_path {0}/u; scgi_temp_path {0}/s;\n"
          "  server {{ listen 127.0.0.1:{1};\n"
          "    location / {{ default_type text/plain; return 200 \"hello\"; }} }} }}\n",
          d, port_);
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
        if (listening(port_)) {
          up = true;
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      if (up) pid_ = pid;
    }
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool up() const { return pid_ > 0; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  Server server;
  if (!server.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(2);
  auto opened = runtime.block_on(api_app::store::Store::open(server.dir() / "quenlade.db"));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  api_app::App app = api_app::App::with_opener(
      **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  std::vector<double> command_us;
  std::vector<double> pipeline_us;
  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", server.url()}, {"method", "GET"}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  for (int i = 0; i < kSends; ++i) {
    const auto start = Clock::now();
    auto pending = api_app::command(app, "send", args, api_app::Caller::front_end);
    if (!pending) return 1;
    auto answered = runtime.block_on(std::move(*pending).run());
    command_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered || !*answered) {
      std::fprintf(stderr, "a send failed\n");
      return 1;
    }
  }
  api_core::http::message::Request request;
  request.url = server.url();
  for (int i = 0; i < kSends; ++i) {
    api_engine::assemble::Assembled assembled;
    assembled.request = request;
    assembled.started_at = api_core::time::OffsetDateTime::now_utc();
    const auto start = Clock::now();
    auto ran = runtime.block_on(app.pipeline->run(std::move(assembled), *app.secrets, false));
    pipeline_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ran || !*ran) {
      std::fprintf(stderr, "a pipeline run failed\n");
      return 1;
    }
  }
  const double command = median_us(command_us);
  const double pipeline = median_us(pipeline_us);
  std::printf("send command: median %.1f us per request (%d sends)\n", command, kSends);
  std::printf("pipeline alone: median %.1f us per request (%d runs)\n", pipeline, kSends);
  std::printf("ratio: %.2f\n", pipeline > 0 ? command / pipeline : 0.0);
  return 0;
}
