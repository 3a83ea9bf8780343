// Mock servers started through the command entry and driven by real clients on loopback: curl
// for ordinary requests (HEAD, uploads, Expect, absolute targets, [::1]) and raw Python sockets
// for malformed requests, held ports and many connections at once.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "api_app/commands/mocks.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::uuid::Uuid;
using json = nlohmann::json;

// The peer: "send PORT FILE" writes the file's bytes and prints what comes back until the server
// closes; "continue PORT HEAD BODY" sends the body only after the interim answer; "many PORT N
// TARGET" makes N requests one after another; "hold PORT" fills 256 connections and reports
// whether a 257th request is answered before one of them closes; "ended PORT FILE" sends the
// file's bytes, reads the answer to its end, and then, its own side left open, says whether the
// server's side has closed: whether bytes written to it within half a second are refused.
constexpr std::string_view kPeer = R"PY(
import socket, sys, time
def connect(port):
    s = socket.create_connection(('127.0.0.1', int(port)), timeout=10)
    return s
def rest(s):
    out = b''
    try:
        while True:
            d = s.recv(65536)
            if not d: break
            out += d
    except (socket.timeout, ConnectionResetError):
        out += b'<cut>'
    return out
mode, port = sys.argv[1], sys.argv[2]
if mode == 'send':
    s = connect(port); s.sendall(open(sys.argv[3], 'rb').read())
    sys.stdout.buffer.write(rest(s))
elif mode == 'continue':
    s = connect(port); s.sendall(open(sys.argv[3], 'rb').read())
    got = b''
    while not got.endswith(b'\r\n\r\n'):
        d = s.recv(1)
        if not d: break
        got += d
    s.sendall(open(sys.argv[4], 'rb').read())
    sys.stdout.buffer.write(got + b'|' + rest(s))
elif mode == 'many':
    for i in range(int(sys.argv[3])):
        s = connect(port); s.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' % sys.argv[4]).encode())
        rest(s); s.close()
    print('done')
elif mode == 'ended':
    s = connect(port); s.sendall(open(sys.argv[3], 'rb').read())
    got = rest(s)
    state = 'open'
    until = time.time() + 0.5
    try:
        while time.time() < until:
            s.send(b'x')
            time.sleep(0.01)
    except (BrokenPipeError, ConnectionResetError):
        state = 'closed'
    sys.stdout.buffer.write(got + b'|' + state.encode())
elif mode == 'hold':
    idle = [connect(port) for _ in range(256)]
    time.sleep(0.3)
    last = connect(port)
    last.sendall(b'GET /users HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
    last.settimeout(0.7)
    try:
        early = last.recv(100)
    except socket.timeout:
        early = b''
    print('early' if early else 'waited')
    idle[0].close()
    last.settimeout(10)
    print(rest(last).split(b'\r\n')[0].decode())
)PY";

// Only the address, status and answer bytes are filled in. The saved request keeps its default
// body, so an example that has to be picked by body needs request.body set afterwards, as MockApp
// does for "exact".
tree::Example saved(std::string name, std::string url, std::string answer, std::uint16_t status = 200) {
  tree::Example e;
  e.id = Uuid::new_v4();
  e.name = std::move(name);
  e.request.url = std::move(url);
  e.response.status = status;
  e.response.body = body::Bytes{{answer.begin(), answer.end()}};
  return e;
}

// Changes the example in place, so it has to run before the example is copied into a node's list.
// A later call would leave the collection's copy as it was.
void add_header(tree::Example& e, std::string name, std::string value) {
  e.response.headers.append(headers::HeaderName::literal(name),
                            headers::HeaderValue::literal_bytes(std::string_view(value)));
}

// The url is copied into both names before it is moved into the request; moving it first would
// leave the names empty. The method goes through Method::from, and the "get" given for the users
// node is expected as "GET" in the routes.
tree::RequestNode node(std::string method, std::string url, std::vector<tree::Example> examples) {
  tree::RequestNode r;
  r.id = Uuid::new_v4();
  r.name = url;
  r.request.name = url;
  r.request.url = std::move(url);
  r.request.method = api_core::http::method::Method::from(method);
  r.examples = std::move(examples);
  return r;
}

// Each key in extra replaces the default of that name as a whole and nothing is merged deeper:
// settings({{"strict", true}}) keeps port 0, no delay and an empty scenario. Port 0 asks for a
// free port, which the started server's view then reports.
json settings(json extra = json::object()) {
  json s = {{"port", 0}, {"latency_ms", 0}, {"strict", false}, {"scenario", json::array()}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// One app with one collection, built anew for each test. The collection exists only in memory
// until save() stores it, and start() names it by id alone. A test therefore changes the
// collection first, then calls save(), then start().
struct MockApp : StoreApp {
  // Hides the dir that StoreApp has itself. The peer script, the request files, the spooled answer
  // and the log of the port holder go here.
  api_engine::loopback::TempDir dir;
  tree::Collection collection;
  // Numbers the request files data0, data1 and so on. The peer's "continue" mode is given two
  // files in one command, and with a shared name the second would overwrite the first.
  int files = 0;

  MockApp() {
    api_engine::loopback::write_file(dir / "peer.py", kPeer);
    collection.id = Uuid::new_v4();
    collection.name = "Shop";
    // The body is a template that is filled in for each answer. The length sent therefore has to
    // be counted after filling: [{"id":52}] is 11 bytes, while the saved text is longer.
    tree::Example users = saved("users", "{{base}}/users", "[{\"id\":{{randomInt}}}]");
    add_header(users, "Content-Type", "application/json");
    // 999 matches no real length here, so finding it in an answer would prove that the saved
    // header went out. X-Kept and Content-Type below are the counterpart: they have to survive
    // while the other saved headers are dropped.
    add_header(users, "Content-Length", "999");
    add_header(users, "Connection", "keep-alive");
    add_header(users, "Keep-Alive", "timeout=5");
    add_header(users, "Transfer-Encoding", "gzip");
    add_header(users, "Access-Control-Allow-Origin", "*");
    add_header(users, "X-Kept", "yes");
    tree::Example plain = saved("plain", "{{base}}/orders", "plain order");
    tree::Example exact = saved("exact", "{{base}}/orders", "exact order");
    // Two examples share POST /orders. Only this one has a request body, so a request carrying the
    // same JSON gets "exact order". The comparison is by value and not by bytes, since the upload
    // test sends it with spaces and still expects this example.
    exact.request.body = body::Bytes{{'{', '"', 'k', '"', ':', '1', '}'}};
    tree::Example binary = saved("binary", "/bin", "");
    binary.response.body = body::Bytes{{0xFF, 0x00, 0xC3, 0x28, 'z'}};
    // Five requests give four routes: the one without examples yields none. The {{base}} prefix
    // and the ?limit=10 query do not show in the route's path either, which is plain /users. Tests
    // rely on this order, with /users as route 0 and /orders as route 1.
    collection.requests = {node("get", "{{base}}/users?limit=10", {users}),
                           node("POST", "{{base}}/orders", {plain, exact}),
                           node("GET", "{{base}}/empty", {}),
                           node("GET", "/bin", {binary}),
                           node("GET", "/gone", {saved("gone", "/gone", "x", 204)})};
  }

  // Returns void because ASSERT_TRUE leaves the function it stands in. A failed insert therefore
  // ends only save(): the test is marked failed but goes on, and its start() then names a
  // collection that is not stored.
  void save() { ASSERT_TRUE(wait(api_app::storage::insert_collection(app->storage, collection))); }

  // Starts a new server on each call, even for the same collection. Starting a stopped one again
  // takes its id in place of a source, which tests do by calling mock_start themselves.
  json start(json s = settings()) {
    return ok("mock_start",
              {{"source", {{"kind", "collection"}, {"collection_id", collection.id.to_string()}}},
               {"settings", std::move(s)}});
  }

  // Request bytes reach the peer through a file because they hold CR LF pairs and quotes, which
  // would not survive being pasted into a command line.
  std::string file(std::string_view bytes) {
    const auto path = dir / ("data" + std::to_string(files++));
    api_engine::loopback::write_file(path, bytes);
    return path.string();
  }
  // The arguments become part of a shell command, so the caller has to quote whatever the shell
  // would read itself, as in '/users?api_key=k'.
  std::string peer(const std::string& args) {
    return api_engine::loopback::run("/usr/bin/python3 " + (dir / "peer.py").string() + " " + args);
  }
  std::string send_raw(std::uint16_t port, std::string_view bytes) {
    return peer("send " + std::to_string(port) + " " + file(bytes));
  }
  // curl's output and, after a "|", its exit code.
  std::string curl(const std::string& args) {
    // Output and exit code share one string, so a single comparison checks both: "|0" is success
    // with nothing printed, and "|7" is a refused connection. The -m 10 limit ends a request the
    // server never finishes, instead of hanging the test.
    return api_engine::loopback::run("curl -s -m 10 " + args + " ; printf '|%s' $?");
  }
  // Reads the port from the view and not from the settings the test passed, because those ask for
  // port 0 and the view holds the one actually bound.
  std::uint16_t port_of(const json& view) { return view["settings"]["port"].get<std::uint16_t>(); }
  std::string url(const json& view, std::string_view path) {
    return view["url"].get<std::string>() + std::string(path);
  }
  // Asks the app again on each call. A view returned by start() is a snapshot from before the
  // first request, so its counters stay at 0 whatever is sent later.
  json log(const json& view) { return ok("mock_get", {{"id", view["id"]}})["log"]; }
};

TEST(MockStart, ServesSavedExamplesOnTheBoundPort) {
  MockApp s;
  s.save();
  const json view = s.start();
  ASSERT_TRUE(view.is_object());
  const std::uint16_t port = s.port_of(view);
  EXPECT_NE(port, 0);
  EXPECT_EQ(view["url"], "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(view["name"], "Shop");
  EXPECT_EQ(view["running"], true);
  EXPECT_EQ(view["source"], (json{{"kind", "collection"}, {"collection_id", s.collection.id.to_string()}}));
  const json routes = {
      {{"method", "GET"}, {"path", "/users"}, {"source", {{"kind", "examples"}, {"names", {"users"}}}}, {"hits", 0}},
      {{"method", "POST"}, {"path", "/orders"}, {"source", {{"kind", "examples"}, {"names", {"plain", "exact"}}}}, {"hits", 0}},
      {{"method", "GET"}, {"path", "/bin"}, {"source", {{"kind", "examples"}, {"names", {"binary"}}}}, {"hits", 0}},
      {{"method", "GET"}, {"path", "/gone"}, {"source", {{"kind", "examples"}, {"names", {"gone"}}}}, {"hits", 0}},
  };
  EXPECT_EQ(view["routes"], routes);

  // Framing, connection and access-control headers of the example never go out.
  const std::string users = s.curl("-i " + s.url(view, "/users?limit=10"));
  EXPECT_NE(users.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << users;
  EXPECT_NE(users.find("X-Kept: yes\r\n"), std::string::npos);
  EXPECT_NE(users.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(users.find("999"), std::string::npos);
  EXPECT_EQ(users.find("keep-alive"), std::string::npos);
  EXPECT_EQ(users.find("gzip"), std::string::npos);
  EXPECT_EQ(users.find("Access-Control"), std::string::npos);
  // The names the server writes itself are in lower case, while saved headers keep their own
  // spelling. The 11 is the length of the filled-in body [{"id":52}], and the text after the blank
  // line ends with curl's exit code.
  EXPECT_NE(users.find("content-length: 11\r\nconnection: close\r\n\r\n[{\"id\":52}]|0"), std::string::npos) << users;

  // HEAD: the GET answer's length without its bytes, logged as HEAD.
  const std::string head = s.curl("-I " + s.url(view, "/users"));
  // Only the first digit of the length is checked, since the number is drawn anew for each answer:
  // one, two or three digits give a body of 10, 11 or 12 bytes.
  EXPECT_NE(head.find("\r\ncontent-length: 1"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("connection: close\r\n\r\n|0")) << head;

  // Bytes that are not UTF-8 go out as saved; 204 goes out without body bytes.
  EXPECT_EQ(s.curl("--output - " + s.url(view, "/bin")), std::string("\xFF\0\xC3(z|0", 7));
  const std::string gone = s.curl("-i " + s.url(view, "/gone"));
  EXPECT_NE(gone.find("HTTP/1.1 204 No Content\r\n"), std::string::npos) << gone;
  EXPECT_NE(gone.find("content-length: 0\r\n"), std::string::npos);

  // A chunked upload with Expect, matched by its body; an absolute-form target.
  const std::string exact = s.curl("-H 'Transfer-Encoding: chunked' -H 'Expect: 100-continue' "
                                   "--data-binary '{ \"k\" : 1 }' " + s.url(view, "/orders"));
  EXPECT_EQ(exact, "exact order|0");
  // curl connects to the URL at the end but puts the absolute address into the request line. The
  // server has to take the path and query out of it, and the log checked below shows that form,
  // with the token's value hidden and page=2 left readable.
  const std::string absolute = s.curl("--request-target 'http://127.0.0.1:" + std::to_string(port) +
                                      "/users?token=abc&page=2' " + s.url(view, "/"));
  EXPECT_TRUE(absolute.starts_with("[{\"id\":")) << absolute;

  const json log = s.log(view);
  // In order: GET /users, HEAD /users, /bin, /gone, the upload and the absolute target. Three of
  // the six reached route 0, because HEAD counts as a hit on the GET route, and one reached route
  // 1.
  ASSERT_EQ(log.size(), 6U);
  EXPECT_EQ(log[1]["method"], "HEAD");
  EXPECT_EQ(log[5]["target"], "/users?token=[redacted]&page=2");
  EXPECT_EQ(log[5]["route"], 0);
  EXPECT_EQ(log[4]["example"], "exact");
  const json got = s.ok("mock_get", {{"id", view["id"]}});
  EXPECT_EQ(got["mock"]["requests"], 6);
  EXPECT_EQ(got["mock"]["routes"][0]["hits"], 3);
  EXPECT_EQ(got["mock"]["routes"][1]["hits"], 1);
}

// A client that asked to close gets its whole answer and the connection's end at once, without
// the server waiting for the client's own end; one that did not is drained until it ends.
TEST(MockStart, ClosesAtOnceAfterAnswerAClientThatAskedToClose) {
  MockApp s;
  s.save();
  const json view = s.start();
  const std::uint16_t port = s.port_of(view);
  for (const char* connection : {"close", "Keep-Alive, Close"}) {
    SCOPED_TRACE(connection);
    // The peer keeps its own side open after the answer and goes on writing for half a second. Its
    // writes fail only once the server has closed, which makes the end "closed". The second value
    // shows that close is found in a list and in any letter case.
    const std::string got = s.peer(
        "ended " + std::to_string(port) + " " +
        s.file(std::string("POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: ") + connection + "\r\n\r\n"));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    // Both order examples end in " order", so the check does not depend on which one an empty body
    // selects.
    EXPECT_TRUE(got.ends_with(" order|closed")) << got;
  }
  // Without a Connection header the server still reads what the peer writes during that half
  // second, so no write fails and the state stays "open".
  const std::string kept = s.peer("ended " + std::to_string(port) + " " +
                                  s.file("POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_TRUE(kept.ends_with(" order|open")) << kept;
}

TEST(MockStart, ServesASpooledExampleFromItsFile) {
  MockApp s;
  // A large saved answer lives in a spool file; only its first bytes are kept in memory.
  api_core::http::body::trust_spool_directory(s.dir.path());
  // The answer is 200,000 bytes of 'a' plus 6 more, 200,006 in all, and the last six occur only at
  // the end of the file. The Spool below keeps just two bytes in memory, so an answer built from
  // memory alone could not equal the whole.
  std::string whole(200'000, 'a');
  whole += "\xFF tail";
  api_engine::loopback::write_file(s.dir / "spooled.bin", whole);
  tree::Example big = saved("big", "/big", "");
  big.response.body = body::Spool{s.dir / "spooled.bin", whole.size(), {'a', 'a'}};
  s.collection.requests = {node("GET", "/big", {big})};
  s.save();
  const json view = s.start();
  const std::string got = s.curl("--output - " + s.url(view, "/big"));
  // The directory is registered before the collection is saved and withdrawn only after curl has
  // finished, so the registration covers storing, starting and serving.
  api_core::http::body::forget_spool_directory(s.dir.path());
  EXPECT_EQ(got, whole + "|0");
}

TEST(MockStart, AnswersOnIpv6LoopbackToo) {
  MockApp s;
  s.save();
  const json view = s.start();
  const std::uint16_t port = s.port_of(view);
  if (api_engine::loopback::run("ip -6 addr show lo 2>/dev/null").find("::1") == std::string::npos)
    GTEST_SKIP() << "this machine has no ::1";
  // -g turns off curl's own reading of square brackets, which would otherwise take [::1] for a
  // range pattern.
  EXPECT_EQ(s.curl("-g 'http://[::1]:" + std::to_string(port) + "/bin' -o /dev/null -w '%{http_code}'"),
            "200|0");
}

TEST(MockStart, RefusesMalformedOversizedAndMisaddressedRequests) {
  MockApp s;
  s.save();
  const std::uint16_t port = s.port_of(s.start());
  struct Case {
    std::string name;
    std::string bytes;
    std::string status_line;
  };
  std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Each line is about 708 bytes, so no single one is long, but the hundred together come to some
  // 70,800 bytes. This case reaches the limit on the whole head, while "long line" reaches 431
  // with one header of 70,000 bytes.
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": " + std::string(700, 'b') + "\r\n";
  // Each case breaks one rule and leaves the rest of the request valid, so the status points at
  // that rule. "too large" declares 16 × 1024 × 1024 + 1 bytes and sends none of them: the refusal
  // has to come from the declared length, without waiting for a body.
  const Case cases[] = {
      {"version", "GET /users HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"words", "GET /users\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no colon", "GET /users HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"length", "POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunk size", "POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"too large", "POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16777217\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"long line", "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"long head", many + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"no host", "GET /users HTTP/1.1\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"other host", "GET /users HTTP/1.1\r\nHost: example.com\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
  };
  for (const Case& c : cases) {
    const std::string got = s.send_raw(port, c.bytes);
    EXPECT_TRUE(got.starts_with(c.status_line + "\r\n")) << c.name << ": " << got.substr(0, 200);
    EXPECT_NE(got.find("x-content-type-options: nosniff\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(got.ends_with("content-length: 0\r\nconnection: close\r\n\r\n")) << c.name;
  }
  // HTTP/1.0 is served; the answer still says HTTP/1.1. The engine's 404 is plain text.
  const std::string old = s.send_raw(port, "GET /users HTTP/1.0\r\nHost: localhost:1\r\n\r\n");
  EXPECT_TRUE(old.starts_with("HTTP/1.1 200 OK\r\n")) << old;
  const std::string missing = s.send_raw(port, "GET /nothing HTTP/1.1\r\nHost: [::1]\r\nAuthorization: Bearer z\r\n\r\n");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 Not Found\r\n")) << missing;
  EXPECT_NE(missing.find("content-type: text/plain; charset=utf-8\r\nx-content-type-options: nosniff\r\n"),
            std::string::npos);
  // The 404 text repeats the request to help find the mismatch, so the credential in it has to be
  // hidden there just as it is in the log.
  EXPECT_NE(missing.find("  header: Authorization: [redacted]\n"), std::string::npos);
  EXPECT_NE(missing.find("closest mock said: the path is /nothing, not /users"), std::string::npos);

  // The interim answer comes before the body is sent.
  const std::string cont = s.peer("continue " + std::to_string(port) + " " +
                                  s.file("POST /orders HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                         "Content-Length: 7\r\n\r\n") +
                                  " " + s.file("{\"k\":1}"));
  // The peer puts its "|" where it began to send the body. The 100 answer standing before it
  // proves that the server asked for the body first, and "exact order" that the 7 bytes were then
  // read and matched.
  EXPECT_TRUE(cont.starts_with("HTTP/1.1 100 Continue\r\n\r\n|HTTP/1.1 200 OK\r\n")) << cont;
  EXPECT_TRUE(cont.ends_with("exact order")) << cont;
}

TEST(MockStart, CarriesOutTruncatedAndDroppedFaults) {
  struct Case {
    std::string kind;
    std::string curl_exit;
  };
  // curl's exit codes tell the two faults apart: 18 is a transfer that ended before it was
  // complete, 52 a connection closed without a single byte of answer.
  const Case cases[] = {{"truncated_body", "18"}, {"dropped_connection", "52"}};
  for (const Case& c : cases) {
    MockApp s;
    s.save();
    // With every set to 2 the first request is answered normally and the second gets the fault.
    // Each case builds its own app, so the count starts afresh.
    const json view = s.start(settings({{"fault", {{"kind", {{"type", c.kind}}}, {"every", 2}}}}));
    EXPECT_EQ(s.curl("-o /dev/null " + s.url(view, "/users")), "|0") << c.kind;
    const std::string second = s.curl("-o /dev/null " + s.url(view, "/users"));
    EXPECT_EQ(second, "|" + c.curl_exit) << c.kind;
    const json log = s.log(view);
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["fault"], nullptr);
    EXPECT_EQ(log[1]["fault"], (json{{"type", c.kind}}));
  }
  MockApp s;
  s.save();
  const json view = s.start(settings({{"fault", {{"kind", {{"type", "truncated_body"}}}, {"every", 1}}}}));
  const std::string raw = s.send_raw(s.port_of(view), "GET /users HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The first five bytes of the answer, [{"id, go out as one chunk. A chunked body ends with a
  // chunk of size zero, so leaving it out is what tells the client that the answer was cut.
  EXPECT_NE(raw.find("transfer-encoding: chunked\r\nconnection: close\r\n\r\n5\r\n[{\"id\r\n"), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n5\r\n[{\"id\r\n")) << raw;  // no final chunk
}

TEST(MockStart, KeepsTheNewestThousandHitsAndAnnouncesEachInOrder) {
  MockApp s;
  s.save();
  // Subscribed before the server starts, so that hit 1 is among the events. Nothing is received
  // until all 1001 requests are done, which means the subscription has to hold every one of them.
  auto events = s.app->mocks->subscribe();
  const json view = s.start(settings({{"latency_ms", 0}}));
  EXPECT_EQ(s.peer("many " + std::to_string(s.port_of(view)) + " 1001 '/users?api_key=k'"), "done\n");
  const json log = s.log(view);
  ASSERT_EQ(log.size(), 1000U);
  // 1001 hits into a log of 1000 push out the oldest: number 1 is gone, number 2 comes first, and
  // the numbers are not counted anew.
  EXPECT_EQ(log.front()["number"], 2);
  EXPECT_EQ(log.back()["number"], 1001);
  EXPECT_EQ(log.back()["target"], "/users?api_key=[redacted]");
  const std::vector<std::string> members = {"number", "at", "method", "target", "status", "route",
                                            "example", "state", "reason", "fault", "delay_ms"};
  // Looks at the answer's text, because a parsed nlohmann::json object sorts its keys and would
  // lose the order in which they were written.
  EXPECT_EQ(members_in_text(answer(*s.app, "mock_get", {{"id", view["id"]}}), "/log/0"), members);
  for (std::uint64_t n = 1; n <= 1001; ++n) {
    auto event = runtime().block_on(events.receive());
    ASSERT_TRUE(event && *event) << n;
    EXPECT_EQ((*event)->hit.number, n);
    EXPECT_EQ((*event)->mock_id.to_string(), view["id"].get<std::string>());
  }
}

TEST(MockStart, TheConnectionAfterTheLast256Waits) {
  MockApp s;
  s.save();
  const json view = s.start();
  // The 257th connection is opened and its request sent, but no answer comes within 0.7 seconds.
  // Closing one idle connection is then enough to get it served, so the place is handed on.
  EXPECT_EQ(s.peer("hold " + std::to_string(s.port_of(view))), "waited\nHTTP/1.1 200 OK\n");
}

TEST(MockStart, RefusesSettingsSourcesAndTakenPorts) {
  MockApp s;
  s.save();
  const json source = {{"kind", "collection"}, {"collection_id", s.collection.id.to_string()}};
  const std::uint16_t held = api_engine::loopback::free_port();
  api_engine::loopback::Child holder(
      {"/usr/bin/python3", "-c",
       "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(held) +
           "))\ns.listen()\ntime.sleep(60)"},
      s.dir / "holder.log");
  // The child needs time to bind. Without this wait the last case could start its mock server on
  // the port before the child holds it, and no conflict would arise.
  ASSERT_TRUE(api_engine::loopback::wait_until_listening(holder, held));
  struct Case {
    json args;
    std::string wire;
  };
  // Values lie just past their limits, such as 30001 for the delay and 99 and 600 for a status.
  // The second case breaks two rules, status 99 and every 0, and the message shows that "every" is
  // checked first. A blank state such as " " counts as missing.
  const Case cases[] = {
      {{{"source", source}, {"settings", settings({{"latency_ms", 30001}})}},
       wire("invalid", "The delay must be at most 30000 ms.")},
      {{{"source", source}, {"settings", settings({{"fault", {{"kind", {{"type", "status"}, {"status", 99}}}, {"every", 0}}}})}},
       wire("invalid", "A fault must apply to one request in at least 1.")},
      {{{"source", source}, {"settings", settings({{"fault", {{"kind", {{"type", "status"}, {"status", 600}}}, {"every", 1}}}})}},
       wire("invalid", "600 is not an HTTP status.")},
      {{{"source", source},
        {"settings", settings({{"scenario", {{{"from", " "}, {"method", "GET"}, {"path", "/"}, {"to", ""}, {"status", 200}, {"body", ""}}}}})}},
       wire("invalid", "Every scenario step needs a state, a method and a path.")},
      {{{"source", source},
        {"settings", settings({{"scenario", {{{"from", "a"}, {"method", "GET"}, {"path", "/"}, {"to", ""}, {"status", 99}, {"body", ""}}}}})}},
       wire("invalid", "99 is not an HTTP status.")},
      {{{"id", Uuid::new_v4().to_string()}, {"source", source}, {"settings", settings()}},
       wire("invalid", "Give either a mock server to start again or a source for a new one.")},
      {{{"settings", settings()}}, wire("invalid", "Give either a mock server to start again or a source for a new one.")},
      {{{"id", Uuid::new_v4().to_string()}, {"settings", settings()}}, wire("not_found", "The mock server does not exist.")},
      {{{"source", {{"kind", "collection"}, {"collection_id", Uuid::new_v4().to_string()}}}, {"settings", settings()}},
       wire("not_found", "The collection does not exist.")},
      {{{"source", {{"kind", "openapi"}, {"text", "[1"}}}, {"settings", settings()}},
       wire("invalid", "The definition can't be read: ")},
      {{{"source", {{"kind", "openapi"}, {"text", R"({"openapi":"3.0.0","info":{"title":"T","version":"1"},"paths":{}})"}}},
        {"settings", settings()}},
       wire("invalid", "The definition has no operations, so the mock server would answer nothing.")},
      {{{"source", source}, {"settings", settings({{"port", held}})}},
       wire("conflict", "Port " + std::to_string(held) + " is in use. Choose another or leave it empty.")},
  };
  for (const Case& c : cases) {
    const std::string got = s.fails("mock_start", c.args);
    // An expected text ending in ": " marks a message whose tail comes from the parser. Dropping
    // the last two characters, the closing quote and brace, leaves a prefix to compare with.
    if (c.wire.ends_with(": \"}")) {
      EXPECT_TRUE(got.starts_with(c.wire.substr(0, c.wire.size() - 2))) << got;
    } else {
      EXPECT_EQ(got, c.wire);
    }
  }
  tree::Collection bare;
  bare.id = Uuid::new_v4();
  bare.name = "Bare";
  bare.requests = {node("GET", "/x", {})};
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, bare)));
  EXPECT_EQ(s.fails("mock_start", {{"source", {{"kind", "collection"}, {"collection_id", bare.id.to_string()}}},
                                   {"settings", settings()}}),
            wire("invalid", "Bare has no examples, so the mock server would answer nothing. Save a "
                            "response as an example first."));
  EXPECT_EQ(s.ok("mocks_list"), json::array());  // nothing failed left a trace
}

TEST(MockStart, StopsStartsAgainAndDeletes) {
  MockApp s;
  s.save();
  const json first = s.start();
  const json second = s.start(settings({{"strict", true}}));
  const json id = first["id"];
  EXPECT_EQ(s.curl("-o /dev/null " + s.url(first, "/users")), "|0");
  EXPECT_EQ(s.fails("mock_start", {{"id", id}, {"settings", settings()}}),
            wire("conflict", "The mock server is already running."));
  EXPECT_EQ(s.ok("mock_stop", {{"id", id}}), true);
  // Stopping twice is no error: true means this call stopped it, false that it was stopped
  // already. Only an unknown id fails, as shown after the deletion.
  EXPECT_EQ(s.ok("mock_stop", {{"id", id}}), false);
  EXPECT_EQ(s.curl("-o /dev/null " + s.url(first, "/users")), "|7");  // nothing listens
  const json stopped = s.ok("mock_get", {{"id", id}});
  EXPECT_EQ(stopped["mock"]["running"], false);
  // Stopping keeps the counters and the log. They are cleared by the next start, not by the stop.
  EXPECT_EQ(stopped["mock"]["requests"], 1);
  EXPECT_EQ(stopped["log"].size(), 1U);

  // Started again: same id and place, fresh counters, a new free port.
  const json again = s.ok("mock_start", {{"id", id}, {"settings", settings()}});
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["requests"], 0);
  EXPECT_EQ(s.ok("mock_get", {{"id", id}})["log"], json::array());
  const json listed = s.ok("mocks_list");
  ASSERT_EQ(listed.size(), 2U);
  // The restarted server keeps its place ahead of the second one, so the list follows creation and
  // not the latest start.
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[1]["id"], second["id"]);
  EXPECT_EQ(listed[1]["settings"]["strict"], true);
  EXPECT_EQ(s.curl("-o /dev/null -w '%{http_code}' " + s.url(again, "/users?x=1")), "200|0");
  // Strict: a query no rule names is refused.
  EXPECT_EQ(s.curl("-o /dev/null -w '%{http_code}' " + s.url(second, "/users?x=1")), "404|0");

  // The server is running at this point, so deletion also has to stop it. The refused connection
  // on the next line shows that it did.
  EXPECT_EQ(s.ok("mock_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(s.curl("-o /dev/null " + s.url(again, "/users")), "|7");
  EXPECT_EQ(s.fails("mock_get", {{"id", id}}), wire("not_found", "The mock server does not exist."));
  EXPECT_EQ(s.fails("mock_stop", {{"id", id}}), wire("not_found", "The mock server does not exist."));
  EXPECT_EQ(s.ok("mocks_list").size(), 1U);
}

TEST(MockStart, PlaysItsScenarioBeforeTheRoutesAndWaitsItsLatency) {
  MockApp s;
  s.save();
  // The method is written in lower case and still matches curl's POST, and the path also matches
  // /orders/ with a slash at its end. The view returns the step exactly as it was given.
  const json step1 = {{"from", "start"}, {"method", "post"}, {"path", "/orders"}, {"to", "created"},
                      {"status", 201}, {"body", "made"}};
  // An empty "to" stays in the same state, so this step can answer again and again, which the loop
  // of two requests checks. {{int:7:7}} allows only the value 7, making the filled-in body
  // predictable.
  const json step2 = {{"from", "created"}, {"method", "GET"}, {"path", "/users/{id}"}, {"to", ""},
                      {"status", 200}, {"body", "user {{int:7:7}}"}};
  const json view = s.start(settings({{"latency_ms", 150}, {"scenario", {step1, step2}}}));
  EXPECT_EQ(view["settings"]["scenario"], (json{step1, step2}));
  const auto started = std::chrono::steady_clock::now();
  // Before the scenario leaves its first state, the routes answer (and /users/9 matches none).
  const std::string before = s.curl("-w ' %{http_code}' " + s.url(view, "/users/9"));
  EXPECT_TRUE(before.starts_with("No mock matched this request.\n")) << before;
  EXPECT_TRUE(before.ends_with("closest mock said: the path is /users/9, not /users\n 404|0")) << before;
  // The delay applies to a request that nothing matched as well, not only to mocked answers.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(s.curl("-X POST -w ' %{http_code}' " + s.url(view, "/orders/")), "made 201|0");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.curl(s.url(view, "/users/9")), "user 7|0");
  const json log = s.log(view);
  ASSERT_EQ(log.size(), 4U);
  // The log names the state after the step, "created", and not the one it was answered in. A
  // scenario answer belongs to no route, so its route is null and the hits of /users stay at 0.
  EXPECT_EQ(log[1]["state"], "created");
  EXPECT_EQ(log[1]["route"], nullptr);
  EXPECT_EQ(log[3]["delay_ms"], 150);
  EXPECT_EQ(s.ok("mock_get", {{"id", view["id"]}})["mock"]["routes"][0]["hits"], 0);
}

// The blank title leads to the fallback name "OpenAPI definition". The path of the server address
// is put before each route, without doubling its slash: /api/ and /pets give /api/pets. The first
// operation has only a schema and the second an example, one for each way of answering.
constexpr std::string_view kDefinition = R"(
openapi: 3.0.3
info: {title: "  ", version: "1"}
servers: [{url: "http://localhost/api/"}]
paths:
  /pets/{id}:
    get:
      parameters: [{name: id, in: path, required: true}, {name: fields, in: query}]
      responses:
        "200": {description: ok, content: {application/json: {schema: {type: object, required: [id], properties: {id: {type: integer}, name: {type: string}}}}}}
  /pets:
    post:
      requestBody:
        required: true
        content: {application/json: {schema: {type: object, required: [name], properties: {name: {type: string}}, additionalProperties: false}}}
      responses:
        "201": {description: made, content: {application/json: {example: {id: 7}}}}
)";

TEST(MockStart, AnswersADefinitionFromExamplesAndSchemas) {
  MockApp s;
  // save() is not called because the definition travels in the arguments. The view's source then
  // gives only the kind, without repeating the text.
  const json view = s.ok("mock_start", {{"source", {{"kind", "openapi"}, {"text", kDefinition}}},
                                        {"settings", settings()}});
  ASSERT_TRUE(view.is_object());
  EXPECT_EQ(view["name"], "OpenAPI definition");
  EXPECT_EQ(view["source"], (json{{"kind", "openapi"}}));
  EXPECT_EQ(view["routes"][0]["path"], "/api/pets");
  EXPECT_EQ(view["routes"][0]["source"], (json{{"kind", "definition_example"}}));
  EXPECT_EQ(view["routes"][1]["path"], "/api/pets/{id}");
  EXPECT_EQ(view["routes"][1]["source"], (json{{"kind", "schema"}}));

  // The answer made from the schema holds only what is required: id, an integer, becomes 0, and
  // the optional name is left out.
  EXPECT_EQ(s.curl(s.url(view, "/api/pets/3?fields=a")), "{\"id\":0}|0");
  EXPECT_EQ(s.curl("-H 'Content-Type: application/json' -d '{\"name\":\"Rex\"}' -w ' %{http_code}' " +
                   s.url(view, "/api/pets")),
            "{\"id\":7} 201|0");
  // curl labels this body as a form because no Content-Type is given, yet it is still checked
  // against the JSON schema. Both problems are reported in one answer, and the log ties the
  // refusal to route 0.
  EXPECT_EQ(s.curl("-d '{\"name\":1,\"x\":2}' -w ' %{http_code}' " + s.url(view, "/api/pets")),
            "the request body does not match the schema: $.name: expected string, got integer; "
            "$.x: not declared and additional properties are not allowed 400|0");
  const json log = s.log(view);
  EXPECT_EQ(log[2]["status"], 400);
  EXPECT_EQ(log[2]["route"], 0);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
