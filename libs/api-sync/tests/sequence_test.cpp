// Arranging merged entries under their parents: the three-way merge of variable, example and
// header lists, the order of folders and requests, and occurrences after a merge.

#include <gtest/gtest.h>

#include "api_sync/merge.hpp"
#include "documents.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_documents;
namespace merge = api_sync::merge;

// Examples named by letter; their ids sort in letter order.
Node ex(char letter) { return example_key(letter); }

std::vector<Node> list(std::string_view letters) {
  std::vector<Node> out;
  for (const char c : letters) out.push_back(ex(c));
  return out;
}

// Undoes list(): the last twelve characters of an id, from offset 24, are read as decimal digits
// and taken as a character code, so 000000000097 gives a. A key that is not an example's makes
// std::get throw.
std::string letters(const std::vector<Node>& nodes) {
  std::string out;
  for (const Node& n : nodes) {
    const auto& id = std::get<document::ExampleEntry>(n).id;
    out += static_cast<char>(std::stoi(id.to_string().substr(24)));
  }
  return out;
}

TEST(MergeSequence, KeepsOneSidesReorderAndPlacesInsertionsAfterTheirAnchors) {
  struct Case {
    const char* base;
    const char* mine;
    const char* theirs;
    // Decides when both sides reorder the shared nodes differently: for abc, cab and bac, true
    // gives mine's cab, and false keeps the base order and reports a conflict. A reorder made by
    // theirs alone still wins, as in ab, ab, ba.
    bool prefer_mine;
    const char* present;  // nullptr: every node of the three lists
    const char* out;
    bool conflict;
  };
  // In the first row mine swaps a and b while theirs adds c after b. The swap is kept and c
  // follows its anchor b, which gives bca and not bac.
  const Case cases[] = {
      {"ab", "ba", "abc", false, nullptr, "bca", false},
      {"a", "ax", "ay", false, nullptr, "axy", false},
      {"a", "ay", "ax", false, nullptr, "axy", false},
      {"a", "ax", "ax", false, nullptr, "ax", false},
      // A node both sides moved in after different anchors goes after the one visited first.
      {"ab", "axb", "abx", false, nullptr, "axb", false},
      {"ab", "xab", "ab", false, nullptr, "xab", false},
      {"abc", "cab", "bac", true, nullptr, "cab", false},
      {"abc", "cab", "bac", false, nullptr, "abc", true},
      {"ab", "ab", "ba", true, nullptr, "ba", false},
      // A node the merge dropped is not placed, and its absence is no reordering.
      {"abc", "acb", "abc", false, "ab", "ab", false},
      {"abc", "ac", "cba", false, "ac", "ca", false},
      {"", "yx", "z", false, nullptr, "yxz", false},
      {"", "z", "yx", false, nullptr, "yxz", false},
      // Mine's runs whose anchor is not in the chosen order still come out with mine preferred.
      {"ab", "bxa", "ab", true, nullptr, "bxa", false},
  };
  for (const auto& c : cases) {
    std::set<Node> present;
    const std::string every = std::string(c.base) + c.mine + c.theirs;
    for (const char letter : std::string_view(c.present ? c.present : every.c_str())) {
      present.insert(ex(letter));
    }
    merge::ConflictMap conflicts;
    std::vector<Node> out;
    // The parent and the member name come back in a conflict as its label, here request 1 and
    // examples.
    merge::merge_sequence(request_key(1), "examples", present, list(c.base), list(c.mine),
                          list(c.theirs), c.prefer_mine, conflicts, out);
    const std::string what = std::string(c.base) + "/" + c.mine + "/" + c.theirs;
    EXPECT_EQ(letters(out), c.out) << what;
    ASSERT_EQ(conflicts.size(), c.conflict ? 1u : 0u) << what;
    if (c.conflict) {
      const auto nodes = [](std::string_view s) {
        nlohmann::json a = nlohmann::json::array();
        for (const Node& n : list(s)) a.push_back(n.to_json());
        return a;
      };
      EXPECT_EQ(shown(conflicts), shown(std::vector<merge::Conflict>{
                                      {request_key(1), "examples", nodes(c.base), nodes(c.mine),
                                       nodes(c.theirs)}}));
    }
  }
}

TEST(Arrange, OrdersFoldersAndRequestsByOrderAndListsExamplesBeforeHeaders) {
  merge::Entries merged;
  // A discarded order stands for an entry without that member. Null could not express this, since
  // it would be written as a value.
  const auto add = [&](const Node& n, nlohmann::json order, const nlohmann::json& parent) {
    nlohmann::json e = {{"parent", parent}};
    if (!order.is_discarded()) e["order"] = std::move(order);
    merged.emplace(n, std::move(e));
  };
  const nlohmann::json top = {{"kind", "document"}};
  merged.emplace(doc(), nlohmann::json::object());
  // The folders' ids run against their orders 2, 1 and -1, so the expected 3, 2, 1 shows a sort by
  // order and not by id.
  add(folder_key(1), 2, top);
  add(folder_key(2), 1, top);
  add(folder_key(3), -1, top);
  add(request_key(4), 0, top);
  // Requests 5 to 9 have no order that is a signed 64-bit integer: one is absent, the others are a
  // fraction, a string, the floating 2.0 and a number too large. They are expected ahead of
  // request 4 with its order 0, and among themselves by id.
  add(request_key(5), nlohmann::json(nlohmann::json::value_t::discarded), top);
  add(request_key(6), 2.5, top);
  add(request_key(7), "3", top);
  add(request_key(8), 2.0, top);
  add(request_key(9), nlohmann::json(std::numeric_limits<std::uint64_t>::max()), top);
  const nlohmann::json in_request = {{"kind", "request"}, {"id", id(4)}};
  add(example_key(30), 0, in_request);
  merged.emplace(header_key(4, "Accept"), R"({"value":[]})"_json);
  merged.emplace(var_key(std::nullopt, "v"), R"({"value":null})"_json);

  merge::ConflictMap conflicts;
  // Headers and examples are placed by the sides' lists; orders play no part for them.
  const merge::Children sides = {{request_key(4), {header_key(4, "Accept"), example_key(30)}},
                                 {doc(), {var_key(std::nullopt, "v")}}};
  const auto children = merge::arrange(sides, sides, sides, merged, false, conflicts);
  const merge::Children expected = {
      {doc(),
       {var_key(std::nullopt, "v"), folder_key(3), folder_key(2), folder_key(1), request_key(5),
        request_key(6), request_key(7), request_key(8), request_key(9), request_key(4)}},
      {request_key(4), {example_key(30), header_key(4, "Accept")}},
  };
  EXPECT_EQ(children, expected);
  EXPECT_TRUE(conflicts.empty());
}

TEST(Arrange, BreaksTiesOfEqualOrdersByMinesListThenTheirs) {
  // Three requests imported with equal orders, listed in an order that is not that of their ids.
  merge::Entries merged;
  const nlohmann::json entry = {{"parent", {{"kind", "document"}}}, {"order", 0}};
  for (const int n : {1, 2, 3, 4}) merged.emplace(request_key(n), entry);
  const merge::Children mine = {{doc(), {request_key(3), request_key(1), request_key(2)}}};
  // Request 4 is known to theirs alone, so it follows mine's 3, 1, 2. Theirs' order of 2 before 1
  // has no effect, since mine already places both.
  const merge::Children theirs = {{doc(), {request_key(4), request_key(2), request_key(1)}}};
  merge::ConflictMap conflicts;
  const auto children = merge::arrange(mine, mine, theirs, merged, false, conflicts);
  EXPECT_EQ(children.at(doc()),
            (std::vector<Node>{request_key(3), request_key(1), request_key(2), request_key(4)}));
}

TEST(Arrange, RenumbersSameNamedVariablesIntoOccurrenceOrderInTheirPlaces) {
  // The last argument is the occurrence. The places stay and the numbers are dealt out in list
  // order: x 1, y 0, x 0 becomes x 0, y 0, x 1.
  std::vector<Node> l = {var_key(1, "x", 1), var_key(1, "y", 0), var_key(1, "x", 0)};
  merge::renumber_occurrences(l);
  EXPECT_EQ(l, (std::vector<Node>{var_key(1, "x", 0), var_key(1, "y", 0), var_key(1, "x", 1)}));
}

TEST(Arrange, KeepsAListOnlyForParentsWithChildrenAndListsAMovedFolderUnderItsNewParent) {
  merge::Entries merged;
  merged.emplace(doc(), nlohmann::json::object());
  merged.emplace(folder_key(1), R"({"parent":{"kind":"document"},"order":0})"_json);
  merged.emplace(folder_key(2), nlohmann::json{{"parent", {{"kind", "folder"}, {"id", id(1)}}}});
  // A parent of an unknown kind puts folder 3 in no list at all.
  merged.emplace(folder_key(3), R"({"parent":{"kind":"nowhere"}})"_json);
  // The old lists still hold folder 2 under the document and request 5 in folder 2. The merged
  // entries decide instead: folder 2 appears only under folder 1, and request 5 has no entry, so
  // folder 2 gets no list.
  const merge::Children base = {{doc(), {folder_key(1), folder_key(2)}},
                                {folder_key(2), {request_key(5)}}};
  merge::ConflictMap conflicts;
  const auto children = merge::arrange(base, base, base, merged, false, conflicts);
  const merge::Children expected = {{doc(), {folder_key(1)}}, {folder_key(1), {folder_key(2)}}};
  EXPECT_EQ(children, expected);
}

}  // namespace
