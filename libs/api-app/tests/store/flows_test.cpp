// Saving flows: a second save of one id replaces its row, and a flow id kept by another
// workspace is refused without touching that workspace's row.

#include "api_app/store/flows.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace store_test {
namespace QUENLADE_FILE_ID {

namespace flows = api_app::store::flows;
using api_app::store::Uuid;
using api_core::time::OffsetDateTime;

// Saves small flows into a store opened in a temporary folder and reads them back by id. Each
// saved flow has its own name, so the name read back tells which save the row came from, and the
// variable shows that more than the name survived. Reads and saves act in the workspace the store
// has entered, so the conflict case switches workspace between its steps.
api_core::model::flow::Flow named(Uuid id, std::string name) {
  api_core::model::flow::Flow f;
  f.id = id;
  f.name = std::move(name);
  f.variables = {{"base", "http://127.0.0.1"}};
  return f;
}

TEST(StoreFlows, ASecondSaveReplacesTheRow) {
  TempDir dir;
  auto store = wait(Store::open(dir.path / "quenlade.db"));
  ASSERT_TRUE(store.has_value());
  const Uuid id = Uuid::new_v4();
  ASSERT_TRUE(wait(flows::save_flow(*store, named(id, "First"), OffsetDateTime::from_unix_nanos(1))));
  ASSERT_TRUE(wait(flows::save_flow(*store, named(id, "Second"), OffsetDateTime::from_unix_nanos(2))));
  auto read = wait(flows::flow(*store, id));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "Second");
  EXPECT_EQ((*read)->variables.at("base"), "http://127.0.0.1");
}

TEST(StoreFlows, AnIdOfAnotherWorkspaceIsAConflictAndItsRowStays) {
  TempDir dir;
  auto store = wait(Store::open(dir.path / "quenlade.db"));
  ASSERT_TRUE(store.has_value());
  // Noted before the store enters another workspace, since it is needed to return and look at the
  // first row.
  const Uuid home = store->workspace();
  const Uuid id = Uuid::new_v4();
  ASSERT_TRUE(wait(flows::save_flow(*store, named(id, "Mine"), OffsetDateTime::from_unix_nanos(1))));

  store->enter(Uuid::new_v4());
  auto refused = wait(flows::save_flow(*store, named(id, "Theirs"), OffsetDateTime::from_unix_nanos(2)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), api_app::store::StoreError::Kind::Conflict);
  EXPECT_EQ(refused.error().message(), "The flow was changed elsewhere. Reload it and try again.");
  // A flow kept by another workspace reads as absent, not as an error: the result holds a value,
  // and the optional inside is empty.
  auto unseen = wait(flows::flow(*store, id));
  ASSERT_TRUE(unseen.has_value());
  EXPECT_FALSE(unseen->has_value());

  store->enter(home);
  auto kept = wait(flows::flow(*store, id));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->name, "Mine");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace store_test
