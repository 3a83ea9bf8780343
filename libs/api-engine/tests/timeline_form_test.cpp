// The JSON form of whole send timelines, through the pipeline and the real TCP transport to a
// scripted server: a send with Basic authentication that is redirected and retried on the kept
// connection, and a send that cannot connect, read from the caller's recorder. The forms are the
// ones the recorder gave before it kept its phases in flat lists; times are set to 0 and the
// gap-filling `other` phases left out, the only parts that change from run to run, and the
// server's port is written as PORT.

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/http/timeline.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/settings.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"
#include "scripted_server.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

using api_core::http::timeline::Timeline;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::RetrySettings;

// Times to 0, `other` phases dropped, the port named.
void normalise(nlohmann::json& value) {
  // An array is rebuilt rather than trimmed in place, so phases can be left out while it is being
  // walked. Recursion reaches the phases nested in `children` and the entries in `facts` the same
  // way.
  if (value.is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (auto& element : value) {
      // The test comes before the recursion, so an `other` phase goes with its whole subtree. The
      // is_object check has to stand first, because nlohmann's value() throws on anything that is
      // not an object.
      if (element.is_object() && element.value("kind", "") == "other") continue;
      normalise(element);
      kept.push_back(std::move(element));
    }
    value = std::move(kept);
  } else if (value.is_object()) {
    // A fact holds its number under the plain key "value", so the suffix test below would miss it
    // and the type tag decides instead. {"type":"ms","value":17} becomes {"type":"ms","value":0},
    // while facts of type bytes or count keep their numbers and stay under test.
    if (value.value("type", "") == "ms") value["value"] = 0;
    for (auto& [key, member] : value.items()) {
      // This covers total_ms, start_ms and duration_ms at whatever depth they occur. `member`
      // refers into the object, so the assignment changes the document itself.
      if (key.ends_with("_ms")) {
        member = 0;
      } else {
        normalise(member);
      }
    }
  }
}

// The total, then each top-level phase's JSON on a line of its own.
std::string form(const Timeline& timeline, std::uint16_t port) {
  auto text = api_core::json::to_text(timeline, false);
  EXPECT_TRUE(text.has_value());
  // gtest's ASSERT macros need a function that returns void, so the failure is recorded with
  // EXPECT and the function leaves by hand before the dereference. The empty text then differs
  // from the expected form as well.
  if (!text) return "";
  // nlohmann::json keeps object keys sorted, so the parsed copy prints "children" first and
  // "start_ms" last in whatever order the serialiser wrote them. Arrays keep their order, so the
  // order of the phases is still compared.
  nlohmann::json value = nlohmann::json::parse(*text);
  normalise(value);
  // Only total_ms and phases are taken from the top level; another member there would not show up
  // in the comparison.
  std::string out = "total_ms " + value["total_ms"].dump() + "\n";
  for (const auto& phase : value["phases"]) out += phase.dump() + "\n";
  const std::string number = std::to_string(port);
  // The replacement holds no digits, so searching again from the same position cannot match it and
  // the loop ends. It works on plain text and so catches the port in addresses, URLs and error
  // messages alike. The other numbers in the expected forms have at most three digits.
  for (auto at = out.find(number); at != std::string::npos; at = out.find(number, at))
    out.replace(at, number.size(), "PORT");
  return out;
}

// As the recorder gave them before.
constexpr std::string_view kRedirectedAndRetried = R"(total_ms 0
{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"variables","reused":false,"start_ms":0}
{"children":[],"duration_ms":0,"facts":[{"key":"scheme","value":{"type":"text","value":"Basic"}}],"failed":false,"kind":"auth","reused":false,"start_ms":0}
{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"address","value":{"type":"text","value":"127.0.0.1:PORT"}}],"failed":false,"kind":"connect","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"protocol","value":{"type":"text","value":"HTTP/1.1"}},{"key":"header_bytes","value":{"type":"bytes","value":89}},{"key":"body_bytes","value":{"type":"bytes","value":0}}],"failed":false,"kind":"request_write","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"server_wait","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"wire_bytes","value":{"type":"bytes","value":58}},{"key":"decoded_bytes","value":{"type":"bytes","value":0}},{"key":"spooled","value":{"type":"flag","value":false}}],"failed":false,"kind":"download","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"hop","value":{"type":"count","value":1}},{"key":"method","value":{"type":"text","value":"GET"}},{"key":"url","value":{"type":"text","value":"http://127.0.0.1:PORT/start"}},{"key":"status","value":{"type":"count","value":302}}],"failed":false,"kind":"hop","reused":false,"start_ms":0}
{"children":[{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"connection_age","value":{"type":"ms","value":0}},{"key":"requests_served","value":{"type":"count","value":1}}],"failed":false,"kind":"dns","reused":true,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"connection_age","value":{"type":"ms","value":0}},{"key":"requests_served","value":{"type":"count","value":1}}],"failed":false,"kind":"connect","reused":true,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"protocol","value":{"type":"text","value":"HTTP/1.1"}},{"key":"header_bytes","value":{"type":"bytes","value":88}},{"key":"body_bytes","value":{"type":"bytes","value":0}}],"failed":false,"kind":"request_write","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"server_wait","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"wire_bytes","value":{"type":"bytes","value":55}},{"key":"decoded_bytes","value":{"type":"bytes","value":0}},{"key":"spooled","value":{"type":"flag","value":false}}],"failed":false,"kind":"download","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"attempt","value":{"type":"count","value":1}},{"key":"status","value":{"type":"count","value":503}}],"failed":false,"kind":"attempt","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"retry_wait","reused":false,"start_ms":0},{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"connection_age","value":{"type":"ms","value":0}},{"key":"requests_served","value":{"type":"count","value":2}}],"failed":false,"kind":"dns","reused":true,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"connection_age","value":{"type":"ms","value":0}},{"key":"requests_served","value":{"type":"count","value":2}}],"failed":false,"kind":"connect","reused":true,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"protocol","value":{"type":"text","value":"HTTP/1.1"}},{"key":"header_bytes","value":{"type":"bytes","value":88}},{"key":"body_bytes","value":{"type":"bytes","value":0}}],"failed":false,"kind":"request_write","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"server_wait","reused":false,"start_ms":0},{"children":[],"duration_ms":0,"facts":[{"key":"wire_bytes","value":{"type":"bytes","value":68}},{"key":"decoded_bytes","value":{"type":"bytes","value":4}},{"key":"spooled","value":{"type":"flag","value":false}}],"failed":false,"kind":"download","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"attempt","value":{"type":"count","value":2}},{"key":"status","value":{"type":"count","value":200}}],"failed":false,"kind":"attempt","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"hop","value":{"type":"count","value":2}},{"key":"method","value":{"type":"text","value":"GET"}},{"key":"url","value":{"type":"text","value":"http://127.0.0.1:PORT/next"}},{"key":"status","value":{"type":"count","value":200}}],"failed":false,"kind":"hop","reused":false,"start_ms":0}
{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"redaction","reused":false,"start_ms":0}
)";

// No redirect is followed here, so the attempts stand at the top level with no `hop` around them.
// Three attempts give two retry_wait phases between them, and none after the last. The literal
// starts right after the bracket and ends with a newline, matching the one form() puts after each
// phase.
constexpr std::string_view kCannotConnect = R"(total_ms 0
{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"variables","reused":false,"start_ms":0}
{"children":[],"duration_ms":0,"facts":[{"key":"scheme","value":{"type":"text","value":"Basic"}}],"failed":false,"kind":"auth","reused":false,"start_ms":0}
{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"address","value":{"type":"text","value":"127.0.0.1:PORT"}},{"key":"error","value":{"type":"text","value":"Connection refused"}}],"failed":true,"kind":"connect","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"attempt","value":{"type":"count","value":1}},{"key":"error","value":{"type":"text","value":"transport failure: 127.0.0.1:PORT could not be reached: Connection refused"}}],"failed":true,"kind":"attempt","reused":false,"start_ms":0}
{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"retry_wait","reused":false,"start_ms":0}
{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"address","value":{"type":"text","value":"127.0.0.1:PORT"}},{"key":"error","value":{"type":"text","value":"Connection refused"}}],"failed":true,"kind":"connect","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"attempt","value":{"type":"count","value":2}},{"key":"error","value":{"type":"text","value":"transport failure: 127.0.0.1:PORT could not be reached: Connection refused"}}],"failed":true,"kind":"attempt","reused":false,"start_ms":0}
{"children":[],"duration_ms":0,"facts":[],"failed":false,"kind":"retry_wait","reused":false,"start_ms":0}
{"children":[{"children":[],"duration_ms":0,"facts":[{"key":"address","value":{"type":"text","value":"127.0.0.1:PORT"}},{"key":"error","value":{"type":"text","value":"Connection refused"}}],"failed":true,"kind":"connect","reused":false,"start_ms":0}],"duration_ms":0,"facts":[{"key":"attempt","value":{"type":"count","value":3}},{"key":"error","value":{"type":"text","value":"transport failure: 127.0.0.1:PORT could not be reached: Connection refused"}}],"failed":true,"kind":"attempt","reused":false,"start_ms":0}
)";

// gtest builds a fresh fixture for each test, so each one starts with its own runtime and slot,
// and a connection kept in one test cannot turn up as reused in another.
class TimelineForm : public ::testing::Test {
 protected:
  TimelineForm() { pipeline_.transport = std::make_shared<transport::tcp::TcpTransport>(); }
  ~TimelineForm() override {
    // The kept socket belongs to the runtime's context: close it while the context is alive.
    std::lock_guard guard(slot_->lock);
    // The destructor body runs before the members are destroyed, so runtime_ still exists here.
    // Emptying the slot explicitly does not depend on slot_ being its last owner.
    slot_->idle.reset();
  }

  // A GET of `url` with Basic authentication, retried up to twice without waiting.
  static assemble::Assembled authenticated_get(std::string url) {
    assemble::Assembled send = testing::get(std::move(url));
    send.auth = assemble::AuthState{true, auth::Auth::Basic{"ada", "s3cret-word"}};
    RequestSettings settings;
    settings.timeout = 10;
    // The 3 counts attempts, the first one included, as the attempt facts 1, 2 and 3 in
    // kCannotConnect show. With a wait of 0 a retry_wait phase is still recorded.
    settings.retries = RetrySettings{3, 0};
    send.settings = settings;
    return send;
  }

  // Runs one send to its end on the calling thread. A recorder is needed only when the caller
  // wants the timeline of a send that fails; a successful one carries its timeline in the
  // response.
  std::expected<pipeline::Outcome, api_core::error::Error> send(
      assemble::Assembled assembled, const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
    // Binding the fixture's slot lets a later request of the same send find the connection an
    // earlier one left. The recorder is added on top of these locals, so both are in force during
    // the run.
    auto locals = transport::tcp::KEPT.bind(slot_);
    locals = api_runtime::Locals::with(locals, &timeline::CURRENT, recorder);
    // Blocking until the run is over keeps pipeline_ and secrets_ alive for as long as the
    // coroutine can use them.
    auto joined = runtime_.block_on(pipeline_.run(std::move(assembled), secrets_, false), locals);
    // Two layers can fail: the join, and the pipeline's own result inside it. A failed join is
    // turned into an Error, so that tests handle a single type.
    if (!joined)
      return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }

  // Declared first so that it is destroyed last, after the slot and the pipeline whose transport
  // work runs on it.
  api_runtime::Runtime runtime_{2};
  std::shared_ptr<transport::tcp::KeptSlot> slot_ = std::make_shared<transport::tcp::KeptSlot>();
  pipeline::Pipeline pipeline_;
  testing::CountingSecretSource secrets_;
};

// Three requests make two hops: /start answers 302, then /next takes two attempts, 503 and 200.
// The first hop needed one attempt, so its connection phases sit directly under it; the second has
// an `attempt` level in between.
TEST_F(TimelineForm, RedirectedAndRetriedSendWithAuthentication) {
  // A redirect, then a server error, then the answer, all on the one connection.
  std::atomic<int> served{0};
  loopback::ScriptedServer server([&](loopback::Peer& peer, int) {
    // Answering in a loop on one peer is what allows reuse: the later requests report
    // requests_served 1 and then 2, with `dns` and `connect` marked as reused.
    while (peer.read_request()) {
      // The answer depends on the order of arrival, not on the path asked for. `served` is
      // declared before the server, so it outlives the handler that refers to it.
      switch (served++) {
        case 0:
          // A length of 0 tells the client where the message ends without closing the connection.
          // The wire_bytes fact counts it all: 20 for the status line, 17 and 19 for the headers
          // and 2 for the blank line make 58.
          peer.send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
          break;
        case 1:
          peer.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
          break;
        default:
          // Here the body counts too: 17 + 26 + 19 + 2 + 4 = 68 wire bytes, of which 4 are decoded
          // body.
          peer.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ndone");
      }
    }
  });

  auto sent = send(authenticated_get(server.url("/start")));
  // These have to be ASSERTs, since each stops the test before a later line dereferences something
  // empty.
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_TRUE(sent->response);
  ASSERT_EQ(sent->response->status, 200);
  ASSERT_TRUE(sent->response->timing.timeline);
  EXPECT_EQ(form(*sent->response->timing.timeline, server.port()), kRedirectedAndRetried);
}

// A failed send returns an error and no response to carry a timeline, so the phases can be read
// only from a recorder the caller supplied and still holds.
TEST_F(TimelineForm, SendThatCannotConnectAsTheCallersRecorderKeepsIt) {
  // A port on loopback where nothing listens.
  const std::uint16_t port = api_engine::loopback::free_port();
  auto recorder = std::make_shared<timeline::Recorder>();
  auto sent = send(authenticated_get(fmt::format("http://127.0.0.1:{}/start", port)), recorder);
  ASSERT_FALSE(sent);
  // Reading through timeline() leaves the phases in the recorder, which is why take() below can
  // still give the same form.
  EXPECT_EQ(form(recorder->timeline(), port), kCannotConnect);
  // Taking it gives the same phases; the recorder keeps none of them after.
  EXPECT_EQ(form(recorder->take(), port), kCannotConnect);
  // The bound is one rather than zero, which leaves room for a gap-filling `other` phase; form()
  // would have hidden that phase, so the count is checked directly.
  EXPECT_TRUE(recorder->timeline().phases.size() <= 1);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_engine
