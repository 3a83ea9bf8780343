// Synchronisation against the stand-in organisation server: the local records as the tables show
// them, the push in batches with its answers and refusals, the pull and what applying a page
// leaves, the status and its events, following the current workspace, and two Apps on two data
// folders meeting through one server.

#include <chrono>
#include <sqlite3.h>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/json_environment.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/secret_file.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/storage.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_app/sync/engine.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/time.hpp"
#include "api_sql/connection.hpp"
#include "api_sql/pool.hpp"
#include "../store/store_fixture.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

namespace sync_test {

namespace account = api_app::commands::account;
namespace sync = api_app::sync;
namespace outbox = api_app::store::outbox;
namespace tree = api_core::model::tree;
using api_core::model::document::DocumentKind;
using api_core::uuid::Uuid;
using api_engine::loopback::OrgServer;
using api_engine::loopback::TempDir;
using command_test::StoreApp;
using nlohmann::json;

// The server's configuration, the routes and the sync calls have to agree on these ids. kAcme
// fills the organisation's place in a route and kRemote the workspace's place. The local tables
// are keyed by Member::workspace() instead, so the two workspace ids are passed side by side and
// must not be swapped.
constexpr std::string_view kAccount = "6f1c2a3e-0000-4000-8000-000000000001";
constexpr std::string_view kAcme = "6f1c2a3e-0000-4000-8000-0000000000a1";
constexpr std::string_view kRemote = "6f1c2a3e-0000-4000-8000-00000000c001";
constexpr std::string_view kGlobals = "00000000-0000-4000-8000-000000000001";

// Every call draws a new random id, so two collections of the same name are two documents. Nothing
// is stored until the result is given to insert_collection.
tree::Collection collection_named(std::string name, Uuid workspace) {
  tree::Collection c;
  c.id = Uuid::new_v4();
  c.name = std::move(name);
  c.workspace = workspace;
  return c;
}

// A collection document as this build writes it.
json document_of(const Uuid& id, std::string name) {
  // Just the id and the name are set. A server copy made this way therefore differs from a local
  // collection of the same id by its name alone, which the conflict tests count on when they
  // expect a single field.
  tree::Collection c;
  c.id = id;
  c.name = std::move(name);
  auto text = api_app::json::collection_to_compact(c);
  EXPECT_TRUE(text);
  return json::parse(*text);
}

// The rows of a query as text, columns joined by "|", NULL as "NULL", read beside the App.
std::vector<std::string> rows(const api_app::App& app, const std::string& sql) {
  // The database is opened by its path and not through the App's pool, so a row shows up here once
  // its transaction has committed.
  return store_test::rows(app.store.path(), sql);
}

// Goes through the App's own pool and takes several statements in one string. A failed assertion
// in here returns from this helper alone; the calling test carries on.
void execute(const api_app::App& app, const std::string& sql) {
  auto writing = app.store.pool().run(
      [sql](api_sql::Connection& c) -> std::expected<void, api_sql::Error> { return c.execute_batch(sql); });
  // Two results are nested: the outer one says whether the task gave a value at all, the inner one
  // whether SQLite accepted the statements.
  auto done = command_test::runtime().block_on(std::move(writing));
  ASSERT_TRUE(done && *done) << sql;
}

// Awaits a task that gives nothing.
void finish(api_runtime::Future<void> op) {
  auto done = command_test::runtime().block_on(std::move(op));
  EXPECT_TRUE(done.has_value());
}

// One signed-in App with the server workspace "Payments" current.
class Member {
 public:
  // Construction opens the local store but signs nobody in. Until join() has run, workspace_ is
  // nil and push, pull and apply have no workspace to work on. The server is held by reference and
  // has to outlive the Member, whose store stops its sync tasks when it is destroyed.
  explicit Member(OrgServer& server) : server_(server) {}

  // With `follow` the switch goes through the command, which also starts the background sync task.
  // Without it the store is switched directly and no task runs, so a test can call push, pull and
  // apply one by one and nothing else touches the outbox or the server's log in between.
  void join(bool follow) {
    // The token and the device id come from one answer, so the account record saved below names
    // the device that the refresh token was made for.
    const json minted = json::parse(server_.control("POST", "/_control/refresh", "{}"));
    ASSERT_TRUE(store_.secrets->set(account::kRefreshKey, minted["refresh_token"].get<std::string>()));
    account::Account record;
    record.server = server_.url();
    record.signed_in = account::SignedIn{server_.url(), *Uuid::parse(kAccount),
                                         *Uuid::parse(minted["device"].get<std::string>()),
                                         "ada@example.com", "Ada"};
    ASSERT_TRUE(store_.wait(account::save(app(), record)));
    // The token and the account record are in place before the list is asked for, since "Payments"
    // exists on the server and is found through the signed-in account.
    const json list = store_.ok("workspaces_list");
    for (const json& entry : list["workspaces"]) {
      if (entry["name"] == "Payments") workspace_ = *Uuid::parse(entry["id"].get<std::string>());
    }
    // Without a match the id stays nil, and switching to nil would select the local workspace. The
    // check stops join() here rather than letting the test run against the wrong workspace.
    ASSERT_FALSE(workspace_.is_nil());
    if (follow) {
      store_.ok("workspace_switch", {{"id", workspace_.to_string()}});
    } else {
      ASSERT_TRUE(store_.wait(app().store.switch_workspace(workspace_)));
    }
  }

  // StoreApp leaves its App empty when the store did not open, so this may be used only after a
  // successful construction.
  const api_app::App& app() { return *store_.app; }
  StoreApp& store() { return store_; }
  Uuid workspace() const { return workspace_; }
  std::string key() const { return workspace_.to_string(); }

  // Runs the push until no batch is left or something ends it: 150 small collections go out as two
  // requests from one call. An expected result can still mean that nothing was taken, because a
  // forbidden push is reported through `read_only`.
  std::expected<sync::Pushed, sync::Ended> push() {
    return store_.wait(sync::push(app(), workspace_, *Uuid::parse(kAcme), *Uuid::parse(kRemote)));
  }
  // Fetches the changes after `since` and stores nothing; apply() does that. The last argument is
  // the time the server may hold the request, and zero makes it answer at once.
  std::expected<sync::Page, sync::Ended> pull(std::uint64_t since) {
    return store_.wait(sync::pull(app(), *Uuid::parse(kAcme), *Uuid::parse(kRemote), since, 0));
  }
  // Gives the sequence up to which the page was taken, which is the `since` for the next pull. The
  // page is consumed, so a test that needs its contents reads them first.
  std::expected<std::uint64_t, sync::Ended> apply(sync::Page page) {
    return store_.wait(sync::apply(app(), workspace_, std::move(page)));
  }
  // The insert also queues the collection for sending, so the next push() picks it up. This is the
  // usual way here to create work for a push.
  Uuid add_collection(std::string name) {
    auto c = collection_named(std::move(name), workspace_);
    EXPECT_TRUE(store_.wait(app().store.insert_collection(c)));
    return c.id;
  }
  // The namespace has to be spelled out: inside the class the plain name finds this member, which
  // hides the free function.
  std::vector<std::string> rows(const std::string& sql) { return sync_test::rows(app(), sql); }

 private:
  OrgServer& server_;
  StoreApp store_;
  Uuid workspace_;
};

// Each test gets a server process state of its own, with one organisation that has one workspace.
// Tests steer it through the control routes: config() sets what exists, script() plants an answer,
// change() edits a document as another client would, and requests() reads back what the App really
// sent.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test touches the empty
    // server_ below.
    if (!OrgServer::installed()) GTEST_SKIP() << "python3-aiohttp is not installed";
    server_.emplace(dir_);
    ASSERT_TRUE(server_->running()) << api_engine::loopback::read_file(dir_ / "org_server.log");
    // The organisation's id maps to a list of its workspaces. The name "Payments" is what
    // Member::join looks for, and the write permission is what lets a push be accepted when no
    // answer has been scripted.
    config({{"workspaces",
             {{kAcme, json::array({{{"id", kRemote}, {"name", "Payments"},
                                    {"permissions", json::array({"collection:write"})}}})}}}});
  }
  void config(const json& settings) { server_->control("POST", "/_control/config", settings.dump()); }
  // A scripted answer stands for one matching request and is then used up. The tests rely on that:
  // after a scripted 503 or 422 the next push reaches the real handling of the server.
  void script(const json& answer) { server_->control("POST", "/_control/script", answer.dump()); }
  json state() {
    return json::parse(server_->control("GET", fmt::format("/_control/sync/state?workspace={}", kRemote)));
  }
  // Acts as an edit by some other client. The change takes the next sequence number of the
  // workspace and raises the document's revision, and a null document is a deletion. The first
  // change to a new key therefore gives revision 1.
  json change(const json& key, const json& document) {
    return json::parse(server_->control(
        "POST", "/_control/sync/change",
        json{{"workspace", kRemote}, {"key", key}, {"document", document}}.dump()));
  }
  std::string route(std::string_view last) const {
    return fmt::format("/api/v1/organisations/{}/sync/{}/{}", kAcme, kRemote, last);
  }
  // Answers the matching log entries in the order in which the server saw them, scripted ones
  // included. The query string is a separate field of an entry, so `path` has to be given without
  // it.
  std::vector<json> requests(std::string_view method, std::string_view path) {
    std::vector<json> out;
    for (const json& entry : json::parse(server_->control("GET", "/_control/log"))) {
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    }
    return out;
  }

  // The folder is declared before the server that works in it: members are destroyed in reverse
  // order, so the server goes first and the folder after it.
  TempDir dir_;
  std::optional<OrgServer> server_;
};

// Turns the end of a run into one comparable line. The text of an interruption is optional and may
// be empty, so "interrupted: " alone is a valid result. The last branch takes whatever alternative
// is left, so one added to the variant later would be printed as "update: " if it has a text.
std::string ended_text(const sync::Ended& ended) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, sync::Offline>) return "offline";
        else if constexpr (std::is_same_v<E, sync::Interrupted>) return "interrupted: " + e.text.value_or("");
        else if constexpr (std::is_same_v<E, sync::Gone>) return "gone: " + e.text;
        else return "update: " + e.text;
      },
      ended);
}

// --- the wire readers --------------------------------------------------------------------------

TEST(SyncWire, APageReadsWholeOrNotAtAll) {
  const std::string key = R"({"kind":"collection","id":"6f1c2a3e-0000-4000-8000-00000000d001"})";
  struct Case {
    const char* what;
    std::string body;
    bool reads;
    std::uint64_t next;
    bool more;
    std::size_t changes;
  };
  // Every body is read with 7 as the sequence already reached. Where `next` is missing or is not a
  // whole number from zero up, the result has to be 7 again, so that the cursor neither jumps nor
  // falls back. Only a real boolean turns `more` on. One change that does not read rejects the
  // page, even when the changes before it were good.
  const Case cases[] = {
      {"a whole page", R"({"changes":[{"key":)" + key + R"(,"sequence":3,"revision":2,"document":{}}],"next":3,"more":true})",
       true, 3, true, 1},
      {"no next keeps since", R"({"changes":[]})", true, 7, false, 0},
      {"a string more is false", R"({"changes":[],"next":9,"more":"true"})", true, 9, false, 0},
      {"a negative next keeps since", R"({"changes":[],"next":-1})", true, 7, false, 0},
      {"an absent document is a deletion", R"({"changes":[{"key":)" + key + R"(,"sequence":8,"revision":1}]})",
       true, 7, false, 1},
      {"a second change without revision",
       R"({"changes":[{"key":)" + key + R"(,"sequence":8,"revision":1},{"key":)" + key + R"(,"sequence":9}]})",
       false, 0, false, 0},
      {"a fractional sequence", R"({"changes":[{"key":)" + key + R"(,"sequence":8.5,"revision":1}]})", false, 0,
       false, 0},
      {"a string sequence", R"({"changes":[{"key":)" + key + R"(,"sequence":"8","revision":1}]})", false, 0,
       false, 0},
      {"a capitalised kind",
       R"({"changes":[{"key":{"kind":"Collection","id":"6f1c2a3e-0000-4000-8000-00000000d001"},"sequence":1,"revision":1}]})",
       false, 0, false, 0},
      {"changes not a list", R"({"changes":{}})", false, 0, false, 0},
      {"not JSON", "changes", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = sync::read_page(c.body, 7);
    // Asserted before the page is used: a mismatch ends the test here, and the cases that rightly
    // do not read are skipped by the next line.
    ASSERT_EQ(page.has_value(), c.reads);
    if (!page) continue;
    EXPECT_EQ(page->next, c.next);
    EXPECT_EQ(page->more, c.more);
    ASSERT_EQ(page->changes.size(), c.changes);
  }
  // This picks the case "an absent document is a deletion" by its place in the table, so a case
  // inserted before it shifts the index. A missing document reads as null, the same as one sent as
  // null.
  auto deleted = sync::read_page(cases[4].body, 7);
  EXPECT_EQ(deleted->changes.front().document, nullptr);
}

TEST(SyncWire, NotifyMessagesNameASequenceOnlyAsAWholeNumber) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> sequence;
  };
  // A text that is valid JSON but not an object gives nothing, as does a text that is no JSON, so
  // a strange message on the socket has to be harmless. 8.0 is refused although it equals a whole
  // number.
  const Case cases[] = {
      {R"({"sequence":7})", 7}, {R"({"sequence":8})", 8}, {R"({"sequence":"8"})", std::nullopt},
      {R"({"sequence":-1})", std::nullopt}, {R"({"sequence":8.0})", std::nullopt},
      {R"({"other":8})", std::nullopt}, {"8", std::nullopt}, {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sync::notify_sequence(c.text), c.sequence);
  }
}

TEST(SyncWire, ARefusalNamesOneWriteOfThePush) {
  // The order of the keys matters: the server names a write by its place in the push, counted from
  // one, and the test compares against places counted from zero.
  const std::vector<sync::SyncedDocument> two = {{DocumentKind::collection, Uuid::new_v4()},
                                                 {DocumentKind::environment, Uuid::new_v4()}};
  const std::vector<sync::SyncedDocument> one = {two.front()};
  struct Case {
    const char* what;
    const std::vector<sync::SyncedDocument>* keys;
    std::uint16_t status;
    json body;
    std::optional<std::size_t> refused;  // place in keys
    std::string reason;
  };
  // "write 2: name is taken" names keys[1], and the reason becomes a sentence: "Name is taken."
  // The first letter is raised by full Unicode rules, so ß turns into two letters. A place outside
  // 1 to 2 blames nobody. A 413 names no place at all, and is therefore pinned on a document only
  // when the push held just one.
  const Case cases[] = {
      {"the second write", &two, 422, {{"detail", "write 2: name is taken"}}, 1, "Name is taken."},
      {"a plus sign", &two, 400, {{"detail", "write +1: bad."}}, 0, "Bad."},
      {"full upper-casing", &two, 400, {{"detail", "write 1: ßig"}}, 0, "SSig."},
      {"an empty reason", &two, 400, {{"detail", "write 1: "}}, 0, "."},
      {"write 0", &two, 400, {{"detail", "write 0: bad"}}, std::nullopt, ""},
      {"beyond the writes", &two, 400, {{"detail", "write 3: bad"}}, std::nullopt, ""},
      {"a negative place", &two, 400, {{"detail", "write -1: bad"}}, std::nullopt, ""},
      {"capitalised", &two, 400, {{"detail", "Write 1: bad"}}, std::nullopt, ""},
      {"413 of one write", &one, 413, nullptr, 0, std::string(sync::kTooLarge)},
      {"413 of two writes", &two, 413, nullptr, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refusal = sync::refused_write(*c.keys, c.status, c.body);
    // Both sides must agree that there is a refusal before either optional is opened; the cases
    // without one end at the next line.
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->key, (*c.keys)[*c.refused]);
    EXPECT_EQ(refusal->reason, c.reason);
  }
}

TEST(SyncWire, AnswersReadOnlyWhenEveryResultReads) {
  const std::string key = R"({"kind":"collection","id":"6f1c2a3e-0000-4000-8000-00000000d001"})";
  // Builds one result with the given outcome. The key and the revision are fine in every case, so
  // a result that is turned down is turned down for its outcome or for the number of results.
  const auto one = [&](std::string outcome) {
    return R"({"key":)" + key + R"(,"revision":4,"outcome":")" + outcome + R"("})";
  };
  EXPECT_TRUE(sync::read_answers(R"({"results":[)" + one("applied") + "]}", 1));
  EXPECT_TRUE(sync::read_answers(R"({"results":[)" + one("unchanged") + "]}", 1));
  EXPECT_FALSE(sync::read_answers(R"({"results":[)" + one("Applied") + "]}", 1));
  // The second argument is the number of writes that were sent. One good result for two writes is
  // not an answer to the push, and neither is an empty list for one write.
  EXPECT_FALSE(sync::read_answers(R"({"results":[)" + one("applied") + "]}", 2));
  EXPECT_FALSE(sync::read_answers(R"({"results":[]})", 1));
  auto conflict = sync::read_answers(R"({"results":[)" + one("conflict") + "]}", 1);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->front().outcome, sync::Outcome::conflict);
  // The answer named no fields, and the text kept for them is then JSON's null rather than an
  // empty string, so that the stored column can still be parsed.
  EXPECT_EQ(conflict->front().conflicts, "null");
  // "unchanged" counts as applied: in both outcomes the server holds what was sent, at the
  // revision it names.
  EXPECT_EQ(sync::read_answers(R"({"results":[)" + one("unchanged") + "]}", 1)->front().outcome,
            sync::Outcome::applied);
}

TEST(SyncBackoff, WaitsGrowThenStayWithinTheirRanges) {
  struct Case {
    std::uint32_t waits;
    bool update_required;
    std::uint64_t least;
    std::uint64_t most;
  };
  // The longest wait doubles from one second and stops at 30: no earlier waits give 1000, four
  // give 16000, and five would give 32000 but are held at 30000. The shortest wait is half the
  // longest. The counts 16 and 40 check that the doubling does not run over. When an update is
  // required the longest range applies from the first wait.
  const Case cases[] = {
      {0, false, 500, 1000},     {1, false, 1000, 2000},   {4, false, 8000, 16000},
      {5, false, 15000, 30000},  {16, false, 15000, 30000}, {40, false, 15000, 30000},
      {0, true, 15000, 30000},   {9, true, 15000, 30000},
  };
  // The random part is passed in, so both ends of the range can be reached exactly: one draw gives
  // zero, the other gives the largest value it is allowed.
  const sync::Draw lowest = [](std::uint64_t) { return std::uint64_t{0}; };
  const sync::Draw highest = [](std::uint64_t most) { return most; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits);
    sync::Health health{c.waits, false, c.update_required};
    EXPECT_EQ(sync::backoff_ms(health, lowest), c.least);
    EXPECT_EQ(sync::backoff_ms(health, highest), c.most);
  }
}

// --- the local records ---------------------------------------------------------------------

TEST(SyncRecords, PulledEnvironmentsKeepOnlyHandlesOfThisComputer) {
  namespace value = api_core::vars::value;
  const Uuid id = Uuid::new_v4();
  // A handle names its environment in the middle part. This one carries the id of the environment
  // under test and counts as its own; the next one carries a random id and so belongs to some
  // other environment.
  const std::string own = fmt::format("env/{}/{}", id.to_string(), Uuid::new_v4().to_string());
  const std::string others = fmt::format("env/{}/{}", Uuid::new_v4().to_string(), Uuid::new_v4().to_string());
  const auto environment = [&](bool shared, std::vector<std::pair<std::string, std::string>> secrets) {
    api_core::model::environment::Environment e;
    e.id = id;
    e.name = "Staging";
    e.shared = shared;
    for (auto& [name, key] : secrets)
      e.variables.push_back({name, value::VariableValue(value::Secret{key}), true});
    return e;
  };
  // The cast names the std::variant that VariableValue is derived from, which is what std::get
  // works on. It throws if the variable turned into something other than a secret, so a lost
  // secret fails the test as well.
  const auto handle = [](const api_core::model::environment::Environment& e, std::size_t i) {
    return std::get<value::Secret>(static_cast<const value::VariableValue::variant&>(e.variables[i].value)).key;
  };
  struct Case {
    const char* what;
    bool shared;
    std::string incoming;
    std::optional<std::string> local;  // the same-named local secret's handle
    std::string kept;
  };
  // For a shared environment a handle may stay only if it is the environment's own, whether it
  // came in or was found in the local copy. For an unshared one the incoming handle is ignored and
  // the local variable of the same name decides. Whatever does not qualify becomes empty, so a
  // server cannot make a variable point at the refresh token or at another record's secret.
  const Case cases[] = {
      {"shared, a foreign handle takes the local own one", true, others, own, own},
      {"shared, a foreign handle without a local copy empties", true, others, std::nullopt, ""},
      {"shared, a local foreign handle is not taken", true, others, others, ""},
      {"shared, an own handle stays", true, own, std::nullopt, own},
      {"shared, the refresh token is never named", true, "account/refresh", std::nullopt, ""},
      {"unshared takes the local handle by name", false, "account/refresh", others, others},
      {"unshared without a partner empties", false, "account/refresh", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The environment's id is the same in all cases, so every case needs an empty store; otherwise
    // the local copy of an earlier case would lend its handle to a later one.
    StoreApp store;
    const std::string workspace = store.app->store.workspace_key();
    if (c.local) {
      auto local = environment(c.shared, {{"token", *c.local}});
      // The local copy is written with plain SQL, not through the store's own save. The document
      // goes between single quotes as it is, which works because none of the names and handles
      // used here contains one.
      execute(*store.app, fmt::format("INSERT INTO environments (workspace, id, name, document) "
                                      "VALUES ('{}', '{}', 'Staging', '{}')",
                                      workspace, id.to_string(), api_app::json::write_environment(local)));
    }
    const json incoming = api_app::json::write_environment_to_value(environment(c.shared, {{"token", c.incoming}}));
    // The task borrows local variables by reference. That holds because it is awaited a few lines
    // below, before any of them goes out of scope.
    auto applying = store.app->store.pool().run(
        [&](api_sql::Connection& conn) -> std::expected<bool, api_sql::Error> {
          auto tx = api_sql::Transaction::begin_immediate(conn);
          if (!tx) return std::unexpected(tx.error());
          // apply_pulled works inside the caller's transaction and commits nothing itself, so the
          // result is visible to the read below only after the commit that follows.
          auto stored = outbox::apply_pulled(*tx, workspace, DocumentKind::environment, id, &incoming);
          if (!stored || !*stored) return false;
          if (!tx->commit()) return false;
          return true;
        });
    auto applied = store.wait(std::move(applying));
    ASSERT_TRUE(applied && *applied);
    auto stored = store.wait(store.app->store.environment(id));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(handle(**stored, 0), c.kept);
  }
}

TEST(SyncRecords, PulledCollectionsKeepOnlyHandlesTheirLocalCopyHolds) {
  namespace value = api_core::vars::value;
  StoreApp store;
  const std::string workspace = store.app->store.workspace_key();
  const Uuid id = Uuid::new_v4();
  // The handle has the form of an environment's handle but no tie to this collection's id. For a
  // collection the test is different from the one for environments: what counts is that the local
  // copy already holds the handle.
  const std::string kept = fmt::format("env/{}/{}", Uuid::new_v4().to_string(), Uuid::new_v4().to_string());
  auto local = collection_named("Orders", *Uuid::parse(workspace));
  local.id = id;
  local.variables.emplace_back("token", value::VariableValue(value::Secret{kept}));
  ASSERT_TRUE(store.wait(store.app->store.insert_collection(local)));
  // The server's copy names the local handle and the account's refresh token.
  auto incoming = local;
  // The extra variable stands in the incoming copy alone. Its handle names the account's refresh
  // token, which the local collection never held.
  incoming.variables.emplace_back("stolen", value::VariableValue(value::Secret{"account/refresh"}));
  const json document = json::parse(*api_app::json::collection_to_compact(incoming));
  auto applying = store.app->store.pool().run([&](api_sql::Connection& conn) -> std::expected<bool, api_sql::Error> {
    auto tx = api_sql::Transaction::begin_immediate(conn);
    if (!tx) return std::unexpected(tx.error());
    auto stored = outbox::apply_pulled(*tx, workspace, DocumentKind::collection, id, &document);
    if (!stored || !*stored || !tx->commit()) return false;
    return true;
  });
  auto applied = store.wait(std::move(applying));
  ASSERT_TRUE(applied && *applied);
  auto stored = store.wait(store.app->store.collection(id));
  ASSERT_TRUE(stored && *stored);
  const auto& variables = (*stored)->collection.variables;
  // The foreign variable itself is kept and only its handle is emptied: dropping the variable
  // would make the local copy differ from the server's by more than the secret.
  ASSERT_EQ(variables.size(), 2U);
  const auto key = [](const value::VariableValue& v) {
    return std::get<value::Secret>(static_cast<const value::VariableValue::variant&>(v)).key;
  };
  EXPECT_EQ(key(variables[0].second), kept);
  EXPECT_EQ(key(variables[1].second), "");
}

TEST(SyncRecords, ClearingARefusalTakesUpTheDocumentAgain) {
  StoreApp store;
  const std::string ws = store.app->store.workspace_key();
  const std::string id = Uuid::new_v4().to_string();
  // All four records of one document are planted without the document itself. The recorded
  // revision says that the server holds a copy, so clearing has to forget everything and let the
  // next pull bring it, where a document the server never had would be queued instead.
  execute(*store.app, fmt::format(
                          "INSERT INTO sync_refused VALUES ('{0}', 'collection', '{1}', 'Too big.');"
                          "INSERT INTO sync_outbox (workspace, kind, id, base, push) VALUES ('{0}', 'collection', '{1}', 3, 'p');"
                          "INSERT INTO sync_revisions (workspace, kind, id, revision) VALUES ('{0}', 'collection', '{1}', 3);"
                          "INSERT INTO sync_cursors VALUES ('{0}', 12);",
                          ws, id));
  EXPECT_EQ(store.ok("sync_refused_clear", {{"kind", "collection"}, {"id", id}}), nullptr);
  // The cursor has to go too: a pull that went on after sequence 12 would not bring the refused
  // document again if its change lies before that.
  for (const char* table : {"sync_refused", "sync_outbox", "sync_revisions", "sync_cursors"})
    EXPECT_TRUE(rows(*store.app, fmt::format("SELECT * FROM {}", table)).empty()) << table;
  // Nothing there at all still succeeds.
  EXPECT_EQ(store.ok("sync_refused_clear", {{"kind", "environment"}, {"id", id}}), nullptr);
  // The kind has to match exactly. The capitalised word is an error and not a request that happens
  // to find nothing, which would have succeeded like the one above.
  EXPECT_NE(store.fails("sync_refused_clear", {{"kind", "Collection"}, {"id", id}}), "");
}

TEST(SyncRecords, KindsAreReadExactly) {
  // The message repeats the text it was given, so the loop can check it for each of the three. The
  // plural is in the list because it looks like the table's name.
  for (std::string_view text : {"Collection", "", "environments"}) {
    auto kind = outbox::kind_named(text);
    ASSERT_FALSE(kind);
    EXPECT_NE(kind.error().message().find(fmt::format("{} is not a kind of document", text)), std::string::npos)
        << kind.error().message();
  }
  EXPECT_EQ(outbox::kind_named("environment"), DocumentKind::environment);
}

// --- the push ------------------------------------------------------------------------------

TEST_F(Sync, LargeDocumentsGoOneToAPushAndManySmallOnesInHundreds) {
  Member ada(*server_);
  ada.join(false);
  for (int i = 0; i < 3; ++i) {
    auto big = collection_named(fmt::format("Big {}", i), ada.workspace());
    // Three million characters each, with a different letter per collection so that no two
    // documents are alike. Two of them together are already too much for one push, so three
    // collections must give three requests with one write each.
    big.description = std::string(3'000'000, 'a' + static_cast<char>(i));
    ASSERT_TRUE(ada.store().wait(ada.app().store.insert_collection(big)));
  }
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  EXPECT_FALSE(pushed->read_only);
  const auto big_pushes = requests("POST", route("push"));
  ASSERT_EQ(big_pushes.size(), 3U);
  for (const json& sent : big_pushes) EXPECT_EQ(json::parse(sent["body"].get<std::string>())["writes"].size(), 1U);

  for (int i = 0; i < 150; ++i) ada.add_collection(fmt::format("Small {}", i));
  // Clears the log so that the sizes collected below belong to the second push alone and the three
  // large requests are not counted again.
  server_->control("POST", "/_control/reset_log");
  pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  std::vector<std::size_t> sizes;
  for (const json& sent : requests("POST", route("push")))
    sizes.push_back(json::parse(sent["body"].get<std::string>())["writes"].size());
  // 150 waiting documents fill one batch of 100, and the remaining 50 go in a second request
  // during the same call.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 50}));
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_outbox").empty());
  // The 3 large and the 150 small collections are each at revision 1, so none was sent twice and
  // none was left out.
  EXPECT_EQ(ada.rows("SELECT count(*) FROM sync_revisions WHERE revision = 1"), std::vector<std::string>{"153"});
}

TEST_F(Sync, AnUnansweredPushIsSentAgainUnchanged) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = ada.add_collection("Orders");
  // A 503 does not tell whether the writes were taken. The rows therefore have to stay tied to
  // their push with the document as it was sent, so that the repetition is the same request.
  script({{"method", "POST"}, {"path", route("push")}, {"status", 503}, {"body", {{"detail", "later"}}}});
  auto first = ada.push();
  ASSERT_FALSE(first);
  EXPECT_TRUE(std::holds_alternative<sync::Interrupted>(first.error())) << ended_text(first.error());
  // An edit in between waits in a row of its own; the push goes again as it was.
  auto stored = ada.store().wait(ada.app().store.collection(id));
  ASSERT_TRUE(stored && *stored);
  auto edited = (*stored)->collection;
  edited.name = "Orders v2";
  ASSERT_TRUE(ada.store().wait(ada.app().store.update_collection(edited, (*stored)->revision)));
  auto second = ada.push();
  ASSERT_TRUE(second) << ended_text(second.error());
  // Three requests in all: the one answered with 503, its repetition, and the edit. The last two
  // come from the second call, which first finishes the open push and then takes up what has been
  // waiting.
  const auto sent = requests("POST", route("push"));
  ASSERT_EQ(sent.size(), 3U);
  const json a = json::parse(sent[0]["body"].get<std::string>());
  const json b = json::parse(sent[1]["body"].get<std::string>());
  const json c = json::parse(sent[2]["body"].get<std::string>());
  // The whole bodies are compared, and that includes the id of the push. The edit made in between
  // must not slip into the repetition, so its document still has the old name.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b["writes"][0]["document"]["name"], "Orders");
  EXPECT_NE(c["id"], a["id"]);
  EXPECT_EQ(c["writes"][0]["document"]["name"], "Orders v2");
  // The first push brought the document to revision 1, and the waiting edit is sent on top of that
  // and not on the base it had when it was made. Otherwise the member's own earlier push would
  // look like someone else's change.
  EXPECT_EQ(c["writes"][0]["base"], 1);
  EXPECT_EQ(ada.rows("SELECT revision FROM sync_revisions"), std::vector<std::string>{"2"});
}

TEST_F(Sync, RefusalsSetADocumentAsideAndTheRestWaitsAgain) {
  Member ada(*server_);
  ada.join(false);
  const Uuid first = ada.add_collection("First");
  const Uuid second = ada.add_collection("Second");
  // The refusal names the second write, and the collections are sent in the order in which they
  // were added, so it is "Second" that has to be set aside.
  script({{"method", "POST"}, {"path", route("push")}, {"status", 422},
          {"body", {{"detail", "write 2: name is taken"}}}});
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  EXPECT_EQ(ada.rows("SELECT kind, id, reason FROM sync_refused"),
            std::vector<std::string>{fmt::format("collection|{}|Name is taken.", second.to_string())});
  // The first write went out again in the next batch and was applied.
  EXPECT_EQ(ada.rows("SELECT id, revision FROM sync_revisions"),
            std::vector<std::string>{fmt::format("{}|1", first.to_string())});
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_outbox").empty());
  // The badge names the set-aside document by its local name.
  finish(sync::publish_status(ada.app(), ada.workspace(), sync::State::idle, std::nullopt,
                                        sync::Health{}));
  // The command reports the status that was last published. No task is following here, so without
  // the call before this line the refusal would not be in the answer yet.
  const json status = ada.store().ok("sync_status");
  EXPECT_EQ(status["refused"], json::array({{{"kind", "collection"}, {"id", second.to_string()},
                                             {"name", "Second"}, {"reason", "Name is taken."}}}));
  EXPECT_EQ(status["state"], "idle");
}

TEST_F(Sync, ClearingADocumentTheServerNeverTookQueuesItAgain) {
  Member ada(*server_);
  ada.join(false);
  const Uuid big = ada.add_collection("Big");
  // The body names no write. With a single document in the push there is still just one that can
  // be meant, and so it is set aside.
  script({{"method", "POST"}, {"path", route("push")}, {"status", 413}, {"body", json::object()}});
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  ASSERT_EQ(ada.rows("SELECT id FROM sync_refused"), std::vector<std::string>{big.to_string()});
  // The server took nothing, so there is no revision. This is what makes clearing take the other
  // path from the one with a recorded revision: the document is queued again.
  ASSERT_TRUE(ada.rows("SELECT * FROM sync_revisions").empty());

  EXPECT_EQ(ada.store().ok("sync_refused_clear", {{"kind", "collection"}, {"id", big.to_string()}}), nullptr);
  // The pull cannot bring back what the server never had: the local copy waits to be sent, and
  // the badge counts it.
  EXPECT_EQ(ada.rows("SELECT id, base, push FROM sync_outbox"),
            std::vector<std::string>{fmt::format("{}|0|NULL", big.to_string())});
  finish(sync::publish_status(ada.app(), ada.workspace(), sync::State::idle, std::nullopt, sync::Health{}));
  const json status = ada.store().ok("sync_status");
  EXPECT_EQ(status["pending"], json::array({{{"kind", "collection"}, {"id", big.to_string()}}}));
  EXPECT_EQ(status["refused"], json::array());
  // Sent again, it reaches the server this time.
  auto again = ada.push();
  // The row that was queued by the clearing has base 0, which sends the collection as new. It gets
  // revision 1 like any first push.
  ASSERT_TRUE(again) << ended_text(again.error());
  EXPECT_EQ(ada.rows("SELECT id, revision FROM sync_revisions"),
            std::vector<std::string>{fmt::format("{}|1", big.to_string())});

  // A refused document that is gone here, or that the server holds a copy of, queues nothing.
  const std::string gone = Uuid::new_v4().to_string();
  // The first id has no collection behind it, and the second has been taken by the server in the
  // meantime. Both refusals are planted directly, since no push would leave them in this state.
  execute(ada.app(), fmt::format("INSERT INTO sync_refused VALUES ('{0}', 'collection', '{1}', 'Too big.');"
                                 "INSERT INTO sync_refused VALUES ('{0}', 'collection', '{2}', 'Too big.');",
                                 ada.key(), gone, big.to_string()));
  for (const std::string& id : {gone, big.to_string()})
    EXPECT_EQ(ada.store().ok("sync_refused_clear", {{"kind", "collection"}, {"id", id}}), nullptr);
  // Queuing the first would send a document that does not exist, and queuing the second would send
  // again what the server already has.
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_outbox").empty());
}

TEST_F(Sync, ForbiddenPushesMakeTheWorkspaceReadOnly) {
  Member ada(*server_);
  ada.join(false);
  ada.add_collection("Orders");
  // A 403 speaks about the whole workspace and not about one write, so it must neither set the
  // document aside nor end the run as a failure. The push succeeds and says so with its flag.
  script({{"method", "POST"}, {"path", route("push")}, {"status", 403}, {"body", {{"detail", "no"}}}});
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  EXPECT_TRUE(pushed->read_only);
  // The rows stay in their push, to be sent once the workspace is writable again.
  EXPECT_EQ(ada.rows("SELECT count(*) FROM sync_outbox WHERE push IS NOT NULL"), std::vector<std::string>{"1"});
}

TEST_F(Sync, ANewDocumentWhoseIdTheServerHoldsMovesToANewId) {
  Member ada(*server_);
  ada.join(false);
  const Uuid old_id = ada.add_collection("Orders");
  // The subscription has to stand before the push, because the event is sent during it and the
  // receive further down must find it.
  auto events = ada.app().subscribe_sync();
  script({{"method", "POST"}, {"path", route("push")}, {"status", 409},
          {"body", {{"detail", "write 1: the id is taken"}}}});
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  const auto ids = ada.rows("SELECT id FROM collections WHERE name = 'Orders'");
  ASSERT_EQ(ids.size(), 1U);
  // The collection was new here, so its id is the only thing that stands in the way. It moves to a
  // new id with its name and content, and is not reported as refused.
  EXPECT_NE(ids.front(), old_id.to_string());
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_refused").empty());
  // The new id went out in the next batch as a new document.
  EXPECT_EQ(ada.rows("SELECT id, revision FROM sync_revisions"), std::vector<std::string>{ids.front() + "|1"});
  auto event = ada.store().wait(api_runtime::timeout(std::chrono::seconds(5), events.receive()));
  ASSERT_TRUE(event && *event);
  const auto* changed = std::get_if<sync::DocumentsChanged>(&**event);
  ASSERT_NE(changed, nullptr);
  // Both ids are announced, the old one first: whoever shows the old document learns that it is
  // gone and where it went.
  ASSERT_EQ(changed->documents.size(), 2U);
  EXPECT_EQ(changed->documents[0].id, old_id);
  EXPECT_EQ(changed->documents[1].id.to_string(), ids.front());
}

TEST_F(Sync, AnswersActOnlyOnTheRowsOfTheirPush) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = ada.add_collection("Orders");
  const Uuid stray = Uuid::new_v4();
  // The scripted answer has the right number of results, so it reads well, but its key belongs to
  // no document of this push.
  script({{"method", "POST"}, {"path", route("push")}, {"status", 200},
          {"body", {{"results", json::array({{{"key", {{"kind", "collection"}, {"id", stray.to_string()}}},
                                              {"revision", 9}, {"outcome", "applied"}}})}}}});
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  // The stray result is ignored, and so revision 9 is recorded for nobody. The collection is still
  // unanswered and goes out again, this time to the server's real handling, which gives it
  // revision 1.
  EXPECT_EQ(ada.rows("SELECT id, revision FROM sync_revisions"), std::vector<std::string>{id.to_string() + "|1"});
}

TEST_F(Sync, AConflictAnswerRecordsItAndRestartsThePull) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = ada.add_collection("Orders");
  const json key = {{"kind", "collection"}, {"id", id.to_string()}};
  // The server now holds a document under the id that the local collection wants to create. The
  // push below goes out with base 0 and so meets a copy it does not know of.
  change(key, document_of(id, "Theirs"));
  // The cursor says that change 1 was already pulled. If it stayed, the next pull would start
  // behind the server's copy and the conflict would never receive it; that is why the answer has
  // to drop the cursor.
  execute(ada.app(), fmt::format("INSERT INTO sync_cursors VALUES ('{}', 1)", ada.key()));
  auto pushed = ada.push();
  ASSERT_TRUE(pushed) << ended_text(pushed.error());
  // NULL in `theirs` means that the server's copy has not arrived. It is not the same as the text
  // null, which stands for a deletion on the server.
  EXPECT_EQ(ada.rows("SELECT kind, id, revision, theirs FROM sync_conflicts"),
            std::vector<std::string>{fmt::format("collection|{}|1|NULL", id.to_string())});
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_cursors").empty());
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_outbox").empty());
  // The pull then brings the server's copy into the conflict and leaves the local copy alone.
  auto page = ada.pull(0);
  ASSERT_TRUE(page);
  auto next = ada.apply(std::move(*page));
  ASSERT_TRUE(next);
  // The server has seen one change, so applying it moves the cursor to 1, even though the
  // collection itself was left alone and the copy went to the conflict.
  EXPECT_EQ(*next, 1U);
  const auto theirs = ada.rows("SELECT theirs FROM sync_conflicts");
  ASSERT_EQ(theirs.size(), 1U);
  EXPECT_EQ(json::parse(theirs.front())["name"], "Theirs");
  EXPECT_EQ(ada.rows("SELECT name FROM collections WHERE id = '" + id.to_string() + "'"),
            std::vector<std::string>{"Orders"});
}

// --- the pull ------------------------------------------------------------------------------

TEST_F(Sync, APagePartlyAppliedKeepsWhatCommittedAndSaysSo) {
  // The page holds four changes with the sequences 1 to 4: a new collection, the globals, a
  // collection with an unsent local edit, and one that the trigger refuses. This shows that
  // changes are committed one by one and not as a page.
  Member ada(*server_);
  ada.join(false);
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  const Uuid waiting = ada.add_collection("Mine");
  change({{"kind", "collection"}, {"id", a.to_string()}}, document_of(a, "A"));
  change({{"kind", "environment"}, {"id", kGlobals}}, {{"id", kGlobals}, {"name", "Globals"}});
  change({{"kind", "collection"}, {"id", waiting.to_string()}},
         document_of(waiting, "Theirs"));
  change({{"kind", "collection"}, {"id", b.to_string()}}, document_of(b, "B"));
  auto page = ada.pull(0);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->changes.size(), 4U);
  EXPECT_EQ(page->next, 4U);
  // The last change cannot be stored: the table refuses it.
  execute(ada.app(), fmt::format("CREATE TRIGGER refuse_b BEFORE INSERT ON collections WHEN NEW.id = '{}' "
                                 "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
                                 b.to_string()));
  auto events = ada.app().subscribe_sync();
  auto applied = ada.apply(std::move(*page));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(std::holds_alternative<sync::Interrupted>(applied.error()));
  // "A" was stored before the failure and stays. "Mine" keeps its local name although the server
  // sent "Theirs", because its own edit still waits to be sent.
  EXPECT_EQ(ada.rows("SELECT name FROM collections ORDER BY name"), (std::vector<std::string>{"A", "Mine"}));
  // The cursor stops at the last change that committed: the failed one is pulled again.
  EXPECT_EQ(ada.rows("SELECT sequence FROM sync_cursors"), std::vector<std::string>{"3"});
  EXPECT_EQ(ada.rows("SELECT id, revision FROM sync_revisions WHERE kind = 'collection' AND id = '" +
                     a.to_string() + "'"),
            std::vector<std::string>{a.to_string() + "|1"});
  auto event = ada.store().wait(api_runtime::timeout(std::chrono::seconds(5), events.receive()));
  ASSERT_TRUE(event && *event);
  const auto* changed = std::get_if<sync::DocumentsChanged>(&**event);
  ASSERT_NE(changed, nullptr);
  // Only the collection that really changed here is announced. The globals and the waiting
  // collection moved the cursor but are not named, and the event is sent although the run as a
  // whole ended with an error.
  ASSERT_EQ(changed->documents.size(), 1U);
  EXPECT_EQ(changed->documents.front().id, a);
}

TEST_F(Sync, PulledDocumentsThatDoNotReadAreSetAside) {
  Member ada(*server_);
  ada.join(false);
  const Uuid newer = Uuid::new_v4();
  // This one is pushed first so that the server knows it, which takes sequence 1. The pull below
  // starts after 1 and so brings the two later changes without the member's own.
  const Uuid gone = ada.add_collection("Gone soon");
  ASSERT_TRUE(ada.push());
  change({{"kind", "collection"}, {"id", newer.to_string()}}, [&] {
    json d = document_of(newer, "N");
    // A format number that this build does not know. Storing such a document could lose what the
    // newer format added, so it is set aside and not written.
    d["format"] = 99;
    return d;
  }());
  change({{"kind", "collection"}, {"id", gone.to_string()}}, nullptr);
  auto page = ada.pull(1);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ada.apply(std::move(*page)));
  const auto refused = ada.rows("SELECT id FROM sync_refused");
  EXPECT_EQ(refused, std::vector<std::string>{newer.to_string()});
  EXPECT_TRUE(ada.rows("SELECT * FROM collections").empty());
  // The collection is gone, but its record stays with the revision of the deletion and no
  // document. A later edit under this id can then still be compared with what the server has.
  EXPECT_EQ(ada.rows("SELECT revision, document FROM sync_revisions WHERE id = '" + gone.to_string() + "'"),
            std::vector<std::string>{"2|NULL"});
}

TEST_F(Sync, PullFailuresEndTheRunAsTheirStatusSays) {
  Member ada(*server_);
  ada.join(false);
  struct Case {
    int status;
    json body;
    std::string ended;
  };
  // A missing workspace ends sync for good, while a server error or an unreadable answer just
  // interrupts it. A status of 200 is not enough: `changes` has to be a list.
  const Case cases[] = {
      {404, {{"detail", "no"}}, "gone: " + std::string(sync::kNoSuchWorkspace)},
      {500, {{"detail", "the log is being rebuilt"}}, "interrupted: "},
      {200, {{"changes", "none"}}, "interrupted: The server sent changes the app can't read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    script({{"method", "GET"}, {"path", route("changes")}, {"status", c.status}, {"body", c.body}});
    auto page = ada.pull(0);
    ASSERT_FALSE(page);
    const std::string text = ended_text(page.error());
    // Compares the beginning only. The text for the 500 goes on after the prefix with words that
    // are checked separately, by looking for the server's detail in them.
    EXPECT_EQ(text.substr(0, c.ended.size()), c.ended);
    if (c.status == 500) {
      EXPECT_NE(text.find("the log is being rebuilt"), std::string::npos) << text;
    }
  }
}

// --- following ----------------------------------------------------------------------------

std::optional<sync::Status> next_status(StoreApp& store, api_runtime::BroadcastReceiver<sync::SyncEvent>& events,
                                        const std::function<bool(const sync::Status&)>& wanted) {
  // Events that are not wanted are read and lost, changed documents included, so several calls
  // have to ask for statuses in the order in which they are published. The ten seconds count anew
  // for every event. Nothing is returned when none arrives in time or the channel gives no more.
  for (;;) {
    auto event = store.wait(api_runtime::timeout(std::chrono::seconds(10), events.receive()));
    if (!event || !*event) return std::nullopt;
    if (const auto* status = std::get_if<sync::StatusChanged>(&**event); status && wanted(status->status))
      return status->status;
  }
}

TEST_F(Sync, FollowingKeepsOneTaskForTheCurrentWorkspace) {
  Member ada(*server_);
  ada.join(false);
  // Subscribed before following starts, so that the short "syncing" status cannot be missed.
  auto events = ada.app().subscribe_sync();
  finish(sync::follow(ada.app()));
  auto syncing = next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::syncing; });
  ASSERT_TRUE(syncing);
  EXPECT_EQ(syncing->workspace, ada.workspace());
  auto idle = next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::idle; });
  ASSERT_TRUE(idle);
  // `following` is shared state of the engine and not a snapshot, so the same name shows the later
  // changes: the task that is kept, and then its absence.
  const auto& following = ada.app().sync_engine->following;
  ASSERT_TRUE(following->task);
  ASSERT_FALSE(following->task->finished());
  finish(sync::follow(ada.app()));
  // The task that runs keeps its one notify socket; the second call published nothing.
  EXPECT_FALSE(following->task->finished());
  // One socket request in the log together with one open socket proves that the second follow
  // neither opened another nor closed and reopened the first.
  EXPECT_EQ(requests("GET", route("notify")).size(), 1U);
  EXPECT_EQ(state()["sockets"], 1);

  // Back in the local workspace, nothing is followed.
  ASSERT_TRUE(ada.store().wait(ada.app().store.switch_workspace(Uuid::nil())));
  finish(sync::follow(ada.app()));
  EXPECT_FALSE(following->task);
  // The statuses published before this one all name a workspace, so the first without one is the
  // answer to having left it.
  auto none = next_status(ada.store(), events, [](const sync::Status& s) { return !s.workspace; });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->state, sync::State::idle);
  EXPECT_EQ(ada.app().sync_engine->status().workspace, std::nullopt);
}

TEST_F(Sync, UnlockingTheSecretFileSyncsAtOnceInsteadOfWaitingOutTheBackOff) {
  Member ada(*server_);
  ada.join(false);
  const auto path = ada.store().dir / "secrets.bin";
  {
    // The first object creates the file, unlocks it and stores the member's real refresh token,
    // and ends with the block. The second object over the same file starts out locked, since being
    // unlocked belongs to the object and not to the file.
    api_app::secrets::SecretFile opened(path, api_app::secrets::SecretFile::Cost{8, 1});
    ASSERT_TRUE(opened.unlock("passphrase"));
    ASSERT_TRUE(opened.set(account::kRefreshKey, *ada.store().secrets->value(account::kRefreshKey)));
  }
  auto locked = std::make_shared<api_app::secrets::SecretFile>(path, api_app::secrets::SecretFile::Cost{8, 1});
  // Both members have to point to the same object: sync reads the token through one of them and
  // the unlock command works on the other. With two objects the command would unlock a file that
  // sync does not use.
  ada.store().app->secrets = locked;
  ada.store().app->secret_file = locked;
  // Drops what the account state still holds in memory; otherwise the run could go on with it and
  // never ask the locked file.
  ada.app().cloud->drop_held();

  auto events = ada.app().subscribe_sync();
  // A clock that never moves: the task's back-off after the failed run does not end by itself.
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The clock is bound around the call to follow, so the sync task started in there waits by it as
  // well, while the timeouts of next_status go by the ordinary one.
  ASSERT_TRUE(command_test::runtime().spawn(sync::follow(ada.app()), api_runtime::CLOCK.bind(clock)).wait_blocking());
  auto refused = next_status(ada.store(), events, [](const sync::Status& s) { return s.error.has_value(); });
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->error->find("Secrets are locked."), std::string::npos) << *refused->error;

  EXPECT_EQ(ada.store().ok("secrets_unlock", {{"passphrase", "passphrase"}}), json());
  // Since the clock stands still, a second run can come only from the unlocking. Idle without an
  // error shows that this run also read the token and got through.
  auto cleared = next_status(ada.store(), events, [](const sync::Status& s) {
    return s.state == sync::State::idle && !s.error;
  });
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->workspace, ada.workspace());
  EXPECT_EQ(ada.store().ok("sync_status")["error"], nullptr);
}

TEST_F(Sync, TheStartUpTaskFollowsTheWorkspaceInUseEvenWhenTheReportsCannotGo) {
  Member ada(*server_);
  ada.join(false);
  // A choice that cannot be read ends only the reports' turn.
  ASSERT_TRUE(ada.store().wait(api_app::storage::set_setting(ada.app().storage, "reporting", "sometimes")));
  // The tasks started below belong to a copy of the App. The subscription and `following` are
  // reached through the original, which works because a shallow clone shares the engine with it.
  auto events = ada.app().subscribe_sync();
  auto app = std::make_shared<const api_app::App>(ada.app().clone_shallow());
  ASSERT_TRUE(command_test::runtime().block_on(api_app::commands::reporting::start_up(std::move(app))));
  // The task waited for the follow: its sync task is there when it has ended.
  const auto& following = ada.app().sync_engine->following;
  // The unreadable setting made the reports fail, and the follow still happened: the two turns are
  // independent, and the start-up task waits for the second one before it ends.
  ASSERT_TRUE(following->task);
  EXPECT_EQ(following->workspace, ada.workspace());
  auto idle = next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::idle; });
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->workspace, ada.workspace());
  EXPECT_EQ(requests("GET", route("notify")).size(), 1U);
}

TEST_F(Sync, StoppingWaitsForEveryTaskAFollowStartedAndNoneStartsAfter) {
  Member ada(*server_);
  ada.join(false);
  // Every App copy a task made holds the account state too.
  const long holders = ada.app().cloud.use_count();
  auto events = ada.app().subscribe_sync();
  const auto& following = ada.app().sync_engine->following;
  finish(sync::follow(ada.app()));
  ASSERT_TRUE(next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::idle; }));
  ASSERT_TRUE(following->task);
  // A copy of the handle is needed, because `following->task` is emptied and replaced by the
  // switches below while the test still wants to ask the first task whether it has ended.
  const api_runtime::Task<void> first = *following->task;
  // Away and back: the first task is aborted and not waited for, and a second one starts.
  ASSERT_TRUE(ada.store().wait(ada.app().store.switch_workspace(Uuid::nil())));
  finish(sync::follow(ada.app()));
  ASSERT_TRUE(ada.store().wait(ada.app().store.switch_workspace(ada.workspace())));
  finish(sync::follow(ada.app()));
  ASSERT_TRUE(following->task);
  const api_runtime::Task<void> second = *following->task;

  finish(sync::stop(ada.app()));
  EXPECT_TRUE(first.finished());
  EXPECT_TRUE(second.finished());
  // Tasks that were replaced but have not ended yet are listed in `ending`. Stop has to wait for
  // those as well as for the current one, and leaves the list empty.
  EXPECT_TRUE(following->ending.empty());
  EXPECT_EQ(ada.app().cloud.use_count(), holders);
  finish(sync::follow(ada.app()));
  // After a stop, following is refused for this App, so a late switch cannot start a task on a
  // store that is being closed.
  EXPECT_FALSE(following->task);
}

TEST_F(Sync, ANotifySocketRefusedWithForbiddenFallsBackToLongPolling) {
  Member ada(*server_);
  ada.join(false);
  script({{"method", "GET"}, {"path", route("notify")}, {"status", 403}, {"body", {{"detail", "no"}}}});
  auto events = ada.app().subscribe_sync();
  finish(sync::follow(ada.app()));
  ASSERT_TRUE(next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::idle; }));
  // The cycle pulls with wait 0 (again when an edit signalled meanwhile), then the long poll
  // asks the server to hold the request.
  const auto long_polls = [&] {
    // The pulls of a cycle and the long polls use the same path and differ in the query, so the
    // long ones are picked out by their wait of 25.
    std::vector<std::string> out;
    for (const json& poll : requests("GET", route("changes"))) {
      const std::string query = poll["query"];
      if (query.find("wait=25") != std::string::npos) out.push_back(query);
    }
    return out;
  };
  // Idle is published before the long poll goes out, so the log is read up to 500 times, 20
  // milliseconds apart, which gives it about ten seconds.
  for (int i = 0; i < 500 && long_polls().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(long_polls().empty());
  EXPECT_GE(requests("GET", route("changes")).size(), 2U);
}

TEST_F(Sync, ANotifySocketRefusedAsMissingStopsSync) {
  Member ada(*server_);
  ada.join(false);
  script({{"method", "GET"}, {"path", route("notify")}, {"status", 404}, {"body", {{"detail", "no"}}}});
  auto events = ada.app().subscribe_sync();
  finish(sync::follow(ada.app()));
  auto stopped = next_status(ada.store(), events, [](const sync::Status& s) { return s.state == sync::State::stopped; });
  ASSERT_TRUE(stopped);
  // A 404 on the socket is final, unlike the 403 above: the workspace is gone, so there is no
  // falling back to polling and the state stays stopped with the reason shown.
  EXPECT_EQ(stopped->error, std::string(sync::kNoSuchWorkspace));
}

// --- two computers ----------------------------------------------------------------------------

TEST_F(Sync, AnEditOnOneComputerArrivesOnTheOther) {
  Member ada(*server_);
  Member bob(*server_);
  ada.join(true);
  bob.join(true);
  // Both members already follow in the background. The subscriptions have to stand before the
  // edit, or its events could pass unheard.
  auto ada_events = ada.app().subscribe_sync();
  auto bob_events = bob.app().subscribe_sync();
  const Uuid id = ada.add_collection("Shared orders");
  std::optional<sync::DocumentsChanged> arrived;
  // Status events arrive on the same channel, so up to 50 events are looked through for the first
  // that names changed documents. A timeout ends the loop at once.
  for (int i = 0; i < 50 && !arrived; ++i) {
    auto event = bob.store().wait(api_runtime::timeout(std::chrono::seconds(10), bob_events.receive()));
    if (!event || !*event) break;
    if (const auto* changed = std::get_if<sync::DocumentsChanged>(&**event)) arrived = *changed;
  }
  ASSERT_TRUE(arrived) << "no change reached the second computer";
  EXPECT_EQ(arrived->workspace, bob.workspace());
  ASSERT_EQ(arrived->documents.size(), 1U);
  EXPECT_EQ(arrived->documents.front().id, id);
  EXPECT_EQ(bob.rows("SELECT name FROM collections WHERE id = '" + id.to_string() + "'"),
            std::vector<std::string>{"Shared orders"});
  // Ada's badge comes back to idle with nothing pending. The first such status on her events may
  // be one from before the edit was seen, and Bob can have the change before Ada has read the
  // answer to her push, so the badge is read until it settles.
  auto idle = next_status(ada.store(), ada_events, [](const sync::Status& s) {
    return s.state == sync::State::idle && s.pending.empty();
  });
  ASSERT_TRUE(idle);
  json status = ada.store().ok("sync_status");
  for (int i = 0; i < 500 && (status["state"] != "idle" || status["pending"] != json::array()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = ada.store().ok("sync_status");
  }
  EXPECT_EQ(status["workspace"], ada.key());
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["pending"], json::array());
}

// --- conflicts ----------------------------------------------------------------------------------

json collection_key(const Uuid& id) { return {{"kind", "collection"}, {"id", id.to_string()}}; }

// Reads the collection first, because an update is accepted only on top of the stored revision.
// That revision counts local edits and is not the one the server gives.
void rename_collection(Member& m, const Uuid& id, const std::string& name) {
  auto stored = m.store().wait(m.app().store.collection(id));
  ASSERT_TRUE(stored && *stored);
  auto edited = (*stored)->collection;
  edited.name = name;
  ASSERT_TRUE(m.store().wait(m.app().store.update_collection(edited, (*stored)->revision)));
}

class SyncConflicts : public Sync {
 protected:
  // A collection "Orders" that synced once, then was renamed on the server to `theirs` and here
  // to `mine`: the push of the local name is answered with a conflict at revision 2, and the
  // server's copy arrives with the next pull unless `arrive` is false.
  Uuid conflicted(Member& m, const std::string& mine, const std::string& theirs, bool arrive = true) {
    // Traced through: the first push gives revision 1, the change on the server gives 2, and the
    // renamed local copy is then pushed with base 1. The base is behind the server, so the answer
    // is a conflict at revision 2.
    const Uuid id = m.add_collection("Orders");
    EXPECT_TRUE(m.push());
    change(collection_key(id), document_of(id, theirs));
    rename_collection(m, id, mine);
    EXPECT_TRUE(m.push());
    EXPECT_EQ(m.rows("SELECT revision FROM sync_conflicts"), std::vector<std::string>{"2"});
    if (arrive) {
      // Pulling from zero is right here because the conflict has dropped the cursor. The page also
      // brings whatever other documents the server holds.
      auto page = m.pull(0);
      EXPECT_TRUE(page);
      if (page) {
        EXPECT_TRUE(m.apply(std::move(*page)));
      }
    }
    return id;
  }
  // `revision` is the server's revision that the user compared against. A choice made for an older
  // one is turned down, so it cannot settle a state that nobody has looked at.
  static json resolve_args(const Uuid& id, std::uint64_t revision, std::string_view choice) {
    return {{"kind", "collection"}, {"id", id.to_string()}, {"revision", revision}, {"choice", choice}};
  }
};

TEST_F(SyncConflicts, TheListingPutsUnnamedFirstAndEqualNamesByTheirIds) {
  Member ada(*server_);
  ada.join(false);
  EXPECT_EQ(ada.store().ok("sync_conflicts"), json::array());
  const Uuid named = ada.add_collection("Orders");
  const std::string low = "6f1c2a3e-0000-4000-8000-00000000e001";
  const std::string high = "6f1c2a3e-0000-4000-8000-00000000e002";
  const std::string gone = "6f1c2a3e-0000-4000-8000-00000000e003";
  // The higher id is inserted before the lower one, so the expected order cannot come from the
  // order of insertion. The names have two sources: the first collection is named by its local
  // copy, the environments by the server's copy, and the last one has neither and stays null.
  execute(ada.app(),
          fmt::format("INSERT INTO sync_conflicts VALUES ('{0}', 'collection', '{1}', 3, '[]', NULL);"
                      "INSERT INTO sync_conflicts VALUES ('{0}', 'environment', '{2}', 3, '[]', '{{\"name\":\"Same\"}}');"
                      "INSERT INTO sync_conflicts VALUES ('{0}', 'environment', '{3}', 3, '[]', '{{\"name\":\"Same\"}}');"
                      "INSERT INTO sync_conflicts VALUES ('{0}', 'collection', '{4}', 3, '[]', NULL);",
                      ada.key(), named.to_string(), high, low, gone));
  const json expected = json::array({
      {{"kind", "collection"}, {"id", gone}, {"name", nullptr}},
      {{"kind", "collection"}, {"id", named.to_string()}, {"name", "Orders"}},
      {{"kind", "environment"}, {"id", low}, {"name", "Same"}},
      {{"kind", "environment"}, {"id", high}, {"name", "Same"}},
  });
  EXPECT_EQ(ada.store().ok("sync_conflicts"), expected);
}

TEST_F(SyncConflicts, TheViewComesFromAFreshMergeOnceTheServersCopyArrived) {
  Member ada(*server_);
  ada.join(false);
  const Uuid waiting = conflicted(ada, "Mine", "Theirs", false);
  json view = ada.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", waiting.to_string()}});
  // Not arrived: the fields the server named, which this stand-in gives in a form that does not
  // read as conflicts, so none.
  EXPECT_EQ(view["arrived"], false);
  EXPECT_EQ(view["deleted_on_server"], false);
  EXPECT_EQ(view["fields"], json::array());
  EXPECT_EQ(view["name"], "Mine");

  auto page = ada.pull(0);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ada.apply(std::move(*page)));
  // The merge has three sides: "Orders" comes from the copy kept at the last sync, "Mine" from the
  // local document and "Theirs" from the copy that has just arrived. Any fields the server sent
  // with the conflict no longer matter.
  view = ada.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", waiting.to_string()}});
  EXPECT_EQ(view["arrived"], true);
  EXPECT_EQ(view["revision"], 2);
  EXPECT_EQ(view["deleted_here"], false);
  ASSERT_EQ(view["fields"].size(), 1U) << view.dump();
  EXPECT_EQ(view["fields"][0], (json{{"place", {{"kind", "document"}}}, {"node", nullptr}, {"field", "name"},
                                     {"base", "Orders"}, {"mine", "Mine"}, {"theirs", "Theirs"}}));
  // A side that now agrees merges cleanly: no fields left.
  rename_collection(ada, waiting, "Theirs");
  view = ada.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", waiting.to_string()}});
  EXPECT_EQ(view["fields"], json::array());

  // The kind belongs to the key of a conflict, so the right id under the wrong kind finds nothing.
  EXPECT_EQ(ada.store().fails("sync_conflict_get", {{"kind", "environment"}, {"id", waiting.to_string()}}),
            command_test::wire("not_found", "There is no conflict on it any more."));
}

TEST_F(SyncConflicts, StoredFieldsNamePlacesAndBothDeletionsShow) {
  Member ada(*server_);
  ada.join(false);
  // A collection with a folder and a request with a header, known here only.
  auto c = collection_named("Shop", ada.workspace());
  tree::Folder folder;
  folder.id = Uuid::new_v4();
  folder.name = "Admin";
  tree::RequestNode request;
  request.id = Uuid::new_v4();
  request.name = "List orders";
  folder.requests.push_back(request);
  c.folders.push_back(folder);
  ASSERT_TRUE(ada.store().wait(ada.app().store.insert_collection(c)));
  const Uuid vanished = Uuid::new_v4();
  // Both written forms of a conflict are mixed in one list: objects with named members, and an
  // array whose places are node, field, base, mine and theirs.
  const json stored = json::array({
      {{"node", {{"kind", "header"}, {"request", request.id.to_string()}, {"name", "Accept"}, {"occurrence", 0}}},
       {"field", "value"}, {"base", "a"}, {"mine", "b"}, {"theirs", "c"}},
      // The array form, for a folder neither side has.
      json::array({{{"kind", "folder"}, {"id", vanished.to_string()}}, nullptr, nullptr, true, nullptr}),
      {{"node", {{"kind", "folder"}, {"id", folder.id.to_string()}}}, {"field", "name"}, {"base", nullptr},
       {"mine", "Admin"}, {"theirs", nullptr}},
  });
  // `theirs` goes into the statement unquoted, so callers choose between NULL for a copy that has
  // not arrived and 'null', the JSON text, for a document deleted on the server.
  const auto insert = [&](const Uuid& id, const json& conflicts, const std::string& theirs) {
    execute(ada.app(), fmt::format("INSERT INTO sync_conflicts VALUES ('{}', 'collection', '{}', 4, '{}', {})",
                                   ada.key(), id.to_string(), conflicts.dump(), theirs));
  };
  insert(c.id, stored, "NULL");
  json view = ada.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", c.id.to_string()}});
  ASSERT_EQ(view["fields"].size(), 3U) << view.dump();
  // The stored header names its request by id alone. The name shown is looked up in the local
  // collection, where the request lies inside a folder.
  EXPECT_EQ(view["fields"][0]["place"], (json{{"kind", "header"}, {"name", "Accept"}, {"request", "List orders"}}));
  EXPECT_EQ(view["fields"][0]["node"], request.id.to_string());
  EXPECT_EQ(view["fields"][1]["place"], (json{{"kind", "folder"}, {"name", ""}}));
  EXPECT_EQ(view["fields"][1]["mine"], true);
  EXPECT_EQ(view["fields"][2]["place"], (json{{"kind", "folder"}, {"name", "Admin"}}));

  struct Case {
    const char* what;
    json conflicts;
    std::string theirs;
    bool deleted_on_server;
  };
  // A list that does not read as a whole counts as no fields, even when its first entry is good.
  // The last case is a proper list, so its three fields are shown although the document is gone on
  // both sides.
  const Case cases[] = {
      {"an object instead of an array", {{"node", {{"kind", "document"}}}}, "NULL", false},
      {"one conflict that does not read", json::array({stored[0], {{"field", "x"}}}), "NULL", false},
      {"deleted on both sides", stored, "'null'", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // No collection is created under this new id, and so every case here counts as deleted
    // locally.
    const Uuid id = Uuid::new_v4();
    insert(id, k.conflicts, k.theirs);
    view = ada.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", id.to_string()}});
    EXPECT_EQ(view["deleted_here"], true);
    EXPECT_EQ(view["deleted_on_server"], k.deleted_on_server);
    EXPECT_EQ(view["name"], nullptr);
    // No document is left to name a place: the header's request is unnamed.
    if (k.deleted_on_server) {
      ASSERT_EQ(view["fields"].size(), 3U);
      EXPECT_EQ(view["fields"][0]["place"]["request"], "");
    } else {
      EXPECT_EQ(view["fields"], json::array());
    }
  }
}

TEST_F(SyncConflicts, EachChoiceLeavesTheDocumentAndTheRecordsItShould) {
  struct Case {
    const char* choice;
    std::vector<std::string> names;   // the collections afterwards, by name
    std::vector<std::string> waiting;  // the waiting outbox rows: "name|base"
  };
  // Keeping mine queues the local copy on top of revision 2. Taking theirs leaves nothing to send.
  // Keeping both stores the server's copy under the old id and sends the local one as a new
  // document, hence the base 0.
  const Case cases[] = {
      {"mine", {"Mine"}, {"Mine|2"}},
      {"theirs", {"Theirs"}, {}},
      {"both", {"Mine (my copy)", "Theirs"}, {"Mine (my copy)|0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.choice);
    // A new member with an empty store is made for every choice, but the server stays the same.
    Member ada(*server_);
    ada.join(false);
    const Uuid id = conflicted(ada, "Mine", "Theirs");
    auto events = ada.app().subscribe_sync();
    EXPECT_EQ(ada.store().ok("sync_conflict_resolve", resolve_args(id, 2, k.choice)), nullptr);
    // The earlier cases' documents arrive with the pull too; only this case's are looked at.
    EXPECT_EQ(ada.rows("SELECT name FROM collections WHERE id = '" + id.to_string() +
                       "' OR name LIKE '% (my copy)' ORDER BY name"),
              k.names);
    EXPECT_EQ(ada.rows("SELECT c.name || '|' || o.base FROM sync_outbox o JOIN collections c ON c.id = o.id "
                       "WHERE o.push IS NULL ORDER BY c.name"),
              k.waiting);
    EXPECT_TRUE(ada.rows("SELECT * FROM sync_conflicts").empty());
    const auto revision = ada.rows("SELECT revision, json_extract(document, '$.name') FROM sync_revisions WHERE id = '" +
                                   id.to_string() + "'");
    // Whatever was chosen, the server's copy becomes the common base: the next edit is then merged
    // against "Theirs" at revision 2 and does not bring the same conflict back.
    EXPECT_EQ(revision, std::vector<std::string>{"2|Theirs"});
    auto event = ada.store().wait(api_runtime::timeout(std::chrono::seconds(5), events.receive()));
    ASSERT_TRUE(event && *event);
    const auto* changed = std::get_if<sync::DocumentsChanged>(&**event);
    ASSERT_NE(changed, nullptr);
    // Keeping both changes two documents, the settled one and the copy. The settled one comes
    // first in the event.
    ASSERT_EQ(changed->documents.size(), std::string_view(k.choice) == "both" ? 2U : 1U);
    EXPECT_EQ(changed->documents.front().id, id);
    // What is left to push now goes on top of the server's revision and is taken.
    auto pushed = ada.push();
    ASSERT_TRUE(pushed) << ended_text(pushed.error());
    EXPECT_TRUE(ada.rows("SELECT * FROM sync_conflicts").empty());
  }
}

TEST_F(SyncConflicts, KeepingBothGivesTheCopyAFreeNameAndNewIdsThroughout) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = ada.add_collection("Orders");
  ASSERT_TRUE(ada.push());
  // Takes the first two names that a copy would get, so the copy made below has to end up as
  // "Orders (my copy) 3".
  ada.add_collection("Orders (my copy)");
  ada.add_collection("Orders (my copy) 2");
  // The name on the server is unchanged, but its revision is now 2. The local edit goes out on
  // base 1 and conflicts for that reason alone.
  change(collection_key(id), document_of(id, "Orders"));
  // The local copy holds a folder with a request with an example, and a request at the top.
  auto stored = ada.store().wait(ada.app().store.collection(id));
  ASSERT_TRUE(stored && *stored);
  auto edited = (*stored)->collection;
  tree::Folder folder;
  folder.id = Uuid::new_v4();
  folder.name = "Admin";
  tree::Folder inner;
  inner.id = Uuid::new_v4();
  inner.name = "Deep";
  tree::RequestNode request;
  request.id = Uuid::new_v4();
  request.name = "List";
  tree::Example example;
  example.id = Uuid::new_v4();
  example.name = "OK";
  request.examples.push_back(example);
  inner.requests.push_back(request);
  folder.folders.push_back(inner);
  edited.folders.push_back(folder);
  tree::RequestNode top;
  top.id = Uuid::new_v4();
  top.name = "Top";
  edited.requests.push_back(top);
  ASSERT_TRUE(ada.store().wait(ada.app().store.update_collection(edited, (*stored)->revision)));
  ASSERT_TRUE(ada.push());
  auto page = ada.pull(0);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ada.apply(std::move(*page)));

  EXPECT_EQ(ada.store().ok("sync_conflict_resolve", resolve_args(id, 2, "both")), nullptr);
  const auto copies = ada.rows("SELECT id FROM collections WHERE name = 'Orders (my copy) 3'");
  ASSERT_EQ(copies.size(), 1U);
  auto copy = ada.store().wait(ada.app().store.collection(*Uuid::parse(copies.front())));
  ASSERT_TRUE(copy && *copy);
  const auto& made = (*copy)->collection;
  EXPECT_NE(made.id, id);
  ASSERT_EQ(made.folders.size(), 1U);
  ASSERT_EQ(made.folders[0].folders.size(), 1U);
  ASSERT_EQ(made.folders[0].folders[0].requests.size(), 1U);
  ASSERT_EQ(made.folders[0].folders[0].requests[0].examples.size(), 1U);
  ASSERT_EQ(made.requests.size(), 1U);
  EXPECT_EQ(made.folders[0].name, "Admin");
  // Compares each of the five old ids with each of the five new ones. An id kept at any depth,
  // down to the example, would leave two documents sharing it.
  for (const Uuid& old : {folder.id, inner.id, request.id, example.id, top.id}) {
    for (const Uuid& fresh : {made.folders[0].id, made.folders[0].folders[0].id,
                              made.folders[0].folders[0].requests[0].id,
                              made.folders[0].folders[0].requests[0].examples[0].id, made.requests[0].id}) {
      EXPECT_NE(old, fresh);
    }
  }
}

TEST_F(SyncConflicts, ChoicesTheStateDoesNotAllowAreRefusedAndChangeNothing) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = conflicted(ada, "Mine", "Theirs", false);
  EXPECT_EQ(ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "theirs")),
            command_test::wire("conflict", "The server's copy of Mine hasn't arrived yet. Choose once it has synced."));
  auto page = ada.pull(0);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ada.apply(std::move(*page)));
  // The conflict stands at revision 2, and the choice was made for 1.
  EXPECT_EQ(ada.store().fails("sync_conflict_resolve", resolve_args(id, 1, "mine")),
            command_test::wire("conflict", "Mine changed on the server again. Compare it again before choosing."));
  // Without a base the local copy cannot be kept over the server's.
  execute(ada.app(), "DELETE FROM sync_revisions");
  // The base copy was deleted just before. Without it the server's own changes cannot be told from
  // old content, so keeping mine is refused while the other two choices stay open.
  EXPECT_EQ(ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "mine")),
            command_test::wire("conflict",
                               "Mine last synced before this version kept the server's copy, so keeping yours would "
                               "undo the server's other changes. Keep the server's copy or both instead."));
  // Deleted here: nothing to keep a copy of, but mine (the deletion) is pushed.
  ASSERT_TRUE(ada.store().wait(ada.app().store.remove_collection(id)));
  // Removing the collection queued its deletion. That row is taken away so that the one found
  // further down can only come from the resolution.
  execute(ada.app(), "DELETE FROM sync_outbox");
  // With the local copy gone, the message can name the document only by the server's copy, so it
  // says "Theirs" where the earlier ones said "Mine".
  EXPECT_EQ(ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "both")),
            command_test::wire("invalid", "Theirs was deleted here, so there is no copy to keep."));
  EXPECT_EQ(ada.rows("SELECT count(*) FROM sync_conflicts"), std::vector<std::string>{"1"});
  EXPECT_EQ(ada.store().ok("sync_conflict_resolve", resolve_args(id, 2, "mine")), nullptr);
  EXPECT_TRUE(ada.rows("SELECT * FROM collections WHERE id = '" + id.to_string() + "'").empty());
  // The deletion goes out on top of revision 2, the one the server holds, so it is not answered as
  // another conflict.
  EXPECT_EQ(ada.rows("SELECT base FROM sync_outbox WHERE push IS NULL"), std::vector<std::string>{"2"});
  EXPECT_EQ(ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "mine")),
            command_test::wire("not_found", "There is no conflict on it any more."));
}

TEST_F(SyncConflicts, TakingANewerFormatSetsItAsideAndStillSettles) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = conflicted(ada, "Mine", "Theirs");
  json newer = document_of(id, "Theirs");
  newer["format"] = 99;
  // The newer format is put straight into the conflict, as if the server's copy had arrived that
  // way. The update names no row because there is just one conflict in this store.
  execute(ada.app(), fmt::format("UPDATE sync_conflicts SET theirs = '{}'", newer.dump()));
  // Keeping both must read the server's copy, which it cannot.
  const std::string refused = ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "both"));
  EXPECT_NE(refused.find("\"storage\""), std::string::npos) << refused;
  // Taking theirs does not need to understand the document: it is noted as refused, the local copy
  // stays as it is, and nothing is queued, so the old local copy is not sent over the newer one.
  EXPECT_EQ(ada.store().ok("sync_conflict_resolve", resolve_args(id, 2, "theirs")), nullptr);
  EXPECT_EQ(ada.rows("SELECT id FROM sync_refused"), std::vector<std::string>{id.to_string()});
  EXPECT_EQ(ada.rows("SELECT name FROM collections"), std::vector<std::string>{"Mine"});
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_outbox WHERE push IS NULL").empty());
  EXPECT_TRUE(ada.rows("SELECT * FROM sync_conflicts").empty());
}

// The database the probe below changes, while a resolution is between its plan and its write.
std::filesystem::path g_racing_database;
// The probe is a plain function pointer and can capture nothing, so the path reaches it through
// the global above. It works on a connection of its own, like another process would. The close is
// called even after a failed open, because SQLite may hand out a handle in that case too.
void settle_elsewhere(std::string_view point) {
  if (point != "sync-conflict-planned" || g_racing_database.empty()) return;
  sqlite3* db = nullptr;
  if (sqlite3_open(g_racing_database.c_str(), &db) == SQLITE_OK)
    sqlite3_exec(db, "DELETE FROM sync_conflicts", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(SyncConflicts, AResolutionThatLosesARaceIsNotFound) {
  Member ada(*server_);
  ada.join(false);
  const Uuid id = conflicted(ada, "Mine", "Theirs");
  g_racing_database = ada.app().store.path();
  api_app::store::set_probe(&settle_elsewhere);
  const std::string failed = ada.store().fails("sync_conflict_resolve", resolve_args(id, 2, "theirs"));
  // Taken off at once after the call, before any check that could end the test: the probe is
  // global and would otherwise fire in later resolutions of the same process.
  api_app::store::set_probe(nullptr);
  g_racing_database.clear();
  EXPECT_EQ(failed, command_test::wire("not_found", "The conflict on Collection Mine does not exist."));
  // The write found no conflict to settle and left everything as it was; the server's copy was not
  // stored halfway.
  EXPECT_EQ(ada.rows("SELECT name FROM collections"), std::vector<std::string>{"Mine"});
}

TEST_F(SyncConflicts, AnEnvironmentsDroppedSecretGoesAfterTheCommitAndACopyOwnsItsValues) {
  Member ada(*server_);
  ada.join(false);
  const Uuid env = Uuid::new_v4();
  // This handle carries the environment's own id, so its value may be read, copied and removed
  // with it. The other handle below belongs to a different record and must stay out of all three.
  const std::string own = fmt::format("env/{}/{}", env.to_string(), Uuid::new_v4().to_string());
  ASSERT_TRUE(ada.store().secrets->set(own, "s3cret"));
  ASSERT_TRUE(ada.store().secrets->set("account/other", "not this one"));
  api_core::model::environment::Environment local;
  local.id = env;
  local.name = "Staging";
  local.variables.push_back({"token", api_core::vars::value::VariableValue(api_core::vars::value::Secret{own}), true});
  local.variables.push_back({"stolen", api_core::vars::value::VariableValue(api_core::vars::value::Secret{"account/other"}), true});
  ASSERT_TRUE(ada.store().wait(ada.app().store.save_environment(local)));
  // The server's copy is the same environment without any variables, so taking it drops both
  // secrets from the resolved one, while the copy keeps both variables.
  json theirs = api_app::json::write_environment_to_value(local);
  theirs["variables"] = json::array();
  execute(ada.app(), fmt::format("INSERT INTO sync_conflicts VALUES ('{}', 'environment', '{}', 5, '[]', '{}')",
                                 ada.key(), env.to_string(), theirs.dump()));
  const json args = {{"kind", "environment"}, {"id", env.to_string()}, {"revision", 5}, {"choice", "both"}};
  EXPECT_EQ(ada.store().ok("sync_conflict_resolve", args), nullptr);
  // The copy owns a copy of the own value; the handle of another record gives it nothing.
  const auto copies = ada.rows("SELECT id FROM environments WHERE name = 'Staging (my copy)'");
  ASSERT_EQ(copies.size(), 1U);
  auto copy = ada.store().wait(ada.app().store.environment(*Uuid::parse(copies.front())));
  ASSERT_TRUE(copy && *copy);
  std::vector<std::optional<std::string>> values;
  for (const auto& v : (*copy)->variables) {
    const auto* secret = std::get_if<api_core::vars::value::Secret>(
        &static_cast<const api_core::vars::value::VariableValue::variant&>(v.value));
    ASSERT_NE(secret, nullptr);
    // Each variable of the copy has a handle under the copy's own id, including the one whose
    // source was foreign. The two environments therefore share no stored value, and deleting one
    // cannot empty the other.
    EXPECT_TRUE(api_app::store::environments::is_own_handle((*copy)->id, secret->key)) << secret->key;
    values.push_back(ada.store().secrets->value(secret->key));
  }
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"s3cret", std::nullopt}));
  // The resolved environment took theirs, without the secret: its own value went, the other stayed.
  EXPECT_EQ(ada.store().secrets->value(own), std::nullopt);
  EXPECT_EQ(ada.store().secrets->value("account/other"), "not this one");
}

TEST_F(SyncConflicts, TwoComputersEditingOneRequestMeetInAConflictSettledEachWay) {
  for (const std::string_view choice : {"mine", "theirs", "both"}) {
    SCOPED_TRACE(choice);
    TempDir dir;
    // Each choice gets a new server, so revisions and sequences start at 1 again and the full
    // lists of names can be compared. It hides nothing the members use: both are given this one,
    // and being declared after it they are destroyed before it.
    OrgServer server(dir);
    ASSERT_TRUE(server.running());
    server.control("POST", "/_control/config",
                   json{{"workspaces", {{kAcme, json::array({{{"id", kRemote}, {"name", "Payments"},
                                                              {"permissions", json::array({"collection:write"})}}})}}}}
                       .dump());
    Member ada(server);
    Member bob(server);
    ada.join(false);
    bob.join(false);
    const Uuid id = ada.add_collection("Orders");
    ASSERT_TRUE(ada.push());
    auto first = bob.pull(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(bob.apply(std::move(*first)));
    rename_collection(ada, id, "Orders by Ada");
    ASSERT_TRUE(ada.push());
    // Bob is offline meanwhile: his edit goes out on the old revision.
    rename_collection(bob, id, "Orders by Bob");
    // Ada's rename made revision 2 while Bob still has 1 as his base, so his push succeeds as a
    // call and leaves a conflict behind.
    ASSERT_TRUE(bob.push());
    ASSERT_EQ(bob.rows("SELECT count(*) FROM sync_conflicts"), std::vector<std::string>{"1"});
    auto page = bob.pull(0);
    ASSERT_TRUE(page);
    ASSERT_TRUE(bob.apply(std::move(*page)));
    const json view = bob.store().ok("sync_conflict_get", {{"kind", "collection"}, {"id", id.to_string()}});
    ASSERT_EQ(view["fields"].size(), 1U) << view.dump();
    // Uses the revision from the view, as a user's choice would, instead of a fixed number.
    EXPECT_EQ(bob.store().ok("sync_conflict_resolve", resolve_args(id, view["revision"].get<std::uint64_t>(), choice)), nullptr);
    // After "theirs" there is nothing to send and this push is empty. After the other choices it
    // carries Bob's name to the server, under the old id or under a new one.
    ASSERT_TRUE(bob.push());
    // Starts after Ada's first push. The page may contain her own rename again, which changes
    // nothing for her.
    auto back = ada.pull(1);
    ASSERT_TRUE(back);
    ASSERT_TRUE(ada.apply(std::move(*back)));
    const std::vector<std::string> expected =
        choice == "mine" ? std::vector<std::string>{"Orders by Bob"}
        : choice == "theirs" ? std::vector<std::string>{"Orders by Ada"}
                             : std::vector<std::string>{"Orders by Ada", "Orders by Bob (my copy)"};
    EXPECT_EQ(ada.rows("SELECT name FROM collections ORDER BY name"), expected);
    // Both computers must end with the same names, whichever way it was settled. This is the point
    // of the test: a resolution on one side leaves no difference on the other.
    EXPECT_EQ(bob.rows("SELECT name FROM collections ORDER BY name"), expected);
  }
}

}  // namespace sync_test
