// Live sessions through the commands, over a connector of the test's own: what the page sees,
// what the history keeps, and that each session ends exactly once.

#include <atomic>
#include <mutex>
#include <thread>

#include "api_app/commands/session.hpp"
#include "session_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace session_test;
namespace sessions = api_app::sessions;
namespace protocol = api_core::protocol;
using command_test::wire;

// What the fake connection saw and the inbound end the test speaks through.
struct FakeWire {
  std::mutex mutex;
  std::string target;
  std::vector<std::string> sent;
  int closes = 0;
  // The inbound end of every session opened, the last one spoken through.
  std::vector<sessions::InboundSender> inbound;

  void push(sessions::Inbound item) {
    std::lock_guard lock(mutex);
    if (!inbound.empty()) (void)inbound.back().try_send(std::move(item));
  }
  void drop_inbound() {
    std::lock_guard lock(mutex);
    inbound.clear();
  }
};

class FakeOutlet final : public sessions::Outlet {
 public:
  explicit FakeOutlet(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  api_runtime::Future<sessions::Reply> send(protocol::Payload payload) override {
    std::string text = std::visit(
        [](const auto& p) -> std::string {
          if constexpr (requires { p.text; }) return p.text;
          else return std::string(p.bytes.begin(), p.bytes.end());
        },
        static_cast<const protocol::Payload::variant&>(payload));
    std::lock_guard lock(wire_->mutex);
    wire_->sent.push_back(std::move(text));
    co_return sessions::Reply{};
  }
  api_runtime::Future<void> close() override {
    std::lock_guard lock(wire_->mutex);
    ++wire_->closes;
    co_return;
  }

 private:
  std::shared_ptr<FakeWire> wire_;
};

// Opens every target; "fail" in it is a refusal and "invalid" an unusable address, both naming
// the whole target so that the answer must scrub it.
class FakeConnector final : public sessions::Connector {
 public:
  explicit FakeConnector(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override {
    {
      std::lock_guard lock(wire_->mutex);
      wire_->target = opening.target;
    }
    if (opening.target.find("fail") != std::string::npos)
      co_return std::unexpected(sessions::OpenFailure::Failed{"no to " + opening.target,
                                                              sessions::Cause::refused});
    if (opening.target.find("invalid") != std::string::npos)
      co_return std::unexpected(sessions::OpenFailure::Invalid{"bad address " + opening.target});
    auto [sender, receiver] = api_runtime::unbounded_channel<sessions::Inbound>();
    {
      std::lock_guard lock(wire_->mutex);
      wire_->inbound.push_back(std::move(sender));
    }
    co_return sessions::Connected{std::make_unique<FakeOutlet>(wire_), std::move(receiver)};
  }

 private:
  std::shared_ptr<FakeWire> wire_;
};

nlohmann::json tcp() { return {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}; }

class SessionRegistry : public ::testing::Test {
 protected:
  void SetUp() override { h.use("tcp", std::make_shared<FakeConnector>(peer)); }

  std::string open(std::string_view url = "tcp://peer.test:9") {
    auto answer = h.ok("session_open", open_args(url, tcp()));
    EXPECT_EQ(answer.value("outcome", ""), "opened") << answer.dump();
    return answer.value("session_id", "");
  }

  std::shared_ptr<FakeWire> peer = std::make_shared<FakeWire>();
  SessionApp h;
};

TEST_F(SessionRegistry, KeepsAUserinfoPasswordOutOfEventsTranscriptAndHistory) {
  auto events = h.listen();
  auto answer = command_test::answer(*h.app, "session_open",
                                     open_args("tcp://ann:hunter2@peer.test:9", tcp()));
  ASSERT_TRUE(answer) << answer.error().wire();
  EXPECT_EQ(command_test::members_in_text(answer), (std::vector<std::string>{"outcome", "session_id"}));
  const std::string id = answer->value().at("session_id");
  {
    std::lock_guard lock(peer->mutex);
    EXPECT_EQ(peer->target, "tcp://ann:hunter2@peer.test:9");
  }
  auto opened = next_event(events);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->session_id.to_string(), id);
  EXPECT_EQ(describe(*opened), "opened:tcp://ann:[redacted]@peer.test:9");

  peer->push(sessions::Inbound::Message{protocol::Message::create(
      api_core::time::OffsetDateTime::now_utc(), protocol::Direction::received, "data",
      protocol::Payload::binary({'k', '=', 'h', 'u', 'n', 't', 'e', 'r', '2'}))});
  auto received = next_event(events);
  ASSERT_TRUE(received);
  EXPECT_EQ(describe(*received), "received:k=[redacted]");
  EXPECT_EQ(std::get<sessions::MessageSeen>(received->event).message.size, 12U);

  h.ok("session_send", {{"session_id", id}, {"body", "say hunter2"}, {"encoding", "text"}});
  auto sent = next_event(events);
  ASSERT_TRUE(sent);
  EXPECT_EQ(describe(*sent), "sent:say [redacted]");
  {
    std::lock_guard lock(peer->mutex);
    EXPECT_EQ(peer->sent, (std::vector<std::string>{"say hunter2"}));
  }

  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  auto closed = next_event(events);
  ASSERT_TRUE(closed);
  EXPECT_EQ(describe(*closed), "closed:Closed by you.");

  auto page = h.wait(h.app->store.history_page(std::nullopt, 10));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1U);
  EXPECT_TRUE((*page)[0].session);
  EXPECT_EQ((*page)[0].protocol, std::optional<std::string>("tcp"));
  EXPECT_EQ((*page)[0].url.find("hunter2"), std::string::npos) << (*page)[0].url;
  auto entry = h.wait(h.app->store.history_entry((*page)[0].id));
  ASSERT_TRUE(entry && *entry);
  const auto& transcript = (*entry)->exchange.transcript;
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->target, "tcp://ann:[redacted]@peer.test:9");
  EXPECT_EQ(transcript->ended, "Closed by you.");
  EXPECT_EQ(transcript->protocol, protocol::WireProtocol::tcp);
  ASSERT_EQ(transcript->entries.size(), 2U);
  const auto& first = std::get<protocol::Message>(transcript->entries[0]);
  EXPECT_EQ(first.payload.printable(), "k=[redacted]");
  const auto& second = std::get<protocol::Message>(transcript->entries[1]);
  EXPECT_EQ(second.payload.printable(), "say [redacted]");
  EXPECT_EQ((*entry)->exchange.request.url.find("hunter2"), std::string::npos);
  ASSERT_TRUE((*entry)->exchange.authored);
  EXPECT_EQ((*entry)->exchange.authored->request.url.find("hunter2"), std::string::npos);
}

TEST_F(SessionRegistry, EndsOnceWhenThePeerAndTheUserCloseTogether) {
  constexpr int kSessions = 12;
  auto events = h.listen();
  for (int i = 0; i < kSessions; ++i) {
    const std::string id = open();
    auto closer = std::thread([&] { peer->push(sessions::Inbound::Closed{"The peer left."}); });
    EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
    closer.join();
  }
  int opened = 0;
  int closed = 0;
  while (auto event = next_event(events, std::chrono::milliseconds(500))) {
    if (std::holds_alternative<sessions::Opened>(event->event)) ++opened;
    if (std::holds_alternative<sessions::SessionClosed>(event->event)) ++closed;
  }
  EXPECT_EQ(opened, kSessions);
  EXPECT_EQ(closed, kSessions);
  EXPECT_EQ(h.history_rows(), static_cast<std::size_t>(kSessions));
  EXPECT_TRUE(h.app->sessions->shared()->ids().empty());
}

TEST_F(SessionRegistry, AUserCloseLetsGoOfTheSessionAndItsStreamThoughTheConnectionLivesOn) {
  auto events = h.listen();
  const std::string id = open();
  ASSERT_TRUE(next_event(events));  // opened
  for (int i = 0; i < 100; ++i) {
    auto message = protocol::Message::create(h.app->clock->now(), protocol::Direction::received,
                                             "text", protocol::Payload::text(std::string(1024, 'x')));
    peer->push(sessions::Inbound::Message{std::move(message)});
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(next_event(events)) << i;
  const auto uuid = api_core::uuid::Uuid::parse(id).value();
  std::weak_ptr<sessions::Live> live = h.app->sessions->shared()->find(uuid);
  ASSERT_FALSE(live.expired());

  // The fake connection neither sends nor ends: the close alone frees the session.
  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  EXPECT_TRUE(live.expired()) << "the session's Live outlived its close";
  const auto stream_dropped = [&] {
    std::lock_guard lock(peer->mutex);
    return peer->inbound.back().is_closed();
  };
  for (int i = 0; i < 5000 && !stream_dropped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(stream_dropped()) << "the session's pump still holds the connection's stream";
  auto closed = next_event(events);
  ASSERT_TRUE(closed);
  EXPECT_EQ(describe(*closed), "closed:Closed by you.");
}

TEST_F(SessionRegistry, AStreamThatEndsClosesTheSessionAndLaterSendsFindNothing) {
  auto events = h.listen();
  const std::string id = open();
  peer->drop_inbound();
  ASSERT_TRUE(next_event(events));  // opened
  auto closed = next_event(events);
  ASSERT_TRUE(closed);
  EXPECT_EQ(describe(*closed), "closed:The connection closed.");
  EXPECT_EQ(h.history_rows(), 1U);
  EXPECT_EQ(h.fails("session_send", {{"session_id", id}, {"body", "x"}, {"encoding", "text"}}),
            wire("not_found", "The session has ended. Open it again to send."));
  // Closing what has ended answers null and tells nobody.
  EXPECT_EQ(h.ok("session_close", {{"session_id", id}}), nullptr);
  EXPECT_FALSE(next_event(events, std::chrono::milliseconds(200)));
  EXPECT_EQ(h.history_rows(), 1U);
}

TEST_F(SessionRegistry, OutletsWithoutTheOperationRefuseIt) {
  const std::string id = open();
  struct Case {
    std::string_view command;
    nlohmann::json extra;
    std::string_view message;
  };
  const Case cases[] = {
      {"session_subscribe", {{"subscriptions", {"a/#"}}}, "this protocol cannot subscribe while connected"},
      {"session_unsubscribe", {{"filters", {"a/#"}}}, "this protocol cannot unsubscribe while connected"},
      {"session_end_stream", nlohmann::json::object(), "this protocol has no stream to end"},
  };
  for (const Case& c : cases) {
    nlohmann::json args = c.extra;
    args["session_id"] = id;
    EXPECT_EQ(h.fails(c.command, args), wire("engine", c.message)) << c.command;
  }
  h.ok("session_close", {{"session_id", id}});
}

TEST_F(SessionRegistry, APublishOnAPlainOutletIsSentAsAMessageWithItsMeta) {
  auto events = h.listen();
  const std::string id = open();
  ASSERT_TRUE(next_event(events));
  h.ok("session_send", {{"session_id", id}, {"body", "7b7d"}, {"encoding", "hex"},
                        {"topic", "t/1"}, {"qos", 1}});
  auto sent = next_event(events);
  ASSERT_TRUE(sent);
  const auto& message = std::get<sessions::MessageSeen>(sent->event).message;
  EXPECT_EQ(message.kind, "binary");
  EXPECT_EQ(message.text, "{}");
  EXPECT_FALSE(message.hex);
  EXPECT_EQ(message.meta, (std::map<std::string, std::string>{
                              {"qos", "1"}, {"retain", "false"}, {"topic", "t/1"}}));
  {
    std::lock_guard lock(peer->mutex);
    EXPECT_EQ(peer->sent, (std::vector<std::string>{"{}"}));
  }
  // A body that does not fit its encoding records nothing.
  auto refused = h.fails("session_send", {{"session_id", id}, {"body", "{"}, {"encoding", "json"}});
  EXPECT_NE(refused.find(R"("kind":"invalid","message":"The message is not JSON: )"),
            std::string::npos)
      << refused;
  EXPECT_FALSE(next_event(events, std::chrono::milliseconds(200)));
  h.ok("session_close", {{"session_id", id}});
}

TEST_F(SessionRegistry, OpenFailuresAreScrubbedAndLeaveNoTrace) {
  auto events = h.listen();
  auto failed = command_test::answer(*h.app, "session_open",
                                     open_args("tcp://ann:hunter2@fail.test:9", tcp()));
  ASSERT_TRUE(failed) << failed.error().wire();
  EXPECT_EQ(failed->text(),
            R"({"outcome":"failed","cause":"refused","message":"The session could not open: no to tcp://ann:[redacted]@fail.test:9."})");
  EXPECT_EQ(h.fails("session_open", open_args("tcp://ann:hunter2@invalid.test:9", tcp())),
            wire("invalid", "The session could not open: bad address tcp://ann:[redacted]@invalid.test:9."));
  EXPECT_EQ(h.fails("session_open",
                    open_args("http://soap.test/", {{"protocol", "soap"}, {"wsdl", "w"}, {"operation", "o"}})),
            wire("invalid", "Sessions over soap are not available yet."));
  EXPECT_EQ(h.fails("session_open", open_args("tcp://peer.test:9", {{"protocol", "sse"}})),
            wire("invalid", "Sessions over sse are not available yet."));
  EXPECT_FALSE(next_event(events, std::chrono::milliseconds(200)));
  EXPECT_EQ(h.history_rows(), 0U);
  EXPECT_FALSE(h.app->store.workspace_busy());
}

TEST_F(SessionRegistry, TheWorkspaceCannotBeSwitchedWhileASessionLives) {
  const std::string id = open();
  EXPECT_TRUE(h.app->store.workspace_busy());
  auto switched = h.wait(h.app->store.switch_workspace(api_core::uuid::Uuid::new_v4()));
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), api_app::store::StoreError::Kind::Busy);
  h.ok("session_close", {{"session_id", id}});
  EXPECT_FALSE(h.app->store.workspace_busy());
}

TEST_F(SessionRegistry, CloseAllEndsEverySessionOpenWhenItStarted) {
  auto events = h.listen();
  open();
  open("tcp://other.test:9");
  EXPECT_EQ(h.ok("session_close_all"), nullptr);
  EXPECT_TRUE(h.app->sessions->shared()->ids().empty());
  int closed = 0;
  while (auto event = next_event(events, std::chrono::milliseconds(300)))
    if (describe(*event) == "closed:Closed by you.") ++closed;
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(h.history_rows(), 2U);
  std::lock_guard lock(peer->mutex);
  EXPECT_EQ(peer->closes, 2);
}

TEST_F(SessionRegistry, NumbersMessagesSoAListenerThatFellBehindCountsWhatItLost) {
  auto events = h.listen();
  const std::string id = open();
  const auto uuid = api_core::uuid::Uuid::parse(id).value();
  const auto shared = h.app->sessions->shared();
  const auto live = shared->find(uuid);
  ASSERT_TRUE(live);
  // More messages than the stream holds, recorded before the listener reads one.
  constexpr std::uint64_t kSent = sessions::kEventSlots + 76;
  for (std::uint64_t i = 0; i < kSent; ++i)
    shared->record(uuid, *live,
                   protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                             protocol::Direction::received, "text",
                                             protocol::Payload::text(std::to_string(i))));
  shared->record(uuid, *live, std::string("after the burst"));
  h.ok("session_close", {{"session_id", id}});

  std::uint64_t received = 0;
  std::uint64_t missed = 0;
  std::uint64_t last = 0;
  std::vector<std::uint64_t> tail;  // the seq of the note and the closed event
  bool lagged = false;
  for (;;) {
    auto wait = [&events]() -> api_runtime::Future<std::optional<api_runtime::BroadcastReceiver<SessionEvent>::Item>> {
      auto receiving = events.receive();
      auto got = co_await api_runtime::timeout(std::chrono::seconds(10), std::move(receiving));
      if (!got) co_return std::nullopt;
      co_return std::move(*got);
    };
    auto item = command_test::runtime().block_on(wait());
    ASSERT_TRUE(item && *item);
    const auto& got = **item;
    if (!got) {
      lagged = lagged || std::holds_alternative<api_runtime::Lagged>(got.error());
      continue;
    }
    const SessionEvent& event = *got;
    if (std::holds_alternative<sessions::MessageSeen>(event.event)) {
      ASSERT_GT(event.seq, last);
      missed += event.seq - last - 1;
      last = event.seq;
      ++received;
      continue;
    }
    if (std::holds_alternative<sessions::Opened>(event.event)) continue;
    missed += event.seq - last;
    last = event.seq;
    tail.push_back(event.seq);
    if (std::holds_alternative<sessions::SessionClosed>(event.event)) break;
  }
  EXPECT_TRUE(lagged);
  EXPECT_LT(received, kSent);
  EXPECT_EQ(received + missed, kSent);
  EXPECT_EQ(tail, (std::vector<std::uint64_t>{kSent, kSent}));
}

}  // namespace QUENLADE_FILE_ID
