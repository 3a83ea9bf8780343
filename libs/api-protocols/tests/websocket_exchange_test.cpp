// The one-shot WebSocket exchange against python3-websockets servers (with and without
// permessage-deflate) and a scripted server for answers a library would never give.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "api_protocols/dispatch.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_core::protocol::Encoding;
using api_core::protocol::MessageTemplate;
using api_core::protocol::ProtocolRequest;

// Runs one handler on three ports that differ only in what they negotiate. The first has no
// compression and accepts the subprotocol "chat", the second has the library's default compression
// and no subprotocol, and the third compresses but resets the context after each message in both
// directions. On any path but /flood and /close the handler echoes until the client ends the
// connection.
constexpr std::string_view library_server = R"PY(
import asyncio, sys, websockets
from websockets.extensions.permessage_deflate import ServerPerMessageDeflateFactory
async def handler(ws, path):
    if path == "/flood":
        for i in range(1200):
            await ws.send(str(i))
        await asyncio.sleep(3)
    elif path == "/close":
        await ws.close(1000, "bye")
    else:
        async for m in ws:
            await ws.send(m)
async def main():
    plain = await websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), compression=None, subprotocols=["chat"])
    packed = await websockets.serve(handler, "127.0.0.1", int(sys.argv[2]))
    fresh = ServerPerMessageDeflateFactory(server_no_context_takeover=True, client_no_context_takeover=True)
    reset = await websockets.serve(handler, "127.0.0.1", int(sys.argv[3]), compression=None, extensions=[fresh])
    await asyncio.Future()
asyncio.run(main())
)PY";

// Reads the upgrade, then answers as the path says.
constexpr std::string_view scripted_server = R"PY(
import base64, hashlib, socket, sys, threading, time
def accept(key):
    return base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
def answer(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk: return
        data += chunk
    head = data.decode()
    path = head.split(" ")[1]
    key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key:")][0]
    good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSEC-WEBSOCKET-ACCEPT: %s\r\n\r\n" % accept(key)
    if path == "/refuse":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    elif path == "/badkey":
        c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n")
    elif path == "/noupgrade":
        c.sendall(good.replace("Connection: Upgrade", "Connection: keep-alive").encode())
    elif path == "/close1005":
        c.sendall(good.encode() + b"\x81\x02hi" + b"\x88\x02\x03\xed")
        time.sleep(0.5)
    elif path == "/noclosecode":
        c.sendall(good.encode() + b"\x88\x00")
        time.sleep(0.5)
    elif path == "/masked":
        c.sendall(good.encode() + b"\x81\x82\x01\x02\x03\x04\x49\x6b")
        time.sleep(0.5)
    c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=answer, args=(c,), daemon=True).start()
)PY";

// Looks for the interpreter and the package at fixed system paths, so a copy of websockets
// installed elsewhere does not count and the tests are skipped.
bool have_websockets() {
  return std::filesystem::exists("/usr/bin/python3") &&
         std::filesystem::exists("/usr/lib/python3/dist-packages/websockets");
}

// The two server processes and their directory are static and shared by the whole suite, while
// `runtime_` is made anew for each test. Tests must therefore leave the servers usable for the
// next one.
class WebSocketExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_websockets()) return;
    dir_ = new loopback::TempDir();
    loopback::write_file(*dir_ / "lib.py", library_server);
    loopback::write_file(*dir_ / "scripted.py", scripted_server);
    // Each attempt draws new ports, so a port taken between the pick and the script's bind costs
    // one retry rather than the suite. `library_` is set only once all three ports listen; a child
    // that got only some of them is deleted.
    for (int attempt = 0; attempt < 3 && !library_; ++attempt) {
      plain_ = loopback::free_port();
      packed_ = loopback::free_port();
      reset_ = loopback::free_port();
      // The order of the ports is what the script reads as argv[1] to argv[3]: plain, packed,
      // reset. Swapping two would run tests against the wrong compression settings.
      auto* child = new loopback::Child({"/usr/bin/python3", (*dir_ / "lib.py").string(), std::to_string(plain_),
                                         std::to_string(packed_), std::to_string(reset_)},
                                        *dir_ / "lib.log");
      if (loopback::wait_until_listening(*child, plain_) && loopback::wait_until_listening(*child, packed_) &&
          loopback::wait_until_listening(*child, reset_)) {
        library_ = child;
      }
      else delete child;
    }
    for (int attempt = 0; attempt < 3 && !scripted_; ++attempt) {
      scripted_port_ = loopback::free_port();
      auto* child = new loopback::Child({"/usr/bin/python3", (*dir_ / "scripted.py").string(), std::to_string(scripted_port_)},
                                        *dir_ / "scripted.log");
      if (loopback::wait_until_listening(*child, scripted_port_)) scripted_ = child;
      else delete child;
    }
  }
  // The children go before the directory that holds their scripts and logs. When the setup
  // returned early all the pointers are null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
    delete scripted_;
    scripted_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // A skip or a failed assertion here keeps the test body from running, so bodies may use the
  // ports unchecked. The skip has to come first: without the package `dir_` is null, and the
  // message of the next assertion dereferences it.
  void SetUp() override {
    if (!have_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
    ASSERT_NE(library_, nullptr) << loopback::read_file(*dir_ / "lib.log");
    ASSERT_NE(scripted_, nullptr);
  }

  // Runs one exchange to its end and flattens two layers of failure. If the runtime gives no
  // result, the caller gets a transport error saying "did not finish"; otherwise the exchange's
  // own reply or error is passed on unchanged.
  std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error> send(
      std::uint16_t port, std::string_view path, ProtocolRequest::WebSocket ws) {
    api_protocols::dispatch::Protocols protocols;
    // The echo handler never closes first, so the exchange has to end on silence. 300 ms stays
    // below the 500 ms for which the scripted server holds its connections open, and well below
    // the 3 s pause after the flood.
    protocols.quiet_period = std::chrono::milliseconds(300);
    api_core::http::message::Request request;
    request.url = fmt::format("ws://127.0.0.1:{}{}", port, path);
    auto body = protocols.send(request, ws, {});
    auto joined = runtime_.block_on(std::move(body));
    if (!joined) return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }
  static MessageTemplate text(std::string body) { return MessageTemplate{"m", Encoding::text, std::move(body), {}}; }

  api_runtime::Runtime runtime_{2};
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* library_ = nullptr;
  static inline loopback::Child* scripted_ = nullptr;
  static inline std::uint16_t plain_ = 0, packed_ = 0, reset_ = 0, scripted_port_ = 0;
};

TEST_F(WebSocketExchange, EchoesTextAndBinaryWithAndWithoutDeflate) {
  for (bool deflate : {false, true}) {
    ProtocolRequest::WebSocket ws;
    ws.deflate = deflate;
    ws.subprotocols = {"chat"};
    // The 3000-byte text is longer than the 125 bytes a short frame header can describe, so it
    // takes the extended length field as well. The hex template stands for the two bytes 00 and
    // ff, sent as a binary message.
    ws.messages = {text("hello"), text(std::string(3000, 'z')), MessageTemplate{"b", Encoding::hex, "00ff", {}}};
    auto reply = send(deflate ? packed_ : plain_, "/echo", ws);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->response.status, 101);
    EXPECT_EQ(reply->response.protocol, api_core::http::message::WireProtocol::web_socket);
    // The inner double braces make an object with the one key "binary", since a list of pairs that
    // start with a string becomes an object. A binary echo is thus told apart from a text that
    // happens to read "00ff".
    const nlohmann::json messages = {"hello", std::string(3000, 'z'), {{"binary", "00ff"}}};
    EXPECT_EQ(reply->value->at("messages"), messages) << deflate;
    // The client offers "chat" both times, but only the plain server accepts it. The packed server
    // picks none, which must show as null rather than as the offered name.
    EXPECT_EQ(reply->value->at("subprotocol"), deflate ? nlohmann::json(nullptr) : nlohmann::json("chat"));
    // The collection ended by itself while the server still had the connection open, so there is
    // no close to report.
    EXPECT_TRUE(reply->value->at("close").is_null());
    EXPECT_EQ(reply->value->at("protocol"), "WebSocket");
  }
}

TEST_F(WebSocketExchange, DeflateWithoutContextTakeoverEitherWay) {
  ProtocolRequest::WebSocket ws;
  ws.deflate = true;
  // The repeated text matters: a client that kept its compression window could encode the second
  // message as a reference to the first, which a server that resets its window cannot resolve. The
  // empty message covers a compressed payload with no content.
  ws.messages = {text("repeat repeat repeat"), text("repeat repeat repeat"), text("")};
  auto reply = send(reset_, "/echo", ws);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("messages"), (nlohmann::json{"repeat repeat repeat", "repeat repeat repeat", ""}));
}

TEST_F(WebSocketExchange, ServerCloseEndsTheCollection) {
  // With no messages to send, the exchange still connects and collects what the server does, here
  // a close frame straight away.
  auto reply = send(plain_, "/close", {});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("close"), (nlohmann::json{{"code", 1000}, {"reason", "bye"}}));
}

// The server sends "0" to "1199" and then keeps the connection open, so it is the limit that ends
// the collection. The first thousand are kept, hence "999" as the last, and reaching the limit
// counts as success, not as an error.
TEST_F(WebSocketExchange, FloodIsCutAtAThousandMessages) {
  auto reply = send(plain_, "/flood", {});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("messages").size(), 1000u);
  EXPECT_EQ(reply->value->at("messages").back(), "999");
}

TEST_F(WebSocketExchange, ScriptedAnswers) {
  // Each answer breaks one rule. /noupgrade has the right accept key, so only its Connection
  // header is at fault. /close1005 sends a good "hi" and then the close code 03 ed, 3 * 256 + 237
  // = 1005, which is reserved and may not travel in a frame; the text already received does not
  // save the exchange. /masked sets the mask bit on a payload that would decode to "Hi", although
  // only clients may mask.
  const std::pair<std::string, std::string> cases[] = {
      {"/refuse", "transport failure: the WebSocket handshake failed: the server answered \"HTTP/1.1 200 OK\" rather than switching protocols"},
      {"/badkey", "transport failure: the WebSocket handshake failed: the server's Sec-WebSocket-Accept does not answer our key"},
      {"/noupgrade", "transport failure: the WebSocket handshake failed: the answer does not upgrade to websocket"},
      {"/close1005", "transport failure: the server broke the protocol (1002): a close code that may not be sent"},
      {"/masked", "transport failure: the server broke the protocol (1002): a masked frame from the server"},
  };
  for (const auto& [path, message] : cases) {
    auto reply = send(scripted_port_, path, {});
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(reply.error().message(), message);
  }
  // The accept header in capitals is found; a close without a code has a null code.
  auto reply = send(scripted_port_, "/noclosecode", {});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("close"), (nlohmann::json{{"code", nullptr}, {"reason", ""}}));
}

// Needs no server, but as part of the fixture it is skipped all the same when the package is
// absent.
TEST_F(WebSocketExchange, RefusesHeadersWithLineBreaksBeforeConnecting) {
  api_protocols::dispatch::Protocols protocols;
  api_core::http::message::Request request;
  // Nothing is expected to listen on port 1, so an exchange that connected before checking its
  // headers would report a connection failure instead of the message below.
  request.url = "ws://127.0.0.1:1/";
  request.headers.append(api_core::http::headers::HeaderName::try_from("X-A").value(),
                         api_core::http::headers::HeaderValue::literal_bytes("a\nb"));
  auto joined = runtime_.block_on(protocols.send(request, ProtocolRequest::WebSocket{}, {}));
  ASSERT_TRUE(joined && !joined->has_value());
  EXPECT_EQ(joined->error().message(),
            "transport failure: the WebSocket request is not valid: the header \"X-A\" carries a line break");
}

// The assertion macros that stop a test use a plain `return`, which a coroutine may not contain.
// Results are therefore gathered as strings for the test to compare, and a failed step returns a
// single string with its error, which then shows up in the failed comparison.
boost::asio::awaitable<std::vector<std::string>> socket_session(std::uint16_t port) {
  namespace ws = api_protocols::websocket;
  std::vector<std::string> seen;
  const auto url = *api_core::url::Url::parse(fmt::format("ws://127.0.0.1:{}/", port));
  ws::Connect quiet;
  quiet.subprotocols = {"chat"};
  quiet.record = false;
  auto socket = co_await ws::connect(url, quiet);
  if (!socket) co_return std::vector<std::string>{"connect: " + socket.error().message()};
  std::string hi = "hi";
  // 1 is the protocol's opcode for a text message; the second socket below sends with 2, binary.
  auto sent = co_await socket->send_message(1, std::move(hi));
  if (!sent) co_return std::vector<std::string>{"send: " + sent.error().message()};
  auto echo = co_await socket->next();
  seen.push_back(echo && std::holds_alternative<ws::Text>(*echo) ? std::get<ws::Text>(*echo).text : "no text");
  // Only the upgrade entry: the socket does not record.
  seen.push_back(std::to_string(socket->transcript.entries.size()));
  seen.push_back(socket->subprotocol.value_or("none"));

  ws::Connect small;
  // The limit applies to what arrives: sending 200 bytes succeeds, and it is the 200-byte echo
  // that is refused for exceeding 100.
  small.limit = 100;
  auto limited = co_await ws::connect(url, small);
  if (!limited) co_return std::vector<std::string>{"connect: " + limited.error().message()};
  std::string payload(200, 'x');
  auto big = co_await limited->send_message(2, std::move(payload));
  if (!big) co_return std::vector<std::string>{"send: " + big.error().message()};
  auto refused = co_await limited->next();
  seen.push_back(refused ? "accepted" : refused.error().message());
  // After the refusal the socket must count itself closed, without the caller closing it.
  seen.push_back(limited->closed ? "closed" : "open");
  co_return seen;
}

TEST_F(WebSocketExchange, SocketsHonourTheirRecordFlagAndMessageLimit) {
  auto seen = runtime_.block_on(socket_session(plain_));
  ASSERT_TRUE(seen.has_value());
  // The values stand in the order the session pushed them. The error text has no "transport
  // failure:" in front, unlike the ones above, because it comes from the socket itself and not
  // through the dispatcher.
  EXPECT_EQ(*seen, (std::vector<std::string>{"hi", "1", "chat",
                                             "the server broke the protocol (1009): a frame larger than the limit",
                                             "closed"}));
}

}  // namespace
