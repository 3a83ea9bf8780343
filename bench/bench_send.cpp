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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSends = 2000;

// nginx answering "hello".
class Server {
 public:
  Server()
      : nginx_(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
          return fmt::format(
              "server {{ listen 127.0.0.1:{};\n"
              "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
              ports[0]);
        }) {}
  bool up() const { return nginx_.up(); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", nginx_.port()); }
  const std::filesystem::path& dir() const { return nginx_.dir(); }

 private:
  bench::Nginx nginx_;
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
