// The send and history commands over a real store: history pages newest first with their limits
// and paging, the list item and the entry, clearing one workspace's history, and the onboarding
// state.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../store/store_fixture.hpp"
#include "api_app/store/history.hpp"
#include "command_fixture.hpp"

namespace {

using api_app::store::Store;
using api_app::store::Uuid;
using api_core::time::OffsetDateTime;
namespace history = api_app::store::history;

Uuid id_of(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

struct HistoryApp {
  store_test::TempDir dir;
  std::filesystem::path path = dir.path / "quenlade.db";
  Store store = store_test::wait(Store::open(path)).value();
  api_app::App app = api_app::App::with_opener(
      store, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());

  void add(int n, std::int64_t at) {
    history::NewEntry e;
    e.id = id_of(n);
    e.at = OffsetDateTime::from_unix_nanos(at);
    e.exchange.request.url = fmt::format("https://x/{}", n);
    e.duration_ms = 7;
    auto done = store_test::wait(store.insert_history(std::move(e)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  nlohmann::json list(nlohmann::json args) {
    auto out = command_test::call(app, "history_list", std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? *out : nlohmann::json();
  }

  std::vector<int> ids(nlohmann::json args) {
    std::vector<int> out;
    for (const auto& item : list(std::move(args)))
      out.push_back(std::stoi(item["id"].get<std::string>().substr(24)));
    return out;
  }
};

TEST(HistoryCommands, PagesAreLimitedTo100ByDefaultAnd500AtMost) {
  HistoryApp h;
  for (int i = 1; i <= 501; ++i) h.add(i, i);
  EXPECT_EQ(h.list(nlohmann::json::object()).size(), 100u);
  EXPECT_EQ(h.list({{"limit", 1000}}).size(), 500u);
  EXPECT_EQ(h.list({{"limit", 0}}), nlohmann::json::array());
  EXPECT_EQ(h.ids({{"limit", 2}}), (std::vector<int>{501, 500}));
}

TEST(HistoryCommands, PagingGoesOnAfterBeforeWithTiesByTheGreaterId) {
  HistoryApp h;
  h.add(1, 10);
  h.add(2, 20);
  h.add(3, 20);
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(h.ids({{"before", id_of(3).to_string()}}), (std::vector<int>{2, 1}));
  EXPECT_EQ(h.ids({{"before", id_of(2).to_string()}, {"limit", 1}}), (std::vector<int>{1}));
  EXPECT_EQ(h.ids({{"before", id_of(99).to_string()}}), std::vector<int>{});
}

TEST(HistoryCommands, AListItemHoldsTheSummaryWithTheDurationsMagnitude) {
  HistoryApp h;
  h.add(1, 1'500'000'000);
  store_test::exec(h.path, "UPDATE history SET duration_ms = -5, environment_name = 'Dev'");
  const nlohmann::json expected = {
      {"id", id_of(1).to_string()},
      {"at", "1970-01-01T00:00:01.5Z"},
      {"environment_name", "Dev"},
      {"method", "GET"},
      {"url", "https://x/1"},
      {"status", nullptr},
      {"duration_ms", 5},
      {"error", nullptr},
      {"session", false},
  };
  EXPECT_EQ(h.list(nlohmann::json::object()), nlohmann::json::array({expected}));
}

TEST(HistoryCommands, GetAnswersTheEntryWithoutSummaryOnlyMembers) {
  HistoryApp h;
  h.add(1, 2'000'000'000);
  auto got = command_test::call(h.app, "history_get", {{"id", id_of(1).to_string()}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->at("id"), id_of(1).to_string());
  EXPECT_EQ(got->at("at"), "1970-01-01T00:00:02Z");
  EXPECT_EQ(got->at("request").at("url"), "https://x/1");
  EXPECT_EQ(got->at("authored"), nullptr);
  EXPECT_EQ(got->at("response"), nullptr);
  EXPECT_EQ(got->at("duration_ms"), 7);
  for (const char* absent : {"method", "url", "status", "session", "transcript"})
    EXPECT_FALSE(got->contains(absent)) << absent;

  auto missing = command_test::call(h.app, "history_get", {{"id", id_of(2).to_string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), api_app::error::CommandErrorKind::not_found);
  EXPECT_EQ(missing.error().message(), "The history entry does not exist.");
}

TEST(HistoryCommands, ClearEmptiesOnlyTheCurrentWorkspace) {
  HistoryApp h;
  h.add(1, 1);
  h.store.enter(id_of(777));
  h.add(2, 2);
  auto cleared = command_test::call(h.app, "history_clear", nullptr);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_EQ(*cleared, nullptr);
  EXPECT_EQ(h.ids(nlohmann::json::object()), std::vector<int>{});
  h.store.enter(Uuid::nil());
  EXPECT_EQ(h.ids(nlohmann::json::object()), (std::vector<int>{1}));
  EXPECT_EQ(store_test::rows(h.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"1"});
}

TEST(OnboardingCommands, APatchChangesOnlyTheMembersItGives) {
  HistoryApp h;
  auto call = [&](std::string_view name, nlohmann::json args) {
    auto out = command_test::call(h.app, name, std::move(args));
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? out->dump() : std::string();
  };
  const std::string none = R"({"answered":false,"started":false,"toured":false})";
  EXPECT_EQ(call("onboarding_get", nullptr), none);
  EXPECT_EQ(call("onboarding_set", nlohmann::json::object()), none);
  EXPECT_EQ(call("onboarding_set", {{"started", true}, {"answered", true}}),
            R"({"answered":true,"started":true,"toured":false})");
  EXPECT_EQ(call("onboarding_set", {{"toured", true}, {"started", nullptr}}),
            R"({"answered":true,"started":true,"toured":true})");
  EXPECT_EQ(call("onboarding_set", {{"answered", false}}),
            R"({"answered":false,"started":true,"toured":true})");
  EXPECT_EQ(call("onboarding_get", nullptr), R"({"answered":false,"started":true,"toured":true})");
}

}  // namespace
