// The MQTT session connector against a mosquitto broker the suite starts: an open listener and
// one with a password file whose name and password only percent-encoding lets a URL carry.

#include <gtest/gtest.h>

#include "api_app/connectors/mqtt.hpp"
#include "api_protocols/mqtt/connection.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::Connected;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::MqttSubscription;
using api_core::protocol::MqttVersion;
using api_core::protocol::Payload;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

// MQTT over WebSocket in front of the open listener (Debian's broker has no WebSocket listener).
// On "/bye" it closes the WebSocket with 1000 "done" shortly after the broker's first answer.
constexpr std::string_view relay_script = R"PY(
import asyncio, sys, websockets

async def handler(ws, path):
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
            if path == "/bye":
                await asyncio.sleep(0.2)
                await ws.close(1000, "done")
                return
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

bool have_mosquitto() {
  return std::filesystem::exists("/usr/sbin/mosquitto") && std::filesystem::exists("/usr/bin/mosquitto_passwd");
}

class MqttSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_mosquitto()) return;
    dir_ = new loopback::TempDir();
    certs_ = new loopback::Certificates(*dir_);
    loopback::run(fmt::format("/usr/bin/mosquitto_passwd -c -b {} 'us@er' 'p:a/ss@' 2>&1", (*dir_ / "passwd").string()));
    for (int attempt = 0; attempt < 3 && !broker_; ++attempt) {
      open_ = loopback::free_port();
      auth_ = loopback::free_port();
      tls_ = loopback::free_port();
      loopback::write_file(*dir_ / "mosquitto.conf",
                           fmt::format("user root\nper_listener_settings true\npersistence false\nlog_dest stderr\n"
                                       "listener {} 127.0.0.1\nallow_anonymous true\n"
                                       "listener {} 127.0.0.1\nallow_anonymous false\npassword_file {}\n"
                                       "listener {} 127.0.0.1\nallow_anonymous true\ncertfile {}\nkeyfile {}\n",
                                       open_, auth_, (*dir_ / "passwd").string(), tls_, certs_->path("server.pem"),
                                       certs_->path("server.key")));
      auto* child = new loopback::Child({"/usr/sbin/mosquitto", "-c", (*dir_ / "mosquitto.conf").string()},
                                        *dir_ / "mosquitto.log");
      if (loopback::wait_until_listening(*child, open_) && loopback::wait_until_listening(*child, auth_) &&
          loopback::wait_until_listening(*child, tls_)) {
        broker_ = child;
      } else {
        delete child;
      }
    }
    if (broker_ && session_peers::have_python_websockets()) {
      relay_ = session_peers::start_python(*dir_, "relay", relay_script, relay_port_, {std::to_string(open_)}).release();
    }
  }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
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

  static ProtocolRequest::Mqtt request(MqttVersion version, std::vector<MqttSubscription> subscriptions = {}) {
    ProtocolRequest::Mqtt mqtt;
    mqtt.version = version;
    mqtt.clean_start = true;
    mqtt.subscriptions = std::move(subscriptions);
    return mqtt;
  }

  ConnectResult open(std::string target, ProtocolRequest request, api_engine::transport::ConnectionOptions options = {}) {
    Opening opening{std::move(request), std::move(target), {}, std::move(options), nullptr};
    auto connector = std::make_shared<api_app::connectors::MqttSession>();
    auto connecting = connector->connect(std::move(opening));
    auto joined = runtime_.block_on(std::move(connecting));
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  std::string answer(api_runtime::Future<api_app::sessions::Reply> op) {
    auto joined = runtime_.block_on(std::move(op));
    if (!joined) return "did not finish";
    return *joined ? "ok" : joined->error();
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Certificates* certs_ = nullptr;
  static inline std::uint16_t tls_ = 0;
  static inline loopback::Child* broker_ = nullptr;
  static inline std::uint16_t open_ = 0;
  static inline std::uint16_t auth_ = 0;
  static inline loopback::Child* relay_ = nullptr;
  static inline std::uint16_t relay_port_ = 0;
  api_runtime::Runtime runtime_{2};
};

TEST_F(MqttSession, PublishesAndReceivesAtEveryQosInBothVersions) {
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    SCOPED_TRACE(version == MqttVersion::v5_0 ? "5.0" : "3.1.1");
    // A filter with spaces around it and a blank one subscribe to the one trimmed filter.
    auto c = open(fmt::format("mqtt://127.0.0.1:{}", open_), request(version, {{" t/# ", 2}, {"  ", 0}}));
    ASSERT_TRUE(c) << c.error().message();
    for (const std::uint8_t qos : {0, 1, 2}) {
      EXPECT_EQ(answer(c->outlet->publish("t/a", Payload::text(fmt::format("q{}", qos)), qos, false)), "ok");
      EXPECT_EQ(next_line(runtime_, c->inbound),
                fmt::format("publish: q{} [qos={}] [retain=false] [topic=t/a]", qos, qos));
    }
    // A payload that is not UTF-8 arrives as bytes.
    EXPECT_EQ(answer(c->outlet->publish("t/b", Payload::binary({0xff, 0x01}), 0, false)), "ok");
    EXPECT_EQ(next_line(runtime_, c->inbound), "publish: ff01 [qos=0] [retain=false] [topic=t/b]");
    // Unsubscribed, nothing more arrives; then a new subscription brings messages again.
    EXPECT_EQ(answer(c->outlet->unsubscribe({" t/# ", ""})), "ok");
    EXPECT_EQ(answer(c->outlet->publish("t/a", Payload::text("gone"), 1, false)), "ok");
    EXPECT_EQ(next_line(runtime_, c->inbound, std::chrono::milliseconds(300)), "nothing");
    EXPECT_EQ(answer(c->outlet->subscribe({{"u", 1}})), "ok");
    EXPECT_EQ(answer(c->outlet->publish("u", Payload::text("back"), 1, false)), "ok");
    EXPECT_EQ(next_line(runtime_, c->inbound), "publish: back [qos=1] [retain=false] [topic=u]");
    auto closing = c->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
    EXPECT_EQ(next_line(runtime_, c->inbound), "end");
    EXPECT_EQ(answer(c->outlet->publish("u", Payload::text("late"), 0, false)), "the connection has closed");
  }
}

TEST_F(MqttSession, CarriesMqttInWebSocketMessages) {
  if (!session_peers::have_python_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
  ASSERT_NE(relay_, nullptr) << loopback::read_file(*dir_ / "relay.log");
  auto c = open(fmt::format("ws://127.0.0.1:{}/mqtt", relay_port_), request(MqttVersion::v5_0, {{"w", 1}}));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(answer(c->outlet->publish("w", Payload::text("over ws"), 1, false)), "ok");
  EXPECT_EQ(next_line(runtime_, c->inbound), "publish: over ws [qos=1] [retain=false] [topic=w]");
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
  // A WebSocket that the other side closes ends the session with its code and reason.
  auto bye = open(fmt::format("ws://127.0.0.1:{}/bye", relay_port_), request(MqttVersion::v5_0));
  ASSERT_TRUE(bye) << bye.error().message();
  EXPECT_EQ(next_line(runtime_, bye->inbound),
            "closed: The connection stopped: the connection closed: the WebSocket closed with 1000 done.");
}

TEST_F(MqttSession, SpeaksOverTlsToABrokerTheTestCaVouchesFor) {
  api_engine::transport::ConnectionOptions trusting;
  trusting.tls.ca = certs_->pem_certificates("ca.pem");
  for (const auto* scheme : {"mqtts", "tls", "ssl"}) {
    SCOPED_TRACE(scheme);
    auto c = open(fmt::format("{}://127.0.0.1:{}", scheme, tls_), request(MqttVersion::v5_0, {{"s/#", 2}}), trusting);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(answer(c->outlet->publish("s/a", Payload::text("sealed"), 2, false)), "ok");
    EXPECT_EQ(next_line(runtime_, c->inbound), "publish: sealed [qos=2] [retain=false] [topic=s/a]");
    auto closing = c->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
    EXPECT_EQ(next_line(runtime_, c->inbound), "end");
  }
  // Without the CA the broker's certificate is not trusted.
  auto untrusted = open(fmt::format("mqtts://127.0.0.1:{}", tls_), request(MqttVersion::v3_1_1));
  ASSERT_FALSE(untrusted);
  const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&untrusted.error());
  ASSERT_NE(failed, nullptr) << untrusted.error().message();
  EXPECT_EQ(failed->cause, Cause::tls) << failed->message;
  EXPECT_TRUE(failed->message.starts_with("the connection failed: ")) << failed->message;
}

TEST_F(MqttSession, RefusesWhatTheOutletCannotCarry) {
  auto c = open(fmt::format("mqtt://127.0.0.1:{}", open_), request(MqttVersion::v5_0));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(answer(c->outlet->send(Payload::text("x"))), "give an MQTT message its topic; send it from the composer");
  EXPECT_EQ(answer(c->outlet->subscribe({{"a", 3}})), "the subscription to a asks for QoS 3, which MQTT does not have");
  EXPECT_EQ(answer(c->outlet->subscribe({{"  ", 1}})), "ok");
  EXPECT_EQ(answer(c->outlet->publish("a/#", Payload::text("x"), 0, false)),
            "the request is not valid: a/# is a filter; a message is published to a topic without wildcards");
  EXPECT_EQ(answer(c->outlet->end_send()), "this protocol has no stream to end");
}

TEST_F(MqttSession, SendsPercentEncodedCredentialsDecoded) {
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    SCOPED_TRACE(version == MqttVersion::v5_0 ? "5.0" : "3.1.1");
    auto good = open(fmt::format("mqtt://us%40er:p%3Aa%2Fss%40@127.0.0.1:{}", auth_), request(version));
    ASSERT_TRUE(good) << good.error().message();
    auto closing = good->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
    auto bad = open(fmt::format("mqtt://us%40er:wrong@127.0.0.1:{}", auth_), request(version));
    ASSERT_FALSE(bad);
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&bad.error());
    ASSERT_NE(failed, nullptr) << bad.error().message();
    EXPECT_EQ(failed->cause, Cause::refused);
    EXPECT_EQ(failed->message, version == MqttVersion::v5_0
                                   ? "the broker refused the connection: not authorized (0x87)"
                                   : "the broker refused the connection: not authorized (0x05)");
  }
}

TEST_F(MqttSession, RefusesRequestsItCannotOpen) {
  struct Case {
    std::string target;
    ProtocolRequest request;
    bool invalid;
    std::string message;
  };
  auto kept = request(MqttVersion::v3_1_1);
  kept.clean_start = false;
  auto long_keep_alive = request(MqttVersion::v5_0);
  long_keep_alive.keep_alive = 65536;
  const Case cases[] = {
      {"ftp://127.0.0.1/", request(MqttVersion::v5_0), true,
       "ftp:// is not an MQTT address; use mqtt, mqtts, ws or wss"},
      {fmt::format("mqtt://127.0.0.1:{}", open_), kept, true, "3.1.1 needs a client id for a session that is kept"},
      {fmt::format("mqtt://127.0.0.1:{}", open_), long_keep_alive, true, "the keep alive is longer than 65535 seconds"},
      {fmt::format("mqtt://127.0.0.1:{}", open_), request(MqttVersion::v5_0, {{"a", 7}}), true,
       "the subscription to a asks for QoS 7, which MQTT does not have"},
      {fmt::format("mqtt://127.0.0.1:{}", open_), ProtocolRequest::Sse{}, true, "the request is not an MQTT request"},
      {fmt::format("mqtt://127.0.0.1:{}", loopback::free_port()), request(MqttVersion::v5_0), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto opened = open(c.target, c.request);
    ASSERT_FALSE(opened);
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
    EXPECT_EQ(failed == nullptr, c.invalid);
    if (failed != nullptr) {
      EXPECT_EQ(failed->cause, Cause::unreachable) << failed->message;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
  }
}

TEST_F(MqttSession, ShowsTheMessagesPropertiesInItsMeta) {
  api_protocols::mqtt::Message m;
  m.topic = "t";
  m.payload = {'h', 'i'};
  m.qos = 1;
  namespace packet = api_protocols::mqtt::packet;
  m.properties.items = {{3, packet::Str{"text/plain"}},
                        {9, packet::Bin{{0xab, 0x01}}},
                        {35, packet::U16{4}},
                        {38, packet::Pair{"retain", "maybe"}},
                        {38, packet::Pair{"", "skipped"}},
                        {11, packet::Varint{5}}};
  const auto shown = api_app::connectors::record_delivery(m);
  EXPECT_EQ(shown.kind, "publish");
  EXPECT_EQ(shown.payload, Payload::text("hi"));
  const std::map<std::string, std::string> meta{{"content type", "text/plain"}, {"correlation data", "ab01"},
                                                {"qos", "1"},
                                                {"retain", "maybe"},
                                                {"subscription identifier", "5"},
                                                {"topic", "t"}};
  EXPECT_EQ(shown.meta, meta);
}

}  // namespace
