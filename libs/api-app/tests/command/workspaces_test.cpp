// The workspace switcher against the stand-in organisation server: which rows a listing writes,
// which workspaces are offered, and creating and switching workspaces.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/policy.hpp"
#include "api_app/sync/engine.hpp"
#include "api_runtime/time.hpp"
#include "api_sql/connection.hpp"
#include "api_sql/pool.hpp"
#include "org_fixture.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

namespace switcher_test {

namespace account = api_app::commands::account;
namespace ws = api_app::commands::workspaces;
using api_core::uuid::Uuid;
using command_test::wire;
using nlohmann::json;

// kAcme and kBeta are organisations; kRemoteOne and kRemoteTwo are workspace ids as the server
// knows them, not the local ids the commands take. kNil is the id of the local "My workspace".
constexpr std::string_view kAcme = "6f1c2a3e-0000-4000-8000-0000000000a1";
constexpr std::string_view kBeta = "6f1c2a3e-0000-4000-8000-0000000000b2";
constexpr std::string_view kRemoteOne = "6f1c2a3e-0000-4000-8000-00000000c001";
constexpr std::string_view kRemoteTwo = "6f1c2a3e-0000-4000-8000-00000000c002";
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// A null `permissions` leaves the key out altogether, which the app must keep apart from a list
// that is present: it is stored as NULL and listed as null.
json workspace(std::string_view id, std::string_view name, json permissions) {
  json out = {{"id", id}, {"name", name}};
  if (!permissions.is_null()) out["permissions"] = std::move(permissions);
  return out;
}

class Workspaces : public command_test::OrgFixture {
 protected:
  // Changes a copy and swaps it in, so the policy's other settings stay as they were and the
  // object the app held before is not modified.
  void local_workspaces(bool allowed) {
    auto policy = std::make_shared<api_app::policy::Policy>(*store_.app->policy);
    policy->local_workspaces = allowed;
    store_.app->policy = policy;
  }
  // The server rows by remote id.
  struct Stored {
    // The local id, the one workspace_switch takes; the server's id is the key of the map.
    std::string id;
    std::string name;
    int listed = 0;
    // Empty when the column is NULL, otherwise the permissions as JSON text.
    std::optional<std::string> permissions;
  };
  std::map<std::string, Stored> stored() {
    auto reading = app().store.pool().run([](api_sql::Connection& c)
                                              -> std::expected<std::map<std::string, Stored>,
                                                               api_sql::Error> {
      std::map<std::string, Stored> out;
      // Rows without a server are filtered out, so the sizes checked in the tests count server
      // workspaces only.
      auto done = c.query("SELECT remote_id, id, name, listed, permissions FROM workspaces "
                          "WHERE server IS NOT NULL",
                          {}, [&](const api_sql::Row& r) -> std::expected<void, api_sql::Error> {
                            // Columns are read by their position in the SELECT, so the two must
                            // change together. Only permissions may be NULL; the others are
                            // dereferenced directly.
                            out[*r.text(0)] = Stored{*r.text(1), *r.text(2),
                                                     static_cast<int>(*r.int64(3)),
                                                     *r.optional_text(4)};
                            return {};
                          });
      if (!done) return std::unexpected(done.error());
      return out;
    });
    // A non-fatal check, because a function that returns a value can't use ASSERT; on failure the
    // caller gets an empty map.
    auto rows = store_.wait(std::move(reading));
    EXPECT_TRUE(rows);
    return rows.value_or(std::map<std::string, Stored>{});
  }
  // Takes the local id. The outbox row names a fresh UUID, so no such collection is stored; the
  // row alone is enough to make the workspace count as unsent.
  void add_unsent(const std::string& workspace_id) {
    auto writing = app().store.pool().run(
        [workspace_id](api_sql::Connection& c) -> std::expected<std::uint64_t, api_sql::Error> {
          return c.execute(
              "INSERT INTO sync_outbox (workspace, kind, id, base) VALUES (?, 'collection', ?, 0)",
              {workspace_id, Uuid::new_v4().to_string()});
        });
    ASSERT_TRUE(store_.wait(std::move(writing)));
  }
  // Whether the store's change signal was raised since the last look.
  bool signalled() {
    // The store is a parameter rather than a capture: a parameter is copied into the coroutine's
    // frame, while a capture would live in this temporary lambda, which is gone before the future
    // finishes.
    auto waiting = [](api_app::store::Store s) -> api_runtime::Future<bool> {
      co_await s.changes();
      co_return true;
    }(app().store);
    // An empty result means 100 ms went by without a signal, so each "no" costs that whole wait.
    auto raced = store_.wait(api_runtime::timeout(std::chrono::milliseconds(100), std::move(waiting)));
    return raced.has_value();
  }
  // One string per entry in the order listed, with "*" after a workspace that has unsent changes:
  // "Payments*". A single comparison then checks order, membership and the unsent mark.
  std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const json& entry : list["workspaces"]) {
      out.push_back(entry["name"].get<std::string>() + (entry["unsent"].get<bool>() ? "*" : ""));
    }
    return out;
  }
};

TEST_F(Workspaces, AListReadsAlikeAsABareArrayOrUnderItems) {
  sign_in();
  const json listed = json::array({workspace(kRemoteOne, "Payments", json::array({"collection:write"})),
                                   workspace(kRemoteTwo, "Audit", nullptr)});
  const std::string path = fmt::format("/api/v1/organisations/{}/workspaces", kAcme);
  // The same two workspaces, once as a bare array and once as {"items": [...]}. The second pass
  // also finds the rows of the first, so it must update them: two rows are expected at the end,
  // not four.
  for (const json& body : {listed, json{{"items", listed}}}) {
    SCOPED_TRACE(body.dump());
    script({{"method", "GET"}, {"path", path}, {"status", 200}, {"body", body}});
    const json list = store_.ok("workspaces_list");
    EXPECT_EQ(list["error"], nullptr);
    EXPECT_EQ(list["server"], server_->url());
    // The server sends Payments before Audit; the listing puts the local workspace first and the
    // others by name, which is why Audit is read at index 1 and Payments at index 2.
    EXPECT_EQ(names(list), (std::vector<std::string>{"My workspace", "Audit", "Payments"}));
    const json& audit = list["workspaces"][1];
    EXPECT_EQ(audit["organisation"], "Acme");
    EXPECT_EQ(audit["organisation_id"], kAcme);
    EXPECT_EQ(audit["permissions"], nullptr);
    EXPECT_EQ(list["workspaces"][2]["permissions"], json::array({"collection:write"}));
    EXPECT_EQ(list["workspaces"][0]["organisation"], nullptr);
  }
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_FALSE(rows.at(std::string(kRemoteTwo)).permissions);
}

TEST_F(Workspaces, GainingWriteRaisesTheSignalAndLosingItDoesNot) {
  sign_in();
  struct Case {
    const char* what;
    json permissions;
    bool signal;
  };
  // The cases run in this order on one row, each judged against the permissions the one before
  // left. Only a step from not writable to writable signals: write to write plus invite stays
  // quiet, write to read stays quiet, and read back to write signals again.
  const Case cases[] = {
      {"new and writable", json::array({"collection:write"}), true},
      {"still writable", json::array({"collection:write", "member:invite"}), false},
      {"loses write", json::array({"collection:read"}), false},
      {"gains it back", json::array({"collection:write"}), true},
  };
  (void)signalled();
  // Filled on the first pass and compared on the later ones: new permissions must update the row
  // and not replace it under another id.
  std::string local_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config({{"workspaces", {{kAcme, json::array({workspace(kRemoteOne, "Payments", c.permissions)})}}}});
    store_.ok("workspaces_list");
    // Looking also takes the signal, so one case's signal is not counted for the next.
    EXPECT_EQ(signalled(), c.signal);
    const auto row = stored().at(std::string(kRemoteOne));
    EXPECT_EQ(json::parse(*row.permissions), c.permissions);
    if (local_id.empty()) local_id = row.id;
    EXPECT_EQ(row.id, local_id);
  }
}

TEST_F(Workspaces, AWorkspaceThatGoesAndComesBackKeepsItsLocalId) {
  sign_in();
  const json one = json::array({workspace(kRemoteOne, "Payments", json::array({"collection:write"}))});
  config({{"workspaces", {{kAcme, one}}}});
  const json first = store_.ok("workspaces_list");
  // Index 0 is the local workspace, so the only server workspace is at index 1.
  const std::string id = first["workspaces"][1]["id"];
  store_.ok("workspace_switch", {{"id", id}});

  // Gone from the server: unlisted, and the workspace in use is left for the local one.
  config({{"workspaces", {{kAcme, json::array()}}}});
  // The listing itself moves the app off the workspace that vanished; no switch is asked for in
  // between.
  const json gone = store_.ok("workspaces_list");
  EXPECT_EQ(names(gone), (std::vector<std::string>{"My workspace"}));
  EXPECT_EQ(gone["current"], kNil);
  // The row is kept and only marked as unlisted. That is what lets the workspace return under the
  // same local id below.
  EXPECT_EQ(stored().at(std::string(kRemoteOne)).listed, 0);
  // A row that still exists but is not listed is refused as if there were none.
  EXPECT_EQ(store_.fails("workspace_switch", {{"id", id}}),
            wire("not_found", "The workspace does not exist."));

  config({{"workspaces", {{kAcme, one}}}});
  const json back = store_.ok("workspaces_list");
  EXPECT_EQ(back["workspaces"][1]["id"], id);
  EXPECT_EQ(stored().at(std::string(kRemoteOne)).listed, 1);
}

TEST_F(Workspaces, NoOrganisationsLeavesOnlyLocalAndUnsentWorkspaces) {
  sign_in();
  config({{"workspaces",
           {{kAcme, json::array({workspace(kRemoteOne, "Payments", nullptr),
                                 workspace(kRemoteTwo, "Audit", nullptr)})}}}});
  const json before = store_.ok("workspaces_list");
  ASSERT_EQ(before["workspaces"].size(), 3U);
  add_unsent(before["workspaces"][2]["id"]);  // Payments

  // With no organisation left, no workspace list is there to unlist the rows, so the refresh has
  // to do it for those of organisations that have gone.
  config({{"organisations", json::array()}});
  const json after = store_.ok("workspaces_list");
  // Both rows end with listed at 0, yet Payments is still offered because its outbox row would
  // otherwise be out of the user's reach. Audit has nothing unsent and drops out.
  EXPECT_EQ(names(after), (std::vector<std::string>{"My workspace", "Payments*"}));
  for (const auto& [remote, row] : stored()) EXPECT_EQ(row.listed, 0) << remote;
}

TEST_F(Workspaces, AFailingOrganisationIsReportedAndTheNextOneStillRefreshed) {
  sign_in();
  // Acme stands first and is the one that fails, so Beta being refreshed shows that the loop goes
  // on after an error.
  config({{"organisations", json::array({{{"id", kAcme}, {"name", "Acme"}},
                                         {{"id", kBeta}, {"name", "Beta"}}})},
          {"workspaces", {{kAcme, json::array({workspace(kRemoteOne, "Payments", nullptr)})},
                          {kBeta, json::array({workspace(kRemoteTwo, "Audit", nullptr)})}}}});
  struct Case {
    const char* what;
    json answer;
    std::string error;
  };
  // An empty `error` means that only the presence of some text is checked. The second answer
  // succeeds as HTTP but its entry has no id, so the failure comes from reading the list.
  const Case cases[] = {
      {"refused", {{"status", 500}, {"body", {{"detail", "down for repairs"}}}}, ""},
      {"unreadable", {{"status", 200}, {"body", json::array({{{"name", "x"}}})}},
       "The server sent a list the app can't read: missing field `id`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const, so the method and path are added to a copy.
    json answer = c.answer;
    answer["method"] = "GET";
    answer["path"] = fmt::format("/api/v1/organisations/{}/workspaces", kAcme);
    script(answer);
    const json list = store_.ok("workspaces_list");
    ASSERT_TRUE(list["error"].is_string());
    if (!c.error.empty()) {
      EXPECT_EQ(list["error"], c.error);
    }
    // The server did answer, so a failed organisation counts as an error and not as being offline.
    EXPECT_FALSE(list["offline"]);
    const auto rows = stored();
    EXPECT_EQ(rows.at(std::string(kRemoteTwo)).listed, 1);
  }
  // The refused organisation's rows were never written.
  EXPECT_FALSE(stored().contains(std::string(kRemoteOne)));
  // No scripted answer is left, so the configured workspaces are served: the error clears and
  // Acme's row is written for the first time.
  EXPECT_EQ(store_.ok("workspaces_list")["error"], nullptr);
  EXPECT_TRUE(stored().contains(std::string(kRemoteOne)));
}

TEST_F(Workspaces, AnUnreachableServerAnswersOfflineFromTheRows) {
  sign_in();
  config({{"workspaces", {{kAcme, json::array({workspace(kRemoteOne, "Payments", nullptr)})}}}});
  const json online = store_.ok("workspaces_list");
  // Destroying the server object before the next listing leaves the app still signed in but with
  // nothing to reach.
  server_.reset();
  const json offline = store_.ok("workspaces_list");
  EXPECT_TRUE(offline["offline"]);
  EXPECT_EQ(offline["error"], nullptr);
  // Whole entries are compared, so ids, organisation names and permissions must all come back from
  // the stored rows just as they did online.
  EXPECT_EQ(offline["workspaces"], online["workspaces"]);
}

// Whether local workspaces are allowed.
class SigningOut : public Workspaces, public ::testing::WithParamInterface<bool> {};

// Run once with local workspaces allowed and once without. The unsent row keeps Audit on offer
// after the sign-out in both runs; what differs is whether there is a local workspace to move to.
TEST_P(SigningOut, LeavesAServerWorkspaceOnlyWhenLocalOnesAreAllowed) {
  const bool local = GetParam();
  sign_in();
  config({{"workspaces", {{kAcme, json::array({workspace(kRemoteOne, "Payments", nullptr),
                                               workspace(kRemoteTwo, "Audit", nullptr)})}}}});
  local_workspaces(local);
  const json list = store_.ok("workspaces_list");
  ASSERT_EQ(list["workspaces"].size(), local ? 3U : 2U);
  // Audit sorts before Payments, so it follows "My workspace" at index 1, or comes first when the
  // local one is not listed.
  const json& audit_entry = list["workspaces"][local ? 1 : 0];
  ASSERT_EQ(audit_entry["name"], "Audit");
  const std::string audit = audit_entry["id"];
  // With local workspaces off the listing has already left "My workspace" for the first one.
  if (!local) {
    EXPECT_EQ(list["current"], audit);
  }
  store_.ok("workspace_switch", {{"id", audit}});
  // Sync follows the workspace switched to, and under load it can take up the unsent row (whose
  // collection is not stored here) before the sign-out reads it; the sign-out's own rule is what
  // is checked, so sync is stopped first.
  auto stopping = [](const api_app::App& a) -> api_runtime::Future<bool> {
    // The app is taken by reference, which holds because the test waits for this coroutine to
    // finish before going on.
    auto stopped = api_app::sync::stop(a);
    co_await std::move(stopped);
    co_return true;
  };
  ASSERT_TRUE(store_.wait(stopping(app())));
  add_unsent(audit);
  store_.ok("account_sign_out");
  const json after = store_.ok("workspaces_list");
  EXPECT_EQ(after["server"], nullptr);
  // With local workspaces allowed the app falls back to the local one. Without them there is
  // nowhere to go, so it stays in Audit although no server is signed in.
  EXPECT_EQ(after["current"], local ? std::string(kNil) : audit);
  EXPECT_EQ(names(after), local ? (std::vector<std::string>{"My workspace", "Audit*"})
                                : (std::vector<std::string>{"Audit*"}));
}

// Bool() gives false and then true, so the run with local workspaces off comes first.
INSTANTIATE_TEST_SUITE_P(LocalWorkspaces, SigningOut, ::testing::Bool());

TEST_F(Workspaces, CreatingAWorkspaceSwitchesToItsRow) {
  sign_in();
  store_.ok("workspaces_list");
  // The spaces around the name are there to be trimmed: "  Release  " is answered as "Release".
  const json made =
      store_.ok("workspace_create", {{"organisation", kAcme}, {"name", "  Release  "}});
  EXPECT_EQ(made["name"], "Release");
  const json list = store_.ok("workspaces_list");
  // The id answered is the local one, already the current workspace, with no workspace_switch
  // called.
  EXPECT_EQ(list["current"], made["id"]);
  EXPECT_EQ(names(list), (std::vector<std::string>{"My workspace", "Release"}));
  // Exactly one request, whose body holds the trimmed name and nothing else: trimming happens
  // before sending, not on the answer.
  const auto posts = requests("POST", fmt::format("/api/v1/organisations/{}/workspaces", kAcme));
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()), (json{{"name", "Release"}}));
}

TEST_F(Workspaces, CreatingAWorkspaceRefusals) {
  const std::string path = fmt::format("/api/v1/organisations/{}/workspaces", kAcme);
  // Both creating commands are tried before sign_in(), the one point in this test where they can
  // meet this refusal.
  EXPECT_EQ(store_.fails("workspace_create", {{"organisation", kAcme}, {"name", "X"}}),
            wire("denied", "Sign in to a server first."));
  EXPECT_EQ(store_.fails("organisation_create", {{"name", "X"}}),
            wire("denied", "Sign in to a server first."));
  sign_in();
  // A space and a tab trim down to nothing, which is refused like an empty name.
  EXPECT_EQ(store_.fails("workspace_create", {{"organisation", kAcme}, {"name", " \t"}}),
            wire("invalid", "A name cannot be empty."));

  {
    // The hold stands for a running request. Creating ends in a switch, so it is refused while the
    // hold lasts. The block's end drops the hold; otherwise the cases below would meet the same
    // conflict instead of their own errors.
    auto holding = app().store.hold_workspace();
    auto held = store_.wait(std::move(holding));
    EXPECT_EQ(store_.fails("workspace_create", {{"organisation", kAcme}, {"name", "X"}}),
              wire("conflict", "Finish or stop the running requests before switching workspaces."));
  }
  // The refusals above all come before the request, so none of them leaves a workspace behind on
  // the server.
  EXPECT_TRUE(requests("POST", path).empty());

  struct Case {
    const char* what;
    json answer;
    std::string kind;
    std::string message;
  };
  // The first three answers yield no usable id and share one message. The last has a valid id that
  // the following listing does not contain, so its message says that the workspace was made and
  // names it.
  const Case cases[] = {
      {"no id", {{"status", 201}, {"body", {{"name", "X"}}}}, "engine",
       "The server sent a workspace the app can't read."},
      {"not a UUID", {{"status", 201}, {"body", {{"id", "seven"}}}}, "engine",
       "The server sent a workspace the app can't read."},
      {"not JSON", {{"status", 201}, {"body", "<html>"}}, "engine",
       "The server sent a workspace the app can't read."},
      // Made on the server, but its list never names it.
      {"not listed", {{"status", 201}, {"body", {{"id", kRemoteTwo}}}}, "engine",
       "X was made on the server, but the app couldn't list it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json answer = c.answer;
    answer["method"] = "POST";
    answer["path"] = path;
    script(answer);
    EXPECT_EQ(store_.fails("workspace_create", {{"organisation", kAcme}, {"name", "X"}}),
              wire(c.kind, c.message));
  }
  // None of the failures moved the app: it is still in the local workspace, even after the one
  // that was made on the server.
  EXPECT_EQ(store_.ok("workspaces_list")["current"], kNil);
}

TEST_F(Workspaces, CreatingAnOrganisationLandsInItsFirstWorkspace) {
  sign_in();
  // The test asks for no workspace; the one listed below came with the organisation. The id
  // answered here is the organisation's, unlike workspace_create, which answers the workspace's
  // local id.
  const json made = store_.ok("organisation_create", {{"name", " Initech "}});
  EXPECT_EQ(made["name"], "Initech");
  const json list = store_.ok("workspaces_list");
  ASSERT_EQ(list["workspaces"].size(), 2U);
  EXPECT_EQ(list["workspaces"][1]["organisation"], "Initech");
  EXPECT_EQ(list["workspaces"][1]["organisation_id"], made["id"]);
  EXPECT_EQ(list["current"], list["workspaces"][1]["id"]);

  // A success status with a number where the id should be text, so the refusal comes from reading
  // the answer.
  script({{"method", "POST"}, {"path", "/api/v1/organisations"}, {"status", 201},
          {"body", {{"id", 7}}}});
  EXPECT_EQ(store_.fails("organisation_create", {{"name", "Other"}}),
            wire("engine", "The server sent an organisation the app can't read."));
}

TEST_F(Workspaces, WithLocalWorkspacesOffTheListLeavesTheLocalOne) {
  sign_in();
  config({{"workspaces", {{kAcme, json::array({workspace(kRemoteOne, "Payments", nullptr)})}}}});
  // Turned off before the first listing, so that one call both stores Payments and moves the app
  // into it.
  local_workspaces(false);
  const json list = store_.ok("workspaces_list");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Payments"}));
  EXPECT_EQ(list["current"], list["workspaces"][0]["id"]);
  // The local workspace can't be reached by its id either; it is refused as one that does not
  // exist.
  EXPECT_EQ(store_.fails("workspace_switch", {{"id", kNil}}),
            wire("not_found", "The workspace does not exist."));
}

}  // namespace switcher_test
