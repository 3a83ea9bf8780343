// The agent mode commands over a fake local agent: the origins they start it with, what they
// answer while it runs, after a failed start and without one, and forgetting a browser.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/agent.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/agent.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/storage.hpp"
#include "api_app/policy.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using api_app::agent::Client;
using command_test::StoreApp;
using command_test::wire;
namespace agent = api_app::commands::agent;

// Remembers what it was asked; starts as told.
class FakeAgent final : public api_app::agent::LocalAgent {
 public:
  // Tests compare the recorded origins, so every call is noted before its outcome is decided. A
  // failed start therefore adds an entry to `started` as well.
  api_runtime::Future<std::expected<std::uint16_t, std::string>> start(
      std::shared_ptr<const api_app::App>, std::vector<std::string> origins) const override {
    started.push_back(origins);
    if (failure) {
      // A failed start leaves the error set and the port empty, and a good one the reverse, so
      // status() never reports both at once.
      error = failure;
      port.reset();
      co_return std::unexpected(*failure);
    }
    port = 47615;
    error.reset();
    co_return *port;
  }
  // Stopping clears the last error along with the port, so a stopped agent looks the same as one
  // that was never started.
  api_runtime::Future<void> stop() const override {
    port.reset();
    error.reset();
    co_return;
  }
  api_app::agent::Status status() const override { return {port, error}; }
  // The expiry is a fixed instant: 1709210096 seconds after the epoch is 2024-02-29T12:34:56Z, the
  // text the pairing test expects.
  api_app::agent::PairingCode pairing_code() const override {
    return {"012345", api_core::time::OffsetDateTime::from_unix_nanos(1'709'210'096'000'000'000)};
  }
  api_runtime::Future<std::vector<Client>> clients() const override { co_return paired; }
  // There are three outcomes: an error text when `revoke_failure` is set, true when a browser was
  // removed, and false when no browser had that id.
  api_runtime::Future<std::expected<bool, std::string>> revoke(api_core::uuid::Uuid id) const override {
    // Checked before anything is erased, so a failed revoke leaves the browser paired and the same
    // id can be tried again.
    if (revoke_failure) co_return std::unexpected(*revoke_failure);
    const auto before = paired.size();
    std::erase_if(paired, [&](const Client& c) { return c.id == id; });
    co_return paired.size() != before;
  }

  // The interface's methods are const, so whatever they change has to be mutable. The two failure
  // texts are changed by the tests alone and need not be.
  mutable std::vector<std::vector<std::string>> started;
  mutable std::optional<std::uint16_t> port;
  mutable std::optional<std::string> error;
  std::optional<std::string> failure;
  std::optional<std::string> revoke_failure;
  mutable std::vector<Client> paired;
};

// The test and the app share one fake, so a test can set a failure or read `started` while
// commands run against the same object.
struct AgentApp : StoreApp {
  std::shared_ptr<FakeAgent> fake = std::make_shared<FakeAgent>();
  AgentApp() { app->agent = fake; }
};

TEST(AgentCommands, OriginsAreSortedOnceEachAndReducedToTheirOrigin) {
  // Six inputs give three origins. The path and the query are dropped; the upper-case address with
  // :443 folds into the first one, because 443 is the https default, while :5000 stays. The text
  // that is no URL and the data: address yield nothing. "http:" sorts ahead of "https:" because
  // ':' comes before 's'.
  EXPECT_EQ(agent::origins_of({"https://org.example.test/path/", "https://cloud.quenlade.app",
                               "http://127.0.0.1:5000/a?b", "HTTPS://ORG.example.test:443/",
                               "not a url", "data:text/plain,x"}),
            (std::vector<std::string>{"http://127.0.0.1:5000", "https://cloud.quenlade.app",
                                      "https://org.example.test"}));
}

TEST(AgentCommands, SetStartsWithTheSignedInServersOriginAndNotAnUnfinishedOne) {
  AgentApp s;
  namespace account = api_app::commands::account;
  // A sign-in that was only started names a server nobody proved anything at.
  ASSERT_TRUE(s.wait(account::save(*s.app, account::Account{"https://started.example.test", std::nullopt, false})));
  auto view = s.ok("agent_set", {{"enabled", true}});
  ASSERT_EQ(s.fake->started.size(), 1u);
  EXPECT_EQ(s.fake->started[0], (std::vector<std::string>{"https://cloud.quenlade.app"}));
  EXPECT_EQ(view, (nlohmann::json{{"available", true}, {"enabled", true}, {"port", 47615},
                                  {"error", nullptr}, {"clients", nlohmann::json::array()}}));

  // The server address carries a path here, yet the origin handed to the agent must come without
  // /base/.
  account::SignedIn who{"https://org.example.test/base/", {}, {}, "ada@example.com", "Ada"};
  ASSERT_TRUE(s.wait(account::save(*s.app, account::Account{"https://org.example.test", who, false})));
  // Policy and account now name the same server, and the expected list still holds it once.
  auto policy = std::make_shared<api_app::policy::Policy>();
  policy->server_url = "https://org.example.test";
  s.app->policy = policy;
  (void)s.ok("agent_set", {{"enabled", true}});
  // This is the second start on the same fake, so the newest entry is the one to compare.
  EXPECT_EQ(s.fake->started.back(),
            (std::vector<std::string>{"https://cloud.quenlade.app", "https://org.example.test"}));

  auto off = s.ok("agent_set", {{"enabled", false}});
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["port"], nullptr);
  // A separate read shows that the off state outlasts the answer of the call that set it.
  EXPECT_EQ(s.ok("agent_get")["enabled"], false);
}

TEST(AgentCommands, PairingNeedsARunningAgent) {
  AgentApp s;
  s.fake->failure = "Couldn't listen on 127.0.0.1:47619: Address already in use.";
  auto view = s.ok("agent_set", {{"enabled", true}});
  EXPECT_EQ(view["enabled"], true) << "a failed start keeps agent mode on";
  // The agent's own text must reach the view unchanged.
  EXPECT_EQ(view["error"], *s.fake->failure);
  // Agent mode is on at this point but no port is open, so the setting alone isn't enough to pair.
  EXPECT_EQ(s.fails("agent_pair"), wire("invalid", "Turn on agent mode to pair a browser."));

  // With the failure gone, setting the already enabled mode again must start the agent anew; that
  // start fills the port and clears the error.
  s.fake->failure.reset();
  (void)s.ok("agent_set", {{"enabled", true}});
  EXPECT_EQ(s.ok("agent_pair"), (nlohmann::json{{"code", "012345"}, {"expires_at", "2024-02-29T12:34:56Z"}}));
}

TEST(AgentCommands, RevokeForgetsAKnownBrowserOnly) {
  AgentApp s;
  const auto id = api_core::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  // The extra 500'000'000 nanoseconds are half a second, which the view must write as "56.5Z"
  // without trailing zeros.
  s.fake->paired.push_back(Client{id, "http://127.0.0.1:5000", "Firefox",
                                  api_core::time::OffsetDateTime::from_unix_nanos(1'709'210'096'500'000'000)});
  // The agent was never started in this test, so paired browsers are listed even while it isn't
  // running.
  EXPECT_EQ(s.ok("agent_get")["clients"],
            nlohmann::json::parse(R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","origin":"http://127.0.0.1:5000","name":"Firefox","paired_at":"2024-02-29T12:34:56.5Z"}])"));
  s.fake->revoke_failure = "Couldn't save the paired browsers to /x: Permission denied.";
  EXPECT_EQ(s.fails("agent_revoke", {{"id", id.to_string()}}), wire("storage", *s.fake->revoke_failure));
  s.fake->revoke_failure.reset();
  // A successful revoke answers with the agent's view, already without the browser.
  EXPECT_EQ(s.ok("agent_revoke", {{"id", id.to_string()}})["clients"], nlohmann::json::array());
  // The second revoke of the same id erases nothing, the list keeps its size, and the resulting
  // false becomes "not_found".
  EXPECT_EQ(s.fails("agent_revoke", {{"id", id.to_string()}}), wire("not_found", "That browser isn't paired."));
}

TEST(AgentCommands, WithoutAnAgentNothingButTheViewAnswers) {
  // The plain StoreApp is used so that no fake is attached; the view still answers, with
  // `available` false.
  StoreApp s;
  EXPECT_EQ(s.ok("agent_get"), (nlohmann::json{{"available", false}, {"enabled", false}, {"port", nullptr},
                                               {"error", nullptr}, {"clients", nlohmann::json::array()}}));
  const std::string needs = wire("invalid", "Agent mode needs the Quenlade desktop app.");
  EXPECT_EQ(s.fails("agent_set", {{"enabled", true}}), needs);
  EXPECT_EQ(s.fails("agent_pair"), needs);
  EXPECT_EQ(s.fails("agent_revoke", {{"id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}), needs);
}

TEST(AgentCommands, PairedBrowsersReachExactlyTheAgentsCommands) {
  const api_app::App app = command_test::closed_app();
  for (std::string_view name : {"environment_reveal", "agent_pair", "settings_get", "app_info"}) {
    // The refusal comes back from the call itself, before there is anything to wait for. It
    // includes agent_pair, so one paired browser can't pair another.
    auto pending = api_app::command(app, name, nullptr, api_app::Caller::paired_browser);
    // ASSERT rather than EXPECT, because the next line reads error(), which must not be touched
    // when a value is present.
    ASSERT_FALSE(pending) << name;
    EXPECT_EQ(pending.error().kind(), api_app::error::CommandErrorKind::denied) << name;
  }
  for (std::string_view name : {"send", "cancel", "session_open", "session_close_all", "grpc_describe",
                                "soap_sample_envelope", "graphql_schema"}) {
    auto pending = api_app::command(app, name, nullptr, api_app::Caller::paired_browser);
    // Past the paired-browser check: only the closed store's start-up failure, if anything.
    EXPECT_TRUE(pending || pending.error().kind() != api_app::error::CommandErrorKind::denied) << name;
  }
}

// The start-up task takes agent mode up again after the reports' turn, whatever became of it.
TEST(StartUpTask, StartsTheAgentWhenAgentModeIsOnEvenWhenTheChoiceFails) {
  namespace account = api_app::commands::account;
  // A bare string where the reporting choice is otherwise an object, which makes the stored choice
  // unreadable.
  const nlohmann::json broken = "sometimes";
  // An empty `reporting` or `agent_mode` leaves that setting unwritten, which differs from writing
  // false. An empty `started` means that no start may happen at all.
  struct Case {
    const char* what;
    std::optional<nlohmann::json> reporting;
    std::optional<nlohmann::json> agent_mode;
    bool signed_in = false;
    bool failed_start = false;
    std::optional<std::vector<std::string>> started;
  } cases[] = {
      {"on", nlohmann::json{{"crashes", true}, {"usage", true}}, true, false, false,
       std::vector<std::string>{"https://cloud.quenlade.app"}},
      {"on, the choice unreadable", broken, true, false, false,
       std::vector<std::string>{"https://cloud.quenlade.app"}},
      {"on, signed in where the account points", std::nullopt, true, true, false,
       std::vector<std::string>{"https://cloud.quenlade.app", "https://org.example.test"}},
      {"absent", std::nullopt, std::nullopt, false, false, std::nullopt},
      {"off", broken, false, false, false, std::nullopt},
      {"not a boolean", std::nullopt, "yes", false, false, std::nullopt},
      {"an App in its start-up failure", std::nullopt, true, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own app and fake, so neither settings nor recorded starts carry over to
    // the next.
    AgentApp s;
    const auto& storage = s.app->storage;
    if (c.reporting) {
      // Written straight to storage, not through a command, so values of the wrong type can be
      // stored too.
      ASSERT_TRUE(s.wait(api_app::storage::set_setting(storage, "reporting", *c.reporting)));
    }
    if (c.agent_mode) {
      ASSERT_TRUE(s.wait(api_app::storage::set_setting(storage, "agent_mode", *c.agent_mode)));
    }
    if (c.signed_in) {
      account::SignedIn who{"https://org.example.test/", {}, {}, "ada@example.com", "Ada"};
      ASSERT_TRUE(s.wait(account::save(*s.app, account::Account{"https://org.example.test/", who, false})));
    }
    // Has to be set before the clone below, since the clone is what the start-up task receives.
    if (c.failed_start) s.app->startup_error = "The store could not be opened.";
    auto app = std::make_shared<const api_app::App>(s.app->clone_shallow());
    // block_on returns once the task has finished, so `started` is final when it is checked. The
    // task must succeed in every case, including the unreadable choice and the failed start-up.
    ASSERT_TRUE(command_test::runtime().block_on(api_app::commands::reporting::start_up(app)));
    if (c.started) {
      // One start exactly: a second one with the same origins would also be wrong.
      ASSERT_EQ(s.fake->started.size(), 1u);
      EXPECT_EQ(s.fake->started[0], *c.started);
    } else {
      EXPECT_TRUE(s.fake->started.empty());
    }
  }
}

}  // namespace QUENLADE_FILE_ID
