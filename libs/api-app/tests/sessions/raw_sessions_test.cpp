// Raw TCP, TLS and UDP sessions through the commands, against socat and openssl peers that the
// tests start on loopback ports they pick.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "loopback_servers.hpp"
#include "session_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace session_test;
namespace loopback = api_engine::loopback;
using command_test::wire;

bool have_socat() { return std::filesystem::exists("/usr/bin/socat"); }

// A default Peer, with no child and port 0, stands for a listener that could not be started.
struct Peer {
  std::unique_ptr<loopback::Child> child;
  std::uint16_t port = 0;
};

// A socat TCP listener on a free port whose every connection runs `address`.
Peer tcp_peer(const loopback::TempDir& dir, const std::string& address, std::string_view name) {
  // The port is chosen before socat binds it, so another process can take it in between; a new
  // port is tried up to three times. The child of a failed attempt is destroyed with `peer` at the
  // end of its round.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Peer peer;
    peer.port = loopback::free_port();
    // `fork` gives each connection its own socat process, so one listener serves the whole suite.
    peer.child = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/socat", "-b", "65536",
                                 fmt::format("TCP4-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", peer.port),
                                 address},
        dir / std::string(name));
    if (loopback::wait_until_listening(*peer.child, peer.port)) return peer;
  }
  return {};
}

// A UDP port of 127.0.0.1 that takes datagrams and never answers.
class SilentUdp {
 public:
  // The port in the zeroed address is 0, which lets the kernel choose one, and `getsockname` reads
  // the choice back. Since the socket stays bound, datagrams are queued and not rejected as they
  // would be at a closed port, so a sender meets only silence.
  SilentUdp() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentUdp() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  SilentUdp(const SilentUdp&) = delete;
  SilentUdp& operator=(const SilentUdp&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

nlohmann::json tcp() { return {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}; }
// `window_ms` is how long the session listens after its datagram; the same number returns in the
// text of the closed event.
nlohmann::json udp(int window_ms) {
  return {{"protocol", "udp"}, {"messages", nlohmann::json::array()}, {"reply_timeout_ms", window_ms}};
}

class RawSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pointers stay null without socat, SetUp skips the tests, and the deletes at the end do
    // nothing.
    if (!have_socat()) return;
    dir_ = new loopback::TempDir();
    // `PIPE` hands back whatever is written to it, which makes socat an echo server.
    echo_ = new Peer(tcp_peer(*dir_, "PIPE", "echo.log"));
    // Each gap well to its own side of the reader's quarter second: starting `sleep` is a new
    // process each time, which a loaded machine can delay by tens of milliseconds.
    pauses_ = new Peer(tcp_peer(*dir_, "SYSTEM:printf a; sleep 0.05; printf b; sleep 0.6; printf c",
                                "pauses.log"));
    udp_port_ = loopback::free_port();
    // Each datagram is handled by its own process, which echoes it to the sender. The buffer of
    // 65536 bytes is larger than the biggest UDP datagram.
    udp_echo_ = new loopback::Child(
        {"/usr/bin/socat", "-b", "65536",
         fmt::format("UDP4-RECVFROM:{},bind=127.0.0.1,reuseaddr,fork", udp_port_), "PIPE"},
        *dir_ / "udp.log");
  }
  static void TearDownTestSuite() {
    delete udp_echo_;
    delete echo_;
    delete pauses_;
    delete dir_;
  }
  void SetUp() override {
    if (!have_socat()) GTEST_SKIP() << "socat is not installed";
  }

  // The session's id, or empty when it did not open.
  std::string open(const std::string& url, nlohmann::json protocol,
                   nlohmann::json settings = nullptr) {
    auto args = open_args(url, std::move(protocol));
    // The key is added only when settings are given, so most tests open with whatever `open_args`
    // provides.
    if (!settings.is_null()) args["settings"] = std::move(settings);
    auto answer = h.ok("session_open", args);
    EXPECT_EQ(answer.value("outcome", ""), "opened") << answer.dump();
    return answer.value("session_id", "");
  }
  // Builds the arguments only; the caller passes them to `h.ok` or `h.fails`, depending on the
  // outcome it expects.
  nlohmann::json send(const std::string& id, std::string body, std::string encoding = "text") {
    return {{"session_id", id}, {"body", std::move(body)}, {"encoding", std::move(encoding)}};
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline Peer* echo_ = nullptr;
  static inline Peer* pauses_ = nullptr;
  static inline std::uint16_t udp_port_ = 0;
  static inline loopback::Child* udp_echo_ = nullptr;
  SessionApp h;
};

TEST_F(RawSessions, EchoesWhatIsSentAndClosesWhenAsked) {
  auto events = h.listen();
  const std::string url = fmt::format("tcp://127.0.0.1:{}", echo_->port);
  const std::string id = open(url, tcp());
  EXPECT_EQ(h.ok("session_send", send(id, "hello")), nullptr);
  // The listener keeps events until they are read, so the opened event is still first although a
  // message has been sent since.
  EXPECT_EQ(describe(*next_event(events)), "opened:" + url);
  EXPECT_EQ(describe(*next_event(events)), "sent:hello");
  auto echoed = next_event(events);
  ASSERT_TRUE(echoed);
  // `describe` gives a single line of text, so the event is unpacked here to reach the kind and
  // the metadata.
  const auto& message = std::get<api_app::sessions::MessageSeen>(echoed->event).message;
  EXPECT_EQ(message.text, "hello");
  EXPECT_EQ(message.kind, "data");
  // The five bytes of `hello` are 68 65 6c 6c 6f.
  EXPECT_EQ(message.meta, (std::map<std::string, std::string>{{"hex", "68656c6c6f"}, {"length", "5"}}));
  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  EXPECT_EQ(describe(*next_event(events)), "closed:Closed by you.");
  EXPECT_EQ(h.history_rows(), 1U);
}

TEST_F(RawSessions, APauseOfAQuarterSecondStartsTheNextChunk) {
  auto events = h.listen();
  open(fmt::format("tcp://127.0.0.1:{}", pauses_->port), tcp());
  const auto seen = until_closed(events);
  // `b` follows `a` after about 50 ms, under the quarter second, and joins its chunk. `c` comes
  // some 600 ms later and starts a new one. The command then ends, which closes the connection
  // from the peer's side.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      fmt::format("opened:tcp://127.0.0.1:{}", pauses_->port), "received:ab",
                      "received:c", "closed:The peer closed the connection."}));
  EXPECT_EQ(h.history_rows(), 1U);
}

TEST_F(RawSessions, TargetsThatCannotBeUsedAreRefused) {
  const std::uint16_t closed_port = loopback::free_port();
  EXPECT_EQ(h.fails("session_open", open_args("tcp://127.0.0.1", tcp())),
            wire("invalid",
                 "The session could not open: tcp://127.0.0.1 is not a tcp://host:port or "
                 "tls://host:port address."));
  EXPECT_EQ(h.fails("session_open", open_args("udp://127.0.0.1", udp(100))),
            wire("invalid", "The session could not open: udp://127.0.0.1 is not a udp://host:port address."));
  // This address is well formed, but its scheme does not belong to the document's protocol.
  EXPECT_EQ(h.fails("session_open", open_args("tcp://127.0.0.1:1", udp(100))),
            wire("invalid", "The session could not open: tcp://127.0.0.1:1 is not a udp://host:port address."));
  // Here the address is usable and only the connection fails, so the command succeeds and reports
  // `failed` with a cause, unlike the three above.
  auto refused = h.ok("session_open", open_args(fmt::format("tcp://127.0.0.1:{}", closed_port), tcp()));
  EXPECT_EQ(refused.value("outcome", ""), "failed");
  EXPECT_EQ(refused.value("cause", ""), "unreachable");
  EXPECT_EQ(h.history_rows(), 0U);
}

TEST_F(RawSessions, TlsSessionsCheckTheCertificateUnlessTold) {
  loopback::Certificates certs(*dir_);
  loopback::SServer server(*dir_, {"-cert", certs.path("untrusted.pem"), "-key", certs.path("untrusted.key")});
  ASSERT_TRUE(server.running());
  const std::string url = fmt::format("tls://127.0.0.1:{}", server.port());
  auto refused = h.ok("session_open", open_args(url, tcp()));
  EXPECT_EQ(refused.value("outcome", ""), "failed") << refused.dump();
  // The cause `tls` tells a rejected certificate apart from a server that could not be reached.
  EXPECT_EQ(refused.value("cause", ""), "tls") << refused.dump();

  auto events = h.listen();
  // The same server and address open once verification is turned off, so the certificate was the
  // only obstacle.
  const std::string id = open(url, tcp(), {{"type", "custom"}, {"tls_verify", false}});
  // openssl's server answers a plain HTTP request with a status page and then hangs up, which
  // gives the session both a reply and an end.
  h.ok("session_send", send(id, "GET / HTTP/1.0\r\n\r\n"));
  const auto seen = until_closed(events);
  // Opened, sent, at least one received chunk and closed. The page may arrive in several chunks,
  // so only the minimum is fixed, and it keeps index 2 in range.
  ASSERT_GE(seen.size(), 4U);
  EXPECT_EQ(seen[2].rfind("received:HTTP/1.0 200 ok", 0), 0U) << seen[2];
  EXPECT_EQ(seen.back(), "closed:The peer closed the connection.");
}

TEST_F(RawSessions, AUdpSessionListensForOneWindowAfterItsDatagram) {
  auto events = h.listen();
  const std::string id = open(fmt::format("udp://127.0.0.1:{}", udp_port_), udp(400));
  h.ok("session_send", send(id, "ping"));
  // The echo does not end the session: it listens until the 400 ms are over and then reports how
  // many replies came.
  const auto seen = until_closed(events);
  EXPECT_EQ(seen, (std::vector<std::string>{fmt::format("opened:udp://127.0.0.1:{}", udp_port_),
                                            "sent:ping", "received:ping",
                                            "closed:1 reply. Stopped listening after 400 ms."}));
}

TEST_F(RawSessions, AnOversizedDatagramLeavesTheSessionsOneDatagramUnused) {
  // Declared before the session opens, so the port stays bound for the whole test.
  SilentUdp silent;
  auto events = h.listen();
  const std::string id = open(fmt::format("udp://127.0.0.1:{}", silent.port()), udp(300));
  ASSERT_TRUE(next_event(events));  // opened
  // Waiting for its datagram, the session keeps no time limit.
  EXPECT_FALSE(next_event(events, std::chrono::milliseconds(600)));

  // An IPv4 packet holds 65535 bytes; less 20 for the IP header and 8 for the UDP header, 65507
  // remain, so this body is one byte too long.
  EXPECT_EQ(h.fails("session_send", send(id, std::string(65508, 'x'))),
            wire("engine", "The message could not be sent: a UDP datagram carries at most 65507 bytes."));
  // The largest allowed body still goes out, which shows that the refusal did not use up the
  // session's datagram. The 300 ms window starts with this send.
  EXPECT_EQ(h.ok("session_send", send(id, std::string(65507, 'y'))), nullptr);
  // This has to follow within the window, while the session is still open to refuse it.
  EXPECT_EQ(h.fails("session_send", send(id, "again")),
            wire("engine", "The message could not be sent: a UDP document sends one datagram."));
  // The refused ones are in the transcript as sent messages, each followed by its note.
  EXPECT_EQ(until_closed(events),
            (std::vector<std::string>{
                "sent:" + std::string(65508, 'x'),
                "note:The message could not be sent: a UDP datagram carries at most 65507 bytes.",
                "sent:" + std::string(65507, 'y'), "sent:again",
                "note:The message could not be sent: a UDP document sends one datagram.",
                "closed:No reply arrived within 300 ms."}));
}

}  // namespace QUENLADE_FILE_ID
