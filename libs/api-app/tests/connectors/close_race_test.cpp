// Every session kind against a real peer, with a command handed to the outlet at each moment
// around the session's end: just before the close, racing it, once the close was acknowledged, and
// once the inbound stream has ended. Each must answer within a bound, and once the session is gone
// with its closed text. The runtime and the test thread share one CPU: a busy single core is where
// a command accepted by a task that is ending shows as one that never answers.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/graphql.hpp"
#include "api_app/connectors/grpc.hpp"
#include "api_app/connectors/mqtt.hpp"
#include "api_app/connectors/raw.hpp"
#include "api_app/connectors/sse.hpp"
#include "api_app/connectors/stop.hpp"
#include "api_app/connectors/websocket.hpp"
#include "api_core/base64.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
namespace loopback = api_engine::loopback;
namespace sessions = api_app::sessions;
namespace connectors = api_app::connectors;
using api_core::protocol::ProtocolRequest;
using namespace std::chrono_literals;

// What every command must answer within, however loaded the core is.
constexpr auto kAnswerBound = 10s;

// A path given by the build; the folder holds protos/echo/echo.proto and echo_server.py.
const fs::path kGrpcData = QUENLADE_GRPC_TEST_DATA;

// A WebSocket echo on "/echo" and a graphql-transport-ws server on "/graphql" that acknowledges,
// takes the subscription and then only waits.
constexpr std::string_view ws_script = R"PY(
import asyncio, json, sys, websockets

async def handler(ws, path):
    if path == "/graphql":
        await ws.recv()
        await ws.send(json.dumps({"type": "connection_ack"}))
        await ws.recv()
        await ws.wait_closed()
        return
    async for message in ws:
        await ws.send(message)

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]),
                                subprotocols=["graphql-transport-ws"], ping_interval=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

// An event stream that sends one event and then stays open.
constexpr std::string_view sse_script = R"PY(
import socket, sys, threading, time
def answer(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk: return
        data += chunk
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: a\n\n")
    c.settimeout(60)
    try:
        while c.recv(4096): pass
    except OSError:
        pass
    c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
while True:
    c, _ = s.accept()
    threading.Thread(target=answer, args=(c,), daemon=True).start()
)PY";

// The four moments, from the loosest to the strictest: only at after_end must every kind refuse
// the command.
enum class When { before_close, racing_close, after_close_acknowledged, after_end };

// No default label, so a compiler that checks enum switches can point out a moment added without a
// name.
const char* name_of(When when) {
  switch (when) {
    case When::before_close: return "just before the close";
    case When::racing_close: return "racing the close";
    case When::after_close_acknowledged: return "once the close was acknowledged";
    case When::after_end: return "once the session ended";
  }
  return "?";
}

// One session kind: how to open it, and the command the test hands it.
struct Kind {
  // Must equal one of the parameter values at the end of the file, since the test finds its kind
  // by this name.
  std::string name;
  std::shared_ptr<const sessions::Connector> connector;
  // A function and not a value, because connect() consumes the opening and each round needs a new
  // one.
  std::function<sessions::Opening()> opening;
  std::function<api_runtime::Future<sessions::Reply>(sessions::Outlet&)> command;
  // The exact text a command must fail with once the session is gone.
  std::string closed_text;
  // Receive-only sessions refuse every command with their closed text, open or not.
  bool refuses_always = false;
};

// The text is taken by value, so the payload owns it and does not depend on the caller's string
// while the send is pending.
api_runtime::Future<sessions::Reply> send_text(sessions::Outlet& outlet, std::string text) {
  return outlet.send(api_core::protocol::TextPayload{std::move(text)});
}

// The peers are started once and shared by all the kinds; the runtime and the one-CPU limit are
// made anew for each test.
class CloseRace : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new loopback::TempDir();
    // free_port() can't reserve the port it returns, so another process may take it before the
    // peer binds. Up to three attempts are made, each with a new port, and the loop stops at the
    // first peer that listens.
    for (int attempt = 0; attempt < 3 && !tcp_; ++attempt) {
      tcp_port_ = loopback::free_port();
      auto child = std::make_unique<loopback::Child>(
          std::vector<std::string>{"/usr/bin/socat", fmt::format("TCP4-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", tcp_port_),
                                   "PIPE"},
          *dir_ / "socat.log");
      // The static raw pointer owns the process from here on, until TearDownTestSuite deletes it.
      // A child that never listened stays in the unique_ptr and goes with it.
      if (loopback::wait_until_listening(*child, tcp_port_)) tcp_ = child.release();
    }
    udp_port_ = loopback::free_port();
    // With `fork` a child handles each datagram and PIPE sends it back to its sender, so one peer
    // serves all rounds.
    udp_ = new loopback::Child({"/usr/bin/socat", fmt::format("UDP4-RECVFROM:{},bind=127.0.0.1,reuseaddr,fork", udp_port_),
                                "PIPE"},
                               *dir_ / "udp.log");
    // Without the Python module ws_ stays null, and SetUp then fails naming the package. The
    // websocket and graphql kinds both use this peer.
    if (session_peers::have_python_websockets())
      ws_ = session_peers::start_python(*dir_, "ws", ws_script, ws_port_).release();
    sse_ = session_peers::start_python(*dir_, "sse", sse_script, sse_port_).release();
    for (int attempt = 0; attempt < 3 && !broker_; ++attempt) {
      mqtt_port_ = loopback::free_port();
      // Written again on each attempt because the port is part of the configuration.
      loopback::write_file(*dir_ / "mosquitto.conf",
                           fmt::format("user root\npersistence false\nlog_dest stderr\nlistener {} 127.0.0.1\n"
                                       "allow_anonymous true\n",
                                       mqtt_port_));
      auto child = std::make_unique<loopback::Child>(
          std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (*dir_ / "mosquitto.conf").string()}, *dir_ / "mosquitto.log");
      if (loopback::wait_until_listening(*child, mqtt_port_)) broker_ = child.release();
    }
    // The imports are included so that the descriptor set is complete by itself. It is used twice:
    // the echo server gets its path, and kinds() puts its bytes in the request.
    const std::string made = fmt::format("/usr/bin/protoc -I '{}' --include_imports --descriptor_set_out='{}' echo/echo.proto",
                                         (kGrpcData / "protos").string(), (*dir_ / "echo.pb").string());
    // If protoc fails, grpc_ stays null and SetUp reports it.
    if (std::system(made.c_str()) == 0)
      grpc_ = loopback::start_python(*dir_, "grpc_echo", loopback::read_file(kGrpcData / "echo_server.py"), grpc_port_,
                                     {(*dir_ / "echo.pb").string()})
                  .release();
  }
  static void TearDownTestSuite() {
    // Pointers to the static members, so that the loop can delete each peer and clear the member
    // too; deleting a null one does nothing. The peers go before the directory, which holds their
    // logs and configuration.
    for (loopback::Child** peer : {&tcp_, &udp_, &ws_, &sse_, &broker_, &grpc_}) {
      delete *peer;
      *peer = nullptr;
    }
    delete dir_;
    dir_ = nullptr;
  }

  // A peer missing here fails the test for every kind, not only for the kind that uses it. The
  // asserts also guard against running rounds on a null peer.
  void SetUp() override {
    ASSERT_NE(tcp_, nullptr) << loopback::read_file(*dir_ / "socat.log");
    ASSERT_NE(ws_, nullptr) << "python3-websockets";
    ASSERT_NE(sse_, nullptr) << loopback::read_file(*dir_ / "sse.log");
    ASSERT_NE(broker_, nullptr) << loopback::read_file(*dir_ / "mosquitto.log");
    ASSERT_NE(grpc_, nullptr) << loopback::read_file(*dir_ / "grpc_echo.log");
    // The test thread first, so that the runtime's threads, made next, take its one CPU.
    ASSERT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
    // A set with just the CPU this thread is on now, which is certain to be one it may use.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    runtime_.emplace(2);
  }
  void TearDown() override {
    // The runtime goes first, while the limit still holds. Then the old mask is put back; without
    // that the next test would save the one-CPU mask as the original.
    runtime_.reset();
    sched_setaffinity(0, sizeof before_, &before_);
  }

  static sessions::Opening opening(ProtocolRequest request, std::string target) {
    return sessions::Opening{std::move(request), std::move(target), {}, {}, nullptr};
  }

  // Reads echo.pb, so it can only be called once the suite's set-up has made that file. The
  // openings read the static ports when they are called, not when the list is built.
  static std::vector<Kind> kinds() {
    ProtocolRequest::GraphQl subscription;
    subscription.query = "subscription { tick }";
    ProtocolRequest::Mqtt mqtt;
    mqtt.version = api_core::protocol::MqttVersion::v5_0;
    mqtt.clean_start = true;
    ProtocolRequest::Grpc grpc;
    grpc.service = "echo.Echo";
    grpc.method = "Chat";
    grpc.descriptor_set = api_core::protocol::GrpcDescriptorSet{
        "echo.pb", api_core::base64::encode(loopback::read_file(*dir_ / "echo.pb"))};
    // The inner lambda keeps its own copy of the text and hands out another on each call, so one
    // Kind serves all the rounds.
    auto text = [](std::string t) {
      return [t](sessions::Outlet& outlet) { return send_text(outlet, t); };
    };
    const std::string closed(connectors::kConnectionClosed);
    return {
        {"tcp", std::make_shared<connectors::TcpSession>(),
         [] { return opening(ProtocolRequest::Tcp{}, fmt::format("tcp://127.0.0.1:{}", tcp_port_)); }, text("ping"),
         closed},
        {"udp", std::make_shared<connectors::UdpSession>(),
         [] { return opening(ProtocolRequest::Udp{}, fmt::format("udp://127.0.0.1:{}", udp_port_)); }, text("ping"),
         closed},
        {"websocket", std::make_shared<connectors::WebSocketSession>(),
         [] { return opening(ProtocolRequest::WebSocket{}, fmt::format("ws://127.0.0.1:{}/echo", ws_port_)); },
         text("ping"), closed},
        {"sse", std::make_shared<connectors::SseStream>(),
         [] { return opening(ProtocolRequest::Sse{}, fmt::format("http://127.0.0.1:{}/events", sse_port_)); },
         text("ping"), std::string(connectors::kEventStreamRefusal), true},
        {"graphql", std::make_shared<connectors::GraphQlSubscription>(),
         [subscription] {
           return opening(subscription, fmt::format("ws://127.0.0.1:{}/graphql", ws_port_));
         },
         text("ping"), std::string(connectors::kSubscriptionRefusal), true},
        {"mqtt", std::make_shared<connectors::MqttSession>(),
         [mqtt] { return opening(mqtt, fmt::format("mqtt://127.0.0.1:{}", mqtt_port_)); },
         [](sessions::Outlet& outlet) {
           // MQTT's command goes through publish() and names a topic, where the other kinds send a
           // plain text payload.
           return outlet.publish("race/t", api_core::protocol::TextPayload{"ping"}, 1, false);
         },
         closed},
        {"grpc", std::make_shared<connectors::GrpcSession>(dir_->path()),
         [grpc] { return opening(grpc, fmt::format("http://127.0.0.1:{}", grpc_port_)); }, text(R"({"text": "hi"})"),
         std::string(connectors::kCallEnded)},
    };
  }

  // The command's answer: "ok", its error text, or "no answer" past the bound.
  static api_runtime::Future<std::string> answer_of(api_runtime::Future<sessions::Reply> command) {
    // Two layers: the outer one is empty when the bound passed, the inner one is the command's own
    // reply or error. A command that never answers thus becomes a text the test can compare, not a
    // hang.
    auto answered = co_await api_runtime::timeout(kAnswerBound, std::move(command));
    if (!answered) co_return std::string("no answer within the bound");
    co_return *answered ? std::string("ok") : answered->error();
  }

  // Opens a session, hands it the command at `when` and closes it; the command's answer.
  std::string round(const Kind& kind, When when) {
    auto opened = runtime_->block_on(kind.connector->connect(kind.opening()));
    // The outer layer says whether the runtime delivered a result at all, the inner one whether
    // the connector opened the session. Either failure returns a text that matches no expected
    // answer, so the test fails with the reason.
    if (!opened || !*opened) return "did not open: " + (opened ? opened->error().message() : std::string("?"));
    // Moved into a local because the outlet reference points into it and must stay valid until the
    // command and the close have both finished.
    sessions::Connected connected = std::move(**opened);
    sessions::Outlet& outlet = *connected.outlet;

    // Kept in a named variable: the coroutine reaches `outlet` through this lambda object, so the
    // object has to outlive a close that was spawned.
    auto close = [&outlet]() -> api_runtime::Future<void> { co_await outlet.close(); };
    std::string answer;
    switch (when) {
      case When::before_close: {
        // Spawned, not awaited: the command is in the runtime's hands when the close begins, but
        // may not have run yet.
        auto command = runtime_->spawn(answer_of(kind.command(outlet)));
        (void)runtime_->block_on(close());
        answer = command.wait_blocking().value_or("the command's task failed");
        break;
      }
      case When::racing_close: {
        // Both are spawned, the close first, and neither is waited for until both are under way,
        // so their order is left to the scheduler.
        auto closing = runtime_->spawn(close());
        auto command = runtime_->spawn(answer_of(kind.command(outlet)));
        (void)closing.wait_blocking();
        answer = command.wait_blocking().value_or("the command's task failed");
        break;
      }
      // The command is only created after close() has returned. The session's task may still be
      // winding down, which is why "ok" is accepted here as well.
      case When::after_close_acknowledged:
        (void)runtime_->block_on(close());
        answer = runtime_->block_on(answer_of(kind.command(outlet))).value_or("the command's task failed");
        break;
      case When::after_end: {
        (void)runtime_->block_on(close());
        std::string line;
        // Reads past whatever was still queued, such as the event stream's single event, until the
        // stream reports its end. A failed or silent stream stops the loop early, and 100 lines is
        // the limit for one that keeps talking.
        for (int i = 0; i < 100 && line != "end" && line != "did not finish" && line != "nothing"; ++i)
          line = session_peers::next_line(*runtime_, connected.inbound);
        if (line != "end") return "the inbound stream did not end: " + line;
        answer = runtime_->block_on(answer_of(kind.command(outlet))).value_or("the command's task failed");
        break;
      }
    }
    return answer;
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* tcp_ = nullptr;
  static inline std::uint16_t tcp_port_ = 0;
  static inline loopback::Child* udp_ = nullptr;
  static inline std::uint16_t udp_port_ = 0;
  static inline loopback::Child* ws_ = nullptr;
  static inline std::uint16_t ws_port_ = 0;
  static inline loopback::Child* sse_ = nullptr;
  static inline std::uint16_t sse_port_ = 0;
  static inline loopback::Child* broker_ = nullptr;
  static inline std::uint16_t mqtt_port_ = 0;
  static inline loopback::Child* grpc_ = nullptr;
  static inline std::uint16_t grpc_port_ = 0;
  cpu_set_t before_{};
  // Optional so that it can be built after the test thread is limited to one CPU, and destroyed
  // before the limit is lifted.
  std::optional<api_runtime::Runtime> runtime_;
};

TEST_P(CloseRace, AnswersACommandAtEveryMomentAroundTheEnd) {
  // Four moments of ten rounds make 40 sessions for each kind, since a race need not show on the
  // first try.
  constexpr int kRounds = 10;
  const When moments[] = {When::before_close, When::racing_close, When::after_close_acknowledged, When::after_end};
  const auto all = kinds();
  const auto kind = std::find_if(all.begin(), all.end(), [](const Kind& k) { return k.name == GetParam(); });
  ASSERT_NE(kind, all.end());
  for (When when : moments) {
    for (int i = 0; i < kRounds; ++i) {
      SCOPED_TRACE(fmt::format("a command {}, round {}", name_of(when), i));
      const std::string answer = round(*kind, when);
      // The strict case: an "ok" is wrong here. A tcp command racing the close may answer "ok",
      // but after the end it must give the closed text, while sse must refuse at all four moments.
      if (kind->refuses_always || when == When::after_end) {
        EXPECT_EQ(answer, kind->closed_text);
      } else {
        // Until the session is gone the command may still go out; it never fails otherwise.
        EXPECT_TRUE(answer == "ok" || answer == kind->closed_text) << answer;
      }
      // Stops at the first failure. If each of the 40 rounds ran into the ten-second bound, the
      // test would go on for nearly seven minutes.
      if (HasFailure()) return;
    }
  }
}

// Each name selects an entry of kinds() and also ends the test's name, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EverySessionKind, CloseRace,
                         ::testing::Values("tcp", "udp", "websocket", "sse", "graphql", "mqtt", "grpc"),
                         [](const auto& info) { return info.param; });

}  // namespace QUENLADE_FILE_ID
