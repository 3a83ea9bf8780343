// The GraphQL subscription connector against a python3-websockets server that speaks
// graphql-transport-ws by script: the path chooses what it sends after connection_init, and what
// it receives from a session that is stopped goes to its log.

#include <gtest/gtest.h>

#include <thread>

#include "api_app/connectors/graphql.hpp"
#include "api_app/connectors/stop.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

// The handler takes a session only if its first message is exactly the bare connection_init
// object; any extra field would close it with 4400. Paths that send a faulty or final message then
// sleep five seconds with the socket open, so the client has to end the session because of the
// message and not because of a close. The library's own pings are turned off with
// ping_interval=None, which leaves the JSON ping and pong as the only ones in play.
constexpr std::string_view server_script = R"PY(
import asyncio, json, sys, websockets
from websockets.legacy.server import WebSocketServerProtocol

class Protocol(WebSocketServerProtocol):
    def select_subprotocol(self, client_subprotocols, server_subprotocols):
        if self.path == "/nosub":
            return None
        return super().select_subprotocol(client_subprotocols, server_subprotocols)

async def recv_json(ws):
    return json.loads(await ws.recv())

async def answers_ping(ws):
    await ws.send(json.dumps({"type": "ping"}))
    if await recv_json(ws) == {"type": "pong"}:
        return True
    await ws.close(4400, "no pong")
    return False

async def handler(ws, path):
    if await recv_json(ws) != {"type": "connection_init"}:
        await ws.close(4400, "no init")
        return
    if path == "/close4401":
        await ws.close(4401, "Unauthorized")
        return
    if path == "/noack":
        print(path, "init", flush=True)
        await asyncio.sleep(60)
        return
    if path == "/early":
        await ws.send(json.dumps({"id": "1", "type": "next", "payload": {}}))
        await asyncio.sleep(5)
        return
    if path == "/sub" and not await answers_ping(ws):
        return
    await ws.send(json.dumps({"type": "connection_ack"}))
    subscribe = await recv_json(ws)
    def send_next(payload, id="1"):
        return ws.send(json.dumps({"id": id, "type": "next", "payload": payload}))
    if path == "/sub":
        if not await answers_ping(ws):
            return
        await send_next({"data": {"subscribe": subscribe}})
        await send_next({"data": {"n": 2}, "errors": [{"message": "partial", "path": ["n"]}], "extensions": {"e": 1}})
        await ws.send(json.dumps({"id": "1", "type": "complete"}))
    elif path == "/error":
        await send_next({"data": {"n": 1}})
        await ws.send(json.dumps({"id": "1", "type": "error",
                                  "payload": [{"message": "boom", "locations": [{"line": 1, "column": 2}]}]}))
    elif path == "/id2":
        await send_next({"data": {}}, "2")
    elif path == "/unknown":
        await ws.send(json.dumps({"id": "1", "type": "data"}))
    elif path == "/notype":
        await ws.send(json.dumps({"id": "1"}))
    elif path == "/noid":
        await ws.send(json.dumps({"type": "next", "payload": {}}))
    elif path == "/notreply":
        await send_next([1])
    elif path == "/close4500":
        await ws.close(4500, "bye")
        return
    elif path == "/stop":
        await send_next({"data": {"n": 1}})
        async for m in ws:
            print(path, "received", m, flush=True)
        print(path, "closed", ws.close_code, flush=True)
        return
    await asyncio.sleep(5)

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), create_protocol=Protocol,
                                subprotocols=["graphql-transport-ws"], ping_interval=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

// With no arguments the request carries the query alone. Variables are raw JSON text and not a
// parsed value, so a test can hand over blank or malformed text and see what the connector makes
// of it.
ProtocolRequest::GraphQl subscription(std::optional<std::string> variables = std::nullopt,
                                      std::optional<std::string> operation = std::nullopt) {
  ProtocolRequest::GraphQl request;
  request.query = "subscription OnTick($n: Int) { tick(n: $n) }";
  request.variables = std::move(variables);
  request.operation_name = std::move(operation);
  return request;
}

// The server and its directory are static and shared by the suite, because starting Python for
// each test would be slow. GoogleTest builds a new fixture object per test, so the runtime is
// fresh each time. Tests share one log and are told apart in it by the path that starts each
// printed line.
class GraphQlSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the Python package nothing is started and the pointers stay null; SetUp asks the
    // same question again and skips each test.
    if (!session_peers::have_python_websockets()) return;
    dir_ = new loopback::TempDir();
    // The static raw pointer takes over ownership here and TearDownTestSuite gives it up. The port
    // is filled in by this call too, so url() is of use only after it.
    server_ = session_peers::start_python(*dir_, "gql", server_script, port_).release();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory, since its log lies in there. When the suite was
    // skipped both pointers are null, and deleting null does nothing.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!session_peers::have_python_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported once per test with its log instead of as a string of connection errors.
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "gql.log");
  }

  static std::string url(std::string_view path) { return fmt::format("ws://127.0.0.1:{}{}", port_, path); }

  // Returns while the connection is still being made, which lets a test move a clock in the
  // meantime. The locals go to the spawned task, and that is how a test clock reaches the
  // connector.
  api_runtime::Task<ConnectResult> start(std::string target, ProtocolRequest request,
                                         api_runtime::LocalsPtr locals = nullptr) {
    Opening opening{std::move(request), std::move(target), {}, {}, nullptr};
    auto connector = std::make_shared<api_app::connectors::GraphQlSubscription>();
    // The lambda captures nothing and takes the connector as a parameter on purpose: parameters
    // are moved into the coroutine's frame and live as long as it does, while captures would die
    // with the lambda when start() returns.
    auto connecting = [](std::shared_ptr<api_app::connectors::GraphQlSubscription> c,
                         Opening o) -> api_runtime::Future<ConnectResult> { co_return co_await c->connect(std::move(o)); };
    return runtime_.spawn(connecting(std::move(connector), std::move(opening)), std::move(locals));
  }

  // Folds two layers into one result: the outer one says whether the task finished, the inner one
  // whether the session opened. An unfinished task becomes an ordinary failure with its own text,
  // so tests have one error to look at.
  ConnectResult open(std::string target, ProtocolRequest request = subscription()) {
    auto joined = start(std::move(target), std::move(request)).wait_blocking();
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  // Until the server's log holds `text`, ten seconds at most.
  static bool logged(std::string_view text) {
    // 500 tries with 20 ms between them make the ten seconds. This is real time, whatever clock
    // the session under test runs on.
    for (int i = 0; i < 500; ++i) {
      // The whole log is read again on each try. The script flushes after every print, otherwise
      // Python would hold the lines back in its buffer and the wait would run out.
      if (loopback::read_file(*dir_ / "gql.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  api_runtime::Runtime runtime_{2};
};

TEST_F(GraphQlSession, StreamsEachResultUntilTheServerCompletes) {
  struct Case {
    ProtocolRequest::GraphQl request;
    std::string subscribe;  // the payload of subscribe as the server received it
  };
  // The first case has blanks around the JSON, and the server must still receive a plain object.
  // In the second the variables are nothing but whitespace: the payload must then have no
  // variables key at all, and no operationName either, as none was given.
  const Case cases[] = {
      {subscription(R"( {"n": 3} )", "OnTick"),
       R"({"operationName":"OnTick","query":"subscription OnTick($n: Int) { tick(n: $n) }","variables":{"n":3}})"},
      {subscription(" \n\t "), R"({"query":"subscription OnTick($n: Int) { tick(n: $n) }"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subscribe);
    // The server pings before its acknowledgement and again before its first result, and ends
    // the session when either ping goes unanswered.
    auto opened = open(url("/sub"), c.request);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(opened) << opened.error().message();
    // The server puts the whole subscribe message into its first result, so this one line checks
    // the id, the type and the payload. Doubled braces are fmt's escape for a single one; the lone
    // pair takes the expected payload. Python's json.dumps writes a space after colons and commas,
    // so the compact text shows that the result was rendered anew on the client's side.
    EXPECT_EQ(next_line(runtime_, opened->inbound),
              fmt::format(R"(next: {{"data":{{"subscribe":{{"id":"1","payload":{},"type":"subscribe"}}}}}})", c.subscribe));
    // A result with both data and errors does not end the stream. The error was sent without
    // extensions and is shown with null for them.
    EXPECT_EQ(next_line(runtime_, opened->inbound),
              R"(next: {"data":{"n":2},"errors":[{"extensions":null,"message":"partial","path":["n"]}],"extensions":{"e":1}})");
    EXPECT_EQ(next_line(runtime_, opened->inbound), "closed: The server completed the subscription.");
    EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
  }
}

TEST_F(GraphQlSession, AnErrorMessageIsShownThenEndsTheSubscription) {
  auto opened = open(url("/error"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(next_line(runtime_, opened->inbound), R"(next: {"data":{"n":1}})");
  // The payload of an error message is a bare list of errors. It is shown in the shape of a
  // response with null data; the locations the server sent are left out and the missing path
  // appears as an empty list.
  EXPECT_EQ(next_line(runtime_, opened->inbound),
            R"(error: {"data":null,"errors":[{"extensions":null,"message":"boom","path":[]}]})");
  EXPECT_EQ(next_line(runtime_, opened->inbound), "closed: The server ended the subscription with an error.");
  EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
}

TEST_F(GraphQlSession, WhatTheProtocolDoesNotAllowStopsTheSubscription) {
  struct Case {
    std::string path;
    std::string closed;
  };
  // The server acknowledges first in all of these, so opening succeeds and the fault must show up
  // as the session's closing line. For /notreply the payload is the array [1], which is valid JSON
  // but not an object; for /noid the absent id is reported as null.
  const Case cases[] = {
      {"/id2", R"(The subscription stopped: the response is not usable: a message for subscription "2" arrived.)"},
      {"/noid", "The subscription stopped: the response is not usable: a message for subscription null arrived."},
      {"/unknown", "The subscription stopped: the response is not usable: data is not a graphql-transport-ws message."},
      {"/notype", "The subscription stopped: the response is not usable: a message without a type."},
      {"/notreply",
       "The subscription stopped: the response is not usable: status 200: the body is not a GraphQL response object."},
      {"/close4500", "The subscription stopped: the request failed: the socket closed (4500 bye)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open(url(c.path));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(next_line(runtime_, opened->inbound), "closed: " + c.closed);
    EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
  }
}

TEST_F(GraphQlSession, OpenFailuresAreClassified) {
  struct Case {
    std::string target;
    ProtocolRequest request;
    // True when the error is not the Failed alternative, meaning the request itself was at fault.
    // The cause of such a row is a filler and is not compared.
    bool invalid;
    Cause cause;
    // Compared as a prefix, which leaves room for details that follow it, such as what the JSON
    // parser had to say.
    std::string message;
  };
  // The unreachable row takes a free port where nothing listens. The last three rows must be
  // turned down for what they ask: {n: 3} has an unquoted key, Sse is another kind of request, and
  // ftp is no scheme for a WebSocket.
  const Case cases[] = {
      {url("/close4401"), subscription(), false, Cause::refused,
       "the request failed: the server wants authentication (4401 Unauthorized)"},
      {url("/nosub"), subscription(), false, Cause::not_accepted,
       "the WebSocket handshake failed: the server did not agree to the graphql-transport-ws subprotocol"},
      {url("/early"), subscription(), false, Cause::other,
       "the response is not usable: next arrived before connection_ack"},
      {fmt::format("ws://127.0.0.1:{}/", loopback::free_port()), subscription(), false, Cause::unreachable, ""},
      {url("/sub"), subscription("{n: 3}"), true, Cause::other, "the GraphQL variables are not JSON: "},
      {url("/sub"), ProtocolRequest::Sse{}, true, Cause::other, "the request is not a GraphQL request"},
      {"ftp://127.0.0.1/", subscription(), true, Cause::other, "a WebSocket cannot run over ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto opened = open(c.target, c.request);
    ASSERT_FALSE(opened);
    // get_if gives null for the other alternative, so the check of the cause has to stay behind
    // the null test below.
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
    EXPECT_EQ(failed == nullptr, c.invalid);
    if (failed != nullptr) {
      EXPECT_EQ(failed->cause, c.cause);
    }
    EXPECT_TRUE(opened.error().message().starts_with(c.message)) << opened.error().message();
  }
}

TEST_F(GraphQlSession, GivesUpWhenTheServerDoesNotAcknowledgeWithinTenSeconds) {
  // Only the client runs on this clock. The server's sleep of 60 seconds on /noack is real time
  // and outlasts the test, so the server does not end the session first.
  auto clock = std::make_shared<api_runtime::TestClock>();
  auto task = start(url("/noack"), subscription(), api_runtime::CLOCK.bind(clock));
  // The handshake's own time limit sleeps on the clock too: time moves only once connection_init
  // is in, and in steps, so nothing but the wait for the acknowledgement can run out.
  ASSERT_TRUE(logged("/noack init")) << loopback::read_file(*dir_ / "gql.log");
  // Each round waits up to 100 ms of real time for the task to sleep on the clock and then moves
  // it one second. A round without a sleeper moves nothing, as time passed before a sleep begins
  // would not count towards it. The limit of 200 rounds keeps a session that does not give up from
  // looping here forever.
  for (int i = 0; i < 200 && !task.finished(); ++i) {
    if (clock->wait_for_sleepers(1, std::chrono::milliseconds(100))) clock->advance(std::chrono::seconds(1));
  }
  auto joined = task.wait_blocking();
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&joined->error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->cause, Cause::other);
  EXPECT_EQ(failed->message, "the response is not usable: the server did not acknowledge the connection");
}

TEST_F(GraphQlSession, StoppingSendsCompleteThenCloses) {
  auto opened = open(url("/stop"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(next_line(runtime_, opened->inbound), R"(next: {"data":{"n":1}})");
  // A subscription takes no messages from the user: the send itself finishes, and its answer is
  // the refusal.
  auto sending = opened->outlet->send(api_core::protocol::Payload::text("hi"));
  auto sent = runtime_.block_on(std::move(sending));
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, std::unexpected(std::string(api_app::connectors::kSubscriptionRefusal)));
  // Closing a second time must finish as well and not hang on a session that is already gone.
  for (int i = 0; i < 2; ++i) {
    auto closing = opened->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  }
  // A stop asked for by the client ends the stream without a closed line before it.
  EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
  EXPECT_TRUE(logged(R"(/stop received {"id":"1","type":"complete"})")) << loopback::read_file(*dir_ / "gql.log");
  EXPECT_TRUE(logged("/stop closed 1000")) << loopback::read_file(*dir_ / "gql.log");
  // Looked for after the server has logged the close. By then it has printed whatever it received
  // in this session, so the absence of the text means that it was not sent.
  EXPECT_EQ(loopback::read_file(*dir_ / "gql.log").find("/stop received hi"), std::string::npos);
}

}  // namespace QUENLADE_FILE_ID
