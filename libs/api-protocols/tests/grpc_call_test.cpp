// gRPC calls over HTTP/2 through the protocol dispatch, against a python3-grpcio server that reads
// its messages from a descriptor set made by protoc (data/grpc/echo_server.py): every kind of
// call, statuses, gzip both ways, metadata and its refusals, deadlines, and replies near and
// past the message limit through the 1 MiB stream window.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/http/headers.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/grpc/channel.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
namespace loopback = api_engine::loopback;
using api_core::protocol::ProtocolRequest;
using nlohmann::json;
using Reply = std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>;

// A reply's value, which a call gives as text: the text must be the one its tree dumps to.
json value_of(const api_engine::pipeline::ProtocolReply& reply) {
  // Both expectations are non-fatal, so a caller still gets a value to compare. Dumping the parsed
  // tree back to the same text shows that the reply is compact and has its keys in sorted order.
  EXPECT_FALSE(reply.value.has_value());
  if (!reply.text) return json();
  json value = json::parse(*reply.text);
  EXPECT_EQ(value.dump(), *reply.text);
  return value;
}

// The four servers and the directory are shared by the whole suite and held in static pointers,
// since SetUpTestSuite runs without an instance. The runtime belongs to each test.
class GrpcCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new loopback::TempDir;
    // The data paths are relative to the working directory, so the tests must be run from the
    // directory that holds "data".
    const auto root = fs::absolute("data/grpc/protos");
    // The HTTP-annotated service beside the echo service, compiled as protoc compiles it.
    const auto annotated = fs::absolute("data/grpc/annotated");
    // --include_imports puts the imported files into the set as well, so that echo.pb describes
    // its types without needing other files. Errors go to protoc.log, which SetUp prints.
    const std::string made = fmt::format(
        "/usr/bin/protoc -I '{}' -I '{}' --include_imports --descriptor_set_out='{}' '{}' '{}' 2> '{}'", root.string(),
        annotated.string(), (*dir_ / "echo.pb").string(), (root / "echo/echo.proto").string(),
        (annotated / "lookup/lookup.proto").string(), (*dir_ / "protoc.log").string());
    // Returning early leaves the server pointers null, and the assertions in SetUp then fail each
    // test with the logs.
    if (std::system(made.c_str()) != 0) return;
    // The log is appended to here, so the output of the first run is kept.
    const std::string reflection = fmt::format(
        "/usr/bin/protoc -I /usr/share/grpc-proto --descriptor_set_out='{}' grpc/reflection/v1/reflection.proto "
        "grpc/reflection/v1alpha/reflection.proto 2>> '{}'",
        (*dir_ / "reflection.pb").string(), (*dir_ / "protoc.log").string());
    if (std::system(reflection.c_str()) != 0) return;
    const std::string script = fs::absolute("data/grpc/echo_server.py").string();
    // The last argument lists the reflection versions to offer. This server has both, and the next
    // one only v1alpha, which makes a client fall back after v1 is refused.
    server_ = start({script, (*dir_ / "echo.pb").string(), (*dir_ / "reflection.pb").string(), "v1,v1alpha"},
                    "server.log", port_);
    alpha_server_ = start({script, (*dir_ / "echo.pb").string(), (*dir_ / "reflection.pb").string(), "v1alpha"},
                          "alpha.log", alpha_port_);
    odd_server_ = start({fs::absolute("data/grpc/h2_cases.py").string()}, "odd.log", odd_port_);
    web_server_ = start({fs::absolute("data/grpc/web_server.py").string(), (*dir_ / "echo.pb").string()}, "web.log",
                        web_port_);
  }
  // A script under /usr/bin/python3 with the port it is to listen on after its first argument.
  static loopback::Child* start(std::vector<std::string> args, std::string_view log, std::uint16_t& port) {
    // A free port can be taken by another process before the child binds it, so a failed start is
    // tried again on a new port, up to five times. The unique_ptr destroys a child that did not
    // listen before the next one starts.
    for (int tries = 0; tries < 5; ++tries) {
      port = loopback::free_port();
      std::vector<std::string> argv = {"/usr/bin/python3", args[0], std::to_string(port)};
      // The port goes between the script and its other arguments: {script, a, b} runs as python3
      // script port a b.
      argv.insert(argv.end(), args.begin() + 1, args.end());
      auto child = std::make_unique<loopback::Child>(argv, *dir_ / log);
      if (loopback::wait_until_listening(*child, port)) return child.release();
    }
    return nullptr;
  }
  static void TearDownTestSuite() {
    // The servers are deleted before the directory that holds their logs and descriptor sets. Each
    // pointer is set to null so that nothing is left pointing at a deleted object.
    delete server_;
    server_ = nullptr;
    delete odd_server_;
    odd_server_ = nullptr;
    delete alpha_server_;
    alpha_server_ = nullptr;
    delete web_server_;
    web_server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Either protoc or the server itself can leave this pointer null, so both logs are printed.
    ASSERT_NE(server_, nullptr) << loopback::read_file(*dir_ / "protoc.log") << loopback::read_file(*dir_ / "server.log");
    ASSERT_NE(odd_server_, nullptr) << loopback::read_file(*dir_ / "odd.log");
    ASSERT_NE(alpha_server_, nullptr) << loopback::read_file(*dir_ / "alpha.log");
    ASSERT_NE(web_server_, nullptr) << loopback::read_file(*dir_ / "web.log");
  }

  static std::string url() { return fmt::format("http://127.0.0.1:{}/", port_); }

  // Gives a request for the echo service described by its .proto file. Tests change the fields
  // they need, for instance clearing proto_files to leave the service undescribed.
  static ProtocolRequest::Grpc call(std::string method, std::string message) {
    ProtocolRequest::Grpc g;
    g.service = "echo.Echo";
    g.method = std::move(method);
    g.proto_files = {fs::absolute("data/grpc/protos/echo/echo.proto").string()};
    g.message = std::move(message);
    return g;
  }

  // Within the scope of `kept` when it is given, as a send command runs.
  Reply send(ProtocolRequest::Grpc grpc, std::string address = url(),
             std::vector<std::pair<std::string, std::string>> headers = {},
             std::shared_ptr<api_engine::transport::tcp::KeptSlot> kept = nullptr) {
    // Each send makes its own dispatch and transport, so a connection can pass from one call to
    // the next only through the `kept` slot.
    api_protocols::dispatch::Protocols protocols;
    protocols.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
    api_core::http::message::Request request;
    request.url = std::move(address);
    for (auto& [n, v] : headers)
      request.headers.append(api_core::http::headers::HeaderName::try_from(n).value(),
                             api_core::http::headers::HeaderValue::literal_bytes(v));
    auto sending = protocols.send(request, ProtocolRequest{std::move(grpc)}, {});
    // Binding KEPT puts the slot in scope for just this run of the coroutine. The locals it works
    // with live until block_on returns.
    auto joined = kept ? runtime_.block_on(std::move(sending), api_engine::transport::tcp::KEPT.bind(kept))
                       : runtime_.block_on(std::move(sending));
    // A run that did not finish becomes a transport error, so that callers have only one kind of
    // failure to look at.
    if (!joined) return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }

  api_runtime::Runtime runtime_{2};
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline loopback::Child* odd_server_ = nullptr;
  static inline std::uint16_t odd_port_ = 0;
  static inline loopback::Child* alpha_server_ = nullptr;
  static inline std::uint16_t alpha_port_ = 0;
  static inline loopback::Child* web_server_ = nullptr;
  static inline std::uint16_t web_port_ = 0;
};

TEST_F(GrpcCall, AnswersEveryKindOfCallWithItsStatus) {
  struct Case {
    const char* method;
    const char* message;
    bool gzip;
    std::optional<std::uint64_t> deadline_ms;
    const char* body;
    const char* status;
  };
  // Serves both as an expected status and as the mark of success: a case whose status has this
  // text must also have "ok" true in its reply.
  const char* ok = R"({"code":0,"message":"","name":"OK"})";
  // The service adds one to n in Say, so n 1 comes back as 2 and a missing n as 1. Fields at their
  // zero default are left out of the output, which is why the first Count reply has no n and an
  // empty Gather gives {}. A blank message is sent as an empty one. Calls with streamed replies
  // have an array as their body, the others a single object, or null when the call fails.
  const Case cases[] = {
      {"Say", R"({"text": "hi", "n": 1})", false, std::nullopt, R"({"n":2,"text":"hi"})", ok},
      {"Say", "  \n ", false, std::nullopt, R"({"n":1})", ok},
      {"Say", R"({"text": "gzip"})", true, std::nullopt, R"({"n":1,"text":"gzip"})", ok},
      {"Say", R"({"at": "2024-05-01T12:30:00.250Z"})", false, std::nullopt, R"({"at":"2024-05-01T12:30:00.250Z","n":1})", ok},
      {"Say", R"({"text": "status:5:not a%20here"})", false, std::nullopt, "null",
       R"({"code":5,"message":"not a%20here","name":"NOT_FOUND"})"},
      {"Count", R"({"text": "a", "n": 3})", false, std::nullopt, R"([{"text":"a0"},{"n":1,"text":"a1"},{"n":2,"text":"a2"}])", ok},
      {"Count", R"({"text": "a"})", false, std::nullopt, "[]", ok},
      {"Gather", R"([{"text": "a"}, {"text": "b"}, {"text": "c"}])", true, std::nullopt, R"({"n":3,"text":"a,b,c"})", ok},
      {"Gather", "[]", false, std::nullopt, "{}", ok},
      {"Chat", R"([{"text": "x"}, {"text": "y"}])", false, 5000, R"([{"text":"X"},{"text":"Y"}])", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.message));
    auto grpc = call(c.method, c.message);
    if (c.gzip) grpc.compression = api_core::protocol::GrpcCompression::gzip;
    grpc.deadline_ms = c.deadline_ms;
    const auto reply = send(grpc);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    // The HTTP status is 200 even for the case that ends with NOT_FOUND, because gRPC carries the
    // outcome of a call in its own status.
    EXPECT_EQ(reply->response.status, 200);
    EXPECT_EQ(reply->response.body.to_text(), c.body);
    ASSERT_TRUE(reply->text.has_value());
    EXPECT_EQ(value_of(*reply)["status"].dump(), c.status);
    // Comparing through string_view compares the text. With two plain char pointers it would
    // compare addresses.
    EXPECT_EQ(value_of(*reply)["ok"], std::string_view(c.status) == ok);
    EXPECT_EQ(value_of(*reply)["protocol"], "gRPC");
  }
}

// A service whose file imports google/api/annotations.proto, as HTTP-annotated services are
// published, is called from its .proto file and the vendored google/api beside it.
TEST_F(GrpcCall, CallsAnHttpAnnotatedServiceFromItsProtoFile) {
  // Built by hand, since call() names the echo service and sets no include path. The include path
  // is the root from which the imports in lookup.proto are found.
  ProtocolRequest::Grpc grpc;
  grpc.service = "lookup.Lookup";
  grpc.method = "Find";
  grpc.proto_files = {fs::absolute("data/grpc/annotated/lookup/lookup.proto").string()};
  grpc.include_paths = {fs::absolute("data/grpc/annotated").string()};
  grpc.message = R"({"q": "tea"})";
  const auto reply = send(grpc);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->response.body.to_text(), R"({"text":"found tea"})");
  EXPECT_EQ(value_of(*reply)["status"].dump(), R"({"code":0,"message":"","name":"OK"})");
}

TEST_F(GrpcCall, EndsCallsThatAnswerOddlyWithTheirStatus) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> deadline_ms;
    const char* messages;
    const char* status;
  };
  // Every case gives a reply with a status, not an error, however the stream ended. A code outside
  // the known set keeps its number but is named UNKNOWN, as with 17. Messages that arrived whole
  // before the end are kept, so "no-trailers" still lists its one message.
  const Case cases[] = {
      {"trailers-only", std::nullopt, "[]", R"({"code":0,"message":"","name":"OK"})"},
      {"plus-five", std::nullopt, "[]", R"({"code":5,"message":"gone","name":"NOT_FOUND"})"},
      {"seventeen", std::nullopt, "[]", R"({"code":17,"message":"","name":"UNKNOWN"})"},
      {"no-status", std::nullopt, "[]", R"({"code":2,"message":"the response ended without a status","name":"UNKNOWN"})"},
      {"not-found", std::nullopt, "[]", R"({"code":12,"message":"HTTP status 404 Not Found","name":"UNIMPLEMENTED"})"},
      {"unavailable", std::nullopt, "[]", R"({"code":8,"message":"","name":"RESOURCE_EXHAUSTED"})"},
      {"no-trailers", std::nullopt, R"([{"text":"a"}])",
       R"({"code":2,"message":"the response ended without trailers","name":"UNKNOWN"})"},
      {"partial", std::nullopt, "[]", R"({"code":13,"message":"the response ended inside a message","name":"INTERNAL"})"},
      {"two-at-once", std::nullopt, R"([{"text":"a"},{"text":"b"}])", R"({"code":0,"message":"","name":"OK"})"},
      {"refused", std::nullopt, "[]", R"({"code":14,"message":"the server refused the stream","name":"UNAVAILABLE"})"},
      {"silent", 300, "[]", R"({"code":4,"message":"the deadline passed","name":"DEADLINE_EXCEEDED"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto grpc = call("Say", "{}");
    // The name travels as metadata and tells the server which odd answer to give. The call itself
    // is the same each time.
    grpc.metadata = {{"x-case", c.name}};
    grpc.deadline_ms = c.deadline_ms;
    const auto reply = send(grpc, fmt::format("http://127.0.0.1:{}", odd_port_));
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(value_of(*reply)["messages"].dump(), c.messages);
    EXPECT_EQ(value_of(*reply)["status"].dump(), c.status);
    const json messages = json::parse(c.messages);
    // The body of a unary call is its first message alone. "two-at-once" therefore lists both a
    // and b under "messages" but has only {"text":"a"} as its body, and a case without messages
    // has null.
    EXPECT_EQ(reply->response.body.to_text(), messages.empty() ? "null" : messages[0].dump());
  }
}

// A server whose kernel takes the connection but which never speaks HTTP/2: the deadline passes
// before any stream opens, and the call ends with that status rather than waiting on.
TEST_F(GrpcCall, ADeadlinePassingBeforeTheStreamOpensEndsTheCall) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroing the address leaves the port at 0, which asks the kernel to choose a free one.
  // getsockname reads the chosen port back below.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // Nothing calls accept: the kernel completes the handshake for connections waiting in the
  // backlog. The client therefore connects and then hears nothing.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof where;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length), 0);
  auto grpc = call("Say", "{}");
  grpc.deadline_ms = 300;
  // The listener has to stay open until send returns, or the connection would be refused and the
  // deadline never reached. It is closed before the assertions, so a failing one does not leak it.
  const auto reply = send(grpc, fmt::format("http://127.0.0.1:{}", ntohs(where.sin_port)));
  ::close(listener);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(value_of(*reply)["status"]["name"], "DEADLINE_EXCEEDED");
}

TEST_F(GrpcCall, DescribesTheServiceByReflectionWhenTheRequestNamesNoDescriptors) {
  struct Case {
    const char* name;
    std::uint16_t port;
    const char* method;
    std::string outcome;
  };
  // Say adds one to the n of 1 in the request, so 2 comes back, and Count with n 1 gives a single
  // message. The last two cases end as errors, not as replies with a status, because without a
  // method description no call can be built.
  const Case cases[] = {
      // The server refuses google/protobuf/timestamp.proto: the built-in text stands in for it.
      {"v1", port_, "Say", R"({"at":"2024-05-01T12:30:00Z","n":2,"text":"r"})"},
      {"v1alpha after v1 is unimplemented", alpha_port_, "Say", R"({"at":"2024-05-01T12:30:00Z","n":2,"text":"r"})"},
      {"a short service name", port_, "Count", R"([{"text":"r0"}])"},
      {"no reflection at all", odd_port_, "Say",
       "transport failure: the call failed: the server does not offer reflection, v1 or v1alpha"},
      {"a method the server lacks", port_, "Shout", "transport failure: echo.Echo has no method Shout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto grpc = call(c.method, R"({"text": "r", "n": 1, "at": "2024-05-01T12:30:00Z"})");
    // With no .proto file and no descriptor set, the service can be described only by asking the
    // server.
    grpc.proto_files.clear();
    // The request leaves out the package here, and the service must still be found as echo.Echo.
    if (std::string_view(c.name) == "a short service name") grpc.service = "Echo";
    const auto reply = send(grpc, fmt::format("http://127.0.0.1:{}/", c.port));
    EXPECT_EQ(reply ? reply->response.body.to_text() : reply.error().message(), c.outcome);
  }
}

TEST_F(GrpcCall, ACancelledCallStillHandsOutWhatItHoldsAndRefusesMoreSends) {
  namespace grpc = api_protocols::grpc;
  // The coroutine collects what it saw and the test checks it afterwards, since the ASSERT macros
  // use a plain return, which a coroutine cannot contain.
  struct Seen {
    std::vector<std::string> replies;
    std::string status, late_send, before_cancel;
  };
  const std::string file = fs::absolute("data/grpc/protos/echo/echo.proto").string();
  const fs::path include = fs::absolute("data/grpc/protos");
  // The spans view single local objects, so `file` and `include` must live until load returns.
  auto loaded = grpc::proto::Pool::load(std::span(&file, 1), std::span(&include, 1));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto pool = std::make_shared<const grpc::proto::Pool>(std::move(*loaded));
  auto run = [](std::string address, grpc::proto::PoolRef pool) -> api_runtime::Future<Seen> {
    Seen seen;
    auto url = api_core::url::Url::parse(address).value();
    api_engine::transport::ConnectionOptions connection;
    auto channel = co_await grpc::Channel::connect(std::move(url), std::move(connection), std::move(pool));
    // An early end gives back empty fields, which then fail the comparisons at the end of the
    // test.
    if (!channel) co_return seen;
    grpc::CallOptions options;
    options.metadata = {{"x-case", "two-at-once"}};
    std::string service = "echo.Echo", method = "Say";
    auto call = co_await channel->call(std::move(service), std::move(method), std::move(options));
    if (!call) co_return seen;
    (void)call->send(json::object());
    // Ends the request side after one message. The next send must fail locally with an error and
    // must not end the call, whose replies are still to be read.
    call->end_send();
    const auto late = call->send(json::object());
    seen.late_send = late ? "sent" : late.error().message();
    // The two messages come in one DATA frame: the first is handed out, then the call is stopped.
    if (auto first = co_await call->next()) seen.replies.push_back(first->dump());
    // No status is known yet although both messages have been sent, because the second has not
    // been handed out.
    seen.before_cancel = call->status() ? call->status()->text() : "running";
    // Cancelling fixes the status, but the message already received is still owed to the caller.
    // The loop must read "b" and then get nothing more, which ends it.
    call->cancel();
    while (auto next = co_await call->next()) seen.replies.push_back(next->dump());
    seen.status = call->status() ? call->status()->text() : "none";
    call->cancel();  // changes nothing on an ended call
    // The status is added a second time so that the comparison shows the repeated cancel left both
    // code and message as they were.
    seen.status += call->status() ? " / " + call->status()->text() : "";
    co_return seen;
  };
  auto joined = runtime_.block_on(run(fmt::format("http://127.0.0.1:{}/", odd_port_), pool));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->late_send, "the call could not be built: the request stream is already closed");
  EXPECT_EQ(joined->replies, (std::vector<std::string>{R"({"text":"a"})", R"({"text":"b"})"}));
  EXPECT_EQ(joined->before_cancel, "running");
  EXPECT_EQ(joined->status, "CANCELLED (1): cancelled by the client / CANCELLED (1): cancelled by the client");
}

TEST_F(GrpcCall, CallsOverGrpcWebInEitherBodyForm) {
  struct Case {
    const char* name;
    const char* method;
    const char* message;
    std::string outcome;  // body, then the status, or the failure
  };
  // This server's ordinary answers end with the message "hi", which shows that the status text is
  // read from the response.
  const char* ok_hi = R"({"code":0,"message":"hi","name":"OK"})";
  // The strings given to fmt::format double their braces to get literal ones, while the plain
  // strings have them single. A call that streams requests is refused before it is sent, and text
  // that is not base64 is an error, but a response cut short inside a frame header still gives a
  // reply, with status INTERNAL.
  const Case cases[] = {
      {"", "Say", R"({"text": "w", "n": 1})", fmt::format(R"({{"n":2,"text":"w"}} {})", ok_hi)},
      {"text", "Count", R"({"text": "c", "n": 2})", fmt::format(R"([{{"text":"c0"}},{{"text":"c1"}}] {})", ok_hi)},
      {"trailers-only", "Say", "{}", R"(null {"code":0,"message":"","name":"OK"})"},
      {"no-status", "Say", "{}", R"({"n":1} {"code":2,"message":"the response carries no grpc-status","name":"UNKNOWN"})"},
      {"two-trailers", "Say", "{}", R"({"n":1} {"code":0,"message":"","name":"OK"})"},
      {"not-found", "Say", "{}", R"(null {"code":12,"message":"HTTP status 404","name":"UNIMPLEMENTED"})"},
      {"short", "Say", "{}", R"(null {"code":13,"message":"the response ends inside a frame header","name":"INTERNAL"})"},
      {"bad-text", "Say", "{}", "transport failure: the call failed: the response is not valid base64"},
      {"", "Gather", "[]",
       "transport failure: the call could not be built: /echo.Echo/Gather streams requests, which gRPC-Web cannot carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.method));
    auto grpc = call(c.method, c.message);
    grpc.web = true;
    // x-case chooses the server's answer, and x-id is given twice to see which value goes out.
    grpc.metadata = {{"x-case", c.name}, {"x-id", "1"}, {"x-id", "2"}};
    const auto reply = send(grpc, fmt::format("http://127.0.0.1:{}/", web_port_));
    // A reply is flattened to its body, a space and its status, and a failure to its message, so
    // one string covers both outcomes.
    EXPECT_EQ(reply ? reply->response.body.to_text() + " " + value_of(*reply)["status"].dump() : reply.error().message(),
              c.outcome);
    // Only the plain Say case gets here: the other case without a name, Gather, ends in an error
    // and has no reply.
    if (reply && std::string_view(c.name).empty()) {
      // A repeated name sends its last value only; the request's own headers went out as set.
      EXPECT_EQ(value_of(*reply)["headers"]["seen-x-id"], "2");
      EXPECT_EQ(value_of(*reply)["headers"]["seen-x-grpc-web"], "1");
      EXPECT_EQ(value_of(*reply)["protocol"], "gRPC-Web");
    }
  }
}

TEST_F(GrpcCall, SendsMetadataAndHeadersAndReadsThemBackAsTrailers) {
  auto grpc = call("Say", R"({"text": "m"})");
  // X-Trace and x-trace are the same key, since metadata keys are lower case on the wire, so t2
  // replaces t1. Values under "-bin" keys travel as base64, and "ab" has to survive the trip both
  // ways.
  grpc.metadata = {{"X-Trace", "t1"}, {"x-data-bin", "ab"}, {"x-trace", "t2"}};
  // An ordinary request header is sent along with the metadata, so the server returns it among the
  // trailers as x-head.
  const auto reply = send(grpc, url(), {{"X-Head", "h"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  const json detail = value_of(*reply);
  // A repeated name keeps its last value; "-bin" values are shown decoded.
  EXPECT_EQ(detail["trailers"]["x-trace"], "t2");
  EXPECT_EQ(detail["trailers"]["x-data-bin"], "ab");
  EXPECT_EQ(detail["trailers"]["x-head"], "h");
  EXPECT_EQ(detail["trailers"]["grpc-status"], "0");
  EXPECT_EQ(detail["headers"]["content-type"], "application/grpc");
}

TEST_F(GrpcCall, CallsWhereConnectionsAreKeptShareOneAndOthersEachOpenTheirOwn) {
  auto grpc = call("Say", R"({"text": "m"})");
  // Asks the server to report the caller's address in a trailer of the same name. send takes the
  // request by value, so this one can be used for each call.
  grpc.metadata = {{"x-peer", "?"}};
  // The server's view of the caller's address, which differs from one connection to another.
  const auto peer = [&](std::shared_ptr<api_engine::transport::tcp::KeptSlot> kept) -> std::string {
    const auto reply = send(grpc, url(), {}, std::move(kept));
    // Failures come back as text too, and two equal failures would look like a shared connection.
    // The check that three calls were served rules that out.
    if (!reply) return "failed: " + reply.error().message();
    return value_of(*reply)["trailers"].value("x-peer", "none");
  };
  const auto slot = std::make_shared<api_engine::transport::tcp::KeptSlot>();
  const std::string first = peer(slot);
  EXPECT_EQ(peer(slot), first);
  EXPECT_EQ(peer(slot), first);
  {
    // The slot is read under its lock, and the inner scope releases the lock before the next call
    // uses the slot.
    std::lock_guard lock(slot->lock);
    ASSERT_TRUE(slot->h2.has_value());
    // The first call and the two repeats make three on one connection.
    EXPECT_EQ(slot->h2->served, 3u);
  }
  // Another destination's call takes the kept connection out and leaves its own.
  auto elsewhere = call("Say", R"({"text": "m"})");
  // The same slot is used with another port. A connection is of use only to its own destination,
  // so this call cannot take over the one kept for the echo server.
  const auto other = send(elsewhere, fmt::format("http://127.0.0.1:{}/", alpha_port_), {}, slot);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  // Back at the first address a new connection has to be opened, which shows as a different caller
  // address.
  EXPECT_NE(peer(slot), first);
  // Without a scope nothing is kept.
  const std::string alone = peer(nullptr);
  EXPECT_NE(alone, peer(nullptr));
}

TEST_F(GrpcCall, RepliesUpToTheLimitPassAndLargerOnesEndTheCall) {
  // The blob of 4,000,000 bytes is below the limit of 4,194,304 but well above the 1 MiB stream
  // window, so the reply arrives whole only if the window is opened again while it is read.
  const auto within = send(call("Say", R"({"text": "big:4000000"})"));
  ASSERT_TRUE(within.has_value()) << within.error().message();
  const json body = json::parse(within->response.body.to_text());
  // Base64 turns each 3 bytes, or part of 3, into 4 characters: 4,000,000 bytes make 1,333,334
  // groups, and so 5,333,336 characters.
  EXPECT_EQ(body["blob"].get<std::string>().size(), 5'333'336u);  // base64 of 4,000,000 bytes
  EXPECT_TRUE(value_of(*within)["ok"].get<bool>());

  const auto past = send(call("Say", R"({"text": "big:5000000"})"));
  ASSERT_TRUE(past.has_value()) << past.error().message();
  // The limit applies to the whole encoded message, which is why the count is 10 bytes more than
  // the blob.
  EXPECT_EQ(value_of(*past)["status"].dump(),
            R"({"code":8,"message":"a 5000010 byte message is larger than the 4194304 byte limit","name":"RESOURCE_EXHAUSTED"})");
  EXPECT_EQ(past->response.body.to_text(), "null");

  // A one-shot streaming call keeps at most 1000 messages, then stops the call itself.
  const auto many = send(call("Count", R"({"text": "m", "n": 1005})"));
  ASSERT_TRUE(many.has_value()) << many.error().message();
  // These messages are small, so the limit on their number is reached long before the one on
  // bytes. Of the 1005 asked for, the first 1000 are kept even though the call ends with an error
  // status.
  EXPECT_EQ(value_of(*many)["messages"].size(), 1000u);
  EXPECT_EQ(value_of(*many)["status"].dump(),
            R"({"code":8,"message":"a one-shot call keeps at most 1000 messages or 16777216 bytes","name":"RESOURCE_EXHAUSTED"})");
}

TEST_F(GrpcCall, RefusesWhatCannotStartACall) {
  struct Case {
    std::string name;
    ProtocolRequest::Grpc grpc;
    std::string address;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  };
  // The key is written with capitals, and the error shows it in lower case: the check for reserved
  // names does not depend on case.
  auto reserved = call("Say", "{}");
  reserved.metadata = {{"Grpc-Trace", "1"}};
  auto bad_value = call("Say", "{}");
  bad_value.metadata = {{"x-a", "line\nfeed"}};
  auto no_set = call("Say", "{}");
  // Without the .proto file the descriptor set is the only description left, so its bad text
  // cannot be passed over.
  no_set.proto_files.clear();
  no_set.descriptor_set = api_core::protocol::GrpcDescriptorSet{"set.pb", "%%%"};
  // A port that was just found free has no listener, so connecting to it fails.
  const std::string closed = fmt::format("http://127.0.0.1:{}/", loopback::free_port());
  const Case cases[] = {
      {"a reserved metadata key", reserved, url(), {},
       "transport failure: the call could not be built: the metadata key grpc-trace is reserved"},
      {"a request header the call reserves", call("Say", "{}"), url(), {{"grpc-timeout", "1S"}},
       "transport failure: the call could not be built: the metadata key grpc-timeout is reserved"},
      {"a line feed in a value", bad_value, url(), {},
       "transport failure: the call could not be built: the value for x-a is not valid in a header"},
      {"a message that is not JSON", call("Say", "{nope"), url(), {}, ""},
      {"a message that does not fit", call("Say", R"({"nothing": 1})"), url(), {},
       "transport failure: the call could not be built: echo.Note has no field nothing"},
      {"a descriptor set that is not base64", no_set, url(), {},
       "transport failure: the descriptor set is not valid base64"},
      {"an address of another scheme", call("Say", "{}"), "grpc://127.0.0.1:1/", {},
       "transport failure: the call could not be built: a gRPC address is http:// or https://, not grpc://"},
      // The method is looked up once the connection is open: the connection's failure wins.
      {"an unknown method on a closed port", call("Nope", "{}"), closed, {}, "transport failure: the call failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = send(c.grpc, c.address, c.headers);
    // These calls never start, so they give an error where a call that fails later gives a reply
    // with a status. The assertion also guards the calls to error() below.
    ASSERT_FALSE(reply.has_value());
    // The expected error decides how it is compared. When it is empty, only the start of the
    // message is checked, because the rest is the JSON parser's own wording. When it ends in ": ",
    // the system's reason for the failed connection follows and is left open. Otherwise the whole
    // text must match.
    if (c.error.empty())
      EXPECT_TRUE(reply.error().message().starts_with("transport failure: the gRPC message is not JSON: "))
          << reply.error().message();
    else if (c.error.ends_with(": "))
      EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
    else
      EXPECT_EQ(reply.error().message(), c.error);
  }
}

}  // namespace QUENLADE_FILE_ID
