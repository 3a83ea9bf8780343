// The facade over the local store answers what the store's own operations answer, for the
// store's current workspace.

#include "store_fixture.hpp"

#include "api_app/storage.hpp"

namespace store_test {
namespace QUENLADE_FILE_ID {

using api_app::store::Uuid;
namespace storage = api_app::storage;

// Takes off the second layer of result: `wait` checks that the task itself ran, and this checks
// that the store operation succeeded. For an operation without a value it returns nothing and
// serves purely as a check.
template <class T>
T get(api_runtime::Future<std::expected<T, StoreError>> op) {
  auto r = wait(std::move(op));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

TEST(LocalStorage, CollectionsEnvironmentsAndSettingsGoToTheCurrentWorkspace) {
  TempDir dir;
  Store store = get(Store::open(dir.path / "quenlade.db"));
  auto facade = storage::Storage::local(store);
  api_core::model::tree::Collection c;
  c.id = *Uuid::parse("00000000-0000-4000-8000-000000000010");
  c.name = "Orders";
  get(store.insert_collection(c));
  // Revision 1 is the one just inserted, so the save succeeds and returns 2. Saving with 1 again
  // is then out of date and is refused, leaving the stored revision at 2.
  EXPECT_EQ(get(storage::save_collection(facade, c, 1)), 2);
  auto stale = wait(storage::save_collection(facade, c, 1));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message(), "Collection Orders was changed elsewhere. Reload it and try again.");
  EXPECT_EQ(get(storage::collection(facade, c.id))->revision, 2);
  EXPECT_EQ(get(storage::collection_list(facade)).size(), 1u);
  EXPECT_TRUE(get(storage::collection_updated_at(facade, c.id)).has_value());

  api_core::model::environment::Environment env;
  env.id = *Uuid::parse("00000000-0000-4000-8000-000000000020");
  env.name = "Dev";
  EXPECT_EQ(get(storage::save_environment(facade, env)), 1);
  EXPECT_EQ(get(storage::environments(facade)).size(), 1u);
  EXPECT_TRUE(get(storage::environment(facade, env.id)).has_value());
  EXPECT_TRUE(get(storage::delete_environment(facade, env.id)));

  get(storage::set_setting(facade, "active_environment", nlohmann::json(env.id.to_string())));
  // The environment was deleted above, yet its id is stored and read back: a setting is not
  // checked against what it names.
  EXPECT_EQ(get(storage::setting(facade, "active_environment")), nlohmann::json(env.id.to_string()));
  // Moves the store after the facade was made, and the facade follows. The new workspace holds
  // nothing, so the reads answer with no value and not with an error.
  store.enter(*Uuid::parse("00000000-0000-4000-8000-000000000777"));
  EXPECT_FALSE(get(storage::setting(facade, "active_environment")).has_value());
  EXPECT_FALSE(get(storage::collection(facade, c.id)).has_value());
  EXPECT_FALSE(get(storage::collection_updated_at(facade, c.id)).has_value());
  EXPECT_FALSE(get(storage::history_entry(facade, c.id)).has_value());
  get(storage::trim_history(facade, 10, 10));

  auto h = storage::hit(api_app::store::search::HitKind::folder, "c", "n", "Admin", "", "", "Orders");
  // Keys keep the order shown, which is not alphabetical, and empty fields stay as empty strings.
  EXPECT_EQ(api_app::store::search::hit_to_value(h).dump(),
            R"({"kind":"folder","collection_id":"c","node_id":"n","name":"Admin","method":"","url":"","path":"Orders"})");
}

}  // namespace
}  // namespace store_test
