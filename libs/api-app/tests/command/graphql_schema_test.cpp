// graphql_schema against a python3-graphql-core server that counts the requests it takes and sets
// a cookie: the introspection answer, the schema cache and its refresh, and each refusal.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/graphql.hpp"
#include "api_app/commands/settings.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
namespace loopback = api_engine::loopback;

// The path of a POST picks the answer. A POST is counted before its path is looked at, so refused
// and failed answers count too; the GET that reads the counts adds nothing. /flaky gives the
// schema once and 503 from its second request on. Content-Length has to be sent, because an
// HTTP/1.1 connection stays open and the client could not tell where the body ends.
constexpr std::string_view kServer = R"PY(
import http.server, json, threading
from graphql import graphql, build_ast_schema, parse
schema = build_ast_schema(parse("""
schema { query: Query }
type Query { hello(name: String): String }
"""))
lock = threading.Lock()
counts = {}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Set-Cookie", "seen=1; Path=/")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        with lock: self.send(200, json.dumps(counts))
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        with lock: counts[self.path] = counts.get(self.path, 0) + 1
        if self.path == "/refuse": return self.send(200, json.dumps({"data": {"__schema": {}}, "errors": [{"message": "introspection is off"}]}))
        if self.path == "/nodata": return self.send(200, json.dumps({"data": None}))
        if self.path == "/nomember": return self.send(200, json.dumps({"errors": []}))
        if self.path == "/flaky" and counts[self.path] > 1: return self.send(503, "busy", "text/plain")
        if self.path == "/html": return self.send(404, "<html><body>Not Found</body></html>", "text/html")
        r = graphql(schema, body["query"], operation_name=body.get("operationName"))
        # An "errors" member that is no list of objects is no refusal.
        out = {"data": r.data, "errors": "none" if self.path == "/odd" else []}
        if r.errors: out["errors"] = [{"message": str(e)} for e in r.errors]
        self.send(200, json.dumps(out))
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// GoogleTest builds a new fixture for each test, so a test starts with its own server, with counts
// at zero, and its own store. That is why the tests can name exact request counts.
class GraphQlSchema : public ::testing::Test {
 protected:
  // The file check comes first, so no shell is started without the interpreter. The shell prints
  // yes just when the import succeeds, and a failed import leaves the output empty.
  static bool installed() {
    return std::filesystem::exists("/usr/bin/python3") &&
           loopback::run("/usr/bin/python3 -c 'import graphql' 2>/dev/null && echo yes")
               .starts_with("yes");
  }
  void SetUp() override {
    // A skip in SetUp returns at once and the test body does not run, so no member below is used
    // half set up.
    if (!installed()) GTEST_SKIP() << "python3-graphql-core is not installed";
    loopback::write_file(dir_ / "schema_server.py", kServer);
    server_ = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/python3", (dir_ / "schema_server.py").string()},
        dir_ / "server.log");
    // The server binds port 0 and prints the port it got.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait ends at the first of three things: the port was read, ten seconds passed, or the
    // child ended. The last spares a full wait when the script fails at start.
    while (std::chrono::steady_clock::now() < until && port_ == 0 && server_->running()) {
      const auto log = loopback::read_file(dir_ / "server.log");
      // The number is taken once its newline is in the log too. A read in the middle of a write
      // could see "port 43" of "port 43121" and give 43. Adding 5 steps over "port ", and stoi
      // stops at the newline.
      if (const auto at = log.find("port ");
          at != std::string::npos && log.find('\n', at) != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::stoi(log.substr(at + 5)));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A port still at 0 means the loop gave up; the log then carries the script's own error into
    // the failure text.
    ASSERT_NE(port_, 0) << loopback::read_file(dir_ / "server.log");
    ASSERT_TRUE(loopback::wait_until_listening(*server_, port_));
  }

  // The path does two jobs: it selects the server's behaviour, and as part of the URL it tells
  // cache entries apart. The port is known after SetUp, so this cannot be called earlier.
  nlohmann::json args(std::string_view path, bool refresh = false) {
    return {{"request",
             {{"name", "g"},
              {"method", "POST"},
              {"url", fmt::format("http://127.0.0.1:{}{}", port_, path)}}},
            {"refresh", refresh}};
  }
  // Asks the server through a transport of its own, past the app and its cache. It gives 0 for a
  // path that was not posted to and -1 when no answer came, so a dead server cannot pass for one
  // that took no requests.
  int count(std::string_view path) {
    api_runtime::Runtime runtime{1};
    api_engine::transport::tcp::TcpTransport transport;
    api_engine::transport::Outbound outbound;
    outbound.url = api_core::url::Url::parse(fmt::format("http://127.0.0.1:{}/", port_)).value();
    outbound.method = "GET";
    auto response = runtime.block_on(transport.send(std::move(outbound)));
    // Two layers are checked: that block_on gave a result at all, and that this result holds a
    // response and not an error.
    if (!response || !*response) return -1;
    const auto counts = nlohmann::json::parse((*response)->body.to_text());
    return counts.contains(std::string(path)) ? counts[std::string(path)].get<int>() : 0;
  }

  // Members are destroyed in reverse order, so the directory, declared before the child, outlives
  // it and the server's log keeps its place until the child is gone.
  loopback::TempDir dir_;
  std::unique_ptr<loopback::Child> server_;
  std::uint16_t port_ = 0;
  StoreApp store_;
};

TEST_F(GraphQlSchema, IntrospectsOnceAndAnswersFromTheCacheUntilARefresh) {
  // Pins the length of the query text, so an edit to the document shows up here even if the server
  // still accepts it.
  EXPECT_EQ(api_app::commands::graphql::introspection_document.size(), 823u);
  const auto first = store_.ok("graphql_schema", args("/graphql"));
  ASSERT_TRUE(first.contains("data")) << first.dump();
  EXPECT_EQ(first["data"]["__schema"]["queryType"]["name"], "Query");
  // The count is what proves the cache. Two equal answers could also come from two requests, since
  // the server's schema does not change.
  EXPECT_EQ(count("/graphql"), 1);
  EXPECT_EQ(store_.ok("graphql_schema", args("/graphql")), first);
  EXPECT_EQ(count("/graphql"), 1);
  // With refresh set the stored entry is passed over: the answer is the same, but the count goes
  // from 1 to 2.
  EXPECT_EQ(store_.ok("graphql_schema", args("/graphql", true)), first);
  EXPECT_EQ(count("/graphql"), 2);
  // The cookie the server set went into the workspace's stored cookies.
  const auto cookies = store_.ok("cookies_list", nlohmann::json::object());
  EXPECT_NE(cookies.dump().find("seen"), std::string::npos) << cookies.dump();
}

TEST_F(GraphQlSchema, RefusesAnswersWithoutASchema) {
  // These arguments carry a request id with no collection id, which is the half-given pair the
  // first case expects to be refused.
  auto ids = args("/graphql");
  ids["request_id"] = "6b2a9e43-0f47-4d9b-8f0e-0d7b8a3c2e11";
  // The /refuse answer holds a __schema object beside its errors, so this case shows that a listed
  // error outweighs the data. A null data member and an absent one end in the same sentence.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {ids, wire("invalid", "Give both a collection and a request, or neither.")},
      {args("/refuse"),
       wire("engine", "The server refused to describe its schema: introspection is off")},
      {args("/nodata"), wire("engine", "The server's answer holds no schema.")},
      {args("/nomember"), wire("engine", "The server's answer holds no schema.")},
      {args("/html"), wire("engine", "The server did not answer the schema request with JSON.")},
  };
  for (const auto& [arguments, message] : cases)
    EXPECT_EQ(store_.fails("graphql_schema", arguments), message);
  // Of the cases above, the half-given ids alone use /graphql, so zero shows they were refused
  // before anything was sent.
  EXPECT_EQ(count("/graphql"), 0);
  const auto unreachable = store_.fails(
      "graphql_schema",
      nlohmann::json{
          {"request", {{"name", "g"}, {"method", "POST"}, {"url", "http://127.0.0.1:1/"}}},
          {"refresh", false}});
  // The sentence's beginning is looked for and not the whole text, as what follows it is the
  // transport's own reason.
  EXPECT_NE(unreachable.find("The schema could not be fetched: "), std::string::npos)
      << unreachable;
}

TEST_F(GraphQlSchema, PassesOverErrorsOfAnotherShapeAndKeepsOneEntryPerUrl) {
  // The server puts the string "none" under errors here, beside good data. It is not a list of
  // objects, so the schema is still accepted.
  const auto odd = store_.ok("graphql_schema", args("/odd"));
  EXPECT_EQ(odd["data"]["__schema"]["queryType"]["name"], "Query") << odd.dump();
  // The cache is keyed by URL: another path is another entry, and the first stays.
  const auto first = store_.ok("graphql_schema", args("/graphql"));
  EXPECT_EQ(count("/graphql"), 1);
  // Asked again after /graphql was stored: the count of 1 for /odd shows that the newer entry did
  // not push this one out.
  EXPECT_EQ(store_.ok("graphql_schema", args("/odd")), odd);
  EXPECT_EQ(count("/odd"), 1);
  EXPECT_EQ(store_.ok("graphql_schema", args("/graphql")), first);
  EXPECT_EQ(count("/graphql"), 1);
}

TEST_F(GraphQlSchema, AFailedRefreshLeavesTheOlderEntry) {
  const auto first = store_.ok("graphql_schema", args("/flaky"));
  ASSERT_TRUE(first.contains("data")) << first.dump();
  // The second POST to /flaky gets 503 with the plain text "busy", so the refresh has nothing to
  // store.
  EXPECT_EQ(store_.fails("graphql_schema", args("/flaky", true)),
            wire("engine", "The server did not answer the schema request with JSON."));
  EXPECT_EQ(store_.ok("graphql_schema", args("/flaky")), first);
  // Two requests for three calls: the first fetch and the failed refresh. The last call was
  // answered from the entry that the failure left in place.
  EXPECT_EQ(count("/flaky"), 2);
}

TEST_F(GraphQlSchema, EachActiveEnvironmentHasItsOwnEntry) {
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves this lambda, not the
  // test.
  const auto activate = [this](const std::string& id) {
    ASSERT_TRUE(store_.wait(api_app::commands::settings::write_setting(
        *store_.app, "active_environment", std::optional(*api_core::uuid::Uuid::parse(id)))));
  };
  const std::string dev = store_.ok("environment_create", {{"name", "Dev"}})["id"];
  const std::string prod = store_.ok("environment_create", {{"name", "Prod"}})["id"];
  activate(dev);
  store_.ok("graphql_schema", args("/graphql"));
  activate(prod);
  store_.ok("graphql_schema", args("/graphql"));
  // The URL is the same in both calls, so the second request can come from the change of
  // environment alone.
  EXPECT_EQ(count("/graphql"), 2);
  activate(dev);
  store_.ok("graphql_schema", args("/graphql"));
  // Going back to Dev finds the entry made before Prod was active, and the count stays at 2.
  EXPECT_EQ(count("/graphql"), 2);
}

}  // namespace QUENLADE_FILE_ID
