// Tunnels through proxies: the CONNECT head and answer, Basic and NTLM proxy authentication,
// SOCKS5 handshakes byte for byte, and whole sends through proxies scripted by the tests (HTTP
// and HTTPS destinations, routes that fail before one that works, the system route).

#include "api_engine/transport/tunnel.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_engine/system_proxy.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"
#include "scripted_server.hpp"

namespace api_engine::transport {
namespace QUENLADE_FILE_ID {

using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::TimelinePhase;
using loopback::Peer;
using loopback::ScriptedServer;
using namespace std::chrono_literals;

using SendResult = std::expected<Response, api_core::error::Error>;

api_core::url::Url url_of(std::string_view text) {
  auto parsed = api_core::url::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : api_core::url::Url();
}

Outbound outbound_to(std::string_view url) {
  Outbound out;
  out.url = url_of(url);
  out.method = "GET";
  return out;
}

std::string bytes_text(std::initializer_list<int> bytes) {
  std::string out;
  for (const int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A stream that reads from a fixed script and keeps what is written to it.
class MemoryPeer final : public ByteStream {
 public:
  explicit MemoryPeer(std::string input) : input_(std::move(input)) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min(into.size(), input_.size() - at_);
    std::copy_n(input_.data() + at_, n, into.data());
    at_ += n;
    co_return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return at_ == input_.size(); }
  void close() noexcept override {}

  const std::string& written() const { return written_; }
  std::string unread() const { return input_.substr(at_); }

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::string written_;
};

template <class T>
T run(api_runtime::Future<T> body, api_runtime::LocalsPtr locals = nullptr) {
  api_runtime::Runtime runtime(1);
  auto joined = runtime.block_on(std::move(body), std::move(locals));
  EXPECT_TRUE(joined.has_value());
  return std::move(*joined);
}

SendResult send(Outbound o, const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
  api_runtime::Runtime runtime(2);
  tcp::TcpTransport transport;
  auto joined = runtime.block_on(transport.send(std::move(o)), timeline::CURRENT.bind(recorder));
  if (!joined) return std::unexpected(api_core::error::Transport{"the send task did not finish"});
  return std::move(*joined);
}

void collect(const std::vector<TimelinePhase>& phases, PhaseKind kind,
             std::vector<TimelinePhase>& out) {
  for (const auto& p : phases) {
    if (p.kind == kind) out.push_back(p);
    collect(p.children, kind, out);
  }
}

std::vector<TimelinePhase> phases_of(const timeline::Recorder& recorder, PhaseKind kind) {
  std::vector<TimelinePhase> out;
  collect(recorder.timeline().phases, kind, out);
  return out;
}

// --- peers ---------------------------------------------------------------------------------------

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Carries bytes both ways between the peer and 127.0.0.1:`port` until either side ends.
void relay(Peer& peer, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  const std::string early = peer.take_buffered();
  ::send(fd, early.data(), early.size(), MSG_NOSIGNAL);
  char chunk[16384];
  for (;;) {
    pollfd p[2] = {{peer.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(p, 2, 10'000) <= 0) break;
    bool ended = false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      ::send(p[1 - i].fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    if (ended) break;
  }
  ::close(fd);
}

// An origin that answers every request with `kOk`.
struct Origin {
  ScriptedServer server{[](Peer& peer, int) {
    while (peer.read_request()) peer.send(kOk);
  }};
};

// A CONNECT proxy: records each CONNECT head, answers it with `answers` in turn (the last one
// again when they run out) and relays to `origin` after a 200.
struct ConnectProxy {
  explicit ConnectProxy(std::vector<std::string> answers_, std::uint16_t origin_ = 0)
      : answers(std::move(answers_)), origin(origin_) {}

  std::vector<std::string> answers;
  std::uint16_t origin;
  ScriptedServer* self = nullptr;
  ScriptedServer server{[this](Peer& peer, int) {
    for (std::size_t i = 0;; ++i) {
      auto head = peer.read_request();
      if (!head) return;
      self->record(*head);
      const std::string& answer = answers[std::min(i, answers.size() - 1)];
      peer.send(answer);
      if (answer.starts_with("HTTP/1.1 200")) {
        relay(peer, origin);
        return;
      }
    }
  }};
  ProxySettings settings(std::string_view scheme = "http") const {
    return ProxySettings{url_of(fmt::format("{}://127.0.0.1:{}", scheme, server.port())), {}};
  }
};

constexpr std::string_view kTunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";

// --- CONNECT heads --------------------------------------------------------------------------------

TEST(ConnectRequest, WritesTheAuthorityTwiceAndTheAuthorizationThird) {
  struct Case {
    std::string_view host;
    std::uint16_t port;
    std::optional<std::string_view> authorization;
    std::string_view head;
  };
  const Case cases[] = {
      {"[2001:db8::1]", 443, std::nullopt,
       "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"
       "Proxy-Connection: keep-alive\r\n\r\n"},
      {"2001:db8::1", 443, "Basic Og==",
       "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"
       "Proxy-Authorization: Basic Og==\r\nProxy-Connection: keep-alive\r\n\r\n"},
      {"api.example", 8443, std::nullopt,
       "CONNECT api.example:8443 HTTP/1.1\r\nHost: api.example:8443\r\n"
       "Proxy-Connection: keep-alive\r\n\r\n"},
      {"192.0.2.7", 80, std::nullopt,
       "CONNECT 192.0.2.7:80 HTTP/1.1\r\nHost: 192.0.2.7:80\r\nProxy-Connection: keep-alive\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(tcp::connect_request(c.host, c.port, c.authorization), c.head);
  }
}

TEST(HeadersOf, GivesEveryValueOfTheNameInOrder) {
  const std::string head =
      "HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate:  Basic realm=x \r\n"
      "Other: y\r\nno colon here\r\nPROXY-AUTHENTICATE: NTLM\r\n\r\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            head.size());
  EXPECT_EQ(tcp::headers_of(bytes, "Proxy-Authenticate"),
            (std::vector<std::string>{"Basic realm=x", "NTLM"}));
  EXPECT_TRUE(tcp::headers_of(bytes, "Missing").empty());
}

TEST(ReadConnectHead, TakesNothingPastTheBlankLineAndBoundsTheSize) {
  {
    MemoryPeer peer(std::string(kTunnelOpen) + "\x16\x03\x01 destination bytes");
    const auto head = run(tcp::read_connect_head(peer));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::string(head->begin(), head->end()), kTunnelOpen);
    EXPECT_EQ(peer.unread(), "\x16\x03\x01 destination bytes");
  }
  const std::string prefix = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string exact = prefix + std::string(65'536 - prefix.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 65'536u);
  {
    MemoryPeer peer(exact);
    const auto head = run(tcp::read_connect_head(peer));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->size(), 65'536u);
  }
  struct Case {
    const char* what;
    std::string input;
    std::string_view message;
  };
  const Case cases[] = {
      {"65,537 bytes without the blank line", prefix + std::string(65'537, 'a'),
       "proxy failure: the proxy sent an oversized CONNECT response"},
      {"closed before the blank line", "HTTP/1.1 200 OK\r\n",
       "proxy failure: the proxy closed the connection during CONNECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPeer peer(c.input);
    const auto head = run(tcp::read_connect_head(peer));
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message(), c.message);
  }
}

// --- SOCKS5 handshakes -----------------------------------------------------------------------------

const std::string kGranted = bytes_text({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

TEST(Socks5Handshake, WritesTheMessagesByteForByte) {
  struct Case {
    const char* what;
    std::string_view scheme;
    std::string_view host;
    std::optional<ProxyAuth> auth;
    std::string answers;
    std::string written;
  };
  const std::string user(255, 'u');
  const Case cases[] = {
      {"socks5h hands the name over", "socks5h", "api.test.dev", std::nullopt,
       bytes_text({5, 0}) + kGranted,
       bytes_text({5, 1, 0}) + bytes_text({5, 1, 0, 3, 12}) + "api.test.dev" +
           bytes_text({0x01, 0xBB})},
      {"empty credentials offer no method", "socks5h", "api.test.dev",
       ProxyAuth{ProxyAuth::Basic{"", ""}}, bytes_text({5, 0}) + kGranted,
       bytes_text({5, 1, 0}) + bytes_text({5, 1, 0, 3, 12}) + "api.test.dev" +
           bytes_text({0x01, 0xBB})},
      {"credentials offered, and the proxy takes none", "socks5", "10.1.2.3",
       ProxyAuth{ProxyAuth::Basic{"u", "p"}}, bytes_text({5, 0}) + kGranted,
       bytes_text({5, 2, 0, 2}) + bytes_text({5, 1, 0, 1, 10, 1, 2, 3, 0x01, 0xBB})},
      {"username and password of 255 bytes", "socks5", "10.1.2.3",
       ProxyAuth{ProxyAuth::Basic{user, "pw"}},
       bytes_text({5, 2}) + bytes_text({5, 0}) + kGranted,  // version byte 5 is not looked at
       bytes_text({5, 2, 0, 2}) + bytes_text({1, 255}) + user + bytes_text({2}) + "pw" +
           bytes_text({5, 1, 0, 1, 10, 1, 2, 3, 0x01, 0xBB})},
      {"a bracketed IPv6 literal under socks5h", "socks5h", "[2001:db8::1]", std::nullopt,
       bytes_text({5, 0}) + bytes_text({5, 0, 0, 3, 0, 0, 0}),
       bytes_text({5, 1, 0}) +
           bytes_text({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                       0x01, 0xBB})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPeer peer(c.answers);
    std::string bare(c.host);
    if (bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
    const auto destination = socks5::named_destination(c.scheme, bare, 443);
    ASSERT_TRUE(destination.has_value());
    const auto done = run(socks5::handshake(peer, *destination, c.auth, {10, 0}));
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    EXPECT_EQ(peer.written(), c.written);
  }
}

TEST(Socks5Handshake, NamesEveryRefusalAndFault) {
  struct Case {
    const char* what;
    std::string_view host;
    std::optional<ProxyAuth> auth;
    std::string answers;
    std::string_view message;
  };
  const std::string long_host(256, 'h');
  const Case cases[] = {
      {"NTLM", "api.test.dev", ProxyAuth{ProxyAuth::Ntlm{"u", "p", "d", "w"}}, "",
       "SOCKS5 has no NTLM method; use a username and password"},
      {"closed after the greeting", "api.test.dev", std::nullopt, "",
       "the SOCKS5 method choice could not be read: early eof"},
      {"greeting answered with version 4", "api.test.dev", std::nullopt, bytes_text({4, 0}),
       "the proxy answered the greeting with version 4"},
      {"no acceptable method", "api.test.dev", std::nullopt, bytes_text({5, 0xFF}),
       "the proxy refused every authentication method offered"},
      {"username/password chosen though not offered", "api.test.dev", std::nullopt,
       bytes_text({5, 2}), "the proxy chose authentication method 2, which was not offered"},
      {"username over 255 bytes", "api.test.dev", ProxyAuth{ProxyAuth::Basic{long_host, ""}},
       bytes_text({5, 2}), "a SOCKS5 username or password is longer than 255 bytes"},
      {"credentials rejected", "api.test.dev", ProxyAuth{ProxyAuth::Basic{"u", "p"}},
       bytes_text({5, 2, 1, 1}), "the proxy rejected the SOCKS5 username or password"},
      {"host name of 256 bytes", long_host, std::nullopt, bytes_text({5, 0}),
       "a SOCKS5 host name must be 1 to 255 bytes, and this one is 256"},
      {"reply with version 4", "api.test.dev", std::nullopt,
       bytes_text({5, 0, 4, 0, 0, 1}), "the proxy answered the connect request with version 4"},
      {"reply address type 2", "api.test.dev", std::nullopt, bytes_text({5, 0, 5, 0, 0, 2}),
       "the proxy answered with address type 2, which is not one of the three"},
      {"bound address cut short", "api.test.dev", std::nullopt,
       bytes_text({5, 0, 5, 0, 0, 1, 1, 2}),
       "the SOCKS5 bound address could not be read: early eof"},
      {"bound name length missing", "api.test.dev", std::nullopt, bytes_text({5, 0, 5, 0, 0, 3}),
       "the SOCKS5 bound name could not be read: early eof"},
      {"reply cut short", "api.test.dev", std::nullopt, bytes_text({5, 0, 5}),
       "the SOCKS5 reply could not be read: early eof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPeer peer(c.answers);
    const auto destination = socks5::Destination::name(c.host, 443);
    const auto done = run(socks5::handshake(peer, destination, c.auth, {10, 0}));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), fmt::format("proxy failure: {}", c.message));
  }
  // Nothing is written for NTLM credentials, nor a request for an over-long user name.
  MemoryPeer ntlm("");
  const auto a_example = socks5::Destination::name("a.example", 443);
  const std::optional<ProxyAuth> ntlm_auth = ProxyAuth{ProxyAuth::Ntlm{}};
  (void)run(socks5::handshake(ntlm, a_example, ntlm_auth, {10, 0}));
  EXPECT_EQ(ntlm.written(), "");
}

TEST(Socks5Handshake, EveryReplyCodeHasItsReason) {
  const std::pair<int, std::string_view> codes[] = {
      {1, "a general failure"},
      {2, "a connection not allowed by a ruleset"},
      {3, "a network unreachable"},
      {4, "a host unreachable"},
      {5, "a connection refused"},
      {6, "a TTL expired"},
      {7, "a command not supported"},
      {8, "an address type not supported"},
      {9, "a reason RFC 1928 does not name"},
      {255, "a reason RFC 1928 does not name"},
  };
  for (const auto& [code, reason] : codes) {
    SCOPED_TRACE(code);
    MemoryPeer peer(bytes_text({5, static_cast<std::uint8_t>(code), 0, 1}));
    const auto done = run(socks5::read_reply(peer, "connect"));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(),
              fmt::format("proxy failure: the proxy refused to connect: {}", reason));
  }
}

// A proxy that never answers: every read waits until it is cancelled.
class SilentPeer final : public ByteStream {
 public:
  Result<std::size_t> read_some(std::span<std::uint8_t>) override {
    co_await api_runtime::sleep_for(std::chrono::hours(24));
    co_return std::size_t{0};
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return true; }
  void close() noexcept override {}
};

TEST(Socks5Handshake, ASilentProxyFailsAtTheBudgetButNeverPastThirtySeconds) {
  for (const auto& [budget, limit] : {std::pair{10s, 10s}, std::pair{60s, 30s}}) {
    SCOPED_TRACE(budget.count());
    api_runtime::Runtime runtime(1);
    auto clock = std::make_shared<api_runtime::TestClock>();
    SilentPeer peer;
    const auto destination = socks5::Destination::name("api.example", 443);
    const api_core::time::Duration given{static_cast<std::uint64_t>(budget.count()), 0};
    // The coroutine keeps references to its arguments until it ends.
    const std::optional<ProxyAuth> none;
    auto task = runtime.spawn(
        socks5::handshake(peer, destination, none, given),
        api_runtime::CLOCK.bind(clock));
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    clock->advance(limit - 1s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(clock->sleepers(), 2u);
    clock->advance(1s);
    const auto result = task.wait_blocking();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message(),
              "proxy failure: the SOCKS5 proxy did not finish the handshake within the budget");
  }
}

// --- through the transport ----------------------------------------------------------------------

TEST(ConnectTunnel, CarriesAPlainRequestAndRecordsItsPhase) {
  Origin origin;
  ConnectProxy proxy({std::string(kTunnelOpen)}, origin.server.port());
  proxy.self = &proxy.server;
  Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/x", origin.server.port()));
  o.options.proxy = proxy.settings();
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto sent = send(std::move(o), recorder);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->body.to_text(), "ok");
  const std::string authority = fmt::format("127.0.0.1:{}", origin.server.port());
  EXPECT_EQ(proxy.server.requests(),
            std::vector<std::string>{fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n"
                                                 "Proxy-Connection: keep-alive\r\n\r\n",
                                                 authority)});
  const auto phases = phases_of(*recorder, PhaseKind::proxy_connect);
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_FALSE(phases[0].failed);
  ASSERT_EQ(phases[0].facts.size(), 3u);
  EXPECT_EQ(phases[0].facts[0].key, FactKey::proxy);
  EXPECT_EQ(phases[0].facts[0].value,
            FactValue::text(fmt::format("http://127.0.0.1:{}", proxy.server.port())));
  EXPECT_EQ(phases[0].facts[1].value, FactValue::text("CONNECT"));
  EXPECT_EQ(phases[0].facts[2].value, FactValue::count(200));
}

TEST(ConnectTunnel, CarriesAnHttpsRequestToNginx) {
  loopback::TempDir dir;
  loopback::Certificates certificates(dir);
  loopback::Nginx nginx(dir, loopback::NginxTls{certificates.path("server.pem"),
                                                certificates.path("server.key")});
  if (!nginx.running()) GTEST_SKIP() << "nginx did not start";
  const auto tls_url = url_of(nginx.tls_url("/hello"));
  ConnectProxy proxy({std::string(kTunnelOpen)}, *tls_url.port());
  proxy.self = &proxy.server;
  Outbound o = outbound_to(nginx.tls_url("/hello"));
  o.options.tls.ca = certificates.pem_certificates("ca.pem");
  o.options.proxy = proxy.settings();
  const auto sent = send(std::move(o));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(sent->body.to_text(), "hello");
  ASSERT_EQ(proxy.server.requests().size(), 1u);
  EXPECT_TRUE(proxy.server.requests()[0].starts_with(
      fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n", *tls_url.port())));
}

// socat's TLS listener in front of the scripted proxy is a proxy named "https": the CONNECT and
// its credentials travel inside TLS, checked against the proxy's certificate.
TEST(ConnectTunnel, SpeaksTlsToAnHttpsProxy) {
  std::string socat_path = loopback::run("command -v socat");
  while (!socat_path.empty() && std::isspace(static_cast<unsigned char>(socat_path.back())))
    socat_path.pop_back();
  if (socat_path.empty()) GTEST_SKIP() << "socat is missing";
  Origin origin;
  ConnectProxy proxy({std::string(kTunnelOpen)}, origin.server.port());
  proxy.self = &proxy.server;
  loopback::TempDir dir;
  loopback::Certificates certificates(dir);
  std::unique_ptr<loopback::Child> socat;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !socat; ++attempt) {
    port = loopback::free_port();
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{
            socat_path,
            fmt::format("OPENSSL-LISTEN:{},bind=127.0.0.1,reuseaddr,fork,verify=0,cert={},key={}",
                        port, certificates.path("server.pem"), certificates.path("server.key")),
            fmt::format("TCP:127.0.0.1:{}", proxy.server.port())},
        dir / "socat.log");
    if (loopback::wait_until_listening(*child, port)) socat = std::move(child);
  }
  ASSERT_TRUE(socat) << loopback::read_file(dir / "socat.log");

  const auto https_proxy = [&] {
    return ProxySettings{url_of(fmt::format("https://alice:secret@127.0.0.1:{}", port)), {}};
  };
  {
    SCOPED_TRACE("a plain destination through the TLS proxy");
    Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", origin.server.port()));
    o.options.tls.ca = certificates.pem_certificates("ca.pem");
    o.options.proxy = https_proxy();
    const auto sent = send(std::move(o));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->body.to_text(), "ok");
    ASSERT_EQ(proxy.server.requests().size(), 1u);
    EXPECT_NE(proxy.server.requests()[0].find("Proxy-Authorization: Basic " +
                                              api_core::base64::encode("alice:secret")),
              std::string::npos);
  }
  {
    SCOPED_TRACE("the proxy's certificate is checked");
    Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", origin.server.port()));
    o.options.proxy = https_proxy();
    const auto sent = send(std::move(o));
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().message().starts_with("TLS failure: the handshake failed"))
        << sent.error().message();
    EXPECT_EQ(proxy.server.requests().size(), 1u);  // nothing reached the proxy in clear
  }
  // A TLS destination through such a proxy: AnHttpsProxyOfAPrivateCaCarriesPlainAndTlsDestinations.
}

// A proxy spoken to over TLS, its certificate issued by a private CA: the proxy's handshake trusts
// what the send's options give for the proxy's host and port (their own CA certificates, or the
// certificate store's entries matching it), or anything once verification is off, and fails
// naming the proxy without either. A TLS destination's handshake, HTTP/2's included, runs inside
// the proxy's session on the one socket.
TEST(ConnectTunnel, AnHttpsProxyOfAPrivateCaCarriesPlainAndTlsDestinations) {
  loopback::TempDir dir;
  const loopback::Certificates certificates(dir);
  const loopback::NginxTls files{certificates.path("server.pem"), certificates.path("server.key")};
  const loopback::Nginx nginx(dir, files);
  ASSERT_TRUE(nginx.running()) << loopback::read_file(dir / "error.log");
  loopback::TempDir h2_dir;
  const loopback::Nginx h2(h2_dir, files, true);
  ASSERT_TRUE(h2.running()) << loopback::read_file(h2_dir / "error.log");
  const loopback::TlsConnectProxy proxy(dir, certificates);
  ASSERT_TRUE(proxy.running()) << proxy.log();

  const auto ca = certificates.pem_certificates("ca.pem");
  const auto entry_for = [&](std::string_view url) {
    const auto parsed = url_of(url);
    return certificates::HostCertificate{
        "entry", fmt::format("{}:{}", *parsed.host(), *parsed.port()), ca, std::nullopt};
  };
  enum class Trust { options_ca, store_entries, verification_off, none };
  struct Case {
    const char* what;
    std::string url;
    Trust trust;
    bool http2 = false;
  };
  const Case cases[] = {
      {"http, the CA in the options", nginx.url("/hello"), Trust::options_ca},
      {"https, the CA in the options", nginx.tls_url("/hello"), Trust::options_ca},
      {"https, the CA in the store's entries for the proxy and for the server",
       nginx.tls_url("/hello"), Trust::store_entries},
      {"http, verification off", nginx.url("/hello"), Trust::verification_off},
      {"https, verification off", nginx.tls_url("/hello"), Trust::verification_off},
      {"https over HTTP/2, the CA in the options", h2.tls_url("/hello"), Trust::options_ca, true},
      {"http, no CA", nginx.url("/hello"), Trust::none},
      {"https, no CA", nginx.tls_url("/hello"), Trust::none},
      {"https, the store's entry for the server only", nginx.tls_url("/hello"),
       Trust::store_entries},
  };
  std::size_t tunnels = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool server_entry_only = std::string_view(c.what).ends_with("server only");
    Outbound o = outbound_to(c.url);
    if (c.http2) o.options.http_version = HttpVersion::Http2;
    switch (c.trust) {
      case Trust::options_ca:
        o.options.tls.ca = ca;
        break;
      case Trust::store_entries:
        o.options.tls.host_certificates.push_back(entry_for(c.url));
        if (!server_entry_only) o.options.tls.host_certificates.push_back(entry_for(proxy.url()));
        break;
      case Trust::verification_off:
        o.options.tls.accept_invalid = true;
        break;
      case Trust::none:
        break;
    }
    o.options.proxy = ProxySettings{url_of(proxy.url()), std::nullopt};
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto sent = send(std::move(o), recorder);
    if (c.trust == Trust::none || server_entry_only) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(),
                fmt::format("TLS failure: the handshake failed with the proxy "
                            "https://127.0.0.1:{}: certificate verify failed: unable to get local "
                            "issuer certificate",
                            proxy.port()));
      continue;
    }
    ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n" << proxy.log();
    ++tunnels;
    EXPECT_EQ(sent->body.to_text(), "hello");
    EXPECT_EQ(phases_of(*recorder, PhaseKind::proxy_connect).size(), 1u);
    if (c.url.starts_with("https:")) {
      ASSERT_TRUE(sent->tls.has_value());
      EXPECT_EQ(sent->tls->server_name, "127.0.0.1");
      EXPECT_EQ(sent->tls->verified, c.trust != Trust::verification_off);
      if (c.http2) {
        EXPECT_EQ(sent->tls->alpn, "h2");
      }
    } else {
      EXPECT_FALSE(sent->tls.has_value());
    }
  }
  // Each answer came through the proxy, and no refused handshake left a request line there.
  const std::string log = proxy.log();
  std::size_t connects = 0;
  for (std::size_t at = log.find("CONNECT 127.0.0.1:"); at != std::string::npos;
       at = log.find("CONNECT 127.0.0.1:", at + 1))
    ++connects;
  EXPECT_EQ(connects, tunnels) << log;
}

// A destination that takes the connection and never answers the handshake run inside the
// proxy's session: the inner handshake's wait ends at the connect budget like a direct one.
TEST(ConnectTunnel, ASilentTlsDestinationInsideAnHttpsProxyFailsAtTheConnectBudget) {
  loopback::TempDir dir;
  const loopback::Certificates certificates(dir);
  const loopback::TlsConnectProxy proxy(dir, certificates);
  ASSERT_TRUE(proxy.running()) << proxy.log();
  // Listening with a backlog and never accepting: connects succeed, nothing is ever read.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/", ntohs(address.sin_port)));
  o.options.tls.ca = certificates.pem_certificates("ca.pem");
  o.options.connect_budget = api_core::time::Duration{0, 500'000'000};
  o.options.proxy = ProxySettings{url_of(proxy.url()), std::nullopt};
  // The silent server never answers: only the budget ends the handshake.
  const auto sent = send(std::move(o));
  ::close(silent);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "TLS failure: the handshake did not complete within the budget");
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:"), std::string::npos) << proxy.log();
}

// Through the proxy at `port`: http and https to nginx with alice's credentials, and a 407
// refusal without them. `log` adds the proxy's own log to a failure.
void expect_alice_through_the_proxy(loopback::Nginx& nginx,
                                    const loopback::Certificates& certificates, std::uint16_t port,
                                    const std::function<std::string()>& log) {
  const std::optional<ProxyAuth> alice = ProxyAuth{ProxyAuth::Basic{"alice", "s3cret"}};
  struct Case {
    const char* what;
    std::string url;
    std::optional<ProxyAuth> auth;
    std::string_view body;  // empty: a refusal
  };
  const Case cases[] = {
      {"http", nginx.url("/hello"), alice, "hello"},
      {"https", nginx.tls_url("/hello"), alice, "hello"},
      {"no credentials", nginx.tls_url("/hello"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outbound o = outbound_to(c.url);
    o.options.tls.ca = certificates.pem_certificates("ca.pem");
    o.options.proxy = ProxySettings{url_of(fmt::format("http://127.0.0.1:{}", port)), c.auth};
    const auto sent = send(std::move(o));
    if (c.body.empty()) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(),
                "the proxy refused: the proxy refused CONNECT with status 407");
    } else {
      ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
      EXPECT_EQ(sent->body.to_text(), c.body);
    }
  }
}

// tinyproxy from Debian with Basic authentication, carrying a plain request to a scripted origin
// and an HTTPS one to nginx by CONNECT, and refusing a tunnel without credentials.
TEST(ConnectTunnel, TinyproxyCarriesHttpAndHttpsAndRefusesWithoutCredentials) {
  if (!loopback::Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy is missing";
  loopback::TempDir dir;
  loopback::Certificates certificates(dir);
  loopback::Nginx nginx(dir, loopback::NginxTls{certificates.path("server.pem"),
                                                certificates.path("server.key")});
  if (!nginx.running()) GTEST_SKIP() << "nginx did not start";
  const loopback::Tinyproxy tinyproxy(dir, "LogLevel Info\nBasicAuth alice s3cret\n");
  ASSERT_TRUE(tinyproxy.running()) << loopback::read_file(dir / "tinyproxy.log");

  expect_alice_through_the_proxy(nginx, certificates, tinyproxy.port(), [] { return std::string(); });
}

// squid from Debian with basic_ncsa_auth over a password file of the test's own.
TEST(ConnectTunnel, SquidCarriesHttpAndHttpsAndRefusesWithoutCredentials) {
  const std::filesystem::path binary = "/usr/sbin/squid";
  const std::filesystem::path helper = "/usr/lib/squid/basic_ncsa_auth";
  if (!std::filesystem::exists(binary) || !std::filesystem::exists(helper))
    GTEST_SKIP() << "squid is missing";
  if (loopback::run("command -v htpasswd").empty()) GTEST_SKIP() << "htpasswd is missing";
  loopback::TempDir dir;
  // The helper runs as nobody and must read the password file.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  loopback::run(fmt::format("htpasswd -bc '{}' alice s3cret 2>&1; chmod 644 '{}'",
                            (dir / "passwords").string(), (dir / "passwords").string()));
  loopback::Certificates certificates(dir);
  loopback::Nginx nginx(dir, loopback::NginxTls{certificates.path("server.pem"),
                                                certificates.path("server.key")});
  if (!nginx.running()) GTEST_SKIP() << "nginx did not start";
  std::unique_ptr<loopback::Child> squid;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !squid; ++attempt) {
    port = loopback::free_port();
    loopback::write_file(
        dir / "squid.conf",
        fmt::format("http_port 127.0.0.1:{0}\npid_filename {1}/squid.pid\n"
                    "cache_log {1}/cache.log\naccess_log none\ncache deny all\n"
                    "cache_mem 8 MB\ncoredump_dir {1}\ncache_effective_user nobody\n"
                    "shutdown_lifetime 0 seconds\n"
                    "auth_param basic program {2} {1}/passwords\nauth_param basic children 1\n"
                    "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                    "http_access deny all\n",
                    port, dir.path().string(), helper.string()));
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{binary.string(), "-N", "-f", (dir / "squid.conf").string()},
        dir / "squid.log");
    if (loopback::wait_until_listening(*child, port)) squid = std::move(child);
  }
  ASSERT_TRUE(squid) << loopback::read_file(dir / "squid.log")
                     << loopback::read_file(dir / "cache.log");

  expect_alice_through_the_proxy(nginx, certificates, port,
                                 [&] { return loopback::read_file(dir / "cache.log"); });
}

TEST(ConnectTunnel, BasicCredentialsGoFirstAndA407IsARefusal) {
  Origin origin;
  struct Case {
    const char* what;
    std::string proxy_url;  // {} is the proxy's port
    std::optional<ProxyAuth> auth;
    std::string answer;
    std::string authorization;
    std::string_view message;  // empty: success
  };
  const Case cases[] = {
      {"given credentials", "http://127.0.0.1:{}", ProxyAuth{ProxyAuth::Basic{"alice", ""}},
       std::string(kTunnelOpen), "Basic " + api_core::base64::encode("alice:"), ""},
      {"credentials of the proxy URL, percent-decoded", "http://al%69ce:p%40ss@127.0.0.1:{}",
       std::nullopt, std::string(kTunnelOpen), "Basic " + api_core::base64::encode("alice:p@ss"),
       ""},
      {"refused with 407", "http://alice:secret@127.0.0.1:{}", std::nullopt,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=p\r\n"
       "Content-Length: 0\r\n\r\n",
       "Basic " + api_core::base64::encode("alice:secret"),
       "the proxy refused: the proxy refused CONNECT with status 407"},
      {"a malformed answer", "http://127.0.0.1:{}", std::nullopt, "NOT HTTP AT ALL\r\n\r\n", "",
       "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectProxy proxy({c.answer}, origin.server.port());
    proxy.self = &proxy.server;
    Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", origin.server.port()));
    o.options.proxy = ProxySettings{
        url_of(fmt::format(fmt::runtime(c.proxy_url), proxy.server.port())), c.auth};
    const auto sent = send(std::move(o));
    ASSERT_EQ(proxy.server.requests().size(), 1u);
    const std::string head = proxy.server.requests()[0];
    if (c.authorization.empty()) {
      EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos);
    } else {
      EXPECT_NE(head.find("\r\nProxy-Authorization: " + c.authorization + "\r\n"),
                std::string::npos);
    }
    if (c.message.empty()) {
      ASSERT_TRUE(sent.has_value()) << sent.error().message();
      EXPECT_EQ(sent->body.to_text(), "ok");
    } else {
      ASSERT_FALSE(sent.has_value());
      if (c.message != "*") { EXPECT_EQ(sent.error().message(), c.message); }
      EXPECT_EQ(sent.error().message().find("secret"), std::string::npos);
    }
  }
}

TEST(ConnectTunnel, NtlmRunsThreeMessagesOnOneConnection) {
  Origin origin;
  const std::string challenge = "Proxy-Authenticate: NTLM " + loopback::ntlm_challenge_token();
  const auto page = [&](std::string framing, std::string body) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge + "\r\n" + framing +
           "\r\n" + body;
  };
  struct Case {
    const char* what;
    std::string first;
    std::size_t heads;         // CONNECT heads the proxy should see
    std::string_view message;  // empty: success
  };
  const Case cases[] = {
      {"a page of 1,048,576 bytes", page("Content-Length: 1048576\r\n", std::string(1'048'576, 'p')),
       2, ""},
      {"no page", page("Content-Length: 0\r\n", ""), 2, ""},
      {"a page declaring 1,048,577 bytes", page("Content-Length: 1048577\r\n", ""), 1,
       "proxy failure: the proxy's challenge page declared 1048577 bytes, past the 1048576 read "
       "off a challenge"},
      {"a chunked page", page("Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), 1,
       "proxy failure: the proxy's challenge came with a body of no declared length, so the "
       "connection NTLM needs could not be kept"},
      {"a page of no declared length", page("", "until close"), 1,
       "proxy failure: the proxy's challenge came with a body of no declared length, so the "
       "connection NTLM needs could not be kept"},
      {"other schemes only",
       "HTTP/1.1 407 X\r\nProxy-Authenticate: Basic realm=x\r\nProxy-Authenticate:  Negotiate\r\n"
       "Content-Length: 0\r\n\r\n",
       1, "the proxy refused: the proxy asked for Basic, Negotiate rather than NTLM"},
      {"a bare NTLM", "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n", 1,
       "the proxy refused: the proxy asked for NTLM rather than NTLM"},
      {"no scheme at all", "HTTP/1.1 407 X\r\nContent-Length: 0\r\n\r\n", 1,
       "the proxy refused: the proxy refused with no way to authenticate"},
      {"not base64", "HTTP/1.1 407 X\r\nProxy-Authenticate: ntlm   ab$c\r\nContent-Length: 0\r\n\r\n",
       1, "proxy failure: the NTLM challenge was not base64: invalid symbol $ at offset 2"},
      {"a 403 first", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 1,
       "the proxy refused: the proxy refused CONNECT with status 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectProxy proxy({c.first, std::string(kTunnelOpen)}, origin.server.port());
    proxy.self = &proxy.server;
    Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", origin.server.port()));
    o.options.proxy = proxy.settings();
    o.options.proxy->auth = ProxyAuth{ProxyAuth::Ntlm{"alice", "p\u00e4ss", "", "WS"}};
    const auto sent = send(std::move(o));
    const auto heads = proxy.server.requests();
    ASSERT_EQ(heads.size(), c.heads);
    EXPECT_EQ(proxy.server.accepted(), 1);
    EXPECT_NE(heads[0].find("\r\nProxy-Authorization: NTLM "
                            "TlRMTVNTUAABAAAABYKIoAAAAAAgAAAAAAAAACAAAAA=\r\n"),
              std::string::npos);
    if (c.message.empty()) {
      ASSERT_TRUE(sent.has_value()) << sent.error().message();
      const auto at = heads[1].find("Proxy-Authorization: NTLM ") + 26;
      const auto token = heads[1].substr(at, heads[1].find("\r\n", at) - at);
      EXPECT_TRUE(loopback::proves(token, "alice", "p\u00e4ss"));
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), c.message);
    }
  }
}

TEST(ConnectTunnel, ASilentProxyFailsAfterThirtySecondsWhateverTheBudget) {
  ScriptedServer* self = nullptr;
  ScriptedServer silent([&self](Peer& peer, int) {
    if (auto head = peer.read_request()) self->record(*head);
    peer.wait_eof();
  });
  self = &silent;
  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  tcp::TcpTransport transport;
  Outbound o = outbound_to("http://api.example/");
  o.options.proxy = ProxySettings{url_of(fmt::format("http://127.0.0.1:{}", silent.port())), {}};
  o.options.connect_budget = {2, 0};
  auto task = runtime.spawn(transport.send(std::move(o)), api_runtime::CLOCK.bind(clock));
  for (int i = 0; i < 500 && silent.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.requests().size(), 1u);
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(29s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock->sleepers(), 1u);  // still waiting past the budget
  clock->advance(1s);
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message(), "proxy failure: the proxy did not answer CONNECT in time");
}

// A "socks5" tunnel to origin.test, a name `addresses` answers for, through the SOCKS5 proxy on
// 127.0.0.1:`proxy_port`; a GET on the open tunnel gives the origin's answer.
std::expected<std::string, api_core::error::Error> get_through_socks5(
    std::uint16_t proxy_port, std::vector<SocketAddress> addresses,
    const std::optional<ProxyAuth>& auth) {
  const std::vector<SocketAddress> proxy{
      *SocketAddress::parse(fmt::format("127.0.0.1:{}", proxy_port))};
  const api_core::time::Duration budget{10, 0};
  socks5::Reconnect reach = [&proxy, budget]() -> tcp::Async<std::unique_ptr<ByteStream>> {
    auto connected = co_await tcp::connect_any(proxy, budget);
    if (!connected) co_return std::unexpected(api_core::error::Proxy{connected.error().text});
    co_return std::move(*connected);
  };
  tcp::Lookup lookup = [addresses](const std::string&, std::uint16_t)
      -> std::expected<std::vector<SocketAddress>, std::string> { return addresses; };
  const auto url = url_of("http://origin.test/");
  auto body = [&]() -> api_runtime::Future<std::expected<std::string, api_core::error::Error>> {
    auto first = co_await reach();
    if (!first) co_return std::unexpected(std::move(first.error()));
    const std::uint16_t port = addresses.front().port();
    auto opening = socks5::open(std::move(*first), reach, "socks5", url, "origin.test", port, auth,
                                budget, lookup);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    const std::string_view get = "GET / HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(get.data()),
                                              get.size());
    auto sent = co_await socks5::write_all(**opened, bytes, "the request could not be written");
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto answer = co_await socks5::read_exact(**opened, kOk.size(), "the answer could not be read");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::string(answer->begin(), answer->end());
  };
  return run(body());
}

// Under "socks5" the name is resolved here, and a stock /etc/hosts gives "localhost" as ::1
// before 127.0.0.1: an address the proxy cannot reach must give way to the next one, each on a
// connection of its own, as a direct connect's addresses do.
TEST(Socks5Tunnel, EachResolvedAddressIsAskedForInTurnUntilTheProxyGrantsOne) {
  Origin origin;
  const std::uint16_t at = origin.server.port();
  const auto address = [at](std::string_view ip) {
    return *SocketAddress::parse(fmt::format("{}:{}", ip, at));
  };
  // Grants 127.0.0.1 only and refuses any other address with code 5; records per connection the
  // address asked for, or "rejected" for credentials it turns down.
  ScriptedServer* self = nullptr;
  ScriptedServer socks([&self, at](Peer& peer, int) {
    const std::string greeting = peer.read_bytes(2);
    if (greeting.size() < 2) return;
    const std::string methods = peer.read_bytes(static_cast<unsigned char>(greeting[1]));
    const bool user = methods.find('\x02') != std::string::npos;
    peer.send(bytes_text({5, user ? 2 : 0}));
    if (user) {
      std::string request = peer.read_bytes(2);
      request += peer.read_bytes(static_cast<unsigned char>(request[1]));
      const std::string plen = peer.read_bytes(1);
      const std::string password = peer.read_bytes(static_cast<unsigned char>(plen[0]));
      if (password != "pw") {
        self->record("rejected");
        peer.send(bytes_text({1, 1}));
        return;
      }
      peer.send(bytes_text({1, 0}));
    }
    const std::string connect = peer.read_bytes(4);
    if (connect.size() < 4 || connect[3] != 1) return;
    const std::string target = peer.read_bytes(6);
    const std::string ip = fmt::format("{}.{}.{}.{}", static_cast<unsigned char>(target[0]),
                                       static_cast<unsigned char>(target[1]),
                                       static_cast<unsigned char>(target[2]),
                                       static_cast<unsigned char>(target[3]));
    self->record(ip);
    if (ip != "127.0.0.1") {
      peer.send(bytes_text({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
      return;
    }
    peer.send(kGranted);
    relay(peer, at);
  });
  self = &socks;

  const std::optional<ProxyAuth> user = ProxyAuth{ProxyAuth::Basic{"bob", "pw"}};
  const std::optional<ProxyAuth> wrong = ProxyAuth{ProxyAuth::Basic{"bob", "nope"}};
  struct Case {
    const char* what;
    std::vector<SocketAddress> resolved;
    std::optional<ProxyAuth> auth;
    std::vector<std::string> asked;  // per connection to the proxy
    std::string message;             // empty: the origin answered
  };
  const Case cases[] = {
      {"the second address carries", {address("127.0.0.2"), address("127.0.0.1")}, user,
       {"127.0.0.2", "127.0.0.1"}, ""},
      {"the first carries and the second is never asked for",
       {address("127.0.0.1"), address("127.0.0.2")}, std::nullopt, {"127.0.0.1"}, ""},
      {"every address refused: the last one's refusal, named",
       {address("127.0.0.2"), address("127.0.0.3")}, std::nullopt, {"127.0.0.2", "127.0.0.3"},
       fmt::format("proxy failure: the proxy refused to connect to 127.0.0.3:{}: "
                   "a connection refused", at)},
      {"one address refused: the refusal as ever",
       {address("127.0.0.2")}, std::nullopt, {"127.0.0.2"},
       "proxy failure: the proxy refused to connect: a connection refused"},
      {"credentials turned down: no other address could mend it",
       {address("127.0.0.2"), address("127.0.0.1")}, wrong, {"rejected"},
       "proxy failure: the proxy rejected the SOCKS5 username or password"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = get_through_socks5(socks.port(), c.resolved, c.auth);
    if (c.message.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, kOk);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.message);
    }
    const auto requests = socks.requests();
    ASSERT_GE(requests.size(), seen);
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(seen),
                                       requests.end()),
              c.asked);
    seen = requests.size();
  }
}

TEST(Socks5Tunnel, CarriesRequestsWithAndWithoutAUser) {
  Origin origin;
  struct Case {
    const char* what;
    std::string scheme;
    std::optional<ProxyAuth> auth;
    std::string_view host;
    std::string_view address_types;  // any one of them
  };
  // "localhost" may resolve to ::1 first, and this proxy carries any address to the origin.
  const Case cases[] = {
      {"socks5h by name", "socks5h", std::nullopt, "localhost", "\x03"},
      {"socks5 resolves here, with a user", "socks5", ProxyAuth{ProxyAuth::Basic{"bob", "pw"}},
       "localhost", "\x01\x04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer* self = nullptr;
    const std::uint16_t origin_port = origin.server.port();
    ScriptedServer socks([&self, origin_port](Peer& peer, int) {
      const std::string greeting = peer.read_bytes(2);
      const std::string methods = peer.read_bytes(static_cast<unsigned char>(greeting[1]));
      const bool user = methods.find('\x02') != std::string::npos;
      peer.send(bytes_text({5, user ? 2 : 0}));
      std::string seen = greeting + methods;
      if (user) {
        std::string request = peer.read_bytes(2);
        request += peer.read_bytes(static_cast<unsigned char>(request[1]));
        const std::string plen = peer.read_bytes(1);
        request += plen + peer.read_bytes(static_cast<unsigned char>(plen[0]));
        seen += request;
        peer.send(bytes_text({1, 0}));
      }
      std::string connect = peer.read_bytes(4);
      if (connect.size() < 4) return;
      if (connect[3] == 3) {
        const std::string length = peer.read_bytes(1);
        connect += length + peer.read_bytes(static_cast<unsigned char>(length[0]) + 2);
      } else {
        connect += peer.read_bytes(connect[3] == 1 ? 6 : 18);
      }
      self->record(seen + connect);
      peer.send(kGranted);
      relay(peer, origin_port);
    });
    self = &socks;
    Outbound o = outbound_to(fmt::format("http://{}:{}/", c.host, origin_port));
    o.options.proxy =
        ProxySettings{url_of(fmt::format("{}://127.0.0.1:{}", c.scheme, socks.port())), c.auth};
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto sent = send(std::move(o), recorder);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->body.to_text(), "ok");
    ASSERT_EQ(socks.requests().size(), 1u);
    const std::string seen = socks.requests()[0];
    const auto at = seen.find(bytes_text({5, 1, 0}), c.auth ? 4 : 3);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(c.address_types.find(seen[at + 3]), std::string_view::npos)
        << static_cast<int>(seen[at + 3]);
    if (c.auth) { EXPECT_NE(seen.find(bytes_text({1, 3}) + "bob" + bytes_text({2}) + "pw"),
                          std::string::npos);
    }
    const auto phases = phases_of(*recorder, PhaseKind::proxy_connect);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_EQ(phases[0].facts[1].value, FactValue::text("SOCKS5"));
  }
}

// dante-server from Debian, offering no authentication. Its username method checks the
// machine's own accounts, and a test has no business creating one with a known password: the
// username method is shown against the scripted server above.
TEST(Socks5Tunnel, DanteCarriesSocks5AndSocks5h) {
  const std::filesystem::path binary = "/usr/sbin/danted";
  if (!std::filesystem::exists(binary)) GTEST_SKIP() << "dante-server is missing";
  Origin origin;
  loopback::TempDir dir;
  std::unique_ptr<loopback::Child> dante;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !dante; ++attempt) {
    port = loopback::free_port();
    loopback::write_file(
        dir / "danted.conf",
        fmt::format("logoutput: stderr\ninternal: 127.0.0.1 port = {}\nexternal: 127.0.0.1\n"
                    "socksmethod: none\nclientmethod: none\nuser.privileged: root\n"
                    "user.unprivileged: nobody\n"
                    "client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}\n"
                    "socks pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}\n",
                    port));
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{binary.string(), "-f", (dir / "danted.conf").string(), "-p",
                                 (dir / "danted.pid").string()},
        dir / "danted.log");
    if (loopback::wait_until_listening(*child, port)) dante = std::move(child);
  }
  ASSERT_TRUE(dante) << loopback::read_file(dir / "danted.log");

  struct Case {
    const char* what;
    std::string_view scheme;
  };
  const Case cases[] = {
      {"socks5: the client resolves", "socks5"},
      {"socks5h: the proxy resolves", "socks5h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outbound o = outbound_to(fmt::format("http://localhost:{}/", origin.server.port()));
    o.options.proxy =
        ProxySettings{url_of(fmt::format("{}://127.0.0.1:{}", c.scheme, port)), std::nullopt};
    const auto sent = send(std::move(o));
    ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n"
                                  << loopback::read_file(dir / "danted.log");
    EXPECT_EQ(sent->body.to_text(), "ok");
  }
}

// microsocks from Debian checks a user and password of its own (-u, -P), so the username
// method is shown against a real server without an account on the machine.
TEST(Socks5Tunnel, MicrosocksCarriesSocks5AndSocks5hWithAUser) {
  const std::filesystem::path binary = "/usr/bin/microsocks";
  if (!std::filesystem::exists(binary)) GTEST_SKIP() << "microsocks is missing";
  Origin origin;
  loopback::TempDir dir;
  std::unique_ptr<loopback::Child> proxy;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !proxy; ++attempt) {
    port = loopback::free_port();
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{binary.string(), "-i", "127.0.0.1", "-p", std::to_string(port),
                                 "-u", "socks-user", "-P", "socks-pass"},
        dir / "microsocks.log");
    if (loopback::wait_until_listening(*child, port)) proxy = std::move(child);
  }
  ASSERT_TRUE(proxy) << loopback::read_file(dir / "microsocks.log");

  const std::optional<ProxyAuth> user = ProxyAuth{ProxyAuth::Basic{"socks-user", "socks-pass"}};
  const std::optional<ProxyAuth> wrong = ProxyAuth{ProxyAuth::Basic{"socks-user", "nope"}};
  // Under socks5h microsocks resolves the name itself and connects to its first address only,
  // which on a machine whose "localhost" is ::1 as well misses the IPv4 origin: that case names
  // the origin by its address, as what it shows is the username method. Under socks5 the name
  // is resolved here, and every address is asked for in turn.
  struct Case {
    const char* what;
    std::string_view scheme;
    std::string_view host;
    std::optional<ProxyAuth> auth;
    std::string_view message;  // empty: success
  };
  const Case cases[] = {
      {"socks5 with the user", "socks5", "localhost", user, ""},
      {"socks5h with the user", "socks5h", "127.0.0.1", user, ""},
      {"a wrong password", "socks5h", "localhost", wrong,
       "proxy failure: the proxy rejected the SOCKS5 username or password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outbound o = outbound_to(fmt::format("http://{}:{}/", c.host, origin.server.port()));
    o.options.proxy =
        ProxySettings{url_of(fmt::format("{}://127.0.0.1:{}", c.scheme, port)), c.auth};
    const auto sent = send(std::move(o));
    if (c.message.empty()) {
      ASSERT_TRUE(sent.has_value()) << sent.error().message();
      EXPECT_EQ(sent->body.to_text(), "ok");
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().message(), c.message);
    }
  }
  // An address with no origin behind it, given first, is refused by the proxy and the next one
  // carries the tunnel.
  const std::uint16_t at = origin.server.port();
  const auto got = get_through_socks5(
      port,
      {*SocketAddress::parse(fmt::format("127.0.0.2:{}", at)),
       *SocketAddress::parse(fmt::format("127.0.0.1:{}", at))},
      user);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, kOk);
}

TEST(ProxyRoutes, AFailingProxyRouteGivesWayToTheNextOne) {
  Origin origin;
  const std::uint16_t closed = loopback::free_port();
  const ProxySettings dead{url_of(fmt::format("http://127.0.0.1:{}", closed)), {}};
  Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", origin.server.port()));
  api_runtime::Runtime runtime(2);
  timing::Stopwatch first;
  auto both = runtime.block_on(
      tcp::connect_routes(tcp::Routes{dead, tcp::Direct{}}, o, first, std::nullopt));
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->has_value());
  timing::Stopwatch second;
  auto alone = runtime.block_on(tcp::connect_routes(tcp::Routes{dead}, o, second, std::nullopt));
  ASSERT_TRUE(alone.has_value());
  ASSERT_FALSE(alone->has_value());
  EXPECT_TRUE(alone->error().message().starts_with(
      "proxy failure: the proxy could not be reached: "))
      << alone->error().message();
}

TEST(ProxyRoutes, FailuresNameTheProxyWithoutItsCredentials) {
  const std::uint16_t closed = loopback::free_port();
  struct Case {
    std::string proxy;
    std::string message;
  };
  const Case cases[] = {
      {"socks5:user:secret", "\"socks5://:0\" is not a valid URL: no host"},
      {fmt::format("http://user:secret@127.0.0.1:{}", closed),
       "proxy failure: the proxy could not be reached: "},
      {"http://user:secret@no-such-proxy.invalid:3128",
       "transport failure: no-such-proxy.invalid could not be resolved: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    Outbound o = outbound_to("http://api.example/");
    o.options.proxy = ProxySettings{url_of(c.proxy), {}};
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto sent = send(std::move(o), recorder);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().message().starts_with(c.message)) << sent.error().message();
    EXPECT_EQ(sent.error().message().find("secret"), std::string::npos);
    for (const auto& phase : phases_of(*recorder, PhaseKind::proxy_resolution))
      for (const auto& fact : phase.facts)
        if (const auto* text = std::get_if<api_core::http::timeline::FactText>(&fact.value)) {
          EXPECT_EQ(text->value.find("secret"), std::string::npos);
        }
    EXPECT_TRUE(phases_of(*recorder, PhaseKind::proxy_connect).empty());
  }
}

TEST(ProxyRoutes, TheSystemRouteUsesTheSettingsAndTheirBypassList) {
  Origin origin;
  ConnectProxy proxy({std::string(kTunnelOpen)}, origin.server.port());
  proxy.self = &proxy.server;
  const std::uint16_t port = origin.server.port();
  for (const bool bypassed : {false, true}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "through the proxy");
    api_core::model::settings::SystemProxy settings;
    settings.http = fmt::format("127.0.0.1:{}", proxy.server.port());
    if (bypassed) settings.bypass = {"origin.test"};
    Outbound o = outbound_to(fmt::format("http://origin.test:{}/", port));
    o.options.system_proxy = system_proxy::SystemProxyResolver::with_source([settings] {
      auto s = settings;
      s.http = "http://" + *s.http;
      return s;
    });
    o.options.addresses = std::vector{*SocketAddress::parse(fmt::format("127.0.0.1:{}", port))};
    const auto before = proxy.server.requests().size();
    const auto sent = send(std::move(o));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->body.to_text(), "ok");
    EXPECT_EQ(proxy.server.requests().size(), before + (bypassed ? 0 : 1));
  }
}

// A send whose system settings name a PAC file evaluates it on the blocking pool and goes where
// its answer says: the shipped build once freed the evaluation's job twice here.
TEST(ProxyRoutes, TheSystemRouteFollowsThePacFileOfTheSettings) {
  Origin origin;
  ConnectProxy proxy({std::string(kTunnelOpen)}, origin.server.port());
  proxy.self = &proxy.server;
  const std::uint16_t port = origin.server.port();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quenlade-send-pac-{}", ::getpid());
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::string answer;
    bool through_proxy;
  };
  const Case cases[] = {
      {"proxy", fmt::format("PROXY 127.0.0.1:{}", proxy.server.port()), true},
      {"direct", "DIRECT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / fmt::format("{}.pac", c.what);
    std::ofstream(file) << "function FindProxyForURL(url, host) {"
                        << "  return host === 'origin.test' ? '" << c.answer << "' : 'PROXY 127.0.0.1:9'; }";
    api_core::model::settings::SystemProxy settings;
    settings.pac = "file://" + file.string();
    Outbound o = outbound_to(fmt::format("http://origin.test:{}/", port));
    o.options.system_proxy = system_proxy::SystemProxyResolver::with_source([settings] { return settings; });
    o.options.addresses = std::vector{*SocketAddress::parse(fmt::format("127.0.0.1:{}", port))};
    const auto before = proxy.server.requests().size();
    const auto sent = send(std::move(o));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(sent->body.to_text(), "ok");
    EXPECT_EQ(proxy.server.requests().size(), before + (c.through_proxy ? 1 : 0));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace api_engine::transport
