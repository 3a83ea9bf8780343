// The GraphQL exchange against a server on python3-graphql-core (an SDL schema answering queries,
// mutations and introspection) that adds persisted queries, batches, multipart requests with the
// raw bytes kept, an HTML 404, scripted answers, and counts what it was sent. Plus the pure parts
// (request body, reply reading, null placing, the multipart body) and the wire protocol word.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/graphql/request.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
namespace gql = api_protocols::graphql;
using api_core::protocol::ProtocolRequest;

// A POST is counted under its path and replaces what /last returns; a GET changes neither, so
// tests can look without disturbing the numbers. A hash becomes known once a request brings it
// with a matching query, and stays known while the server runs. Multipart requests are not
// executed: the answer lists the parts, with a file's content given as size and hash. Bodies of
// 65536 bytes or more are recorded as null. The lock is released and taken again within a POST
// because threading.Lock cannot be taken twice by one thread.
constexpr std::string_view server_script = R"PY(
import hashlib, http.server, json, sys, threading
from graphql import graphql, build_ast_schema, parse
from graphql.error import format_error
SDL = """
schema { query: Query mutation: Mutation }
type Query { hello(name: String): String, user(id: ID!): User, fail: String, echo(value: [Int]): [Int] }
type User { id: ID!, name: String }
type Mutation { rename(name: String!): User }
"""
schema = build_ast_schema(parse(SDL))
def boom(root, info): raise Exception("boom")
q = schema.get_type("Query").fields
q["hello"].resolver = lambda root, info, name="world": "hello " + name
q["user"].resolver = lambda root, info, id: {"id": id, "name": "Ada"}
q["fail"].resolver = boom
q["echo"].resolver = lambda root, info, value=None: value
schema.get_type("Mutation").fields["rename"].resolver = lambda root, info, name: {"id": "1", "name": name}
lock = threading.Lock()
known, counts, last = {}, {}, {}

def run(body):
    if not isinstance(body, dict): return {"errors": [{"message": "not an object"}]}
    query = body.get("query")
    pq = (body.get("extensions") or {}).get("persistedQuery")
    if pq:
        h = pq.get("sha256Hash")
        if query is None:
            if h not in known:
                return {"errors": [{"message": "PersistedQueryNotFound", "extensions": {"code": "PERSISTED_QUERY_NOT_FOUND"}}]}
            query = known[h]
        elif hashlib.sha256(query.encode()).hexdigest() != h:
            return {"errors": [{"message": "provided sha does not match query"}]}
        else:
            known[h] = query
    r = graphql(schema, query, variables=body.get("variables"), operation_name=body.get("operationName"))
    out = {"data": r.data}
    if r.errors: out["errors"] = [format_error(e) for e in r.errors]
    return out

def parts_of(raw, boundary):
    out = []
    for chunk in raw.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"): break
        head, _, content = chunk[2:].partition(b"\r\n\r\n")
        content = content[:-2]
        named = b'name="operations"' in head or b'name="map"' in head
        out.append({"head": head.decode("latin-1"), "size": len(content),
                    "text": content.decode() if named else hashlib.sha256(content).hexdigest()})
    return out

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, status, body, kind="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        with lock:
            if self.path == "/last": return self.send(200, json.dumps(last))
            if self.path == "/count": return self.send(200, json.dumps(counts))
        self.send(404, "no", "text/plain")
    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        kind = self.headers.get("Content-Type", "")
        with lock:
            counts[self.path] = counts.get(self.path, 0) + 1
            last.clear()
            last.update({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                         "body": raw.decode("utf-8", "replace") if len(raw) < 65536 else None})
        if self.path == "/html": return self.send(404, "<html><body>Not Found</body></html>", "text/html")
        if self.path == "/scripted": return self.send(int(self.headers.get("X-Status", "200")), self.headers["X-Reply"])
        if kind.startswith("multipart/form-data"):
            boundary = kind.split("boundary=", 1)[1].encode()
            parts = parts_of(raw, boundary)
            ops = json.loads(parts[0]["text"])
            return self.send(200, json.dumps({"data": {"boundary": boundary.decode(), "parts": parts, "operations": ops}}))
        body = json.loads(raw)
        with lock:
            if isinstance(body, list):
                answers = [run(b) for b in body]
                if self.path == "/short-batch": answers = answers[:1]
                return self.send(200, json.dumps(answers))
            return self.send(200, json.dumps(run(body)))

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Sets nothing but the query, for tests that need a request's hash or its plainest body.
gql::Request request_of(std::string query) {
  gql::Request r;
  r.query = std::move(query);
  return r;
}

// Runs one Python server for the whole suite, as starting it is slow and the tests can share it.
// Its counters and known queries therefore carry over from test to test: compare counts with a
// value taken beforehand and do not expect them to start at zero.
class GraphQlExchange : public ::testing::Test {
 protected:
  // The shell prints "yes" only if the import succeeds; an import error goes to /dev/null and
  // leaves the output empty. The file check comes first, so no shell is started when there is no
  // interpreter.
  static bool installed() {
    return std::filesystem::exists("/usr/bin/python3") &&
           loopback::run("/usr/bin/python3 -c 'import graphql' 2>/dev/null && echo yes").starts_with("yes");
  }
  static void SetUpTestSuite() {
    // Leaves the pointers null. SetUp asks installed() again and skips each test before it would
    // use them.
    if (!installed()) return;
    dir_ = new loopback::TempDir();
    // The script must be on disk before the child is started on it.
    loopback::write_file(*dir_ / "graphql_server.py", server_script);
    server_ = new loopback::Child({"/usr/bin/python3", (*dir_ / "graphql_server.py").string()}, *dir_ / "graphql.log");
    // The server binds port 0 and prints the port it got.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends when the port is known, when ten seconds have passed, or as soon as the child exits, so
    // a script that fails at once does not cost the full wait.
    while (std::chrono::steady_clock::now() < until && port_ == 0 && server_->running()) {
      const auto log = loopback::read_file(*dir_ / "graphql.log");
      // Waits for the line break after the number as well. The log may be read in the middle of a
      // write, and "port 43" would otherwise be taken for the start of "port 43211". The 5 skipped
      // below is the length of "port ".
      if (const auto at = log.find("port "); at != std::string::npos && log.find('\n', at) != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::stoi(log.substr(at + 5)));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Printing the port comes before serve_forever in the script, so the port is also probed. On
    // failure server_ goes back to null, which SetUp turns into a failed test; dir_ stays, because
    // the log in it is the explanation.
    if (port_ == 0 || !loopback::wait_until_listening(*server_, port_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  // Deleting null is harmless, so this also fits a suite that was skipped or whose server failed
  // to start. The child goes before the directory that holds its script and its log.
  static void TearDownTestSuite() {
    // All of it reset: a repeated run sets the suite up again from nothing.
    delete server_;
    server_ = nullptr;
    port_ = 0;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A missing package skips the test, while an installed package with a server that did not
    // start fails it with the log, so a broken script cannot pass for a missing dependency.
    if (!installed()) GTEST_SKIP() << "python3-graphql-core is not installed";
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "graphql.log");
  }

  static std::string url(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  // Sends through the dispatcher over real TCP, as a caller would. The dispatcher and its
  // transport are new for each call, so anything remembered between two sends is remembered by the
  // server.
  std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error> send(
      std::string path, ProtocolRequest::GraphQl graphql, std::vector<std::pair<std::string, std::string>> headers = {}) {
    api_protocols::dispatch::Protocols protocols;
    protocols.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
    api_core::http::message::Request request;
    request.url = url(path);
    for (auto& [n, v] : headers) {
      // literal_bytes lets through values such as "a\r\nX-Injected: 1", so it is the exchange that
      // has to refuse them and not this helper.
      request.headers.append(api_core::http::headers::HeaderName::try_from(n).value(),
                             api_core::http::headers::HeaderValue::literal_bytes(v));
    }
    // There are two layers of result: the outer one says whether the task finished, the inner one
    // is the exchange's own reply or error.
    auto joined = runtime_.block_on(protocols.send(request, ProtocolRequest{std::move(graphql)}, {}));
    // Folds an unfinished task into the same error type, so tests have one result to check.
    if (!joined) return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }

  // Goes straight to the transport, past the GraphQL code under test, to read the server's /last
  // and /count. A failed exchange gives a JSON null.
  nlohmann::json get(std::string_view path) {
    api_engine::transport::tcp::TcpTransport transport;
    api_engine::transport::Outbound outbound;
    outbound.url = api_core::url::Url::parse(url(path)).value();
    outbound.method = "GET";
    auto response = runtime_.block_on(transport.send(std::move(outbound)));
    if (!response || !*response) return nullptr;
    return nlohmann::json::parse((*response)->body.to_text());
  }
  // The server has no entry for a path until its first POST, hence the 0.
  int count(std::string_view path) {
    const auto counts = get("/count");
    return counts.contains(std::string(path)) ? counts[std::string(path)].get<int>() : 0;
  }
  // Parses twice: /last is JSON whose "body" is a string that holds the request's own JSON. It
  // suits small JSON requests only, since a large body is recorded as null, which
  // get<std::string>() rejects by throwing, and a multipart body is not JSON.
  nlohmann::json last_body() { return nlohmann::json::parse(get("/last")["body"].get<std::string>()); }

  // Variables are passed as text, just as a user would type them, so that blank and malformed
  // input can be tested.
  static ProtocolRequest::GraphQl query(std::string text, std::optional<std::string> variables = std::nullopt) {
    ProtocolRequest::GraphQl g;
    g.query = std::move(text);
    g.variables = std::move(variables);
    return g;
  }
  // Expects a body held as bytes; std::get throws for any other kind.
  static std::string body_of(const api_engine::pipeline::ProtocolReply& reply) {
    const auto& bytes = std::get<api_core::http::body::Bytes>(reply.response.body).bytes;
    return std::string(bytes.begin(), bytes.end());
  }

  api_runtime::Runtime runtime_{2};
  // Static because SetUpTestSuite and TearDownTestSuite are static and GoogleTest makes a new
  // fixture object for each test.
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  // 0 means that no port has been read from the log yet.
  static inline std::uint16_t port_ = 0;
};

TEST_F(GraphQlExchange, SendsVariablesOnlyWhenGivenAndRefusesTextThatIsNotJson) {
  // Two spaces count as no variables at all: the key is left out of the request, $v stays unset
  // and echo answers null.
  auto blank = send("/graphql", query("query ($v: [Int]) { echo(value: $v) }", "  "));
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_FALSE(last_body().contains("variables"));
  EXPECT_EQ(body_of(*blank), R"({"data":{"echo":null}})");

  auto list = send("/graphql", query("query ($v: [Int]) { echo(value: $v) }", R"({"v":[1,2]})"));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(body_of(*list), R"({"data":{"echo":[1,2]}})");
  EXPECT_EQ(list->response.status, 200);
  // value is a summary made for the caller, apart from the response body: the errors, the protocol
  // and whether the operation succeeded.
  EXPECT_EQ(list->value->dump(), R"({"errors":[],"protocol":"HTTP/1.1","success":true})");
  EXPECT_EQ(list->response.protocol, api_core::http::message::WireProtocol::http1);

  // A list is valid JSON though no map of variables, and it is sent as it stands. What the server
  // makes of it is not checked, only what arrived.
  send("/graphql", query("{ hello }", "[1]"));
  EXPECT_EQ(last_body()["variables"], nlohmann::json::parse("[1]"));

  const int before = count("/graphql");
  auto broken = send("/graphql", query("{ hello }", "{"));
  ASSERT_FALSE(broken);
  // Compares the beginning only, because the rest of the message is the JSON parser's own wording.
  EXPECT_TRUE(broken.error().message().starts_with("transport failure: the GraphQL variables are not JSON: "))
      << broken.error().message();
  // An unchanged count shows that the refusal came before anything was sent.
  EXPECT_EQ(count("/graphql"), before);
}

TEST_F(GraphQlExchange, ChoosesTheOperationBeforeSending) {
  // Taken once for the three refusals that follow; none of them may reach the server.
  const int before = count("/graphql");
  struct Case {
    std::optional<std::string> name;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt,
       "transport failure: the operation is not valid: 1:1: the document has several operations; choose one with an "
       "operation name"},
      {"C", "transport failure: the operation is not valid: 1:1: the document has no operation named \"C\""},
  };
  for (const auto& c : cases) {
    auto g = query("query A { hello } query B { hello(name: \"b\") }");
    g.operation_name = c.name;
    auto reply = send("/graphql", g);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), c.message);
  }
  auto syntax = send("/graphql", query("{ hello"));
  ASSERT_FALSE(syntax);
  // "{ hello" is seven characters long, so the end of the text is at column 8.
  EXPECT_EQ(syntax.error().message(), "transport failure: the operation is not valid: 1:8: Syntax Error: Expected Name, found <EOF>.");
  EXPECT_EQ(count("/graphql"), before);

  auto g = query("query A { hello } query B { hello(name: \"b\") }");
  // The document goes out whole with the name beside it, and the server picks B from it. "hello b"
  // shows that it did, since A would answer "hello world".
  g.operation_name = "B";
  auto chosen = send("/graphql", g);
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(body_of(*chosen), R"({"data":{"hello":"hello b"}})");
  EXPECT_EQ(last_body()["operationName"], "B");

  auto mutation = send("/graphql", query("mutation { rename(name: \"Bo\") { name } }"));
  ASSERT_TRUE(mutation);
  EXPECT_EQ(body_of(*mutation), R"({"data":{"rename":{"name":"Bo"}}})");
}

TEST_F(GraphQlExchange, RetriesAPersistedQueryOnceWithTheQuery) {
  // This text must stay unique to the test. If another test had already made its hash known, the
  // first send would need one request and not two.
  auto g = query("{ hello(name: \"persisted\") }");
  g.persisted = true;
  const int before = count("/graphql");
  auto reply = send("/graphql", g);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(body_of(*reply), R"({"data":{"hello":"hello persisted"}})");
  // The first request carries the hash without the query and is answered with
  // PersistedQueryNotFound; the second carries both, and the server stores the query after
  // checking the hash against it.
  EXPECT_EQ(count("/graphql"), before + 2);
  const auto retried = last_body();
  EXPECT_EQ(retried["query"], g.query);
  // The hash must belong to the exact text that is sent, or the server would refuse the second
  // request as a mismatch.
  EXPECT_EQ(retried["extensions"]["persistedQuery"]["sha256Hash"], request_of(g.query).hash());
  // Known now: the hash alone is enough.
  auto again = send("/graphql", g);
  ASSERT_TRUE(again);
  EXPECT_EQ(count("/graphql"), before + 3);
  // One request, without the query: the server finds the text under the hash it stored above.
  EXPECT_FALSE(last_body().contains("query"));
  EXPECT_EQ(body_of(*again), body_of(*reply));
}

// Each operation of the document becomes an entry of one JSON array, and the answers are matched
// to them by place. That is why their number has to agree.
TEST_F(GraphQlExchange, BatchesEveryOperationAndCountsTheAnswers) {
  auto g = query("query A { hello } query B { fail }");
  g.batch = true;
  // A batch sends every operation, so a chosen name has no effect.
  g.operation_name = "ignored";
  auto reply = send("/graphql", g);
  ASSERT_TRUE(reply) << reply.error().message();
  // B fails and A does not, yet the batch as a whole is a reply, with the answers in the order of
  // the operations.
  EXPECT_EQ(body_of(*reply),
            R"([{"data":{"hello":"hello world"}},{"data":{"fail":null},"errors":[{"extensions":null,"message":"boom","path":["fail"]}]}])");
  // The errors of all answers are gathered into one list, so each says which operation it came
  // from, counted from 0: "operation":1 is B. A single error makes success false.
  EXPECT_EQ(reply->value->dump(),
            R"({"errors":[{"extensions":null,"message":"boom","operation":1,"path":["fail"]}],"protocol":"HTTP/1.1","success":false})");
  const auto sent = last_body();
  ASSERT_TRUE(sent.is_array());
  EXPECT_EQ(sent[0]["operationName"], "A");
  // An entry carries the whole document, not a cut-out of its operation; operationName does the
  // choosing.
  EXPECT_EQ(sent[1]["query"], g.query);

  // This path drops all answers but the first. Two operations against one answer cannot be
  // matched, so the reply is refused rather than used in part.
  auto short_answer = send("/short-batch", g);
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().message(),
            "transport failure: the response is not usable: 2 operations were sent and 1 answers came back");

  // An entry is chosen by name, which an operation without one cannot offer once there are
  // several.
  auto anonymous = query("{ hello } query B { hello }");
  anonymous.batch = true;
  EXPECT_EQ(send("/graphql", anonymous).error().message(),
            "transport failure: the operation is not valid: 1:1: the document has several operations; choose one with "
            "an operation name");
  auto broken = query("{ hello ");
  broken.batch = true;
  // With a batch the syntax error comes without "the operation is not valid: ". The trailing space
  // moves the end of the text to column 9.
  EXPECT_EQ(send("/graphql", broken).error().message(), "transport failure: 1:9: Syntax Error: Expected Name, found <EOF>.");
  auto with_file = query("{ hello }");
  with_file.batch = true;
  with_file.uploads = {{"variables.f", "f.txt", "text/plain", "YQ=="}};
  EXPECT_EQ(send("/graphql", with_file).error().message(),
            "transport failure: a batch cannot carry files; send the upload on its own");
}

// Errors in a well-formed GraphQL reply are results for the caller to read. Only a body that does
// not have the shape of a GraphQL response becomes a transport failure.
TEST_F(GraphQlExchange, PassesPartialDataAndRefusesBodiesThatAreNoGraphQlResponse) {
  auto partial = send("/graphql", query("{ hello fail }"));
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(body_of(*partial),
            R"({"data":{"fail":null,"hello":"hello world"},"errors":[{"extensions":null,"message":"boom","path":["fail"]}]})");
  // hello has its data, but one error is enough for success to be false.
  EXPECT_FALSE((*partial->value)["success"].get<bool>());

  struct Case {
    std::string path;
    std::string reply;
    // Text, because it travels as the X-Status header. Only /scripted reads it and X-Reply; /html
    // ignores both, so they are empty there.
    std::string status;
    std::string message;
  };
  // An error may be written as an object or as an array of its four fields, so `[[]]` is reported
  // as an error of length 0 and not as a wrong type.
  const Case cases[] = {
      {"/html", "", "", "the response is not usable: status 404: the body is not JSON"},
      {"/scripted", "[1]", "200", "the response is not usable: status 200: the body is not a GraphQL response object"},
      {"/scripted", R"({"errors":[{"locations":[]}]})", "200",
       "the response is not usable: the errors list is malformed: missing field `message`"},
      {"/scripted", R"({"errors":[[]]})", "200",
       "the response is not usable: the errors list is malformed: invalid length 0, expected struct ResponseError "
       "with 4 elements"},
      {"/scripted", R"({"errors":[{"message":"m","locations":[{"line":1}]}]})", "200",
       "the response is not usable: the errors list is malformed: missing field `column`"},
  };
  for (const auto& c : cases) {
    // The query itself is valid, so it passes the local check and the scripted answer is what gets
    // judged.
    auto reply = send(c.path, query("{ hello }"), {{"X-Reply", c.reply}, {"X-Status", c.status}});
    ASSERT_FALSE(reply) << c.reply;
    EXPECT_TRUE(reply.error().message().starts_with("transport failure: " + c.message)) << reply.error().message();
  }
  auto server_error = send("/scripted", query("{ hello }"),
                           {{"X-Reply", R"({"data":null,"errors":[{"message":"down","locations":[{"line":1,"column":3}]}]})"},
                            {"X-Status", "500"}});
  // A status of 500 does not spoil a body that is a proper GraphQL response. The status is passed
  // on, and the error is written back without its locations and with the missing extensions and
  // path filled in.
  ASSERT_TRUE(server_error) << server_error.error().message();
  EXPECT_EQ(server_error->response.status, 500);
  EXPECT_EQ(body_of(*server_error), R"({"data":null,"errors":[{"extensions":null,"message":"down","path":[]}]})");
}

// The headers are given in other letter cases on purpose, since header names are compared without
// regard to case.
TEST_F(GraphQlExchange, RequestHeadersReplaceContentTypeAndAccept) {
  auto reply = send("/graphql", query("{ hello }"),
                    {{"content-type", "application/json; charset=utf-8"}, {"ACCEPT", "application/json"}, {"X-One", "1"}});
  ASSERT_TRUE(reply) << reply.error().message();
  const auto seen = get("/last")["headers"];
  // Lists, not single values, so that a default header sent next to the caller's would show up as
  // a second entry.
  std::vector<std::string> content_types, accepts;
  for (const auto& h : seen) {
    const auto name = api_core::text::ascii_lower(h[0].get<std::string>());
    if (name == "content-type") content_types.push_back(h[1]);
    if (name == "accept") accepts.push_back(h[1]);
  }
  EXPECT_EQ(content_types, std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(accepts, std::vector<std::string>{"application/json"});

  const int before = count("/graphql");
  // Sent as given, the line break would end this header and start another. The message shows
  // "<value>" in place of the text, so header values stay out of error messages.
  auto bad = send("/graphql", query("{ hello }"), {{"X-Bad", "a\r\nX-Injected: 1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "transport failure: the request failed: header \"<value>\" has an invalid value: contains a control character");
  EXPECT_EQ(count("/graphql"), before);
}

// Base64 text of a chosen length: four characters stand for three bytes, so a length that is a
// multiple of 4 needs no padding.
std::string file_data(std::size_t characters) { return std::string(characters, 'A'); }

TEST_F(GraphQlExchange, UploadsFilesAsAMultipartRequest) {
  auto g = query("mutation ($f: String, $files: [String]) { rename(name: \"x\") { name } }");
  g.variables = R"({"files":[1,2]})";
  // Eleven files, so that the keys reach "10" and show how they are ordered. The first two replace
  // entries of the existing list; the others go under "more", which the variables do not have yet.
  for (int i = 0; i < 11; ++i) {
    g.uploads.push_back({i < 2 ? fmt::format("variables.files.{}", i) : fmt::format("variables.more.{}", i),
                         i == 0 ? "a\"b.txt" : fmt::format("f{}.bin", i), "application/octet-stream", "aGk="});
  }
  auto reply = send("/graphql", g);
  ASSERT_TRUE(reply) << reply.error().message();
  // The server answers a multipart request with what it received, so this is the request as it
  // arrived and not the result of the mutation.
  const auto data = nlohmann::json::parse(body_of(*reply))["data"];
  EXPECT_TRUE(data["boundary"].get<std::string>().starts_with("quenlade-"));
  // The nine characters of "quenlade-" and 24 more.
  EXPECT_EQ(data["boundary"].get<std::string>().size(), 9u + 24u);
  const auto parts = data["parts"];
  // The operations, the map and the eleven files, in that order, so the file with key i is part i
  // + 2.
  ASSERT_EQ(parts.size(), 13u);
  EXPECT_EQ(parts[0]["head"], "Content-Disposition: form-data; name=\"operations\"");
  // Each file's place holds null. Missing steps are created as objects, even where the step is a
  // number: "more" gets the keys "2" to "10" and not a list.
  EXPECT_EQ(data["operations"]["variables"],
            nlohmann::json::parse(R"({"files":[null,null],"more":{"10":null,"2":null,"3":null,"4":null,"5":null,)"
                                  R"("6":null,"7":null,"8":null,"9":null}})"));
  const auto map = parts[1]["text"].get<std::string>();
  // The map's keys are strings and sorted as such, so "10" stands before "2". The parts themselves
  // keep the order of the files.
  EXPECT_TRUE(map.starts_with(R"({"0":["variables.files.0"],"1":["variables.files.1"],"10":["variables.more.10"],"2":)")) << map;
  // The part's name is its key in the map. The quote in the file name would end the quoted value
  // early, so it becomes an underscore.
  EXPECT_EQ(parts[2]["head"],
            "Content-Disposition: form-data; name=\"0\"; filename=\"a_b.txt\"\r\nContent-Type: application/octet-stream");
  EXPECT_EQ(parts[2]["size"], 2);
}

TEST_F(GraphQlExchange, BoundsTheFilesAndRefusesWhatCannotBeSent) {
  auto big = query("mutation ($f: String) { rename(name: \"x\") { name } }");
  // 13,981,012 characters decode to 13,981,012 / 4 * 3 = 10,485,759 bytes, one less than 10 * 1024
  // * 1024.
  big.uploads = {{"variables.f", "big.bin", "application/octet-stream", file_data(13'981'012)}};
  auto accepted = send("/graphql", big);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(nlohmann::json::parse(body_of(*accepted))["data"]["parts"][2]["size"], 10'485'759);

  // Taken after the accepted upload, which does count.
  const int before = count("/graphql");
  struct Case {
    std::vector<api_core::protocol::GraphQlUpload> uploads;
    std::string message;
  };
  // The limit applies to the decoded files together: 7,000,000 characters are 5,250,000 bytes,
  // which fit alone, but two such files make 10,500,000. query.x fails because the query is a
  // string, and nothing can be placed inside it.
  const Case cases[] = {
      {{{"variables.a", "a", "x/y", file_data(7'000'000)}, {"variables.b", "b", "x/y", file_data(7'000'000)}},
       "the files come to more than 10 MB, the most a request carries"},
      {{{"variables.a", "a.txt", "text/plain", "YQ="}}, "the file a.txt is not readable: "},
      {{{"variables.a", "a.txt", "text/plain\r\nX-Injected: 1", "YQ=="}},
       "the request failed: header \"<value>\" has an invalid value: contains a control character"},
      {{{"query.x", "a.txt", "text/plain", "YQ=="}}, "the request failed: query.x does not lead into the operation"},
  };
  for (const auto& c : cases) {
    auto g = query("mutation ($f: String) { rename(name: \"x\") { name } }");
    g.uploads = c.uploads;
    auto reply = send("/graphql", g);
    ASSERT_FALSE(reply);
    // The message for unreadable data goes on with a reason that is not fixed here, hence the
    // comparison of beginnings.
    EXPECT_TRUE(reply.error().message().starts_with("transport failure: " + c.message)) << reply.error().message();
  }
  EXPECT_EQ(count("/graphql"), before);
}

// A path is followed step by step from the root of the operation. An object takes a missing key,
// as in the first case where "variables" is created, but a list does not grow: with one entry,
// index 1 is past its end.
TEST(GraphQlUploads, PutsNullsAtTheirPlacesOrSaysWhyNot) {
  struct Case {
    std::string operation;
    std::string path;
    std::string result;  // the operation after, or the failure's text
  };
  const Case cases[] = {
      {R"({"query":"q"})", "variables.file", R"({"query":"q","variables":{"file":null}})"},
      {R"({"variables":{"files":[1,2]}})", "variables.files.+1", R"({"variables":{"files":[1,null]}})"},
      {R"({"variables":{"files":[1]}})", "variables.files.1", "the request failed: variables.files.1 is past the end of its list"},
      {R"({"variables":{"files":[1]}})", "variables.files.x", "the request failed: variables.files.x indexes a list with x"},
      {R"({"variables":{"n":3}})", "variables.n.deeper", "the request failed: variables.n.deeper does not lead into the operation"},
  };
  for (const auto& c : cases) {
    // Only the path matters to with_nulls here; "f", "t" and "b" are fillers for the upload's
    // other fields.
    auto out = gql::with_nulls(nlohmann::json::parse(c.operation), {{c.path, "f", "t", "b"}});
    // One string stands for either outcome, so a case that fails where it should succeed shows its
    // message in the comparison.
    EXPECT_EQ(out ? out->dump() : out.error().message(), c.result) << c.path;
  }
}

// The boundary is an argument, which makes the body predictable to the byte. The content "hi"
// appears unchanged, so this step expects file data that is already decoded. In the file name, \r
// and \n become one underscore each.
TEST(GraphQlUploads, WritesTheMultipartBodyExactly) {
  const auto body = gql::multipart("B", nlohmann::json::parse(R"({"query":"q"})"),
                                   {{"variables.f", "x\r\ny.txt", "text/plain", "hi"}});
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"operations\"\r\n\r\n{\"query\":\"q\"}\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"map\"\r\n\r\n{\"0\":[\"variables.f\"]}\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"0\"; filename=\"x__y.txt\"\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
            "--B--\r\n");
}

TEST(GraphQlRequest, WritesTheBodyAndReadsReplies) {
  // The true marks the request as persisted, which is what adds the hash under "extensions".
  gql::Request r{"{ a }", "Q", nlohmann::json::parse("[1]"), true};
  // body(false) leaves the query out, as in the first try of a persisted query. The keys come out
  // in alphabetical order, because nlohmann::json sorts them.
  EXPECT_EQ(r.body(false).dump(),
            R"({"extensions":{"persistedQuery":{"sha256Hash":")" + r.hash() + R"(","version":1}},"operationName":"Q","variables":[1]})");
  // The hash is SHA-256 of the query text in lower-case hex, checked here against the standard's
  // well-known example "abc".
  EXPECT_EQ(request_of("abc").hash(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fields that were not set are left out, not written as null.
  EXPECT_EQ(request_of("{ a }").body(true).dump(), R"({"query":"{ a }"})");

  auto reply = gql::Reply::from_json(200, nlohmann::json::parse(
      R"({"data":{"a":1},"errors":[],"extensions":null})"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->errors.empty());
  // "extensions": null counts as present and is written back below, while an empty error list is
  // dropped from the body.
  ASSERT_TRUE(reply->extensions);
  EXPECT_EQ(api_protocols::dispatch::reply_body(*reply).first.dump(), R"({"data":{"a":1},"extensions":null})");
  auto arrays = gql::Reply::from_json(200, nlohmann::json::parse(R"({"errors":[["m",[[1,2]],["p",0],{"code":"X"}]]})"));
  ASSERT_TRUE(arrays) << arrays.error().message();
  EXPECT_EQ(arrays->errors[0].locations[0].column, 2u);
  // The reply had no data, and it is written as null. The locations that were read are not part of
  // the body.
  EXPECT_EQ(api_protocols::dispatch::reply_body(*arrays).first.dump(),
            R"({"data":null,"errors":[{"extensions":{"code":"X"},"message":"m","path":["p",0]}]})");
}

// Uses a fake transport, because the loopback server speaks HTTP/1.1 and could not show that the
// protocol word follows the answer.
TEST(GraphQlDispatch, StampsTheProtocolTheTransportUsed) {
  auto transport = std::make_shared<api_engine::testing::FakeTransport>();
  auto answer = api_engine::testing::ok_response(R"({"data":{"a":1}})");
  // Must be set before the answer is handed to the fake, if it is to be part of what the fake
  // returns.
  answer.protocol = api_core::http::message::WireProtocol::http2;
  transport->answer(answer);
  api_protocols::dispatch::Protocols protocols;
  protocols.transport = transport;
  api_core::http::message::Request request;
  request.url = "https://example.test/graphql";
  ProtocolRequest::GraphQl g;
  g.query = "{ a }";
  api_runtime::Runtime runtime{1};
  auto reply = runtime.block_on(protocols.send(request, ProtocolRequest{g}, {}));
  // Checks that the task finished and that the exchange succeeded; the lines below look through
  // both layers.
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->response.protocol, api_core::http::message::WireProtocol::http2);
  EXPECT_EQ((**reply).value->dump(), R"({"errors":[],"protocol":"HTTP/2","success":true})");
  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  // The request above sets no method, so POST is the exchange's own choice.
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(std::string(sent[0].body.begin(), sent[0].body.end()), R"({"query":"{ a }"})");
}

}  // namespace QUENLADE_FILE_ID
