// GraphQL subscriptions through session_open and session_close against a python3-websockets
// server speaking graphql-transport-ws: the App's registry opens them, their results and ends
// become session events, and refusals are answered with their cause.

#include <fmt/format.h>

#include "loopback_servers.hpp"
#include "python_servers.hpp"
#include "session_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace session_test;
namespace loopback = api_engine::loopback;

// The path picks the behaviour, after the client's first message has been read: `/refuse` closes
// with 4401, and other paths get the acknowledgement and then have their subscribe message read.
// `/results` sends the variables back under `got` and follows with an error message. A path
// without a branch, such as `/quiet`, is acknowledged and then hears nothing for ten seconds.
// `/nosub` differs earlier, in the handshake, where no subprotocol is selected.
constexpr std::string_view server_script = R"PY(
import asyncio, json, sys, websockets
from websockets.legacy.server import WebSocketServerProtocol

class Protocol(WebSocketServerProtocol):
    def select_subprotocol(self, client_subprotocols, server_subprotocols):
        return None if self.path == "/nosub" else super().select_subprotocol(client_subprotocols, server_subprotocols)

async def handler(ws, path):
    await ws.recv()
    if path == "/refuse":
        await ws.close(4401, "Unauthorized")
        return
    await ws.send(json.dumps({"type": "connection_ack"}))
    subscribe = json.loads(await ws.recv())
    if path == "/results":
        await ws.send(json.dumps({"id": "1", "type": "next", "payload": {"data": {"got": subscribe["payload"]["variables"]}}}))
        await ws.send(json.dumps({"id": "1", "type": "error", "payload": [{"message": "gone"}]}))
    await asyncio.sleep(10)

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), create_protocol=Protocol,
                                subprotocols=["graphql-transport-ws"], ping_interval=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

// The variables travel as JSON text, not as an object. The server's echo of `{"n":2}` in the
// results test shows that the text was parsed before it was sent on.
nlohmann::json subscription() {
  return {{"protocol", "graphql"}, {"query", "subscription ($n: Int) { tick(n: $n) }"}, {"variables", R"({"n": 2})"}};
}

class GraphQlSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves both pointers null, which the deletes in TearDownTestSuite accept,
    // and SetUp then skips each test.
    if (!loopback::have_python_websockets()) return;
    dir_ = new loopback::TempDir();
    // The fixture owns the child through a raw static pointer, so TearDownTestSuite has to delete
    // it. `port_` must be set by this call before `url()` is used.
    server_ = loopback::start_python(*dir_, "gql", server_script, port_).release();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its log.
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    if (!loopback::have_python_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
    // With the package installed, a null server means that it did not start, so this is a failure
    // showing the log and not a skip.
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "gql.log");
  }
  static std::string url(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port_, path); }


  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  SessionApp h;
};

TEST_F(GraphQlSessions, ResultsAndTheServersEndBecomeSessionEvents) {
  auto events = h.listen();
  auto answer = h.ok("session_open", open_args(url("/results"), subscription()));
  ASSERT_EQ(answer.value("outcome", ""), "opened") << answer.dump();
  // The error message yields two events: a received one with null data, then the close. The script
  // keeps its socket open after sending the error, so the session ends because of that message and
  // not because the connection dropped.
  EXPECT_EQ(until_closed(events), (std::vector<std::string>{
                                      "opened:" + url("/results"),
                                      R"(received:{"data":{"got":{"n":2}}})",
                                      R"(received:{"data":null,"errors":[{"extensions":null,"message":"gone","path":[]}]})",
                                      "closed:The server ended the subscription with an error.",
                                  }));
  EXPECT_EQ(h.history_rows(), 1U);
}

TEST_F(GraphQlSessions, ClosingStopsTheSubscriptionWithTheCommandsOwnReason) {
  // Listening starts before the open, so that the opened event is there to be read afterwards.
  auto events = h.listen();
  auto answer = h.ok("session_open", open_args(url("/quiet"), subscription()));
  ASSERT_EQ(answer.value("outcome", ""), "opened") << answer.dump();
  const std::string id = answer.value("session_id", "");
  EXPECT_EQ(describe(*next_event(events)), "opened:" + url("/quiet"));
  // The body is refused, yet it still appears in the transcript below as a sent message followed
  // by its note.
  const auto refused = h.fails("session_send", {{"session_id", id}, {"body", "x"}, {"encoding", "text"}});
  EXPECT_NE(refused.find("a GraphQL subscription takes no messages"), std::string::npos) << refused;
  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  EXPECT_EQ(until_closed(events),
            (std::vector<std::string>{"sent:x", "note:The message could not be sent: a GraphQL subscription takes no messages.",
                                      "closed:Closed by you."}));
}

TEST_F(GraphQlSessions, RefusalsAreAnsweredWithTheirCause) {
  struct Case {
    std::string path;
    std::string cause;
    std::string message;
  };
  const Case cases[] = {
      {"/refuse", "refused",
       "The session could not open: the request failed: the server wants authentication (4401 Unauthorized)."},
      {"/nosub", "not_accepted",
       "The session could not open: the WebSocket handshake failed: the server did not agree to the "
       "graphql-transport-ws subprotocol."},
  };
  // A server that refuses does not make the command fail: `session_open` succeeds and its answer
  // carries the outcome `failed`, the cause and the message.
  for (const auto& c : cases) {
    auto answer = h.ok("session_open", open_args(url(c.path), subscription()));
    EXPECT_EQ(answer.value("outcome", ""), "failed") << answer.dump();
    EXPECT_EQ(answer.value("cause", ""), c.cause) << c.path;
    EXPECT_EQ(answer.value("message", ""), c.message) << c.path;
  }
}

}  // namespace QUENLADE_FILE_ID
