// The Server-Sent Events session connector against a small Python server the suite starts: the
// path chooses the answer, and a count per path lets reopened streams be answered differently.
// Reopen delays run on a test clock.

#include <gtest/gtest.h>

#include "api_app/connectors/sse.hpp"
#include "session_peers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_app::sessions::Cause;
using api_app::sessions::ConnectResult;
using api_app::sessions::Opening;
using api_core::protocol::Payload;
using api_core::protocol::ProtocolRequest;
using session_peers::next_line;

constexpr std::string_view server_script = R"PY(
import socket, sys, threading, time, collections
seen = collections.Counter()
lock = threading.Lock()
OK = b"HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\n\r\n"
def answer(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk: return
        data += chunk
    path = data.split(b" ")[1].decode()
    with lock:
        seen[path] += 1
        count = seen[path]
    last = b""
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"last-event-id:"): last = line.split(b":", 1)[1].strip()
    if path == "/events":
        c.sendall(OK + b"id: 7\ndata: a\n\nevent: tick\ndata: b\ndata: c\n\n")
        time.sleep(30)
    elif path == "/renumber":
        # The reopened answer's head and its first event go out in one write.
        c.sendall(OK + (b"id: 2\ndata: first\n\n" if count == 1 else b"id: 3\ndata: again " + last + b"\n\n"))
        if count > 1: time.sleep(30)
    elif path == "/seven" or path == "/retry" or path.startswith("/503") or path == "/404later":
        if count == 1:
            head = b"retry: 500\n" if path == "/retry" else b""
            ident = b"id: 7\n" if path == "/seven" else b""
            c.sendall(OK + head + ident + b"data: first\n\n")
        elif path == "/404later":
            c.sendall(b"HTTP/1.1 404 Not Found\r\n\r\n")
        elif path.startswith("/503"):
            c.sendall(b"HTTP/1.1 503 Busy\r\n\r\n")
        else:
            c.sendall(OK + b"data: again " + last + b"\n\n")
            time.sleep(30)
    elif path == "/html":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>")
    elif path == "/204":
        c.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
    elif path == "/big":
        c.sendall(OK + b"data: ")
        piece = b"x" * 65536
        try:
            for _ in range(300): c.sendall(piece)
        except OSError:
            pass
        time.sleep(5)
    else:
        c.sendall(b"HTTP/1.1 404 Not Found\r\n\r\n")
    c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=answer, args=(c,), daemon=True).start()
)PY";

class SseSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new loopback::TempDir();
    server_ = session_peers::start_python(*dir_, "sse", server_script, port_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "sse.log"); }

  static std::string url(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  ConnectResult open(std::string target, ProtocolRequest request = ProtocolRequest::Sse{},
                     api_runtime::LocalsPtr locals = nullptr) {
    Opening opening{std::move(request), std::move(target), {}, {}, nullptr};
    auto connector = std::make_shared<api_app::connectors::SseStream>();
    auto connecting = connector->connect(std::move(opening));
    auto joined = runtime_.block_on(std::move(connecting), std::move(locals));
    if (!joined) return std::unexpected(api_app::sessions::OpenFailure::Failed{"did not finish", Cause::other});
    return std::move(*joined);
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  api_runtime::Runtime runtime_{2};
};

TEST_F(SseSession, DeliversEventsWithTypeAndIdAndRefusesMessages) {
  auto c = open(url("/events"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(next_line(runtime_, c->inbound), "event: a [event=message] [id=7]");
  EXPECT_EQ(next_line(runtime_, c->inbound), "event: b\nc [event=tick] [id=7]");
  auto sending = c->outlet->send(Payload::text("x"));
  auto sent = runtime_.block_on(std::move(sending));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->error(), "an event stream takes no messages");
  // Closing twice fires the stop once; the stream ends without a closing item.
  auto closing = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  auto again = c->outlet->close();
  ASSERT_TRUE(runtime_.block_on(std::move(again)));
  EXPECT_EQ(next_line(runtime_, c->inbound), "end");
}

TEST_F(SseSession, ReopensAfterTheDelayAndResumesAfterTheLastEvent) {
  struct Case {
    std::string path;
    std::chrono::milliseconds delay;
    std::string first;
    std::string note;
    std::string event;
  };
  const Case cases[] = {
      {"/seven", std::chrono::milliseconds(3000), "event: first [event=message] [id=7]",
       "note: The stream dropped and was reopened in 3000 ms, resuming after event 7.",
       "event: again 7 [event=message] [id=7]"},
      {"/retry", std::chrono::milliseconds(500), "event: first [event=message]",
       "note: The stream dropped and was reopened in 500 ms.", "event: again  [event=message]"},
      // The note names the id the reopening request carried, not one the same read brought.
      {"/renumber", std::chrono::milliseconds(3000), "event: first [event=message] [id=2]",
       "note: The stream dropped and was reopened in 3000 ms, resuming after event 2.",
       "event: again 2 [event=message] [id=3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto clock = std::make_shared<api_runtime::TestClock>();
    auto opened = open(url(c.path), ProtocolRequest::Sse{}, api_runtime::CLOCK.bind(clock));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(next_line(runtime_, opened->inbound), c.first);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(c.delay);
    EXPECT_EQ(next_line(runtime_, opened->inbound), c.note);
    EXPECT_EQ(next_line(runtime_, opened->inbound), c.event);
    auto closing = opened->outlet->close();
    ASSERT_TRUE(runtime_.block_on(std::move(closing)));
  }
}

TEST_F(SseSession, StopsAfterFiveFailuresInARowOrAtARefusal) {
  {
    auto clock = std::make_shared<api_runtime::TestClock>();
    auto c = open(url("/503"), ProtocolRequest::Sse{}, api_runtime::CLOCK.bind(clock));
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(next_line(runtime_, c->inbound), "event: first [event=message]");
    // The drop, then four reopens answered 503. A reopen's answer wait sleeps on the clock too,
    // so the clock is moved on until the session ends rather than a fixed number of times.
    std::string line = "nothing";
    int advances = 0;
    for (; line == "nothing" && advances < 40; ++advances) {
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      clock->advance(std::chrono::seconds(3));
      line = next_line(runtime_, c->inbound, std::chrono::milliseconds(100));
    }
    EXPECT_GE(advances, 4);
    EXPECT_EQ(line,
              "closed: The stream stopped: the stream could not be reopened: couldn't reach the server: the "
              "server answered 503.");
    EXPECT_EQ(next_line(runtime_, c->inbound), "end");
  }
  {
    auto clock = std::make_shared<api_runtime::TestClock>();
    auto c = open(url("/404later"), ProtocolRequest::Sse{}, api_runtime::CLOCK.bind(clock));
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(next_line(runtime_, c->inbound), "event: first [event=message]");
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(next_line(runtime_, c->inbound),
              "closed: The stream stopped: the server did not open an event stream: the server answered "
              "\"HTTP/1.1 404 Not Found\".");
  }
}

TEST_F(SseSession, EndsWhenAnEventGrowsPastTheLimit) {
  auto c = open(url("/big"));
  ASSERT_TRUE(c) << c.error().message();
  // Megabytes to read first: on one shared core under the sanitizer that alone can take longer
  // than the usual bound, which only stops a wait that would never end.
  EXPECT_EQ(next_line(runtime_, c->inbound, std::chrono::seconds(120)),
            "closed: The stream stopped: the server did not open an event stream: an event grew past the limit.");
}

TEST_F(SseSession, ClassifiesStreamsThatDoNotOpen) {
  struct Case {
    std::string target;
    bool invalid;
    Cause cause;
    std::string message;
  };
  const Case cases[] = {
      {url("/html"), false, Cause::not_accepted,
       "the server did not open an event stream: the content type is \"text/html\", not text/event-stream"},
      {url("/204"), false, Cause::other, "the server answered 204 No Content, which ends the event stream"},
      {url("/missing"), false, Cause::not_accepted,
       "the server did not open an event stream: the server answered \"HTTP/1.1 404 Not Found\""},
      {fmt::format("http://127.0.0.1:{}/", loopback::free_port()), false, Cause::unreachable, ""},
      {"ws://127.0.0.1/", true, Cause::other, "an event stream cannot run over ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto opened = open(c.target);
    ASSERT_FALSE(opened);
    const auto* failed = std::get_if<api_app::sessions::OpenFailure::Failed>(&opened.error());
    EXPECT_EQ(failed == nullptr, c.invalid);
    if (failed != nullptr) {
      EXPECT_EQ(failed->cause, c.cause);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
  }
  auto other = open(url("/events"), ProtocolRequest::Tcp{});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "the request is not an SSE request");
}

}  // namespace
