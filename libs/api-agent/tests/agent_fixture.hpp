/*
 * Runs a real agent inside the test process and talks to it over loopback with blocking sockets. A
 * test builds a Fixture, calls start() to get a port, then pair() to trade the pairing code for a
 * token; call() and open_session() send that token with the origin it was paired from. Requests
 * are written out as text by exchange and sent by exchange_raw, which uses a new connection for
 * each one and parses the answer by hand, so that a test can also send bytes a proper client would
 * not. EventsSocket takes the same port and token.
 */
#pragma once
// The agent over a real App, started on ports the test picks, and the raw HTTP and WebSocket
// clients the tests talk to it with.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_agent/agent.hpp"
#include "api_agent/routes.hpp"
#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/sessions.hpp"
#include "api_app/shell.hpp"
#include "api_core/text.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace agent_fixture {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace sessions = api_app::sessions;
using tcp = asio::ip::tcp;

// Both name this machine at the same port, but the hosts differ, so they are two origins. start()
// lets both in by default, which lets a test pair two browsers and try the token of one from the
// origin of the other.
inline constexpr std::string_view kOrigin = "http://127.0.0.1:5000";
inline constexpr std::string_view kOtherOrigin = "http://localhost:5000";

// Opens "tcp" sessions whose inbound ends the test holds, in the order they opened.
class Sessions final : public sessions::Connector {
 public:
  class Outlet final : public sessions::Outlet {
   public:
    // Takes each payload and answers with an empty reply, so a send on such a session succeeds
    // with no peer behind it.
    api_runtime::Future<sessions::Reply> send(api_core::protocol::Payload) override {
      co_return sessions::Reply{};
    }
    api_runtime::Future<void> close() override { co_return; }
  };

  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening) const override {
    // The receiving end goes to the session and the sending end stays in the state, so the channel
    // is not closed from this side while the test holds the sender.
    auto [sender, receiver] = api_runtime::unbounded_channel<sessions::Inbound>();
    {
      std::lock_guard lock(state->mutex);
      state->inbound.push_back(std::move(sender));
    }
    co_return sessions::Connected{std::make_unique<Outlet>(), std::move(receiver)};
  }

  // The mutex guards the list, since connect runs on the runtime while the test may look at it
  // from its own thread. It sits behind a pointer because connect is const and still has to add to
  // it.
  struct State {
    std::mutex mutex;
    std::vector<sessions::InboundSender> inbound;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

struct Http {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when no complete header block came back; status is then 0 and the other fields are empty.
  bool closed_without_answer = false;

  // The first match wins. An absent header gives none, which differs from one that is present and
  // empty.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (api_core::text::equals_ignoring_ascii_case(n, name)) return v;
    }
    return std::nullopt;
  }
  // Parses without exceptions: an unreadable body gives a discarded value, so check the type
  // before reading fields.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Sends `raw` as it stands and reads the answer until the server closes.
inline Http exchange_raw(std::uint16_t port, const std::string& raw) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // A failed connect is not reported on its own. The write is skipped, the first read fails, and
  // the result is closed_without_answer, which is how a test sees that nothing listens any more.
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (!ec) asio::write(socket, asio::buffer(raw), ec);
  std::string got;
  // Only an error ends the loop, the end of the stream included. A request must therefore make the
  // server close the connection, or this read keeps waiting.
  for (;;) {
    char buf[16384];
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  Http out;
  const auto end = got.find("\r\n\r\n");
  if (got.empty() || end == std::string::npos) {
    out.closed_without_answer = true;
    return out;
  }
  std::string_view head(got.data(), end);
  // In "HTTP/1.1 403 Forbidden" the version and the space fill offsets 0 to 8, so the three digits
  // start at 9.
  out.status = static_cast<unsigned>(std::stoul(std::string(head.substr(9, 3))));
  std::size_t at = head.find("\r\n");
  // `at` stands on the line break before the header being read. The last header has no break after
  // it, because head stops before the blank line; next is then npos, the line runs to the end of
  // head, and the loop ends.
  while (at != std::string_view::npos && at < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, (next == std::string_view::npos ? head.size() : next) - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(api_core::text::trim_white_space(line.substr(colon + 1))));
    }
    at = next;
  }
  out.body = got.substr(end + 4);
  // Replaces a chunked body with its joined data. For "5\r\nfalse\r\n0\r\n\r\n" the size line ends
  // at 1, the data starts at 3, and the next size line is at 1 + 2 + 5 + 2 = 10, where the 0 ends
  // the loop.
  if (auto chunked = out.header("transfer-encoding"); chunked && *chunked == "chunked") {
    std::string body;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t line_end = out.body.find("\r\n", pos);
      if (line_end == std::string::npos) break;
      const std::size_t size = std::stoul(out.body.substr(pos, line_end - pos), nullptr, 16);
      if (size == 0) break;
      body += out.body.substr(line_end + 2, size);
      pos = line_end + 2 + size + 2;
    }
    out.body = body;
  }
  return out;
}

// An empty origin or an unset token leaves its header out altogether, while an empty token is
// still sent as a bare Bearer.
struct Request {
  std::string method = "POST";
  std::string target;
  std::string body;
  std::optional<std::string> token;
  std::string origin = std::string(kOrigin);
  std::vector<std::pair<std::string, std::string>> extra;
};

inline Request post(std::string target, std::string body = {}) {
  Request r;
  r.target = std::move(target);
  r.body = std::move(body);
  return r;
}

inline Request get(std::string target, std::vector<std::pair<std::string, std::string>> extra) {
  Request r;
  r.method = "GET";
  r.target = std::move(target);
  r.extra = std::move(extra);
  return r;
}

inline Http exchange(std::uint16_t port, const Request& r) {
  // Connection: close makes the server end the connection after its answer, which exchange_raw
  // needs in order to return.
  std::string raw = r.method + " " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  if (!r.origin.empty()) raw += "Origin: " + r.origin + "\r\n";
  if (r.token) raw += "Authorization: Bearer " + *r.token + "\r\n";
  for (const auto& [n, v] : r.extra) raw += n + ": " + v + "\r\n";
  raw += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
  return exchange_raw(port, raw);
}

struct Browser {
  std::string id;
  std::string token;
  std::string origin = std::string(kOrigin);
};

// The App with a store in a temporary folder and the test's "tcp" sessions, and its agent.
class Fixture {
 public:
  // Port 0 lets the system pick a free one, so fixtures running side by side do not collide.
  explicit Fixture(std::vector<std::uint16_t> ports = {0}, bool with_file = true,
                   std::size_t event_backlog = api_agent::routes::kEventBacklog) {
    // The outer result tells whether the run finished, the inner one whether the store opened,
    // hence the two dereferences below.
    auto opened = runtime.block_on(api_app::store::Store::open(dir / "quenlade.db"));
    EXPECT_TRUE(opened && *opened);
    api_app::App app = api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>());
    auto registry = std::make_shared<sessions::Sessions>(app.store, app.clock);
    registry->with_connector("tcp", connector);
    app.sessions = registry;
    api_agent::Config config;
    config.ports = std::move(ports);
    if (with_file) config.path = dir / "paired-browsers.json";
    config.event_backlog = event_backlog;
    // The agent goes into the app before the app becomes const and shared. It is handed the app
    // only in start(), so neither needs the other to be built.
    agent = std::make_shared<const api_agent::Agent>(std::move(config));
    app.agent = agent;
    this->app = std::make_shared<const api_app::App>(std::move(app));
  }
  // Stops the agent while the runtime that must carry out the stop is still alive. After a test's
  // own stop this is a second one.
  ~Fixture() { (void)runtime.block_on(agent->stop()); }

  std::expected<std::uint16_t, std::string> start(std::vector<std::string> origins = {
                                                      std::string(kOrigin), std::string(kOtherOrigin)}) {
    auto started = runtime.block_on(agent->start(app, std::move(origins)));
    if (!started) return std::unexpected(std::string("the start did not finish"));
    if (*started) port = **started;
    return *started;
  }

  Browser pair(std::string origin = std::string(kOrigin), std::string name = "test") {
    const std::string code = agent->pairing_code().code;
    Request r;
    r.target = "/pair";
    r.origin = std::move(origin);
    r.body = nlohmann::json{{"code", code}, {"name", name}}.dump();
    Http got = exchange(port, r);
    EXPECT_EQ(got.status, 201u) << got.body;
    auto json = got.json();
    // Reading fields of anything but an object would throw. The status check above has already
    // recorded the failure, so an empty Browser is enough.
    if (!json.is_object()) return {};
    return Browser{json.value("id", ""), json.value("token", ""), std::move(r.origin)};
  }

  // From the browser's own origin unless another is given.
  Http call(const Browser& browser, std::string name, nlohmann::json body,
            std::optional<std::string> origin = std::nullopt) {
    Request r;
    r.target = "/call/" + name;
    r.token = browser.token;
    r.origin = origin.value_or(browser.origin);
    // A discarded value stands for no body at all; a null one would be sent as the text null.
    r.body = body.is_discarded() ? "" : body.dump();
    return exchange(port, r);
  }

  // Opens a "tcp" session for `browser` through the agent; its id.
  std::string open_session(const Browser& browser) {
    const nlohmann::json args = {
        {"request", {{"name", "r"}, {"url", "tcp://peer.test:7"}, {"method", "GET"}}},
        {"protocol", {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}}};
    Http got = call(browser, "session_open", {{"args", args}});
    EXPECT_EQ(got.status, 200u) << got.body;
    return got.json().value("session_id", "");
  }

  // Members go in reverse order, so the folder outlives the store, the agent and the runtime that
  // use files in it.
  api_engine::loopback::TempDir dir;
  api_runtime::Runtime runtime{2};
  std::shared_ptr<Sessions> connector = std::make_shared<Sessions>();
  std::shared_ptr<const api_agent::Agent> agent;
  std::shared_ptr<const api_app::App> app;
  std::uint16_t port = 0;
};

// A browser's events socket.
class EventsSocket {
 public:
  EventsSocket(std::uint16_t port, const std::string& token, std::string origin = std::string(kOrigin))
      : ws_(io_) {
    // A failed connect throws, while a refused handshake is kept in error_ for opened() to tell.
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Must be set before the handshake, which builds its request through it. The token travels as
    // a second subprotocol because a browser's WebSocket API cannot set an Authorization header.
    ws_.set_option(beast::websocket::stream_base::decorator(
        [token, origin](beast::websocket::request_type& req) {
          req.set(beast::http::field::origin, origin);
          req.set(beast::http::field::sec_websocket_protocol, "quenlade-agent, " + token);
        }));
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/events", error_);
    // Control frames are handled inside reads, so saw_close_ can change only during next().
    ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
      if (kind == beast::websocket::frame_type::close) saw_close_ = true;
    });
    // Reads wait at most this long.
    struct timeval limit {10, 0};
    ::setsockopt(beast::get_lowest_layer(ws_).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                 sizeof limit);
  }

  bool opened() const { return !error_; }
  const beast::websocket::response_type& response() const { return response_; }

  // The next message, or none when the socket closed (then `close_code` tells how).
  std::optional<nlohmann::json> next() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      closed_ = ec;
      return std::nullopt;
    }
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }
  void send_text(const std::string& text) {
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
  }
  beast::error_code closed() const { return closed_; }
  // Whether the agent's close frame arrived (rather than the connection just ending).
  bool saw_close() const { return saw_close_; }
  beast::websocket::close_reason reason() const { return ws_.reason(); }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
  beast::websocket::response_type response_;
  beast::error_code error_;
  beast::error_code closed_;
  bool saw_close_ = false;
};

}  // namespace agent_fixture
