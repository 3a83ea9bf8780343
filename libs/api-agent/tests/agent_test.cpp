// The agent over real sockets: which ports it listens on, what a start and a stop do, pairing
// and command calls over HTTP with the guard in front, and the replies' CORS headers.

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_fixture.hpp"
#include "api_agent/routes.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/commands/support.hpp"
#include "api_app/error.hpp"

namespace QUENLADE_FILE_ID {

using namespace agent_fixture;
namespace routes = api_agent::routes;

// Holds `count` ports of 127.0.0.1 taken; their numbers.
struct Taken {
  // Declared first so that it outlives the acceptors built on it.
  asio::io_context io;
  std::vector<tcp::acceptor> held;
  std::vector<std::uint16_t> ports;
  explicit Taken(int count, bool v6 = false) {
    for (int i = 0; i < count; ++i) {
      tcp::acceptor a(io);
      // Port 0 lets the system choose a free port; the number is read back after the bind.
      const tcp::endpoint at(v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                : asio::ip::address(asio::ip::address_v4::loopback()),
                             0);
      a.open(at.protocol());
      // Has to come between open and bind. It keeps the socket to IPv6, so the port is taken on
      // [::1] and not on IPv4.
      if (v6) a.set_option(asio::ip::v6_only(true));
      a.bind(at);
      // Once listening, the system completes incoming connections by itself although nothing here
      // accepts them. A client can therefore connect and then wait for an answer that never comes.
      a.listen();
      ports.push_back(a.local_endpoint().port());
      held.push_back(std::move(a));
    }
  }
};

// Three ways for a start to fail, each with its own agent: no origin to let in, no port to try,
// and every port taken. The first also checks that status() repeats the failure text until a stop.
TEST(AgentListener, StartFailuresAreKeptUntilTheNextStop) {
  {
    Fixture f;
    auto started = f.start({});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No web client is set to be let in.");
    EXPECT_EQ(f.agent->status().error, "No web client is set to be let in.");
    EXPECT_FALSE(f.agent->status().port);
    (void)f.runtime.block_on(f.agent->stop());
    EXPECT_FALSE(f.agent->status().error) << "a stop clears it";
  }
  {
    // The empty list is spelled out because the default list holds port 0, which would work.
    Fixture f(std::vector<std::uint16_t>{});
    EXPECT_EQ(f.start(), std::unexpected(std::string("No port is set to listen on.")));
  }
  {
    // All five ports are held, so each try fails and the message has to name the last one,
    // taken.ports.back().
    Taken taken(5);
    Fixture f(taken.ports);
    auto started = f.start();
    ASSERT_FALSE(started);
    // Only the start and the closing period are compared, since the reason in between is the
    // system's own text and varies.
    EXPECT_TRUE(started.error().starts_with(
        "Couldn't listen on 127.0.0.1:" + std::to_string(taken.ports.back()) + ": "))
        << started.error();
    EXPECT_TRUE(started.error().ends_with(".")) << started.error();
  }
}

TEST(AgentListener, ListensOnBothLoopbacksAtTheFirstPortThatWorks) {
  Taken v4(1);
  Taken v6(1, true);
  Fixture f({v4.ports[0], v6.ports[0], 0});
  auto started = f.start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE(*started, v4.ports[0]);
  EXPECT_NE(*started, v6.ports[0]) << "a port taken on [::1] is given up";
  EXPECT_EQ(f.agent->status().port, *started);

  // Both listeners answer.
  for (const auto& address : {asio::ip::address(asio::ip::address_v4::loopback()),
                              asio::ip::address(asio::ip::address_v6::loopback())}) {
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(address, *started), ec);
    EXPECT_FALSE(ec) << address.to_string() << ": " << ec.message();
  }
  // A second start keeps the first server and its origins.
  auto again = f.runtime.block_on(f.agent->start(f.app, {"http://elsewhere.test"}));
  // The outer result says that the run finished and the inner one that the start succeeded; the
  // port is inside both.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, *started);
  Browser b = f.pair();
  EXPECT_FALSE(b.token.empty()) << "the first origin list still holds";

  (void)f.runtime.block_on(f.agent->stop());
  EXPECT_EQ(f.agent->status().port, std::nullopt);
  // With the listener gone the connect fails, which exchange_raw reports as closed without an
  // answer.
  EXPECT_TRUE(exchange(*started, post("/pair")).closed_without_answer);
}

TEST(AgentHttp, GuardAndRoutesAnswerOverTheSocket) {
  Fixture f;
  ASSERT_TRUE(f.start());
  const std::string port = std::to_string(f.port);
  // The requests are raw text because Request cannot express a wrong Host. `cors` tells whether
  // the reply must carry the allowed origin: the two refusals for host and origin must not, even
  // though the wrong host comes with an origin that is let in.
  struct Case {
    const char* what;
    std::string raw;
    unsigned status;
    bool cors;
  };
  const std::string origin = "Origin: " + std::string(kOrigin) + "\r\n";
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  // The preflight names an unknown path and still gets 204, so it is answered ahead of the routes.
  // The too large length is 64 MiB plus one byte (67108864 + 1) with no body behind it, so the 413
  // must come from the declared length. That row and the first two do not ask for a close, so
  // exchange_raw returns only because the agent ends the connection itself. No pairing code has
  // been asked for in this test, hence the 403 for a code that is well formed as JSON.
  const Case cases[] = {
      {"wrong host", "POST /pair HTTP/1.1\r\nHost: evil.test:" + port + "\r\n" + origin + "Content-Length: 0\r\n\r\n", 403, false},
      {"no origin", "POST /pair HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 403, false},
      {"preflight", "OPTIONS /nowhere HTTP/1.1\r\n" + host + origin + "Connection: close\r\n\r\n", 204, true},
      {"unknown path", "GET /nowhere HTTP/1.1\r\n" + host + origin + "Connection: close\r\n\r\n", 404, true},
      {"other method", "GET /pair HTTP/1.1\r\n" + host + origin + "Connection: close\r\n\r\n", 405, true},
      {"too large", "POST /call/send HTTP/1.1\r\n" + host + origin + "Content-Length: 67108865\r\n\r\n", 413, true},
      {"no code showing", "POST /pair HTTP/1.1\r\n" + host + origin + "Connection: close\r\nContent-Length: 14\r\n\r\n{\"code\":\"123\"}", 403, true},
      {"unreadable pairing", "POST /pair HTTP/1.1\r\n" + host + origin + "Connection: close\r\nContent-Length: 2\r\n\r\n{}", 400, true},
      {"no token", "POST /call/send HTTP/1.1\r\n" + host + origin + "Connection: close\r\nContent-Length: 0\r\n\r\n", 401, true},
  };
  for (const Case& c : cases) {
    Http got = exchange_raw(f.port, c.raw);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.body;
    EXPECT_EQ(got.header("access-control-allow-origin").has_value(), c.cors) << c.what;
    if (c.cors) {
      EXPECT_EQ(got.header("access-control-allow-origin"), std::string(kOrigin)) << c.what;
      EXPECT_EQ(got.header("vary"), "origin") << c.what;
    }
  }
  Http other = exchange_raw(f.port, "GET /pair HTTP/1.1\r\n" + host + origin + "Connection: close\r\n\r\n");
  EXPECT_EQ(other.header("allow"), "POST");
  // Row 7 is the unreadable pairing. It is picked by position, so a row added before it moves the
  // index.
  Http unreadable = exchange_raw(f.port, cases[7].raw);
  EXPECT_EQ(unreadable.json()["kind"], "invalid");
  EXPECT_TRUE(unreadable.json()["message"].get<std::string>().starts_with("The pairing request isn't readable: "));

  // A client speaking HTTP/2 from its first byte gets no HTTP/1.1 exchange.
  Http h2 = exchange_raw(f.port, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  // Either outcome will do, a plain close or a 505 for the version; what must not come is an
  // ordinary HTTP/1.1 answer.
  EXPECT_TRUE(h2.closed_without_answer || h2.status == 505) << h2.status;
}

TEST(AgentHttp, PairingOverHttp) {
  Fixture f;
  ASSERT_TRUE(f.start());
  const std::string code = f.agent->pairing_code().code;
  Request r = post("/pair");
  // A code such as 123456 is sent as " 123 456 ", which shows that spaces around and inside it do
  // not matter.
  r.body = nlohmann::json{{"code", " " + code.substr(0, 3) + " " + code.substr(3) + " "}}.dump();
  Http got = exchange(f.port, r);
  ASSERT_EQ(got.status, 201u) << got.body;
  EXPECT_EQ(got.header("content-type"), "application/json");
  const auto body = got.json();
  // Compared as text, because comparing parsed objects would not show the order of the fields or
  // added white space. The body must hold id, then token, and nothing else.
  EXPECT_EQ(got.body, R"({"id":")" + body["id"].get<std::string>() + R"(","token":")" +
                          body["token"].get<std::string>() + R"("})");
  auto clients = f.runtime.block_on(f.agent->clients()).value();
  ASSERT_EQ(clients.size(), 1u);
  // The request carried no name, so this is the one the agent gives by itself.
  EXPECT_EQ(clients[0].name, "A browser");
  EXPECT_EQ(clients[0].origin, kOrigin);
  EXPECT_TRUE(std::filesystem::exists(f.dir / "paired-browsers.json"));

  // Kept across agents: a new agent over the same file knows the browser.
  api_agent::Agent later(api_agent::Config{{0}, f.dir / "paired-browsers.json", {}});
  // This second agent is never started; the list has to come from the file the first one wrote.
  EXPECT_EQ(f.runtime.block_on(later.clients()).value(), clients);

  // Five wrong codes, then the right one is refused with 429.
  const std::string fresh = f.agent->pairing_code().code;
  // Certain to differ from the real code: 000000, or 000001 when the real one happens to be
  // 000000.
  const std::string wrong = fresh == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exchange(f.port, post("/pair", R"({"code":")" + wrong + "\"}")).status, 403u);
  }
  // The sixth try carries the right code. A 201 would mean that the limit is not kept, and a 403
  // that the code was merely judged wrong.
  EXPECT_EQ(exchange(f.port, post("/pair", R"({"code":")" + fresh + "\"}")).status, 429u);
}

TEST(AgentCalls, TokensNamesAndBodies) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Browser other = f.pair(std::string(kOtherOrigin));

  // A name in another case is refused, but only after the token check.
  Http capital = f.call(b, "Send", nlohmann::json::value_t::discarded);
  EXPECT_EQ(capital.status, 404u);
  EXPECT_EQ(capital.json(), (nlohmann::json{{"kind", "not_found"}, {"message", "Send isn't sent through the agent."}}));
  // The same name that gave 404 to a paired browser gives 401 here, so a caller without a token
  // cannot find out which commands exist.
  EXPECT_EQ(f.call(Browser{"", "nope"}, "Send", nlohmann::json::value_t::discarded).status, 401u);
  // A token presented from another origin than its pairing's.
  Http elsewhere = f.call(other, "cancel", nlohmann::json::value_t::discarded, std::string(kOrigin));
  // The token is real and the origin is one the agent lets in, so the guard passes the request.
  // The 401 comes from the two not belonging together.
  EXPECT_EQ(elsewhere.status, 401u);
  EXPECT_EQ(elsewhere.json()["message"], routes::kNotPaired);
  // A command the table closes to a paired browser is not even offered.
  EXPECT_EQ(f.call(b, "environment_reveal", nlohmann::json::value_t::discarded).status, 404u);

  // An empty body runs with {} (cancel without a send id answers false); a body {} with null.
  Http empty = f.call(b, "cancel", nlohmann::json::value_t::discarded);
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, "false");
  Http args_null = f.call(b, "session_open", nlohmann::json::object());
  EXPECT_EQ(args_null.status, 400u);
  EXPECT_TRUE(args_null.json()["message"].get<std::string>().starts_with("The arguments for session_open are not valid"))
      << args_null.body;
  Http unknown = f.call(b, "cancel", {{"argz", 1}});
  // An unknown field is refused and not skipped. Otherwise a misspelt args would run the command
  // with no arguments, and cancel would answer false as if all were well.
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_TRUE(unknown.json()["message"].get<std::string>().starts_with("The call isn't readable: "));
  EXPECT_NE(unknown.body.find("argz"), std::string::npos) << unknown.body;

  // A collection of a newer format is refused with the collection reader's message.
  Http newer = f.call(b, "cancel", {{"args", nlohmann::json::object()},
                                    {"collection", {{"format", 99}, {"name", "Future"}}}});
  // cancel has no use for a collection, yet the call is refused: a carried collection is read
  // before the command gets to run.
  EXPECT_EQ(newer.status, 400u);
  EXPECT_TRUE(newer.json()["message"].get<std::string>().starts_with(
      "The call isn't readable: Collection Future was written by a newer Quenlade (format 99)"))
      << newer.body;
}

// Each case hides a local path in another part of the call, and each has to be refused before the
// command runs with it. A new field that can name a file needs a row here.
TEST(AgentCalls, NoLocalFileLeavesForABrowser) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  const nlohmann::json file_body = {{"file", "/etc/passwd"}};
  const nlohmann::json request = {{"name", "r"}, {"url", "http://127.0.0.1:1/"}, {"method", "POST"}, {"body", file_body}};
  const std::string send_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    const char* what;
    std::string name;
    nlohmann::json body;
    std::string_view message;
  };
  nlohmann::json multipart = request;
  multipart["body"] = {{"multipart", {{{"name", "a"}, {"value", {{"file", "/etc/passwd"}}}}}}};
  const nlohmann::json grpc = {{"protocol", "grpc"}, {"service", "s"}, {"method", "m"},
                               {"proto_files", {"/etc/x.proto"}}, {"message", "{}"}};
  const nlohmann::json soap = {{"protocol", "soap"}, {"wsdl", "/etc/service.wsdl"}, {"operation", "o"}};
  // Has no file in its body, so in the cases that use it the refusal can only come from the
  // protocol part or from the carried collection.
  nlohmann::json plain = request;
  plain["body"] = "empty";
  // Format 2 is one the reader takes, so this is refused for the file in its request and not for
  // its format.
  nlohmann::json collection = {{"format", 2}, {"id", send_id}, {"name", "c"}, {"order", 0},
                               {"requests", {{{"id", send_id}, {"name", "n"}, {"order", 0}, {"request", request}}}}};
  // Paths in a request body are refused with kPathRefused, those in a protocol's own fields with
  // kLocalFileRefused. In the array form the arguments go by position, with the request third and
  // the send id tenth, so a check that looked up names in the JSON would miss the file.
  const Case cases[] = {
      {"a file body", "send", {{"args", {{"request", request}, {"send_id", send_id}}}}, routes::kPathRefused},
      {"a multipart file", "send", {{"args", {{"request", multipart}, {"send_id", send_id}}}}, routes::kPathRefused},
      // The array form of the arguments reaches the decoded record all the same.
      {"the array form", "send", {{"args", {nullptr, nullptr, request, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, send_id}}}, routes::kPathRefused},
      {"proto files", "grpc_describe", {{"args", {{"request", plain}, {"protocol", grpc}}}}, routes::kLocalFileRefused},
      {"a WSDL file", "soap_describe", {{"args", {{"request", plain}, {"protocol", soap}}}}, routes::kLocalFileRefused},
      {"a carried collection", "send", {{"args", {{"request", plain}, {"send_id", send_id}}}, {"collection", collection}}, routes::kPathRefused},
  };
  for (const Case& c : cases) {
    Http got = f.call(b, c.name, c.body);
    EXPECT_EQ(got.status, 400u) << c.what << ": " << got.body;
    // The whole object is compared, so the answer can hold nothing beyond the fixed message, the
    // path included.
    EXPECT_EQ(got.json(), (nlohmann::json{{"kind", "invalid"}, {"message", c.message}})) << c.what;
  }
}

TEST(AgentCalls, SessionsAndSendsBelongToTheirBrowser) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Browser other = f.pair(std::string(kOtherOrigin));
  const std::string mine = f.open_session(b);
  ASSERT_FALSE(mine.empty());
  const std::string theirs = f.open_session(other);
  (void)theirs;

  // Sessions of another browser, or of none through the agent, are not open for this one.
  Http foreign = f.call(b, "session_send", {{"args", {{"session_id", theirs}, {"body", "x"}, {"encoding", "text"}}}});
  // The session is open, but for the other browser. The answer is the one for a session that is
  // not open, so it does not give away that the id exists.
  EXPECT_EQ(foreign.status, 404u);
  EXPECT_EQ(foreign.json()["message"], routes::kSessionNotOpen);
  // A call without a session id takes the same 404 and not the 400 that unreadable arguments get.
  EXPECT_EQ(f.call(b, "session_send", {{"args", {{"body", "x"}, {"encoding", "text"}}}}).status, 404u);
  Http own = f.call(b, "session_send", {{"args", {{"session_id", mine}, {"body", "x"}, {"encoding", "text"}}}});
  // The same payload goes through on the browser's own session, so the refusals above are about
  // whose session it is.
  EXPECT_EQ(own.status, 200u) << own.body;

  // Closing all closes only this browser's.
  Http all = f.call(b, "session_close_all", nlohmann::json::value_t::discarded);
  EXPECT_EQ(all.status, 200u);
  EXPECT_EQ(all.body, "null");
  // Looks at the app's own registry and not at what the agent answers, so it shows which sessions
  // are really open.
  const auto& shared = f.app->sessions->shared();
  EXPECT_FALSE(shared->find(api_core::uuid::Uuid::parse(mine).value()));
  EXPECT_TRUE(shared->find(api_core::uuid::Uuid::parse(theirs).value()));

  // A cancel of a send nobody started through the agent runs nothing.
  Http cancel = f.call(b, "cancel", {{"args", {{"send_id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}}});
  EXPECT_EQ(cancel.body, "false");
  // An id that cannot be read names no send of this browser, so it gets false as well and not an
  // error.
  EXPECT_EQ(f.call(b, "cancel", {{"args", {{"send_id", "not a uuid"}}}}).body, "false");
}

// A send this browser started runs under its id alone: no second send takes the id, whichever
// browser asks, and only its own browser can cancel it while it runs.
TEST(AgentCalls, ABrowserCancelsItsOwnRunningSendAndNoSecondSendTakesItsId) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Browser other = f.pair(std::string(kOtherOrigin));
  // Keeps the first send running for as long as the test needs: the connection is made, but no
  // answer arrives.
  Taken silent(1);  // listens and never answers
  const std::string send_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const auto id = api_core::uuid::Uuid::parse(send_id).value();
  const nlohmann::json send = {
      {"args", {{"request", {{"name", "n"}, {"url", fmt::format("http://127.0.0.1:{}/", silent.ports[0])}, {"method", "GET"}}},
                {"send_id", send_id}}}};
  const nlohmann::json cancel = {{"args", {{"send_id", send_id}}}};
  std::optional<Http> first;
  // The call blocks until the send ends, so it needs a thread of its own. That thread writes
  // `first`, which may be read only after the join. On an early return the jthread joins by
  // itself, before the locals it refers to are gone.
  std::jthread sending([&] { first = f.call(b, "send", send); });
  // Waits up to 1000 times 10 ms, about ten seconds, until the send is registered. Without the
  // wait the next send could arrive first and take the id itself.
  for (int i = 0; i < 1000 && !f.app->in_flight->running(id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(f.app->in_flight->running(id));

  const nlohmann::json taken = {{"kind", "invalid"}, {"message", routes::kSendIdTaken}};
  // The browser that owns the running send gets the same refusal as the other one, so holding the
  // id gives no right to use it twice.
  for (const Browser* again : {&b, &other}) {
    Http second = f.call(*again, "send", send);
    EXPECT_EQ(second.status, 400u) << second.body;
    EXPECT_EQ(second.json(), taken);
  }
  EXPECT_EQ(f.call(other, "cancel", cancel).body, "false");
  EXPECT_TRUE(f.app->in_flight->running(id)) << "another browser's cancel reached nothing";
  // The refused second send of the same browser left its hold alone.
  Http own = f.call(b, "cancel", cancel);
  EXPECT_EQ(own.status, 200u);
  // True means that the cancel reached a running send, unlike the false the other browser got for
  // the same id.
  EXPECT_EQ(own.body, "true");
  sending.join();
  ASSERT_TRUE(first);
  // A cancelled send is still a call that succeeded, so the status is 200 and the cancellation
  // shows only in the outcome.
  EXPECT_EQ(first->status, 200u) << first->body;
  EXPECT_EQ(first->json()["outcome"], "cancelled") << first->body;
  // Ended, the send is no longer the browser's to cancel.
  EXPECT_EQ(f.call(b, "cancel", cancel).body, "false");
}

TEST(AgentCalls, ClosingAllSkipsTheSessionsThatEndedAndLetsThemGo) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  const std::string ended = f.open_session(b);
  const std::string open = f.open_session(b);
  ASSERT_FALSE(ended.empty());
  ASSERT_FALSE(open.empty());
  // The window closes one; the agent still counts it among the browser's.
  auto closing = api_app::command(*f.app, "session_close", {{"session_id", ended}}, api_app::Caller::front_end);
  // Run straight on the app and not through the agent, so the agent is not told that the session
  // has closed.
  ASSERT_TRUE(closing);
  auto closed = f.runtime.block_on(std::move(*closing).run());
  ASSERT_TRUE(closed && *closed);
  const auto send_on = [&](const std::string& session) {
    return f.call(b, "session_send", {{"args", {{"session_id", session}, {"body", "x"}, {"encoding", "text"}}}});
  };
  // Tells who answered: this text comes from the command, which runs only for a session the agent
  // counts as the browser's, while kSessionNotOpen is the agent's own refusal.
  const std::string has_ended = "The session has ended. Open it again to send.";
  EXPECT_EQ(send_on(ended).json()["message"], has_ended) << "still the browser's, so the command answers";

  Http all = f.call(b, "session_close_all", nlohmann::json::value_t::discarded);
  // One of the two sessions had already ended, and that must not turn the whole call into a
  // failure.
  EXPECT_EQ(all.status, 200u);
  EXPECT_EQ(all.body, "null");
  EXPECT_FALSE(f.app->sessions->shared()->find(api_core::uuid::Uuid::parse(open).value()));
  // The ended one was let go without a close; the one it closed stays the browser's.
  Http gone = send_on(ended);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.json()["message"], routes::kSessionNotOpen);
  // Closing does not take a session off the browser's list at once, so the command is still
  // reached and gives its own text.
  EXPECT_EQ(send_on(open).json()["message"], has_ended);
}

// Commands that fail through the agent join the recent errors as the window's do; the agent's own
// refusals never reach a command and leave no trace.
TEST(AgentCalls, FailedCommandsAreRecentErrorsAndTheAgentsRefusalsAreNot) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  const auto recent = [&] { return f.app->recent_errors->entries(); };
  const std::string unknown_session = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  EXPECT_EQ(f.call(b, "Send", nlohmann::json::value_t::discarded).status, 404u);
  EXPECT_EQ(f.call(b, "session_send", {{"args", {{"session_id", unknown_session}, {"body", "x"}, {"encoding", "text"}}}}).status, 404u);
  EXPECT_EQ(f.call(b, "cancel", {{"args", {{"send_id", unknown_session}}}}).body, "false");
  EXPECT_EQ(f.call(b, "send", {{"argz", 1}}).status, 400u);
  // Nothing has been recorded after a name that is not offered, a session that is not the
  // browser's, a cancel that found no send and a body that could not be read.
  EXPECT_TRUE(recent().empty());

  // Refused by the command entry (arguments null), then failed while it ran.
  EXPECT_EQ(f.call(b, "session_open", nlohmann::json::object()).status, 400u);
  const std::string session = f.open_session(b);
  auto closing = api_app::command(*f.app, "session_close", {{"session_id", session}}, api_app::Caller::front_end);
  ASSERT_TRUE(closing);
  ASSERT_TRUE(f.runtime.block_on(std::move(*closing).run()));
  // The same 404 as for the unknown session above, but this session is still counted as the
  // browser's. The command itself ran and failed, so this one is recorded.
  EXPECT_EQ(f.call(b, "session_send", {{"args", {{"session_id", session}, {"body", "x"}, {"encoding", "text"}}}}).status, 404u);
  const auto entries = recent();
  // Just the two failures, oldest first. The session that opened and the close made on the app
  // leave no entry.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].command, "session_open");
  EXPECT_EQ(entries[0].kind, "invalid");
  EXPECT_EQ(entries[1].command, "session_send");
  EXPECT_EQ(entries[1].kind, "not_found");
}

TEST(AgentCalls, CommandFailuresTakeTheirKindsStatus) {
  using api_app::error::CommandErrorKind;
  // Calls status_of directly, with no agent or socket. Engine and storage failures share 500, so
  // the status alone does not tell them apart. A new kind is covered only once it has a row here.
  const std::pair<CommandErrorKind, unsigned> cases[] = {
      {CommandErrorKind::not_found, 404}, {CommandErrorKind::invalid, 400},
      {CommandErrorKind::conflict, 409},  {CommandErrorKind::denied, 403},
      {CommandErrorKind::engine, 500},    {CommandErrorKind::storage, 500},
      {CommandErrorKind::update_required, 426}};
  for (const auto& [kind, status] : cases) {
    EXPECT_EQ(routes::status_of(kind), status) << api_app::error::kind_name(kind);
  }
}

}  // namespace QUENLADE_FILE_ID
