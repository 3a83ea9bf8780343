#pragma once
// The development host over an App built as the host builds it over its data folder, and a
// kept-alive connection as the page's, for the benchmarks that call commands through
// "/call/{name}": of this host, of a host run as its own program, or of the browser agent.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_host/build_app.hpp"
#include "api_host/devhost.hpp"
#include "api_host/policy.hpp"
#include "api_runtime/runtime.hpp"

namespace bench {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A kept-alive HTTP/1.1 connection to 127.0.0.1:port, sending each request in one write with no
// delay, as a browser does.
class HostConnection {
 public:
  explicit HostConnection(std::uint16_t port) : port_(port), socket_(io_) {
    using boost::asio::ip::tcp;
    socket_.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    socket_.set_option(tcp::no_delay(true));
    // Beast reads into what the buffer has room for, and a body parsed straight into its string
    // never grows it: left at its first 512 bytes, a 4 MB answer would be read in thousands of
    // reads, where a browser reads in large pieces.
    buffer_.reserve(kReadPiece);
  }
  // The answer's body, whatever its size, or none when the status was not `status` (a call's
  // 200, a pairing's 201) or the connection failed; `failure()` then says which.
  std::optional<std::string> post(const std::string& target, const std::string& body, const Headers& headers,
                                  unsigned status = 200) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
    for (const auto& [n, v] : headers) req.set(n, v);
    req.body() = body;
    req.prepare_payload();
    boost::beast::error_code ec;
    http::write(socket_, req, ec);
    if (ec) {
      failure_ = ec.message();
      return std::nullopt;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(socket_, buffer_, parser, ec);
    if (ec || parser.get().result_int() != status) {
      failure_ = ec ? ec.message() : std::move(parser.get().body());
      return std::nullopt;
    }
    return std::move(parser.get().body());
  }
  // Why the last `post` that gave none failed: the connection's error, or the answer's body.
  const std::string& failure() const { return failure_; }

 private:
  static constexpr std::size_t kReadPiece = 64 * 1024;
  std::uint16_t port_;
  std::string failure_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// One call of a call benchmark: `body` posted to "/call/send", timed from the request out to the
// answer's text in (added to `times` when given), then checked: `right` gets the answer's JSON
// (null when the post failed or the text is not JSON), and an answer it refuses counts as lost.
// Every call counts in `done`. The check comes after the clock, as it is the benchmark's work,
// not the host's.
template <class Check>
auto timed_send(HostConnection& connection, std::string body, const Headers& headers, long& lost,
                long& done, Check right) {
  return [&connection, body = std::move(body), &headers, &lost, &done,
          right = std::move(right)](std::vector<double>* times) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = connection.post("/call/send", body, headers);
    if (times)
      times->push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    ++done;
    const auto value = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    if (!right(value)) ++lost;
  };
}

struct DevHost {
  std::shared_ptr<const api_app::App> app;
  std::unique_ptr<api_host::devhost::Server> server;
  // What the page sends with each call: its origin and the host's secret.
  Headers headers;
};

// Says on standard error which of the two did not start.
inline std::optional<DevHost> start_devhost(api_runtime::Runtime& runtime, const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  api_app::App built = api_host::build_app(
      data, api_host::policy::path, runtime,
      api_host::Platform{std::make_shared<api_app::secrets::MemorySecretStore>(),
                         std::make_shared<api_app::BrowserOpen>()});
  if (built.startup_error) {
    std::fprintf(stderr, "the App did not start\n");
    return std::nullopt;
  }
  auto app = std::make_shared<const api_app::App>(std::move(built));
  auto host = api_host::devhost::Server::start(runtime, app, {0, data, {}});
  if (!host) {
    std::fprintf(stderr, "the development host did not start\n");
    return std::nullopt;
  }
  const std::uint16_t port = (*host)->port();
  Headers headers = {{"origin", fmt::format("http://127.0.0.1:{}", port)},
                     {"content-type", "application/json"},
                     {std::string(api_host::devhost::secret_header), (*host)->secret()}};
  return DevHost{std::move(app), std::move(*host), std::move(headers)};
}

}  // namespace bench
