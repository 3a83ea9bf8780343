// Settings documents: typed reads with their defaults, writes, and the rules a change must pass.

#include <gtest/gtest.h>

#include "api_app/commands/settings.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

namespace settings = api_app::commands::settings;
using api_app::error::CommandErrorKind;
using command_test::StoreApp;

// Plants raw JSON directly in storage, past the typed writer, so a test can store what a typed
// write would not, such as null under a boolean key. A failed assertion here returns from this
// helper alone; the calling test goes on.
void store_document(StoreApp& s, std::string key, const nlohmann::json& document) {
  auto r = s.wait(api_app::storage::set_setting(s.app->storage, std::move(key), document));
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

// An empty result means no document under the key. A stored JSON null comes back as a filled
// optional that holds null, so the two stay distinguishable. A failed read also gives an empty
// result, but it is recorded as a test failure first.
std::optional<nlohmann::json> stored(StoreApp& s, std::string key) {
  auto r = s.wait(api_app::storage::setting(s.app->storage, std::move(key)));
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

TEST(SettingsDocuments, AFreshInstallationReadsTheDefaultsWithoutWritingThem) {
  StoreApp s;
  auto read = s.wait(settings::read_settings(*s.app));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  auto text = api_core::json::to_compact(*read);
  ASSERT_TRUE(text.has_value());
  // The whole text is compared, so a changed default, a new member or a different member order
  // fails here.
  EXPECT_EQ(*text,
            R"({"appearance":"system","density":"compact","layout":{"response_placement":"right",)"
            R"("sidebar_width":248,"split_ratio":0.5},"shortcuts":{},"requests":{},)"
            R"("history":{"entries":5000,"days":90}})");
  // These are the top-level members of the text above. The defaults must come from the read itself
  // and leave no document behind.
  for (const char* key : {"appearance", "density", "layout", "shortcuts", "requests", "history"}) {
    EXPECT_FALSE(stored(s, key).has_value()) << key;
  }
}

TEST(SettingsDocuments, MissingMembersTakeTheirDefaultsAndUnknownOnesAreIgnored) {
  StoreApp s;
  // One member is stored and two are missing, so the layout reads as right and 248 from the
  // defaults, with 0.3 from storage.
  store_document(s, "layout", {{"split_ratio", 0.3}});
  store_document(s, "history", {{"days", 7}});
  // The member "later" has no counterpart in the record and must not fail the read, while the two
  // missing flags read as false.
  store_document(s, "onboarding", {{"toured", true}, {"later", 1}});
  auto layout = s.wait(settings::read_setting<settings::Layout>(*s.app, "layout"));
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(*layout, (settings::Layout{settings::ResponsePlacement::right, 248, 0.3}));
  auto history = s.wait(settings::read_setting<settings::HistoryLimits>(*s.app, "history"));
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->entries, 5000u);
  EXPECT_EQ(history->days, 7u);
  auto onboarding = s.wait(settings::read_setting<settings::Onboarding>(*s.app, "onboarding"));
  ASSERT_TRUE(onboarding.has_value());
  EXPECT_EQ(*onboarding, (settings::Onboarding{false, false, true}));
  // Nothing was stored under this key, so the entire value is the default one.
  auto reporting = s.wait(settings::read_setting<settings::ReportingChoice>(*s.app, "reporting"));
  ASSERT_TRUE(reporting.has_value());
  EXPECT_EQ(*reporting, settings::ReportingChoice{});
}

TEST(SettingsDocuments, NullIsAbsentOnlyForOptionalValueTypes) {
  StoreApp s;
  store_document(s, "automatic_update_checks", nullptr);
  store_document(s, "agent_mode", nullptr);
  auto checks =
      s.wait(settings::read_setting<std::optional<bool>>(*s.app, "automatic_update_checks"));
  ASSERT_TRUE(checks.has_value());
  // The outer optional-like result says the read worked; the inner one is the setting, which null
  // leaves empty.
  EXPECT_FALSE(checks->has_value());
  // For a plain bool a stored null is a document of the wrong type. It must be reported and not
  // pass quietly as false.
  auto agent = s.wait(settings::read_setting<bool>(*s.app, "agent_mode"));
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error().kind(), CommandErrorKind::storage);
  EXPECT_EQ(agent.error().message(),
            "The agent_mode setting could not be read: invalid type: null, expected a boolean.");
  // A key without a document is the other case: it succeeds with the type's default, false.
  auto absent = s.wait(settings::read_setting<bool>(*s.app, "never_written"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(*absent);
}

TEST(SettingsDocuments, AStoredDocumentThatNoLongerDecodesFailsTheWholeRead) {
  StoreApp s;
  // Valid JSON, but not a known appearance. One such document fails the read of the full record;
  // it is not replaced by its default.
  store_document(s, "appearance", "sepia");
  auto read = s.wait(settings::read_settings(*s.app));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), CommandErrorKind::storage);
  // Searching backwards from position 0 can match at the start alone, so this checks the prefix
  // and leaves the decoder's own wording open.
  EXPECT_EQ(read.error().message().rfind("The appearance setting could not be read: ", 0), 0u)
      << read.error().message();
}

TEST(SettingsDocuments, WritesReplaceTheDocumentWithTheValuesJsonForm) {
  StoreApp s;
  const auto id = *api_core::uuid::Uuid::parse("5b0d3a43-6a8f-4c5e-9f1c-0d6f1e2a3b4c");
  // The optional type is spelled out so that this write and the empty one below store the same
  // value type, once as text and once as null.
  ASSERT_TRUE(s.wait(settings::write_setting(*s.app, "active_environment",
                                             std::optional<api_core::uuid::Uuid>(id))));
  EXPECT_EQ(stored(s, "active_environment"), nlohmann::json(id.to_string()));
  ASSERT_TRUE(s.wait(settings::write_setting(*s.app, "active_environment",
                                             std::optional<api_core::uuid::Uuid>())));
  // Clearing the value keeps the document and stores null in it. A removed document would give an
  // empty optional, which does not equal a JSON null.
  EXPECT_EQ(stored(s, "active_environment"), nlohmann::json(nullptr));
  ASSERT_TRUE(s.wait(settings::write_setting(*s.app, "agent_mode", true)));
  EXPECT_EQ(stored(s, "agent_mode"), nlohmann::json(true));
  ASSERT_TRUE(s.wait(settings::write_setting(
      *s.app, "layout", settings::Layout{settings::ResponsePlacement::bottom, 300, 0.25})));
  // The default nlohmann object sorts its keys, so this order is alphabetical and says nothing
  // about the order in which the members were written.
  EXPECT_EQ(stored(s, "layout")->dump(),
            R"({"response_placement":"bottom","sidebar_width":300,"split_ratio":0.25})");
  // This key has not been written in this test, so the read shows the channel's default.
  auto channel = s.wait(settings::read_setting<api_app::commands::update::Channel>(
      *s.app, "update_channel"));
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(*channel, api_app::commands::update::Channel::stable);
}

// The first broken rule decides the message; nullptr marks a patch that passes.
TEST(SettingsRules, EachRuleRefusesWithItsMessageInOrder) {
  const char* width = "The sidebar width must be between 200 and 400.";
  const char* ratio = "The split ratio must be between 0 and 1.";
  // By the cases below, a plain key needs a modifier other than Shift: Ctrl+K passes, K and
  // Shift+K do not. F5 and Shift+F12 pass, F0 and F13 do not. A repeated modifier, or modifiers
  // without a key, are refused.
  const char* shortcut = "A shortcut is a key with optional modifiers, such as Mod+Shift+Enter.";
  const char* timeout = "The default timeout must be at least one second.";
  // Only a list with entries breaks this rule; an empty pins list passes.
  const char* certificates = "Certificates and pins are set per request, not as defaults.";
  const char* proxy = "The proxy must be a URL, such as http://proxy.internal:8080.";
  const char* history = "History keeps between 1 and 100,000 sends, for between 1 and 3,650 days.";
  struct Case {
    const char* patch;
    const char* message;
  };
  // The limits are tested on both sides. Widths 200 and 400 pass while 199 and 401 fail, so the
  // range includes its ends; ratios 0 and 1 fail, so that range excludes them. Two cases break two
  // rules at once: width is reported before ratio, and the shortcut before the history days.
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"layout":{"sidebar_width":150,"split_ratio":1.5}})", width},
      {R"({"layout":{"sidebar_width":200}})", nullptr},
      {R"({"layout":{"sidebar_width":400}})", nullptr},
      {R"({"layout":{"sidebar_width":199}})", width},
      {R"({"layout":{"sidebar_width":401}})", width},
      {R"({"layout":{"split_ratio":0}})", ratio},
      {R"({"layout":{"split_ratio":1}})", ratio},
      {R"({"layout":{"split_ratio":0.01}})", nullptr},
      {R"({"layout":{"split_ratio":0.99}})", nullptr},
      {R"({"shortcuts":{"send":"Mod+Shift+Enter","a":"Ctrl+K","b":"F5","c":"Shift+F12"}})",
       nullptr},
      {R"({"shortcuts":{"x":"Shift+K"}})", shortcut},
      {R"({"shortcuts":{"x":"K"}})", shortcut},
      {R"({"shortcuts":{"x":"Cmd+K"}})", shortcut},
      {R"({"shortcuts":{"x":"Mod+Mod+K"}})", shortcut},
      {R"({"shortcuts":{"x":"Ctrl+Shift"}})", shortcut},
      {R"({"shortcuts":{"x":"Ctrl+"}})", shortcut},
      {R"({"shortcuts":{"x":"F13"}})", shortcut},
      {R"({"shortcuts":{"x":"F0"}})", shortcut},
      {R"({"shortcuts":{"x":""}})", shortcut},
      {R"({"requests":{"timeout":0}})", timeout},
      {R"({"requests":{"timeout":1}})", nullptr},
      {R"({"requests":{"pins":["ab"]}})", certificates},
      {R"({"requests":{"pins":[]}})", nullptr},
      {R"({"requests":{"proxy":"system"}})", nullptr},
      {R"({"requests":{"proxy":"none"}})", proxy},
      {R"({"requests":{"proxy":"http://127.0.0.1:3128"}})", nullptr},
      {R"({"history":{"entries":100000,"days":3650}})", nullptr},
      {R"({"history":{"entries":1,"days":1}})", nullptr},
      {R"({"history":{"entries":0}})", history},
      {R"({"history":{"days":3651}})", history},
      {R"({"history":{"entries":100001}})", history},
      {R"({"layout":{"sidebar_width":300},"history":{"days":0},"shortcuts":{"x":"K"}})", shortcut},
  };
  for (const Case& c : cases) {
    auto patch = api_core::json::from_text<settings::SettingsPatch>(c.patch);
    // Each patch has to decode first, so that a refusal below comes from the rules and not from
    // the JSON reader.
    ASSERT_TRUE(patch.has_value()) << c.patch << ": " << patch.error().message();
    auto refused = settings::validate(*patch);
    if (c.message == nullptr) {
      EXPECT_FALSE(refused.has_value()) << c.patch << ": " << refused->message();
    } else {
      ASSERT_TRUE(refused.has_value()) << c.patch;
      EXPECT_EQ(refused->kind(), CommandErrorKind::invalid) << c.patch;
      EXPECT_EQ(refused->message(), c.message) << c.patch;
    }
  }
}

TEST(SettingsRules, AWholeRecordIsCheckedByTheSameRules) {
  settings::Settings fresh;
  // The defaults must satisfy the rules themselves, or an untouched record would be refused.
  EXPECT_FALSE(settings::check(fresh).has_value());
  settings::Settings narrow;
  narrow.layout.sidebar_width = 100;
  ASSERT_TRUE(settings::check(narrow).has_value());
  EXPECT_EQ(settings::check(narrow)->message(), "The sidebar width must be between 200 and 400.");
  settings::Settings bad_history;
  // The days keep their default of 90, so the zero entries alone cause the refusal.
  bad_history.history.entries = 0;
  ASSERT_TRUE(settings::check(bad_history).has_value());
}

}  // namespace
