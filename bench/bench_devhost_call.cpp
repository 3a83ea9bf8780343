// Small commands through the development host's "/call/{name}" over one kept-alive loopback
// connection, beside the same commands run in process through the one run-one-command path the
// host takes (the command entry, the command, its answer written as text): what the host's call
// path adds per call, in milliseconds. The commands are app_info and a `send` of a GET to a local
// nginx answering five bytes. The sides run interleaved, a block of each per round; each figure
// is the median of the rounds' medians. Every answer is checked: the host's status and a parsed
// body, the in-process text parsed, and each send's response status.
// Then a large request body: app_info called with 4 MiB of text beside its arguments, as a
// large import text comes, through the host and in process alike; what the host adds to reading
// it (the body's read and the arguments' parse) is given per MiB of body, beside the parse of
// the same text alone. The aim, 5 ms per MiB: measured, the read, the copies and the answer come
// to about 2 ms per MiB on top of the parse, and a reader of large inputs at its usual pace of
// a GB a second or more adds well under one; 5 leaves room for the runs' spread.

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
#include "split_mix.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 100;
constexpr int kLargeBlock = 10;
constexpr std::size_t kLargeBytes = 4 << 20;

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

  {
    // Lines of words with quotes and tabs, as a document's text has, so the arguments' parse
    // meets escapes as it would in an import.
    std::string text;
    text.reserve(kLargeBytes);
    bench::SplitMix mix;
    static constexpr std::string_view kPieces[] = {"name", " ", "\"", "\t", "value",
                                                   "\n",   "{", "}",  "42"};
    while (text.size() < kLargeBytes) text += kPieces[mix.below(std::size(kPieces))];
    text.resize(kLargeBytes);
    const nlohmann::json args = {{"padding", text}};
    const std::string body = args.dump();
    const auto right = [](const nlohmann::json& v) {
      return v.is_object() && v.contains("version");
    };
    std::vector<double> in_process, through_host, parsed;
    long lost = 0, done = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<double> times;
      // The arguments' text read into a value alone, as the host reads it: how much of what the
      // host adds is the parse rather than the body's read.
      for (int i = 0; i < kLargeBlock; ++i) {
        const auto start = Clock::now();
        const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++done;
        if (!value.is_object() || value["padding"] != text) ++lost;
      }
      parsed.push_back(verdict::median(times));
      times.clear();
      for (int i = 0; i < kLargeBlock; ++i) {
        const auto start = Clock::now();
        auto answer = runtime.block_on(api_host::call::run(app, "app_info", args));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++done;
        if (!answer || !*answer || !right(nlohmann::json::parse(**answer, nullptr, false))) ++lost;
      }
      in_process.push_back(verdict::median(times));
      times.clear();
      for (int i = 0; i < kLargeBlock; ++i) {
        const auto start = Clock::now();
        auto answer = connection.post("/call/app_info", body, headers);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++done;
        if (!answer)
          std::fprintf(stderr, "a large call failed: %s\n", connection.failure().c_str());
        if (!answer || !right(nlohmann::json::parse(*answer, nullptr, false))) ++lost;
      }
      through_host.push_back(verdict::median(times));
    }
    const double alone = verdict::median(in_process);
    const double hosted = verdict::median(through_host);
    const double mib = static_cast<double>(body.size()) / (1 << 20);
    std::printf(
        "app_info with a %.1f MiB request body in process: median %.3f ms; through the development "
        "host: %.3f ms, of which the arguments' parse alone %.3f ms (%d rounds of %d)\n",
        mib, alone, hosted, verdict::median(parsed), kRounds, kLargeBlock);
    verdict::report("large request body through the host beyond in process, per MiB",
                    (hosted - alone) / mib, verdict::Aim::at_most, 5.0, " ms", {lost, done});
  }
  host->server.reset();
  return 0;
}
