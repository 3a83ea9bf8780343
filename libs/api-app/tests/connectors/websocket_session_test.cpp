// The WebSocket session connector against a python3-websockets server the suite starts: the
// path chooses how the server behaves, and a count per path lets a later connection behave
// differently from the first.

#include <gtest/gtest.h>

#include "api_app/connectors/websocket.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::Connected;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::Payload;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

// The script's replies are half of what the tests below expect, so change both together.
// process_request runs during the handshake, before handler: it answers /403 and /404 itself and
// otherwise adds one to the path's count, which handler then reads. On /away2, count 1 brings a
// 1001 close and count 2 the X-Token header sent back. The counts last as long as the server,
// which the whole suite shares, so a test that needs a first connection must have a path of its
// own, hence /away1 and /away2.
constexpr std::string_view server_script = R"PY(
import asyncio, sys, collections, http
import websockets
from websockets.exceptions import ConnectionClosed

seen = collections.Counter()

async def process_request(path, headers):
    if path == "/403":
        return (http.HTTPStatus(403), [], b"no")
    if path == "/404":
        return (http.HTTPStatus(404), [], b"none")
    seen[path] += 1
    if path.startswith("/later404") and seen[path] > 1:
        return (http.HTTPStatus(404), [], b"gone")
    return None

async def handler(ws, path):
    count = seen[path]
    if path == "/echo":
        async for m in ws:
            await ws.send(m)
    elif path == "/bye":
        await ws.close(1000, "bye")
    elif path == "/silentclose":
        await ws.send("one")
        await ws.close(1000, "")
    elif path.startswith("/away") or path.startswith("/later404"):
        if count == 1:
            await ws.close(1001, "")
        else:
            await ws.send("token " + ws.request_headers.get("X-Token", "none"))
            await asyncio.sleep(30)
    elif path == "/huge":
        await ws.send("x" * (64 * 1024 * 1024 + 1))
        await asyncio.sleep(5)
    elif path == "/drop":
        await ws.send("before")
        await asyncio.sleep(0.1)
        ws.transport.abort()
    elif path == "/ping":
        await ws.ping(b"p1")
        await ws.send("after ping")
        async for m in ws:
            await ws.send(m)
    else:
        await ws.close(1000, "unknown")

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), process_request=process_request,
                                ping_interval=None, max_size=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

class WebSocketSession : public ::testing::Test {
 protected:
  // One server process serves every test in the suite. release() gives up the smart pointer's
  // ownership, so server_ is a raw owning pointer that TearDownTestSuite must delete. When the
  // Python package is absent this returns early, leaving both pointers null and port_ at 0.
  static void SetUpTestSuite() {
    if (!session_peers::have_python_websockets()) return;
    dir_ = new loopback::TempDir();
    server_ = session_peers::start_python(*dir_, "ws", server_script, port_).release();
  }
  // The server goes before the directory because it was started with that directory, where its log
  // lives. After a skipped suite both pointers are still null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // The skip has to come first: without the package server_ is null too, and the assertion would
  // turn a skip into a failure. When the server did not start, its log becomes the failure
  // message.
  void SetUp() override {
    if (!session_peers::have_python_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "ws.log");
  }

  // port_ is read at the time of the call and is filled in by SetUpTestSuite, so a URL built
  // earlier, for example in a static table, would carry port 0.
  static std::string url(std::string_view path, std::string_view scheme = "ws") {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }

  // Blocks until the connector has an answer and flattens two layers of result. The outer one says
  // whether the task finished at all, and its failure becomes an ordinary Failed with
  // Cause::other; the inner one is the connector's own answer. The locals go to block_on rather
  // than into the Opening, which is how the reconnect tests put a TestClock under the session.
  ConnectResult open(std::string target, ProtocolRequest request = ProtocolRequest::WebSocket{},
                     api_runtime::LocalsPtr locals = nullptr, api_app::sessions::Refresh refresh = nullptr) {
    Opening opening{std::move(request), std::move(target), {}, {}, std::move(refresh)};
    auto connector = std::make_shared<api_app::connectors::WebSocketSession>();
    auto connecting = connector->connect(std::move(opening));
    auto joined = runtime_.block_on(std::move(connecting), std::move(locals));
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  // Folds three outcomes into one string so that a test can compare them in a single line: the
  // task did not finish, the send succeeded ("ok"), or the session refused it with a message.
  std::string send(Connected& c, Payload payload) {
    auto sending = c.outlet->send(std::move(payload));
    auto joined = runtime_.block_on(std::move(sending));
    if (!joined) return "did not finish";
    return *joined ? "ok" : joined->error();
  }

  static ProtocolRequest reconnecting() {
    ProtocolRequest::WebSocket ws;
    ws.reconnect = true;
    return ws;
  }

  // These are static because the suite hooks are static and run once, while gtest builds a new
  // fixture, and so a new runtime_, for each test.
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  api_runtime::Runtime runtime_{2};
};

// No connection is opened here, yet the test is still skipped without the Python package, because
// the fixture's SetUp runs before every test.
TEST_F(WebSocketSession, MapsHttpSchemesAndRefusesOthers) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const Case cases[] = {
      {"http://h:81/p?q", "ws://h:81/p?q"},
      {"https://h/p", "wss://h/p"},
      {"ws://h/", "ws://h/"},
      {"wss://h/", "wss://h/"},
      {"ftp://h/", "a WebSocket cannot run over ftp"},
  };
  for (const auto& c : cases) {
    auto url = api_app::connectors::websocket_url(c.target);
    EXPECT_EQ(url ? url->href() : url.error(), c.expected) << c.target;
  }
  EXPECT_TRUE(api_app::connectors::websocket_url("not a url").error().starts_with("the URL is not valid: "));
}

// The code and the reason are each optional in the sentence. An empty reason must leave no gap
// before the full stop, so 1001 with "" ends in "1001." and not "1001 .".
TEST_F(WebSocketSession, TellsHowTheServerClosed) {
  using api_app::connectors::closed_by_server;
  EXPECT_EQ(closed_by_server(std::nullopt, ""), "The server closed the connection.");
  EXPECT_EQ(closed_by_server(1001, ""), "The server closed the connection with 1001.");
  EXPECT_EQ(closed_by_server(1000, "bye"), "The server closed the connection with 1000 bye.");
}

TEST_F(WebSocketSession, EchoesTextAndBinaryAndEndsQuietlyOnClose) {
  // Opening with http sends the scheme mapping through a real handshake as well.
  auto c = open(url("/echo", "http"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(send(*c, Payload::text("hello")), "ok");
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: hello");
  // The byte 0xff cannot occur in UTF-8 and 0x00 would end a C string, so this payload comes back
  // whole only if it is handled as bytes. next_line shows it in hex.
  EXPECT_EQ(send(*c, Payload::binary({0xff, 0x00})), "ok");
  EXPECT_EQ(next_line(runtime_, c->inbound), "binary: ff00");
  // `publish` forwards to `send`; the MQTT-only operations are refused.
  auto publishing = c->outlet->publish("t", Payload::text("via publish"), 1, true);
  auto published = runtime_.block_on(std::move(publishing));
  ASSERT_TRUE(published && *published);
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: via publish");
  auto subscribing = c->outlet->subscribe({});
  auto subscribed = runtime_.block_on(std::move(subscribing));
  ASSERT_TRUE(subscribed);
  // The assertion above only says that the task finished; the refusal sits in the inner result.
  EXPECT_EQ(subscribed->error(), "this protocol cannot subscribe while connected");
  // Closing twice: the first ends the task without a closing item, the second finds it gone.
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
  auto again = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(again)));
  EXPECT_EQ(send(*c, Payload::text("late")), "the connection has closed");
}

TEST_F(WebSocketSession, EndsWithTheServersCloseOrLoss) {
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  };
  // In /silentclose the reason is empty, so the text stops at the code. In /drop the server pauses
  // for 0.1 s before aborting, which gives "before" time to leave, as an abort throws away unsent
  // data. In /huge the message is 64 * 1024 * 1024 + 1 = 67108865 bytes, and the server can send
  // it because its max_size is None.
  const Case cases[] = {
      // A normal close ends the session even when reconnecting is on.
      {"/bye", {"closed: The server closed the connection with 1000 bye."}},
      {"/silentclose", {"text: one", "closed: The server closed the connection with 1000."}},
      {"/away1", {"closed: The server closed the connection with 1001."}},
      {"/drop",
       {"text: before",
        "closed: The connection dropped: the server closed the connection without a close frame."}},
      // One byte past the session's 64 MiB limit.
      {"/huge", {"closed: The connection failed: the server broke the protocol (1009): a frame larger than the limit."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open(url(c.path));
    ASSERT_TRUE(opened) << opened.error().message();
    // The lines must arrive in this order, and the "end" check after them catches any extra item
    // the session might deliver.
    for (const auto& expected : c.lines) EXPECT_EQ(next_line(runtime_, opened->inbound), expected);
    EXPECT_EQ(next_line(runtime_, opened->inbound), "end");
  }
}

TEST_F(WebSocketSession, CompressesBothWaysWhenDeflateIsAgreed) {
  ProtocolRequest::WebSocket ws;
  ws.deflate = true;
  auto c = open(url("/echo"), ws);
  ASSERT_TRUE(c) << c.error().message();
  // A run of 10000 equal characters shrinks to very little under deflate, and the echo must still
  // expand to exactly the same text.
  const std::string long_text(10000, 'z');
  EXPECT_EQ(send(*c, Payload::text(long_text)), "ok");
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: " + long_text);
}

TEST_F(WebSocketSession, AnswersPingsWithoutAMessage) {
  auto c = open(url("/ping"));
  ASSERT_TRUE(c) << c.error().message();
  // The server sends its ping before this text, so getting the text as the first line shows that
  // the ping was not delivered as an item. The echo that follows shows the session still working
  // afterwards.
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: after ping");
  EXPECT_EQ(send(*c, Payload::text("x")), "ok");
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: x");
}

TEST_F(WebSocketSession, ClassifiesRefusedUpgrades) {
  struct Case {
    std::string target;
    bool invalid;
    Cause cause;
    std::string message;
  };
  // The two HTTP statuses map to different causes: 403 is refused, 404 is not_accepted. The free
  // port has no listener, so the connection itself fails; its message is left empty, which skips
  // the text comparison.
  const Case cases[] = {
      {url("/403"), false, Cause::refused,
       "the WebSocket handshake failed: the server answered \"HTTP/1.1 403 Forbidden\" rather than switching protocols"},
      {url("/404"), false, Cause::not_accepted,
       "the WebSocket handshake failed: the server answered \"HTTP/1.1 404 Not Found\" rather than switching protocols"},
      {fmt::format("ws://127.0.0.1:{}/", loopback::free_port()), false, Cause::unreachable, ""},
      {"ftp://127.0.0.1/", true, Cause::other, "a WebSocket cannot run over ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto opened = open(c.target);
    ASSERT_FALSE(opened);
    // get_if gives null when the error holds another alternative than Failed, which is what a bad
    // URL such as the ftp one produces. The cause column is therefore not compared for that row.
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
    EXPECT_EQ(failed == nullptr, c.invalid);
    if (failed != nullptr) {
      EXPECT_EQ(failed->cause, c.cause);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
  }
  // The address is one that works for a WebSocket request, so the refusal can only come from the
  // request's kind.
  auto other = open(url("/echo"), ProtocolRequest::Sse{});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "the request is not a WebSocket request");
}

TEST_F(WebSocketSession, ReconnectsOnTheScheduleWithRefreshedHeaders) {
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The first handshake goes out without an X-Token, as open() passes no headers. If the refreshed
  // ones were not used on the retry, the server would answer "token none".
  auto refresh = std::make_shared<const api_app::sessions::RefreshFn>(
      []() -> api_runtime::Future<std::expected<api_app::sessions::Headers, std::string>> {
        co_return api_app::sessions::Headers{{"X-Token", "fresh"}};
      });
  auto c = open(url("/away2"), reconnecting(), api_runtime::CLOCK.bind(clock), refresh);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(next_line(runtime_, c->inbound), "note: The server closed the connection with 1001. Reconnecting in 1 s.");
  // The note can arrive before the session has begun to sleep. Waiting for the sleeper first
  // matters, because time advanced too early would not count towards a sleep that starts later,
  // and the test would hang.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Commands are served while the session waits.
  EXPECT_EQ(send(*c, Payload::text("now")), "the connection dropped and is reconnecting");
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(next_line(runtime_, c->inbound), "note: Reconnected.");
  EXPECT_EQ(next_line(runtime_, c->inbound), "text: token fresh");
}

TEST_F(WebSocketSession, GivesUpAfterFiveAttempts) {
  auto clock = std::make_shared<api_runtime::TestClock>();
  // A refresh that fails does not end the session: it yields a note, and the attempt goes ahead
  // with the previous headers.
  auto refresh = std::make_shared<const api_app::sessions::RefreshFn>(
      []() -> api_runtime::Future<std::expected<api_app::sessions::Headers, std::string>> {
        co_return std::unexpected(std::string("no token"));
      });
  auto c = open(url("/later404"), reconnecting(), api_runtime::CLOCK.bind(clock), refresh);
  ASSERT_TRUE(c) << c.error().message();
  const std::string refused = "Couldn't reconnect: the WebSocket handshake failed: the server answered "
                              "\"HTTP/1.1 404 Not Found\" rather than switching protocols.";
  // Each note opens with the reason for the latest loss. That is the server's 1001 close in the
  // first round and the 404 refusal in every later one.
  std::string last = "The server closed the connection with 1001.";
  // The waits double from 1 s to 16 s, 31 s in all on the test clock, so no real time is spent.
  // Each round reads exactly two lines, the wait and the failed refresh; the refusal itself shows
  // up at the start of the next round's note.
  for (const int wait : {1, 2, 4, 8, 16}) {
    EXPECT_EQ(next_line(runtime_, c->inbound), fmt::format("note: {} Reconnecting in {} s.", last, wait));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(std::chrono::seconds(wait));
    EXPECT_EQ(next_line(runtime_, c->inbound),
              "note: Couldn't rebuild the handshake: no token. Trying the previous headers.");
    last = refused;
  }
  // The fifth refusal has no sixth wait to announce, so its text goes into the closing item
  // instead, followed by the end of the stream.
  EXPECT_EQ(next_line(runtime_, c->inbound), fmt::format("closed: {} Gave up after 5 attempts.", refused));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
}

}  // namespace
