// Opening the runner's view of a long run: a run of 2,000 requests whose responses of 256 KB are
// saved, made with `run_start` against a local nginx, then opened as the runner screen opens it,
// through the development host's "/call/{name}" over one kept-alive loopback connection as the
// page's: `runs_list` for the past runs, then `run_rows` for the run's summary and its first
// page of 50 rows. Each try is timed from the first request out to the last answer in; the
// figure is the slowest of the tries, the first one (right after the run, as a user opens it)
// among them. Also shown, unaimed: a page near the run's end, as the list is scrolled there, one
// result's whole stored record by its place in the run, as a row is opened, and the same found by
// its request and iteration instead (run_result_get, which searches every stored document). Every
// answer is checked: the run listed as passed with all its results, each page's rows in order
// with their responses' status, and each opened result's body whole. Aim: the view opens in at
// most 0.5 s.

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
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/storage.hpp"
#include "api_core/model/tree.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kResults = 2000;
constexpr std::size_t kBodyBytes = 256 * 1024;
constexpr int kPage = 50;
constexpr int kTries = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The answer as JSON, null when the call failed or the text is not JSON.
json call(bench::HostConnection& connection, const bench::Headers& headers, std::string_view name,
          const json& args) {
  auto answer = connection.post(fmt::format("/call/{}", name), args.dump(), headers);
  if (!answer) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                 connection.failure().c_str());
    return nullptr;
  }
  return json::parse(*answer, nullptr, false);
}

// Whether a page holds rows `offset` onwards in order, each a passed result with a response.
bool right_page(const json& page, int offset, int rows, bool more) {
  if (!page.is_object() || !page.contains("rows") || !page["rows"].is_array()) return false;
  if (page["rows"].size() != static_cast<std::size_t>(rows) || page.value("more", !more) != more)
    return false;
  for (int i = 0; i < rows; ++i) {
    const json& row = page["rows"][static_cast<std::size_t>(i)];
    if (row.value("iteration", -1) != offset + i || row.value("status", "") != "passed" ||
        !row["response"].is_object() || row["response"].value("status", 0) != 200)
      return false;
  }
  return page["summary"].value("passed", 0) == kResults;
}

// Whether a result's whole view is that iteration's, with its saved body whole.
bool right_whole(const json& result, int iteration) {
  return result.is_object() && result.value("iteration", -1) == iteration &&
         result["response"].is_object() &&
         result["response"]["body"].value("text", "").size() == kBodyBytes;
}

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string& dir, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location = /items {{ default_type application/json; alias {}/items.json; }} }}\n",
        ports[0], dir);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  // An API's JSON answer of 256 KB.
  std::string body = R"({"items":")";
  body += std::string(kBodyBytes - body.size() - 2, 'x');
  body += R"("})";
  std::ofstream(nginx.dir() / "items.json", std::ios::binary).write(body.data(), body.size());

  // As many threads as the development host runs.
  api_runtime::Runtime runtime(4);
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, nginx.dir() / "data");
  if (!host) return 1;
  bench::HostConnection connection(host->server->port());
  const bench::Headers& headers = host->headers;

  api_core::model::tree::Collection collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "Items";
  api_core::model::tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = "Get items";
  node.request.name = node.name;
  node.request.url = fmt::format("http://127.0.0.1:{}/items", nginx.port());
  node.request.method = api_core::http::method::Method::from("GET");
  collection.requests.push_back(node);
  auto inserted = runtime.block_on(api_app::storage::insert_collection(host->app->storage, collection));
  if (!inserted || !*inserted) {
    std::fprintf(stderr, "the collection could not be stored\n");
    return 1;
  }

  const auto made = Clock::now();
  const json started = call(connection, headers, "run_start",
                            {{"collection_id", collection.id.to_string()},
                             {"iterations", kResults},
                             {"delay_ms", 0},
                             {"bail", false},
                             {"save_responses", true}});
  if (!started.is_object() || !started.contains("id")) {
    std::fprintf(stderr, "run_start failed: %s\n", started.dump().c_str());
    return 1;
  }
  const std::string id = started["id"];
  json listed;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    listed = call(connection, headers, "runs_list", json::object());
    if (!listed.is_array() || listed.empty() || listed[0].value("status", "") != "running") break;
  }
  std::printf("a run of %d requests with their %zu KB responses saved: %.1f s\n", kResults,
              kBodyBytes / 1024, ms_since(made) / 1000);
  long lost = 0;
  long done = 0;
  const auto listed_right = [&](const json& runs) {
    return runs.is_array() && !runs.empty() && runs[0].value("id", "") == id &&
           runs[0].value("status", "") == "passed" && runs[0].value("passed", 0) == kResults;
  };
  if (!listed_right(listed)) {
    std::fprintf(stderr, "the run did not pass whole: %s\n", listed.dump().c_str());
    return 1;
  }
  std::error_code ignored;
  const auto stored = std::filesystem::file_size(nginx.dir() / "data" / "quenlade.db", ignored);
  std::printf("the store: %.0f MB\n", static_cast<double>(stored) / 1e6);

  std::vector<double> opens, scrolls, details;
  std::size_t answered = 0;
  for (int t = 0; t < kTries; ++t) {
    auto start = Clock::now();
    const json runs = call(connection, headers, "runs_list", json::object());
    const json first = call(connection, headers, "run_rows", {{"id", id}, {"offset", 0}, {"limit", kPage}});
    opens.push_back(ms_since(start));
    answered += runs.dump().size() + first.dump().size();
    done += 2;
    if (!listed_right(runs)) ++lost;
    if (!right_page(first, 0, kPage, true)) ++lost;

    start = Clock::now();
    const int near_end = kResults - kPage - t;
    const json deep =
        call(connection, headers, "run_rows", {{"id", id}, {"offset", near_end}, {"limit", kPage}});
    scrolls.push_back(ms_since(start));
    ++done;
    if (!right_page(deep, near_end, kPage, t > 0)) ++lost;

    start = Clock::now();
    const json opened = call(connection, headers, "run_rows",
                             {{"id", id}, {"offset", 37 * t}, {"limit", 1}, {"whole", true}});
    details.push_back(ms_since(start));
    ++done;
    if (!opened.is_object() || !opened["rows"].is_array() || opened["rows"].size() != 1 ||
        !right_whole(opened["rows"][0], 37 * t))
      ++lost;
  }
  // The same result found by its request and iteration, as the runner looks for one that is not
  // at its place in the list: every stored document is searched.
  auto start = Clock::now();
  const json searched = call(connection, headers, "run_result_get",
                             {{"id", id}, {"iteration", 1999}, {"request_id", node.id.to_string()}});
  const double search_ms = ms_since(start);
  ++done;
  if (!right_whole(searched, 1999)) ++lost;
  std::printf("opening the run (runs_list, then run_rows of %d rows): first %.1f ms, median %.1f ms, "
              "slowest %.1f ms; %.0f KB answered an open (%d tries)\n",
              kPage, opens.front(), verdict::median(opens),
              *std::max_element(opens.begin(), opens.end()),
              static_cast<double>(answered) / kTries / 1024, kTries);
  std::printf("a page of %d rows near the run's end: median %.1f ms; one result opened whole by "
              "its place: median %.1f ms; by its request and iteration (run_result_get): %.0f ms\n",
              kPage, verdict::median(scrolls), verdict::median(details), search_ms);
  verdict::report("opening the runner's view of the run, slowest try",
                  *std::max_element(opens.begin(), opens.end()), verdict::Aim::at_most, 500, " ms",
                  {lost, done});
  host->server.reset();
  return 0;
}
