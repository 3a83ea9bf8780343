#pragma once
// Bringing what a git working folder holds into the current workspace in one transaction: the
// linked collection's new version, the environments written and deleted, and the local copies a
// merge kept beside the incoming versions. Either every row is written or none is, so a failure
// or a killed process between two writes never leaves half a pull in the store.

#include <cstdint>
#include <optional>
#include <vector>

#include "api_app/store/store.hpp"

namespace api_app::store {

struct GitApply {
  struct CollectionUpdate {
    Store::Collection collection;
    std::int64_t revision = 0;  // expected; a stale one refuses the whole write
  };
  std::optional<CollectionUpdate> collection;
  std::vector<Store::Environment> save_environments;  // inserted or overwritten by id
  std::vector<Uuid> delete_environments;
  std::vector<Store::Collection> insert_collections;  // new collections (copies)
};

// Conflict (or NotFound) for "Collection {name}" when the collection's revision moved.
Result<void> apply_git(const Store& store, GitApply apply);

}  // namespace api_app::store
