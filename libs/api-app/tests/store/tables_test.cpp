// The table operations on a real store: collections with their search entries and outbox edits,
// environments, the search query, history rows and pages, cookies and certificates.

#include "store_fixture.hpp"

#include "api_app/store/cookies.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/search.hpp"

#include <sqlite3.h>

namespace store_test {
namespace QUENLADE_FILE_ID {

using api_app::store::Uuid;
using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
namespace search = api_app::store::search;
namespace history = api_app::store::history;
namespace cookies = api_app::store::cookies;
using api_core::time::OffsetDateTime;

// The value of a store operation that must succeed.
template <class T>
T get(api_runtime::Future<std::expected<T, StoreError>> op) {
  // The streamed error text is evaluated only when the check fails, so r.error() is not called on
  // a successful result.
  auto r = wait(std::move(op));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  // A void operation has no value to move out, so for it this branch is compiled away and the wait
  // and the check are all that is left.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Pads n to the twelve digits of the last group, so id_of(5) ends in 000000000005. Ids therefore
// sort as text in the order of their numbers, which the tie-break tests rely on, and the number
// can be read back from offset 24 of the text.
Uuid id_of(int n) {
  return *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

// The name goes on both the node and the request inside it, so the two agree in every tree built
// here.
RequestNode request(int n, std::string name, std::string url) {
  RequestNode r;
  r.id = id_of(n);
  r.name = std::move(name);
  r.request.name = r.name;
  r.request.url = std::move(url);
  return r;
}

// Builds Orders (1) holding folder Admin (2) and request Ping (6); Admin holds folder Deep (3) and
// request List (5), and Deep holds Purge (4). Each child is filled before it is pushed, because
// push_back copies it and a later change to the local would not reach the tree. Tests name these
// nodes by number.
Collection orders() {
  Collection c;
  c.id = id_of(1);
  c.name = "Orders";
  Folder f;
  f.id = id_of(2);
  f.name = "Admin";
  Folder sub;
  sub.id = id_of(3);
  sub.name = "Deep";
  sub.requests.push_back(request(4, "Purge", "https://x/purge"));
  f.folders.push_back(sub);
  f.requests.push_back(request(5, "List", "https://x/orders/{{id}}"));
  c.folders.push_back(f);
  c.requests.push_back(request(6, "Ping", "https://x/ping"));
  return c;
}

// Member order matters: path is built from dir and store is opened on path, so they must be
// declared in this order. Destruction runs the other way, so the store goes before its directory
// object does.
struct Opened {
  TempDir dir;
  fs::path path = dir.path / "quenlade.db";
  Store store = get(Store::open(path));
};

// The counterpart of get for an operation that must fail: it waits, checks that there is no value
// and hands the error back for its kind and text to be compared.
template <class T>
StoreError failure(api_runtime::Future<std::expected<T, StoreError>> op) {
  auto r = wait(std::move(op));
  EXPECT_FALSE(r.has_value());
  // On an unexpected success there is no error to read, so a busy error is returned instead. The
  // test is already marked failed and can go on without touching an absent error.
  return r ? StoreError::busy() : r.error();
}

// Makes the current workspace one that lives on a server.
void enter_server_workspace(Opened& o, int n) {
  // Workspace ids start above 900, apart from the node and entry ids the tests use.
  Uuid ws = id_of(900 + n);
  exec(o.path, fmt::format("INSERT INTO workspaces (id, name, server) VALUES ('{}', 'Team', 'https://s')",
                           ws.to_string()));
  o.store.enter(ws);
}

// The second argument of update_collection is the revision the caller believes is stored. An
// insert gives 1, an update from 1 gives 2, and the same update repeated with 1 is then stale.
TEST(Collections, StaleAndMissingUpdatesNameTheCollection) {
  Opened o;
  Collection c = orders();
  EXPECT_EQ(get(o.store.insert_collection(c)), 1);
  EXPECT_EQ(get(o.store.update_collection(c, 1)), 2);
  auto stored = get(o.store.collection(c.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, 2);
  // The document read back carries the revision of its row, as well as the field beside it.
  EXPECT_EQ(stored->collection.revision, 2u);

  auto stale = failure(o.store.update_collection(c, 1));
  EXPECT_EQ(stale.kind(), StoreError::Kind::Conflict);
  EXPECT_EQ(stale.message(), "Collection Orders was changed elsewhere. Reload it and try again.");
  // The refused update left the row at revision 2, so a conflict does not use up a number.
  EXPECT_EQ(get(o.store.collection(c.id))->revision, 2);

  EXPECT_TRUE(get(o.store.remove_collection(c.id)));
  // Revision 2 was the right one until the removal, so the error is about the missing row and not
  // about a stale revision.
  auto gone = failure(o.store.update_collection(c, 2));
  EXPECT_EQ(gone.kind(), StoreError::Kind::NotFound);
  EXPECT_EQ(gone.message(), "Collection Orders does not exist.");
  EXPECT_TRUE(rows(o.path, "SELECT id FROM search_entries").empty());
}

// The store refuses to write what its reader refuses: an import or an update whose folders nest
// deeper than 40 levels commits nothing.
TEST(Collections, FoldersDeeperThanTheReaderTakesAreNeverWritten) {
  // Adds a chain of folders beside Admin at the top level, so the folder named Level n sits n
  // folders deep and levels is the greatest depth of the tree once it passes 2.
  auto nested = [](int levels) {
    Collection c = orders();
    std::vector<Folder>* list = &c.folders;
    for (int level = 1; level <= levels; ++level) {
      Folder f;
      f.id = id_of(100 + level);
      f.name = fmt::format("Level {}", level);
      list->push_back(f);
      // The pointer is taken after push_back and from the element inside the tree, since f is a
      // local copy. It stays good because no folder is added again to a list the chain has already
      // passed through.
      list = &list->back().folders;
    }
    return c;
  };
  const std::string refused =
      "A stored document could not be read or written: folders nest deeper than 40 levels.";
  Opened o;
  // Orders already holds a folder two deep beside the chain.
  auto too_deep = failure(o.store.insert_collection(nested(41)));
  EXPECT_EQ(too_deep.kind(), StoreError::Kind::Document);
  EXPECT_EQ(too_deep.message(), refused);
  EXPECT_TRUE(rows(o.path, "SELECT id FROM collections").empty());
  EXPECT_TRUE(rows(o.path, "SELECT id FROM search_entries").empty());

  // Exactly 40 levels is accepted, which fixes the limit as inclusive. It also leaves a stored row
  // for the refused update below to be measured against.
  EXPECT_EQ(get(o.store.insert_collection(nested(40))), 1);
  auto deeper = failure(o.store.update_collection(nested(41), 1));
  EXPECT_EQ(deeper.message(), refused);
  auto stored = get(o.store.collection(id_of(1)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, 1);
  // The stored copy comes back with its revision set, so the expected tree needs the same value
  // before the two can be equal. A part of the 41 level update having been written would show up
  // here.
  Collection kept = nested(40);
  kept.revision = 1;
  EXPECT_EQ(stored->collection, kept);
}

// Both collections come from orders() and differ in id and name only, so the name decides: A is
// inserted second and listed first.
TEST(Collections, ListIsBySortOrderThenNameAndOtherWorkspacesAreApart) {
  Opened o;
  Collection a = orders();
  a.name = "B";
  Collection b = orders();
  b.id = id_of(50);
  b.name = "A";
  get(o.store.insert_collection(a));
  get(o.store.insert_collection(b));
  auto list = get(o.store.collections());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A");
  // Inserting an id that this workspace already holds is an error and not an overwrite.
  EXPECT_FALSE(failure(o.store.insert_collection(a)).message().empty());
  // The same id is free in another workspace: it is not found there, and inserting it starts again
  // at revision 1.
  o.store.enter(id_of(777));
  EXPECT_FALSE(get(o.store.collection(a.id)).has_value());
  EXPECT_EQ(get(o.store.insert_collection(a)), 1);
}

// No collection row is ever written here, only rows that refer to its id, so the removal has to
// report false and still clean up. The search row uses rowid 77 because index text is tied to its
// entry by that number, and both must go.
TEST(Collections, DeletingAMissingIdStillRemovesRunsAndEntries) {
  Opened o;
  std::string id = id_of(1).to_string();
  // The text holds four statements that share one argument: every {0} is the same collection id.
  exec(o.path, fmt::format(
                   "INSERT INTO runs (id, collection_id, name, status, started_at, iterations, planned) "
                   "VALUES ('r1', '{0}', 'run', 'passed', 1, 1, 1);"
                   "INSERT INTO perf_runs (id, collection_id, name, status, started_at, virtual_users, "
                   "ramp_up_ms, duration_ms, thresholds) VALUES ('p1', '{0}', 'perf', 'passed', 1, 1, 1, 1, '[]');"
                   "INSERT INTO search_entries (id, kind, collection_id, node_id, method, path) "
                   "VALUES (77, 'request', '{0}', 'n', '', '');"
                   "INSERT INTO search (rowid, name, url, body, scripts) VALUES (77, 'x', '', '', '');",
                   id));
  EXPECT_FALSE(get(o.store.remove_collection(id_of(1))));
  EXPECT_TRUE(rows(o.path, "SELECT id FROM runs").empty());
  EXPECT_TRUE(rows(o.path, "SELECT id FROM perf_runs").empty());
  EXPECT_TRUE(rows(o.path, "SELECT id FROM search_entries").empty());
  EXPECT_TRUE(rows(o.path, "SELECT rowid FROM search").empty());
}

TEST(Outbox, QueuesOnlyInAServerWorkspaceAndNeverForGlobals) {
  Opened o;
  Collection c = orders();
  get(o.store.insert_collection(c));
  // The first insert happens in the workspace the store opens with, which has no server, so
  // nothing waits to be sent.
  EXPECT_TRUE(rows(o.path, "SELECT id FROM sync_outbox").empty());

  // The same collection can be inserted again because ids are kept per workspace, and it starts
  // here at revision 1, which the update below passes.
  enter_server_workspace(o, 1);
  get(o.store.insert_collection(c));
  // The write's notification lets the next wait return at once.
  runtime().block_on(o.store.changes());
  get(o.store.update_collection(c, 1));  // the waiting row is not queued twice
  // One row stands for both the insert and the update, and its base is still the 0 that the insert
  // gave it, not the 1 the update started from.
  EXPECT_EQ(rows(o.path, "SELECT kind, id, base FROM sync_outbox"),
            std::vector<std::string>{"collection|" + c.id.to_string() + "|0"});

  api_core::model::environment::Environment globals;
  // Globals are told apart by this fixed id. Save, update and delete are all tried, since each is
  // a separate way to reach the outbox.
  globals.id = *Uuid::parse(api_app::store::GLOBALS_ID);
  globals.name = "Globals";
  get(o.store.save_environment(globals));
  get(o.store.update_environment(globals, 1));
  get(o.store.delete_environment(globals.id));
  EXPECT_EQ(rows(o.path, "SELECT kind FROM sync_outbox WHERE kind = 'environment'").size(), 0u);

  // An ordinary environment in the same workspace does queue a row, which shows that the zero
  // above comes from the globals rule and not from environments being left out.
  api_core::model::environment::Environment staging;
  staging.id = id_of(60);
  staging.name = "Staging";
  get(o.store.save_environment(staging));
  EXPECT_EQ(rows(o.path, "SELECT kind FROM sync_outbox WHERE kind = 'environment'").size(), 1u);
}

// Drives the index upkeep directly on a connection of its own, beside the open store, so that its
// writes can be counted. The store is declared first because the connection needs its path, and
// key is the nil workspace in text form.
struct IndexFixture : ::testing::Test {
  Opened o;
  api_sql::Connection c = connection(o.path);
  std::string key = std::string(api_app::store::NIL_ID);

  // The changes the upkeep made on this connection.
  int index(const Collection& collection) {
    // SQLite keeps this running total per connection, so the difference taken after the commit
    // holds the upkeep's own changes and none made through the store or by exec.
    int before = sqlite3_total_changes(c.handle());
    auto tx = api_sql::Transaction::begin(c);
    EXPECT_TRUE(tx.has_value());
    auto r = search::index_collection(*tx, key, collection);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    EXPECT_TRUE(tx->commit().has_value());
    return sqlite3_total_changes(c.handle()) - before;
  }
  std::vector<std::string> entries() {
    // The id is part of each row's text, so a row that was deleted and written again compares as
    // different even when the rest of it is the same.
    return rows(c, "SELECT id, kind, node_id, path FROM search_entries ORDER BY id");
  }
};

TEST_F(IndexFixture, UnchangedSaveWritesNothingAndRenameReplacesOneEntry) {
  Collection col = orders();
  EXPECT_GT(index(col), 0);
  // Reading by id shows the order of the walk: the collection, then for each level its folders
  // with all they hold, then its requests. A path lists the names above a node joined by " / " and
  // leaves out the node's own name, so the collection's is empty.
  EXPECT_EQ(rows(c, "SELECT kind, node_id, path FROM search_entries ORDER BY id"),
            (std::vector<std::string>{
                "collection|" + id_of(1).to_string() + "|",
                "folder|" + id_of(2).to_string() + "|Orders",
                "folder|" + id_of(3).to_string() + "|Orders / Admin",
                "request|" + id_of(4).to_string() + "|Orders / Admin / Deep",
                "request|" + id_of(5).to_string() + "|Orders / Admin",
                "request|" + id_of(6).to_string() + "|Orders",
            }));
  auto before = entries();
  // Indexing the same tree again must not touch a row, or every save would rewrite the index of
  // the whole collection.
  EXPECT_EQ(index(col), 0);

  // Admin is folder 2 with entry id 2 of 6. The rename changes its indexed text, so its entry is
  // replaced and lands at the end, while 3, 4 and 5 below it only get a new path.
  col.folders[0].name = "Staff";
  index(col);
  auto after = entries();
  ASSERT_EQ(after.size(), before.size());
  // The folder's entry is new; everything below keeps its id with a new path.
  EXPECT_EQ(after.back().substr(after.back().find('|') + 1),
            "folder|" + id_of(2).to_string() + "|Orders");
  EXPECT_EQ(rows(c, "SELECT path FROM search_entries WHERE node_id = '" + id_of(4).to_string() + "'"),
            std::vector<std::string>{"Orders / Staff / Deep"});
  // Counts the rows that are identical with their ids. Folder 2 has the same path as before but a
  // new id, and nodes 3, 4 and 5 have a new path, so of six rows two are left.
  int unchanged = 0;
  for (const auto& row : before) unchanged += std::count(after.begin(), after.end(), row);
  EXPECT_EQ(unchanged, 2);  // the collection and the top-level request

  // Taking Ping out of the tree must remove both its entry and its text row. The count of text
  // rows goes from 6 to 5, in step with the entries.
  col.requests.clear();
  index(col);
  EXPECT_TRUE(rows(c, "SELECT id FROM search_entries WHERE node_id = '" + id_of(6).to_string() + "'").empty());
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search").front(), std::to_string(after.size() - 1));
}

// The copied row has the same node and digest as the first, so it looks unchanged to a comparison
// by content. The upkeep still has to settle on one entry per node and drop the text row of the
// other.
TEST_F(IndexFixture, DuplicateRowsOfOneNodeAreRemovedNotKept) {
  Collection col;
  col.id = id_of(1);
  col.name = "Empty";
  index(col);
  EXPECT_EQ(entries().size(), 1u);
  // An older build left a second row for the same node.
  exec(o.path, "INSERT INTO search_entries (kind, collection_id, node_id, method, path, digest) "
               "SELECT kind, collection_id, node_id, method, path, digest FROM search_entries;"
               "INSERT INTO search (rowid, name, url, body, scripts) SELECT max(id), 'Empty', '', '', '' FROM search_entries;");
  ASSERT_EQ(entries().size(), 2u);
  index(col);
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search").front(), "1");
}

TEST_F(IndexFixture, BodiesAreIndexedUpToTheirFirst65536Bytes) {
  Collection col = orders();
  // The body is one repeated ASCII letter, so length(), which counts characters in text, gives the
  // number of bytes. 100000 of them must come back as 65536.
  std::vector<std::uint8_t> big(100000, 'b');
  col.requests[0].request.body = api_core::http::body::Bytes{big};
  index(col);
  EXPECT_EQ(rows(c, "SELECT max(length(body)) FROM search").front(), "65536");
}

TEST(SipHash, MatchesPythonBytesHashWithSeedZero) {
  // PYTHONHASHSEED=0 python3 -c "print(hash(b'...') & 0xffffffffffffffff)" (siphash13, keys 0).
  struct Case {
    // Held as std::string because the data may contain zero bytes and bytes above 127; the span
    // below takes its length from size() and not from a terminator.
    std::string bytes;
    std::uint64_t hash;
  };
  std::string fifteen;
  // Bytes 0 to 14. The hash reads eight bytes at a time, so 15 gives one full word and the longest
  // possible tail, while "abcdefgh" gives a full word and no tail. The leading zero byte is why
  // the string is built in a loop.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  const Case cases[] = {
      {"a", 4644417185603328019ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"hello world, this is siphash", 5423525549321838369ULL},
      {fifteen, 17514137373579004394ULL},
      {"request\xffGet users\xffGET\xffhttps://x\xff\xff\xff", 5687524915607511581ULL},
  };
  for (const auto& k : cases) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(k.bytes.data()), k.bytes.size());
    EXPECT_EQ(search::siphash13(bytes), k.hash) << k.bytes;
  }
  // The digest equals the hash of the last case above: kind, name, method, url and then the two
  // empty texts, with a 0xff byte after each. That byte does not occur in UTF-8, so text cannot
  // shift from one field into the next and give the same input.
  search::Entry e{"n", "Get users", "GET", "https://x", "", "", "p", "request"};
  EXPECT_EQ(static_cast<std::uint64_t>(e.digest()), 5687524915607511581ULL);
  // Path and node id are outside the digest. That is what lets a node under a renamed folder keep
  // its entry and have just its path updated.
  e.path = "moved";
  e.node_id = "other";
  EXPECT_EQ(static_cast<std::uint64_t>(e.digest()), 5687524915607511581ULL);
}

struct SearchFixture : ::testing::Test {
  Opened o;
  // Gives each hit as kind:name followed directly by the url, with nothing between them: request
  // a_b at u1 reads "request:a_bu1".
  std::vector<std::string> found(std::string query) {
    std::vector<std::string> out;
    for (const auto& h : get(o.store.search(query)))
      out.push_back(std::string(search::hit_kind_name(h.kind)) + ":" + h.name + h.url);
    return out;
  }
};

// The names come in pairs that a pattern match would confuse: as wildcards, _ in "a_" would also
// find axb and % in "5%" would also find 55. A query of two characters is too short for a trigram
// lookup, so it takes another route, where these signs must be taken literally.
TEST_F(SearchFixture, ShortQueriesAreLiteralAndPhrasesKeepQuotes) {
  Collection col;
  col.id = id_of(1);
  col.name = "C";
  col.requests.push_back(request(10, "a_b", "u1"));
  col.requests.push_back(request(11, "axb", "u2"));
  col.requests.push_back(request(12, "5%", "u3"));
  col.requests.push_back(request(13, "55", "u4"));
  col.requests.push_back(request(14, "say \"hi\" now", "u5"));
  col.requests.push_back(request(15, "List", "https://x/orders/{{id}}"));
  get(o.store.insert_collection(col));
  struct Case {
    const char* query;
    std::vector<std::string> hits;
  };
  // The quotes in "hi" are part of the text looked for and must survive being put inside a quoted
  // phrase. The url case shows that slashes and braces match as they are, and a query of spaces
  // gives no hits instead of everything.
  const Case cases[] = {
      {"a_", {"request:a_bu1"}},
      {"5%", {"request:5%u3"}},
      {"\"hi\"", {"request:say \"hi\" nowu5"}},
      {"ers/{", {"request:Listhttps://x/orders/{{id}}"}},
      {"  ", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(found(k.query), k.hits) << k.query;
}

TEST_F(SearchFixture, FiftyPerKindInKindOrderWithHistoryNewestFirst) {
  Collection col;
  col.id = id_of(1);
  col.name = "Zcoll";
  // Sixty matching requests, ten more than a kind may return, so match50 to match59 must be cut
  // without taking places from the other kinds.
  for (int i = 0; i < 60; ++i) col.requests.push_back(request(100 + i, fmt::format("match{}", i), "u"));
  Folder f;
  f.id = id_of(2);
  f.name = "match folder";
  col.folders.push_back(f);
  // The collection's own name has to match as well, or there would be no collection hit to check
  // the order with.
  col.name = "match coll";
  get(o.store.insert_collection(col));
  for (int i = 0; i < 2; ++i) {
    history::NewEntry e;
    e.id = id_of(500 + i);
    e.at = OffsetDateTime::from_unix_nanos(i);
    e.exchange.request.url = fmt::format("https://match/{}", i);
    get(o.store.insert_history(e));
  }
  auto hits = get(o.store.search("match"));
  // 50 requests, one folder, one collection and two history rows. The cap is per kind: a cap of 50
  // over the whole list would have left requests alone. This is an ASSERT because the lines below
  // index into hits.
  ASSERT_EQ(hits.size(), 50u + 1 + 1 + 2);
  EXPECT_EQ(hits[0].name, "match0");
  EXPECT_EQ(hits[49].name, "match49");
  EXPECT_EQ(hits[50].kind, search::HitKind::folder);
  EXPECT_EQ(hits[51].kind, search::HitKind::collection);
  // The entry written second comes first: history runs newest to oldest, while requests keep the
  // order they were added in.
  EXPECT_EQ(hits[52].url, "https://match/1");
  EXPECT_EQ(hits[53].url, "https://match/0");
  // A history hit uses the same shape as the others: node_id holds the entry's id, and
  // collection_id, name and path are present but empty.
  EXPECT_EQ(search::hit_to_value(hits[52]).dump(),
            R"({"kind":"history","collection_id":"","node_id":")" + id_of(501).to_string() +
                R"(","name":"","method":"GET","url":"https://match/1","path":""})");
}

// A renamed folder that was the newest entry of the index is written again under the id it had:
// a search after it finds the new name, not the one the last search saw.
TEST_F(SearchFixture, ARenamedNewestFolderIsFoundByItsNewName) {
  Collection col;
  col.id = id_of(1);
  col.name = "Shop";
  Folder f;
  f.id = id_of(2);
  f.name = "Draft folder";
  col.folders.push_back(f);
  get(o.store.insert_collection(col));
  // This search has to run before the rename, since the case under test is a later search being
  // affected by what an earlier one read.
  EXPECT_EQ(found("Draft"), std::vector<std::string>{"folder:Draft folder"});
  col.folders[0].name = "Orders folder";
  get(o.store.update_collection(col, 1));
  EXPECT_EQ(found("Orders"), std::vector<std::string>{"folder:Orders folder"});
  // The old name must be gone too, so the text row was replaced and not just added to.
  EXPECT_TRUE(found("Draft").empty());
}

TEST_F(SearchFixture, AQueryMostOfTheHistoryMatchesKeepsItsNewestFifty) {
  Collection col;
  col.id = id_of(1);
  col.name = "C";
  col.requests.push_back(request(10, "Listing", "https://shop/items"));
  get(o.store.insert_collection(col));
  for (int i = 0; i < 120; ++i) {
    history::NewEntry e;
    e.id = id_of(500 + i);
    e.at = OffsetDateTime::from_unix_nanos(i);
    // Even and odd entries get different words in the url, so one query can match all 120 rows and
    // another exactly half of them.
    e.exchange.request.url = fmt::format("https://shop/{}/{}", i % 2 == 0 ? "even" : "odd", i);
    get(o.store.insert_history(e));
  }
  struct Case {
    const char* query;
    std::size_t requests;
    int newest;
    int step;
  };
  const Case cases[] = {{"https://shop", 1, 119, 1}, {"shop/even", 0, 118, 2}};
  for (const auto& k : cases) {
    auto hits = get(o.store.search(k.query));
    ASSERT_EQ(hits.size(), k.requests + 50) << k.query;
    if (k.requests) {
      EXPECT_EQ(hits[0].kind, search::HitKind::request);
    }
    for (std::size_t i = 0; i < 50; ++i) {
      // For "shop/even" and i = 49 this is 118 - 49 * 2 = 20, so the even rows 0 to 18 fall
      // outside the fifty.
      const int n = k.newest - static_cast<int>(i) * k.step;
      const std::string url = fmt::format("https://shop/{}/{}", n % 2 == 0 ? "even" : "odd", n);
      EXPECT_EQ(hits[k.requests + i].url, url) << k.query << " " << i;
    }
  }
}

// Terms that match little, nothing, or more rows than the one-pass search holds (so that it takes
// the plan that stops the history early) give the same hits in the same order as numbering every
// match of each kind and keeping its first fifty.
TEST_F(SearchFixture, EveryPlanGivesTheHitsOfNumberingEveryMatch) {
  Collection col;
  col.id = id_of(1);
  col.name = "wide coll";
  for (int i = 0; i < 70; ++i)
    col.requests.push_back(request(100 + i, fmt::format("item{}", i), fmt::format("https://wide/r/{}", i)));
  Folder f;
  f.id = id_of(2);
  f.name = "wide folder";
  col.folders.push_back(f);
  get(o.store.insert_collection(col));
  // One entry goes in through the store so that the bulk insert below can copy a valid document
  // and workspace from it, which the store must be able to read back.
  history::NewEntry first;
  first.id = id_of(500);
  first.exchange.request.url = "https://wide/often/0";
  get(o.store.insert_history(first));
  // More than the one-pass search's 4096 rows, written in one statement to keep the test quick.
  exec(o.path,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4300)\n"
       "INSERT INTO history (id, at, method, url, duration_ms, document, workspace)\n"
       "SELECT printf('00000000-0000-4000-9000-%012d', i), i, 'GET',\n"
       "printf('https://wide/%s/%d', CASE WHEN i % 1000 = 7 THEN 'seldom' ELSE 'often' END, i), 1, h.document,\n"
       "h.workspace FROM n, (SELECT document, workspace FROM history LIMIT 1) h");
  // And more requests than it holds, straight into the index: a term every one of them holds but
  // no folder or collection does.
  exec(o.path,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4200)\n"
       "INSERT INTO search_entries (kind, collection_id, node_id, method, path, digest, workspace)\n"
       "SELECT 'request', e.collection_id, printf('00000000-0000-4000-a000-%012d', i), 'GET', 'wide coll', 0,\n"
       "e.workspace FROM n, (SELECT collection_id, workspace FROM search_entries WHERE kind = 'collection') e;\n"
       "INSERT INTO search (rowid, name, url, body, scripts) SELECT id, 'bulk ' || node_id,\n"
       "'https://bulk/' || id, '', '' FROM search_entries WHERE node_id LIKE '00000000-0000-4000-a000-%'");
  // The plain form of the search, used as the reference: it numbers the matches of each kind,
  // history by falling id and the others by rising id, keeps places 1 to 50 and sorts by kind and
  // then place. The term is pasted into a quoted phrase, so a term used here must not contain a
  // quote.
  auto numbered = [&](const std::string& term) {
    return rows(o.path,
                "SELECT e.kind, e.collection_id, e.node_id, s.name, e.method, s.url, e.path FROM (\n"
                "SELECT e.id, ROW_NUMBER() OVER (PARTITION BY e.kind ORDER BY CASE e.kind WHEN 'history' THEN -e.id\n"
                "ELSE e.id END) AS place FROM search s JOIN search_entries e ON e.id = s.rowid\n"
                "WHERE search MATCH '\"" + term + "\"') k JOIN search_entries e ON e.id = k.id\n"
                "JOIN search s ON s.rowid = k.id WHERE k.place <= 50\n"
                "ORDER BY CASE e.kind WHEN 'request' THEN 0 WHEN 'folder' THEN 1 WHEN 'collection' THEN 2 ELSE 3 END,\n"
                "k.place");
  };
  struct Case {
    const char* term;
    std::size_t hits;
  };
  // "item6" finds item6 and item60 to item69, which is 11, and "wide/r/4" finds 4 and 40 to 49 in
  // the same way. "seldom" is on rows 7, 1007, 2007, 3007 and 4007. The 4300 history rows and 4200
  // bulk requests each exceed the 4096 named above.
  const Case cases[] = {
      {"item6", 11},             // requests alone, few
      {"seldom", 5},             // history alone, few
      {"often", 50},             // history alone, more than the one pass holds
      {"wide", 50 + 1 + 1 + 50}, // every kind, more than the one pass holds
      {"wide/r/4", 11},          // requests among many history rows of the same trigrams
      {"bulk", 50},              // requests alone, more than the one pass holds
      {"https://", 50 + 50},     // requests and history, many of each, no folder or collection
      {"absent-term", 0},
  };
  for (const auto& k : cases) {
    std::vector<std::string> got;
    for (const auto& h : get(o.store.search(k.term)))
      got.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", search::hit_kind_name(h.kind), h.collection_id, h.node_id,
                                h.name, h.method, h.url, h.path));
    // The count is checked against a fixed number as well, so the search and the reference query
    // cannot agree by both returning too little.
    EXPECT_EQ(got.size(), k.hits) << k.term;
    EXPECT_EQ(got, numbered(k.term)) << k.term;
  }
}

// save_environment takes no revision and overwrites, counting 1 and then 2, while
// update_environment needs the current one. Passing 2 works once and moves the row to 3, so
// passing 2 again is stale.
TEST(Environments, RevisionsAndGuardedUpdateTexts) {
  Opened o;
  api_core::model::environment::Environment env;
  env.id = id_of(60);
  env.name = "Staging";
  EXPECT_EQ(get(o.store.save_environment(env)), 1);
  env.name = "Stage";
  EXPECT_EQ(get(o.store.save_environment(env)), 2);
  EXPECT_EQ(get(o.store.environment(env.id))->name, "Stage");
  EXPECT_EQ(get(o.store.environment_revision(env.id)), std::optional<std::int64_t>(2));
  EXPECT_EQ(get(o.store.update_environment(env, 2)), 3);
  auto stale = failure(o.store.update_environment(env, 2));
  EXPECT_EQ(stale.message(), "Environment Stage was changed elsewhere. Reload it and try again.");
  EXPECT_TRUE(get(o.store.delete_environment(env.id)));
  // Deleting what is already gone is reported as false and is not an error.
  EXPECT_FALSE(get(o.store.delete_environment(env.id)));
  auto gone = failure(o.store.update_environment(env, 3));
  EXPECT_EQ(gone.message(), "Environment Stage does not exist.");
  // Two environments with the same name, saved with id 62 before 61. The list gives 61 first, so
  // equal names are ordered by id and not by when they were saved.
  api_core::model::environment::Environment twin = env;
  twin.id = id_of(61);
  env.id = id_of(62);
  get(o.store.save_environment(env));
  get(o.store.save_environment(twin));
  auto all = get(o.store.environment_documents());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, id_of(61));
}

// A minimal history entry whose time is given in nanoseconds since the Unix epoch. Small values
// such as 10 are therefore far in the past, and a test that trims by age has to start from the
// present time.
history::NewEntry entry(int n, std::int64_t at) {
  history::NewEntry e;
  e.id = id_of(n);
  e.at = OffsetDateTime::from_unix_nanos(at);
  e.exchange.request.url = "https://x";
  return e;
}

// Covers a different reduction in each part: the request's 2 MiB are cut to 1 MiB, the spooled
// response becomes its two preview bytes, and the upload in the authored request keeps its file
// name but loses its content.
TEST(History, BodiesAreReducedBeforeTheyAreKept) {
  Opened o;
  namespace b = api_core::http::body;
  history::NewEntry e = entry(1, 10);
  e.exchange.request.body = b::Bytes{std::vector<std::uint8_t>(2 * 1048576, 'x')};
  api_core::http::message::Response response;
  response.status = 200;
  response.body = b::Spool{"/tmp/spool/abc", 5000, {'p', 'r'}};
  e.exchange.response = response;
  api_core::model::exchange::AuthoredRequest authored;
  authored.request.body = b::Multipart{{{"f", b::PartValue(b::Upload{"a.bin", {1, 2, 3}})}}};
  e.exchange.authored = authored;
  get(o.store.insert_history(e));

  auto read = get(o.store.history_entry(e.id));
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<b::Bytes>(read->exchange.request.body).bytes.size(), 1048576u);
  EXPECT_EQ(std::get<b::Bytes>(read->exchange.response->body).bytes, (std::vector<std::uint8_t>{'p', 'r'}));
  EXPECT_EQ(read->exchange.authored->request.body,
            b::Body(b::Multipart{{{"f", b::PartValue(b::Upload{"a.bin", {}})}}}));
  EXPECT_EQ(read->summary->status, std::optional<std::uint16_t>(200));
  // instr gives 0 when the text does not occur, so the path of the spool file did not reach the
  // stored document.
  EXPECT_EQ(rows(o.path, "SELECT instr(document, 'spool') FROM history").front(), "0");
  o.store.enter(id_of(777));
  EXPECT_FALSE(get(o.store.history_entry(e.id)).has_value());
}

// trim_history takes the number of entries to keep and then the age limit in days, and acts on the
// current workspace. Trimming to 1 in the nil workspace leaves entry 2 of the tied pair and does
// not touch entry 3.
TEST(History, TrimKeepsTiesByTheGreaterIdAndStaysInItsWorkspace) {
  Opened o;
  std::int64_t now = OffsetDateTime::now_utc().unix_nanos();
  get(o.store.insert_history(entry(1, now)));
  get(o.store.insert_history(entry(2, now)));
  o.store.enter(id_of(777));
  get(o.store.insert_history(entry(3, now)));
  get(o.store.trim_history(100000, 3650));
  o.store.enter(Uuid::nil());
  get(o.store.trim_history(1, 3650));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history ORDER BY id"),
            (std::vector<std::string>{id_of(2).to_string(), id_of(3).to_string()}));
  // Now every row is older than a day, and a limit of 100 entries cannot be what removes one.
  // Entry 2 goes by age; entry 3 is just as old but belongs to the other workspace.
  exec(o.path, "UPDATE history SET at = 0");
  get(o.store.trim_history(100, 1));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history"), std::vector<std::string>{id_of(3).to_string()});
}

// The entry and the trim in one transaction: the trim keeps the newest, ties by the greater id,
// and one that fails is undone alone while the entry still commits.
TEST(History, RecordingTrimsInTheSameCommitAndATrimFailureKeepsTheEntry) {
  Opened o;
  std::int64_t now = OffsetDateTime::now_utc().unix_nanos();
  get(o.store.insert_history(entry(1, now)));
  get(o.store.insert_history(entry(2, now - 1)));
  // Entry 2 is one nanosecond older than the other two, so with a limit of 2 it is the one to go
  // although it is not the one written first.
  EXPECT_TRUE(get(o.store.record_history(entry(3, now), 2, 3650)));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history ORDER BY id"),
            (std::vector<std::string>{id_of(1).to_string(), id_of(3).to_string()}));
  EXPECT_EQ(rows(o.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"2"});

  // The trigger makes any delete from history fail, and so the trim, without getting in the way of
  // the insert.
  exec(o.path,
       "CREATE TRIGGER refuse BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'locked'); END");
  // False says that the trim failed, not that the entry was lost: 4 is stored, and 1 and 3 are
  // still there in spite of the limit of 1.
  EXPECT_FALSE(get(o.store.record_history(entry(4, now + 1), 1, 3650)));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history ORDER BY id"),
            (std::vector<std::string>{id_of(1).to_string(), id_of(3).to_string(),
                                      id_of(4).to_string()}));
}

// The trim leaves the newest entries whichever is written last: an entry older than every kept
// one, or tied with them at a smaller id, is the one dropped at the limit, and one past the age
// limit goes by age; the search index keeps one row for each entry left.
TEST(History, RecordingDropsAnEntryThatIsItselfPastTheLimits) {
  Opened o;
  std::int64_t now = OffsetDateTime::now_utc().unix_nanos();
  auto ids = [&] { return rows(o.path, "SELECT id FROM history ORDER BY id"); };
  // Entries 1, 3 and 6 share one time, so a limit of 2 keeps the two greater ids.
  const std::vector<std::string> newest{id_of(3).to_string(), id_of(6).to_string()};
  get(o.store.record_history(entry(1, now), 2, 3650));
  get(o.store.record_history(entry(3, now), 2, 3650));
  EXPECT_TRUE(get(o.store.record_history(entry(6, now), 2, 3650)));
  EXPECT_EQ(ids(), newest);
  struct Case {
    const char* what;
    history::NewEntry entry;
    std::uint64_t days;
  };
  const Case cases[] = {
      {"older than every kept entry", entry(5, now - 10), 3650},
      {"tied at a smaller id", entry(2, now), 3650},
      {"past the age limit", entry(7, 0), 1},
  };
  for (const Case& c : cases) {
    // The call still reports success when the entry it was given is the one that the trim removes.
    EXPECT_TRUE(get(o.store.record_history(c.entry, 2, c.days))) << c.what;
    EXPECT_EQ(ids(), newest) << c.what;
  }
  EXPECT_EQ(rows(o.path, "SELECT count(*) FROM search_entries WHERE kind = 'history'"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(rows(o.path, "SELECT count(*) FROM search"), std::vector<std::string>{"2"});
  // The count the trims kept still holds for the next entry.
  EXPECT_TRUE(get(o.store.record_history(entry(8, now + 1), 2, 3650)));
  // Entry 8 is newer than both, and of the tied 3 and 6 the smaller id is dropped.
  EXPECT_EQ(ids(), (std::vector<std::string>{id_of(6).to_string(), id_of(8).to_string()}));
}

// The trim after each entry knows the workspace's count without counting it again: the limit
// holds across many entries, per workspace, after a clear, after entries written without a trim,
// after a trim that failed, and when old entries go by age.
TEST(History, RecordingKeepsTheLimitWithoutCountingEveryTime) {
  Opened o;
  std::int64_t now = OffsetDateTime::now_utc().unix_nanos();
  // Counts the rows in the table itself, so the check does not depend on any count the store
  // keeps.
  auto count = [&](const Uuid& workspace) {
    return rows(o.path, "SELECT count(*) FROM history WHERE workspace = '" + workspace.to_string() + "'")[0];
  };
  for (int i = 1; i <= 5; ++i) get(o.store.record_history(entry(i, now + i), 3, 3650));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history ORDER BY id"),
            (std::vector<std::string>{id_of(3).to_string(), id_of(4).to_string(), id_of(5).to_string()}));

  // Two entries in a second workspace stay under the limit of 3. A count shared between workspaces
  // would already stand at 3 on arrival and cause a trim.
  o.store.enter(id_of(777));
  for (int i = 6; i <= 7; ++i) get(o.store.record_history(entry(i, now + i), 3, 3650));
  EXPECT_EQ(count(id_of(777)), "2");
  o.store.enter(Uuid::nil());
  EXPECT_EQ(count(Uuid::nil()), "3");

  get(o.store.clear_history());
  // After the clear the count has to start from zero again; one carried over would be too high by
  // three and make the trim drop entries that are within the limit.
  for (int i = 8; i <= 9; ++i) get(o.store.record_history(entry(i, now + i), 3, 3650));
  EXPECT_EQ(count(Uuid::nil()), "2");

  get(o.store.insert_history(entry(10, now + 10)));
  get(o.store.insert_history(entry(11, now + 11)));
  get(o.store.record_history(entry(12, now + 12), 3, 3650));
  // 8 and 9 were there, 10 and 11 came in without a trim and 12 makes five, so one trim has to
  // remove two rows and not just the one it made room for.
  EXPECT_EQ(rows(o.path, "SELECT id FROM history WHERE workspace = '" + Uuid::nil().to_string() +
                             "' ORDER BY id"),
            (std::vector<std::string>{id_of(10).to_string(), id_of(11).to_string(), id_of(12).to_string()}));

  exec(o.path,
       "CREATE TRIGGER refuse BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'locked'); END");
  // The failed trim leaves four rows, 10 to 13. The next call has a limit of 2 and must remove
  // three of five, which works only if the kept count took the untrimmed entry into account.
  EXPECT_FALSE(get(o.store.record_history(entry(13, now + 13), 3, 3650)));
  exec(o.path, "DROP TRIGGER refuse");
  EXPECT_TRUE(get(o.store.record_history(entry(14, now + 14), 2, 3650)));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history WHERE workspace = '" + Uuid::nil().to_string() +
                             "' ORDER BY id"),
            (std::vector<std::string>{id_of(13).to_string(), id_of(14).to_string()}));

  // Entry 13 is now past the age limit of one day, so recording 15 removes it by age and leaves 14
  // and 15. Recording 16 then removes 14 by number, so the rows that went by age must also have
  // been taken off the count.
  exec(o.path, "UPDATE history SET at = 0 WHERE id = '" + id_of(13).to_string() + "'");
  EXPECT_TRUE(get(o.store.record_history(entry(15, now + 15), 2, 1)));
  EXPECT_TRUE(get(o.store.record_history(entry(16, now + 16), 2, 1)));
  EXPECT_EQ(rows(o.path, "SELECT id FROM history WHERE workspace = '" + Uuid::nil().to_string() +
                             "' ORDER BY id"),
            (std::vector<std::string>{id_of(15).to_string(), id_of(16).to_string()}));
  EXPECT_EQ(count(id_of(777)), "2");
}

TEST(History, PagesGoBackFromBeforeAndOldResponsesRead) {
  Opened o;
  // Entries 3 and 4 share the time 3, which puts the tie right at the edge between two pages.
  for (int i = 1; i <= 4; ++i) get(o.store.insert_history(entry(i, i == 4 ? 3 : i)));
  auto ids = [](const std::vector<history::Summary>& page) {
    std::vector<int> out;
    // Offset 24 is where the last group of the id starts; stoi turns its twelve digits back into
    // the number given to id_of.
    for (const auto& s : page) out.push_back(std::stoi(s.id.to_string().substr(24)));
    return out;
  };
  EXPECT_EQ(ids(get(o.store.history_page(std::nullopt, 2))), (std::vector<int>{4, 3}));
  // A page starts strictly after the given entry in the listing order. Entry 4 has the same time
  // as 3 but sorts ahead of it, so it is not repeated. An id that is not stored gives an empty
  // page and not the first one.
  EXPECT_EQ(ids(get(o.store.history_page(id_of(3), 10))), (std::vector<int>{2, 1}));
  EXPECT_TRUE(get(o.store.history_page(id_of(99), 10)).empty());

  // A document of format 1: its response timing has no "marks".
  history::NewEntry first = entry(10, 0);
  api_core::http::message::Response response;
  response.status = 201;
  first.exchange.response = response;
  get(o.store.insert_history(first));
  exec(o.path, "UPDATE history SET duration_ms = -5, document = json_remove(document, "
               "'$.response.timing.marks') WHERE id = '" + id_of(10).to_string() + "'");
  // Makes sure that the marks are really gone from the stored text; otherwise reading the entry
  // below would prove nothing about the older format.
  ASSERT_EQ(rows(o.path, "SELECT instr(document, 'marks') FROM history WHERE duration_ms = -5").front(), "0");
  auto old = wait(o.store.history_entry(id_of(10)));
  ASSERT_TRUE(old.has_value()) << old.error().message();
  ASSERT_TRUE(*old);
  // The stored -5 comes back as 5: the reader takes the magnitude, because the field is unsigned.
  EXPECT_EQ((*old)->summary->duration_ms, 5u);
  ASSERT_TRUE((*old)->exchange.response);
  EXPECT_EQ((*old)->exchange.response->status, 201);
}

// All cookies made here share value, domain and path, so two with the same name are the same
// cookie to the store, whatever their creation number or expiry.
api_engine::cookie::Cookie cookie(std::string name, std::uint64_t created,
                                  std::optional<OffsetDateTime> expires = std::nullopt) {
  api_engine::cookie::Cookie c;
  c.name = std::move(name);
  c.value = "v";
  c.domain = "example.com";
  c.path = "/";
  c.created = created;
  c.expires = expires;
  return c;
}

TEST(Cookies, ExpiredRowsStayButAreNotReturnedAndDuplicatesKeepTheOldJar) {
  Opened o;
  Uuid ws = Uuid::nil();
  auto later = OffsetDateTime::parse_rfc3339("9999-12-31T23:59:59.5Z");
  auto past = OffsetDateTime::parse_rfc3339("2001-01-01T00:00:00Z");
  auto domain = cookie("b", 2, *later);
  // One cookie with the flag off and one with its default, so that both values are seen to survive
  // storage.
  domain.host_only = false;
  get(o.store.save_cookies(ws, {cookie("z", 1), domain, cookie("old", 3, *past)}));
  EXPECT_EQ(rows(o.path, "SELECT count(*) FROM cookies").front(), "3");
  auto jar = get(o.store.cookies(ws));
  ASSERT_EQ(jar.size(), 2u);
  // z comes before b, so the jar is in order of creation and not of name.
  EXPECT_EQ(jar[0].name, "z");
  // The half second in the expiry has to survive storage, so whole seconds would not be precise
  // enough.
  EXPECT_EQ(jar[1].expires, *later);
  EXPECT_FALSE(jar[1].host_only);
  EXPECT_TRUE(jar[0].host_only);

  // The pair differs only in creation number and so collides as a duplicate. The whole save fails
  // and is undone, and the two live cookies from before are still returned.
  auto dup = failure(o.store.save_cookies(ws, {cookie("a", 1), cookie("a", 2)}));
  EXPECT_EQ(dup.kind(), StoreError::Kind::Database);
  EXPECT_EQ(get(o.store.cookies(ws)).size(), 2u);
  get(o.store.save_cookies(id_of(777), {}));
  // An empty jar saved for another workspace removes nothing here; the same call for this
  // workspace empties it.
  EXPECT_EQ(get(o.store.cookies(ws)).size(), 2u);
  get(o.store.save_cookies(ws, {}));
  EXPECT_TRUE(get(o.store.cookies(ws)).empty());
}

// Two instances on one data file each write their jar as its changes: neither deletes nor
// overwrites what the other stored since it last loaded or saved.
TEST(Cookies, TwoStoresOnOneFileKeepEachOthersCookies) {
  Opened o;
  // A second store on the same file, with its own memory of which cookies it last loaded or saved.
  // What a save writes or deletes is judged against that memory.
  Store other = get(Store::open(o.path));
  const Uuid ws = Uuid::nil();
  auto valued = [](std::string name, std::string value, std::uint64_t created) {
    auto c = cookie(std::move(name), created);
    c.value = std::move(value);
    return c;
  };
  auto stored = [&] {
    // Reads name and value straight from the table, so what either instance remembers cannot hide
    // a wrong row. Expiry is not filtered, so expired rows show up as well.
    return rows(o.path, "SELECT name, document ->> 'value' FROM cookies ORDER BY name");
  };
  // Both instances start from an empty jar, so neither knows of a cookie that the other stores
  // afterwards.
  EXPECT_TRUE(get(o.store.load_jar(ws)).empty());
  EXPECT_TRUE(get(other.load_jar(ws)).empty());

  get(o.store.save_cookies(ws, {valued("a", "1", 0)}));
  get(other.save_cookies(ws, {valued("b", "1", 0)}));
  EXPECT_EQ(stored(), (std::vector<std::string>{"a|1", "b|1"}));

  // A changed cookie and a new one are written; the other's cookie stays.
  get(o.store.save_cookies(ws, {valued("a", "2", 0), valued("c", "1", 1)}));
  EXPECT_EQ(stored(), (std::vector<std::string>{"a|2", "b|1", "c|1"}));
  // A cookie the jar dropped is deleted, and only that one.
  get(other.save_cookies(ws, {}));
  // The second instance had only ever known b, so its empty jar means that b was dropped. It says
  // nothing about a and c.
  EXPECT_EQ(stored(), (std::vector<std::string>{"a|2", "c|1"}));

  // A cookie this instance did not change does not overwrite the other's newer value.
  EXPECT_EQ(get(other.load_jar(ws)).size(), 2u);
  get(other.save_cookies(ws, {valued("a", "3", 0), valued("c", "1", 1)}));
  get(o.store.save_cookies(ws, {valued("a", "2", 0), valued("c", "1", 1), valued("d", "1", 2)}));
  // The first instance still holds a as 2, the value it last saved, so a is not a change of its
  // own and the newer 3 stays. Only d is new to it and gets written.
  EXPECT_EQ(stored(), (std::vector<std::string>{"a|3", "c|1", "d|1"}));

  // A row whose expiry passed goes at the next save, whoever wrote it.
  auto past = OffsetDateTime::parse_rfc3339("2001-01-01T00:00:00Z");
  get(other.save_cookies(ws, {valued("a", "3", 0), valued("c", "1", 1), cookie("old", 3, *past)}));
  // The rows are a, c, d and the expired one. d is kept although it is missing from this jar,
  // because the second instance never loaded it.
  EXPECT_EQ(stored().size(), 4u);
  get(o.store.save_cookies(ws, {valued("a", "2", 0), valued("c", "1", 1), valued("d", "1", 2)}));
  EXPECT_EQ(stored(), (std::vector<std::string>{"a|3", "c|1", "d|1"}));

  // Clearing takes every row, also those this instance never saw.
  get(other.save_cookies(ws, {valued("a", "3", 0), valued("c", "1", 1), valued("e", "1", 4)}));
  get(o.store.clear_cookies(ws));
  EXPECT_TRUE(stored().empty());
}

// Expiry is a signed 128-bit number of nanoseconds, so the cases go past 64 bits and down to
// -2^127; ten times 2^127 is refused instead of wrapping. Missing same_site and expires are read
// as null and written out. The array form gives value, secure, http_only, same_site and expires by
// position.
TEST(Cookies, StoredDocumentsRoundTripBeyondSixtyFourBits) {
  struct Case {
    const char* text;
    const char* written;  // empty: refused
  };
  const Case cases[] = {
      {R"({"value":"v","secure":true,"http_only":false})",
       R"({"value":"v","secure":true,"http_only":false,"same_site":null,"expires":null})"},
      {R"({"value":"v","secure":false,"http_only":true,"same_site":"lax","expires":253402300799999999999})",
       R"({"value":"v","secure":false,"http_only":true,"same_site":"lax","expires":253402300799999999999})"},
      {R"({"value":"v","secure":false,"http_only":false,"same_site":null,"expires":-170141183460469231731687303715884105728,"host_only":false})",
       R"({"value":"v","secure":false,"http_only":false,"same_site":null,"expires":-170141183460469231731687303715884105728,"host_only":false})"},
      {R"(["v",false,false,null,5])", R"({"value":"v","secure":false,"http_only":false,"same_site":null,"expires":5})"},
      {R"({"value":"v","secure":false,"http_only":false,"expires":1701411834604692317316873037158841057280})", ""},
      {R"({"value":"v","secure":false,"http_only":false,"expires":1.5})", ""},
      {R"({"value":"v","secure":"true","http_only":false})", ""},
      {R"({"value":"v","value":"w","secure":false,"http_only":false})", ""},
      {R"({"value":"v","secure":false})", ""},
      {"[]", ""},
      {"7", ""},
  };
  for (const auto& k : cases) {
    auto read = cookies::read_stored(k.text);
    // An empty expected text marks a document that must be refused: a fraction, a string where a
    // boolean belongs, a repeated key, a missing flag, or a shape that is neither a full object
    // nor a full array.
    if (!*k.written) {
      EXPECT_FALSE(read.has_value()) << k.text;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << k.text << ": " << read.error().message();
    EXPECT_EQ(cookies::write_stored(*read), k.written);
  }
  auto at = OffsetDateTime::parse_rfc3339("2030-01-01T00:00:00Z");
  // 2030-01-01 is 1893456000 seconds after the epoch, and times 10^9 that gives the nanoseconds
  // expected here. The next line checks that the way back gives the same moment.
  EXPECT_EQ(cookies::to_decimal(cookies::nanos_of(*at)), "1893456000000000000");
  EXPECT_EQ(cookies::datetime_from_nanos128(cookies::nanos_of(*at)), *at);
  auto far = OffsetDateTime::parse_rfc3339("-9999-01-01T00:00:00Z");
  // The parser may refuse a negative year, so the round trip is checked only when there is a date
  // to convert.
  if (far) { EXPECT_EQ(cookies::datetime_from_nanos128(cookies::nanos_of(*far)), *far); }
}

TEST(Certificates, ComeBackInInsertedOrderAndRefuseUnknownKinds) {
  Opened o;
  std::string ws(api_app::store::NIL_ID);
  // The rows go in as 3, 1, 2 with inserted_order 10 - i, which is 7, 9 and 8. Sorting by id would
  // put 2 before 3, so the list below can pass only if inserted_order decides.
  for (int i : {3, 1, 2})
    exec(o.path, fmt::format("INSERT INTO certificates (id, workspace, kind, name, host, subject, expires, "
                             "certificate, inserted_order) VALUES ('{}', '{}', '{}', 'n{}', 'h', 's', "
                             "'2030-01-01T00:00:00Z', 'PEM', {})",
                             id_of(i).to_string(), ws, i == 2 ? "ca" : "client", i, 10 - i));
  EXPECT_TRUE(get(o.store.delete_certificate(Uuid::nil(), id_of(1))));
  EXPECT_FALSE(get(o.store.delete_certificate(Uuid::nil(), id_of(1))));
  auto list = get(o.store.certificates(Uuid::nil()));
  ASSERT_EQ(list.size(), 2u);
  // With 1 deleted, 3 (order 7) comes before 2 (order 8), and 2 is the row that was given the kind
  // ca.
  EXPECT_EQ(list[0].id, id_of(3));
  EXPECT_EQ(list[1].kind, api_app::store::certificates::CertificateKind::ca);
  exec(o.path, "UPDATE certificates SET kind = 'client'; PRAGMA ignore_check_constraints = ON;");
  auto c = connection(o.path);
  ASSERT_TRUE(c.execute_batch("PRAGMA ignore_check_constraints = ON; UPDATE certificates SET kind = 'peer'").has_value());
  // A single kind the reader does not know fails the whole list, with the kind named in the text,
  // instead of leaving that certificate out.
  auto bad = failure(o.store.certificates(Uuid::nil()));
  EXPECT_EQ(bad.message(), "The local database failed: error occurred while decoding: unknown certificate kind peer.");
}

}  // namespace
}  // namespace store_test
