// One GET to a local nginx sent by a browser through the agent's POST "/call/send" (token,
// guard, the call's rules) beside the same send through the development host's "/call/send",
// both over one kept-alive loopback connection to the same App: the median time per request of
// each and their ratio (the aim: the agent within 1.2 times the development host). The sides run
// interleaved, a block of each per round, so a busy machine slows them alike.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_agent/agent.hpp"
#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Seven is odd, so the median over the rounds is a true middle value. A side sends 7 x 200 = 1,400
// requests, but its final figure is the median of seven block medians, so one slow block hardly
// moves it.
constexpr int kRounds = 7;
constexpr int kBlock = 200;
// The agent is started with this origin, and the pairing and each send to the agent carry the same
// text as their header. It is only a header value here: no connection is made to it.
constexpr std::string_view kOrigin = "http://127.0.0.1:5000";

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 200 times give index 100, while seven block medians give index 3. An
// empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  // One port is asked for, hence ports[0]. The doubled braces are fmt's escapes for single ones in
  // the nginx configuration. The reply is a constant, so no file is read to answer it.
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
  api_runtime::Runtime runtime(2);
  const auto data = nginx.dir() / "data";
  std::filesystem::create_directories(data);
  // The result has two layers, the task's and the store's own; both are checked before the double
  // dereference below.
  auto opened = runtime.block_on(api_app::store::Store::open(data / "quenlade.db"));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  api_app::App built = api_app::App::with_opener(
      **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());
  // Port 0 lets the system choose, so the real port is known only from what start returns. The
  // agent has to be put into `built` before the App is moved behind a pointer to const.
  auto agent = std::make_shared<const api_agent::Agent>(api_agent::Config{{0}, std::nullopt, {}});
  built.agent = agent;
  auto app = std::make_shared<const api_app::App>(std::move(built));
  auto host = api_host::devhost::Server::start(runtime, app, {0, data, {}});
  auto started = runtime.block_on(agent->start(app, {std::string(kOrigin)}));
  if (!host || !started || !*started) {
    std::fprintf(stderr, "the development host or the agent did not start\n");
    return 1;
  }
  const std::uint16_t agent_port = **started;
  const std::uint16_t host_port = (*host)->port();

  std::string token;
  {
    // The code is exchanged for the bearer token that the agent's sends carry. The scope ends this
    // connection before the measured ones are made.
    const std::string code = agent->pairing_code().code;
    // The pairing's answer (201) carries the token; read it over a connection of its own.
    bench::HostConnection pairing(agent_port);
    const auto paired = pairing.post("/pair", nlohmann::json{{"code", code}}.dump(),
                                     {{"origin", std::string(kOrigin)}}, 201);
    if (paired) token = nlohmann::json::parse(*paired, nullptr, false).value("token", "");
  }
  if (token.empty()) {
    std::fprintf(stderr, "the pairing failed\n");
    return 1;
  }

  const std::string args =
      nlohmann::json{{"request", {{"name", "bench"}, {"url", fmt::format("http://127.0.0.1:{}/", nginx.port())}, {"method", "GET"}}},
                     {"send_id", "00000000-0000-4000-8000-000000000001"}}
          .dump();
  // Both sides send the same call, but the agent takes it under an "args" key while the
  // development host takes it bare.
  const std::string agent_body = "{\"args\":" + args + "}";
  const bench::Headers agent_headers = {{"origin", std::string(kOrigin)},
                                        {"authorization", "Bearer " + token}};
  const bench::Headers host_headers = {
      {"origin", fmt::format("http://127.0.0.1:{}", host_port)},
      {"content-type", "application/json"},
      {std::string(api_host::devhost::secret_header), (*host)->secret()}};

  bench::HostConnection to_agent(agent_port);
  bench::HostConnection to_host(host_port);
  std::vector<double> agent_medians;
  std::vector<double> host_medians;
  // Times each post until its answer is back and adds the block's median to the side's list. A
  // failed post returns false before the median is added, and main then ends without a verdict.
  auto block = [](bench::HostConnection& c, const std::string& target, const std::string& body,
                  const bench::Headers& headers, std::vector<double>& medians) {
    std::vector<double> times;
    for (int i = 0; i < kBlock; ++i) {
      const auto start = Clock::now();
      const bool answered = c.post(target, body, headers).has_value();
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!answered) return false;
    }
    medians.push_back(median(times));
    return true;
  };
  for (int round = 0; round < kRounds; ++round) {
    if (!block(to_host, "/call/send", args, host_headers, host_medians) ||
        !block(to_agent, "/call/send", agent_body, agent_headers, agent_medians)) {
      std::fprintf(stderr, "a send failed\n");
      return 1;
    }
  }
  const double through_host = median(host_medians);
  const double through_agent = median(agent_medians);
  std::printf("development host /call/send: median %.1f us per request (%d rounds of %d)\n",
              through_host, kRounds, kBlock);
  std::printf("agent /call/send: median %.1f us per request\n", through_agent);
  // A host median of 0 reports 0.0 instead of dividing by zero. As an example, 300 us through the
  // host and 345 us through the agent give 1.15, within the aim.
  verdict::report("agent / development host", through_host > 0 ? through_agent / through_host : 0.0,
                  verdict::Aim::at_most, 1.2);
  (void)runtime.block_on(agent->stop());
  host->reset();
  return 0;
}
