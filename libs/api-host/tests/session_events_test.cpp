// A live session's events as the page receives them: opened through the command, over a
// connector of the test's own, each event written as "session-event" JSON, compared byte for
// byte.

#include <atomic>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/sessions.hpp"
#include "api_app/shell.hpp"
#include "api_host/events.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"

namespace QUENLADE_FILE_ID {

namespace sessions = api_app::sessions;
namespace protocol = api_core::protocol;

// Hands the test the inbound end of the one session it opens.
class OneSession final : public sessions::Connector {
 public:
  class Outlet final : public sessions::Outlet {
   public:
    api_runtime::Future<sessions::Reply> send(protocol::Payload) override {
      co_return sessions::Reply{};
    }
    api_runtime::Future<void> close() override { co_return; }
  };

  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening) const override {
    auto [sender, receiver] = api_runtime::unbounded_channel<sessions::Inbound>();
    inbound->emplace(std::move(sender));
    co_return sessions::Connected{std::make_unique<Outlet>(), std::move(receiver)};
  }
  std::shared_ptr<std::optional<sessions::InboundSender>> inbound =
      std::make_shared<std::optional<sessions::InboundSender>>();
};

TEST(SessionEvents, ReachThePageAsTheirJsonFormByteForByte) {
  api_runtime::Runtime runtime(2);
  static std::atomic<int> n = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("api_host_session_events-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::create_directories(dir);
  {
    auto opened = runtime.block_on(api_app::store::Store::open(dir / "quenlade.db"));
    ASSERT_TRUE(opened && *opened);
    api_app::App app = api_app::App::with_opener(
        **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
        std::make_shared<api_app::BrowserOpen>());
    auto connector = std::make_shared<OneSession>();
    auto registry = std::make_shared<sessions::Sessions>(app.store, app.clock);
    registry->with_connector("tcp", connector);
    app.sessions = registry;
    auto events = app.sessions->subscribe();

    const nlohmann::json args = {
        {"collection_id", nullptr},
        {"request_id", nullptr},
        {"request", {{"name", "r"}, {"url", "tcp://ann:s3cret@peer.test:7"}, {"method", "GET"}}},
        {"protocol", {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}}}};
    auto pending = api_app::command(app, "session_open", args);
    ASSERT_TRUE(pending);
    auto answer = runtime.block_on(std::move(*pending).run());
    ASSERT_TRUE(answer && *answer) << (answer && !*answer ? (*answer).error().wire() : "");
    const std::string id = (**answer).value().at("session_id");

    auto at = api_core::time::OffsetDateTime::from_unix_nanos(1'709'210'096'500'000'000);
    auto message = protocol::Message::create(at, protocol::Direction::received, "data",
                                             protocol::Payload::binary({0xff, 's', '3', 'c', 'r', 'e', 't'}));
    message.meta["length"] = "7";
    ASSERT_TRUE(connector->inbound->has_value());
    (void)(*connector->inbound)->try_send(sessions::Inbound::Message{std::move(message)});
    (void)(*connector->inbound)->try_send(sessions::Inbound::Note{"peer said s3cret"});
    (void)(*connector->inbound)->try_send(sessions::Inbound::Closed{"gone"});

    std::vector<std::string> written;
    for (int i = 0; i < 4; ++i) {
      auto next = [&events]() -> api_runtime::Future<std::optional<sessions::SessionEvent>> {
        auto receiving = events.receive();
        auto got = co_await api_runtime::timeout(std::chrono::seconds(10), std::move(receiving));
        if (!got || !*got) co_return std::nullopt;
        co_return std::move(**got);
      };
      auto event = runtime.block_on(next());
      ASSERT_TRUE(event && *event) << i;
      written.push_back(api_host::events::write_session_event(**event).value_or("none"));
    }
    const std::string head = R"({"session_id":")" + id + R"(",)";
    EXPECT_EQ(written[0], head + R"("type":"opened","target":"tcp://ann:[redacted]@peer.test:7","seq":0})");
    // The redacted binary payload: 0xff then "[redacted]", 11 bytes, not UTF-8.
    EXPECT_EQ(written[1],
              head + R"("type":"message","message":{"at":"2024-02-29T12:34:56.5Z","direction":"received","kind":"data","text":null,"hex":"ff5b72656461637465645d","size":11,"meta":{"length":"7"}},"seq":1})");
    EXPECT_EQ(written[2], head + R"("type":"note","text":"peer said [redacted]","seq":1})");
    EXPECT_EQ(written[3], head + R"("type":"closed","reason":"gone","seq":1})");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace QUENLADE_FILE_ID
