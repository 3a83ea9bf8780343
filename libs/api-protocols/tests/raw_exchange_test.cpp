// TCP and UDP exchanges through the dispatch, against socat peers on loopback ports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "api_protocols/dispatch.hpp"
#include "api_protocols/raw.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_core::protocol::Encoding;
using api_core::protocol::MessageTemplate;
using api_core::protocol::ProtocolRequest;
using Result = std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>;

// Checks the same absolute path that the peers are started from, so a socat elsewhere on PATH does
// not count.
bool have_socat() { return std::filesystem::exists("/usr/bin/socat"); }

// A default Peer, with no child and port 0, means that the listener could not be started.
struct Peer {
  std::unique_ptr<loopback::Child> child;
  std::uint16_t port = 0;
};

// A socat TCP listener on a free port whose every connection runs `address`.
Peer tcp_peer(const loopback::TempDir& dir, const std::string& address, std::string_view name) {
  // Another process can take the port between free_port() and socat's bind, so a failed start is
  // tried again on a new port. The failed child is destroyed with its Peer at the end of the pass.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Peer peer;
    peer.port = loopback::free_port();
    // With fork, socat serves each connection in its own process, so one peer can serve several
    // tests. Its output goes to the named log in the directory.
    peer.child = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/socat", "-b", "65536", fmt::format("TCP4-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", peer.port), address},
        dir / std::string(name));
    if (loopback::wait_until_listening(*peer.child, peer.port)) return peer;
  }
  return {};
}

// Starts the socat peers once for the whole suite, as starting them is slow, and gives the tests
// send(), which runs one exchange to its end. The peers keep no state between connections, so
// tests can share them in any order.
class RawExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pointers stay null here; SetUp() then skips the tests, so no body dereferences them.
    if (!have_socat()) return;
    dir_ = new loopback::TempDir();
    echo_ = new Peer(tcp_peer(*dir_, "PIPE", "echo.log"));
    // The gaps of 0.1 seconds are shorter than the default quiet period of 400 ms and the 1.5
    // second gap is longer. Changing either side can break the burst test.
    bursts_ = new Peer(tcp_peer(
        *dir_, "SYSTEM:printf a; sleep 0.1; printf b; sleep 0.1; printf c; sleep 1.5; printf late", "bursts.log"));
    // Sends more than the 16777216 bytes at which a reply is cut, and the difference is what the
    // flood test depends on.
    flood_ = new Peer(tcp_peer(*dir_, "SYSTEM:head -c 17000000 /dev/zero", "flood.log"));
    // The command exits at once, which closes the connection without any data.
    closes_ = new Peer(tcp_peer(*dir_, "SYSTEM:true", "closes.log"));
    udp_port_ = loopback::free_port();
    // A UDP socket has no listening state to wait for, so readiness is left to udp_ready(). The
    // 65536-byte block size lets the largest datagram pass in one piece.
    udp_echo_ = new loopback::Child(
        {"/usr/bin/socat", "-b", "65536", fmt::format("UDP4-RECVFROM:{},bind=127.0.0.1,reuseaddr,fork", udp_port_), "PIPE"},
        *dir_ / "udp.log");
  }
  static void TearDownTestSuite() {
    // The children go before the directory that holds their logs. Deleting a null pointer does
    // nothing, so this also works when setup returned early.
    delete udp_echo_;
    udp_echo_ = nullptr;
    delete echo_;
    echo_ = nullptr;
    delete bursts_;
    bursts_ = nullptr;
    delete flood_;
    flood_ = nullptr;
    delete closes_;
    closes_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!have_socat()) GTEST_SKIP() << "socat is not installed";
  }

  // Runs a request through a new dispatch and blocks until it is done. The quiet period is how
  // long a TCP exchange waits without new data before it takes the reply as complete, so it is
  // also a lower bound on tests whose peer stays open.
  Result send(const std::string& url, ProtocolRequest protocol,
              std::chrono::milliseconds quiet = std::chrono::milliseconds(400),
              api_engine::transport::ConnectionOptions options = {}) {
    auto protocols = std::make_shared<api_protocols::dispatch::Protocols>();
    protocols->quiet_period = quiet;
    api_core::http::message::Request request;
    request.url = url;
    auto body = protocols->send(request, std::move(protocol), std::move(options));
    auto joined = runtime_.block_on(std::move(body));
    // block_on() can come back without a value. That is turned into a transport error, so tests
    // have one kind of failure to look at.
    if (!joined) return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }
  static std::string body_of(const api_engine::pipeline::ProtocolReply& reply) {
    return reply.response.body.to_text();
  }
  static std::string tcp(const Peer& peer) { return fmt::format("tcp://127.0.0.1:{}", peer.port); }

  // Names the message "m"; the name matters only where an error quotes it.
  static MessageTemplate text(std::string body) { return MessageTemplate{"m", Encoding::text, std::move(body), {}}; }

  // Until the UDP echo answers (bounded), since a datagram sent before it binds is lost.
  bool udp_ready() {
    for (int i = 0; i < 50; ++i) {
      ProtocolRequest::Udp udp{{text("ping")}, 100};
      auto r = send(fmt::format("udp://127.0.0.1:{}", udp_port_), udp);
      // Silence is a successful reply with zero messages, so the count has to be checked as well
      // as success.
      if (r && r->value->at("messages") == 1) return true;
    }
    return false;
  }

  api_runtime::Runtime runtime_{2};
  // Static because the suite's setup and teardown are static functions; raw pointers let teardown
  // choose the order of destruction.
  static inline loopback::TempDir* dir_ = nullptr;
  static inline Peer* echo_ = nullptr;
  static inline Peer* bursts_ = nullptr;
  static inline Peer* flood_ = nullptr;
  static inline Peer* closes_ = nullptr;
  static inline loopback::Child* udp_echo_ = nullptr;
  static inline std::uint16_t udp_port_ = 0;
};

TEST_F(RawExchange, TcpEchoesMessagesInOrderAndStampsTheReply) {
  // The second message is given in hex: 776f726c64 is "world". The echo must join both in order,
  // giving 6 + 5 = 11 bytes.
  ProtocolRequest::Tcp tcp_request{{text("hello "), MessageTemplate{"h", Encoding::hex, "776f726c64", {}}}};
  auto reply = send(tcp(*echo_), tcp_request);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->response.status, 200);
  EXPECT_EQ(reply->response.protocol, api_core::http::message::WireProtocol::tcp);
  EXPECT_EQ(body_of(*reply), "hello world");
  // A TCP reply is a byte stream without message borders, so two sent messages come back counted
  // as one.
  EXPECT_EQ(*reply->value, nlohmann::json::parse(
                               R"({"bytes":11,"hex":"68656c6c6f20776f726c64","messages":1,"protocol":"TCP","text":"hello world"})"));
  // The echo peer keeps the connection open, so the exchange ends only through the quiet period,
  // and the total time includes those 400 ms.
  EXPECT_GE(reply->response.timing.total.as_millis_f64(), 400.0);
}

// The arrivals of b and c each restart the wait, being about 100 ms apart. After c nothing comes
// for 1.5 seconds, so the exchange ends after 400 ms and "late" is not part of the reply.
TEST_F(RawExchange, TcpCollectsBurstsUntilTheQuietPeriod) {
  auto reply = send(tcp(*bursts_), ProtocolRequest::Tcp{});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(body_of(*reply), "abc");
}

TEST_F(RawExchange, TcpStopsAtSixteenMebibytes) {
  auto reply = send(tcp(*flood_), ProtocolRequest::Tcp{});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  // 16 * 1024 * 1024 is 16777216. The peer offers 17000000 bytes, and reaching the limit ends the
  // exchange with a normal reply, not an error.
  EXPECT_EQ(reply->value->at("bytes"), 16777216);
}

TEST_F(RawExchange, RefusedConnectIsOneTransportFailure) {
  // free_port() returns a port that nothing listens on, so the loopback connect is refused at
  // once.
  auto reply = send(fmt::format("tcp://127.0.0.1:{}", loopback::free_port()), ProtocolRequest::Tcp{});
  ASSERT_FALSE(reply.has_value());
  // Checks that the prefix is followed directly by the address, so a second "transport failure"
  // wrapped around the first would fail.
  EXPECT_TRUE(reply.error().message().starts_with("transport failure: 127.0.0.1:")) << reply.error().message();
}

// Closing without data is a valid, empty reply, and the message count is still 1.
TEST_F(RawExchange, TcpPeerThatClosesAtOnceGivesAnEmptyReply) {
  auto reply = send(tcp(*closes_), ProtocolRequest::Tcp{});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply->value,
            nlohmann::json::parse(R"({"bytes":0,"hex":"","messages":1,"protocol":"TCP","text":""})"));
}

TEST_F(RawExchange, RefusesAddressesAndMessagesBeforeSending) {
  struct Case {
    std::string url;
    ProtocolRequest protocol;
    std::string error;
  };
  // The hex text "abc" has an odd number of digits and can't form whole bytes. The UDP case is one
  // byte over the limit: an IPv4 packet of 65535 bytes less 20 for the IP header and 8 for the UDP
  // header leaves 65507.
  const Case cases[] = {
      {"127.0.0.1:9", ProtocolRequest::Tcp{}, "\"127.0.0.1:9\" is not a valid URL: "},
      {"tcp://127.0.0.1", ProtocolRequest::Tcp{},
       "transport failure: tcp://127.0.0.1 is not a tcp://host:port or tls://host:port address"},
      {"http://127.0.0.1:9", ProtocolRequest::Tcp{},
       "transport failure: http://127.0.0.1:9/ is not a tcp://host:port or tls://host:port address"},
      {tcp(*echo_), ProtocolRequest::Tcp{{MessageTemplate{"odd", Encoding::hex, "abc", {}}}},
       "transport failure: message odd: not hex: "},
      {"udp://127.0.0.1", ProtocolRequest::Udp{}, "transport failure: udp://127.0.0.1 is not a udp://host:port address"},
      {fmt::format("udp://127.0.0.1:{}", udp_port_),
       ProtocolRequest::Udp{{text(std::string(65508, 'u'))}, 100},
       "transport failure: a UDP datagram carries at most 65507 bytes"},
  };
  for (const Case& c : cases) {
    auto reply = send(c.url, c.protocol);
    ASSERT_FALSE(reply.has_value()) << c.url;
    // Compares only the beginning, since some messages go on with the parser's own detail.
    EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message() << " / " << c.error;
  }
}

TEST_F(RawExchange, UdpEchoesDatagramsUpToTheirLimit) {
  // The peer may not have bound its socket yet, and a datagram sent before that is lost without
  // being sent again.
  ASSERT_TRUE(udp_ready());
  // Exactly the limit, the counterpart of the 65508 bytes refused in the test above.
  ProtocolRequest::Udp udp{{text(std::string(65507, 'u'))}, 500};
  auto reply = send(fmt::format("udp://127.0.0.1:{}", udp_port_), udp);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->response.protocol, api_core::http::message::WireProtocol::udp);
  EXPECT_EQ(reply->value->at("bytes"), 65507);
  EXPECT_EQ(reply->value->at("messages"), 1);
  EXPECT_EQ(reply->value->at("protocol"), "UDP");
}

TEST_F(RawExchange, SilentUdpPeerGivesNoMessagesAfterTheTimeout) {
  // A bound socket that never answers (a closed port would answer with an ICMP refusal).
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  // The port is left at zero, so the kernel picks a free one at bind; getsockname() then tells
  // which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ProtocolRequest::Udp udp{{text("anyone?")}, 200};
  auto reply = send(fmt::format("udp://127.0.0.1:{}", ntohs(address.sin_port)), udp);
  ::close(silent);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  // Running out of time is not an error for UDP, as the protocol promises no answer. The count is
  // 0, unlike an empty TCP reply, which counts as 1.
  EXPECT_EQ(reply->value->at("messages"), 0);
  EXPECT_EQ(reply->value->at("bytes"), 0);
}

TEST_F(RawExchange, TlsAddressShakesHandsWithTheOptionsTrust) {
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed";
  // The server is declared last and so is destroyed first, before the directory with its
  // certificates and log is removed.
  loopback::TempDir dir;
  loopback::Certificates certs(dir);
  loopback::SServer server(dir, {"-cert", certs.path("server.pem"), "-key", certs.path("server.key")});
  ASSERT_TRUE(server.running()) << loopback::read_file(dir / "s_server.log");
  const std::string url = fmt::format("tls://127.0.0.1:{}", server.port());
  api_engine::transport::ConnectionOptions trusting;
  // The test certificates come from their own CA, which the system doesn't trust, so it has to be
  // given with the connection options.
  trusting.tls.ca = certs.pem_certificates("ca.pem");
  // The HTTP text is sent as plain bytes of a TCP message. The status line that comes back proves
  // that data passes both ways through TLS.
  auto reply = send(url, ProtocolRequest::Tcp{{text("GET / HTTP/1.0\r\n\r\n")}},
                    std::chrono::milliseconds(400), trusting);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_TRUE(body_of(*reply).starts_with("HTTP/1.0 200 ok")) << body_of(*reply);
  // Without the CA the handshake fails, as a transport failure around the TLS failure.
  auto refused = send(url, ProtocolRequest::Tcp{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("transport failure: TLS failure: ")) << refused.error().message();
}

// Runs whole requests through the pipeline to show that they reach the dispatch. TCP completes
// against the echo peer; the other protocols are told apart by an error that only their own
// exchange would give, so they need no servers.
TEST_F(RawExchange, ThePipelineHandsProtocolRequestsToTheDispatch) {
  api_engine::pipeline::Pipeline pipeline;
  // The ordinary transport is a fake, so a reply from the real echo peer can only have come
  // through the protocol dispatch.
  pipeline.transport = std::make_shared<api_engine::testing::FakeTransport>();
  auto dispatch = std::make_shared<api_protocols::dispatch::Protocols>();
  dispatch->quiet_period = std::chrono::milliseconds(300);
  pipeline.protocols = dispatch;
  api_core::vars::store::MemorySecretSource secrets;

  // This local hides the fixture's send() for the rest of the test.
  auto send = api_engine::testing::get(tcp(*echo_));
  send.protocol = ProtocolRequest::Tcp{{text("through")}};
  auto outcome = api_engine::testing::run_send(pipeline, std::move(send), secrets);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->body.to_text(), "through");
  EXPECT_EQ(outcome->response->protocol, api_core::http::message::WireProtocol::tcp);
  // The protocol's own result travels beside the response, in protocol_value.
  EXPECT_EQ(outcome->protocol_value->at("protocol"), "TCP");

  // gRPC has its exchange: an address of another scheme is refused before any connection.
  auto grpc = api_engine::testing::get("ws://127.0.0.1:1/");
  grpc.protocol = ProtocolRequest::Grpc{};
  auto refused = api_engine::testing::run_send(pipeline, std::move(grpc), secrets);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("a gRPC address is http:// or https://, not ws://"), std::string::npos)
      << refused.error().message();
  // gRPC-Web without descriptors is refused before the server is contacted.
  auto web = api_engine::testing::get("http://127.0.0.1:1/");
  ProtocolRequest::Grpc web_grpc;
  // The web variant can't ask a server for its descriptors, so leaving out the proto files is an
  // error by itself.
  web_grpc.web = true;
  web.protocol = web_grpc;
  auto unsupported = api_engine::testing::run_send(pipeline, std::move(web), secrets);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(), "transport failure: gRPC-Web has no reflection; name the proto files");
  // GraphQL has its exchange: an empty document is refused before anything is sent.
  auto graphql = api_engine::testing::get("http://127.0.0.1:1/");
  graphql.protocol = ProtocolRequest::GraphQl{};
  auto empty = api_engine::testing::run_send(pipeline, std::move(graphql), secrets);
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("the operation is not valid: 1:1: Syntax Error: Unexpected <EOF>."),
            std::string::npos)
      << empty.error().message();
  // MQTT has its exchange: it tries the broker.
  auto mqtt = api_engine::testing::get("mqtt://127.0.0.1:1");
  mqtt.protocol = ProtocolRequest::Mqtt{};
  auto unreachable = api_engine::testing::run_send(pipeline, std::move(mqtt), secrets);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().message().starts_with("transport failure: the connection failed: 127.0.0.1:1"))
      << unreachable.error().message();
  // SOAP has its exchange: it reads the WSDL it names first.
  auto soap = api_engine::testing::get("http://127.0.0.1:1/");
  // The path does not exist, so the file error appears before the address is used.
  soap.protocol = ProtocolRequest::Soap{"/nonexistent/service.wsdl", "Op", {}, {}, {}};
  auto unread = api_engine::testing::run_send(pipeline, std::move(soap), secrets);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().message(),
            "transport failure: /nonexistent/service.wsdl: No such file or directory");
}

// Needs no peer, so it is a plain TEST and runs without socat. Each invalid byte becomes one
// U+FFFD in the body, while the value gives null for text and keeps the exact bytes in hex.
TEST(RawReply, NonUtf8BytesShowAsReplacementCharacters) {
  const std::vector<std::uint8_t> bytes{0xFF, 0xFE};
  auto reply = api_protocols::dispatch::raw_reply(bytes, 1);
  EXPECT_EQ(reply.response.body.to_text(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // The value has no protocol key at this stage, unlike that of a complete exchange.
  EXPECT_EQ(*reply.value, nlohmann::json::parse(R"({"bytes":2,"hex":"fffe","messages":1,"text":null})"));
}

TEST(RawRecord, DataEntryWithHexOfTheFirst4096Bytes) {
  auto t = api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::tcp, "tcp://h:1",
                                                  api_core::time::OffsetDateTime::now_utc());
  std::vector<std::uint8_t> big(5000, 'a');
  api_protocols::raw::record(t, api_core::protocol::Direction::sent, big);
  const std::vector<std::uint8_t> binary{0x00, 0xFF};
  api_protocols::raw::record(t, api_core::protocol::Direction::received, binary);
  const auto& first = std::get<api_core::protocol::Message>(t.entries[0]);
  EXPECT_EQ(first.kind, "data");
  // Two hex digits per byte for the first 4096 bytes make 8192. The length entry and the payload
  // still cover all 5000 bytes.
  EXPECT_EQ(first.meta.at("hex").size(), 8192u);
  EXPECT_EQ(first.meta.at("length"), "5000");
  EXPECT_EQ(first.payload, api_core::protocol::Payload::text(std::string(5000, 'a')));
  const auto& second = std::get<api_core::protocol::Message>(t.entries[1]);
  // 00 FF is not valid UTF-8, so the payload is stored as binary, with the hex beside it for
  // display.
  EXPECT_EQ(second.payload, api_core::protocol::Payload::binary({0x00, 0xFF}));
  EXPECT_EQ(second.meta.at("hex"), "00ff");
}

}  // namespace
