// Collection and request-tree commands through the command entry, over a store in a temporary
// folder: JSON in, JSON out.

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "api_app/commands/collection_store.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/history.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

namespace collections = api_app::commands::collections;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

// Drives the collection, node, example, search and onboarding commands through StoreApp's ok and
// fails, and compares views, error wires and stored text. A collection view pairs the document
// with a revision: a write sends the revision it last saw, a success raises it by one, and a stale
// one yields the conflict text below. The TreeCommands fixture carries that revision from call to
// call, while the plain tests pass it by hand. Where a command cannot set up a state, helpers
// write to the store directly. The conflict text names the collection, so it fits while the stored
// name is Orders.
const char* kConflict = "Collection Orders was changed elsewhere. Reload it and try again.";

// The view must hold collection.id: reading a missing key of a const json through operator[] is
// undefined, not an error.
std::string id_of(const json& view) { return view["collection"]["id"].get<std::string>(); }

// The node of that name anywhere in the collection document's tree.
const json* node_named(const json& container, std::string_view name) {
  // Searches depth first, with a container's folders and all below them before its own requests,
  // so the first match wins when names repeat. The container's own name is not compared. The
  // pointer refers into the passed json and dies with it, so look the node up again after the view
  // is replaced.
  for (const char* list : {"folders", "requests"}) {
    // A node without one of these lists is skipped, which also ends the recursion. The check has
    // to come first because indexing a const json by an absent key is undefined.
    if (!container.contains(list)) continue;
    for (const json& n : container[list]) {
      if (n["name"] == name) return &n;
      if (const json* below = node_named(n, name)) return below;
    }
  }
  return nullptr;
}

// Keys come out in document order, unsorted, so a comparison checks the sequence of the siblings
// as well as their keys.
std::vector<std::int64_t> orders(const json& list) {
  std::vector<std::int64_t> out;
  for (const json& n : list) out.push_back(n["order"].get<std::int64_t>());
  return out;
}

TEST(CollectionCommands, CreateListRenameUpdateAndDelete) {
  StoreApp s;
  EXPECT_EQ(s.ok("collections_list"), json::array());
  // The name is stored without the surrounding spaces and tab.
  const json made = s.ok("collection_create", {{"name", "  Orders\t"}});
  const std::string id = id_of(made);
  EXPECT_EQ(made["collection"]["name"], "Orders");
  EXPECT_EQ(made["collection"]["order"], 0);
  EXPECT_EQ(made["revision"], 1);
  EXPECT_TRUE(made["updated_at"].is_string());
  EXPECT_EQ(made["collection"]["auth"], json({{"type", "none"}}));
  s.ok("collection_create", {{"name", "Billing"}});
  const json third = s.ok("collection_create", {{"name", "Admin"}});
  // Keys grow by 1024 from 0, so the third collection gets 0 + 2 * 1024 = 2048. The gaps leave
  // room to place something between two neighbours without touching them.
  EXPECT_EQ(third["collection"]["order"], 2048);
  const json listed = s.ok("collections_list");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], json({{"id", id}, {"name", "Orders"}, {"order", 0}}));
  EXPECT_EQ(listed[1]["order"], 1024);

  // The whole view is compared, including revision and updated_at: creating two other collections
  // must not alter this one.
  EXPECT_EQ(s.ok("collection_get", {{"id", id}}), made);

  const json renamed = s.ok("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Sales"}});
  EXPECT_EQ(renamed["collection"]["name"], "Sales");
  EXPECT_EQ(renamed["revision"], 2);

  // Sends the revision the rename answered with, 2, and gets 3 back. Settings and script are
  // filled here so that the next update can show which of them survive being left out.
  const json updated =
      s.ok("collection_update", {{"id", id},
                                 {"revision", 2},
                                 {"description", "All of them"},
                                 {"variables", json::array()},
                                 {"auth", {{"type", "bearer"}, {"token", "t"}}},
                                 {"settings", {{"type", "custom"}, {"timeout", 5}}},
                                 {"pre_request_script", "x()"}});
  EXPECT_EQ(updated["collection"]["description"], "All of them");
  EXPECT_EQ(updated["revision"], 3);
  // Without settings the stored ones stay; a null description removes it.
  const json again = s.ok("collection_update", {{"id", id},
                                                {"revision", 3},
                                                {"description", nullptr},
                                                {"variables", json::array()},
                                                {"auth", {{"type", "none"}}}});
  EXPECT_EQ(again["collection"]["settings"], updated["collection"]["settings"]);
  // Absent and null both count as removed, so the check does not depend on how the encoder writes
  // an empty field.
  EXPECT_FALSE(again["collection"].contains("description") &&
               !again["collection"]["description"].is_null());
  // The script was left out of the second update, not sent as null, and is gone all the same.
  // Settings are the field that omission preserves.
  EXPECT_FALSE(again["collection"].contains("pre_request_script") &&
               !again["collection"]["pre_request_script"].is_null());

  EXPECT_EQ(s.ok("collection_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(s.fails("collection_get", {{"id", id}}),
            wire("not_found", "The collection does not exist."));
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(s.fails("collection_delete", {{"id", id}}),
            wire("not_found", "The collection does not exist."));
  EXPECT_EQ(s.ok("collections_list").size(), 2u);
}

TEST(CollectionCommands, FailuresCarryTheirKindAndMessage) {
  StoreApp s;
  const std::string id = id_of(s.ok("collection_create", {{"name", "Orders"}}));
  // Well-formed as a UUID, so the call gets past parsing and fails on the lookup instead.
  const std::string missing = "00000000-0000-4000-8000-0000000000aa";
  const std::string empty = wire("invalid", "A name cannot be empty.");
  EXPECT_EQ(s.fails("collection_create", {{"name", " \t "}}), empty);
  EXPECT_EQ(s.fails("collection_rename", {{"id", id}, {"revision", 1}, {"name", ""}}), empty);
  // An unknown id answers not_found, even though a revision is sent along.
  EXPECT_EQ(s.fails("collection_rename", {{"id", missing}, {"revision", 1}, {"name", "x"}}),
            wire("not_found", "The collection does not exist."));
  // Renaming to the same name still raises the revision from 1 to 2. That makes revision 1 stale
  // below while the name in the conflict text stays Orders.
  s.ok("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Orders"}});
  // The second of two writers on revision 1 conflicts and changes nothing.
  EXPECT_EQ(s.fails("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Late"}}),
            wire("conflict", kConflict));
  EXPECT_EQ(s.ok("collection_get", {{"id", id}})["collection"]["name"], "Orders");
  EXPECT_EQ(s.fails("collection_update", {{"id", id},
                                          {"revision", 1},
                                          {"variables", json::array()},
                                          {"auth", {{"type", "none"}}}}),
            wire("conflict", kConflict));
}

// The text an answer is handed out as.
std::string answer_text(StoreApp& s, std::string_view name, json args) {
  // Takes the outcome from the fixture's answer because the callers compare exact text. Member
  // order and white space would be lost in a parsed value.
  auto out = command_test::answer(*s.app, name, std::move(args));
  if (!out) {
    // ADD_FAILURE records the failure and lets the function return a value; the ASSERT macros need
    // a function returning void. Two failed calls would compare equal as empty strings, but the
    // test has failed by then.
    ADD_FAILURE() << name << " failed: " << out.error().wire();
    return {};
  }
  return std::string(out->text());
}

// The view of the collection read into a tree and written again: what collection_get answered
// before it handed stored text over as it is.
std::string reread_view(StoreApp& s, const std::string& id) {
  // The parsed id is dereferenced unchecked, so callers must pass a valid UUID, such as one a
  // create command returned.
  auto loaded = s.wait(collections::load_collection(*s.app, *api_core::uuid::Uuid::parse(id)));
  if (!loaded) {
    ADD_FAILURE() << loaded.error().wire();
    return {};
  }
  auto out = api_app::commands::encode_revision_result(*loaded);
  // An encoding failure gives an empty string without recording a failure here; it shows up as a
  // mismatch against the text the command answered.
  return out ? std::string(out->text()) : std::string();
}

// Replaces the document column of one row and leaves its other columns alone, as a writer outside
// the commands could. The document is not validated, so a test can store an old format or a broken
// one.
void store_document(StoreApp& s, const std::string& id, const std::string& document) {
  // The lambda captures id and document by value, so the work handed to the pool holds no
  // references to the caller's strings.
  auto written = s.wait(s.app->store.pool().run(
      [id, document](api_sql::Connection& c) -> std::expected<std::int64_t, api_sql::Error> {
        return c.execute("UPDATE collections SET document = ? WHERE id = ?", {document, id});
      }));
  // Exactly one row must change; a database error or an unknown id fails here. ASSERT leaves just
  // this helper, so the calling test goes on.
  ASSERT_EQ(written, 1);
}

// Each step stores a document in another state and requires the command's text to equal that of a
// full read and write. The steps build on one another: create, older format, rename, outside
// change, unreadable format.
TEST(CollectionCommands, AStoredDocumentIsAnsweredAsReadingAndWritingItAgainWouldGive) {
  StoreApp s;
  const std::string id = id_of(s.ok("collection_create", {{"name", "Orders"}}));
  std::ifstream file(std::string(QUENLADE_TEST_DATA_DIR) +
                     "/../../../api-core/tests/data/collection_format1.stored.json");
  // ordered_json keeps the members in the file's order; plain json would sort them by key and
  // store a different text.
  auto older = nlohmann::ordered_json::parse(file);
  // The sample document takes over the id and revision of the row it is about to replace, so that
  // the two agree.
  older["id"] = id;
  older["revision"] = 1;
  const auto get = [&] { return answer_text(s, "collection_get", {{"id", id}}); };

  // As the writer stored it on creating.
  EXPECT_EQ(get(), reread_view(s, id));
  // An older build's document, written with white space: answered as the writer writes it.
  store_document(s, id, older.dump(2));
  // dump(2) put line breaks into the stored text. JSON escapes line breaks inside strings, so a
  // raw one in the answer could come from layout alone, and its absence shows the text was written
  // anew.
  const std::string upgraded = get();
  EXPECT_EQ(upgraded, reread_view(s, id));
  EXPECT_EQ(upgraded.find('\n'), std::string::npos);
  // Asking again must give the same bytes, whatever the first read did with the older document.
  EXPECT_EQ(get(), upgraded);
  // Written again by this build, then changed behind this process's back under the same revision.
  const json renamed = s.ok("collection_rename", {{"id", id}, {"revision", 1}, {"name", "Sales"}});
  EXPECT_EQ(get(), reread_view(s, id));
  // The answer wraps the document with its revision, while the column holds the document alone, so
  // the collection member is taken out before it is stored.
  nlohmann::ordered_json elsewhere = nlohmann::ordered_json::parse(
      answer_text(s, "collection_get", {{"id", id}}))["collection"];
  // The name changes but the revision does not, so an answer remembered by revision alone would
  // still say Sales and fail below.
  elsewhere["name"] = "Changed elsewhere";
  store_document(s, id, elsewhere.dump());
  const std::string after = get();
  EXPECT_EQ(after, reread_view(s, id));
  EXPECT_EQ(json::parse(after)["collection"]["name"], "Changed elsewhere");
  EXPECT_EQ(json::parse(after)["revision"], renamed["revision"]);

  EXPECT_EQ(s.fails("collection_get", {{"id", "00000000-0000-4000-8000-0000000000aa"}}),
            wire("not_found", "The collection does not exist."));
  store_document(s, id, R"({"format":99})");
  // An unreadable document must come back as a failure of kind storage. The message is left
  // unchecked.
  EXPECT_EQ(json::parse(s.fails("collection_get", {{"id", id}}))["kind"], "storage");
}

// The usual step of 1024 past the largest int64 would overflow. The new key stops at the maximum
// instead, so two collections share it.
TEST(CollectionCommands, ACollectionAfterTheLargestOrderAlsoGetsTheLargest) {
  StoreApp s;
  api_core::model::tree::Collection top;
  top.id = api_core::uuid::Uuid::new_v4();
  top.name = "Top";
  top.order = std::numeric_limits<std::int64_t>::max();
  // Inserted through the storage layer because collection_create picks the order itself.
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, top)));
  const json made = s.ok("collection_create", {{"name", "Next"}});
  EXPECT_EQ(made["collection"]["order"], std::numeric_limits<std::int64_t>::max());
}

struct Item {
  std::int64_t order;
};

// Runs place_ordered on nodes with the given keys and flattens the result for comparison: one
// entry per node in list order, then the new node's key. Three keys therefore give five numbers.
std::vector<std::int64_t> placed(std::vector<std::int64_t> keys, std::uint64_t position) {
  std::vector<api_core::model::tree::RequestNode> list;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    api_core::model::tree::RequestNode n;
    // Existing nodes are named by their index, so none of them can be mistaken for the one named
    // new.
    n.name = std::to_string(i);
    n.order = keys[i];
    list.push_back(n);
  }
  api_core::model::tree::RequestNode item;
  item.name = "new";
  collections::place_ordered(list, position, item);
  std::vector<std::int64_t> out;
  // The marker shows where the new node landed; its real key is appended afterwards, so position
  // and key are checked separately.
  for (const auto& n : list) out.push_back(n.name == "new" ? -7777 : n.order);
  out.push_back(std::find_if(list.begin(), list.end(),
                             [](const auto& n) { return n.name == "new"; })->order);
  return out;
}

// Each case: the keys, the position, then the keys after placing with the new item shown as
// -7777 and its own key last.
TEST(SiblingOrder, PlacementsTakeAKeyBetweenTheirNeighboursOrRenumber) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<std::int64_t> keys;
    std::uint64_t position;
    std::vector<std::int64_t> expected;
  };
  // Between 0 and 1024 the new key is the midpoint 512; at the ends it is 1024 away from the
  // neighbour, and position 1000 counts as the end. With no free key, as in {0, 1} or {5, 5}, or
  // when a step would leave int64, all siblings are renumbered 1024, 2048, 3072. Unsorted keys are
  // sorted before the position counts. {kMin, kMax}, whose difference does not fit in int64, is
  // renumbered too.
  const Case cases[] = {
      {{}, 0, {-7777, 0}},
      {{0, 1024, 2048}, 1, {0, -7777, 1024, 2048, 512}},
      {{0, 1024, 2048}, 0, {-7777, 0, 1024, 2048, -1024}},
      {{0, 1024, 2048}, 3, {0, 1024, 2048, -7777, 3072}},
      {{0, 1024, 2048}, 1000, {0, 1024, 2048, -7777, 3072}},
      {{0, 1}, 1, {1024, -7777, 3072, 2048}},
      {{5, 5}, 1, {1024, -7777, 3072, 2048}},
      {{kMin + 1000, 0}, 0, {-7777, 2048, 3072, 1024}},
      {{0, kMax - 1000}, 2, {1024, 2048, -7777, 3072}},
      {{2048, 0, 1024}, 1, {0, -7777, 1024, 2048, 512}},
      {{kMin, kMax}, 1, {1024, -7777, 3072, 2048}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placed(c.keys, c.position), c.expected) << "position " << c.position;
  }
}

// Holds one collection named Orders and the latest view of it. The tests issue commands through
// change and fail, which fill in the collection id and current revision. A successful write made
// around change leaves view_ behind, and the next command would then conflict.
class TreeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = s_.ok("collection_create", {{"name", "Orders"}});
    id_ = id_of(view_);
  }
  // Expects success and makes the answer the new view_, which gives the next call its revision.
  // Pointers and references into the old tree are dead afterwards. A null answer leaves view_ as
  // it was.
  json change(std::string_view command, json args) {
    args["collection_id"] = id_;
    args["revision"] = view_["revision"];
    json next = s_.ok(command, std::move(args));
    if (!next.is_null()) view_ = next;
    return next;
  }
  // Sends the current revision, so the refusal comes from the arguments and not from a conflict.
  // view_ stays, as a refused command does not raise the revision.
  std::string fail(std::string_view command, json args) {
    args["collection_id"] = id_;
    args["revision"] = view_["revision"];
    return s_.fails(command, std::move(args));
  }
  // Returns the new node's id, which the answer carries next to the collection view. Without a
  // parent the node goes to the top level.
  std::string create(std::string_view kind, std::string_view name,
                     std::optional<std::string> parent = std::nullopt,
                     std::optional<std::string> protocol = std::nullopt) {
    json args{{"kind", kind}, {"name", name}};
    if (parent) args["parent_id"] = *parent;
    if (protocol) args["protocol"] = *protocol;
    return change("node_create", std::move(args))["node_id"].get<std::string>();
  }
  // Refers into view_, so the result must not be kept across a call to change.
  const json& tree() const { return view_["collection"]; }

  StoreApp s_;
  json view_;
  std::string id_;
};

TEST_F(TreeCommands, CreatedNodesStartBlankAndGoLast) {
  const std::string get = create("request", "Plain");
  const std::string udp = create("request", " Datagram ", std::nullopt, "udp");
  const std::string folder = create("folder", "Admin", std::nullopt, "grpc");
  create("request", "Inner", folder, "mqtt");
  const json* plain = node_named(tree(), "Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->value("order", -1), 0);
  EXPECT_EQ(plain->at("id"), get);
  const json* datagram = node_named(tree(), "Datagram");
  ASSERT_NE(datagram, nullptr);
  // The second request at the top level goes 1024 after the first, which has key 0.
  EXPECT_EQ(datagram->value("order", -1), 1024);
  // Looks for the text in the dumped node, so the test does not depend on where the udp settings
  // sit inside it. The default reply timeout is expected although the command gave none.
  EXPECT_EQ(datagram->dump().find("\"reply_timeout_ms\":2000") != std::string::npos, true)
      << datagram->dump();
  const json* admin = node_named(tree(), "Admin");
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->at("requests").size(), 1u);
  // Revision 1 from creating the collection plus four created nodes makes 5.
  EXPECT_EQ(view_["revision"], 5);

  EXPECT_EQ(fail("node_create", {{"kind", "folder"}, {"name", " "}}),
            wire("invalid", "A name cannot be empty."));
  // The parent id belongs to a request, and a request cannot hold children, so it counts as a
  // missing folder.
  EXPECT_EQ(fail("node_create", {{"kind", "folder"}, {"name", "X"}, {"parent_id", get}}),
            wire("not_found", "The folder does not exist."));
}

TEST_F(TreeCommands, MovesKeepFoldersOutOfThemselves) {
  const std::string a = create("folder", "A");
  const std::string b = create("folder", "B");
  const std::string child = create("folder", "Child", a);
  const std::string grandchild = create("folder", "Grandchild", child);
  const json before = view_;
  EXPECT_EQ(fail("node_move", {{"node_id", a}, {"new_parent_id", grandchild}, {"index", 0}}),
            wire("invalid", "A folder cannot be moved into itself or a folder inside it."));
  // The direct case: a folder named as its own parent is refused like one moved below its
  // grandchild.
  EXPECT_EQ(fail("node_move", {{"node_id", a}, {"new_parent_id", a}, {"index", 0}}),
            wire("invalid", "A folder cannot be moved into itself or a folder inside it."));
  // Reads the collection from the store again, since view_ could not reveal a refused move that
  // had been saved.
  EXPECT_EQ(s_.ok("collection_get", {{"id", id_}})["collection"], before["collection"]);
  change("node_move", {{"node_id", a}, {"new_parent_id", b}, {"index", 0}});
  // A is now inside B, leaving B alone at the top, and Grandchild is still found below because the
  // whole subtree moved along.
  EXPECT_EQ(tree()["folders"].size(), 1u);
  EXPECT_NE(node_named(tree()["folders"][0], "Grandchild"), nullptr);
  // Back to the top level, first and then past the end.
  change("node_move", {{"node_id", a}, {"index", 0}});
  EXPECT_EQ(tree()["folders"][0]["name"], "A");
  change("node_move", {{"node_id", a}, {"index", 99}});
  // Index 99 is past the end and counts as last, giving B, A.
  EXPECT_EQ(tree()["folders"][1]["name"], "A");
  // The collection's own id is neither a movable item nor, in the next check, a folder to move
  // into.
  EXPECT_EQ(fail("node_move", {{"node_id", id_}, {"index", 0}}),
            wire("not_found", "The item does not exist."));
  EXPECT_EQ(fail("node_move", {{"node_id", a}, {"new_parent_id", id_}, {"index", 0}}),
            wire("not_found", "The folder does not exist."));
}

TEST_F(TreeCommands, DuplicatesFollowTheirSourceWithFreshIds) {
  const std::string first = create("folder", "First");
  create("folder", "Last");
  const std::string request = create("request", "Get", first);
  const std::string copy = change("node_duplicate", {{"node_id", first}})["node_id"];
  EXPECT_NE(copy, first);
  ASSERT_EQ(tree()["folders"].size(), 3u);
  EXPECT_EQ(tree()["folders"][1]["name"], "First copy");
  // First has key 0 and Last 1024, so the copy placed right after First takes the midpoint 512.
  EXPECT_EQ(orders(tree()["folders"]), (std::vector<std::int64_t>{0, 512, 1024}));
  const json& copied = tree()["folders"][1];
  EXPECT_EQ(copied["id"], copy);
  // Nodes inside the copied folder get fresh ids too, but keep their names; the copy suffix goes
  // on the duplicated node alone.
  EXPECT_NE(copied["requests"][0]["id"], request);
  EXPECT_EQ(copied["requests"][0]["name"], "Get");

  const std::string last_copy = change("node_duplicate", {{"node_id", request}})["node_id"];
  const json* in_first = node_named(tree(), "First");
  ASSERT_NE(in_first, nullptr);
  ASSERT_EQ(in_first->at("requests").size(), 2u);
  EXPECT_EQ(in_first->at("requests")[1]["name"], "Get copy");
  EXPECT_EQ(in_first->at("requests")[1]["id"], last_copy);
  // The source was the last request in its folder, so its copy goes 1024 further on, with no
  // neighbour to fit in front of.
  EXPECT_EQ(orders(in_first->at("requests")), (std::vector<std::int64_t>{0, 1024}));
}

TEST_F(TreeCommands, UpdatesAndDeletesFindTheirNodeByKind) {
  const std::string folder = create("folder", "Admin");
  const std::string request = create("request", "Get", folder, "udp");
  // The outer name is the one that counts: it is trimmed to Fetch, and the empty name inside
  // request neither fails the update nor replaces it.
  const json request_patch{{"kind", "request"},
                           {"name", " Fetch "},
                           {"request", {{"name", ""}, {"url", "https://a.test"}, {"method", "GET"}}},
                           {"auth", {{"type", "inherit"}}},
                           {"pre_request_script", nullptr}};
  // The patch's kind decides what is looked up, so a folder's id with a request patch is reported
  // as a missing request.
  EXPECT_EQ(fail("node_update", {{"node_id", folder}, {"patch", request_patch}}),
            wire("not_found", "The request does not exist."));
  change("node_update", {{"node_id", request}, {"patch", request_patch}});
  const json* fetch = node_named(tree(), "Fetch");
  ASSERT_NE(fetch, nullptr);
  // No protocol in the patch: the node keeps its own.
  EXPECT_NE(fetch->dump().find("reply_timeout_ms"), std::string::npos);
  json empty_name = request_patch;
  empty_name["name"] = "\t";
  EXPECT_EQ(fail("node_update", {{"node_id", request}, {"patch", empty_name}}),
            wire("invalid", "A name cannot be empty."));
  const json folder_patch{{"kind", "folder"},
                          {"name", "Root"},
                          {"auth", {{"type", "inherit"}}},
                          {"variables", json::array()}};
  EXPECT_EQ(fail("node_update", {{"node_id", request}, {"patch", folder_patch}}),
            wire("not_found", "The folder does not exist."));
  change("node_update", {{"node_id", folder}, {"patch", folder_patch}});
  EXPECT_NE(node_named(tree(), "Root"), nullptr);

  change("node_delete", {{"node_id", folder}});
  // Deleting the folder takes the request inside it along.
  EXPECT_EQ(node_named(tree(), "Fetch"), nullptr);
  EXPECT_EQ(fail("node_delete", {{"node_id", folder}}),
            wire("not_found", "The item does not exist."));
}

// A history entry with a response body of `size` bytes, or a live session's transcript.
std::string send_of(StoreApp& s, std::optional<std::size_t> size) {
  // Writes the history entry straight to the store, so nothing is sent over the network. The entry
  // gets either a response or a transcript; a size of 0 would still be a response, with an empty
  // body.
  api_app::store::history::NewEntry e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.at = api_core::time::OffsetDateTime::now_utc();
  e.exchange.request.url = "https://a.test/sent";
  if (size) {
    api_core::http::message::Response response;
    response.status = 200;
    response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(*size, 'x')};
    e.exchange.response = std::move(response);
  } else {
    e.exchange.transcript = api_core::protocol::Transcript{};
  }
  auto inserted = s.wait(s.app->store.insert_history(e));
  EXPECT_TRUE(inserted.has_value());
  return e.id.to_string();
}

TEST_F(TreeCommands, ExamplesAreSavedFromSendsAndDeletedById) {
  const std::string folder = create("folder", "Admin");
  const std::string request = create("request", "Get", folder);
  const std::string small = send_of(s_, 16);
  const std::string live = send_of(s_, std::nullopt);
  // Builds the arguments without collection id and revision, which change and fail add.
  auto save = [&](const std::string& send, std::string_view name, const std::string& node) {
    return json{{"request_id", node}, {"history_id", send}, {"name", name}};
  };
  EXPECT_EQ(fail("example_save", save(small, " ", request)),
            wire("invalid", "A name cannot be empty."));
  // The collection's id is a valid UUID that no history entry has.
  EXPECT_EQ(fail("example_save", save(id_, "Ok", request)),
            wire("not_found", "The send does not exist."));
  EXPECT_EQ(fail("example_save", save(live, "Ok", request)),
            wire("invalid", "This send has no response to save."));
  EXPECT_EQ(fail("example_save", save(small, "Ok", folder)),
            wire("not_found", "The request does not exist."));

  // One send can be saved more than once; each save makes its own example with its own id,
  // appended in order.
  change("example_save", save(small, " Ok ", request));
  change("example_save", save(small, "Again", request));
  const json* node = node_named(tree(), "Get");
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->at("examples").size(), 2u);
  const json first = node->at("examples")[0];
  EXPECT_EQ(first["name"], "Ok");
  EXPECT_EQ(node->at("examples")[1]["name"], "Again");
  EXPECT_NE(first["id"], node->at("examples")[1]["id"]);

  const json before = view_;
  EXPECT_EQ(fail("example_delete", {{"request_id", request}, {"example_id", request}}),
            wire("not_found", "The example does not exist."));
  EXPECT_EQ(s_.ok("collection_get", {{"id", id_}})["revision"], before["revision"]);
  change("example_delete", {{"request_id", request}, {"example_id", first["id"]}});
  // The deletion replaced view_, so the earlier node pointer is no longer valid and has to be
  // fetched again.
  node = node_named(tree(), "Get");
  ASSERT_EQ(node->at("examples").size(), 1u);
  EXPECT_EQ(node->at("examples")[0]["name"], "Again");
}

TEST_F(TreeCommands, AnExampleBodyMustStayUnderOneMebibyte) {
  const std::string request = create("request", "Get");
  // The limit is exclusive: 1048576 bytes are refused and 1048575 are accepted.
  const std::string too_large = send_of(s_, 1024 * 1024);
  const std::string largest = send_of(s_, 1024 * 1024 - 1);
  EXPECT_EQ(fail("example_save", {{"request_id", request}, {"history_id", too_large}, {"name", "Big"}}),
            wire("invalid", "This response is too large to save as an example."));
  const json saved = s_.ok("example_save", {{"collection_id", id_},
                                            {"revision", view_["revision"]},
                                            {"request_id", request},
                                            {"history_id", largest},
                                            {"name", "Big"}});
  // Creating the collection, the request and the example gives 3; the refused save in between did
  // not count.
  EXPECT_EQ(saved["revision"], 3);
}

TEST_F(TreeCommands, SearchFindsNodesByTheirTextsAndTrimsTheQuery) {
  const std::string folder = create("folder", "Admin_area");
  create("request", "List 5% orders", folder);
  // A query that is blank after trimming finds nothing, rather than matching everything.
  EXPECT_EQ(s_.ok("search", {{"query", "   "}}), json::array());
  const json hits = s_.ok("search", {{"query", " orders "}});
  ASSERT_EQ(hits.size(), 2u);  // the request, then the collection
  EXPECT_EQ(hits[0]["kind"], "request");
  // The path lists the collection and the folders above the hit, without the hit itself.
  EXPECT_EQ(hits[0]["path"], "Orders / Admin_area");
  EXPECT_EQ(hits[1]["kind"], "collection");
  EXPECT_EQ(s_.ok("search", {{"query", "5%"}}).size(), 1u);
  // The underscore is found as text in Admin_area. The quotes in the next query are likewise plain
  // characters: they give an empty list, not an error.
  EXPECT_EQ(s_.ok("search", {{"query", "n_"}}).size(), 1u);
  EXPECT_EQ(s_.ok("search", {{"query", "x\"\"y"}}), json::array());
}

// Folders nest at most 40 levels in a document the store reads back, so no tree command may
// store one deeper: the command is refused, the stored collection stays as it was and readable.
TEST_F(TreeCommands, NoTreeCommandNestsFoldersDeeperThanTheStoreReadsBack) {
  const std::string refused = wire(
      "storage", "A stored document could not be read or written: folders nest deeper than 40 levels.");
  // Builds folders nested one in another and returns their ids from the top down. Each new
  // folder's id becomes the parent of the next, and the first goes to the top level.
  auto chain = [&](std::string_view prefix, int length) {
    std::vector<std::string> ids;
    std::optional<std::string> parent;
    for (int level = 1; level <= length; ++level) {
      ids.push_back(create("folder", fmt::format("{}{}", prefix, level), parent));
      parent = ids.back();
    }
    return ids;
  };
  const std::vector<std::string> deep = chain("Deep", 40);  // deep[i] is at level i + 1
  const std::vector<std::string> pair = chain("Pair", 2);

  struct Case {
    const char* what;
    const char* command;
    json args;
    bool accepted;
  };
  // Depth is the target's level plus the height of what is placed there: the pair under level 39
  // would reach 41 and is refused, under level 38 it ends at 40. Requests do not count as a level.
  // A duplicate lands beside its source and so goes no deeper. Top is created while this array is
  // built, before the first case runs, and accepted cases change the tree for later ones.
  const Case cases[] = {
      {"a folder inside the deepest", "node_create",
       {{"kind", "folder"}, {"name", "Too deep"}, {"parent_id", deep[39]}}, false},
      {"a request inside the deepest", "node_create",
       {{"kind", "request"}, {"name", "Get"}, {"parent_id", deep[39]}}, true},
      {"a folder at the last level", "node_create",
       {{"kind", "folder"}, {"name", "Last"}, {"parent_id", deep[38]}}, true},
      {"a chain of two under level 39", "node_move",
       {{"node_id", pair[0]}, {"new_parent_id", deep[38]}, {"index", 0}}, false},
      {"a chain of two under level 38", "node_move",
       {{"node_id", pair[0]}, {"new_parent_id", deep[37]}, {"index", 0}}, true},
      {"the whole chain under its own top's sibling", "node_move",
       {{"node_id", deep[0]}, {"new_parent_id", create("folder", "Top")}, {"index", 0}}, false},
      {"the deepest folder beside itself", "node_duplicate", {{"node_id", deep[39]}}, true},
      {"the whole chain beside itself", "node_duplicate", {{"node_id", deep[0]}}, true},
  };
  for (const Case& c : cases) {
    // Read from the store, not taken from view_, so both sides of the comparison below are
    // collection_get answers.
    const json before = s_.ok("collection_get", {{"id", id_}});
    if (c.accepted) {
      // change also refreshes view_, so the next case sends the right revision.
      EXPECT_FALSE(change(c.command, c.args).is_null()) << c.what;
    } else {
      EXPECT_EQ(fail(c.command, c.args), refused) << c.what;
      EXPECT_EQ(s_.ok("collection_get", {{"id", id_}}), before) << c.what;
    }
  }
  // What was stored reads back after a restart too.
  auto reopened = command_test::runtime().block_on(api_app::store::Store::open(s_.dir / "quenlade.db"));
  ASSERT_TRUE(reopened && *reopened);
  auto stored =
      command_test::runtime().block_on((*reopened)->collection(*api_app::store::Uuid::parse(id_)));
  // Three layers are unwrapped: the awaited task gave a value, the store call succeeded, and, in
  // the next check, the collection was found.
  ASSERT_TRUE(stored && *stored);
  ASSERT_TRUE(**stored);
  // view_ holds the last accepted change, so equal revisions show that this change reached the
  // database file.
  EXPECT_EQ((**stored)->revision, view_["revision"].get<std::int64_t>());
}

TEST(OnboardingCommands, AFreshInstallationHasDoneNothing) {
  StoreApp s;
  EXPECT_EQ(s.ok("onboarding_get"), json({{"started", false}, {"answered", false}, {"toured", false}}));
  // Stores a setting with the toured member alone; reading it must cope with the other two being
  // absent.
  auto written = s.wait(api_app::storage::set_setting(s.app->storage, "onboarding", {{"toured", true}}));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(s.ok("onboarding_get")["toured"], true);
}

}  // namespace
