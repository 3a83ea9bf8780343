// The MQTT session connector against a scripted broker the suite starts, for what a real broker
// never does: the CONNECT's user name picks how the broker opens and what it sends after the
// first SUBACK, and the topic of a message the session publishes picks how it is acknowledged.
// Time-bound cases (keep alive, an acknowledgement that never comes) run on the test clock.

#include <gtest/gtest.h>

#include <thread>

#include "api_app/connectors/mqtt.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::MqttSubscription;
using api_core::protocol::MqttVersion;
using api_core::protocol::Payload;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

// Speaks 3.1.1 or 5.0 as the CONNECT asks. Prints "got {topic}" for every PUBLISH and "ping {n}"
// for every PINGREQ it reads, so a test can tell when a packet reached it.
constexpr std::string_view broker_script = R"PY(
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
    return first >> 4, first & 0x0F, read_exact(c, length)

def read_varint(body, i):
    n, shift = 0, 0
    while True:
        b = body[i]; i += 1
        n |= (b & 0x7F) << shift; shift += 7
        if not b & 0x80:
            return n, i

def connect_fields(body):
    i = 2 + struct.unpack(">H", body[:2])[0]
    level, flags = body[i], body[i + 1]
    keep = struct.unpack(">H", body[i + 2:i + 4])[0]
    i += 4
    properties = b""
    if level == 5:
        n, i = read_varint(body, i)
        properties = body[i:i + n]
        i += n
    size = struct.unpack(">H", body[i:i + 2])[0]
    client = body[i + 2:i + 2 + size].decode()
    i += 2 + size
    will = ""
    if flags & 0x04:
        if level == 5:
            n, i = read_varint(body, i)
            i += n
        size = struct.unpack(">H", body[i:i + 2])[0]
        will = body[i + 2:i + 2 + size].decode() + f" qos {(flags >> 3) & 3} retain {(flags >> 5) & 1}"
        i += 2 + size
        i += 2 + struct.unpack(">H", body[i:i + 2])[0]
    who = ""
    if flags & 0x80:
        who = body[i + 2:i + 2 + struct.unpack(">H", body[i:i + 2])[0]].decode()
    say(f"connect {client}: level {level} clean {(flags >> 1) & 1} keep {keep} will {will or '-'} "
        f"properties {properties.hex() or '-'}")
    return level == 5, who

def say(line):
    print(line, flush=True)

pings = 0
lock = threading.Lock()

class Session:
    def __init__(self, c, v5, who):
        self.c, self.v5, self.who = c, v5, who

    def props(self, data=b""):
        return varint(len(data)) + data if self.v5 else b""

    def ack(self, first, pid, code=0):
        if self.v5 and code:
            return packet(first, struct.pack(">H", pid) + bytes([code]) + self.props())
        return packet(first, struct.pack(">H", pid))

    def publish(self, topic, payload, qos=0, pid=None, properties=b""):
        body = text(topic) + (struct.pack(">H", pid) if qos else b"") + self.props(properties) + payload
        self.c.sendall(packet(0x30 | (qos << 1), body))

    def until(self, kind):
        while True:
            k, _, body = read_packet(self.c)
            if k == kind:
                return body

    def suback(self, body, codes=None):
        pid = body[:2]
        i = 2
        if self.v5:
            n, i = read_varint(body, i)
            i += n
        asked = []
        while i < len(body):
            size = struct.unpack(">H", body[i:i + 2])[0]
            asked.append(body[i + 2 + size] & 0x03)
            i += 3 + size
        if codes is None:
            codes = asked
        self.c.sendall(packet(0x90, pid + self.props() + bytes(codes)))

    def after_suback(self):
        alias = lambda n: b"\x23" + struct.pack(">H", n)
        who = self.who
        if who == "alias":
            self.publish("long/topic", b"a", properties=alias(3))
            self.publish("", b"b", properties=alias(3))
        elif who == "unknown-alias":
            self.publish("", b"b", properties=alias(9))
        elif who == "dup":
            self.publish("twice", b"x", 2, 7)
            self.publish("twice", b"x", 2, 7)
            self.until(5)
            self.until(5)
            self.c.sendall(self.ack(0x62, 7))
            self.until(7)
            # Released, the identifier is free for a new message.
            self.publish("twice", b"again", 2, 7)
            self.until(5)
            self.c.sendall(self.ack(0x62, 7))
            self.until(7)
        elif who == "props":
            self.publish("p", b"hi", 1, 3, b"\x01\x01" + b"\x03" + text("text/plain") +
                         b"\x09" + struct.pack(">H", 2) + b"\xab\x01" +
                         b"\x26" + text("retain") + text("maybe") + b"\x26" + text("") + text("skipped"))
        elif who == "disconnect":
            self.c.sendall(packet(0xE0, bytes([0x8B]) + self.props(b"\x1f" + text("bye"))))
            raise EOFError
        elif who == "closes":
            raise EOFError
        elif who == "burst":
            # Many small messages in one write: most are read without waiting for the socket.
            self.c.sendall(b"".join(packet(0x30, text("b") + self.props() + str(i).encode()) for i in range(300)))

    def serve(self):
        global pings
        subscribed = False
        while True:
            kind, flags, body = read_packet(self.c)
            if kind == 8:
                if self.who == "count":
                    self.suback(body, [0])
                elif self.who == "deny":
                    self.suback(body, [0x87])
                else:
                    if self.who == "early" and not subscribed:
                        self.publish("early", b"1")
                    self.suback(body)
                    if not subscribed:
                        subscribed = True
                        if self.who == "early":
                            self.publish("late", b"2")
                        self.after_suback()
            elif kind == 3:
                qos = (flags >> 1) & 3
                size = struct.unpack(">H", body[:2])[0]
                topic = body[2:2 + size].decode()
                pid = struct.unpack(">H", body[2 + size:4 + size])[0] if qos else 0
                say("got " + topic)
                if qos == 0 or topic == "ignore":
                    continue
                if topic == "meanwhile":
                    self.publish("meanwhile", b"m")
                if topic == "wrong":
                    self.c.sendall(self.ack(0x50, pid))
                    continue
                code = 0x87 if topic == "refuse" else 0
                self.c.sendall(self.ack(0x40 if qos == 1 else 0x50, pid, code))
            elif kind == 6:
                self.c.sendall(self.ack(0x70, struct.unpack(">H", body[:2])[0]))
            elif kind == 10:
                self.c.sendall(packet(0xB0, body[:2] + self.props() + (b"\x00" if self.v5 else b"")))
            elif kind == 12:
                with lock:
                    pings += 1
                    n = pings
                say(f"ping {n}")
                if self.who != "mute":
                    self.c.sendall(packet(0xD0, b""))
                self.publish("pinged", str(n).encode())
            elif kind == 14:
                return

def serve(c):
    try:
        _, _, body = read_packet(c)
        v5, who = connect_fields(body)
        s = Session(c, v5, who)
        if who == "refuse":
            if v5:
                c.sendall(packet(0x20, bytes([0, 0x86]) + s.props(b"\x1f" + text("go away"))))
            else:
                c.sendall(packet(0x20, bytes([0, 5])))
            return
        if who == "no-connack":
            c.sendall(packet(0x90, b"\x00\x01" + s.props() + b"\x00"))
            return
        if who == "gone-first":
            c.sendall(packet(0xE0, bytes([0x89]) + s.props()))
            return
        if who == "closes-first":
            return
        keep = b"\x13" + struct.pack(">H", 10) if who == "keep10" else b""
        c.sendall(packet(0x20, bytes([0, 0]) + s.props(keep)))
        s.serve()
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

// One broker process serves the suite, with a thread per connection, while each test gets its own
// runtime. All connections print to the same log, so a test that looks there uses a topic or
// client id of its own to find its line.
class MqttScriptedBroker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The script needs nothing beyond Python's standard library, so the interpreter is all that is
    // looked for. If it is absent the broker stays null and SetUp skips the tests.
    if (!std::filesystem::exists("/usr/bin/python3")) return;
    dir_ = new loopback::TempDir();
    // Ownership passes to the static pointer until TearDownTestSuite deletes it. The port is set
    // by the same call, and url() depends on it.
    broker_ = session_peers::start_python(*dir_, "broker", broker_script, port_).release();
  }
  static void TearDownTestSuite() {
    // The process is ended before the directory with its log is removed. Both deletes do nothing
    // when the suite was skipped.
    delete broker_;
    broker_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    // If the script failed to start, its log is the place where Python's error would be, so it is
    // printed with the failure.
    ASSERT_NE(broker_, nullptr) << loopback::read_file(*dir_ / "broker.log");
  }

  // The part before the @ becomes the user name of the CONNECT, which is what the broker branches
  // on. A name it has no branch for, such as plain, gets a broker that simply acknowledges.
  static std::string url(std::string_view who) { return fmt::format("mqtt://{}@127.0.0.1:{}", who, port_); }

  // By default the request asks for one filter at QoS 0 and a keep alive of 0, which turns pings
  // off. Tests that count packets or move a clock rely on that, or state their own value. Passing
  // an empty list asks for no subscription at all.
  static ProtocolRequest::Mqtt request(MqttVersion version, std::vector<MqttSubscription> subscriptions = {{"t", 0}},
                                       std::uint32_t keep_alive = 0) {
    ProtocolRequest::Mqtt mqtt;
    mqtt.version = version;
    mqtt.clean_start = true;
    mqtt.keep_alive = keep_alive;
    mqtt.subscriptions = std::move(subscriptions);
    return mqtt;
  }

  // Blocks until the session is open or has failed. A test clock goes in through the locals and is
  // then in force for the connecting task.
  ConnectResult open(std::string target, ProtocolRequest::Mqtt request, api_runtime::LocalsPtr locals = nullptr) {
    Opening opening{std::move(request), std::move(target), {}, {}, nullptr};
    // This shared pointer stays in scope until block_on returns, so the connector outlives the
    // connect call. What the test keeps afterwards is the result with its inbound stream and its
    // outlet.
    auto connector = std::make_shared<api_app::connectors::MqttSession>();
    auto connecting = connector->connect(std::move(opening));
    auto joined = runtime_.block_on(std::move(connecting), std::move(locals));
    // The outer result tells whether the work finished at all. It is turned into a plain failure
    // so that callers look at one kind of error.
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  // Reduces the three ways a command can go to one string: it did not finish, it was accepted, or
  // it was turned down with a text. A test then compares a single value.
  std::string answer(api_runtime::Future<api_app::sessions::Reply> op) {
    auto joined = runtime_.block_on(std::move(op));
    if (!joined) return "did not finish";
    return *joined ? "ok" : joined->error();
  }

  // Until the broker printed `line` (true), or ten seconds passed.
  static bool broker_said(std::string_view line) {
    // Uses the real clock on purpose, also in tests whose session runs on a test clock: the broker
    // is a separate process and works in real time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const auto log = loopback::read_file(*dir_ / "broker.log");
      // The newline pins the end of the line, so "ping 1" is not found in "ping 10" and a
      // half-written line does not count.
      if (log.find(fmt::format("{}\n", line)) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* broker_ = nullptr;
  static inline std::uint16_t port_ = 0;
  api_runtime::Runtime runtime_{2};
};

TEST_F(MqttScriptedBroker, OpensOnlyWhenConnackAndSubackAnswerWhatWasAsked) {
  struct Case {
    std::string who;
    MqttVersion version;
    // True when the error is not the Failed alternative. The cause in such a row is not compared.
    bool invalid;
    Cause cause;
    std::string message;
  };
  // For 5.0 the broker's refusal has the code 0x86 and the reason string "go away", and the
  // message shows the meaning of the code, the string and the code in that order. The 3.1.1
  // refusal has just its return code 5. In the no-connack case a SUBACK is the first packet to
  // come back, which no client may take for an answer to its CONNECT.
  const Case cases[] = {
      {"refuse", MqttVersion::v5_0, false, Cause::refused,
       "the broker refused the connection: bad user name or password: go away (0x86)"},
      {"refuse", MqttVersion::v3_1_1, false, Cause::refused, "the broker refused the connection: not authorized (0x05)"},
      {"no-connack", MqttVersion::v5_0, true, Cause::other, "SUBACK arrived while waiting for CONNACK"},
      {"gone-first", MqttVersion::v5_0, false, Cause::other, "the broker disconnected: server busy (0x89)"},
      {"closes-first", MqttVersion::v3_1_1, false, Cause::other,
       "the connection closed: the broker closed the connection"},
      {"count", MqttVersion::v5_0, true, Cause::other,
       "the broker broke the protocol: 2 filters were sent and 1 codes came back"},
      {"count", MqttVersion::v3_1_1, true, Cause::other,
       "the broker broke the protocol: 2 filters were sent and 1 codes came back"},
      {"deny", MqttVersion::v5_0, true, Cause::other, "the broker refused the subscription to a: not authorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.who, c.version == MqttVersion::v5_0 ? "5.0" : "3.1.1"));
    // The count case needs two filters, because the broker answers with a single code and the
    // mismatch of 2 to 1 is the point. The other cases ask for a alone, the name that the refusal
    // in the deny case quotes.
    const std::vector<MqttSubscription> subscriptions =
        c.who == "count" ? std::vector<MqttSubscription>{{"a", 0}, {"b", 1}} : std::vector<MqttSubscription>{{"a", 1}};
    auto opened = open(url(c.who), request(c.version, subscriptions));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
    // Null means the other alternative, so the cause is read only after this has been checked.
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
    EXPECT_EQ(failed == nullptr, c.invalid);
    if (failed != nullptr) {
      EXPECT_EQ(failed->cause, c.cause);
    }
  }
}

TEST_F(MqttScriptedBroker, ConnectCarriesTheRequestsSettingsAndPropertiesOnlyInFive) {
  // The same settings go out in both versions. The log line must then differ in the level, 4 or 5,
  // and in the properties, which 3.1.1 has no field for and for which the broker prints a dash.
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    const bool v5 = version == MqttVersion::v5_0;
    SCOPED_TRACE(v5 ? "5.0" : "3.1.1");
    auto mqtt = request(version, {}, 45);
    // The id tells the two connections apart in the shared log. With one id for both, the line
    // from the first round could be mistaken for that of the second.
    mqtt.client_id = v5 ? "five" : "three";
    mqtt.clean_start = false;
    // Topic, payload, QoS and retain. The broker reads the last two back out of the connect flags,
    // which gives "w/gone qos 1 retain 1" in its line.
    mqtt.will = api_core::protocol::MqttWill{"w/gone", "bye", 1, true};
    mqtt.properties.session_expiry = 120;
    // The name a occurs twice with different values. MQTT 5 allows that and keeps the order, so a
    // client that stored these in a map by name would lose one and fail here.
    mqtt.properties.user_properties = {{"a", "b"}, {"a", "c"}};
    auto c = open(url("plain"), mqtt);
    ASSERT_TRUE(c) << c.error().message();
    // Session Expiry Interval 120, then the user properties in their order.
    EXPECT_TRUE(broker_said(fmt::format("connect {}: level {} clean 0 keep 45 will w/gone qos 1 retain 1 properties {}",
                                        mqtt.client_id, v5 ? 5 : 4,
                                        v5 ? "11000000782600016100016226000161000163" : "-")))
        << loopback::read_file(*dir_ / "broker.log");
    auto closing = c->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  }
}

TEST_F(MqttScriptedBroker, DeliversWhatTheBrokerSendsOrEndsWithWhyItStopped) {
  struct Case {
    std::string who;
    // What the inbound stream must yield, in order. A last entry of "end" marks a session that
    // stops by itself; without it the session must still be open afterwards.
    std::vector<std::string> lines;
  };
  // In the alias case the broker binds alias 3 to long/topic and then sends a message with the
  // alias alone, so the client has to fill in the topic. In the props case the user property named
  // retain takes the place of the packet's own flag, which was false, and the property with the
  // value "skipped" does not appear. The dup case uses identifier 7 three times and must yield two
  // messages.
  const Case cases[] = {
      // A message before the SUBACK is kept and delivered ahead of later ones.
      {"early",
       {"publish: 1 [qos=0] [retain=false] [topic=early]", "publish: 2 [qos=0] [retain=false] [topic=late]"}},
      {"alias",
       {"publish: a [qos=0] [retain=false] [topic=long/topic]", "publish: b [qos=0] [retain=false] [topic=long/topic]"}},
      // Sent twice before its release: delivered once; released, the identifier carries a new one.
      {"dup",
       {"publish: x [qos=2] [retain=false] [topic=twice]", "publish: again [qos=2] [retain=false] [topic=twice]"}},
      {"props",
       {"publish: hi [content type=text/plain] [correlation data=ab01] [payload format indicator=1] [qos=1] "
        "[retain=maybe] [topic=p]"}},
      {"unknown-alias",
       {"closed: The connection stopped: the broker broke the protocol: topic alias 9 was never set.", "end"}},
      {"disconnect",
       {"closed: The connection stopped: the broker disconnected: server shutting down: bye (0x8b).", "end"}},
      {"closes", {"closed: The connection stopped: the connection closed: the broker closed the connection.", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto opened = open(url(c.who), request(MqttVersion::v5_0));
    ASSERT_TRUE(opened) << opened.error().message();
    for (const auto& line : c.lines) EXPECT_EQ(next_line(runtime_, opened->inbound), line);
    // A session that is still open must stay silent for 300 ms, which is how a second delivery of
    // the dup message would be noticed. The client then closes it, and the stream ends without a
    // closed line.
    if (c.lines.back() != "end") {
      EXPECT_EQ(next_line(runtime_, opened->inbound, std::chrono::milliseconds(300)), "nothing");
      auto closing = opened->outlet->close();
      ASSERT_TRUE(runtime_.block_on(std::move(closing)));
      EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
    }
  }
}

// The broker writes 300 small messages in one go after the SUBACK. A session that drained its
// buffer before it looked at its commands would leave the publish waiting, and one that dropped or
// reordered anything would fail in the loop.
TEST_F(MqttScriptedBroker, DeliversABurstInOrderWhileACommandStillGetsItsTurn) {
  auto c = open(url("burst"), request(MqttVersion::v5_0));
  ASSERT_TRUE(c) << c.error().message();
  // Reading the first message proves that the burst has begun to arrive before the publish is
  // given.
  EXPECT_EQ(next_line(runtime_, c->inbound), "publish: 0 [qos=0] [retain=false] [topic=b]");
  // Given while most of the burst waits in the client's buffer.
  EXPECT_EQ(answer(c->outlet->publish("during", Payload::text("m"), 0, false)), "ok");
  // At QoS 0 there is no acknowledgement, so "ok" does not show that the packet arrived. The
  // broker's log does.
  EXPECT_TRUE(broker_said("got during"));
  // Starts at 1 because message 0 was read above. The check inside is fatal, so one lost message
  // stops the test instead of failing for every number after it.
  for (int i = 1; i < 300; ++i)
    ASSERT_EQ(next_line(runtime_, c->inbound), fmt::format("publish: {} [qos=0] [retain=false] [topic=b]", i));
  // After the 300 messages there must be no more, which rules out that one was delivered twice.
  EXPECT_EQ(next_line(runtime_, c->inbound, std::chrono::milliseconds(300)), "nothing");
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
}

// Commands given together reach a session waiting for bytes: each ends that wait in turn, and the
// message the broker sends before each acknowledgement is delivered once, none lost on the way.
TEST_F(MqttScriptedBroker, ServesCommandsGivenTogetherWhileItWaitsAndLosesNoMessage) {
  auto c = open(url("plain"), request(MqttVersion::v5_0));
  ASSERT_TRUE(c) << c.error().message();
  constexpr int kCommands = 20;
  // The publishes are spawned and not awaited one by one, so that many are under way at the same
  // time. Going through answer() would block on each and let the session finish it before the next
  // was given.
  std::vector<api_runtime::Task<api_app::sessions::Reply>> publishing;
  for (int i = 0; i < kCommands; ++i) {
    // Alternates between 1 and 2: i = 0 gives QoS 1, i = 1 gives QoS 2, and so on, ten of each.
    // Both the single PUBACK and the longer exchange of PUBREC, PUBREL and PUBCOMP thus get
    // interrupted by other commands.
    const auto qos = static_cast<std::uint8_t>(1 + i % 2);
    publishing.push_back(
        runtime_.spawn(c->outlet->publish("meanwhile", Payload::text("m"), qos, false)));
  }
  for (auto& p : publishing) {
    auto answered = p.wait_blocking();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered ? "ok" : answered->error(), "ok");
  }
  // The broker sends one message for each publish it reads on this topic, so 20 are due. They are
  // alike, so it is their number that is checked. None was read while the commands ran, which
  // means the session had to keep them until now.
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_EQ(next_line(runtime_, c->inbound),
              "publish: m [qos=0] [retain=false] [topic=meanwhile]")
        << i;
  }
  // A further message here would mean that one was delivered twice.
  EXPECT_EQ(next_line(runtime_, c->inbound, std::chrono::milliseconds(300)), "nothing");
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
}

// All publishes of a version go through one session, so each later row also shows that the rows
// before it left the session open and in step with the broker.
TEST_F(MqttScriptedBroker, AnswersEachPublishByItsOwnAcknowledgementAndStaysOpen) {
  for (const auto version : {MqttVersion::v3_1_1, MqttVersion::v5_0}) {
    SCOPED_TRACE(version == MqttVersion::v5_0 ? "5.0" : "3.1.1");
    auto c = open(url("plain"), request(version));
    ASSERT_TRUE(c) << c.error().message();
    struct Case {
      std::string topic;
      std::uint8_t qos;
      std::string answer;
    };
    const bool v5 = version == MqttVersion::v5_0;
    // For the topic refuse the broker answers with the code 0x87 in 5.0; its 3.1.1 packets hold
    // the identifier alone, and the same publish comes out as accepted. For wrong it answers a QoS
    // 1 publish with a PUBREC. That ends the one command with an error, and the two publishes
    // after it must still work.
    const Case cases[] = {
        // 3.1.1 acknowledgements carry no reason code, so nothing is refused there.
        {"refuse", 1, v5 ? "the request is not valid: the broker refused the message: not authorized" : "ok"},
        {"refuse", 2, v5 ? "the request is not valid: the broker refused the message: not authorized" : "ok"},
        {"wrong", 1, "the broker broke the protocol: PUBREC arrived while waiting for PUBACK"},
        {"fine", 2, "ok"},
        {"fine", 0, "ok"},
    };
    for (const auto& p : cases) {
      SCOPED_TRACE(fmt::format("{} {}", p.topic, p.qos));
      EXPECT_EQ(answer(c->outlet->publish(p.topic, Payload::text("m"), p.qos, false)), p.answer);
    }
    // A message that arrives while the PUBACK is awaited is delivered once the publish is answered.
    EXPECT_EQ(answer(c->outlet->publish("meanwhile", Payload::text("m"), 1, false)), "ok");
    // The broker sends this message before it acknowledges the publish, so the session reads it
    // while looking for a PUBACK and has to set it aside rather than take it for a wrong answer.
    EXPECT_EQ(next_line(runtime_, c->inbound), "publish: m [qos=0] [retain=false] [topic=meanwhile]");
    // The filter t is the one that request() subscribes to by default. The UNSUBACK has a reason
    // code in 5.0 and none in 3.1.1, and both must count as success.
    EXPECT_EQ(answer(c->outlet->unsubscribe({"t"})), "ok");
    auto closing = c->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
    EXPECT_EQ(next_line(runtime_, c->inbound), "end");
  }
}

TEST_F(MqttScriptedBroker, AnAcknowledgementThatNeverComesAnswersAfterThirtySeconds) {
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The clock is bound when the session is opened. The publish below is spawned without one, so
  // the test relies on the session to measure the wait.
  auto c = open(url("plain"), request(MqttVersion::v5_0), api_runtime::CLOCK.bind(clock));
  ASSERT_TRUE(c) << c.error().message();
  // Spawned because it cannot finish until the test moves the clock; blocking on it here would
  // never get to that step.
  auto publishing = runtime_.spawn(c->outlet->publish("ignore", Payload::text("m"), 1, false));
  // Once the broker has the message the task waits for its PUBACK, on the clock.
  ASSERT_TRUE(broker_said("got ignore"));
  // Time moved before the session sleeps would not count towards its limit, so the test makes sure
  // of a sleeper first. A limit that began only after the 29 seconds would not be reached by the
  // one second that follows.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::seconds(29));
  // One second before the limit nothing may have reached the inbound stream, neither a message nor
  // a closing line. The 200 ms are real time, given to the session to react to the moved clock.
  EXPECT_EQ(next_line(runtime_, c->inbound, std::chrono::milliseconds(200)), "nothing");
  // 29 and 1 make exactly 30 seconds, so the limit must take effect when it is reached and not a
  // moment later.
  clock->advance(std::chrono::seconds(1));
  auto answered = publishing.wait_blocking();
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered ? "ok" : answered->error(), "no PUBACK arrived in time");
  // The session stays open.
  EXPECT_EQ(answer(c->outlet->publish("fine", Payload::text("m"), 1, false)), "ok");
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
}

TEST_F(MqttScriptedBroker, PingsWhenTheKeepAliveHasPassedSinceTheLastPacketWritten) {
  struct Step {
    int advance;  // seconds of the test clock
    // Publishes before the clock moves, so that the keep alive starts again from the time reached
    // so far.
    bool publish_first = false;
    // Whether a ping must go out by the end of the advance. The broker answers a PINGREQ with a
    // message on the topic pinged, which makes it visible in the inbound stream.
    bool pinged = false;
  };
  struct Case {
    std::string name;
    std::string who;
    std::uint32_t keep_alive;
    std::vector<Step> steps;
  };
  // The first case in running time: nothing at 29 s, a ping at 30, nothing at 50. There a publish
  // goes out, so at 70 there is still no ping although 40 s have passed since the last one, and at
  // 80, 30 s after the publish, it comes. In the keep10 case the broker's CONNACK names 10 s,
  // which replaces the 30 asked for: nothing at 9, a ping at 10.
  const Case cases[] = {
      {"every 30 s, later after a publish", "plain", 30,
       {{29}, {1, false, true}, {20}, {20, true}, {10, false, true}}},
      // A broker that stops answering PINGREQ is not given up on: pings keep going out.
      {"without PINGRESP", "mute", 30, {{30, false, true}, {30, false, true}}},
      {"the broker's keep alive", "keep10", 30, {{9}, {1, false, true}}},
      {"keep alive 0", "plain", 0, {{100}, {100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<api_runtime::TestClock>();
    // No filter is subscribed to, so apart from the answers to pings nothing is expected in the
    // stream. Every case has its own clock and session, while the steps of a case add up on the
    // same ones.
    auto opened = open(url(c.who), request(MqttVersion::v5_0, {}, c.keep_alive), api_runtime::CLOCK.bind(clock));
    ASSERT_TRUE(opened) << opened.error().message();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.advance);
      if (step.publish_first) {
        // QoS 0 writes one packet and waits for no answer, so the keep alive is moved by that
        // packet alone.
        EXPECT_EQ(answer(opened->outlet->publish("fine", Payload::text("m"), 0, false)), "ok");
      }
      // The session must be asleep before time moves, or the step would be lost on it. This is
      // asked for with keep alive 0 as well, where the session still has to be found waiting on
      // the clock.
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      clock->advance(std::chrono::seconds(step.advance));
      if (step.pinged) {
        // The payload is the broker's count of pings over all its connections, so its value
        // depends on what ran before. The start and the end of the line are compared and the
        // number is left open.
        const auto line = next_line(runtime_, opened->inbound);
        EXPECT_TRUE(line.starts_with("publish: ") && line.ends_with(" [qos=0] [retain=false] [topic=pinged]")) << line;
      } else {
        // The clock has already moved, so a ping that was wrongly due would go out at once; 200 ms
        // of real time leave room for the broker's message to come back.
        EXPECT_EQ(next_line(runtime_, opened->inbound, std::chrono::milliseconds(200)), "nothing");
      }
    }
    auto closing = opened->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
    EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
  }
}

}  // namespace
