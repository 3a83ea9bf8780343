#pragma once
// A TCP server on 127.0.0.1 whose every connection follows the test's script, run on a thread of
// its own, and the connection as the script sees it. Every wait gives up after ten seconds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_engine/transport/ntlm.hpp"

namespace api_engine::loopback {

// One accepted connection, as the script sees it. Every read gives up after ten seconds.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // One request: the head and, when it names a Content-Length, the body. None on end of stream.
  std::optional<std::string> read_request() {
    for (;;) {
      const auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::string head = buffer_.substr(0, end + 4);
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto at = lower.find("content-length:"); at != std::string::npos)
          length = std::stoul(lower.substr(at + 15));
        if (buffer_.size() >= end + 4 + length) {
          std::string request = buffer_.substr(0, end + 4 + length);
          buffer_.erase(0, end + 4 + length);
          return request;
        }
      }
      if (!fill()) return std::nullopt;
    }
  }

  // Exactly `n` bytes, fewer when the stream ends first.
  std::string read_bytes(std::size_t n) {
    while (buffer_.size() < n)
      if (!fill()) break;
    std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
    buffer_.erase(0, out.size());
    return out;
  }

  // Bytes read past the last request, handed over (to a relay).
  std::string take_buffered() {
    std::string out;
    out.swap(buffer_);
    return out;
  }

  // Reads whatever arrives, such as a ClientHello; false on end of stream.
  bool read_some() { return fill(); }

  // Until the client closes.
  void wait_eof() {
    while (fill()) buffer_.clear();
  }

  // Whether the client ends the connection in an orderly way within ten seconds; what it sends
  // before is dropped.
  bool sees_end_of_stream() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, 10'000) <= 0) return false;
      char chunk[4096];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return n == 0;
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Closes at once; bytes the script never read make the system reset the connection.
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

  // Closes with a reset instead of an orderly end.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

  int fd() const { return fd_; }

 private:
  bool fill() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char chunk[4096];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
};

// Listens on 127.0.0.1 at a port of its own; each connection runs `script` on a thread of its own
// with the connection's number (0 for the first).
class ScriptedServer {
 public:
  using Script = std::function<void(Peer&, int connection)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  int accepted() const { return accepted_; }

  // Requests read by `Peer::read_request` through `record`.
  void record(std::string request) {
    std::lock_guard guard(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  std::vector<std::string> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  // Until `n` connections have finished their script (ten seconds at most).
  bool wait_finished(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ >= n; });
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) continue;
      const int index = accepted_++;
      handlers_.emplace_back([this, fd, index] {
        Peer peer(fd);
        script_(peer, index);
        if (peer.fd() >= 0) ::close(peer.fd());
        std::lock_guard guard(mutex_);
        ++finished_;
        changed_.notify_all();
      });
    }
  }

  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  int finished_ = 0;
};

// --- an NTLM peer's side of the handshake -----------------------------------------------------

// A CHALLENGE with the target name "DOM", a fixed server challenge and a small target info.
inline std::string ntlm_challenge_token() {
  const std::vector<std::uint8_t> name = transport::ntlm::utf16le("DOM");
  const std::vector<std::uint8_t> info = {0x02, 0x00, 0x06, 0x00, 'D', 0, 'O', 0, 'M', 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
  transport::ntlm::push_security_buffer(m, static_cast<std::uint16_t>(name.size()), 48);
  m.insert(m.end(), {0x05, 0x82, 0x89, 0xA2, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  transport::ntlm::push_security_buffer(m, static_cast<std::uint16_t>(info.size()),
                             static_cast<std::uint32_t>(48 + name.size()));
  m.insert(m.end(), name.begin(), name.end());
  m.insert(m.end(), info.begin(), info.end());
  return api_core::base64::encode(std::string(m.begin(), m.end()));
}

// Whether an AUTHENTICATE proves `password` for the challenge above, as a server checks it: the
// NTProofStr recomputed from the blob the client sent.
inline bool proves(const std::string& token, const std::string& user, const std::string& password) {
  auto decoded = api_core::base64::decode(token);
  if (!decoded || decoded->size() < 88) return false;
  const std::vector<std::uint8_t> m(decoded->begin(), decoded->end());
  const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(m[at] | (m[at + 1] << 8)); };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  const std::size_t nt_length = u16(20), nt_at = u32(24);
  if (nt_length < 48 || nt_at + nt_length > m.size()) return false;
  const std::vector<std::uint8_t> blob(m.begin() + nt_at + 16, m.begin() + nt_at + nt_length);
  std::vector<std::uint8_t> signed_part = {1, 2, 3, 4, 5, 6, 7, 8};
  signed_part.insert(signed_part.end(), blob.begin(), blob.end());
  const auto proof = transport::ntlm::hmac_md5(transport::ntlm::ntowf_v2(password, user, "DOM"), signed_part);
  return std::equal(proof.begin(), proof.end(), m.begin() + nt_at);
}

}  // namespace api_engine::loopback
