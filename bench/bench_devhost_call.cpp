// Small commands through the development host's "/call/{name}" over one kept-alive loopback
// connection, beside the same commands run in process through the one run-one-command path the
// host takes (the command entry, the command, its answer written as text): what the host's call
// path adds per call, in milliseconds. The commands are app_info and a `send` of a GET to a local
// nginx answering five bytes. The sides run interleaved, a block of each per round; each figure
// is the median of the rounds' medians. Every answer is checked: the host's status and a parsed
// body, the in-process text parsed, and each send's response status.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/call.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 100;

struct Command {
  std::string name;
  nlohmann::json args;
  // Whether an answer's text is the command's whole, right answer.
  std::function<bool(const nlohmann::json&)> right;
};

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
        ports[0]);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  // As many threads as the development host runs.
  api_runtime::Runtime runtime(4);
  const auto data = nginx.dir() / "data";
  // The App as the development host builds it over its data directory.
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, data);
  if (!host) return 1;
  const std::shared_ptr<const api_app::App>& app = host->app;
  const bench::Headers& headers = host->headers;
  const std::uint16_t port = host->server->port();

  const std::vector<Command> commands = {
      {"app_info", nlohmann::json::object(),
       [](const nlohmann::json& v) { return v.is_object() && v.contains("version"); }},
      {"send",
       {{"request",
         {{"name", "bench"},
          {"url", fmt::format("http://127.0.0.1:{}/", nginx.port())},
          {"method", "GET"}}},
        {"send_id", "00000000-0000-4000-8000-000000000001"}},
       [](const nlohmann::json& v) {
         return v.is_object() && v.contains("response") && v["response"].is_object() &&
                v["response"].value("status", 0) == 200;
       }},
  };

  bench::HostConnection connection(port);
  for (const Command& command : commands) {
    const std::string body = command.args.dump();
    const std::string target = "/call/" + command.name;
    std::vector<double> in_process, through_host;
    long lost = 0, done = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<double> times;
      for (int i = 0; i < kBlock; ++i) {
        const auto start = Clock::now();
        auto answer = runtime.block_on(api_host::call::run(app, command.name, command.args));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++done;
        if (!answer || !*answer ||
            !command.right(nlohmann::json::parse(**answer, nullptr, false))) {
          ++lost;
        }
      }
      in_process.push_back(verdict::median(times));
      times.clear();
      for (int i = 0; i < kBlock; ++i) {
        const auto start = Clock::now();
        auto answer = connection.post(target, body, headers);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++done;
        if (!answer || !command.right(nlohmann::json::parse(*answer, nullptr, false))) ++lost;
      }
      through_host.push_back(verdict::median(times));
    }
    const double alone = verdict::median(in_process);
    const double hosted = verdict::median(through_host);
    std::printf("%s in process: median %.3f ms; through the development host: %.3f ms (%d rounds of %d)\n",
                command.name.c_str(), alone, hosted, kRounds, kBlock);
    verdict::report(fmt::format("{} through the host beyond in process", command.name),
                               hosted - alone, verdict::Aim::at_most, 0.5, " ms", {lost, done});
  }
  host->server.reset();
  return 0;
}
