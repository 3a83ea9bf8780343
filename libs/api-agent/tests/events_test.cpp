// The session events socket: its handshake, the events it carries and to whom, what it holds
// back while an opening is in progress, and how a revocation and a stop close it.

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_fixture.hpp"
#include "api_agent/routes.hpp"
#include "api_app/sessions/events.hpp"

namespace QUENLADE_FILE_ID {

using namespace agent_fixture;
namespace routes = api_agent::routes;
using api_app::sessions::SessionEvent;
using api_core::uuid::Uuid;

void push_text(Fixture& f, std::size_t which, std::optional<std::string> text) {
  std::lock_guard lock(f.connector->state->mutex);
  auto at = api_core::time::OffsetDateTime::from_unix_nanos(1'709'210'096'500'000'000);
  auto payload = text ? api_core::protocol::Payload::text(*text)
                      : api_core::protocol::Payload::binary({0x01, 0x02});
  auto message = api_core::protocol::Message::create(at, api_core::protocol::Direction::received,
                                                     "data", std::move(payload));
  (void)f.connector->state->inbound.at(which).try_send(sessions::Inbound::Message{std::move(message)});
}

TEST(AgentEvents, HandshakeNeedsTheTokenThenAnUpgrade) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Http plain = exchange(f.port, get("/events", {{"Sec-WebSocket-Protocol", "quenlade-agent, " + b.token}}));
  EXPECT_EQ(plain.status, 400u);
  EXPECT_EQ(plain.json(), (nlohmann::json{{"kind", "invalid"}, {"message", routes::kAskForUpgrade}}));
  Http wrong = exchange(f.port, get("/events", {{"Sec-WebSocket-Protocol", "quenlade-agent, nope"}}));
  EXPECT_EQ(wrong.status, 401u);

  EventsSocket refused(f.port, "nope");
  EXPECT_FALSE(refused.opened());
  EventsSocket socket(f.port, b.token);
  ASSERT_TRUE(socket.opened());
  EXPECT_EQ(socket.response()[beast::http::field::sec_websocket_protocol], "quenlade-agent");
  EXPECT_EQ(socket.response()[beast::http::field::access_control_allow_origin], kOrigin);
}

TEST(AgentEvents, CarriesOnlyThisBrowsersSessionsToEachOfItsSockets) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Browser other = f.pair(std::string(kOtherOrigin));
  EventsSocket first(f.port, b.token);
  EventsSocket second(f.port, b.token);
  EventsSocket theirs(f.port, other.token, std::string(kOtherOrigin));
  ASSERT_TRUE(first.opened() && second.opened() && theirs.opened());

  // A session opened from the window never shows.
  const nlohmann::json args = {
      {"request", {{"name", "r"}, {"url", "tcp://peer.test:7"}, {"method", "GET"}}},
      {"protocol", {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}}};
  auto window = f.runtime.block_on(std::move(*api_app::command(*f.app, "session_open", args)).run());
  ASSERT_TRUE(window && *window);
  push_text(f, 0, "from the window");

  const std::string id = f.open_session(b);
  first.send_text("ignored");  // what the browser sends gets no answer and ends nothing
  push_text(f, 1, std::nullopt);
  const std::string head = R"({"channel":"session","event":{"seq":0,"session_id":")" + id + R"(",)";
  for (EventsSocket* s : {&first, &second}) {
    auto opened = s->next();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->dump(), head + R"("target":"tcp://peer.test:7","type":"opened"}})");
    auto message = s->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->dump(),
              R"({"channel":"session","event":{"message":{"at":"2024-02-29T12:34:56.5Z","direction":"received","hex":"0102","kind":"data","meta":{},"size":2,"text":null},"seq":1,"session_id":")" +
                  id + R"(","type":"message"}})");
  }
  // The other browser's socket sees its own session only.
  const std::string its = f.open_session(other);
  auto seen = theirs.next();
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["event"]["session_id"], its);
}

// The number of messages the session has recorded so far.
std::size_t recorded(Fixture& f, const std::string& id) {
  auto live = f.app->sessions->shared()->find(Uuid::parse(id).value());
  if (!live) return 0;
  std::lock_guard lock(live->transcript_mutex);
  return live->transcript.entries.size();
}

// Message `i` of a burst: 4 KiB, so that the burst (8 MB) is far more than the socket's buffers
// hold while the browser reads nothing (its send buffer grows to 4 MB at most).
std::string burst_text(std::uint64_t i) {
  std::string text = "message " + std::to_string(i) + " ";
  text.resize(4096, 'x');
  return text;
}

TEST(AgentEvents, ABrowserThatReadsLateGetsTheWholeBurstOrIsToldWhatItMissed) {
  constexpr std::uint64_t kBurst = 2'000;
  // The agent's own backlog, and one that holds a few dozen of the burst's events.
  for (const std::size_t backlog : {routes::kEventBacklog, std::size_t{32} << 10}) {
    SCOPED_TRACE(backlog);
    Fixture f({0}, true, backlog);
    ASSERT_TRUE(f.start());
    Browser b = f.pair();
    EventsSocket socket(f.port, b.token);
    ASSERT_TRUE(socket.opened());
    const std::string id = f.open_session(b);
    auto opened = socket.next();
    ASSERT_TRUE(opened);
    ASSERT_EQ((*opened)["event"]["type"], "opened");

    // The burst is recorded whole while the browser reads nothing.
    for (std::uint64_t i = 0; i < kBurst; ++i) push_text(f, 0, burst_text(i));
    for (int i = 0; i < 30'000 && recorded(f, id) < kBurst; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(recorded(f, id), kBurst);

    // Every message comes in order, and each jump in the numbers was told before it, by as many.
    std::uint64_t next = 1;
    std::uint64_t received = 0;
    std::uint64_t told = 0;
    std::uint64_t missed = 0;
    while (received + missed + told < kBurst) {
      auto got = socket.next();
      ASSERT_TRUE(got) << "after " << received << " messages and " << missed << " missed";
      const nlohmann::json& event = (*got)["event"];
      if (event["type"] == "missed") {
        if (event.contains("session_id")) {
          EXPECT_EQ(event["session_id"], id);
        }
        ASSERT_TRUE(event["missed"].is_number_unsigned());
        told += event["missed"].get<std::uint64_t>();
        continue;
      }
      ASSERT_EQ(event["type"], "message");
      const std::uint64_t seq = event["seq"].get<std::uint64_t>();
      ASSERT_EQ(seq - next, told) << "at message " << seq;
      EXPECT_EQ(event["message"]["text"], burst_text(seq - 1));
      missed += told;
      told = 0;
      next = seq + 1;
      ++received;
    }
    // What was lost at the burst's end is told too.
    EXPECT_EQ(next - 1 + told, kBurst);
    missed += told;
    // The small backlog cannot hold what the socket's buffers do not.
    if (backlog < routes::kEventBacklog) {
      EXPECT_GT(missed, 0u);
    }
  }
}

TEST(AgentEvents, RevokingClosesTheBrowsersSocketsAndSessions) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  Browser other = f.pair(std::string(kOtherOrigin));
  EventsSocket mine(f.port, b.token);
  EventsSocket theirs(f.port, other.token, std::string(kOtherOrigin));
  const std::string id = f.open_session(b);
  const std::string its = f.open_session(other);
  ASSERT_TRUE(mine.next());

  auto revoked = f.runtime.block_on(f.agent->revoke(Uuid::parse(b.id).value()));
  ASSERT_TRUE(revoked && *revoked && **revoked);
  // The closed event of its session may still come; then the close frame without a status.
  std::optional<nlohmann::json> last;
  while (auto next = mine.next()) last = next;
  EXPECT_TRUE(mine.saw_close()) << mine.closed().message();
  EXPECT_EQ(mine.reason().code, beast::websocket::close_code::none) << "no status in the frame";
  EXPECT_FALSE(f.app->sessions->shared()->find(Uuid::parse(id).value()));
  EXPECT_TRUE(f.app->sessions->shared()->find(Uuid::parse(its).value()));
  EXPECT_EQ(f.call(b, "cancel", nlohmann::json::value_t::discarded).status, 401u);

  // The other browser's socket is still served.
  ASSERT_TRUE(theirs.next());  // its opened event
  push_text(f, 1, "still here");
  auto message = theirs.next();
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["event"]["message"]["text"], "still here");

  auto unknown = f.runtime.block_on(f.agent->revoke(Uuid::parse(b.id).value()));
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_FALSE(**unknown);
}

TEST(AgentEvents, RevokingWhileBrowsersReadAnswersTheirCloseAndKeepsServing) {
  // Each browser thread reads at once, so its library answers the agent's close frame while the
  // agent may still be finishing the write that sent it.
  Fixture f;
  ASSERT_TRUE(f.start());
  constexpr int kRounds = 20;
  constexpr std::size_t kSockets = 6;
  for (int round = 0; round < kRounds; ++round) {
    Browser b = f.pair();
    std::vector<std::unique_ptr<EventsSocket>> sockets;
    for (std::size_t i = 0; i < kSockets; ++i) {
      sockets.push_back(std::make_unique<EventsSocket>(f.port, b.token));
      ASSERT_TRUE(sockets.back()->opened());
    }
    std::vector<std::thread> readers;
    for (auto& socket : sockets) {
      readers.emplace_back([&s = *socket] {
        while (s.next()) {
        }
      });
    }
    auto revoked = f.runtime.block_on(f.agent->revoke(Uuid::parse(b.id).value()));
    for (auto& reader : readers) reader.join();
    ASSERT_TRUE(revoked && *revoked && **revoked);
    for (auto& socket : sockets) {
      EXPECT_TRUE(socket->saw_close()) << "round " << round << ": " << socket->closed().message();
    }
  }
  Browser last = f.pair();
  EXPECT_EQ(f.call(last, "cancel", {{"args", {{"send_id", Uuid::new_v4().to_string()}}}}).status, 200u);
}

TEST(AgentEvents, StopClosesSocketsAndOnlyTheAgentsSessions) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Browser b = f.pair();
  EventsSocket socket(f.port, b.token);
  const std::string id = f.open_session(b);
  const nlohmann::json args = {
      {"request", {{"name", "r"}, {"url", "tcp://peer.test:7"}, {"method", "GET"}}},
      {"protocol", {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}}};
  auto window = f.runtime.block_on(std::move(*api_app::command(*f.app, "session_open", args)).run());
  ASSERT_TRUE(window && *window);
  const std::string window_id = (**window).value().at("session_id");

  (void)f.runtime.block_on(f.agent->stop());
  while (socket.next()) {
  }
  EXPECT_TRUE(socket.saw_close()) << socket.closed().message();
  EXPECT_EQ(socket.reason().code, beast::websocket::close_code::none);
  EXPECT_FALSE(f.app->sessions->shared()->find(Uuid::parse(id).value()));
  EXPECT_TRUE(f.app->sessions->shared()->find(Uuid::parse(window_id).value()));
}

SessionEvent note_of(const Uuid& session, int n) {
  return SessionEvent{session, api_app::sessions::Note{std::to_string(n)}, std::nullopt};
}

TEST(AgentEvents, EventsWaitForAnOpeningAndAtMostAThousand) {
  auto pairing = std::make_shared<api_agent::pairing::Pairing>(std::nullopt, [] { return api_core::time::OffsetDateTime{}; }, std::vector<api_agent::pairing::Kept>{});
  auto served = std::make_shared<routes::Served>(pairing, nullptr, std::vector<std::string>{"o"}, 1);
  const Uuid browser = api_agent::pairing::random_id();
  const Uuid other = api_agent::pairing::random_id();
  const Uuid session = api_agent::pairing::random_id();
  const Uuid foreign = api_agent::pairing::random_id();
  served->record_owner(foreign, other);

  std::vector<SessionEvent> pending;
  for (int i = 0; i < 1100; ++i) pending.push_back(note_of(session, i));
  pending.push_back(note_of(foreign, 0));
  // Without an opening in progress, unattributed events are dropped.
  {
    auto copy = pending;
    EXPECT_TRUE(served->sort_pending(browser, copy).empty());
    EXPECT_TRUE(copy.empty());
  }
  std::optional<routes::Opening> opening(routes::Opening::hold(served, browser));
  EXPECT_TRUE(served->sort_pending(browser, pending).empty());
  ASSERT_EQ(pending.size(), routes::kMostHeldEvents);
  EXPECT_EQ(std::get<api_app::sessions::Note>(pending.front().event).text, "0");
  EXPECT_EQ(std::get<api_app::sessions::Note>(pending.back().event).text, "999");

  served->record_owner(session, browser);
  opening.reset();
  auto out = served->sort_pending(browser, pending);
  ASSERT_EQ(out.size(), routes::kMostHeldEvents);
  EXPECT_EQ(std::get<api_app::sessions::Note>(out[1].event).text, "1");
  EXPECT_TRUE(pending.empty());

  // A closed session leaves the owners, but its last events still reach its browser.
  std::vector<SessionEvent> closing = {
      SessionEvent{session, api_app::sessions::SessionClosed{"bye"}, std::nullopt},
      note_of(session, 1)};
  EXPECT_EQ(served->sort_pending(browser, closing).size(), 2u);
  EXPECT_FALSE(served->owns(browser, session));
  EXPECT_EQ(served->sessions_of(browser).size(), 0u);
}

}  // namespace QUENLADE_FILE_ID
