// A GraphQL query through the development host's `send` ("/call/send" over one kept-alive
// loopback connection, the answer's text read back), beside curl posting the same body with the
// same two headers to the same local nginx, which answers both with the same GraphQL response.
// Each curl is a process of its own, as a user runs it, writing the answer to a file; each of
// our sends is one call of the host, as the page makes it. curl's own count of its transfer (from
// its connect to the answer's last byte, without its start-up) is shown beside, not compared.
//
// The sides take turns, a block of queries each per round, on the cores this program was pinned
// to, which nginx and curl inherit; the figure is the median of the rounds' medians of one
// query's wall time (ours to the answer's text read, curl's from its start to its exit). Every
// answer is checked: ours has status 200, success and the server's response as its body; curl's file is the
// response. Aim: at most 1.3x curl's time.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "run_program.hpp"
#include "turns.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kBlock = 50;

const std::string kQuery =
    "query Hero($episode: Episode) {\n"
    "  hero(episode: $episode) {\n"
    "    name\n"
    "    friends { name appearsIn }\n"
    "  }\n"
    "}\n";
const std::string kVariables = R"({"episode":"JEDI"})";

// The server's answer: a typical small query result of some 400 bytes.
nlohmann::json answer() {
  nlohmann::json friends = nlohmann::json::array();
  for (const char* name : {"Luke Skywalker", "Han Solo", "Leia Organa", "C-3PO", "Chewbacca"})
    friends.push_back({{"name", name}, {"appearsIn", {"NEWHOPE", "EMPIRE", "JEDI"}}});
  return {{"data", {{"hero", {{"name", "R2-D2"}, {"friends", std::move(friends)}}}}}};
}

}  // namespace

int main() {
  const nlohmann::json response = answer();
  const std::string response_text = response.dump();
  bench::Nginx nginx(1, [&](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location = /graphql {{ default_type application/json; return 200 '{}'; }} }}\n",
        ports[0], response_text);
  });
  const std::string what = "a GraphQL query through the host / curl";
  if (!nginx.up()) {
    verdict::failed(what, "nginx did not start");
    return 0;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/graphql", nginx.port());

  api_runtime::Runtime runtime(4);
  const auto data = nginx.dir() / "data";
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, data);
  if (!host) return 1;
  bench::HostConnection connection(host->server->port());
  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", url}, {"method", "POST"}}},
      {"protocol",
       {{"protocol", "graphql"}, {"query", kQuery}, {"variables", kVariables}, {"operation_name", "Hero"}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  const std::string body = args.dump();

  // curl's body is the one our exchange posts: query, operation name and variables, compact.
  const nlohmann::json posted = {
      {"query", kQuery}, {"operationName", "Hero"}, {"variables", nlohmann::json::parse(kVariables)}};
  const auto posted_file = nginx.dir() / "query.json";
  const auto out_file = nginx.dir() / "answer.json";
  // What curl itself counts from its connect to its last byte, without starting up: shown beside.
  const auto took_file = nginx.dir() / "took.txt";
  std::ofstream(posted_file, std::ios::binary) << posted.dump();
  const std::vector<std::string> curl = {"/usr/bin/curl",
                                         "-sS",
                                         "--fail",
                                         "-X",
                                         "POST",
                                         "-H",
                                         "Content-Type: application/json",
                                         "-H",
                                         "Accept: application/graphql-response+json, application/json",
                                         "--data-binary",
                                         "@" + posted_file.string(),
                                         "-o",
                                         out_file.string(),
                                         "-w",
                                         "%{time_total}",
                                         url};

  long lost = 0, done = 0;
  const auto ours_once = bench::timed_send(
      connection, body, host->headers, lost, done, [&](const nlohmann::json& value) {
        return value.is_object() && value["response"].is_object() &&
               value["response"].value("status", 0) == 200 && value["protocol"].is_object() &&
               value["protocol"].value("success", false) && value["response"]["body"].is_object() &&
               nlohmann::json::parse(value["response"]["body"].value("text", ""), nullptr, false) ==
                   response;
      });
  std::vector<double> inside;
  const auto curl_once = [&](std::vector<double>& times) {
    std::filesystem::remove(out_file);
    const auto start = Clock::now();
    const bool ran = bench::run_to_end(curl, took_file);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++done;
    if (!ran || nlohmann::json::parse(bench::read_file(out_file), nullptr, false) != response) ++lost;
    inside.push_back(std::atof(bench::read_file(took_file).c_str()) * 1000);
  };

  const auto turns = verdict::take_turns(
      kRounds,
      [&](std::vector<double>& times) {
        for (int i = 0; i < kBlock; ++i) ours_once(&times);
      },
      [&](std::vector<double>& times) {
        for (int i = 0; i < kBlock; ++i) curl_once(times);
        return std::string();
      });
  std::printf(
      "ours %.3f ms, curl %.3f ms per query (median of %d rounds of %d); curl's own transfer time "
      "%.3f ms\n",
      turns.ours_ms(), turns.theirs_ms(), kRounds, kBlock, verdict::median(inside));
  verdict::report_turns(what, turns, 1.3, {lost, done});
  return 0;
}
