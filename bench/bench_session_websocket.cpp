// 100,000 small WebSocket text messages from a local server, read two ways in the same run: through
// a live session (session_open, the connection task, the registry's pump and transcript, to a
// subscriber of the session events, until its closed event), and by the one-shot exchange's own
// read loop (connect, then the socket's `next` until the server's close; the exchange itself
// stops at 1,000 messages). Prints the median time of each and their ratio; the aim is the
// session's last message at the subscriber within twice the one-shot read. The session's end,
// which writes its history entry with all 100,000 messages before the closed event, is shown
// beside it.
//
// The server is a thread of this program that answers the upgrade and writes the whole burst of
// frames at once, so what is timed is the client side. The sides alternate, one round each, so a
// busy machine slows them alike.
//
// A plain main rather than Google Benchmark: each side is one long burst, and both share one
// server started for the run.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/sessions.hpp"
#include "api_app/shell.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;
constexpr int kRounds = 5;

// The burst every connection gets after its upgrade: kMessages unmasked text frames, then a
// close frame with 1000 "done".
std::string burst() {
  std::string out;
  for (int i = 0; i < kMessages; ++i) {
    const std::string text = fmt::format("message {:06}", i);
    out += static_cast<char>(0x81);
    out += static_cast<char>(text.size());
    out += text;
  }
  const std::string reason = "\x03\xe8" "done";
  out += static_cast<char>(0x88);
  out += static_cast<char>(reason.size());
  out += reason;
  return out;
}

std::string accept_key(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Serves one connection at a time on a port of 127.0.0.1 until destroyed.
class BurstServer {
 public:
  BurstServer() : frames_(burst()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BurstServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  BurstServer(const BurstServer&) = delete;
  BurstServer& operator=(const BurstServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      answer(c);
      ::close(c);
    }
  }
  void answer(int c) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const auto at = head.find(name);
    if (at == std::string::npos) return;
    const auto end = head.find("\r\n", at);
    const std::string key = head.substr(at + name.size(), end - at - name.size());
    const std::string reply = fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {}\r\n\r\n",
        accept_key(key));
    if (!write_all(c, reply) || !write_all(c, frames_)) return;
    // Until the client answered the close and went.
    while (::recv(c, buffer, sizeof buffer, 0) > 0) {
    }
  }

  std::string frames_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The one-shot exchange's read: messages until the server's close; -1 on a failure.
api_runtime::Future<int> read_burst(std::string url) {
  auto parsed = api_core::url::Url::parse(url);
  if (!parsed) co_return -1;
  api_protocols::websocket::Connect settings;
  auto connected = co_await api_protocols::websocket::connect(*parsed, std::move(settings));
  if (!connected) co_return -1;
  auto& socket = *connected;
  std::vector<std::string> kept;
  for (;;) {
    auto event = co_await socket.next();
    if (!event) co_return -1;
    if (auto* text = std::get_if<api_protocols::websocket::Text>(&*event)) {
      kept.push_back(std::move(text->text));
    } else if (std::holds_alternative<api_protocols::websocket::Close>(*event)) {
      break;
    }
  }
  socket.stream->close();
  co_return static_cast<int>(kept.size());
}

struct Seen {
  int messages = 0;
  bool opened = false;
  std::uint64_t lost = 0;  // of the opened event and the messages
  bool closed = false;
  Clock::time_point last_message;
  std::string last_text;
};

// What a subscriber of the session events sees until a closed event.
api_runtime::Future<Seen> watch(api_runtime::BroadcastReceiver<api_app::sessions::SessionEvent> events) {
  Seen seen;
  for (;;) {
    auto got = co_await events.receive();
    if (!got) {
      if (const auto* lag = std::get_if<api_runtime::Lagged>(&got.error())) {
        seen.lost += lag->missed;
        continue;
      }
      co_return seen;
    }
    if (std::holds_alternative<api_app::sessions::Opened>(got->event)) seen.opened = true;
    if (std::holds_alternative<api_app::sessions::MessageSeen>(got->event)) {
      ++seen.messages;
      seen.last_message = Clock::now();
      seen.last_text = std::get<api_app::sessions::MessageSeen>(got->event).message.text.value_or("");
    }
    if (std::holds_alternative<api_app::sessions::SessionClosed>(got->event)) {
      seen.closed = true;
      co_return seen;
    }
  }
}

}  // namespace

int main() {
  BurstServer server;
  if (server.port() == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string url = fmt::format("ws://127.0.0.1:{}/burst", server.port());
  api_runtime::Runtime runtime(2);
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quenlade-bench-session-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto opened = runtime.block_on(api_app::store::Store::open(dir / "quenlade.db"));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return 1;
  }
  auto app = api_app::App::with_opener(**opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
                                       std::make_shared<api_app::BrowserOpen>());
  const nlohmann::json args = {{"collection_id", nullptr},
                               {"request_id", nullptr},
                               {"request", {{"name", "burst"}, {"url", url}, {"method", "GET"}}},
                               {"protocol", {{"protocol", "web-socket"}}}};

  std::vector<double> session_ms;   // open to the last message at the subscriber
  std::vector<double> closed_ms;    // open to the closed event, after the history entry
  std::vector<double> exchange_ms;
  std::uint64_t lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      const auto start = Clock::now();
      auto read = runtime.block_on(read_burst(url));
      exchange_ms.push_back(ms_since(start));
      if (!read || *read != kMessages) {
        std::fprintf(stderr, "the one-shot read got %d messages\n", read ? *read : -1);
        return 1;
      }
    }
    {
      auto watching = runtime.spawn(watch(app.sessions->subscribe()));
      const auto start = Clock::now();
      auto pending = api_app::command(app, "session_open", args, api_app::Caller::front_end);
      if (!pending) return 1;
      auto answered = runtime.block_on(std::move(*pending).run());
      if (!answered || !*answered || (*answered)->value().value("outcome", "") != "opened") {
        std::fprintf(stderr, "the session did not open: %s\n",
                     answered && *answered ? (*answered)->value().dump().c_str() : "a command error");
        return 1;
      }
      auto seen = watching.wait_blocking();
      closed_ms.push_back(ms_since(start));
      if (!seen || !seen->closed) {
        std::fprintf(stderr, "the session did not close\n");
        return 1;
      }
      // A subscriber that falls behind loses the oldest events, never the newest.
      if (seen->last_text != fmt::format("message {:06}", kMessages - 1)) {
        std::fprintf(stderr, "the last message the subscriber saw was \"%s\"\n", seen->last_text.c_str());
        return 1;
      }
      session_ms.push_back(std::chrono::duration<double, std::milli>(seen->last_message - start).count());
      lost += seen->lost;
      // Every event before the closed one was either seen or counted lost.
      if (static_cast<std::uint64_t>(seen->messages) + (seen->opened ? 1 : 0) + seen->lost != kMessages + 1) {
        std::fprintf(stderr, "the subscriber saw %d messages and lost %llu\n", seen->messages,
                     static_cast<unsigned long long>(seen->lost));
        return 1;
      }
    }
  }
  std::filesystem::remove_all(dir);
  const double session = median(session_ms);
  const double closed = median(closed_ms);
  const double exchange = median(exchange_ms);
  std::printf("one-shot read: median %.1f ms for %d messages (%d rounds)\n", exchange, kMessages, kRounds);
  std::printf("session, open to the last message at the subscriber: median %.1f ms (%llu events lost by the "
              "subscriber in all)\n",
              session, static_cast<unsigned long long>(lost));
  std::printf("session, open to its closed event (after its history entry of %d messages): median %.1f ms\n",
              kMessages, closed);
  std::printf("ratio session / one-shot to the closed event: %.2f\n",
              exchange > 0 ? closed / exchange : 0.0);
  // The event channel keeps its last 1,024 events for a slow subscriber; what it dropped is work
  // the subscriber did not do, so it counts against the figure.
  verdict::report("session / one-shot, to the last message at the subscriber",
                  exchange > 0 ? session / exchange : 0.0, verdict::Aim::at_most, 2.0, "",
                  {static_cast<long>(lost), static_cast<long>(kRounds) * kMessages});
  return 0;
}
