// The storage facade over an organisation database: collections and environments, settings,
// history with its keyset pages and trim, the search scan, and a commit that fails.

#include <gtest/gtest.h>

#include "../command/command_fixture.hpp"
#include "api_app/storage.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace storage = api_app::storage;
using api_app::store::StoreError;
using api_core::time::OffsetDateTime;
using nlohmann::json;
namespace tree = api_core::model::tree;
namespace history = api_app::store::history;

// Unwraps the outer of two layers. A task that ends without a value is recorded as a test failure
// here, while the store's own result goes back to the caller, so a .value() or .error() after
// wait() concerns the store's answer.
template <class T>
T wait(api_runtime::Future<T> op) {
  auto r = command_test::runtime().block_on(std::move(op));
  if (!r) ADD_FAILURE() << "the task ended without a value: " << r.error().message;
  return std::move(*r);
}

// The id is random; a test that needs a known order among equal names overwrites it with
// numbered().
tree::Collection collection_named(std::string name) {
  tree::Collection c;
  c.id = Uuid::new_v4();
  c.name = std::move(name);
  c.origin = "device-1";
  return c;
}

api_core::model::environment::Environment environment_named(std::string name) {
  api_core::model::environment::Environment e;
  e.id = Uuid::new_v4();
  e.name = std::move(name);
  return e;
}

// Times are whole seconds turned into nanoseconds, so two entries given the same second tie
// exactly, which the ordering tests use. The entry has an error and a duration but no response;
// callers add a response, protocol or environment name where a test needs one.
history::NewEntry entry_at(Uuid id, std::int64_t unix_seconds, std::string url = "https://a.test/sent") {
  history::NewEntry e;
  e.id = id;
  e.at = OffsetDateTime::from_unix_nanos(unix_seconds * 1'000'000'000);
  e.exchange.request.url = std::move(url);
  e.duration_ms = 12;
  e.error = "it broke";
  return e;
}

// Zero-padding the last group to twelve digits makes ids sort as their numbers do: 2 becomes
// ...000000000002 and comes before 10 as ...000000000010. n must not be negative, since a sign
// would make the text no UUID and the result is dereferenced unchecked.
Uuid numbered(int n) { return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)); }

// Googletest builds a new fixture for each test, so no test sees another's rows. The optionals are
// filled in SetUp after the skip check, in order of dependence, and destruction runs in reverse:
// the facade goes first, then the storage, then the database beneath them.
struct Facade : ::testing::Test {
  void SetUp() override {
    SKIP_WITHOUT_POSTGRES();
    db.emplace();
    pg.emplace(db->storage(tenant));
    facade.emplace(*pg);
  }
  // A failure is already recorded here, so callers may ignore the result. The -1 matches no
  // revision a test expects.
  std::int64_t insert(const tree::Collection& c) {
    auto r = wait(storage::insert_collection(*facade, c));
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(-1);
  }
  // Entries are dated relative to the real time because recording and trimming take an age limit
  // in days; a fixed date would pass out of that limit as time goes on.
  std::int64_t now_seconds() { return OffsetDateTime::now_utc().unix_nanos() / 1'000'000'000; }

  Tenant tenant;
  std::optional<Database> db;
  std::optional<api_store::PgStorage> pg;
  std::optional<storage::Storage> facade;
};

TEST_F(Facade, CollectionsAreSavedUnderTheirRevisionAndDeletedOnesAreGone) {
  tree::Collection orders = collection_named("Orders");
  EXPECT_EQ(insert(orders), 1);
  auto read = wait(storage::collection(*facade, orders.id));
  // Two layers again: the first check is that the read did not fail, the second that a collection
  // was found.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->revision, 1);
  EXPECT_EQ((*read)->collection.name, "Orders");
  EXPECT_EQ((*read)->collection.workspace, tenant.workspace);

  orders.description = "All of them";
  auto saved = wait(storage::save_collection(*facade, orders, 1));
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, 2);
  // The save before moved the collection to revision 2, so naming revision 1 again is stale
  // although the document itself has not changed.
  auto stale = wait(storage::save_collection(*facade, orders, 1));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "Collection Orders was changed elsewhere. Reload it and try again.");
  EXPECT_EQ(stale.error().kind(), StoreError::Kind::Conflict);

  auto updated_at = wait(storage::collection_updated_at(*facade, orders.id));
  ASSERT_TRUE(updated_at && *updated_at);
  // The absolute value allows the stored stamp to lie on either side of this clock reading; the
  // tolerance is 60 seconds.
  const std::int64_t age = OffsetDateTime::now_utc().unix_nanos() - (*updated_at)->unix_nanos();
  EXPECT_LT(std::abs(age), std::int64_t{60'000'000'000});

  auto deleted = wait(storage::delete_collection(*facade, orders.id));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(wait(storage::collection(*facade, orders.id)).value().has_value());
  EXPECT_FALSE(wait(storage::collection_updated_at(*facade, orders.id)).value().has_value());
  EXPECT_TRUE(wait(storage::collection_list(*facade)).value().empty());
  // A save over a deleted collection is reported as missing, not as a conflict, even though its
  // row is still in the table.
  auto over_deleted = wait(storage::save_collection(*facade, orders, 3));
  ASSERT_FALSE(over_deleted.has_value());
  EXPECT_EQ(over_deleted.error().message(), "Collection Orders does not exist.");
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collections"), 1) << "the row stays, marked deleted";
}

TEST_F(Facade, EnvironmentsComeBackAfterADeletionWithTheirClockContinued) {
  auto dev = environment_named("Dev");
  // The clock runs through the whole life of the id: this save gives 1, the deletion takes 2, and
  // the save that brings the environment back gives 3 instead of starting again at 1.
  EXPECT_EQ(wait(storage::save_environment(*facade, dev)).value(), 1);
  EXPECT_EQ(wait(storage::environment(*facade, dev.id)).value(), dev);
  EXPECT_EQ(wait(storage::environment_revision(*facade, dev.id)).value(), 1);
  EXPECT_EQ(wait(storage::delete_environment(*facade, dev.id)).value(), true);
  EXPECT_FALSE(wait(storage::environment(*facade, dev.id)).value().has_value());
  EXPECT_FALSE(wait(storage::environment_revision(*facade, dev.id)).value().has_value());
  {
    // Opened after the real deletion, so that the notification of that one cannot reach it, and
    // closed with this block before the next save sends another.
    Listener listener(*db);
    EXPECT_EQ(wait(storage::delete_environment(*facade, dev.id)).value(), false);
    EXPECT_EQ(wait(storage::delete_environment(*facade, Uuid::new_v4())).value(), false);
    EXPECT_TRUE(listener.quiet()) << "a deletion of nothing notifies nothing";
  }
  // One change for the save and one for the deletion that found something; the two that returned
  // false added none.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_changes"), 2);
  // A save brings it back.
  EXPECT_EQ(wait(storage::save_environment(*facade, dev)).value(), 3);
  EXPECT_EQ(wait(storage::environment(*facade, dev.id)).value(), dev);

  // The guarded update: the revision must be the clock.
  dev.name = "Development";
  // The clock stands at 3, so 2 is stale. The message names the environment as the caller passed
  // it, Development, while the stored one is still called Dev.
  auto stale = wait(storage::update_environment(*facade, dev, 2));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "Environment Development was changed elsewhere. Reload it and try again.");
  EXPECT_EQ(wait(storage::update_environment(*facade, dev, 3)).value(), 4);
  // An environment that was never stored is reported as missing; revision 0 does not turn the
  // update into an insert.
  auto missing = wait(storage::update_environment(*facade, environment_named("Gone"), 0));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Environment Gone does not exist.");

  // Saved last but named to sort first, so the list below cannot pass by returning the order of
  // saving.
  auto prod = environment_named("Alpha");
  ASSERT_TRUE(wait(storage::save_environment(*facade, prod)).has_value());
  auto listed = wait(storage::environments(*facade)).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Alpha");
  EXPECT_EQ(listed[1].name, "Development");
}

TEST_F(Facade, TheCollectionListIsByNameThenIdWithTheStoredOrder) {
  // The three are inserted in the reverse of the expected listing. The two named Admin differ by
  // id, and the order values come out as 0, 9, 5, so sorting by order or by insertion would fail.
  // a2 never sets its order and lists as 0.
  tree::Collection b = collection_named("Billing");
  b.order = 5;
  tree::Collection a1 = collection_named("Admin");
  a1.id = numbered(2);
  a1.order = 9;
  tree::Collection a2 = collection_named("Admin");
  a2.id = numbered(1);
  for (const auto& c : {b, a1, a2}) insert(c);
  auto listed = wait(storage::collection_list(*facade)).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (api_app::store::collections::CollectionRow{numbered(1), "Admin", 0}));
  EXPECT_EQ(listed[1], (api_app::store::collections::CollectionRow{numbered(2), "Admin", 9}));
  EXPECT_EQ(listed[2].name, "Billing");
  EXPECT_EQ(listed[2].sort_order, 5);

  // A document without "order" lists as 0; one whose order is no integer fails the list.
  run(db->admin(), "UPDATE collections SET document = document - 'order' WHERE id = $1", {pg::uuid(numbered(2))});
  // Index 1 is still numbered(2): losing its order value does not move the row, because name and
  // id alone decide its place.
  EXPECT_EQ(wait(storage::collection_list(*facade)).value()[1].sort_order, 0);
  // The update before removed the key; jsonb_set adds it again, since it creates a missing key by
  // default. The new value is a JSON string, not a number.
  run(db->admin(), "UPDATE collections SET document = jsonb_set(document, '{order}', '\"soon\"') WHERE id = $1",
      {pg::uuid(numbered(2))});
  auto broken = wait(storage::collection_list(*facade));
  ASSERT_FALSE(broken.has_value());
  // The kind is Database, whereas a document that cannot be read as an environment gives Document
  // in the next test.
  EXPECT_EQ(broken.error().kind(), StoreError::Kind::Database);
  EXPECT_TRUE(broken.error().message().starts_with("The local database failed: ")) << broken.error().message();
}

TEST_F(Facade, StoredDocumentsThatDoNotReadAreDocumentFailures) {
  tree::Collection c = collection_named("Orders");
  insert(c);
  auto e = environment_named("Dev");
  ASSERT_TRUE(wait(storage::save_environment(*facade, e)).has_value());
  // Both documents are valid JSON, so the database accepts them and the failure comes at reading.
  // A format number of 99 is told apart as NewerFormat; an array in place of an object is a plain
  // Document failure.
  run(db->admin(), "UPDATE collections SET document = '{\"format\": 99}'");
  run(db->admin(), "UPDATE environments SET document = '[1]'");
  auto newer = wait(storage::collection(*facade, c.id));
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().kind(), StoreError::Kind::NewerFormat);
  auto env = wait(storage::environment(*facade, e.id));
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().kind(), StoreError::Kind::Document);
  EXPECT_FALSE(wait(storage::environments(*facade)).has_value()) << "one bad document fails the whole list";
}

TEST_F(Facade, SettingsAreTheAccountsInEveryWorkspace) {
  EXPECT_FALSE(wait(storage::setting(*facade, "active_environment")).value().has_value());
  const json value = "0b0f3a52-6b1a-4d4e-9d0c-3f1b2a7c8e90";
  ASSERT_TRUE(wait(storage::set_setting(*facade, "active_environment", value)).has_value());
  ASSERT_TRUE(wait(storage::set_setting(*facade, "density", "compact")).has_value());
  // The second write to the same key replaces a string with an object, so a setting may change its
  // JSON type.
  ASSERT_TRUE(wait(storage::set_setting(*facade, "density", {{"nested", json::array({1, 2})}})).has_value());

  // Differs from the fixture's tenant in the workspace alone, so finding the values through it
  // shows that the workspace plays no part in the lookup.
  Tenant elsewhere{tenant.organisation, Uuid::new_v4(), tenant.account};
  storage::Storage other(db->storage(elsewhere));
  EXPECT_EQ(wait(storage::setting(other, "active_environment")).value(), value);
  EXPECT_EQ(wait(storage::setting(other, "density")).value(), json({{"nested", json::array({1, 2})}}));
  auto kept = wait(storage::kept_settings(other)).value();
  EXPECT_EQ(kept->value("active_environment").value(), value);
  EXPECT_EQ(kept->value("density").value(), json({{"nested", json::array({1, 2})}}));
  // A key that was never set is a successful read of nothing, not an error.
  EXPECT_FALSE(kept->value("layout").value().has_value());
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM settings"), 2) << "an upsert, never a second row";

  // The counterpart: same organisation and workspace, another account, and nothing is found.
  Tenant colleague{tenant.organisation, tenant.workspace, Uuid::new_v4()};
  storage::Storage theirs(db->storage(colleague));
  EXPECT_FALSE(wait(storage::setting(theirs, "active_environment")).value().has_value());
}

TEST_F(Facade, HistoryKeepsWholeBodiesAndTrimsPerAccountWithTiesByGreaterId) {
  const std::int64_t now = now_seconds();
  // Dated ten seconds back, which makes it older than the two entries recorded below at five
  // seconds; the trim to one entry therefore drops it.
  history::NewEntry big = entry_at(numbered(1), now - 10);
  api_core::http::message::Response response;
  response.status = 201;
  // The inner parentheses pick the vector constructor that fills: two MiB of one byte. The request
  // body gets a different byte, so a mix-up of the two would show.
  response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(2 * 1024 * 1024, 'r')};
  big.exchange.request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(2 * 1024 * 1024, 'q')};
  big.exchange.response = response;
  big.environment_name = "Dev";
  big.outcome = history::Outcome::response;
  EXPECT_EQ(wait(storage::record_history(*facade, big, 100, 30)).value(), true);

  auto read = wait(storage::history_entry(*facade, big.id)).value();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->environment_name, "Dev");
  EXPECT_EQ(read->exchange.request.body, big.exchange.request.body) << "kept whole, not cut to 1 MiB";
  EXPECT_EQ(read->exchange.response, big.exchange.response);
  EXPECT_EQ(read->outcome, history::Outcome::response);
  ASSERT_TRUE(read->summary.has_value());
  // The summary takes its status from the recorded response, 201, and keeps the error text beside
  // it; one entry may have both.
  EXPECT_EQ(read->summary->status, 201);
  EXPECT_EQ(read->summary->duration_ms, 12u);
  EXPECT_EQ(read->summary->error, "it broke");
  EXPECT_EQ(read->at.unix_nanos(), big.at.unix_nanos());
  EXPECT_FALSE(wait(storage::history_entry(*facade, Uuid::new_v4())).value().has_value());

  // The same account in another workspace shares the history; another account does not.
  Tenant elsewhere{tenant.organisation, Uuid::new_v4(), tenant.account};
  storage::Storage other_workspace(db->storage(elsewhere));
  Tenant colleague{tenant.organisation, tenant.workspace, Uuid::new_v4()};
  storage::Storage theirs(db->storage(colleague));
  ASSERT_TRUE(wait(storage::record_history(other_workspace, entry_at(numbered(3), now - 5), 100, 30)).has_value());
  ASSERT_TRUE(wait(storage::record_history(other_workspace, entry_at(numbered(4), now - 5), 100, 30)).has_value());
  // The entry is 400 days old, so it is recorded with a limit of 3650 days; a limit of 30 would
  // already cover it. It has to survive until the age pass at the end.
  ASSERT_TRUE(wait(storage::record_history(theirs, entry_at(numbered(9), now - 400 * 86400), 100, 3650)).has_value());

  // A generous trim of a young history deletes nothing.
  ASSERT_TRUE(wait(storage::trim_history(*facade, 100000, 3650)).has_value());
  // Four rows: the big entry, numbers 3 and 4 from the other workspace, and the colleague's number
  // 9.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM command_history"), 4);
  // One entry kept: of the two newest at the same instant, the greater id survives, whatever
  // its workspace; the colleague's old entry stays.
  ASSERT_TRUE(wait(storage::trim_history(*facade, 1, 1)).has_value());
  // Sorted by id so that the two survivors have fixed places, 4 before 9.
  auto left = run(db->admin(), "SELECT id FROM command_history ORDER BY id");
  ASSERT_EQ(left.size(), 2);
  EXPECT_EQ(left.uuid(0, 0).value(), numbered(4));
  EXPECT_EQ(left.uuid(1, 0).value(), numbered(9));
  // The age pass.
  ASSERT_TRUE(wait(storage::trim_history(theirs, 100, 30)).has_value());
  // The colleague has one entry, far below the limit of 100, so the 30-day age limit is what
  // removed it.
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM command_history WHERE account_id = $1",
                  {pg::uuid(colleague.account)}),
            0);
}

TEST_F(Facade, HistoryPagesFollowTheKeysetAndClearTakesTheAccountsWholeHistory) {
  const std::int64_t now = now_seconds();
  // Ids 1..5, with 2 and 3 at the same instant.
  const std::int64_t ats[] = {now - 50, now - 40, now - 40, now - 30, now - 20};
  for (int n = 1; n <= 5; ++n) {
    history::NewEntry e = entry_at(numbered(n), ats[n - 1]);
    // The newest went over GraphQL, as the POST it went out as.
    if (n == 5) {
      e.protocol = "graphql";
      e.method = "POST";
    }
    ASSERT_TRUE(wait(storage::record_history(*facade, std::move(e), 100, 30)).has_value());
  }
  Tenant colleague{tenant.organisation, tenant.workspace, Uuid::new_v4()};
  storage::Storage theirs(db->storage(colleague));
  // Newer than all five entries of the fixture's account, so if accounts leaked into each other it
  // would head the first page.
  ASSERT_TRUE(wait(storage::record_history(theirs, entry_at(numbered(7), now), 100, 30)).has_value());

  auto ids = [](const std::vector<history::Summary>& page) {
    std::vector<Uuid> out;
    for (const auto& s : page) out.push_back(s.id);
    return out;
  };
  // before is the id of the last entry already seen, and the page continues after it, newest
  // first; without one the page starts at the newest entry.
  struct Case {
    const char* name;
    std::optional<Uuid> before;
    std::int64_t limit;
    std::vector<Uuid> expected;
  };
  const Case cases[] = {
      {"first page", std::nullopt, 2, {numbered(5), numbered(4)}},
      {"the greater id of a tie first", numbered(4), 2, {numbered(3), numbered(2)}},
      {"after the first of a tie", numbered(3), 10, {numbered(2), numbered(1)}},
      {"an id that does not exist", Uuid::new_v4(), 10, {}},
      {"another account's id", numbered(7), 10, {}},
      {"a limit of 0", std::nullopt, 0, {}},
  };
  // The order is 5, 4, 3, 2, 1, where 3 precedes 2 because a tie puts the greater id first. The
  // page after 3 must still begin with 2: a cursor that compared the time alone would skip it, as
  // both have the same instant. A cursor that is unknown or belongs to another account gives an
  // empty page, not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = wait(storage::history_page(*facade, c.before, c.limit));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(ids(*page), c.expected);
  }
  auto first = wait(storage::history_page(*facade, std::nullopt, 1)).value();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].url, "https://a.test/sent");
  // entry_at() records no response, so there is no status to show.
  EXPECT_EQ(first[0].status, std::nullopt);
  EXPECT_EQ(first[0].duration_ms, 12u);
  EXPECT_FALSE(first[0].session);
  EXPECT_EQ(first[0].method, "POST");
  EXPECT_EQ(first[0].protocol, std::optional<std::string>("graphql"));
  // The entry after 5 is 4, which set neither method nor protocol: it reads as GET with no
  // protocol.
  auto plain = wait(storage::history_page(*facade, numbered(5), 1)).value();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].method, "GET");
  EXPECT_EQ(plain[0].protocol, std::nullopt);
  auto posted = wait(storage::history_entry(*facade, numbered(5))).value();
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->summary->protocol, std::optional<std::string>("graphql"));
  EXPECT_EQ(posted->exchange.request.url, "https://a.test/sent");

  Tenant elsewhere{tenant.organisation, Uuid::new_v4(), tenant.account};
  storage::Storage other_workspace(db->storage(elsewhere));
  // Cleared through another workspace of the same account, although the entries were recorded in
  // the first; the colleague's single entry must remain.
  ASSERT_TRUE(wait(storage::clear_history(other_workspace)).has_value());
  EXPECT_TRUE(wait(storage::history_page(*facade, std::nullopt, 10)).value().empty());
  EXPECT_EQ(wait(storage::history_page(theirs, std::nullopt, 10)).value().size(), 1u);
}

TEST_F(Facade, TheSearchScansDocumentsAndTheAccountsHistory) {
  // The tree is built so that each hit has one cause: this request matches by its body alone, its
  // outer folder by name, and the collection by its script. The folder Deep matches nowhere and
  // must not appear merely because a request inside it does.
  tree::Collection c = collection_named("Shop");
  tree::Folder admin;
  admin.id = numbered(10);
  admin.name = "Orders admin";
  tree::Folder inner;
  inner.id = numbered(11);
  inner.name = "Deep";
  tree::RequestNode by_body;
  by_body.id = numbered(12);
  by_body.name = "Create";
  by_body.request.method = api_core::http::method::Method::post();
  by_body.request.url = "https://shop.test/new";
  by_body.request.body = api_core::http::body::Bytes{{'{', '"', 'O', 'R', 'D', 'E', 'R', 'S', '"', '}'}};
  // push_back copies, so each level must be complete before it is added to its parent: the request
  // into inner, inner into admin, admin into the collection.
  inner.requests.push_back(by_body);
  admin.folders.push_back(inner);
  c.folders.push_back(admin);
  tree::RequestNode top;
  top.id = numbered(13);
  // Holds RDERS after a letter that is not a plain O, so it must stay out of the results for
  // orders and turn up for the query with the umlaut.
  top.name = "List ÖRDERS";
  top.request.url = "https://shop.test/list";
  c.requests.push_back(top);
  c.pre_request_script = "orders.check()";
  insert(c);
  // A document that does not read is skipped.
  tree::Collection broken = collection_named("Broken orders");
  // Its name contains the search word, so its absence from the hits shows that an unreadable
  // document is passed over as a whole. In environments(), by contrast, one bad document fails the
  // call.
  insert(broken);
  run(db->admin(), "UPDATE collections SET document = '{\"format\": 99}' WHERE id = $1", {pg::uuid(broken.id)});
  const std::int64_t now = now_seconds();
  // The first entry is older than the second, and the hits list the second first. The third has no
  // match in its URL and stays out.
  ASSERT_TRUE(wait(storage::record_history(*facade, entry_at(numbered(1), now - 9, "https://x.test/orders/1"), 100, 30)));
  ASSERT_TRUE(wait(storage::record_history(*facade, entry_at(numbered(2), now - 1, "https://x.test/ORDERS/2"), 100, 30)));
  ASSERT_TRUE(wait(storage::record_history(*facade, entry_at(numbered(3), now, "https://x.test/none"), 100, 30)));

  auto hits = wait(storage::search(*facade, "orders"));
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  using api_app::store::search::HitKind;
  const std::string cid = c.id.to_string();
  // Hits come grouped: requests, folders, collections, then history. The path of a request ends at
  // the folder that holds it, while a folder's path ends with the folder itself. A history hit has
  // no collection id, name or path, and is known by its own id and URL.
  const std::vector<api_app::store::search::SearchHit> expected = {
      {HitKind::request, cid, numbered(12).to_string(), "Create", "POST", "https://shop.test/new", "Shop / Orders admin / Deep"},
      {HitKind::folder, cid, numbered(10).to_string(), "Orders admin", "", "", "Shop / Orders admin"},
      {HitKind::collection, cid, cid, "Shop", "", "", "Shop"},
      {HitKind::history, "", numbered(2).to_string(), "", "", "https://x.test/ORDERS/2", ""},
      {HitKind::history, "", numbered(1).to_string(), "", "", "https://x.test/orders/1", ""},
  };
  EXPECT_EQ(*hits, expected) << "ÖRDERS is not ORDERS";
  auto umlaut = wait(storage::search(*facade, "örders")).value();
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_EQ(umlaut[0].name, "List ÖRDERS") << "Unicode lower case";
}

TEST_F(Facade, FiftyHitsOfEachKindAtMostInNameOrder) {
  tree::Collection c = collection_named("Many");
  for (int n = 0; n < 60; ++n) {
    tree::RequestNode r;
    r.id = Uuid::new_v4();
    // Names are stored from 59 down to 00, the reverse of the expected order. The two-digit
    // padding makes text order equal number order.
    r.name = fmt::format("match {:02}", 59 - n);
    c.requests.push_back(r);
  }
  for (int n = 0; n < 3; ++n) {
    tree::Folder f;
    f.id = Uuid::new_v4();
    f.name = fmt::format("match folder {}", n);
    c.folders.push_back(f);
  }
  insert(c);
  auto hits = wait(storage::search(*facade, "match")).value();
  // Fifty of the sixty requests plus all three folders; the collection's own name does not match.
  // The limit applies per kind, after sorting: cutting first would keep the stored 59 to 10, and
  // the list would begin at "match 10" instead of "match 00".
  ASSERT_EQ(hits.size(), 53u);
  EXPECT_EQ(hits[0].name, "match 00");
  EXPECT_EQ(hits[49].name, "match 49");
  EXPECT_EQ(hits[50].kind, api_app::store::search::HitKind::folder);
}

TEST_F(Facade, ACommitThatFailsLeavesEverythingAsItWasAndNotifiesNothing) {
  // The database refuses the collection only when the transaction commits.
  run(db->admin(), "CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF NEW.name = 'Refused' THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NEW; END $$");
  // A deferred trigger fires at commit, so the statements of the save itself all succeed and the
  // failure arrives at the last step. PostgreSQL allows deferral for constraint triggers alone,
  // and those must be AFTER and FOR EACH ROW.
  run(db->admin(), "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT OR UPDATE ON collections "
                   "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_at_commit()");
  // With a single connection, the calls after a failed commit have to use the one it failed on; a
  // larger pool could hide a connection left in a bad state.
  api_store::PgStorage single = db->storage(tenant, 1);
  storage::Storage one(single);
  tree::Collection c = collection_named("Orders");
  ASSERT_EQ(wait(storage::insert_collection(one, c)).value(), 1);
  // Opened after the insert, so the first notification it may receive is that of the successful
  // save at the end.
  Listener listener(*db);

  // A copy with the same id, which leaves c with its accepted name for the last save.
  tree::Collection refused = c;
  refused.name = "Refused";
  auto failed = wait(storage::save_collection(one, refused, 1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "The local database failed: refused at commit.");
  // The insert path is refused in the same way, with an id that has no row yet.
  auto fresh = collection_named("Refused");
  EXPECT_FALSE(wait(storage::insert_collection(one, fresh)).has_value());
  EXPECT_TRUE(listener.quiet());
  // The head, the changes and the revisions still stand at the one insert: both refused
  // transactions gave their sequence numbers back.
  EXPECT_EQ(count(db->admin(), "SELECT max(sequence) FROM sync_heads"), 1);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM sync_changes"), 1);
  EXPECT_EQ(count(db->admin(), "SELECT count(*) FROM collection_revisions"), 1);
  auto kept = wait(storage::collection(one, c.id)).value();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->collection.name, "Orders");
  EXPECT_EQ(kept->revision, 1);
  // The pool's one connection goes on working.
  EXPECT_EQ(wait(storage::save_collection(one, c, 1)).value(), 2);
  // Sequence 2 follows directly on the insert's 1, so the two failed attempts left no gap.
  EXPECT_EQ(listener.next(), api_store::sync::notification(tenant.organisation, tenant.workspace, 2));
  // Still one connection opened in all: the pool kept it after the failures and did not replace
  // it.
  EXPECT_EQ(single.pool.opened(), 1u);
}

}  // namespace QUENLADE_FILE_ID
