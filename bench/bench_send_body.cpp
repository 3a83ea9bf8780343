// A 1 MiB binary response through the `send` command, beside the send pipeline alone fetching the
// same body from the same nginx: what a send adds to the transfer (view, history entry, the
// answer's base64 and lossy text, and for the page the host writing the answer and the client
// reading it) in milliseconds. Three sides run interleaved, a block of each per round: the
// pipeline alone, the command in process with its answer text, and the command called through
// the development host's "/call/send" from a kept-alive client connection, as the page calls it.
// The figures are the median of the rounds' medians; the host side's p90 and slowest are over all
// of its sends. Every host answer and each round's last in-process answer is read back and its
// base64 checked against the served bytes, every pipeline run's body size against the file's.
// Then 100 sends through the host back to back, with nothing else writing to the store (in the
// rounds the in-process side shares it, and half the stalls behind the store's log landed there):
// each one's time beyond the pipeline's median, as median, p90 and worst.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_core/base64.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "split_mix.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 15;
constexpr std::size_t kBodyBytes = 1 << 20;
constexpr int kSteadySends = 100;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The `q` quantile of `v`, nearest rank.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Whether an answer's text carries the served bytes as its body's base64.
bool carries(const std::string& text, const std::string& served) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  const auto* b64 = value.is_object() && value.contains("response") && value["response"].is_object() &&
                            value["response"].contains("body") && value["response"]["body"].is_object() &&
                            value["response"]["body"].contains("base64")
                        ? &value["response"]["body"]["base64"]
                        : nullptr;
  if (!b64 || !b64->is_string()) return false;
  auto decoded = api_core::base64::decode(b64->get_ref<const std::string&>());
  return decoded && *decoded == served;
}

std::uint64_t body_size(const api_core::http::body::Body& body) {
  if (const auto* b = std::get_if<api_core::http::body::Bytes>(&body)) return b->bytes.size();
  if (const auto* s = std::get_if<api_core::http::body::Spool>(&body)) return s->len;
  return 0;
}

}  // namespace

int main() {
  // The allocator as the host and the desktop application set it.
  api_runtime::limit_kept_memory();
  bench::Nginx nginx(1, [](const std::string& dir, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location = /body {{ default_type application/octet-stream; alias {}/body.bin; }} }}\n",
        ports[0], dir);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  std::string served(kBodyBytes, '\0');
  bench::SplitMix mix;
  for (char& c : served) c = static_cast<char>(mix.next());
  std::ofstream(nginx.dir() / "body.bin", std::ios::binary).write(served.data(), served.size());
  const std::string url = fmt::format("http://127.0.0.1:{}/body", nginx.port());

  // As many threads as the development host runs; the App as it builds it over its data folder.
  api_runtime::Runtime runtime(4);
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, nginx.dir() / "data");
  if (!host) return 1;
  const api_app::App& app = *host->app;
  bench::HostConnection connection(host->server->port());
  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", url}, {"method", "GET"}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  api_core::http::message::Request request;
  request.url = url;
  const std::string body = args.dump();
  std::vector<double> pipeline, sends, hosted, hosted_all;
  std::size_t answer_bytes = 0;
  long lost = 0, done = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> times;
    for (int i = 0; i < kBlock; ++i) {
      api_engine::assemble::Assembled assembled;
      assembled.request = request;
      assembled.started_at = api_core::time::OffsetDateTime::now_utc();
      const auto start = Clock::now();
      auto ran = runtime.block_on(app.pipeline->run(std::move(assembled), *app.secrets, false));
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++done;
      if (!ran || !*ran || !(*ran)->response || body_size((*ran)->response->body) != kBodyBytes)
        ++lost;
    }
    pipeline.push_back(median(times));
    times.clear();
    std::string text;
    for (int i = 0; i < kBlock; ++i) {
      const auto start = Clock::now();
      auto pending = api_app::command(app, "send", args, api_app::Caller::front_end);
      if (!pending) return 1;
      auto answered = runtime.block_on(std::move(*pending).run());
      if (answered && *answered) text = std::move(**answered).text();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++done;
      if (!answered || !*answered) ++lost;
    }
    sends.push_back(median(times));
    // The last answer of the round, read back: its base64 is the served body.
    answer_bytes = text.size();
    if (!carries(text, served)) ++lost;
    times.clear();
    for (int i = 0; i < kBlock; ++i) {
      const auto start = Clock::now();
      auto answer = connection.post("/call/send", body, host->headers);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ++done;
      if (!answer || !carries(*answer, served)) {
        if (!answer) std::fprintf(stderr, "a send through the host failed: %s\n", connection.failure().c_str());
        ++lost;
      }
    }
    hosted.push_back(median(times));
    hosted_all.insert(hosted_all.end(), times.begin(), times.end());
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (round == kRounds - 1 && value.is_object()) {
      std::printf("phases of the last send, ms:");
      for (const auto& phase : value["response"]["timing"]["timeline"]["phases"])
        std::printf(" %s %.2f", phase.value("kind", "?").c_str(), phase.value("duration_ms", 0.0));
      std::printf("\n");
    }
  }
  const double alone = median(pipeline);
  const double through = median(sends);
  std::printf("pipeline alone: median %.2f ms per 1 MiB response (%d rounds of %d)\n", alone,
              kRounds, kBlock);
  std::printf("send command in process with its answer text: median %.2f ms (%.2f ms beyond), answer %zu bytes\n",
              through, through - alone, answer_bytes);
  const double from_client = median(hosted);
  std::printf("send through the development host from the client: median %.2f ms, p90 %.2f ms, slowest %.2f ms of %zu\n",
              from_client, quantile(hosted_all, 0.9), quantile(hosted_all, 1.0), hosted_all.size());
  verdict::report("send through the host beyond its transfer, 1 MiB binary", from_client - alone,
                  verdict::Aim::at_most, 20.0, " ms", {lost, done});
  verdict::report("send through the host p90, 1 MiB binary", quantile(hosted_all, 0.9),
                  verdict::Aim::at_most, 30.0, " ms", {lost, done});

  std::vector<double> beyond;
  long steady_lost = 0;
  for (int i = 0; i < kSteadySends; ++i) {
    const auto start = Clock::now();
    auto answer = connection.post("/call/send", body, host->headers);
    beyond.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() - alone);
    if (!answer || !carries(*answer, served)) ++steady_lost;
  }
  std::printf("%d sends through the host alone, beyond the transfer: median %.2f ms, p90 %.2f ms, worst %.2f ms\n",
              kSteadySends, median(beyond), quantile(beyond, 0.9), quantile(beyond, 1.0));
  verdict::report("steady sends through the host p90 beyond the transfer, 1 MiB binary",
                  quantile(beyond, 0.9), verdict::Aim::at_most, 30.0, " ms",
                  {steady_lost, kSteadySends});
  verdict::report("steady sends through the host worst beyond the transfer, 1 MiB binary",
                  quantile(beyond, 1.0), verdict::Aim::at_most, 60.0, " ms",
                  {steady_lost, kSteadySends});
  host->server.reset();
  return 0;
}
