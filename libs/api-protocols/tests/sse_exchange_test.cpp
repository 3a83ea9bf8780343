// The one-shot event-stream exchange against a small Python server started once for the suite.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "api_protocols/dispatch.hpp"
#include "api_protocols/sse/stream.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_core::protocol::ProtocolRequest;

// Paths choose the answer; every stream ends by closing unless it says otherwise.
constexpr std::string_view server_script = R"PY(
import socket, sys, threading, time
def answer(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk: return
        data += chunk
    path = data.split(b" ")[1].decode()
    print("request " + path, flush=True)
    ok = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
    if path == "/identity":
        c.sendall(ok + b"\r\n\xef\xbb\xbfid: 1\r\ndata: a\r\n\r\nevent: e\rdata: b\rdata: c\r\r")
    elif path == "/chunked":
        body = b"id: 7\ndata: x\n\n"
        # The last event and the last chunk in one write, so they reach the client in one read.
        c.sendall(ok + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x;ext=1\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
        # Held open until the client lets go, so only the body's end can end the collection;
        # what happened is written for the test to read.
        c.settimeout(30)
        try:
            while c.recv(4096): pass
            print("chunked: closed by the client", flush=True)
        except socket.timeout:
            print("chunked: still open after 30 s", flush=True)
    elif path == "/silent":
        c.sendall(ok + b"\r\n")
        time.sleep(3)
    elif path == "/emptyid":
        c.sendall(ok + b"\r\nid\ndata: z\n\n")
    elif path.startswith("/drops"):
        again = b"Last-Event-ID: " in data
        if not again:
            c.sendall(ok + b"\r\nretry: 50\nid: 5\ndata: one\n\ndata: half")
        elif path == "/drops":
            c.sendall(ok + b"\r\ndata: " + data.split(b"\r\n\r\n")[0].replace(b"\r\n", b"|") + b"\n\n")
            time.sleep(3)
        elif path == "/drops503":
            c.sendall(b"HTTP/1.1 503 Busy\r\n\r\n")
        else:
            c.sendall(b"HTTP/1.1 404 Not Found\r\n\r\n")
    elif path == "/204":
        c.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
    elif path == "/503":
        c.sendall(b"HTTP/1.1 503 Busy\r\n\r\n")
    elif path == "/json":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}")
    elif path == "/echo":
        c.sendall(ok + b"\r\ndata: " + data.split(b"\r\n\r\n")[0].replace(b"\r\n", b"|") + b"\n\n")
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

namespace sse = api_protocols::sse;

// Both members can be filled: events read before a failure stay in data, so a test can check them
// along with the error.
struct Read {
  std::vector<std::string> data;
  std::optional<std::string> error;
};

// Opens `url` into `stream` and reads up to `count` events, or until the first error.
boost::asio::awaitable<Read> read_events(std::shared_ptr<sse::Stream> stream, api_core::url::Url url,
                                         sse::Settings settings, std::size_t count) {
  // The parameters are taken by value, so the coroutine holds its own copies across each
  // suspension.
  Read read;
  // A first connection has no event to resume after. The server's /drops paths tell a first
  // request from a reopen by the missing Last-Event-ID header.
  const std::optional<std::string> no_id;
  auto opened = co_await sse::open(url, settings, no_id);
  if (!opened) {
    read.error = opened.error().error.message();
    co_return read;
  }
  // The stream needs the opened connection before next can read from it. From here on a reopen
  // happens inside next, as open is not called again in this function.
  stream->accept(std::move(*opened));
  // The count bounds the loop, since a stream that reopens after a drop need not end by itself.
  while (read.data.size() < count) {
    auto event = co_await stream->next();
    if (!event) {
      read.error = event.error().message();
      break;
    }
    read.data.push_back(event->data);
  }
  co_return read;
}

// Keeps the notes in transcript order and skips entries of other kinds, such as received messages.
std::vector<std::string> notes(const api_core::protocol::Transcript& transcript) {
  std::vector<std::string> out;
  for (const auto& entry : transcript.entries) {
    if (const auto* note = std::get_if<api_core::protocol::Note>(&entry)) out.push_back(note->text);
  }
  return out;
}

// One server process and its directory serve the whole suite through the static members, while
// each test gets a Runtime of its own. Tests share the server's log too, so a check on it has to
// look for its own path.
class SseExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves server_ null when Python is missing; SetUp then skips each test instead of failing
    // it.
    if (!std::filesystem::exists("/usr/bin/python3")) return;
    dir_ = new loopback::TempDir();
    loopback::write_file(*dir_ / "sse.py", server_script);
    // Another process can take the port between choosing it and the server's bind. A child that
    // does not start listening is deleted and a new port is tried, three times at most.
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
      // port_ is overwritten on each attempt, so after a success it belongs to the child kept in
      // server_.
      port_ = loopback::free_port();
      // The server's output goes to sse.log. The script flushes each line it prints, so a test can
      // read the log while the server still runs.
      auto child = new loopback::Child({"/usr/bin/python3", (*dir_ / "sse.py").string(), std::to_string(port_)},
                                       *dir_ / "sse.log");
      if (loopback::wait_until_listening(*child, port_)) server_ = child;
      else delete child;
    }
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its script and log. Deleting a null pointer
    // does nothing, which covers a suite that never started one.
    delete server_;
    // The null matters when the suite is set up again in one process, as with --gtest_repeat:
    // SetUpTestSuite starts a server only while server_ is null.
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // This has to come before the assertion, because a null server_ is expected without Python and
    // is a failure only with it.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    ASSERT_NE(server_, nullptr);
  }

  // Runs one exchange to its end and blocks until then. The default quiet period of 300 ms is far
  // shorter than the 3 s for which /silent holds its connection, so that path ends by silence and
  // not by the close.
  std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error> send(
      std::string_view path, std::vector<std::pair<std::string, std::string>> headers = {},
      std::chrono::steady_clock::duration quiet_period = std::chrono::milliseconds(300)) {
    api_protocols::dispatch::Protocols protocols;
    protocols.quiet_period = quiet_period;
    api_core::http::message::Request request;
    request.url = fmt::format("http://127.0.0.1:{}{}", port_, path);
    for (auto& [n, v] : headers) {
      request.headers.append(api_core::http::headers::HeaderName::try_from(n).value(),
                             api_core::http::headers::HeaderValue::literal_bytes(v));
    }
    auto body = protocols.send(request, ProtocolRequest::Sse{}, {});
    // protocols and request are locals, and block_on returns before they go out of scope, so the
    // awaitable may refer to them while it runs.
    auto joined = runtime_.block_on(std::move(body));
    // There are two layers of result: the outer one tells whether the coroutine finished, the
    // inner one how the exchange went. An unfinished run becomes a transport error, so tests have
    // one layer to check.
    if (!joined) return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }

  api_runtime::Runtime runtime_{2};
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(SseExchange, CollectsEventsOfAnIdentityBody) {
  auto reply = send("/identity");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->response.status, 200);
  EXPECT_EQ(reply->response.protocol, api_core::http::message::WireProtocol::http1);
  // The body opens with a byte order mark; were it kept, the id line would have an unknown name
  // and the ID 1 would be lost. The second event sends no ID and inherits that 1, and its two data
  // lines join as "b\nc".
  const auto expected = nlohmann::json::parse(
      R"([{"data":"a","event":"message","id":"1"},{"data":"b\nc","event":"e","id":"1"}])");
  EXPECT_EQ(nlohmann::json::parse(reply->response.body.to_text()), expected);
  // The response body is the bare array of events, while the value wraps the same array with the
  // last ID and the protocol.
  EXPECT_EQ(*reply->value, (nlohmann::json{{"events", expected}, {"lastEventId", "1"}, {"protocol", "HTTP/1.1"}}));
}

TEST_F(SseExchange, EndOfAChunkedBodyEndsTheCollectionWithoutASecondRequest) {
  // The server keeps the connection and no quiet period comes within the test: the collection
  // can end only on the body's last chunk, and the client then closes the connection itself.
  auto reply = send("/chunked", {}, std::chrono::hours(1));
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->value->at("events"), nlohmann::json::parse(R"([{"data":"x","event":"message","id":"7"}])"));
  std::string log;
  // The server logs one of two outcomes, the close or its 30 s timeout, and both start with
  // "chunked: ". The request line reads "/chunked" and a newline, so it cannot end this loop
  // early.
  while ((log = loopback::read_file(*dir_ / "sse.log")).find("chunked: ") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log.find("chunked: closed by the client"), std::string::npos) << log;
  const auto first = log.find("request /chunked\n");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching again from one past the first match finds a second request, which a reconnect after
  // the body's end would have made.
  EXPECT_EQ(log.find("request /chunked\n", first + 1), std::string::npos) << log;
}

TEST_F(SseExchange, SilenceGivesNoEventsAfterTheQuietPeriod) {
  auto reply = send("/silent");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  // A stream that opened and then said nothing is a success with an empty array, not an error.
  EXPECT_EQ(reply->value->at("events"), nlohmann::json::array());
  EXPECT_TRUE(reply->value->at("lastEventId").is_null());
}

TEST_F(SseExchange, EmptyIdGivesNullLastEventId) {
  auto reply = send("/emptyid");
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  // The event keeps its empty ID as "", but the summary turns an empty last ID into null, so the
  // two fields differ on purpose for the same input.
  EXPECT_TRUE(reply->value->at("lastEventId").is_null());
  EXPECT_EQ(reply->value->at("events").at(0).at("id"), "");
}

TEST_F(SseExchange, SendsTheRequestHeaders) {
  auto reply = send("/echo", {{"X-Token", "abc"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  const std::string head = reply->value->at("events").at(0).at("data");
  // The server echoes the request head with each CRLF turned into "|", since a line end would
  // break the data field. The match also fixes the order: the stream's own headers come first,
  // then the caller's.
  EXPECT_NE(head.find("|Accept: text/event-stream|Cache-Control: no-cache|X-Token: abc"), std::string::npos) << head;
}

TEST_F(SseExchange, AnswersThatAreNotAStreamFail) {
  // 503 reads as a server that couldn't be reached, 404 as one that opened no stream. The same
  // split decides below whether a reopen is tried again.
  const std::pair<std::string, std::string> cases[] = {
      {"/204", "transport failure: the server answered 204 No Content, which ends the event stream"},
      {"/503", "transport failure: couldn't reach the server: the server answered 503"},
      {"/json", "transport failure: the server did not open an event stream: the content type is "
                "\"application/json\", not text/event-stream"},
      {"/missing", "transport failure: the server did not open an event stream: the server answered "
                   "\"HTTP/1.1 404 Not Found\""},
  };
  for (const auto& [path, message] : cases) {
    auto reply = send(path);
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(reply.error().message(), message);
  }
}

TEST_F(SseExchange, AServerThatIsNotThereIsOneTransportFailure) {
  // Nothing is started on this port. The request is built here because send is tied to port_.
  const std::uint16_t nobody = loopback::free_port();
  api_protocols::dispatch::Protocols protocols;
  api_core::http::message::Request request;
  request.url = fmt::format("http://127.0.0.1:{}/", nobody);
  auto joined = runtime_.block_on(protocols.send(request, ProtocolRequest::Sse{}, {}));
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  // Only the start of the message is compared, so the system's own reason for the failure may
  // follow it.
  EXPECT_TRUE(joined->error().message().starts_with(
      fmt::format("transport failure: couldn't reach the server: 127.0.0.1:{} could not be reached", nobody)))
      << joined->error().message();
}

TEST_F(SseExchange, AStreamReopensWithTheLastEventIdAfterTheServersRetryTime) {
  const auto url = *api_core::url::Url::parse(fmt::format("http://127.0.0.1:{}/drops", port_));
  // The same settings go to the Stream and to open: open uses them for the first connection, the
  // Stream for its reopens.
  sse::Settings settings;
  // Goes out with the first request and must be missing from the second, whose head comes back as
  // the data of the second event.
  settings.headers = {{"X-Old", "1"}};
  settings.max_attempts = 3;
  // Fresh headers replace the old ones on the reopen.
  settings.rebuild = std::make_shared<const std::function<boost::asio::awaitable<std::expected<sse::Headers, std::string>>()>>(
      []() -> boost::asio::awaitable<std::expected<sse::Headers, std::string>> {
        co_return sse::Headers{{"X-New", "2"}};
      });
  auto stream = std::make_shared<sse::Stream>(
      api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::http1, url.href(),
                                             api_core::time::OffsetDateTime::now_utc()),
      url, settings);
  // The first event comes from the connection that drops and the second from the reopened one, so
  // two events span exactly one reconnect.
  auto read = runtime_.block_on(read_events(stream, url, settings, 2));
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(read->error) << *read->error;
  ASSERT_EQ(read->data.size(), 2u);
  EXPECT_EQ(read->data[0], "one");
  // The half-received event of the dropped connection is gone; the reopen carried the ID.
  EXPECT_NE(read->data[1].find("|Last-Event-ID: 5|X-New: 2"), std::string::npos) << read->data[1];
  EXPECT_EQ(read->data[1].find("X-Old"), std::string::npos);
  // reconnections counts reopens that succeeded. attempts has counted the drop and still stands at
  // 1 after the event that followed.
  EXPECT_EQ(stream->reconnections(), 1u);
  EXPECT_EQ(stream->attempts(), 1u);
  // The 50 ms is the server's "retry: 50" and the 5 is its last ID, both kept from the dropped
  // connection.
  EXPECT_EQ(notes(stream->transcript()),
            (std::vector<std::string>{"the stream dropped; reconnecting in 50 ms",
                                      "reconnected after 50 ms with Last-Event-ID 5; events in between may be missing"}));
}

TEST_F(SseExchange, AReopenGivesUpAtTheMaximumOrAtAnAnswerNotWorthRetrying) {
  struct Case {
    std::string path;
    std::uint32_t max_attempts;
    // What next returns, while note is what the stream keeps for display. On giving up they
    // differ: the error says the stream could not be reopened, the note starts with "gave up", and
    // both end with the last cause.
    std::string error;
    std::string note;
    std::uint32_t attempts;
  };
  const Case cases[] = {
      // Without any attempt allowed the first drop ends the stream.
      {"/drops503", 0, "the stream could not be reopened: the server closed the connection",
       "gave up: the server closed the connection", 1},
      // 503 is worth retrying: the drop and two failed reopens use up three attempts.
      {"/drops503", 3,
       "the stream could not be reopened: couldn't reach the server: the server answered 503",
       "gave up: couldn't reach the server: the server answered 503", 3},
      // 404 is not: the first reopen's error ends the stream as it is.
      {"/drops404", 3, "the server did not open an event stream: the server answered \"HTTP/1.1 404 Not Found\"",
       "the server did not open an event stream: the server answered \"HTTP/1.1 404 Not Found\"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.path, c.max_attempts));
    const auto url = *api_core::url::Url::parse(fmt::format("http://127.0.0.1:{}{}", port_, c.path));
    sse::Settings settings;
    settings.max_attempts = c.max_attempts;
    // This rebuild fails each time, to show that it does not stop a reopen.
    settings.rebuild = std::make_shared<const std::function<boost::asio::awaitable<std::expected<sse::Headers, std::string>>()>>(
        []() -> boost::asio::awaitable<std::expected<sse::Headers, std::string>> {
          co_return std::unexpected(std::string("no token"));
        });
    auto stream = std::make_shared<sse::Stream>(
        api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::http1, url.href(),
                                               api_core::time::OffsetDateTime::now_utc()),
        url, settings);
    // Five events never come, so the loop ends through the error.
    auto read = runtime_.block_on(read_events(stream, url, settings, 5));
    ASSERT_TRUE(read.has_value());
    // The event before the drop is kept and the half one is not delivered. A reopen without the
    // last ID would get "one" a second time, so a single entry also shows that the header was
    // sent.
    EXPECT_EQ(read->data, std::vector<std::string>{"one"});
    ASSERT_TRUE(read->error);
    EXPECT_EQ(*read->error, c.error);
    EXPECT_EQ(stream->error_note(), c.note);
    EXPECT_EQ(stream->attempts(), c.attempts);
    // The failed reopens count as attempts but not as reconnections.
    EXPECT_EQ(stream->reconnections(), 0u);
    // Where reopens are allowed, the failed rebuild leaves just a warning and the previous headers
    // are used. The 503 and 404 in the errors above show that the request still went out.
    if (c.max_attempts > 0) {
      EXPECT_EQ(stream->warning(), "Couldn't rebuild the handshake: no token. Trying the previous headers.");
    }
  }
}

}  // namespace
