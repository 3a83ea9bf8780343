// The collection, environment, settings, history and search commands over an App whose storage
// is an organisation database answer as they do over the local store: the same script run on
// both gives the same answers, once ids, times and the orders the backends differ in are put
// aside.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "../command/store_app.hpp"
#include "api_app/storage.hpp"
#include "api_sql/connection.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace storage = api_app::storage;
using nlohmann::json;

// Replaces every UUID by its place of first appearance and every RFC 3339 time by "<time>", and
// drops the collection's "workspace" member (the local workspace is the nil UUID).
class Normaliser {
 public:
  json operator()(json value) {
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (std::regex_match(text, uuid_)) {
        auto [at, fresh] = ids_.emplace(text, ids_.size());
        return fmt::format("<id {}>", at->second);
      }
      if (std::regex_match(text, time_)) return "<time>";
      return value;
    }
    if (value.is_object()) {
      value.erase("workspace");
      for (auto& [name, member] : value.items()) member = (*this)(member);
    }
    if (value.is_array())
      for (auto& element : value) element = (*this)(element);
    return value;
  }

 private:
  std::regex uuid_{"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"};
  std::regex time_{"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)"};
  std::map<std::string, std::size_t> ids_;
};

// `answers` sorted by the members `keys`, in turn: for the lists whose order the backends
// choose apart.
json sorted_by(json answers, std::initializer_list<const char*> keys) {
  std::sort(answers.begin(), answers.end(), [&](const json& a, const json& b) {
    for (const char* key : keys) {
      if (a.value(key, "") != b.value(key, "")) return a.value(key, "") < b.value(key, "");
    }
    return false;
  });
  return answers;
}

// One session of a user, as the answers (or failures) of each command in turn.
std::vector<json> session(const api_app::App& app) {
  std::vector<json> out;
  auto call = [&](std::string_view name, json args = json::object()) {
    auto r = command_test::call(app, name, std::move(args));
    json answer = r ? *r : json{{"failed", r.error().wire()}};
    out.push_back(answer);
    return answer;
  };
  const json orders = call("collection_create", {{"name", "Orders"}});
  const std::string id = orders["collection"]["id"];
  call("collection_create", {{"name", "Billing"}});
  out.back() = sorted_by(call("collections_list"), {"name"});
  call("collection_get", {{"id", id}});
  call("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Sales orders"}});
  call("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Stale"}});
  call("collection_update", {{"id", id},
                             {"revision", 2},
                             {"description", "All of them"},
                             {"variables", json::array()},
                             {"auth", {{"type", "bearer"}, {"token", "t"}}}});
  const json folder = call("node_create", {{"collection_id", id}, {"revision", 3}, {"kind", "folder"}, {"name", "Admin"}});
  call("node_create", {{"collection_id", id},
                       {"revision", 4},
                       {"kind", "request"},
                       {"name", "List orders"},
                       {"parent_id", folder["node_id"]}});

  const json dev = call("environment_create", {{"name", "Dev"}});
  const std::string env = dev["id"];
  call("environment_update", {{"id", env}, {"name", "Dev"}, {"revision", 1},
                              {"variables", json::array({{{"name", "host"}, {"enabled", true}, {"secret", false}, {"value", "a.test"}}})}});
  call("environment_update", {{"id", env}, {"name", "Dev"}, {"revision", 1}, {"variables", json::array()}});
  call("environment_get", {{"id", env}});
  call("environment_create", {{"name", "Prod"}});
  call("environments_list");
  call("environment_globals");
  call("environment_delete", {{"id", env}});
  call("environment_get", {{"id", env}});

  call("settings_set", {{"density", "comfortable"}, {"history", {{"entries", 10}, {"days", 30}}}});
  call("settings_get");

  const auto now = api_core::time::OffsetDateTime::now_utc().unix_nanos() / 1000 * 1000;
  for (int n = 0; n < 3; ++n) {
    api_app::store::history::NewEntry e;
    e.id = Uuid::new_v4();
    e.at = api_core::time::OffsetDateTime::from_unix_nanos(now - n * 1'000'000'000LL);
    e.exchange.request.url = fmt::format("https://orders.test/{}", n);
    e.duration_ms = 40 + n;
    e.error = n == 1 ? std::optional<std::string>("The request failed: refused.") : std::nullopt;
    e.outcome = n == 1 ? api_app::store::history::Outcome::transport : api_app::store::history::Outcome::not_sent;
    auto written = command_test::runtime().block_on(storage::record_history(app.storage, e, 10, 30));
    EXPECT_TRUE(written && *written);
  }
  const json listed = call("history_list", {{"limit", 2}});
  call("history_list", {{"before", listed[1]["id"]}});
  call("history_get", {{"id", listed[1]["id"]}});
  call("history_result", {{"id", listed[1]["id"]}});

  // The backends order hits within a kind apart. Left out: the path, where an organisation's
  // names the item's own folder and collection, and a history hit's method, which only the local
  // index holds.
  json hits = call("search", {{"query", "orders"}});
  for (auto& hit : hits) {
    hit.erase("path");
    if (hit["kind"] == "history") hit.erase("method");
  }
  out.back() = sorted_by(hits, {"kind", "name", "url"});
  call("history_clear");
  call("history_list");
  call("collection_delete", {{"id", id}});
  call("collection_get", {{"id", id}});
  call("collection_delete", {{"id", id}});
  return out;
}

TEST(OrganisationCommands, AnswerAsTheLocalStoreDoes) {
  SKIP_WITHOUT_POSTGRES();
  command_test::StoreApp local;
  command_test::StoreApp shell;
  ASSERT_TRUE(local.app && shell.app);
  Database db;
  Tenant tenant;
  api_app::App organisation = shell.app->clone_shallow();
  organisation.storage = storage::Storage(db.storage(tenant));

  const std::vector<json> here = session(*local.app);
  const std::vector<json> there = session(organisation);
  ASSERT_EQ(here.size(), there.size());
  Normaliser left;
  Normaliser right;
  for (std::size_t i = 0; i < here.size(); ++i) {
    SCOPED_TRACE(fmt::format("answer {}: {}", i, here[i].dump()));
    EXPECT_EQ(left(here[i]), right(there[i]));
  }
  // The script did reach the organisation database.
  EXPECT_GT(count(db.admin(), "SELECT count(*) FROM sync_changes"), 5);
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM command_history"), 0) << "cleared";
}

// The rows of the local file's audit log; -1 when they cannot be counted (the table is gone).
std::int64_t local_audit_rows(command_test::StoreApp& s) {
  auto counted = command_test::runtime().block_on(s.app->store.pool().run(
      [](api_sql::Connection& c) -> std::expected<std::int64_t, api_sql::Error> {
        std::int64_t n = -1;
        auto r = c.query("SELECT count(*) FROM audit_log", {},
                         [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                           auto v = row.int64(0);
                           if (!v) return std::unexpected(v.error());
                           n = *v;
                           return {};
                         });
        if (!r) return std::unexpected(r.error());
        return n;
      }));
  if (!counted || !*counted) return -1;
  return **counted;
}

// A reveal over an organisation database answers the value and writes no audit row: not into
// the organisation's tables, and not into the local file the App was made with, which holds
// another workspace. Over the local store the same file gets its row.
TEST(OrganisationCommands, RevealWritesNoAuditRow) {
  SKIP_WITHOUT_POSTGRES();
  command_test::StoreApp shell;
  ASSERT_TRUE(shell.app);
  Database db;
  api_app::App organisation = shell.app->clone_shallow();
  organisation.storage = storage::Storage(db.storage(Tenant{}));

  auto reveal_setup = [](const api_app::App& app) {
    auto made = command_test::call(app, "environment_create", {{"name", "Dev"}});
    EXPECT_TRUE(made.has_value()) << made.error().wire();
    const std::string id = (*made)["id"];
    auto updated = command_test::call(
        app, "environment_update",
        {{"id", id},
         {"name", "Dev"},
         {"variables", json::array({{{"name", "token"}, {"enabled", true}, {"secret", true}, {"value", "s1"}}})}});
    EXPECT_TRUE(updated.has_value()) << updated.error().wire();
    return id;
  };
  const std::string here = reveal_setup(*shell.app);
  EXPECT_EQ(shell.ok("environment_reveal", {{"id", here}, {"name", "token"}}), "s1");
  ASSERT_EQ(local_audit_rows(shell), 1);

  const std::string there = reveal_setup(organisation);
  const std::int64_t changes = count(db.admin(), "SELECT count(*) FROM sync_changes");
  for (int n = 0; n < 2; ++n) {
    auto revealed = command_test::call(organisation, "environment_reveal", {{"id", there}, {"name", "token"}});
    ASSERT_TRUE(revealed.has_value()) << revealed.error().wire();
    EXPECT_EQ(*revealed, "s1");
  }
  EXPECT_EQ(local_audit_rows(shell), 1);
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM sync_changes"), changes);
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM pg_tables WHERE tablename = 'audit_log'"), 0);

  // Not even tried: a local file whose audit log cannot be written does not stop the reveal.
  auto dropped = command_test::runtime().block_on(shell.app->store.pool().run(
      [](api_sql::Connection& c) -> std::expected<std::uint64_t, api_sql::Error> {
        return c.execute("DROP TABLE audit_log");
      }));
  ASSERT_TRUE(dropped && *dropped);
  auto revealed = command_test::call(organisation, "environment_reveal", {{"id", there}, {"name", "token"}});
  ASSERT_TRUE(revealed.has_value()) << revealed.error().wire();
  EXPECT_EQ(*revealed, "s1");
  EXPECT_NE(shell.fails("environment_reveal", {{"id", here}, {"name", "token"}}).find("audit_log"), std::string::npos);
}

TEST(OrganisationCommands, ListCollectionsByNameWhereTheLocalStoreListsByOrder) {
  SKIP_WITHOUT_POSTGRES();
  command_test::StoreApp local;
  Database db;
  api_app::App organisation = local.app->clone_shallow();
  organisation.storage = storage::Storage(db.storage(Tenant{}));
  for (const api_app::App* app : {&*local.app, &organisation}) {
    for (const char* name : {"Orders", "Billing"}) {
      auto made = command_test::call(*app, "collection_create", {{"name", name}});
      ASSERT_TRUE(made.has_value()) << made.error().wire();
    }
  }
  auto names = [](const command_test::Outcome& listed) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : *listed) out.emplace_back(row["name"], row["order"]);
    return out;
  };
  using Rows = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(names(command_test::call(*local.app, "collections_list")), (Rows{{"Orders", 0}, {"Billing", 1024}}));
  EXPECT_EQ(names(command_test::call(organisation, "collections_list")), (Rows{{"Billing", 1024}, {"Orders", 0}}));
}

}  // namespace QUENLADE_FILE_ID
