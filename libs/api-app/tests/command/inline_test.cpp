/*
 * Runs inline commands through `call` against an App from `closed_app` and compares the JSON
 * answers, then checks how App copies share state and which targets the URL opener accepts. A test
 * that needs other state sets it on its own App between calls: a policy, the usage counting switch
 * or an opener. Work that has to run on the runtime goes through `block_on`, so each test stays
 * sequential.
 */
#include <unistd.h>

#include <filesystem>

#include "api_app/clock.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_core/model/tree.hpp"
#include "command_fixture.hpp"

namespace QUENLADE_FILE_ID {

using api_app::App;
using command_test::call;
using command_test::closed_app;

TEST(InlineCommands, AppInfoAnswersForAnyArguments) {
  const App app = closed_app();
  const nlohmann::json expected = {{"name", "Quenlade"}, {"version", "0.1.0"}, {"build", "development"}};
  for (const char* args : {"null", "5", "[]", "{}"}) {
    EXPECT_EQ(call(app, "app_info", nlohmann::json::parse(args)).value(), expected) << args;
  }
}

// Unset choices come back as null keys, not missing ones, and the whole object is compared, so a
// dropped or added key fails too.
TEST(InlineCommands, PolicyGetAnswersTheDefaultsWithNullChoices) {
  App app = closed_app();
  EXPECT_EQ(call(app, "policy_get").value(),
            nlohmann::json::parse(R"({"server_url":null,"require_sso":false,"local_workspaces":true,
              "export":true,"crash_reports":null,"usage_reports":null,
              "automatic_update_checks":null,"update_channel":null})"));
  auto managed = std::make_shared<api_app::policy::Policy>();
  managed->server_url = "https://quenlade.example.org";
  managed->usage_reports = false;
  managed->update_channel = api_app::policy::UpdateChannel::beta;
  // Set after the first call, so the second answer must come from the policy the app holds now.
  // The enum value beta is answered as the string "beta".
  app.policy = managed;
  const auto answer = call(app, "policy_get").value();
  EXPECT_EQ(answer["server_url"], "https://quenlade.example.org");
  EXPECT_EQ(answer["usage_reports"], false);
  EXPECT_EQ(answer["update_channel"], "beta");
}

TEST(InlineCommands, SecretsStatusWithoutSecretFileIsTheKeychain) {
  EXPECT_EQ(call(closed_app(), "secrets_status").value(), nlohmann::json({{"store", "keychain"}}));
}

TEST(InlineCommands, DataLocationIsTheDatabaseFolder) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quenlade-data-location-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    auto opened = command_test::runtime().block_on(api_app::store::Store::open(folder / "quenlade.db"));
    // Both layers are checked with ASSERT because the code below dereferences `opened` twice.
    ASSERT_TRUE(opened && *opened);
    const App base = closed_app();
    const App app = App::with_opener(std::move(**opened), base.secrets, base.opener);
    EXPECT_EQ(app.data_dir, folder);
    EXPECT_EQ(call(app, "data_location").value(), folder.string());
  }
  std::error_code ec;
  // The `error_code` overload reports a failure through `ec` instead of throwing, so a failed
  // cleanup does not fail the test.
  std::filesystem::remove_all(folder, ec);
  // A store without a path has no folder: the answer is empty, like its data_dir.
  EXPECT_EQ(call(closed_app(), "data_location").value(), "");
}

TEST(InlineCommands, UsageScreenCountsScreensOnlyWhileCountingIsOn) {
  App app = closed_app();
  EXPECT_EQ(call(app, "usage_screen", {{"screen", "flow"}}).value(), nullptr);
  EXPECT_FALSE(app.reporting->snapshot());
  app.reporting->count_usage(true);
  call(app, "usage_screen", {{"screen", "flow"}});
  // The screen may also arrive as an object whose key is its name: {"perf":null} counts as "perf",
  // and the extra field is ignored.
  call(app, "usage_screen", nlohmann::json::parse(R"({"screen":{"perf":null},"extra":1})"));
  const auto session = app.reporting->snapshot().value();
  EXPECT_EQ(session.screens, (api_app::reporting::usage::Counts{{"flow", 1}, {"perf", 1}}));
  // Three calls were made but two are counted, since the first came before counting was turned on.
  EXPECT_EQ(session.commands, (api_app::reporting::usage::Counts{{"usage_screen", 2}}));
}

TEST(ApplicationState, CopiesShareMembersAndKeepTheirOwnCollection) {
  const App app = closed_app();
  EXPECT_TRUE(app.data_dir.empty());
  api_core::model::tree::Collection collection;
  const App copy = app.with_collection(collection);
  ASSERT_TRUE(copy.collection);
  EXPECT_FALSE(app.collection);
  EXPECT_EQ(copy.reporting, app.reporting);
  EXPECT_EQ(copy.cookies, app.cookies);
  EXPECT_EQ(copy.pipeline, app.pipeline);
}

TEST(UrlOpener, RefusesTargetsThatAreNotWebAddressesOrExistingFiles) {
  const auto here = std::filesystem::temp_directory_path();
  struct Case {
    std::string target;
    bool openable;
  };
  const Case cases[] = {
      {"https://example.com/a", true},
      {"HTTP://example.com", true},
      {here.string(), true},
      {"-n https://example.com", false},
      {"--help", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"relative/path", false},
      {"/no/such/file/quenlade-test", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(api_app::openable_target(c.target), c.openable) << c.target;

  struct Recording final : api_app::UrlOpener {
    // `open` is const in the interface, so the log must be mutable to be written from it.
    mutable std::vector<std::string> seen;
    bool open(std::string target) const override {
      seen.push_back(std::move(target));
      return true;
    }
  };
  auto recording = std::make_shared<Recording>();
  App app = closed_app();
  app.opener = recording;
  auto run = [&](std::string target) {
    return command_test::runtime().block_on(api_app::open_blocking(std::move(target), app)).value();
  };
  EXPECT_TRUE(run("https://example.com/"));
  EXPECT_FALSE(run("--version"));
  // The recorder answers true to everything, so the false for "--version" comes from a check made
  // before the opener is reached.
  EXPECT_EQ(recording->seen, (std::vector<std::string>{"https://example.com/"}));
}

// Calls the opener directly, without `open_blocking`, so it has to turn these targets down by
// itself.
TEST(UrlOpener, BrowserOpenAnswersFalseForOptionsAndFailures) {
  const api_app::BrowserOpen opener;
  EXPECT_FALSE(opener.open("-x"));
  EXPECT_FALSE(opener.open(""));
}

}  // namespace
