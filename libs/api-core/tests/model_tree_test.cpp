// The collection tree: reading stored documents of every format, the stored form written back,
// and the walks over the tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "api_core/json/document.hpp"
#include "api_core/model/identified.hpp"
#include "api_core/model/tree.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace api_core::model::tree;
using api_core::uuid::Uuid;

// A fixture of tests/data, found by its absolute path wherever the tests run from.
std::string read_fixture(std::string_view name) {
  // Binary mode keeps the bytes as stored. A translated line ending would change both the text
  // that is compared and the columns that failures name.
  const std::filesystem::path path = std::filesystem::path(QUENLADE_TEST_DATA_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  // ASSERT forms fit only functions returning void, so an unopened file is recorded as a failure
  // and the function goes on: nothing is copied from the stream and the caller gets an empty
  // string.
  EXPECT_TRUE(in.is_open()) << "cannot open " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// value() throws when the text is no UUID, so a mistyped id ends the test instead of standing in
// as some other id.
Uuid id(const char* text) { return Uuid::parse(text).value(); }

// The fixture goes from text to value tree to Collection, out again as compact text, and back in
// by two routes. Comparing both the text and the values catches a member that is lost in writing
// as well as one that is misread.
TEST(CollectionDocument, OlderFormatIsUpgradedReadWrittenExactlyAndReadBackEqual) {
  auto document = json::parse_value(read_fixture("collection_format1.json")).value();
  auto collection = Collection::from_document(document);
  ASSERT_TRUE(collection) << message(collection.error());

  const auto& health = collection->requests.at(0);
  // at() throws on a missing element, so if the upgrade dropped the example or its redirect the
  // test would fail here and not read past the end of a list. The redirect itself must survive,
  // with empty strings for its url and method.
  EXPECT_EQ(health.examples.at(0).response.redirect_chain.at(0).url, "");
  EXPECT_EQ(health.examples.at(0).response.redirect_chain.at(0).method, "");
  EXPECT_TRUE(health.examples.at(0).response.timing.marks.empty());
  EXPECT_EQ(collection->workspace, Uuid::nil());
  // The walk enters folders, so nine counts the requests of every level and not just the root
  // list.
  EXPECT_EQ(collection->requests_in_order().size(), 9u);

  const std::string stored = json::to_compact(Document{*collection}).value();
  // Compact text ends at the closing brace. The loop below trims line feeds only, so other stray
  // bytes at the end of the fixture still fail the comparison.
  std::string expected = read_fixture("collection_format1.stored.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(stored, expected);

  auto again = Collection::from_document(json::parse_value(stored).value());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *collection);
  EXPECT_EQ(json::from_text<Collection>(stored).value(), *collection);
}

TEST(CollectionDocument, NewerFormatIsRefusedApartFromFormFailures) {
  // The document also lacks `order`, which the first case below shows to be required, yet the
  // failure is about the format. The format is therefore judged before the members, and a document
  // with a newer layout is not reported as malformed.
  auto named = Collection::from_document(json::parse_value(R"({"format":3,"name":"Orders"})").value());
  ASSERT_FALSE(named);
  ASSERT_TRUE(std::holds_alternative<api_core::model::format::NewerFormat>(named.error()));
  EXPECT_EQ(message(named.error()),
            "Collection Orders was written by a newer Quenlade (format 3); this version reads up "
            "to format 2. Update Quenlade to open it.");
  // Without a name to quote, the message falls back to "This collection".
  auto unnamed = Collection::from_document(json::parse_value(R"({"format":7})").value());
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(message(unnamed.error()),
            "This collection was written by a newer Quenlade (format 7); this version reads up "
            "to format 2. Update Quenlade to open it.");

  struct Case {
    const char* document;
    const char* failure;
  };
  // None of these documents names a format, and they are still read and judged by their members.
  // Each object has one fault, so the message can come from that member alone: -1 fits the signed
  // `order` but not the unsigned `revision`, and the id `6f9619ff` is reported by its length, 8.
  const Case cases[] = {
      {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c"})", "missing field `order`"},
      {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":1,"revision":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":1,"origin":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"6f9619ff","name":"c","order":1})", "UUID parsing failed: invalid length: found 8"},
      {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":1,"variables":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"("c")", "invalid type: string \"c\", expected struct Collection"},
  };
  for (const auto& c : cases) {
    auto result = Collection::from_document(json::parse_value(c.document).value());
    ASSERT_FALSE(result) << c.document;
    // The error holds one of several alternatives. Checking for json::Error keeps form failures
    // distinct from the NewerFormat refusal above, whatever the message says.
    ASSERT_TRUE(std::holds_alternative<json::Error>(result.error()));
    EXPECT_EQ(message(result.error()), c.failure);
  }
}

TEST(CollectionDocument, DefaultsOfEachLevel) {
  // The only members given are the required ones, a negative `order` and an unknown `colour`,
  // which is passed over. What the checks below find was filled in by the reader.
  auto c = Collection::from_document(json::parse_value(
      R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":-5,"colour":"red",
          "folders":[{"id":"6f9619ff-8b86-d011-b42d-00c04fc964f0","name":"f","order":0,
                      "requests":[{"id":"6f9619ff-8b86-d011-b42d-00c04fc964f1","name":"r","order":0,
                                   "request":{"name":"r","url":"u","method":"GET"}}]}]})").value());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->order, -5);
  // The default auth depends on the level: a collection starts with None, while a folder and a
  // request start with Inherit. One shared default would change what stored documents without an
  // auth member mean.
  EXPECT_TRUE(std::holds_alternative<api_core::model::auth::None>(c->auth));
  EXPECT_TRUE(std::holds_alternative<api_core::model::auth::Inherit>(c->folders[0].auth));
  EXPECT_TRUE(std::holds_alternative<api_core::model::auth::Inherit>(c->folders[0].requests[0].auth));
  EXPECT_EQ(c->origin, "");
  EXPECT_EQ(c->revision, 0u);
}

TEST(CollectionDocument, FoldersNestedPastTheCapAreRefused) {
  // Each pass opens one folder and its list, and the closers match them, with one more pair for
  // the root. build(1) gives a root holding a single folder with an empty list; build(0) gives an
  // empty root list. All ids are equal, which reading accepts.
  auto build = [](std::size_t depth) {
    std::string text = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"c","order":0,"folders":[)";
    for (std::size_t i = 0; i < depth; ++i) {
      text += R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"f","order":0,"folders":[)";
    }
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text + "]}";
  };
  // With the cap at 40 this text nests 2 + 2 * 40 = 82 levels, and 84 with one folder more. Both
  // stay below the 127 levels allowed for text, so the refusal that follows can come only from the
  // folder cap.
  EXPECT_TRUE(json::from_text<Collection>(build(kMaxFolderDepth)));
  auto deep = json::from_text<Collection>(build(kMaxFolderDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "folders nest deeper than 40 levels");
}

// Folders and an example's timeline, each within its own cap, can together nest deeper than
// stored text is read back.
Collection nested_collection(std::size_t folders, std::size_t phases) {
  namespace timeline = api_core::http::timeline;
  // Built from the innermost phase outwards: each pass moves the tree so far into a new parent,
  // then assigns the parent back to the moved-from variable. Counting from 1 makes `phases` the
  // number of levels, so 3 means two wraps; 0 also yields one level.
  timeline::TimelinePhase phase;
  for (std::size_t i = 1; i < phases; ++i) {
    timeline::TimelinePhase outer;
    outer.children.push_back(std::move(phase));
    phase = std::move(outer);
  }
  Example example;
  example.response.timing.timeline = timeline::Timeline{{}, {std::move(phase)}};
  RequestNode node;
  node.examples.push_back(std::move(example));
  Folder folder;
  folder.requests.push_back(std::move(node));
  // The same wrapping for folders. The request with the example stays in the innermost one, so the
  // depth of the folders and that of the phases add up.
  for (std::size_t i = 1; i < folders; ++i) {
    Folder outer;
    outer.folders.push_back(std::move(folder));
    folder = std::move(outer);
  }
  Collection c;
  c.folders.push_back(std::move(folder));
  return c;
}

TEST(CollectionDocument, ADocumentDeeperThanStoredTextCanBeReadIsRefusedWhole) {
  struct Case {
    std::size_t folders;
    std::size_t phases;
    // Worked out for the first row: 1 + 2 * 20 + 8 + 2 * 32 = 113. With 27 folders it is 127,
    // exactly the limit, and with 28 it is 129. Folders and phases add two levels each, so 128
    // cannot be reached this way.
    std::size_t depth;
  };
  // The root object, two levels per folder, eight from the request list down to the phase list,
  // and two per phase (its object, then its lists).
  const Case cases[] = {
      {20, 32, 113},
      {27, 32, 127},
      {28, 32, 129},
      {kMaxFolderDepth, api_core::http::timeline::kMaxPhaseDepth, 153},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    const Collection collection = nested_collection(c.folders, c.phases);
    const auto document = json::to_value(Document{collection}).value();
    // The tree and the text are measured separately and must agree, or a document could pass one
    // check and fail the other. These are ASSERTs because the branch below relies on c.depth being
    // the true depth.
    ASSERT_EQ(json::nesting_depth(document), c.depth);
    ASSERT_EQ(json::nesting_depth_of_text(json::to_compact(Document{collection}).value()), c.depth);
    auto read = Collection::from_document(document);
    // Rows 113 and 127 must read back equal; 129 and 153 must be refused. No row exceeds the
    // folder cap or the phase cap, so only the combined depth can be the cause.
    if (c.depth <= json::kMaxTextDepth) {
      ASSERT_TRUE(read) << message(read.error());
      EXPECT_EQ(*read, collection);
      EXPECT_TRUE(json::from_text<Collection>(json::to_compact(collection).value()));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(message(read.error()),
                fmt::format("the document nests {} levels deep, more than the 127 levels it may "
                            "have",
                            c.depth));
    }
  }
}

TEST(CollectionDocument, TextDepthSkipsWhatStringsHold) {
  struct Case {
    std::string_view text;
    std::size_t depth;
  };
  // The result is the greatest depth reached, not the balance at the end, and the text need not be
  // valid JSON. In `[]]]]{` the count goes to 1, back to 0, stays there for three more closers,
  // then returns to 1.
  const Case cases[] = {
      {R"({"a":"[{[{"})", 1},
      {R"({"a":"\"[{"})", 1},                  // an escaped quote does not end the string
      {R"(["\\",[[]]])", 3},                   // an escaped backslash does not escape the quote
      {R"(["\\\"[",[]])", 2},                  // three backslashes: the quote is escaped
      {R"(["a\\\\"],[[["x"]]])", 3},           // four: it is not
      {R"(["\u0022[[",{}])", 2},
      {R"([]]]]{)", 1},                         // a closer at the top is not counted below it
      {R"(["unterminated [[[)", 1},
      {"[\"ends in a backslash \\", 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::nesting_depth_of_text(c.text), c.depth) << c.text;
  }
}

// A stored text is read straight from the text when it is of the current format; the outcome
// must be exactly that of parsing it into a value tree and reading that, failures included.
TEST(CollectionDocument, StoredTextReadsAsItsValueTreeDoes) {
  const std::string stored = read_fixture("collection_format1.stored.json");
  // The stored document without its closing brace, for members added at its end.
  const std::string body = stored.substr(0, stored.find_last_not_of('\n'));
  // 28 folders with 32 phases nest 129 levels, two past the limit, so both routes must stop while
  // still parsing.
  const std::string deep = json::to_compact(Document{nested_collection(28, 32)}).value();
  struct Case {
    std::string text;
    const char* outcome;  // the name read, or the failure's text
  };
  // Members appended to `body` repeat ones already in it, so these rows test which of two wins.
  // The columns in the last two failures depend on the length of the texts, and 6765 moves
  // whenever the stored fixture grows or shrinks.
  const Case cases[] = {
      {stored, "Orders API"},
      {read_fixture("collection_format1.json"), "Orders API"},
      // The value tree keeps the later of two equal names.
      {body + R"(,"name":"Renamed"})", "Renamed"},
      {body + R"(,"format":3})",
       "Collection Orders API was written by a newer Quenlade (format 3); this version reads up "
       "to format 2. Update Quenlade to open it."},
      // Failures of the form carry no place, as a value tree's do; syntax failures carry theirs.
      {R"({"format":2,"name":"Orders","id":"6f9619ff"})", "UUID parsing failed: invalid length: found 8"},
      {body + R"(,"order":"x"} )", "invalid type: string \"x\", expected i64"},
      {body + "}}", "trailing characters at line 1 column 6765"},
      {deep, "recursion limit exceeded at line 1 column 6526"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto straight = Collection::from_document_text(c.text);
    auto parsed = json::parse_value(c.text);
    // A parse failure is wrapped in DocumentError so that both routes have the same result type
    // and can be compared directly.
    auto through_value = parsed ? Collection::from_document(std::move(*parsed))
                                : std::expected<Collection, DocumentError>(
                                      std::unexpect, DocumentError(parsed.error()));
    // Once both are known to agree on success, testing `straight` alone is enough to dereference
    // either result below.
    ASSERT_EQ(straight.has_value(), through_value.has_value());
    if (straight) {
      EXPECT_EQ(*straight, *through_value);
      EXPECT_EQ(straight->name, c.outcome);
    } else {
      EXPECT_EQ(message(straight.error()), message(through_value.error()));
      EXPECT_EQ(message(straight.error()), c.outcome);
      // Equal messages could still come from different alternatives of the error, so the
      // alternative is compared too.
      EXPECT_EQ(straight.error().index(), through_value.error().index());
    }
  }
}

TEST(IdentifiedRecord, AnyRecordCarryingAnIdReadsAsIdentified) {
  using api_core::model::identified::Identified;
  // message() includes the line and column, so the expected failures below pin the place as well
  // as the words.
  const auto shown = [](std::string_view text) {
    auto read = json::from_text<Identified>(text);
    return read ? json::to_compact(*read).value() : read.error().message();
  };
  constexpr const char* kWritten = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})";
  // Only the top-level id counts: the folder's invalid `x` is passed over. Upper case and braces
  // are accepted, and the id is written in lower case with hyphens. Columns count from 1, so the
  // closing brace of `{"name":"c"}` is column 12.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"format":2,"name":"c","folders":[{"id":"x"}],"id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       kWritten},
      {R"(["{67e55044-10b1-426f-9247-bb680e5fe0c8}"])", kWritten},
      {R"({"name":"c"})", "missing field `id` at line 1 column 12"},
      {"[]", "invalid length 0, expected struct Identified with 1 element at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct Identified at line 1 column 3"},
      {R"({"id":"x"})",
       "UUID parsing failed: invalid character: found `x` at 0 at line 1 column 9"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(shown(input), expected) << input;
}

// A tree with repeated ids: the order of the walks decides which is found.
Collection walk_tree() {
  auto node = [](const char* uuid, const char* name) {
    RequestNode n;
    n.id = id(uuid);
    n.name = name;
    return n;
  };
  auto folder = [](const char* uuid, const char* name) {
    Folder f;
    f.id = id(uuid);
    f.name = name;
    return f;
  };
  // Two folders share this id, and two requests share the one ending in 03. The names differ, so a
  // result shows which twin a search met first.
  const char* same = "00000000-0000-0000-0000-0000000000aa";
  Collection c;
  c.requests = {node("00000000-0000-0000-0000-000000000001", "R")};
  Folder f = folder("00000000-0000-0000-0000-0000000000f1", "F");
  Folder g = folder(same, "G");
  g.requests = {node("00000000-0000-0000-0000-000000000003", "C")};
  Folder h = folder("00000000-0000-0000-0000-0000000000f2", "H");
  Folder deep = folder(same, "deep twin");
  deep.requests = {node("00000000-0000-0000-0000-000000000003", "C twin")};
  // Assigning to a list copies the folder, so each one must be complete before it is put into its
  // parent; a later change to `deep` would not reach `h`.
  h.folders = {deep};
  // H stands before G, so a search that finishes H's subtree first meets the deep twin, while one
  // that compares the whole level first meets G.
  f.folders = {h, g};
  f.requests = {node("00000000-0000-0000-0000-000000000002", "A"),
                node("00000000-0000-0000-0000-000000000004", "B")};
  c.folders = {f};
  return c;
}

TEST(CollectionTree, RequestsInOrderAndTheThreeSearchOrders) {
  const Collection c = walk_tree();
  std::vector<std::string> names;
  // A folder's sub-folders come before its own requests, and the root's requests come last: F
  // leads to H, its deep folder gives C twin, G gives C, then F's own A and B, then R.
  for (const auto* n : c.requests_in_order()) names.push_back(n->name);
  EXPECT_EQ(names, (std::vector<std::string>{"C twin", "C", "A", "B", "R"}));

  const Folder& f = c.folders[0];
  // Every sub-folder of a level is compared before the search goes deeper.
  EXPECT_EQ(f.find_folder(id("00000000-0000-0000-0000-0000000000aa"))->name, "G");
  // This search goes down into H before it compares G, the next in the list, so the same id gives
  // the other folder.
  EXPECT_EQ(f.find_folder_below(id("00000000-0000-0000-0000-0000000000aa"))->name, "deep twin");
  // A folder does not find itself, only what lies under it. The collection does compare its
  // top-level folders, so the same id succeeds on the next line.
  EXPECT_EQ(f.find_folder(f.id), nullptr);
  EXPECT_EQ(c.find_folder(f.id)->name, "F");
  // The folder's own requests are not searched below it; deeper levels go first in list order.
  EXPECT_EQ(f.find_request_below(id("00000000-0000-0000-0000-000000000002")), nullptr);
  EXPECT_EQ(f.find_request_below(id("00000000-0000-0000-0000-000000000003"))->name, "C twin");
  // A is one of F's own requests, which F's search below itself leaves out. Starting from the
  // collection, F is itself a level below, so A is found.
  EXPECT_EQ(c.find_request(id("00000000-0000-0000-0000-000000000002"))->name, "A");
  EXPECT_EQ(c.find_request(id("00000000-0000-0000-0000-000000000001"))->name, "R");
}

}  // namespace
