// The graphql-transport-ws message layer against a python3-websockets server whose path chooses
// what it sends: an echo of what it received, frames the protocol does not carry, and closes
// with each code the protocol names.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api_protocols/graphql/subscription.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
namespace ws = api_protocols::websocket;
namespace gql = api_protocols::graphql;

// The port comes in as argv[1], and pings are off so that no ping frame mixes with what a path
// sends. A close path is split at most three times, so "/close/4400/Bad_message" gives the code
// 4400 and, with underscores turned to spaces, the reason "Bad message". "/bare" writes a close
// frame without a payload straight to the transport, since ws.close would put a code in it, while
// "/drop" aborts the connection with no close frame at all.
constexpr std::string_view server_script = R"PY(
import asyncio, json, sys, websockets

async def handler(ws, path):
    if path == "/echo":
        await ws.pong(b"unasked")
        async for m in ws:
            await ws.send(json.dumps({"got": m}))
    elif path == "/binary":
        await ws.send(b"{}")
    elif path == "/notjson":
        await ws.send("{nope")
    elif path == "/bare":
        ws.transport.write(bytes([0x88, 0x00]))
        await asyncio.sleep(1)
        ws.transport.abort()
    elif path == "/drop":
        ws.transport.abort()
    elif path.startswith("/close/"):
        _, _, code, reason = path.split("/", 3)
        await ws.close(int(code), reason.replace("_", " "))

async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1]), ping_interval=None):
        await asyncio.Future()

asyncio.run(main())
)PY";

class GraphQlSubscriptionMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the Python package nothing starts and server_ stays null. SetUp tests for the
    // package first, so that case is a skip, and a null server_ after it means the start failed.
    if (!loopback::have_python_websockets()) return;
    dir_ = new loopback::TempDir();
    server_ = loopback::start_python(*dir_, "gql_ws", server_script, port_).release();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its log. Deleting null is harmless, so this
    // also runs after a skipped suite.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!loopback::have_python_websockets()) GTEST_SKIP() << "python3-websockets is not installed";
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "gql_ws.log");
  }

  // Connects to `path`, sends `outgoing` when given, and gives what `receive_json` read as its
  // compact text, or the error's display text after "error: ".
  std::string exchange(std::string path, std::optional<nlohmann::json> outgoing = std::nullopt) {
    // The coroutine captures nothing and takes its values as parameters, because parameters are
    // kept in the coroutine frame across each co_await.
    auto body = [](std::string url, std::optional<nlohmann::json> out) -> api_runtime::Future<std::string> {
      auto parsed = api_core::url::Url::parse(url);
      ws::Connect settings;
      auto socket = co_await ws::connect(*parsed, std::move(settings));
      // Each step that can fail has its own prefix, so a mismatch in a test shows whether
      // connecting, sending or receiving went wrong.
      if (!socket) co_return "no connection: " + socket.error().message();
      if (out) {
        auto sent = co_await gql::subscription::send_json(*socket, *out);
        if (!sent) co_return "send: " + sent.error().message();
      }
      auto got = co_await gql::subscription::receive_json(*socket);
      // The kind is not part of the message text, so the refused kind is added as a suffix. This
      // lets the string comparison also check which closes count as refusals.
      if (!got) co_return "error: " + got.error().message() + (got.error().kind == gql::Error::Kind::refused ? " [refused]" : "");
      co_return got->dump();
    };
    auto joined = runtime_.block_on(body(fmt::format("ws://127.0.0.1:{}{}", port_, path), std::move(outgoing)));
    return joined ? *joined : "did not finish";
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  api_runtime::Runtime runtime_{2};
};

TEST_F(GraphQlSubscriptionMessages, SendsCompactJsonAndSkipsPongs) {
  // nlohmann::json keeps object keys sorted, so the text sent has id, payload, type, whatever the
  // order written here.
  const nlohmann::json value = {{"type", "subscribe"}, {"id", "1"}, {"payload", {{"query", "{ a }"}}}};
  // The server sends an unasked pong before its echo. The first thing receive_json gives must
  // still be the echoed text, which appears as an escaped string inside "got".
  EXPECT_EQ(exchange("/echo", value),
            R"({"got":"{\"id\":\"1\",\"payload\":{\"query\":\"{ a }\"},\"type\":\"subscribe\"}"})");
}

TEST_F(GraphQlSubscriptionMessages, NamesEachWayAMessageOrCloseFails) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Only 4401 and 4403 are expected to be refusals. The codes 4500 and 1000 share the general "the
  // socket closed" wording with the code and any reason in brackets, and a close without a code
  // has no brackets.
  const Case cases[] = {
      {"/binary", "error: the response is not usable: graphql-transport-ws sends text messages"},
      {"/notjson", "error: the response is not usable: a message is not JSON"},
      {"/close/4401/Unauthorized", "error: the request failed: the server wants authentication (4401 Unauthorized) [refused]"},
      {"/close/4403/Forbidden", "error: the request failed: the server refused the connection (4403 Forbidden) [refused]"},
      {"/close/4400/Bad_message", "error: the request failed: the server found a message malformed (4400 Bad message)"},
      {"/close/4408/Too_late", "error: the request failed: connection_init timed out (4408 Too late)"},
      {"/close/4409/Subscriber_for_1_already_exists",
       "error: the request failed: a subscription with that id already exists (4409 Subscriber for 1 already exists)"},
      {"/close/4429/Too_many", "error: the request failed: too many connection_init messages (4429 Too many)"},
      {"/close/4500/Internal", "error: the request failed: the socket closed (4500 Internal)"},
      {"/close/1000/", "error: the request failed: the socket closed (1000)"},
      {"/bare", "error: the request failed: the socket closed"},
      {"/drop",
       "error: the request failed: the connection failed: the server closed the connection without a close frame"},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.path), c.expected) << c.path;
}

}  // namespace QUENLADE_FILE_ID
