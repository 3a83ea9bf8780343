// Two organisations in one database: each sees and changes only its own rows through every
// operation, also when it asks by the other's ids, whether or not the database has row policies.

#include <gtest/gtest.h>

#include "../command/command_fixture.hpp"
#include "api_app/storage.hpp"
#include "pg_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace pg_test;
namespace storage = api_app::storage;
using nlohmann::json;

// Blocks the calling thread until the operation has run on the shared test runtime. Two results
// are nested: the outer one, unwrapped here, says whether the task ended with a value at all, and
// the inner one, handed back to the caller, is the storage operation's own success or error. That
// is why the tests still call value() or has_value() on what this returns.
template <class T>
T wait(api_runtime::Future<T> op) {
  auto r = command_test::runtime().block_on(std::move(op));
  if (!r) ADD_FAILURE() << "the task ended without a value: " << r.error().message;
  return std::move(*r);
}

// What one organisation stored.
struct Holdings {
  api_core::model::tree::Collection collection;
  // Kept whole, not just its id, because the isolation test compares the stored environment with
  // it field for field at the end.
  api_core::model::environment::Environment environment;
  Uuid history;
};

Holdings fill(const storage::Storage& facade, const std::string& name) {
  Holdings h;
  h.collection.id = Uuid::new_v4();
  h.collection.name = name;
  h.environment.id = Uuid::new_v4();
  h.environment.name = name;
  h.history = Uuid::new_v4();
  api_app::store::history::NewEntry entry;
  entry.id = h.history;
  entry.at = api_core::time::OffsetDateTime::now_utc();
  entry.exchange.request.url = "https://" + name + ".test/";
  EXPECT_TRUE(wait(storage::insert_collection(facade, h.collection)).has_value());
  EXPECT_TRUE(wait(storage::save_environment(facade, h.environment)).has_value());
  EXPECT_TRUE(wait(storage::set_setting(facade, "density", name)).has_value());
  EXPECT_TRUE(wait(storage::record_history(facade, entry, 100, 30)).has_value());
  return h;
}

// The parameter is handed to Database as its policies flag. With false the server filters nothing,
// so the storage's own statements have to keep the organisations apart; with true the same
// expectations must hold with the policies in force.
struct Isolation : ::testing::TestWithParam<bool> {};

TEST_P(Isolation, AnOrganisationNeverReachesAnothersRows) {
  SKIP_WITHOUT_POSTGRES();
  Database db(/*policies=*/GetParam());
  Tenant a;
  Tenant b;
  // Both organisations' accounts share one id, so only the organisation tells them apart.
  b.account = a.account;
  storage::Storage ours(db.storage(a));
  storage::Storage theirs(db.storage(b));
  const Holdings mine = fill(ours, "mine");
  const Holdings other = fill(theirs, "other");
  // Opened only after both fills, because a session receives just the notifications sent after its
  // LISTEN. The fills' own events are therefore not seen, and the check at the end covers the
  // attempts below.
  Listener listener(db);

  // Reads by the other's ids find nothing.
  EXPECT_FALSE(wait(storage::collection(ours, other.collection.id)).value().has_value());
  EXPECT_FALSE(wait(storage::collection_updated_at(ours, other.collection.id)).value().has_value());
  EXPECT_FALSE(wait(storage::environment(ours, other.environment.id)).value().has_value());
  EXPECT_FALSE(wait(storage::environment_revision(ours, other.environment.id)).value().has_value());
  EXPECT_FALSE(wait(storage::history_entry(ours, other.history)).value().has_value());
  // The other's entry serves as the page position here. An id that is not ours must give an empty
  // page and not fall back to the first page, which would hold our own entry.
  EXPECT_TRUE(wait(storage::history_page(ours, other.history, 10)).value().empty());
  // Lists hold only our own.
  auto collections = wait(storage::collection_list(ours)).value();
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].id, mine.collection.id);
  auto environments = wait(storage::environments(ours)).value();
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_EQ(environments[0].id, mine.environment.id);
  auto page = wait(storage::history_page(ours, std::nullopt, 10)).value();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].id, mine.history);
  EXPECT_EQ(wait(storage::setting(ours, "density")).value(), json("mine"));
  EXPECT_EQ(wait(storage::kept_settings(ours)).value()->value("density").value(), json("mine"));
  // The letter "e" occurs in both names and both URLs, so an unscoped search would match rows of
  // either side. The loop catches the other's collection by its name, and the count catches its
  // history entry as well.
  auto hits = wait(storage::search(ours, "e")).value();
  for (const auto& hit : hits) EXPECT_NE(hit.name, "other") << "a hit of the other organisation";
  EXPECT_EQ(hits.size(), 2u) << "our collection and our history entry";

  // Writes by the other's ids never change the other's rows.
  auto save = wait(storage::save_collection(ours, other.collection, 1));
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(save.error().message(), "Collection other does not exist.");
  // Deleting an id that our organisation does not hold is a successful call that answers false,
  // not an error.
  EXPECT_EQ(wait(storage::delete_collection(ours, other.collection.id)).value(), false);
  EXPECT_EQ(wait(storage::delete_environment(ours, other.environment.id)).value(), false);
  // These three succeed, since they work on our own rows. Both sides use the same account id and
  // the same "density" key, so a statement that left out the organisation would also hit the
  // other's history and setting, which are read again below.
  ASSERT_TRUE(wait(storage::clear_history(ours)).has_value());
  ASSERT_TRUE(wait(storage::trim_history(ours, 0, 0)).has_value());
  ASSERT_TRUE(wait(storage::set_setting(ours, "density", "changed")).has_value());

  // Our storage pointed at their workspace: nothing of theirs shows, nothing can be written.
  api_store::PgStorage intruder = db.storage(a, 2, false);
  // The workspace row exists, but under the other organisation. A lookup by workspace id alone
  // would accept it, so the organisation and the workspace have to be matched together.
  intruder.workspace = b.workspace;
  storage::Storage astray(intruder);
  EXPECT_TRUE(wait(storage::collection_list(astray)).value().empty());
  EXPECT_TRUE(wait(storage::environments(astray)).value().empty());
  EXPECT_FALSE(wait(storage::collection(astray, other.collection.id)).value().has_value());
  EXPECT_FALSE(wait(storage::environment(astray, other.environment.id)).value().has_value());
  EXPECT_TRUE(wait(storage::search(astray, "other")).value().empty());
  // Environments are keyed by organisation and id, so this id would not collide with the other's
  // row if it were written under ours. The workspace check is what must refuse it.
  auto written = wait(storage::save_environment(astray, other.environment));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "The workspace does not exist.");

  // The other organisation's rows are as they were.
  auto kept = wait(storage::collection(theirs, other.collection.id)).value();
  ASSERT_TRUE(kept.has_value());
  // The insert gave revision 1, and a save that got through would have raised it to 2.
  EXPECT_EQ(kept->revision, 1);
  EXPECT_EQ(wait(storage::environment(theirs, other.environment.id)).value(), other.environment);
  EXPECT_TRUE(wait(storage::history_entry(theirs, other.history)).value().has_value());
  EXPECT_EQ(wait(storage::setting(theirs, "density")).value(), json("other"));
  // Read as the superuser, so that row policies cannot hide extra rows. The two changes are the
  // collection insert and the environment save from the fill; the setting and the history entry
  // record none.
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM sync_changes WHERE organisation_id = $1",
                  {pg::uuid(b.organisation)}),
            2);
  // This also covers our own successful calls above: clearing and trimming history and changing a
  // setting must not notify either.
  EXPECT_TRUE(listener.quiet()) << "nothing was recorded";
}

// A collection id is unique only within an organisation: two organisations holding a collection
// of the same id each keep the revision row of every one of their saves, with their own document.
TEST_P(Isolation, TwoOrganisationsKeepTheRevisionsOfOneCollectionId) {
  SKIP_WITHOUT_POSTGRES();
  Database db(/*policies=*/GetParam());
  Tenant a;
  Tenant b;
  storage::Storage ours(db.storage(a));
  storage::Storage theirs(db.storage(b));
  api_core::model::tree::Collection shared;
  shared.id = Uuid::new_v4();
  // Both inserts use the same id and both must answer revision 1, so the second organisation is
  // not told that the collection exists already.
  for (auto* side : {&ours, &theirs}) {
    shared.name = side == &ours ? "mine" : "other";
    ASSERT_EQ(wait(storage::insert_collection(*side, shared)).value(), 1);
  }
  // The argument is the revision the save expects to replace, and the answer is the next one: 1
  // gives 2, then 2 gives 3. The sides take turns, so each revision number is written twice for
  // the same collection id, which is where a key without the workspace would lose the second row.
  for (std::int64_t revision = 1; revision < 3; ++revision) {
    for (auto* side : {&ours, &theirs}) {
      shared.name = fmt::format("{} {}", side == &ours ? "mine" : "other", revision + 1);
      ASSERT_EQ(wait(storage::save_collection(*side, shared, revision)).value(), revision + 1);
    }
  }
  for (const auto& [tenant, name] : {std::pair{a, "mine"}, std::pair{b, "other"}}) {
    SCOPED_TRACE(name);
    auto rows = run(db.admin(),
                    "SELECT clock, document ->> 'name', document ->> 'workspace' FROM collection_revisions"
                    " WHERE collection = $1 AND workspace_id = $2 ORDER BY clock",
                    {pg::uuid(shared.id), pg::uuid(tenant.workspace)});
    // Stops here on a wrong count, because the loop below reads rows 0 to 2 by index.
    ASSERT_EQ(rows.size(), 3);
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(rows.int8(row, 0).value_or(-1), row + 1);
      // Row 0 comes from the insert and bears the plain name, while the later rows bear their
      // revision: "mine", "mine 2", "mine 3".
      EXPECT_EQ(rows.text(row, 1).value_or(""), row == 0 ? std::string(name) : fmt::format("{} {}", name, row + 1));
      EXPECT_EQ(rows.text(row, 2).value_or(""), tenant.workspace.to_string());
    }
  }
  // Three revisions for each of two organisations. There is no filter, so a row filed under some
  // other workspace would show up here.
  EXPECT_EQ(count(db.admin(), "SELECT count(*) FROM collection_revisions"), 6);
}

// Bool() runs every test of the suite once with false and once with true, and the lambda turns the
// value into a readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(RowPolicies, Isolation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "with_policies" : "without_policies"; });

}  // namespace QUENLADE_FILE_ID
