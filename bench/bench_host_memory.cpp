// The development host's memory after large work: the host's own program, started over a data
// directory of its own and driven through its "/call/{name}" over one kept-alive loopback
// connection as the page drives it: five `send`s of a 100 MB download from a
// local nginx, then `import_commit` of a 50,000-request Postman collection and its
// `collection_delete`, then twenty WebSocket sessions (`session_open`) that a local server fills
// with 2,000 messages of 1 KiB each and closes, then fifty that it fills and leaves open, each
// closed by the user (`session_close`) once the page's event stream, read as a page reads it, has
// had its 2,000 messages. The resident size is read when the host is idle (after a small send),
// 10 s after each piece of work, and after twenty and after fifty of the sessions the user
// closed. Every answer is checked (status 200, each download's size, the import's id, the
// delete, each session opened, all its messages seen by the page, and its connection closed by
// the host after the server's close or the user's). Aims: back within 20 MB of idle after the
// downloads and after the delete; within 5 MB of before the sessions after the server closed
// twenty, and after the user closed twenty.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_host/devhost.hpp"
#include "devhost_client.hpp"
#include "devhost_process.hpp"
#include "event_stream.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

constexpr std::size_t kDownloadBytes = 100u << 20;
constexpr int kDownloads = 5;
constexpr int kRequests = 50'000;
constexpr auto kSettle = std::chrono::seconds(10);

// The page's calls over the shared kept-alive connection, each failure said on standard error.
class Connection {
 public:
  Connection(std::uint16_t port, const std::string& secret)
      : connection_(port),
        headers_{{"origin", fmt::format("http://127.0.0.1:{}", port)},
                 {"content-type", "application/json"},
                 {std::string(api_host::devhost::secret_header), secret}} {}
  // The answer's text for a 200; none for any other status or a failed connection.
  std::optional<std::string> call(const std::string& name, const nlohmann::json& args) {
    auto answer = connection_.post("/call/" + name, args.dump(), headers_);
    if (!answer) std::fprintf(stderr, "%s: %s\n", name.c_str(), connection_.failure().c_str());
    return answer;
  }

 private:
  bench::HostConnection connection_;
  bench::Headers headers_;
};

constexpr int kSessions = 20;
constexpr int kUserClosed = 50;
constexpr int kSessionMessages = 2000;

// Answers each WebSocket upgrade on a port of 127.0.0.1 with kSessionMessages text frames of
// 1 KiB and, when `closes`, a close, then waits for the client to close its side; counts the
// connections the client closed.
class SessionServer {
 public:
  explicit SessionServer(bool closes) {
    for (int i = 0; i < kSessionMessages; ++i) {
      std::string text = fmt::format("message {:06} ", i);
      text.resize(1024, 'x');
      frames_ += static_cast<char>(0x81);
      frames_ += static_cast<char>(126);
      frames_ += static_cast<char>(text.size() >> 8);
      frames_ += static_cast<char>(text.size() & 0xff);
      frames_ += text;
    }
    if (closes) {
      const std::string reason = "\x03\xe8" "done";
      frames_ += static_cast<char>(0x88);
      frames_ += static_cast<char>(reason.size());
      frames_ += reason;
    }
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
  ~SessionServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  std::uint16_t port() const { return port_; }
  int finished() const { return finished_.load(); }

 private:
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  static std::string accept_key(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (answer(c)) ++finished_;
      ::close(c);
    }
  }
  bool answer(int c) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const auto at = head.find(name);
    if (at == std::string::npos) return false;
    const auto end = head.find("\r\n", at);
    const std::string reply = fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {}\r\n\r\n",
        accept_key(head.substr(at + name.size(), end - at - name.size())));
    if (!write_all(c, reply) || !write_all(c, frames_)) return false;
    // The client answers the close, or closes itself, then goes.
    for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) != 0;)
      if (n < 0) return false;
    return true;
  }

  std::string frames_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> finished_{0};
  std::thread thread_;
};

// 50,000 requests in 500 folders, each with a header and a short JSON body: about 17 MB of text.
std::string postman_collection() {
  std::string out =
      R"({"info": {"name": "Big", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": [)";
  for (int f = 0; f < kRequests / 100; ++f) {
    if (f > 0) out += ',';
    out += fmt::format(R"({{"name": "folder {}", "item": [)", f);
    for (int r = 0; r < 100; ++r) {
      const int i = f * 100 + r;
      if (r > 0) out += ',';
      out += fmt::format(
          R"({{"name": "request {0}", "request": {{"method": "POST", "url": {{"raw": "https://api.example.com/items/{0}?page=2"}},)"
          R"( "header": [{{"key": "Accept", "value": "application/json"}}],)"
          R"( "body": {{"mode": "raw", "raw": "{{\"id\": {0}, \"note\": \"an item of the catalogue\"}}"}}}}}})",
          i);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// The part of the resident size that is the process's own memory rather than mapped files.
double anonymous_mb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Anonymous:", 0) == 0) return std::stod(line.substr(10)) / 1024.0;
  }
  return 0;
}

double settled(const bench::HostProcess& host, const std::string& after) {
  std::this_thread::sleep_for(kSettle);
  const double mb = bench::resident_mib(host.pid());
  std::printf("%s, %lld s later: the host holds %.0f MB (%.0f MB of it anonymous)\n",
              after.c_str(), static_cast<long long>(kSettle.count()), mb,
              anonymous_mb(host.pid()));
  std::fflush(stdout);
  return mb;
}

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string& dir, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location = /big {{ default_type application/octet-stream; alias {}/big.bin; }}\n"
        "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
        ports[0], dir);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  {
    std::ofstream big(nginx.dir() / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 7);
    for (std::size_t i = 0; i < kDownloadBytes / block.size(); ++i) big.write(block.data(), block.size());
  }
  const auto data = nginx.dir() / "data";
  bench::HostProcess host(data);
  if (!host.up()) {
    std::fprintf(stderr, "the development host did not start\n");
    return 1;
  }
  Connection connection(host.port(), host.secret());
  auto send_of = [&](std::string_view path) {
    return nlohmann::json{{"request",
                           {{"name", "bench"},
                            {"url", fmt::format("http://127.0.0.1:{}{}", nginx.port(), path)},
                            {"method", "GET"}}},
                          {"send_id", "00000000-0000-4000-8000-000000000001"}};
  };
  long lost = 0, done = 0;
  auto sent = [&](const std::optional<std::string>& text, std::uint64_t size) {
    ++done;
    const auto answer = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    const bool right = answer.is_object() && answer["response"].is_object() &&
                       answer["response"].value("status", 0) == 200 &&
                       answer["response"]["body"].value("size", std::uint64_t{0}) == size;
    if (!right) ++lost;
  };
  sent(connection.call("send", send_of("/")), 5);
  const double idle = settled(host, "idle, after one small send");

  for (int i = 0; i < kDownloads; ++i) sent(connection.call("send", send_of("/big")), kDownloadBytes);
  const double after_downloads = settled(host, fmt::format("after {} downloads of 100 MB", kDownloads));

  const std::string text = postman_collection();
  std::string id;
  {
    auto imported = connection.call("import_commit", {{"kind", "postman"}, {"text", text}});
    auto listed = connection.call("collections_list", nlohmann::json::object());
    ++done;
    const auto list = listed ? nlohmann::json::parse(*listed, nullptr, false) : nlohmann::json();
    if (imported && list.is_array() && list.size() == 1) id = list[0].value("id", "");
    if (id.empty()) ++lost;
  }
  const double after_import = settled(host, "after importing 50,000 requests");
  {
    auto deleted = connection.call("collection_delete", {{"id", id}});
    ++done;
    if (!deleted) ++lost;
  }
  const double after_delete = settled(host, "after deleting them");
  (void)after_import;

  const auto open_args = [](std::uint16_t port) {
    return nlohmann::json{
        {"collection_id", nullptr},
        {"request_id", nullptr},
        {"request", {{"name", "burst"}, {"url", fmt::format("ws://127.0.0.1:{}/", port)}, {"method", "GET"}}},
        {"protocol", {{"protocol", "web-socket"}}}};
  };
  // The id of an opened session; empty when it did not open.
  const auto open_session = [&](std::uint16_t port) -> std::string {
    auto opened = connection.call("session_open", open_args(port));
    const auto answer = opened ? nlohmann::json::parse(*opened, nullptr, false) : nlohmann::json();
    if (!answer.is_object() || answer.value("outcome", "") != "opened") return "";
    return answer.value("session_id", "");
  };
  long session_lost = 0;
  {
    SessionServer server_closes(true);
    for (int i = 0; i < kSessions; ++i)
      if (open_session(server_closes.port()).empty()) ++session_lost;
    // Each session ends on the server's close; the host has closed its connection once the
    // session's pump saw that close.
    for (int waited = 0; server_closes.finished() + session_lost < kSessions && waited < 600; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session_lost += kSessions - session_lost - server_closes.finished();
  }
  const double after_sessions = settled(host, fmt::format("after {} WebSocket sessions the server closed", kSessions));

  // The page's event stream, as the page always has it open: its message events of each session,
  // and the session events the host tells it it could not deliver, say when the session has had
  // all its messages.
  std::mutex seen_mutex;
  std::map<std::string, long> messages_seen;
  long told_missed = 0;  // session events the page was told it missed
  long page_saw = 0;
  bench::EventStreamReader page(host.port(), host.secret(), [&](std::string_view type, std::string_view data) {
    if (type != "session" && type != "gap") return;
    const auto event = nlohmann::json::parse(data, nullptr, false);
    std::lock_guard lock(seen_mutex);
    if (type == "gap") {
      if (event.is_object() && event.contains("missed") && event["missed"].is_object())
        told_missed += event["missed"].value("session", 0L);
      return;
    }
    if (!event.is_object() || event.value("type", "") != "message") return;
    ++messages_seen[event.value("session_id", "")];
    ++page_saw;
  });
  long user_lost = 0;
  double after_twenty_closed = 0;
  double after_fifty_closed = 0;
  if (!page.wait_open()) {
    std::fprintf(stderr, "the page's event stream did not open\n");
    user_lost = kUserClosed;
  } else {
    SessionServer stays_open(false);
    for (int i = 0; i < kUserClosed; ++i) {
      long told_before = 0;
      {
        std::lock_guard lock(seen_mutex);
        told_before = told_missed;
      }
      const std::string id = open_session(stays_open.port());
      bool seen_all = false;
      // One session runs at a time, so what the page is told it missed meanwhile is this one's.
      for (int waited = 0; !id.empty() && !seen_all && waited < 3000; ++waited) {
        {
          std::lock_guard lock(seen_mutex);
          seen_all = messages_seen[id] + told_missed - told_before >= kSessionMessages;
        }
        if (!seen_all) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const auto closed = id.empty() ? std::nullopt : connection.call("session_close", {{"session_id", id}});
      if (!seen_all || !closed || *closed != "null") ++user_lost;
      if (i + 1 == kSessions)
        after_twenty_closed = settled(host, fmt::format("after {} sessions the user closed", kSessions));
    }
    for (int waited = 0; stays_open.finished() < kUserClosed && waited < 600; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    user_lost += kUserClosed - std::min(kUserClosed, stays_open.finished());
    after_fifty_closed = settled(host, fmt::format("after {} sessions the user closed", kUserClosed));
    std::lock_guard lock(seen_mutex);
    std::printf("the page received %ld of their %d messages and was told it missed %ld\n", page_saw,
                kUserClosed * kSessionMessages, told_missed);
  }
  verdict::report("resident beyond idle after five 100 MB downloads", after_downloads - idle,
                  verdict::Aim::at_most, 20, " MB", {lost, done});
  verdict::report("resident beyond idle after deleting a 50,000-request import",
                  after_delete - idle, verdict::Aim::at_most, 20, " MB", {lost, done});
  verdict::report("resident beyond before them after twenty WebSocket sessions the server closed",
                  after_sessions - after_delete, verdict::Aim::at_most, 5, " MB", {session_lost, kSessions});
  std::printf("after %d sessions the user closed: %+.1f MB beyond before them\n", kUserClosed,
              after_fifty_closed - after_sessions);
  verdict::report("resident beyond before them after twenty WebSocket sessions the user closed",
                  after_twenty_closed - after_sessions, verdict::Aim::at_most, 5, " MB",
                  {user_lost, kUserClosed});
  return 0;
}
