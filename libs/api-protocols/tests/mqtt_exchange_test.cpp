// The one-shot MQTT exchange through the dispatch, against a mosquitto broker the suite starts
// with its own configuration: an open listener, one with a password file, a TLS listener with
// certificates made for the run, and a python3-websockets relay in front of the open listener
// for MQTT over WebSocket (Debian's broker has no WebSocket listener).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/mqtt/connection.hpp"
#include "api_protocols/raw.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_core::protocol::Encoding;
using api_core::protocol::MessageTemplate;
using api_core::protocol::MqttSubscription;
using api_core::protocol::MqttVersion;
using api_core::protocol::ProtocolRequest;
using Result = std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>;

constexpr std::string_view relay_script = R"PY(
import asyncio, sys, websockets

async def handler(ws, path=None):
    path = path if path is not None else ws.path
    if path == "/text":
        await ws.send("hello")
        await asyncio.sleep(2)
        return
    reader, writer = await asyncio.open_connection("127.0.0.1", int(sys.argv[2]))
    async def up():
        async for message in ws:
            writer.write(message)
            await writer.drain()
    async def down():
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await ws.send(data)
    tasks = [asyncio.ensure_future(up()), asyncio.ensure_future(down())]
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    for t in tasks:
        t.cancel()
    writer.close()

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), subprotocols=["mqtt"], compression=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

// A 5.0 peer whose behaviour the CONNECT's user name picks, for what a real broker never does.
constexpr std::string_view scripted_script = R"PY(
import socket, struct, sys, threading

def varint(n):
    out = b""
    while True:
        b = n % 128
        n //= 128
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out

def packet(first, body):
    return bytes([first]) + varint(len(body)) + body

def text(s):
    b = s.encode()
    return struct.pack(">H", len(b)) + b

def props(data=b""):
    return varint(len(data)) + data

def publish(topic, payload, qos=0, pid=None, properties=b""):
    body = text(topic) + (struct.pack(">H", pid) if qos else b"") + props(properties) + payload
    return packet(0x30 | (qos << 1), body)

def read_exact(c, n):
    data = b""
    while len(data) < n:
        chunk = c.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data

def read_packet(c):
    first = read_exact(c, 1)[0]
    length, shift = 0, 0
    while True:
        b = read_exact(c, 1)[0]
        length |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    return first >> 4, read_exact(c, length)

def username(body):
    i = 2 + struct.unpack(">H", body[:2])[0]
    flags = body[i + 1]
    i += 4
    n, shift = 0, 0
    while True:
        b = body[i]; i += 1
        n |= (b & 0x7F) << shift; shift += 7
        if not b & 0x80:
            break
    i += n
    i += 2 + struct.unpack(">H", body[i:i + 2])[0]
    if not flags & 0x80:
        return ""
    return body[i + 2:i + 2 + struct.unpack(">H", body[i:i + 2])[0]].decode()

def until(c, kind):
    while True:
        k, body = read_packet(c)
        if k == kind:
            return body

def serve(c):
    try:
        kind, body = read_packet(c)
        who = username(body)
        if who == "refuse":
            c.sendall(packet(0x20, bytes([0, 0x86]) + props(b"\x1f" + text("go away"))))
            return
        keep = b"\x13" + struct.pack(">H", 1) if who == "ping" else b""
        c.sendall(packet(0x20, bytes([0, 0]) + props(keep)))
        if who == "silent":
            # Never acknowledges; answers each PINGREQ with a message the client can show.
            while True:
                kind, _ = read_packet(c)
                if kind == 12:
                    c.sendall(publish("pinged", b"1"))
        if who == "puback":
            until(c, 3)
            c.sendall(packet(0x40, struct.pack(">H", 1) + bytes([0x87]) + props()))
            until(c, 14)
            return
        sub = until(c, 8)
        sid = sub[:2]
        if who == "count":
            c.sendall(packet(0x90, sid + props() + bytes([0, 1])))
        elif who == "early":
            c.sendall(publish("early", b"1"))
            c.sendall(packet(0x90, sid + props() + bytes([0])))
            c.sendall(publish("late", b"2"))
        elif who == "dup":
            c.sendall(packet(0x90, sid + props() + bytes([0])))
            c.sendall(publish("twice", b"x", 2, 7))
            c.sendall(publish("twice", b"x", 2, 7))
            until(c, 5)
            until(c, 5)
            c.sendall(packet(0x62, struct.pack(">H", 7)))
            until(c, 7)
            c.sendall(publish("released", b"yes"))
        elif who == "alias":
            c.sendall(packet(0x90, sid + props() + bytes([0])))
            c.sendall(publish("long/topic", b"a", properties=b"\x23" + struct.pack(">H", 3)))
            c.sendall(publish("", b"b", properties=b"\x23" + struct.pack(">H", 3)))
        elif who == "unknown-alias":
            c.sendall(packet(0x90, sid + props() + bytes([0])))
            c.sendall(publish("", b"b", properties=b"\x23" + struct.pack(">H", 9)))
        elif who == "disconnect":
            c.sendall(packet(0xE0, bytes([0x8B]) + props(b"\x1f" + text("bye"))))
        elif who == "ping":
            until(c, 12)
            c.sendall(packet(0xD0, b""))
            c.sendall(packet(0x90, sid + props() + bytes([1])))
        elif who == "closes":
            return

        until(c, 14)
    except (EOFError, OSError):
        pass
    finally:
        c.close()

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

bool have_mosquitto() {
  return std::filesystem::exists("/usr/sbin/mosquitto") &&
         std::filesystem::exists("/usr/bin/mosquitto_passwd");
}
bool have_websockets() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::filesystem::exists("/usr/lib/python3/dist-packages/websockets");
}

// A connection to a peer that never acknowledges: what the awaited SUBACK's wait gives, and the
// topic of the message the peer sends for each PINGREQ it saw.
boost::asio::awaitable<std::vector<std::string>> silent_session(std::uint16_t port,
                                                                std::chrono::seconds keep_alive) {
  namespace mqtt = api_protocols::mqtt;
  namespace packet = api_protocols::mqtt::packet;
  api_engine::transport::Outbound outbound;
  outbound.url = *api_core::url::Url::parse(fmt::format("mqtt://127.0.0.1:{}", port));
  outbound.method = "GET";
  auto opened = co_await api_engine::transport::connect(outbound);
  if (!opened) co_return std::vector<std::string>{opened.error().message()};
  mqtt::Connection link(std::move(opened->stream), true);
  link.wait_timeout = std::chrono::milliseconds(1600);
  link.set_keep_alive(keep_alive);
  packet::Connect hello;
  hello.version = packet::Version::V5;
  hello.username = "silent";
  const packet::Packet connect = hello;
  auto sent = co_await link.send(connect);
  if (!sent) co_return std::vector<std::string>{sent.error().message()};
  const std::function<bool(const packet::Packet&)> is_connack = [](const packet::Packet& p) {
    return std::holds_alternative<packet::ConnAck>(p);
  };
  auto connack = co_await link.expect("CONNACK", is_connack);
  if (!connack) co_return std::vector<std::string>{connack.error().message()};
  const std::function<bool(const packet::Packet&)> is_suback = [](const packet::Packet& p) {
    return std::holds_alternative<packet::SubAck>(p);
  };
  auto suback = co_await link.expect("SUBACK", is_suback);
  std::vector<std::string> seen{suback ? std::string("SUBACK") : suback.error().message()};
  while (auto m = link.take()) seen.push_back(m->topic);
  co_return seen;
}

class MqttExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_mosquitto()) return;
    dir_ = new loopback::TempDir();
    certs_ = new loopback::Certificates(*dir_);
    // A name and a password that only percent-encoding lets a URL carry.
    loopback::run(fmt::format("/usr/bin/mosquitto_passwd -c -b {} 'us@er' 'p:a/ss@' 2>&1",
                              (*dir_ / "passwd").string()));
    for (int attempt = 0; attempt < 3 && !broker_; ++attempt) {
      open_ = loopback::free_port();
      auth_ = loopback::free_port();
      tls_ = loopback::free_port();
      loopback::write_file(
          *dir_ / "mosquitto.conf",
          fmt::format("user root\nper_listener_settings true\npersistence false\nlog_dest stderr\n"
                      "listener {} 127.0.0.1\nallow_anonymous true\n"
                      "listener {} 127.0.0.1\nallow_anonymous false\npassword_file {}\n"
                      "listener {} 127.0.0.1\nallow_anonymous true\ncertfile {}\nkeyfile {}\n",
                      open_, auth_, (*dir_ / "passwd").string(), tls_, certs_->path("server.pem"),
                      certs_->path("server.key")));
      auto* child =
          new loopback::Child({"/usr/sbin/mosquitto", "-c", (*dir_ / "mosquitto.conf").string()},
                              *dir_ / "mosquitto.log");
      if (loopback::wait_until_listening(*child, open_) &&
          loopback::wait_until_listening(*child, auth_) &&
          loopback::wait_until_listening(*child, tls_)) {
        broker_ = child;
      } else {
        delete child;
      }
    }
    loopback::write_file(*dir_ / "scripted.py", scripted_script);
    for (int attempt = 0; attempt < 3 && !scripted_; ++attempt) {
      scripted_port_ = loopback::free_port();
      auto* child = new loopback::Child(
          {"/usr/bin/python3", (*dir_ / "scripted.py").string(), std::to_string(scripted_port_)},
          *dir_ / "scripted.log");
      if (loopback::wait_until_listening(*child, scripted_port_))
        scripted_ = child;
      else
        delete child;
    }
    if (!broker_ || !have_websockets()) return;
    loopback::write_file(*dir_ / "relay.py", relay_script);
    for (int attempt = 0; attempt < 3 && !relay_; ++attempt) {
      relay_port_ = loopback::free_port();
      auto* child = new loopback::Child({"/usr/bin/python3", (*dir_ / "relay.py").string(),
                                         std::to_string(relay_port_), std::to_string(open_)},
                                        *dir_ / "relay.log");
      if (loopback::wait_until_listening(*child, relay_port_))
        relay_ = child;
      else
        delete child;
    }
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
    delete scripted_;
    scripted_ = nullptr;
    delete broker_;
    broker_ = nullptr;
    delete certs_;
    certs_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!have_mosquitto()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_NE(broker_, nullptr) << loopback::read_file(*dir_ / "mosquitto.log");
  }

  Result send(const std::string& url, ProtocolRequest::Mqtt mqtt,
              api_engine::transport::ConnectionOptions options = {}) {
    api_protocols::dispatch::Protocols protocols;
    protocols.quiet_period = std::chrono::milliseconds(400);
    api_core::http::message::Request request;
    request.url = url;
    auto body = protocols.send(request, std::move(mqtt), std::move(options));
    auto joined = runtime_.block_on(std::move(body));
    if (!joined)
      return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }
  static std::string open_url(std::string_view path = "") {
    return fmt::format("mqtt://127.0.0.1:{}{}", open_, path);
  }

  static MessageTemplate text(std::string body) {
    return MessageTemplate{"m", Encoding::text, std::move(body), {}};
  }
  static ProtocolRequest::Mqtt request(MqttVersion version,
                                       std::vector<MqttSubscription> subscriptions,
                                       std::optional<std::string> topic, std::uint8_t qos,
                                       std::vector<MessageTemplate> messages = {}) {
    ProtocolRequest::Mqtt mqtt;
    mqtt.version = version;
    mqtt.subscriptions = std::move(subscriptions);
    mqtt.topic = std::move(topic);
    mqtt.qos = qos;
    mqtt.messages = std::move(messages);
    // The one-shot exchange ignores the session settings of the request.
    mqtt.client_id = "ignored";
    mqtt.clean_start = false;
    mqtt.keep_alive = 5;
    return mqtt;
  }

  api_runtime::Runtime runtime_{2};
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Certificates* certs_ = nullptr;
  static inline loopback::Child* broker_ = nullptr;
  static inline loopback::Child* relay_ = nullptr;
  static inline loopback::Child* scripted_ = nullptr;
  static inline std::uint16_t open_ = 0, auth_ = 0, tls_ = 0, relay_port_ = 0, scripted_port_ = 0;
};

TEST_F(MqttExchange, PublishesAtEveryQosAndReceivesItsOwnMessagesInBothVersions) {
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    for (std::uint8_t qos = 0; qos <= 2; ++qos) {
      SCOPED_TRACE(fmt::format("version {} qos {}", static_cast<int>(version), qos));
      const std::string topic = fmt::format("own/{}/{}", static_cast<int>(version), qos);
      auto reply = send(open_url(), request(version, {{"", 0}, {"  ", 0}, {topic, 2}}, topic, qos,
                                            {text("one"), text("two")}));
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      const auto& detail = *reply->value;
      EXPECT_EQ(detail.at("protocol"), "MQTT");
      EXPECT_EQ(detail.at("granted"), nlohmann::json::array({2}));
      EXPECT_EQ(detail.at("published"), nlohmann::json::array({0, 0}));
      const auto expected = nlohmann::json::array({{{"hex", "6f6e65"},
                                                    {"payload", "one"},
                                                    {"qos", qos},
                                                    {"retain", false},
                                                    {"topic", topic}},
                                                   {{"hex", "74776f"},
                                                    {"payload", "two"},
                                                    {"qos", qos},
                                                    {"retain", false},
                                                    {"topic", topic}}});
      EXPECT_EQ(detail.at("messages"), expected);
      EXPECT_EQ(reply->response.status, 200);
      EXPECT_EQ(reply->response.body.to_text(), expected.dump());
      EXPECT_EQ(reply->response.protocol, api_core::http::message::WireProtocol::mqtt);
    }
  }
}

TEST_F(MqttExchange, ReportsNoMatchingSubscribersAndRetainedMessages) {
  // A 5.0 broker answers a QoS 1 message nobody receives with 0x10, which is not a refusal.
  auto lonely = send(open_url(), request(MqttVersion::v5_0, {}, "nobody/here", 1, {text("x")}));
  ASSERT_TRUE(lonely.has_value()) << lonely.error().message();
  EXPECT_EQ(lonely->value->at("published"), nlohmann::json::array({16}));
  EXPECT_EQ(lonely->value->at("granted"), nlohmann::json::array());
  EXPECT_EQ(lonely->value->at("messages"), nlohmann::json::array());

  auto kept = request(MqttVersion::v3_1_1, {}, "kept/one", 1,
                      {MessageTemplate{"bin", Encoding::hex, "fffe", {}}});
  kept.retain = true;
  auto stored = send(open_url(), kept);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    auto later =
        send(open_url(), request(version, {{"kept/#", 1}}, std::nullopt, 0, {text("unsent")}));
    ASSERT_TRUE(later.has_value()) << later.error().message();
    EXPECT_EQ(later->value->at("published"), nlohmann::json::array());
    EXPECT_EQ(later->value->at("messages"), nlohmann::json::array({{{"hex", "fffe"},
                                                                    {"payload", nullptr},
                                                                    {"qos", 1},
                                                                    {"retain", true},
                                                                    {"topic", "kept/one"}}}));
  }
}

TEST_F(MqttExchange, SendsDecodedCredentialsAndReportsRefusals) {
  const std::string good = fmt::format("mqtt://us%40er:p%3Aa%2Fss%40@127.0.0.1:{}", auth_);
  const std::string bad = fmt::format("mqtt://us%40er:wrong@127.0.0.1:{}", auth_);
  const std::string anonymous = fmt::format("mqtt://127.0.0.1:{}", auth_);
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    SCOPED_TRACE(static_cast<int>(version));
    auto in = send(good, request(version, {{"a/#", 0}}, std::nullopt, 0));
    EXPECT_TRUE(in.has_value()) << in.error().message();
  }
  struct Case {
    std::string url;
    MqttVersion version;
    std::string text;
  };
  const Case cases[] = {
      {bad, MqttVersion::v3_1_1,
       "transport failure: the broker refused the connection: not authorized (0x05)"},
      {bad, MqttVersion::v5_0,
       "transport failure: the broker refused the connection: not authorized (0x87)"},
      {anonymous, MqttVersion::v5_0,
       "transport failure: the broker refused the connection: not authorized (0x87)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto refused = send(c.url, request(c.version, {}, std::nullopt, 0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.text);
  }
}

TEST_F(MqttExchange, FailsBeforeConnectingOnBadAddressesAndMessages) {
  struct Case {
    std::string url;
    ProtocolRequest::Mqtt mqtt;
    std::string text;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/", request(MqttVersion::v5_0, {}, std::nullopt, 0),
       "transport failure: the request is not valid: ftp:// is not an MQTT address; use mqtt, "
       "mqtts, ws or wss"},
      {"mqtt:opaque", request(MqttVersion::v5_0, {}, std::nullopt, 0),
       "transport failure: the request is not valid: mqtt:opaque cannot take a port"},
      {open_url(),
       request(MqttVersion::v5_0, {}, "t", 0, {MessageTemplate{"bad", Encoding::json, "{", {}}}),
       "transport failure: message bad: not JSON: "},
      {open_url(), request(MqttVersion::v3_1_1, {}, "a/+", 0, {text("x")}),
       "transport failure: the request is not valid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto failed = send(c.url, c.mqtt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with(c.text)) << failed.error().message();
  }
  // Without a port the plain schemes go to 1883 and the TLS ones to 8883.
  for (const auto& [url, port] : {std::pair{"mqtt://127.0.0.1", 1883},
                                  {"tcp://127.0.0.1", 1883},
                                  {"mqtts://127.0.0.1", 8883},
                                  {"ssl://127.0.0.1", 8883}}) {
    if (loopback::accepts_connections(static_cast<std::uint16_t>(port))) continue;
    auto failed = send(url, request(MqttVersion::v5_0, {}, std::nullopt, 0));
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message().find(fmt::format("127.0.0.1:{}", port)), std::string::npos)
        << failed.error().message();
  }
  // A relay that is not there.
  const std::uint16_t nobody = loopback::free_port();
  auto no_relay = send(fmt::format("ws://127.0.0.1:{}/", nobody),
                       request(MqttVersion::v5_0, {}, std::nullopt, 0));
  ASSERT_FALSE(no_relay.has_value());
  EXPECT_TRUE(no_relay.error().message().starts_with(
      fmt::format("transport failure: the connection failed: couldn't reach the server: "
                  "127.0.0.1:{} could not be reached",
                  nobody)))
      << no_relay.error().message();
  // A broker that is not there.
  auto unreachable = send(fmt::format("tcp://127.0.0.1:{}", loopback::free_port()),
                          request(MqttVersion::v5_0, {}, std::nullopt, 0));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(
      unreachable.error().message().starts_with("transport failure: the connection failed: "))
      << unreachable.error().message();
}

TEST_F(MqttExchange, HandlesWhatAScriptedBrokerSendsWhileAnotherPacketIsAwaited) {
  ASSERT_NE(scripted_, nullptr) << loopback::read_file(*dir_ / "scripted.log");
  const auto scripted = [](std::string_view who) {
    return fmt::format("mqtt://{}@127.0.0.1:{}", who, scripted_port_);
  };
  const auto message = [](std::string_view topic, std::string_view payload, int qos) {
    const std::string hex =
        api_protocols::raw::render(
            std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()))
            .first;
    return nlohmann::json{
        {"hex", hex}, {"payload", payload}, {"qos", qos}, {"retain", false}, {"topic", topic}};
  };
  struct Success {
    std::string who;
    nlohmann::json messages;
  };
  const Success successes[] = {
      // A message that comes before the SUBACK is queued and kept ahead of later ones.
      {"early", nlohmann::json::array({message("early", "1", 0), message("late", "2", 0)})},
      // Delivered twice before its release: acknowledged twice, collected once.
      {"dup", nlohmann::json::array({message("twice", "x", 2), message("released", "yes", 0)})},
      {"alias",
       nlohmann::json::array({message("long/topic", "a", 0), message("long/topic", "b", 0)})},
      // The broker holds the SUBACK back until a PINGREQ came, one second into the wait.
      {"ping", nlohmann::json::array()},
  };
  for (const auto& c : successes) {
    SCOPED_TRACE(c.who);
    auto reply = send(scripted(c.who), request(MqttVersion::v5_0, {{"t", 0}}, std::nullopt, 0));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->value->at("messages"), c.messages);
  }
  struct Failure {
    std::string who;
    std::string text;
    bool publishes = false;
  };
  const Failure failures[] = {
      {"refuse", "the broker refused the connection: bad user name or password: go away (0x86)"},
      {"count", "the broker broke the protocol: 1 filters were sent and 2 codes came back"},
      {"unknown-alias", "the broker broke the protocol: topic alias 9 was never set"},
      {"disconnect", "the broker disconnected: server shutting down: bye (0x8b)"},
      {"closes", "the connection closed: the broker closed the connection"},
      {"puback", "the request is not valid: the broker refused the message: not authorized", true},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.who);
    auto failed = send(scripted(c.who),
                       c.publishes ? request(MqttVersion::v5_0, {}, "t", 1, {text("m")})
                                   : request(MqttVersion::v5_0, {{"t", 0}}, std::nullopt, 0));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "transport failure: " + c.text);
  }
}

TEST_F(MqttExchange, AnAwaitedPacketTimesOutAndTheKeepAlivePingsMeanwhile) {
  ASSERT_NE(scripted_, nullptr) << loopback::read_file(*dir_ / "scripted.log");
  struct Case {
    std::chrono::seconds keep_alive;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {std::chrono::seconds(1), {"no SUBACK arrived in time", "pinged"}},
      // A keep alive of zero turns the pings off.
      {std::chrono::seconds(0), {"no SUBACK arrived in time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_alive.count());
    auto seen = runtime_.block_on(silent_session(scripted_port_, c.keep_alive));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, c.seen);
  }
}

TEST_F(MqttExchange, ListeningStopsAtAThousandMessages) {
  // A publisher that never pauses, so only the message bound ends the listening.
  loopback::Child flood({"/bin/sh", "-c",
                         fmt::format("while true; do seq 1 5000 | /usr/bin/mosquitto_pub -h "
                                     "127.0.0.1 -p {} -t flood/x -l; done",
                                     open_)},
                        *dir_ / "flood.log");
  auto reply = send(open_url(), request(MqttVersion::v5_0, {{"flood/x", 0}}, std::nullopt, 0));
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("messages").size(), 1000u);
}

TEST_F(MqttExchange, SpeaksOverTlsWithTheTrustedCertificate) {
  api_engine::transport::ConnectionOptions trusting;
  trusting.tls.ca = certs_->pem_certificates("ca.pem");
  for (const auto* scheme : {"mqtts", "ssl", "tls"}) {
    SCOPED_TRACE(scheme);
    auto reply =
        send(fmt::format("{}://127.0.0.1:{}", scheme, tls_),
             request(MqttVersion::v5_0, {{"secure/t", 1}}, "secure/t", 1, {text("s")}), trusting);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->value->at("messages").size(), 1u);
  }
  auto untrusted = send(fmt::format("mqtts://127.0.0.1:{}", tls_),
                        request(MqttVersion::v5_0, {}, std::nullopt, 0));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().message().starts_with("transport failure: the connection failed: "))
      << untrusted.error().message();
}

TEST_F(MqttExchange, SpeaksOverWebSocketThroughARelay) {
  if (!have_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
  ASSERT_NE(relay_, nullptr) << loopback::read_file(*dir_ / "relay.log");
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    auto reply = send(fmt::format("ws://127.0.0.1:{}/mqtt", relay_port_),
                      request(version, {{"over/ws", 2}}, "over/ws", 2, {text("w")}));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->value->at("published"), nlohmann::json::array({0}));
    EXPECT_EQ(reply->value->at("messages").size(), 1u);
  }
  auto text_message = send(fmt::format("ws://127.0.0.1:{}/text", relay_port_),
                           request(MqttVersion::v5_0, {}, std::nullopt, 0));
  ASSERT_FALSE(text_message.has_value());
  EXPECT_EQ(text_message.error().message(),
            "transport failure: the broker broke the protocol: a text WebSocket message; MQTT is "
            "carried in binary ones");
}

}  // namespace
