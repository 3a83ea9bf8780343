// gRPC stream sessions through the session commands against python3-grpcio servers (the call
// tests' echo peer): every streaming kind from each descriptor source, the status and trailer
// notes, closing, the messages a call refuses, and the requests that never open.

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"
#include "session_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace session_test;
namespace fs = std::filesystem;
namespace loopback = api_engine::loopback;
using command_test::wire;
using nlohmann::json;

// The data belongs to the neighbouring api-protocols tests and is reached by climbing out of this
// library's own data directory.
const fs::path kGrpcData = fs::path(QUENLADE_TEST_DATA_DIR) / "../../../api-protocols/tests/data/grpc";

class GrpcSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new loopback::TempDir();
    const fs::path protos = kGrpcData / "protos";
    // `--include_imports` makes the echo set complete in itself. The first command starts the log
    // afresh and the second appends to it, so one file holds the errors of both; `&&` stops after
    // the first failure.
    const std::string made = fmt::format(
        "/usr/bin/protoc -I '{}' --include_imports --descriptor_set_out='{}' echo/echo.proto 2> '{}' && "
        "/usr/bin/protoc -I /usr/share/grpc-proto --descriptor_set_out='{}' grpc/reflection/v1/reflection.proto "
        "2>> '{}'",
        protos.string(), (*dir_ / "echo.pb").string(), (*dir_ / "protoc.log").string(),
        (*dir_ / "reflection.pb").string(), (*dir_ / "protoc.log").string());
    // Both servers stay null here, and SetUp then fails each test with the protoc log as its
    // explanation.
    if (std::system(made.c_str()) != 0) return;
    const std::string script = loopback::read_file(kGrpcData / "echo_server.py");
    // One server answers reflection, the other does not offer it.
    reflecting_ = loopback::start_python(*dir_, "reflecting", script, reflecting_port_,
                                         {(*dir_ / "echo.pb").string(), (*dir_ / "reflection.pb").string(), "v1"})
                      .release();
    // The same script runs with the echo descriptors alone, so a reflection session against this
    // port has nothing to describe its call.
    plain_ = loopback::start_python(*dir_, "plain", script, plain_port_, {(*dir_ / "echo.pb").string()}).release();
  }
  static void TearDownTestSuite() {
    delete reflecting_;
    delete plain_;
    delete dir_;
  }
  void SetUp() override {
    // A missing server is a failure here, not a skip, so protoc and the Python packages are
    // required for these tests.
    ASSERT_NE(reflecting_, nullptr) << loopback::read_file(*dir_ / "protoc.log")
                                    << loopback::read_file(*dir_ / "reflecting.log");
    ASSERT_NE(plain_, nullptr) << loopback::read_file(*dir_ / "plain.log");
    // A relative .proto path names a file beside the data.
    fs::create_directories(h.dir / "protos");
    fs::copy_file(kGrpcData / "protos/echo/echo.proto", h.dir / "protos/echo.proto");
  }

  static std::string url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

  // The descriptor set travels inside the request as base64, so the session needs neither a file
  // on disk nor the server's reflection to know the method.
  static json from_set(std::string method) {
    return {{"protocol", "grpc"},
            {"service", "echo.Echo"},
            {"method", std::move(method)},
            {"descriptor_set", {{"filename", "echo.pb"}, {"data", api_core::base64::encode(loopback::read_file(*dir_ / "echo.pb"))}}}};
  }
  // The service is given by its short name; the errors expected further down show it resolved to
  // `echo.Echo`. The path is relative to the app's directory, where SetUp places the copy.
  static json from_files(std::string method) {
    return {{"protocol", "grpc"}, {"service", "Echo"}, {"method", std::move(method)}, {"proto_files", {"protos/echo.proto"}}};
  }
  // With neither a descriptor set nor proto files in the request, the description has to come from
  // the server.
  static json by_reflection(std::string method) {
    return {{"protocol", "grpc"}, {"service", "echo.Echo"}, {"method", std::move(method)}};
  }

  // A failed open is reported by EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The caller then goes on with whatever id the answer held, possibly an empty one.
  std::string open(json protocol, std::uint16_t port = reflecting_port_) {
    auto answer = h.ok("session_open", open_args(url(port), std::move(protocol)));
    EXPECT_EQ(answer.value("outcome", ""), "opened") << answer.dump();
    return answer.value("session_id", "");
  }
  static json text(const std::string& id, std::string body) {
    return {{"session_id", id}, {"body", std::move(body)}, {"encoding", "text"}};
  }

  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* reflecting_ = nullptr;
  static inline std::uint16_t reflecting_port_ = 0;
  static inline loopback::Child* plain_ = nullptr;
  static inline std::uint16_t plain_port_ = 0;
  SessionApp h;
};

TEST_F(GrpcSessions, EveryStreamingKindCarriesItsMessagesAndEndsWithTheStatus) {
  struct Case {
    json protocol;
    std::vector<std::string> sends;  // then the request stream is ended, when there are any
    // The opened event is left out, because the loop reads it before comparing the rest.
    std::vector<std::string> events;
  };
  json counting = from_set("Count");
  // With `n` at 2 the server replies twice, `a0` and then `a1`. The two metadata pairs come back
  // among the trailers, which shows that they reached the server.
  counting["message"] = R"({"text": "a", "n": 2})";
  counting["metadata"] = json::array({json::array({"x-a", "1"}), json::array({"x-b", "2"})});
  // Every trailer the response carried is listed, the status among them.
  const Case cases[] = {
      // Server streaming: the request's one message went out while opening.
      {counting,
       {},
       {R"(received:{"text":"a0"})", R"(received:{"n":1,"text":"a1"})", "note:The call ended with OK (0).",
        "note:Trailers:\ngrpc-status: 0\nx-a: 1\nx-b: 2", "closed:The call ended with OK (0)."}},
      // Client streaming: one reply once the request stream ends.
      {from_files("Gather"),
       {R"({"text": "a"})", R"({"text": "b"})"},
       {R"(sent:{"text": "a"})", R"(sent:{"text": "b"})", R"(received:{"n":2,"text":"a,b"})",
        "note:The call ended with OK (0).", "note:Trailers:\ngrpc-status: 0", "closed:The call ended with OK (0)."}},
      // Bidirectional, described by the server's reflection.
      {by_reflection("Chat"),
       {R"({"text": "hi"})"},
       {R"(sent:{"text": "hi"})", R"(received:{"text":"HI"})", "note:The call ended with OK (0).",
        "note:Trailers:\ngrpc-status: 0", "closed:The call ended with OK (0)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol.dump());
    auto events = h.listen();
    const std::string id = open(c.protocol);
    ASSERT_EQ(describe(*next_event(events)), "opened:" + url(reflecting_port_));
    for (const auto& body : c.sends) EXPECT_EQ(h.ok("session_send", text(id, body)), nullptr);
    // Count has no sends, as its only message went out with the open, so there is no request
    // stream left to end. Gather depends on this step: its single reply, `a,b` with a count of 2,
    // comes after the end.
    if (!c.sends.empty()) {
      EXPECT_EQ(h.ok("session_end_stream", {{"session_id", id}}), nullptr);
    }
    EXPECT_EQ(until_closed(events), c.events);
  }
  // One row for each opened session, however many messages it carried.
  EXPECT_EQ(h.history_rows(), 3U);
}

TEST_F(GrpcSessions, ClosingCancelsTheCallWithoutItsEndNotes) {
  auto events = h.listen();
  const std::string id = open(from_files("Chat"));
  // Takes the opened event off the queue so that the next reads line up with the message.
  ASSERT_TRUE(next_event(events));
  EXPECT_EQ(h.ok("session_send", text(id, R"({"text": "x"})")), nullptr);
  EXPECT_EQ(describe(*next_event(events)), R"(sent:{"text": "x"})");
  // Waiting for the reply proves that the call is running at both ends before it is closed.
  EXPECT_EQ(describe(*next_event(events)), R"(received:{"text":"X"})");
  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  // A call that ends by itself leaves a status note and a trailers note before its closed event; a
  // call closed by the user leaves the closed event alone.
  EXPECT_EQ(until_closed(events), std::vector<std::string>{"closed:Closed by you."});
  // Waits a little longer, so that a status note arriving late from the cancelled call would be
  // caught.
  EXPECT_FALSE(next_event(events, std::chrono::milliseconds(300)));
  EXPECT_EQ(h.fails("session_end_stream", {{"session_id", id}}),
            wire("not_found", "The session has ended. Open it again to send."));
}

TEST_F(GrpcSessions, MessagesTheCallCannotTakeAreRefusedAndTheCallGoesOn) {
  auto events = h.listen();
  const std::string id = open(from_set("Chat"));
  ASSERT_TRUE(next_event(events));
  struct Case {
    json args;
    std::string error;
  };
  // Each row is stopped at a different step: the encoding, then the JSON syntax, then the fit with
  // the message type. `6869` is valid hex, so it is the choice of encoding that is refused.
  const Case cases[] = {
      {{{"session_id", id}, {"body", "6869"}, {"encoding", "hex"}},
       "The message could not be sent: a gRPC message is JSON; send it as text."},
      {text(id, "{"), "The message could not be sent: the message is not JSON: "},
      {text(id, R"({"nope": 1})"), "The message could not be sent: the call could not be built: "},
  };
  for (const auto& c : cases) {
    const json failed = json::parse(h.fails("session_send", c.args));
    EXPECT_EQ(failed["kind"], "engine") << failed;
    // Only the beginning is compared, because two of the texts end in a colon and are followed by
    // the detail of the particular error.
    EXPECT_TRUE(failed.value("message", "").starts_with(c.error)) << failed;
  }
  // The call is still there: a good message is answered.
  EXPECT_EQ(h.ok("session_send", text(id, R"({"text": "ok"})")), nullptr);
  std::vector<std::string> seen;
  // Events of the refused messages may come before the reply, so the loop reads on to the first
  // received one. It also stops when no further event arrives, which is why emptiness is checked
  // before `back()`.
  while (auto event = next_event(events)) {
    seen.push_back(describe(*event));
    if (seen.back().starts_with("received:")) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), R"(received:{"text":"OK"})");
  h.ok("session_close", {{"session_id", id}});
}

TEST_F(GrpcSessions, AnEndedCallNamesItsStatus) {
  // The deadline passes while the bidirectional call waits for messages; the server or this
  // client may be the first to tell, so only the status is certain.
  json chat = from_files("Chat");
  // Nothing is ever sent on this call, so the deadline of 300 ms is what ends it.
  chat["deadline_ms"] = 300;
  auto events = h.listen();
  open(chat);
  const auto seen = until_closed(events);
  // The entries are indexed below, so a wrong count has to stop the test. Three means opened, one
  // note and closed, with no trailers note.
  ASSERT_EQ(seen.size(), 3U) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "opened:" + url(reflecting_port_));
  EXPECT_TRUE(seen[1].starts_with("note:The call ended with DEADLINE_EXCEEDED (4): ")) << seen[1];
  // `substr(5)` drops the `note:` prefix, so the closed event must repeat the note's status text
  // exactly.
  EXPECT_EQ(seen[2], "closed:" + seen[1].substr(5));
}

TEST_F(GrpcSessions, RequestsThatCannotStreamNeverOpen) {
  json web = from_set("Chat");
  web["web"] = true;
  json bad_set = from_set("Chat");
  // The percent sign is outside the base64 alphabet, so decoding fails before any descriptor is
  // read.
  bad_set["descriptor_set"]["data"] = "%%%";
  struct Case {
    std::string target;
    json protocol;
    std::string message;
  };
  // Count is a streaming method, but it needs its message while opening; `from_files` gives none,
  // and the absent text is reported as not being JSON.
  const Case cases[] = {
      {url(reflecting_port_), from_files("Say"), "/echo.Echo/Say is a unary call; invoke it with Send"},
      {url(reflecting_port_), web, "gRPC-Web has no streams; invoke the call and its replies arrive as one body"},
      {url(reflecting_port_), from_files("Count"), "the message is not JSON: "},
      {url(reflecting_port_), bad_set, "the descriptor set is not valid base64"},
      {url(reflecting_port_), from_files("Missing"), "echo.Echo has no method Missing"},
      {fmt::format("grpc://127.0.0.1:{}", reflecting_port_), from_files("Chat"),
       "the call could not be built: a gRPC address is http:// or https://, not grpc://"},
  };
  for (const auto& c : cases) {
    const json failed = json::parse(h.fails("session_open", open_args(c.target, c.protocol)));
    // These requests make the command itself fail with the kind `invalid`. The failures further
    // down are successful commands whose answer says `failed`.
    EXPECT_EQ(failed["kind"], "invalid") << failed;
    EXPECT_TRUE(failed.value("message", "").starts_with("The session could not open: " + c.message)) << failed;
  }

  struct Failure {
    std::string target;
    std::string message;
  };
  // The first target is a running server that cannot describe the call, the second a port where
  // nothing listens. Both are reported with the cause `unreachable`.
  const Failure failures[] = {
      {url(plain_port_), "the call failed: the server does not offer reflection, v1 or v1alpha"},
      {url(loopback::free_port()), "the call failed: could not reach 127.0.0.1:"},
  };
  for (const auto& f : failures) {
    auto answer = h.ok("session_open", open_args(f.target, by_reflection("Chat")));
    EXPECT_EQ(answer.value("outcome", ""), "failed") << answer.dump();
    EXPECT_EQ(answer.value("cause", ""), "unreachable") << answer.dump();
    EXPECT_TRUE(answer.value("message", "").starts_with("The session could not open: " + f.message)) << answer.dump();
  }
  // Neither the rejected requests nor the failed attempts leave a history row.
  EXPECT_EQ(h.history_rows(), 0U);
}

}  // namespace QUENLADE_FILE_ID
