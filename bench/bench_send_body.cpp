// A 1 MiB binary response through the `send` command, answer text written as the doors write it,
// beside the send pipeline alone fetching the same body from the same nginx: what the command
// adds to the transfer (view, history entry, the answer's base64 and lossy text) in
// milliseconds. The two sides run interleaved, a block of each per round; each figure is the
// median of the rounds' medians. Every answer of a round's last send is read back and its
// base64 checked against the served bytes, every pipeline run's body size against the file's.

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
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_core/base64.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"
#include "split_mix.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 9;
constexpr std::size_t kBodyBytes = 1 << 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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

  api_runtime::Runtime runtime(2);
  const auto db = nginx.dir() / "store" / "quenlade.db";
  std::filesystem::create_directories(db.parent_path());
  auto opened = runtime.block_on(api_app::store::Store::open(db));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  api_app::App app = api_app::App::with_opener(
      **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", url}, {"method", "GET"}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  api_core::http::message::Request request;
  request.url = url;
  std::vector<double> pipeline, sends;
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
    const auto value = nlohmann::json::parse(text, nullptr, false);
    const auto* b64 = value.is_object() ? &value["response"]["body"]["base64"] : nullptr;
    auto decoded = b64 && b64->is_string() ? api_core::base64::decode(b64->get<std::string>())
                                           : std::unexpected(api_core::base64::DecodeError{});
    if (!decoded || *decoded != served) ++lost;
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
  std::printf("send command with its answer text: median %.2f ms, answer %zu bytes\n", through,
              answer_bytes);
  verdict::report("send beyond its transfer, 1 MiB binary", through - alone,
                  verdict::Aim::at_most, 20.0, " ms", {lost, done});
  return 0;
}
