// The settings, web-view and folder commands: answers in member order, the merge rules of a
// change, and what reaches the URL opener.

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_app/storage.hpp"
#include "api_core/time.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;

// Stands in for the application's URL opener: it records each target it is given and reports
// failure, so a test can check both what was passed on and how a command answers when nothing
// could be opened.
class OpenerLog final : public api_app::UrlOpener {
 public:
  // The interface makes this method const, so the log and its mutex are mutable. The lock lets a
  // command record a target on one thread while a test reads the log on another.
  bool open(std::string target) const override {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::move(target));
    return false;
  }
  // Returns a copy made under the lock, so the caller can index it freely while later calls to
  // open() still append to the original.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// Reads a setting straight from storage, past the commands. An empty optional means the key was
// never written, which differs from a stored JSON null. A storage error also returns empty, but it
// has already failed the test by then.
std::optional<nlohmann::json> stored(StoreApp& s, std::string key) {
  auto r = s.wait(api_app::storage::setting(s.app->storage, std::move(key)));
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

// Returns the answer as raw text, so that comparisons also cover member order. A failed command is
// recorded as a test failure and gives an empty string, and the test runs on.
std::string answer_text(StoreApp& s, std::string_view name, nlohmann::json args = {}) {
  // The default argument {} builds a JSON null, not an empty object, so it is turned into one here
  // before the call.
  if (args.is_null()) args = nlohmann::json::object();
  auto out = command_test::answer(*s.app, name, std::move(args));
  if (!out) {
    ADD_FAILURE() << out.error().wire();
    return {};
  }
  return out->text();
}

constexpr const char* kDefaults =
    R"({"appearance":"system","density":"compact","layout":{"response_placement":"right",)"
    R"("sidebar_width":248,"split_ratio":0.5},"shortcuts":{},"requests":{},)"
    R"("history":{"entries":5000,"days":90}})";

TEST(SettingsCommands, AFreshInstallationAnswersTheDefaultsAndAnEmptyPatchWritesNothing) {
  StoreApp s;
  EXPECT_EQ(answer_text(s, "settings_get"), kDefaults);
  EXPECT_EQ(answer_text(s, "settings_set"), kDefaults);
  // Checked after both calls, so neither reading the defaults nor an empty patch may store them.
  for (const char* key : {"appearance", "density", "layout", "shortcuts", "requests", "history"}) {
    EXPECT_FALSE(stored(s, key).has_value()) << key;
  }
}

TEST(SettingsCommands, ALayoutPatchMergesIntoTheStoredLayoutAndWritesAllThreeMembers) {
  StoreApp s;
  s.ok("settings_set", {{"layout", {{"split_ratio", 0.3}, {"response_placement", "bottom"}}}});
  // Names only the sidebar width; the ratio 0.3 and the placement "bottom" must survive from the
  // first patch.
  s.ok("settings_set", {{"layout", {{"sidebar_width", 300}}}});
  EXPECT_EQ(stored(s, "layout")->dump(),
            R"({"response_placement":"bottom","sidebar_width":300,"split_ratio":0.3})");
  // An empty layout patch writes the stored layout back as it is.
  s.ok("settings_set", {{"layout", nlohmann::json::object()}});
  EXPECT_EQ(stored(s, "layout")->dump(),
            R"({"response_placement":"bottom","sidebar_width":300,"split_ratio":0.3})");
}

TEST(SettingsCommands, ShortcutsAndRequestDefaultsReplaceTheStoredOnesWhole) {
  StoreApp s;
  s.ok("settings_set", {{"shortcuts", {{"send", "Mod+Enter"}, {"save", "Mod+S"}}},
                        {"requests", {{"timeout", 30}, {"follow_redirects", false}}}});
  // Leaves out "send" and "follow_redirects", which the first patch stored. Replacing drops both,
  // where a merge like the layout's would keep them.
  auto after = s.ok("settings_set", {{"shortcuts", {{"save", "Ctrl+Shift+S"}}},
                                     {"requests", {{"timeout", 5}}}});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(after["shortcuts"], (nlohmann::json{{"save", "Ctrl+Shift+S"}}));
  EXPECT_EQ(*stored(s, "shortcuts"), (nlohmann::json{{"save", "Ctrl+Shift+S"}}));
  EXPECT_FALSE(after["requests"].contains("follow_redirects"));
  EXPECT_EQ(after["requests"]["timeout"], 5);
  EXPECT_EQ(s.ok("settings_get"), after);
}

TEST(SettingsCommands, OneBrokenRuleWritesNoMemberOfThePatch) {
  StoreApp s;
  // Each patch pairs acceptable members with one that is refused, here a ratio of 1.5. The checks
  // must finish before the first write, or "dark" would be stored although the command failed.
  EXPECT_EQ(s.fails("settings_set", {{"appearance", "dark"}, {"layout", {{"split_ratio", 1.5}}}}),
            wire("invalid", "The split ratio must be between 0 and 1."));
  EXPECT_EQ(s.fails("settings_set", {{"density", "comfortable"},
                                     {"shortcuts", {{"send", "Mod+Enter"}, {"x", "K"}}}}),
            wire("invalid", "A shortcut is a key with optional modifiers, such as Mod+Shift+Enter."));
  for (const char* key : {"appearance", "density", "layout", "shortcuts"}) {
    EXPECT_FALSE(stored(s, key).has_value()) << key;
  }
  EXPECT_EQ(answer_text(s, "settings_get"), kDefaults);
}

TEST(SettingsCommands, NewHistoryLimitsTrimTheSendHistoryAtOnce) {
  StoreApp s;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  constexpr std::int64_t kHour = 3'600'000'000'000;
  // Twelve sends of the last hours and two older than a day.
  for (int n = 0; n < 14; ++n) {
    api_app::store::history::NewEntry e;
    // Padding n to twelve digits gives every entry a distinct, well-formed id: 7 ends in
    // 000000000007.
    e.id = *api_core::uuid::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
    // Sends 0 and 1 lie 30 hours back, one nanosecond apart; send n from 2 on lies n minutes back,
    // so a higher number means an older send.
    e.at = api_core::time::OffsetDateTime::from_unix_nanos(n < 2 ? now - 30 * kHour - n
                                                                 : now - n * 60'000'000'000);
    e.exchange.request.url = fmt::format("https://x/{}", n);
    ASSERT_TRUE(s.wait(s.app->store.insert_history(std::move(e))).has_value());
  }
  // Both limits must act: one day removes sends 0 and 1, which leaves twelve, and ten entries then
  // removes the two oldest of those, 12 and 13. Nothing else runs before the list is read, so the
  // trim belongs to this command.
  auto answer = s.ok("settings_set", {{"history", {{"entries", 10}, {"days", 1}}}});
  EXPECT_EQ(answer["history"], (nlohmann::json{{"entries", 10}, {"days", 1}}));
  EXPECT_EQ(*stored(s, "history"), (nlohmann::json{{"entries", 10}, {"days", 1}}));
  auto page = s.ok("history_list", nlohmann::json::object());
  std::vector<std::string> urls;
  for (const auto& item : page) urls.push_back(item["url"].get<std::string>());
  // The ten newest of the day are left: sends 2 to 11, newest first.
  std::vector<std::string> expected;
  for (int n = 2; n < 12; ++n) expected.push_back(fmt::format("https://x/{}", n));
  EXPECT_EQ(urls, expected);
}

TEST(WebviewCommands, TheFallbackIsOnUntilTurnedOffAndIsNeverSupported) {
  StoreApp s;
  EXPECT_EQ(answer_text(s, "webview_get"), R"({"supported":false,"enabled":true})");
  EXPECT_EQ(answer_text(s, "webview_set", {{"enabled", false}}),
            R"({"supported":false,"enabled":false})");
  EXPECT_EQ(*stored(s, "webview_dmabuf_fallback"), nlohmann::json(false));
  EXPECT_EQ(answer_text(s, "webview_get"), R"({"supported":false,"enabled":false})");
  // A stored null reads as never set.
  ASSERT_TRUE(s.wait(api_app::storage::set_setting(s.app->storage, "webview_dmabuf_fallback",
                                                   nullptr)));
  EXPECT_EQ(answer_text(s, "webview_get"), R"({"supported":false,"enabled":true})");
  // A wrong type and a missing member are both refused. The null stored above must still be there
  // afterwards, which shows that neither call wrote anything.
  EXPECT_FALSE(command_test::call(*s.app, "webview_set", {{"enabled", "no"}}).has_value());
  EXPECT_FALSE(command_test::call(*s.app, "webview_set", nlohmann::json::object()).has_value());
  EXPECT_EQ(*stored(s, "webview_dmabuf_fallback"), nlohmann::json(nullptr));
}

TEST(SettingsCommands, TheSystemProxyAnswerHasEveryMemberInOrder) {
  StoreApp s;
  // Takes the names from the answer's text to keep their order. The values are not compared, so
  // the test does not depend on the proxy settings of the machine it runs on.
  auto names = command_test::members_in_text(command_test::answer(*s.app, "system_proxy"));
  EXPECT_EQ(names, (std::vector<std::string>{"auto_detect", "pac", "http", "https", "all",
                                             "bypass"}));
}

TEST(SettingsCommands, TheDataFolderAndTheDownloadPageGoToTheOpenerAndAnswerNull) {
  StoreApp s;
  auto opener = std::make_shared<OpenerLog>();
  // Installed before the first command, so both targets land in this log; the test keeps its own
  // pointer to read it afterwards.
  s.app->opener = opener;
  // The opener answers false: nothing could be shown, and the commands still answer null.
  EXPECT_EQ(s.ok("data_reveal"), nullptr);
  EXPECT_EQ(s.ok("downloads_open"), nullptr);
  auto opened = opener->opened();
  // Stops the test here if the count is wrong, since the lines below index both entries.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], s.dir.string());
  // A search that may only match at position 0 is a prefix test. Only the scheme and the page name
  // are fixed, so the address between them can change without breaking this test.
  EXPECT_EQ(opened[1].rfind("https://", 0), 0u);
  EXPECT_TRUE(opened[1].ends_with("/download.html"));
}

}  // namespace QUENLADE_FILE_ID
