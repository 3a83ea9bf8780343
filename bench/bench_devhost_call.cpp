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

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/build_app.hpp"
#include "api_host/call.hpp"
#include "api_host/devhost.hpp"
#include "api_host/policy.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 100;

// A kept-alive HTTP/1.1 connection to 127.0.0.1:port, sending each request in one write with
// no delay, as a browser does.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : port_(port), socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(tcp::no_delay(true));
  }
  // The answer's body, or none when the status was not 200 or the connection failed.
  std::optional<std::string> post(const std::string& target, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
    for (const auto& [n, v] : headers) req.set(n, v);
    req.body() = body;
    req.prepare_payload();
    beast::error_code ec;
    http::write(socket_, req, ec);
    if (ec) return std::nullopt;
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res, ec);
    if (ec || res.result_int() != 200) return std::nullopt;
    return std::move(res.body());
  }

 private:
  std::uint16_t port_;
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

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
  std::filesystem::create_directories(data);
  // The App as the development host builds it over its data directory.
  api_app::App built = api_host::build_app(
      data, api_host::policy::path, runtime,
      api_host::Platform{std::make_shared<api_app::secrets::MemorySecretStore>(),
                         std::make_shared<api_app::BrowserOpen>()});
  if (built.startup_error) {
    std::fprintf(stderr, "the App did not start\n");
    return 1;
  }
  auto app = std::make_shared<const api_app::App>(std::move(built));
  auto host = api_host::devhost::Server::start(runtime, app, {0, data, {}});
  if (!host) {
    std::fprintf(stderr, "the development host did not start\n");
    return 1;
  }
  const std::uint16_t port = (*host)->port();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"origin", fmt::format("http://127.0.0.1:{}", port)},
      {"content-type", "application/json"},
      {std::string(api_host::devhost::secret_header), (*host)->secret()}};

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

  Connection connection(port);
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
  host->reset();
  return 0;
}
