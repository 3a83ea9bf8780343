// The merge of a pull over documents: clean merges, conflicts left out of the contents, and the
// three choices.

#include "api_git/merge.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace QUENLADE_FILE_ID {

using namespace git_fixtures;
namespace merge = api_git::merge;
namespace files = api_git::files;
using api_sync::log::DocumentKind;

// Builds the common ancestor that these tests copy and then edit on each side. It holds two
// environments so that one can be changed or deleted while the other shows what happens to an
// uninvolved document. Each has its "host" variable at index 0, which the tests overwrite by
// position.
files::Contents base_side() {
  files::Contents c;
  c.collection = collection();
  c.collection->requests.push_back(request(20, "List"));
  auto staging = env(50, "Staging");
  staging.variables.push_back(text_var("host", "base"));
  c.environments.push_back(staging);
  auto prod = env(51, "Prod");
  prod.variables.push_back(text_var("host", "prod"));
  c.environments.push_back(prod);
  return c;
}

// These keys repeat the ids used in base_side() and collection(). If they drift apart, the choices
// below no longer name the documents in conflict.
const merge::DocumentKey kCollection{DocumentKind::collection, uuid(1000)};
const merge::DocumentKey kStaging{DocumentKind::environment, uuid(50)};
const merge::DocumentKey kProd{DocumentKind::environment, uuid(51)};

// The pointer leads into the vector of `c`, so adding or removing environments can invalidate it.
// It is null when no environment has the id, which is how the tests check for a deletion.
environment::Environment* find_env(files::Contents& c, int n) {
  for (auto& e : c.environments)
    if (e.id == uuid(n)) return &e;
  return nullptr;
}

// Both sides edit the same request but different fields, the name here and the URL there, so the
// collection has to be merged within the document rather than taken whole from one side.
TEST(GitMerge, CleanMergeTakesBothSidesChanges) {
  const auto base = base_side();
  auto mine = base, theirs = base;
  mine.collection->requests[0].name = "List all";
  theirs.collection->requests[0].request.url = "http://127.0.0.1/changed";
  find_env(theirs, 51)->variables[0] = text_var("host", "theirs");
  auto added = env(52, "Added");
  mine.environments.push_back(added);

  const auto merged = merge::merge(base, mine, theirs, {});
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->conflicts.empty());
  EXPECT_TRUE(merged->copies.empty());
  ASSERT_TRUE(merged->contents.collection);
  EXPECT_EQ(merged->contents.collection->requests[0].name, "List all");
  EXPECT_EQ(merged->contents.collection->requests[0].request.url, "http://127.0.0.1/changed");
  std::vector<std::string> names;
  for (const auto& e : merged->contents.environments) names.push_back(e.name);
  // "Added" was appended last in mine yet comes first here, so the merged environments are
  // expected in name order.
  EXPECT_EQ(names, (std::vector<std::string>{"Added", "Prod", "Staging"}));
}

// Both sides change the same field of the collection and of Staging, while Prod stays as in base
// and must still come through.
TEST(GitMerge, ConflictsStayOutUntilChosen) {
  const auto base = base_side();
  auto mine = base, theirs = base;
  mine.collection->description = "mine";
  theirs.collection->description = "theirs";
  find_env(mine, 50)->variables[0] = text_var("host", "mine");
  find_env(theirs, 50)->variables[0] = text_var("host", "theirs");

  const auto open = merge::merge(base, mine, theirs, {});
  ASSERT_TRUE(open);
  ASSERT_EQ(open->conflicts.size(), 2u);
  EXPECT_EQ(open->conflicts[0].key, kCollection);  // the collection before environments
  EXPECT_EQ(open->conflicts[1].key, kStaging);
  EXPECT_FALSE(open->contents.collection);
  ASSERT_EQ(open->contents.environments.size(), 1u);
  EXPECT_EQ(open->contents.environments[0].name, "Prod");
  ASSERT_TRUE(open->conflicts[0].mine && open->conflicts[0].theirs && open->conflicts[0].base);

  struct Case {
    merge::Choice choice;
    std::optional<std::string> description;
    std::string host;
    std::size_t copies;
  };
  // With `both`, their version stays in the contents and ours goes to the copies, one for each of
  // the two conflicts.
  const Case cases[] = {
      {merge::Choice::mine, "mine", "mine", 0},
      {merge::Choice::theirs, "theirs", "theirs", 0},
      {merge::Choice::both, "theirs", "theirs", 2},
  };
  for (const auto& c : cases) {
    // Each round merges the same three inputs afresh and settles both conflicts, since one left
    // without a choice would stay open.
    const merge::Choices choices{{kCollection, c.choice}, {kStaging, c.choice}};
    auto done = merge::merge(base, mine, theirs, choices);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->conflicts.empty());
    ASSERT_TRUE(done->contents.collection);
    EXPECT_EQ(done->contents.collection->description, c.description);
    auto* staging = find_env(done->contents, 50);
    ASSERT_TRUE(staging);
    EXPECT_EQ(std::get<api_core::vars::value::Text>(staging->variables[0].value).value, c.host);
    ASSERT_EQ(done->copies.size(), c.copies);
    if (c.copies) {
      EXPECT_TRUE(done->copies[0].collection());
      EXPECT_EQ(done->copies[1].environment()->variables[0].value,
                find_env(mine, 50)->variables[0].value);
    }
  }
}

TEST(GitMerge, ChoicesOnDeletedSidesAndStrayKeys) {
  const auto base = base_side();
  auto mine = base, theirs = base;
  // Deleted at origin, edited here: theirs removes it, mine keeps it.
  std::erase_if(theirs.environments, [](const auto& e) { return e.id == uuid(51); });
  find_env(mine, 51)->variables[0] = text_var("host", "edited");
  const auto open = merge::merge(base, mine, theirs, {});
  ASSERT_TRUE(open);
  ASSERT_EQ(open->conflicts.size(), 1u);
  // The side that deleted the document is empty in the conflict.
  EXPECT_FALSE(open->conflicts[0].theirs);

  // No side has an environment 99, so this choice matches nothing and must not make the merge
  // fail.
  const merge::DocumentKey stray{DocumentKind::environment, uuid(99)};
  auto gone = merge::merge(base, mine, theirs,
                           {{kProd, merge::Choice::theirs}, {stray, merge::Choice::mine},
                            {kCollection, merge::Choice::theirs}});
  ASSERT_TRUE(gone);
  EXPECT_FALSE(find_env(gone->contents, 51));
  EXPECT_TRUE(gone->contents.collection);  // a choice for a clean document changes nothing
  // Base has two environments and taking their deletion drops Prod, which leaves Staging.
  EXPECT_EQ(gone->contents.environments.size(), 1u);

  auto kept = merge::merge(base, mine, theirs, {{kProd, merge::Choice::mine}});
  ASSERT_TRUE(kept);
  ASSERT_TRUE(find_env(kept->contents, 51));

  // Deleted here and edited at origin: mine removes it.
  auto mine2 = base, theirs2 = base;
  std::erase_if(mine2.environments, [](const auto& e) { return e.id == uuid(51); });
  find_env(theirs2, 51)->variables[0] = text_var("host", "edited");
  // The same choice that kept Prod above removes it here, because choosing a side also takes its
  // deletion.
  auto removed = merge::merge(base, mine2, theirs2, {{kProd, merge::Choice::mine}});
  ASSERT_TRUE(removed);
  EXPECT_FALSE(find_env(removed->contents, 51));
}

}  // namespace QUENLADE_FILE_ID
