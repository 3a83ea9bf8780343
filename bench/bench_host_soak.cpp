// The development host's memory over a long session of mixed commands: the host's own program,
// started over a data directory of its own, driven through its "/call/{name}" over one kept-alive
// loopback connection as the page drives it, for 60 minutes (`--minutes N` for another length)
// with what a user's day is made of, over and over: a send of a GET to a local nginx (each one a
// history entry), the history's list, the collections' list, a collection of 200 requests read
// whole and as the sidebar's first rows, a request renamed in it, a search, the environments, the
// settings and the application's facts; every 100 rounds a short collection run, its past runs and
// a page of its results. The host's resident size is read every 10 seconds; every twelfth of the
// length (5 minutes of 60) its mean over that stretch is printed with the commands so far. Every
// answer is checked (status 200, a send's response status, a rename's new revision), and a failed
// one counts as lost. Aim: after the first sixth (10 minutes of 60), the stretches' means stay
// within 16 MiB of each other.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_host/devhost.hpp"
#include "devhost_client.hpp"
#include "devhost_process.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRequests = 200;
constexpr auto kSample = std::chrono::seconds(10);

// The page's calls, counted: each failure (another status, a failed connection, an answer its
// check refuses) is lost and said on standard error, the first few of each command.
class Page {
 public:
  Page(std::uint16_t port, const std::string& secret)
      : connection_(port),
        headers_{{"origin", fmt::format("http://127.0.0.1:{}", port)},
                 {"content-type", "application/json"},
                 {std::string(api_host::devhost::secret_header), secret}} {}

  // The answer's text, or none when the call failed.
  std::optional<std::string> call(std::string_view name, const json& args) {
    ++done;
    auto answer = connection_.post(fmt::format("/call/{}", name), args.dump(), headers_);
    if (!answer) lose(name, connection_.failure());
    return answer;
  }
  // The answer parsed, null when the call failed.
  json value(std::string_view name, const json& args) {
    auto answer = call(name, args);
    return answer ? json::parse(*answer, nullptr, false) : json();
  }
  void lose(std::string_view name, std::string_view why) {
    ++lost;
    if (lost <= 20)
      std::fprintf(stderr, "%.*s failed: %.*s\n", static_cast<int>(name.size()), name.data(),
                   static_cast<int>(std::min<std::size_t>(why.size(), 300)), why.data());
  }

  long done = 0;
  long lost = 0;

 private:
  bench::HostConnection connection_;
  bench::Headers headers_;
};

int minutes_asked(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--minutes") return std::max(1, std::atoi(argv[i + 1]));
  return 60;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = minutes_asked(argc, argv);
  const auto length = std::chrono::minutes(minutes);
  const auto stretch = std::chrono::duration_cast<Clock::duration>(length) / 12;
  const int warm_stretches = 2;

  bench::Nginx nginx(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type application/json; return 200 '{{\"id\":7,\"name\":\"widget\"}}'; }} }}\n",
        ports[0]);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  bench::HostProcess host(nginx.dir() / "data");
  if (!host.up()) {
    std::fprintf(stderr, "the development host did not start\n");
    return 1;
  }
  Page page(host.port(), host.secret());
  const std::string url = fmt::format("http://127.0.0.1:{}/items/7", nginx.port());

  // A collection of 200 requests to read, list and rename in.
  json view = page.value("collection_create", {{"name", "Shop"}});
  if (!view.is_object() || !view.contains("collection")) {
    std::fprintf(stderr, "collection_create failed\n");
    return 1;
  }
  const std::string collection = view["collection"]["id"];
  std::vector<std::string> requests;
  json request;
  for (int i = 0; i < kRequests; ++i) {
    view = page.value("node_create", {{"collection_id", collection},
                                      {"revision", view["revision"]},
                                      {"parent_id", nullptr},
                                      {"kind", "request"},
                                      {"name", fmt::format("item {}", i)},
                                      {"protocol", nullptr}});
    if (!view.is_object() || !view.contains("node_id")) {
      std::fprintf(stderr, "node_create failed\n");
      return 1;
    }
    requests.push_back(view["node_id"]);
    for (const json& n : view["collection"]["requests"])
      if (n["id"] == requests.back()) request = n["request"];
    request["url"] = url;
    view = page.value("node_update",
                      {{"collection_id", collection},
                       {"revision", view["revision"]},
                       {"node_id", requests.back()},
                       {"patch",
                        {{"kind", "request"},
                         {"name", fmt::format("item {}", i)},
                         {"request", request},
                         {"auth", {{"type", "inherit"}}},
                         {"pre_request_script", nullptr},
                         {"post_response_script", nullptr},
                         {"assertions", json::array()}}}});
    if (!view.is_object() || !view.contains("revision")) {
      std::fprintf(stderr, "node_update failed\n");
      return 1;
    }
  }
  json revision = view["revision"];
  const json send_args = {{"request", {{"name", "bench"}, {"url", url}, {"method", "GET"}}},
                          {"send_id", "00000000-0000-4000-8000-000000000001"}};
  const auto ok_answer = [&](std::string_view name, const json& args) {
    const json v = page.value(name, args);
    if (v.is_discarded()) page.lose(name, "not JSON");
  };

  std::printf("the host's program over a data directory of its own, %d minutes of mixed commands; "
              "its resident size every %lld s, its mean every %.1f minutes\n",
              minutes, static_cast<long long>(kSample.count()),
              std::chrono::duration<double>(stretch).count() / 60);
  std::fflush(stdout);
  const auto start = Clock::now();
  auto next_sample = start + kSample;
  auto stretch_end = start + stretch;
  std::vector<double> samples;
  std::vector<double> means;
  std::optional<std::string> last_run;
  for (long round = 0; Clock::now() - start < length; ++round) {
    auto sent = page.value("send", send_args);
    if (!sent.is_object() || !sent["response"].is_object() || sent["response"].value("status", 0) != 200)
      page.lose("send", "no response of 200");
    ok_answer("history_list", {{"limit", 50}});
    ok_answer("collections_list", json::object());
    ok_answer("collection_get", {{"id", collection}});
    ok_answer("collection_rows", {{"id", collection}, {"limit", 100}});
    const std::size_t which = static_cast<std::size_t>(round) % requests.size();
    const json renamed = page.value(
        "node_update", {{"collection_id", collection},
                        {"revision", revision},
                        {"node_id", requests[which]},
                        {"patch",
                         {{"kind", "request"},
                          {"name", fmt::format("item {} ({})", which, round % 7)},
                          {"request", request},
                          {"auth", {{"type", "inherit"}}},
                          {"pre_request_script", nullptr},
                          {"post_response_script", nullptr},
                          {"assertions", json::array()}}}});
    if (renamed.is_object() && renamed.contains("revision")) {
      revision = renamed["revision"];
    } else {
      page.lose("node_update", "no new revision");
    }
    ok_answer("search", {{"query", fmt::format("item {}", round % 50)}});
    ok_answer("environments_list", json::object());
    ok_answer("settings_get", json::object());
    ok_answer("app_info", json::object());
    if (round % 100 == 0) {
      if (last_run) ok_answer("run_rows", {{"id", *last_run}, {"limit", 50}});
      const json run = page.value("run_start", {{"collection_id", collection},
                                                {"iterations", 2},
                                                {"delay_ms", 0},
                                                {"bail", false},
                                                {"request_ids", json::array({requests[0], requests[1], requests[2]})}});
      if (run.is_object() && run.contains("id")) {
        last_run = run["id"].get<std::string>();
      } else {
        page.lose("run_start", run.dump());
      }
      ok_answer("runs_list", json::object());
    }

    const auto now = Clock::now();
    if (now >= next_sample) {
      samples.push_back(bench::resident_mib(host.pid()));
      next_sample += kSample;
    }
    if (now >= stretch_end) {
      double mean = 0;
      for (double sample : samples) mean += sample;
      mean = samples.empty() ? bench::resident_mib(host.pid()) : mean / static_cast<double>(samples.size());
      means.push_back(mean);
      samples.clear();
      std::printf("minute %.1f: resident %.1f MiB on average over the last %.1f minutes (now %.1f MiB); "
                  "%ld commands, %ld lost\n",
                  std::chrono::duration<double>(now - start).count() / 60, mean,
                  std::chrono::duration<double>(stretch).count() / 60, bench::resident_mib(host.pid()),
                  page.done, page.lost);
      std::fflush(stdout);
      stretch_end += stretch;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%ld commands in %.0f s: %.0f a second\n", page.done, seconds,
              static_cast<double>(page.done) / seconds);
  if (means.size() <= static_cast<std::size_t>(warm_stretches)) {
    verdict::failed("resident size after the warm-up", "the run ended before it");
    return 0;
  }
  const auto settled = std::vector<double>(means.begin() + warm_stretches - 1, means.end());
  const auto [low, high] = std::minmax_element(settled.begin(), settled.end());
  std::printf("from minute %.1f: means from %.1f to %.1f MiB\n",
              std::chrono::duration<double>(stretch).count() * warm_stretches / 60, *low, *high);
  verdict::report("spread of the resident size's means after the warm-up", *high - *low,
                  verdict::Aim::at_most, 16, " MiB", {page.lost, page.done});
  return 0;
}
