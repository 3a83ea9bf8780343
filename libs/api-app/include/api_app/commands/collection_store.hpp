#pragma once
// How every collection command reads a collection, checks the caller's revision and writes it
// back, and the collection view it answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/time.hpp"

namespace api_app::commands::collections {

template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

struct LoadedCollection {
  api_core::model::tree::Collection collection;
  std::int64_t revision = 0;
  std::optional<api_core::time::OffsetDateTime> updated_at;
};

// "The collection does not exist." of kind not_found when the current workspace has none.
Outcome<LoadedCollection> load_collection(const App& app, api_core::uuid::Uuid id);

// Kind conflict, "Collection {name} was changed elsewhere. Reload it and try again.", when the
// caller read another revision than the stored one.
std::optional<error::CommandError> check_revision(const LoadedCollection& loaded,
                                                  std::int64_t revision);

// Stores a new collection of the current workspace after the last one (its order 1024 past the
// largest) and answers it with its first revision and update time.
Outcome<LoadedCollection> create_collection(const App& app, api_core::model::tree::Collection made);

// Saves under the caller's revision (the store checks it again atomically) and answers the
// collection with its new revision and update time.
Outcome<LoadedCollection> save_collection(const App& app, api_core::model::tree::Collection changed,
                                          std::int64_t revision);

// --- the request tree -----------------------------------------------------------------------

using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
using Node = std::variant<Folder, RequestNode>;

// A tree item that keeps its sibling position.
template <class T>
concept Ordered = requires(T& t) {
  { t.order } -> std::convertible_to<std::int64_t>;
};

// Puts `item` at `position` (past the end: last) of the list sorted by order, between its
// neighbours' keys where a whole number lies between them, else renumbering the list 1024,
// 2048, ... in order.
template <Ordered T>
void place_ordered(std::vector<T>& list, std::uint64_t position, T item);

// The folder anywhere below `folders`, depth first, a folder before its sub-folders.
Folder* folder_mut(std::vector<Folder>& folders, api_core::uuid::Uuid id);
// The folder's own request nodes first, then each sub-folder's in list order.
RequestNode* find_request(Folder& folder, api_core::uuid::Uuid id);
// The two child lists of the container directly holding `id`, searched below `folder`.
struct ChildLists {
  std::vector<Folder>* folders = nullptr;
  std::vector<RequestNode>* requests = nullptr;
};
std::optional<ChildLists> parent_lists(api_core::uuid::Uuid id, Folder& folder);

// Into the top level (no folder) or the folder, at `position` among its children of the
// node's kind; "The folder does not exist." when there is no such folder.
std::expected<void, error::CommandError> insert(api_core::model::tree::Collection& collection,
                                                std::optional<api_core::uuid::Uuid> folder,
                                                std::uint64_t position, Node node);
// Takes the node out, sub-tree and all; the siblings keep their keys.
std::optional<Node> remove(api_core::model::tree::Collection& collection, api_core::uuid::Uuid id);

// A fresh id for every folder, request node and example below the folder.
void renew_ids(Folder& folder);

// The request a new request node of that protocol starts from (none: plain HTTP).
RequestNode blank(std::optional<ProtocolKind> protocol);

}  // namespace api_app::commands::collections

namespace api_app::commands {

// {"collection", "revision", "updated_at"} in this order, the collection in its document's
// member order.
CommandOutcome encode_revision_result(const collections::LoadedCollection& loaded);
// The same with "node_id" last.
CommandOutcome encode_node_created_result(const collections::LoadedCollection& loaded,
                                          api_core::uuid::Uuid node_id);

}  // namespace api_app::commands
