// A GraphQL query through the development host's `send` ("/call/send" over one kept-alive
// loopback connection, the answer's text read back), beside libcurl in this process posting the
// same body with the same two headers to the same local nginx, which answers both with the same
// GraphQL response. libcurl keeps its connection from one transfer to the next, as our send keeps
// its own, so its side is curl's own transfer time at its best: no process to start, no connect.
// Each of our sends is one call of the host, as the page makes it.
//
// The sides take turns, a block of queries each per round, on the cores this program was pinned
// to, which nginx inherits; the figure is the median of the rounds' medians of one query's wall
// time (ours to the answer's text read, libcurl's from its perform to the answer's last byte in
// its buffer). Every answer is checked: ours has status 200, success and the server's response as
// its body; libcurl's has status 200 and is the response. Aim: at most 1.3x libcurl's time.
//
// A send does more than the transfer: it writes the exchange to the history and answers the page
// with its view. So that the figure says where the time goes, each round also sends the same body
// with the same headers as a plain HTTP POST through the host (checked alike), and the GraphQL
// sends' own timelines are split into the exchange on the wire, the history write and the rest
// of the send; each is printed as the median of its rounds' medians.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <cstdio>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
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

// The time a send's timeline gives each kind of phase, in ms, by its kind.
std::map<std::string, double> phase_times(const nlohmann::json& answer) {
  std::map<std::string, double> out;
  const nlohmann::json* phases = nullptr;
  if (answer.is_object() && answer["response"].is_object() && answer["response"]["timing"].is_object() &&
      answer["response"]["timing"]["timeline"].is_object())
    phases = &answer["response"]["timing"]["timeline"]["phases"];
  if (phases == nullptr || !phases->is_array()) return out;
  for (const nlohmann::json& phase : *phases) {
    if (phase.is_object() && phase["kind"].is_string() && phase["duration_ms"].is_number())
      out[phase["kind"].get<std::string>()] += phase["duration_ms"].get<double>();
  }
  return out;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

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
  const std::string what = "a GraphQL query through the host / libcurl's transfer";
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

  // libcurl's body is the one our exchange posts: query, operation name and variables, compact.
  const nlohmann::json posted = {
      {"query", kQuery}, {"operationName", "Hero"}, {"variables", nlohmann::json::parse(kVariables)}};
  const std::string posted_text = posted.dump();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_slist* curl_headers = nullptr;
  curl_headers = curl_slist_append(curl_headers, "Content-Type: application/json");
  curl_headers =
      curl_slist_append(curl_headers, "Accept: application/graphql-response+json, application/json");
  std::string received;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, curl_headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, posted_text.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(posted_text.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);

  long lost = 0, done = 0;
  // The GraphQL sends' phases of the current round: the exchange on the wire and the history write.
  std::vector<double> wire, history;
  const auto ours_once = bench::timed_send(
      connection, body, host->headers, lost, done, [&](const nlohmann::json& value) {
        const auto phases = phase_times(value);
        const auto at = [&](const char* kind) {
          const auto found = phases.find(kind);
          return found == phases.end() ? 0.0 : found->second;
        };
        wire.push_back(at("dns") + at("connect") + at("tls") + at("request_write") + at("server_wait") +
                       at("download"));
        history.push_back(at("history_write"));
        return value.is_object() && value["response"].is_object() &&
               value["response"].value("status", 0) == 200 && value["protocol"].is_object() &&
               value["protocol"].value("success", false) && value["response"]["body"].is_object() &&
               nlohmann::json::parse(value["response"]["body"].value("text", ""), nullptr, false) ==
                   response;
      });
  // The same POST as a plain HTTP send through the host: the send's own cost without GraphQL.
  nlohmann::json bytes = nlohmann::json::array();
  for (const unsigned char c : posted_text) bytes.push_back(c);
  const nlohmann::json http_args = {
      {"request",
       {{"name", "bench"},
        {"url", url},
        {"method", "POST"},
        {"headers", nlohmann::json::array(
                        {nlohmann::json::array({"Content-Type", "application/json"}),
                         nlohmann::json::array({"Accept", "application/graphql-response+json, application/json"})})},
        {"body", {{"bytes", std::move(bytes)}}}}},
      {"send_id", "00000000-0000-4000-8000-000000000002"}};
  const auto http_once = bench::timed_send(
      connection, http_args.dump(), host->headers, lost, done, [&](const nlohmann::json& value) {
        return value.is_object() && value["response"].is_object() &&
               value["response"].value("status", 0) == 200 && value["response"]["body"].is_object() &&
               nlohmann::json::parse(value["response"]["body"].value("text", ""), nullptr, false) ==
                   response;
      });
  const auto curl_once = [&](std::vector<double>* times) {
    received.clear();
    const auto start = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    if (times) times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    ++done;
    if (rc != CURLE_OK || status != 200 || nlohmann::json::parse(received, nullptr, false) != response) ++lost;
  };
  // Both connections are made before the clock starts.
  ours_once(nullptr);
  http_once(nullptr);
  curl_once(nullptr);

  std::vector<double> http_rounds, wire_rounds, history_rounds, rest_rounds;
  const auto turns = verdict::take_turns(
      kRounds,
      [&](std::vector<double>& times) {
        wire.clear();
        history.clear();
        for (int i = 0; i < kBlock; ++i) ours_once(&times);
        wire_rounds.push_back(verdict::median(wire));
        history_rounds.push_back(verdict::median(history));
        std::vector<double> rest;
        for (std::size_t i = 0; i < times.size() && i < wire.size() && i < history.size(); ++i)
          rest.push_back(times[i] - wire[i] - history[i]);
        rest_rounds.push_back(verdict::median(rest));
      },
      [&](std::vector<double>& times) {
        std::vector<double> http_times;
        for (int i = 0; i < kBlock; ++i) http_once(&http_times);
        http_rounds.push_back(verdict::median(http_times));
        for (int i = 0; i < kBlock; ++i) curl_once(&times);
        return std::string();
      });
  curl_slist_free_all(curl_headers);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  std::printf(
      "ours %.3f ms, libcurl %.3f ms per query (median of %d rounds of %d); anchor: libcurl in "
      "process on one kept connection, its transfer alone\n",
      turns.ours_ms(), turns.theirs_ms(), kRounds, kBlock);
  std::printf("the same POST as an HTTP send through the host %.3f ms (%.2fx the GraphQL send)\n",
              verdict::median(http_rounds), verdict::median(http_rounds) / turns.ours_ms());
  std::printf(
      "the GraphQL send's time: the exchange on the wire %.3f ms (%.2fx libcurl's transfer), the "
      "history write %.3f ms, the rest of the send and the call through the host %.3f ms\n",
      verdict::median(wire_rounds), verdict::median(wire_rounds) / turns.theirs_ms(),
      verdict::median(history_rounds), verdict::median(rest_rounds));
  verdict::report_turns(what, turns, 1.3, {lost, done});
  return 0;
}
