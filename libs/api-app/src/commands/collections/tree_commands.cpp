/*
 * Edits the tree of folders and requests inside a collection, and the examples saved on its
 * requests. The commands hand a lambda to one frame that loads the collection, checks its
 * revision, runs the lambda on the loaded copy and saves, so a lambda that returns an error leaves
 * storage untouched. Siblings are ranked by a sparse order key and not by their place in the
 * vector, with folders and requests ranked in separate lists. Code that works with positions has
 * to sort a list by that key first.
 */
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/clock.hpp"
#include "api_app/storage.hpp"
#include "commands.hpp"

namespace api_app::commands::collections {

using api_core::model::tree::Collection;
using api_core::uuid::Uuid;
using error::CommandError;

namespace {

// The distance between neighbouring keys after a renumbering. Repeated inserts at one spot halve
// it: between 1024 and 2048 the first gets 1536, and about ten fit before the list must be
// renumbered.
constexpr std::int64_t kStep = 1024;

// Stable, and linear on a list already in order, which stored lists nearly always are.
// (std::stable_sort's temporary buffer trips a deprecation warning of the standard library.)
template <class T>
void sort_by_order(std::vector<T>& list) {
  // Insertion sort: an item smaller than the one before it is rotated back to its place.
  // upper_bound lands after equal keys, which keeps ties in their existing order. For keys 1, 3, 2
  // the last item is rotated in front of 3.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it == list.begin() || (it - 1)->order <= it->order) continue;
    auto to = std::upper_bound(list.begin(), it, it->order,
                               [](std::int64_t key, const T& item) { return key < item.order; });
    std::rotate(to, it, it + 1);
  }
}

// A key strictly between a and b, when a whole number lies there.
std::optional<std::int64_t> between(std::int64_t a, std::int64_t b) {
  // Equal neighbours leave no room; stored lists may hold such ties.
  if (a >= b) return std::nullopt;
  std::int64_t gap = 0;
  // Keys far apart on either side of zero can differ by more than the type holds; that counts as
  // no key, and the caller renumbers.
  if (__builtin_sub_overflow(b, a, &gap)) return std::nullopt;
  const std::int64_t m = a + gap / 2;
  // With adjacent keys such as 5 and 6 the gap halves to 0 and m equals a, so the test fails and
  // nullopt follows.
  if (a < m && m < b) return m;
  return std::nullopt;
}

// Looks strictly below the folder: its own id does not match, so node_move compares that
// separately. Request ids are not searched.
bool folder_inside(const Folder& folder, Uuid id) {
  for (const Folder& f : folder.folders) {
    if (f.id == id || folder_inside(f, id)) return true;
  }
  return false;
}

// Example ids must differ between a request and its copy; the content is left as it is.
void renew_examples(RequestNode& node) {
  for (auto& example : node.examples) example.id = Uuid::new_v4();
}

}  // namespace

// Inserts an item so that it ranks at position among its siblings, normally writing just the new
// item's key. The list is sorted first, because position counts places in rank order. The order
// the item arrives with is overwritten in every case.
template <Ordered T>
void place_ordered(std::vector<T>& list, std::uint64_t position, T item) {
  sort_by_order(list);
  const std::size_t n = list.size();
  // A position past the end means append, so callers can pass the largest uint64 for "last".
  const std::size_t i = position < n ? static_cast<std::size_t>(position) : n;
  std::optional<std::int64_t> key;
  if (n == 0) {
    key = 0;
  } else if (i == 0) {
    std::int64_t k = 0;
    // Subtracting may pass the lowest int64; key then stays empty and the renumbering below takes
    // over.
    if (!__builtin_sub_overflow(list.front().order, kStep, &k)) key = k;
  } else if (i < n) {
    // Neighbours 1024 and 2048 give 1536; neighbours 1024 and 1025 give nothing and cause a
    // renumbering.
    key = between(list[i - 1].order, list[i].order);
  } else {
    std::int64_t k = 0;
    if (!__builtin_add_overflow(list.back().order, kStep, &k)) key = k;
  }
  // The item goes in even without a key, because the renumbering reads ranks off the vector's
  // order. For the same reason it must follow this insert.
  auto at = list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
  if (key) {
    at->order = *key;
    return;
  }
  // Fresh keys 1024, 2048, 3072 and so on, which touches the siblings' orders too.
  for (std::size_t j = 0; j < list.size(); ++j) {
    list[j].order = static_cast<std::int64_t>(j + 1) * kStep;
  }
}

// The template's body lives in this source file, so these instantiations are what other files link
// against. A further item type needs its own line.
template void place_ordered<Folder>(std::vector<Folder>&, std::uint64_t, Folder);
template void place_ordered<RequestNode>(std::vector<RequestNode>&, std::uint64_t, RequestNode);

// Depth-first search over all levels. The pointer goes stale as soon as a vector on the path to it
// grows, shrinks or is reordered.
Folder* folder_mut(std::vector<Folder>& folders, Uuid id) {
  for (Folder& f : folders) {
    if (f.id == id) return &f;
    if (Folder* below = folder_mut(f.folders, id)) return below;
  }
  return nullptr;
}

// Checks the folder's own requests before going deeper. Requests at the top level of the
// collection lie outside any folder, so callers search those themselves.
RequestNode* find_request(Folder& folder, Uuid id) {
  for (RequestNode& r : folder.requests) {
    if (r.id == id) return &r;
  }
  for (Folder& f : folder.folders) {
    if (RequestNode* found = find_request(f, id)) return found;
  }
  return nullptr;
}

namespace {

// Direct children only; the descent is left to the callers.
bool holds(const std::vector<Folder>& folders, const std::vector<RequestNode>& requests, Uuid id) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; }) ||
         std::any_of(requests.begin(), requests.end(),
                     [&](const RequestNode& r) { return r.id == id; });
}

// The collection is not a Folder, so its top-level lists are tested here before parent_lists
// handles the levels below.
std::optional<ChildLists> lists_holding(Collection& c, Uuid id) {
  if (holds(c.folders, c.requests, id)) return ChildLists{&c.folders, &c.requests};
  for (Folder& f : c.folders) {
    if (auto found = parent_lists(id, f)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Answers the two lists of the folder that directly contains the id, as pointers into the tree.
// The id of the starting folder itself is not found, since it sits in its parent's list.
std::optional<ChildLists> parent_lists(Uuid id, Folder& folder) {
  if (holds(folder.folders, folder.requests, id)) {
    return ChildLists{&folder.folders, &folder.requests};
  }
  for (Folder& f : folder.folders) {
    if (auto found = parent_lists(id, f)) return found;
  }
  return std::nullopt;
}

// Without a folder the node goes to the top level. Position counts only siblings of the node's own
// kind, since folders and requests are kept apart. When the folder is not found the node is
// destroyed with the argument, so the caller must then abandon the changed tree.
std::expected<void, CommandError> insert(Collection& collection, std::optional<Uuid> folder,
                                         std::uint64_t position, Node node) {
  ChildLists target{&collection.folders, &collection.requests};
  if (folder) {
    Folder* found = folder_mut(collection.folders, *folder);
    if (found == nullptr) return std::unexpected(not_found("The folder"));
    target = ChildLists{&found->folders, &found->requests};
  }
  if (auto* f = std::get_if<Folder>(&node)) {
    place_ordered(*target.folders, position, std::move(*f));
  } else {
    place_ordered(*target.requests, position, std::move(std::get<RequestNode>(node)));
  }
  return {};
}

// Takes a node out of the tree and hands it over whole; a folder brings everything beneath it. An
// unknown id gives nullopt and changes nothing.
std::optional<Node> remove(Collection& collection, Uuid id) {
  auto take = [id](ChildLists lists) -> std::optional<Node> {
    for (auto it = lists.folders->begin(); it != lists.folders->end(); ++it) {
      if (it->id == id) {
        // Moved out before the erase, which would otherwise destroy it. Returning at once matters
        // too, as the erase invalidates the iterator.
        Node out{std::move(*it)};
        lists.folders->erase(it);
        return out;
      }
    }
    for (auto it = lists.requests->begin(); it != lists.requests->end(); ++it) {
      if (it->id == id) {
        Node out{std::move(*it)};
        lists.requests->erase(it);
        return out;
      }
    }
    return std::nullopt;
  };
  auto lists = lists_holding(collection, id);
  if (!lists) return std::nullopt;
  return take(*lists);
}

// Gives new ids to everything below the folder, examples included, but not to the folder itself;
// the caller sets that one.
void renew_ids(Folder& folder) {
  for (Folder& f : folder.folders) {
    f.id = Uuid::new_v4();
    renew_ids(f);
  }
  for (RequestNode& r : folder.requests) {
    r.id = Uuid::new_v4();
    renew_examples(r);
  }
}

// A new request with defaults for its protocol: GET, unless GraphQL, gRPC or SOAP call for POST,
// and auth inherited from its container. Id and name are left to the caller. Without a protocol it
// stays a plain HTTP request.
RequestNode blank(std::optional<ProtocolKind> protocol) {
  namespace pr = api_core::protocol::protocol_request;
  RequestNode node;
  node.request.method = api_core::http::method::Method::get();
  node.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}};
  if (!protocol) return node;
  switch (*protocol) {
    case ProtocolKind::graphql:
      node.request.method = api_core::http::method::Method::post();
      node.protocol = api_core::protocol::ProtocolRequest{pr::GraphQl{}};
      break;
    case ProtocolKind::web_socket:
      node.protocol = api_core::protocol::ProtocolRequest{pr::WebSocket{}};
      break;
    case ProtocolKind::sse:
      node.protocol = api_core::protocol::ProtocolRequest{pr::Sse{}};
      break;
    case ProtocolKind::grpc:
      node.request.method = api_core::http::method::Method::post();
      node.protocol = api_core::protocol::ProtocolRequest{pr::Grpc{}};
      break;
    case ProtocolKind::mqtt: {
      pr::Mqtt mqtt;
      // A new MQTT request asks the broker for a fresh session and does not resume an earlier one.
      mqtt.clean_start = true;
      node.protocol = api_core::protocol::ProtocolRequest{std::move(mqtt)};
      break;
    }
    case ProtocolKind::tcp:
      node.protocol = api_core::protocol::ProtocolRequest{pr::Tcp{}};
      break;
    case ProtocolKind::udp:
      node.protocol = api_core::protocol::ProtocolRequest{pr::Udp{}};
      break;
    case ProtocolKind::soap:
      node.request.method = api_core::http::method::Method::post();
      node.protocol = api_core::protocol::ProtocolRequest{pr::Soap{}};
      break;
  }
  return node;
}

}  // namespace api_app::commands::collections

namespace api_app::commands::bodies {

using api_core::uuid::Uuid;
using collections::LoadedCollection;
using collections::Node;
using error::CommandError;

namespace {

using Changed = std::expected<std::optional<Uuid>, CommandError>;

// Load, check the revision, change, save, answer: the frame of every tree command. `change`
// answers the id of a node it made, to be named in the answer.
template <class Change>
Body change_tree(const App* app, Uuid collection_id, std::int64_t revision, Change change) {
  // The coroutine keeps its own copy of change, but what the lambda captured by reference lives in
  // the calling command. That command must stay suspended on this Body until it finishes, as all
  // the callers here do.
  auto loading = collections::load_collection(*app, collection_id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // The check comes before the change, so a caller working from an outdated tree is refused before
  // anything is edited.
  if (auto stale = collections::check_revision(*loaded, revision)) {
    co_return std::unexpected(std::move(*stale));
  }
  Changed made = change(loaded->collection);
  // The change may already have altered the loaded collection; returning here drops that copy
  // unsaved.
  if (!made) co_return std::unexpected(std::move(made.error()));
  auto saving = collections::save_collection(*app, std::move(loaded->collection), revision);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // made has two layers: the expected was tested above, and the inner optional holds an id only
  // when a node was created or copied.
  if (*made) co_return encode_node_created_result(*saved, **made);
  co_return encode_revision_result(*saved);
}

}  // namespace

// The name is validated and the node built before the collection is loaded, so a bad name costs no
// read.
Body node_create(const App& app, collections::NodeCreateArgs args) {
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  Node node;
  // Chosen up front so the lambda can still answer it after the node has been moved into the tree.
  const Uuid id = Uuid::new_v4();
  if (args.kind == api_core::model::tree::NodeCreateKind::folder) {
    collections::Folder folder;
    folder.id = id;
    folder.name = std::move(*name);
    folder.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}};
    node = std::move(folder);
  } else {
    collections::RequestNode request = collections::blank(args.protocol);
    request.id = id;
    request.name = std::move(*name);
    node = std::move(request);
  }
  // The largest position is clamped to the list's length, so a new node goes last among its kind.
  auto parent = args.parent_id;
  auto changing = change_tree(&app, args.collection_id, args.revision,
                              [&](api_core::model::tree::Collection& c) -> Changed {
                                auto placed = collections::insert(
                                    c, parent, std::numeric_limits<std::uint64_t>::max(),
                                    std::move(node));
                                if (!placed) return std::unexpected(std::move(placed.error()));
                                return id;
                              });
  auto answer = co_await std::move(changing);
  co_return answer;
}

// The type of the patch decides what is searched: a request patch aimed at a folder's id answers
// that the request does not exist, and the reverse holds for folders.
Body node_update(const App& app, collections::NodeUpdateArgs args) {
  auto changing = change_tree(
      &app, args.collection_id, args.revision,
      [&](api_core::model::tree::Collection& c) -> Changed {
        if (const auto* patch = std::get_if<api_core::model::tree::RequestPatch>(&args.patch)) {
          collections::RequestNode* node = nullptr;
          for (auto& r : c.requests) {
            if (r.id == args.node_id) node = &r;
          }
          // Runs only while the top-level requests gave no match, and stops at the first folder
          // that contains the node.
          for (auto it = c.folders.begin(); node == nullptr && it != c.folders.end(); ++it) {
            node = collections::find_request(*it, args.node_id);
          }
          if (node == nullptr) return std::unexpected(collections::not_found("The request"));
          // Validated before apply, so that a bad name ends the command with the node still
          // unaltered.
          auto name = collections::valid_name(patch->name);
          if (!name) return std::unexpected(std::move(name.error()));
          (void)api_core::model::tree::apply(*patch, *node);
          // Set after apply, so the trimmed name is the one that stays.
          node->name = std::move(*name);
        } else {
          const auto& folder_patch = std::get<api_core::model::tree::FolderPatch>(args.patch);
          collections::Folder* folder = collections::folder_mut(c.folders, args.node_id);
          if (folder == nullptr) return std::unexpected(collections::not_found("The folder"));
          auto name = collections::valid_name(folder_patch.name);
          if (!name) return std::unexpected(std::move(name.error()));
          (void)api_core::model::tree::apply(folder_patch, *folder);
          folder->name = std::move(*name);
        }
        return std::nullopt;
      });
  auto answer = co_await std::move(changing);
  co_return answer;
}

// Deleting a folder deletes its whole subtree, since children are stored inside it. The removed
// node is dropped at once; only its presence is tested.
Body node_delete(const App& app, collections::NodeArgs args) {
  auto changing = change_tree(&app, args.collection_id, args.revision,
                              [&](api_core::model::tree::Collection& c) -> Changed {
                                if (!collections::remove(c, args.node_id)) {
                                  return std::unexpected(collections::not_found("The item"));
                                }
                                return std::nullopt;
                              });
  auto answer = co_await std::move(changing);
  co_return answer;
}

Body node_move(const App& app, collections::NodeMoveArgs args) {
  auto changing = change_tree(
      &app, args.collection_id, args.revision,
      [&](api_core::model::tree::Collection& c) -> Changed {
        // Must run before the removal: once the folder is taken out, a target inside it would be
        // gone from the tree as well. Requests contain no folders, so folder_mut finding none
        // skips the check.
        if (args.new_parent_id) {
          if (const auto* moved = collections::folder_mut(c.folders, args.node_id)) {
            if (*args.new_parent_id == moved->id || collections::folder_inside(*moved, *args.new_parent_id)) {
              return std::unexpected(
                  CommandError(error::CommandErrorKind::invalid,
                               "A folder cannot be moved into itself or a folder inside it."));
            }
          }
        }
        // The node leaves before it is placed, so within one parent the index counts the remaining
        // siblings. Moving A in A, B, C to index 1 gives B, A, C.
        auto node = collections::remove(c, args.node_id);
        if (!node) return std::unexpected(collections::not_found("The item"));
        auto placed = collections::insert(c, args.new_parent_id, args.index, std::move(*node));
        // Here the node is already out of the loaded tree, but the error keeps that tree from
        // being saved.
        if (!placed) return std::unexpected(std::move(placed.error()));
        return std::nullopt;
      });
  auto answer = co_await std::move(changing);
  co_return answer;
}

// Puts a copy right behind the original and answers the copy's id.
Body node_duplicate(const App& app, collections::NodeArgs args) {
  auto changing = change_tree(
      &app, args.collection_id, args.revision,
      [&](api_core::model::tree::Collection& c) -> Changed {
        auto lists = collections::lists_holding(c, args.node_id);
        if (!lists) return std::unexpected(collections::not_found("The item"));
        // Sorting makes the index p equal the node's rank, which p + 1 below relies on.
        // place_ordered sorts again, but finds nothing to move.
        collections::sort_by_order(*lists->folders);
        collections::sort_by_order(*lists->requests);
        const Uuid copy_id = Uuid::new_v4();
        for (std::size_t p = 0; p < lists->folders->size(); ++p) {
          if ((*lists->folders)[p].id != args.node_id) continue;
          // A full copy, subfolders and requests included, detached from the list so the insert
          // below cannot disturb it.
          collections::Folder copy = (*lists->folders)[p];
          copy.name += " copy";
          copy.id = copy_id;
          // Without this the copy's contents would share ids with the original's, and lookups by
          // id would stop at whichever comes first.
          collections::renew_ids(copy);
          // With siblings at 1024 and 2048, copying the first gives the copy key 1536, between the
          // two.
          collections::place_ordered(*lists->folders, p + 1, std::move(copy));
          return copy_id;
        }
        for (std::size_t p = 0; p < lists->requests->size(); ++p) {
          if ((*lists->requests)[p].id != args.node_id) continue;
          collections::RequestNode copy = (*lists->requests)[p];
          copy.name += " copy";
          copy.id = copy_id;
          // A request has no nodes below it, so beyond its own id only the examples need new ones.
          collections::renew_examples(copy);
          collections::place_ordered(*lists->requests, p + 1, std::move(copy));
          return copy_id;
        }
        // lists_holding matched the id in one of these two lists, so a loop above has already
        // returned; this closes the function for the compiler.
        return std::unexpected(collections::not_found("The item"));
      });
  auto answer = co_await std::move(changing);
  co_return answer;
}

namespace {

// Top-level request nodes first, then each top-level folder.
collections::RequestNode* request_in(api_core::model::tree::Collection& c, Uuid id) {
  for (auto& r : c.requests) {
    if (r.id == id) return &r;
  }
  for (auto& f : c.folders) {
    if (auto* found = collections::find_request(f, id)) return found;
  }
  return nullptr;
}

// A spooled body reports its recorded length without being read. Any other kind of body counts as
// 0 and so passes the size limit.
std::uint64_t body_size(const api_core::http::body::Body& body) {
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body)) {
    return bytes->bytes.size();
  }
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body)) return spool->len;
  return 0;
}

// 1,048,575 bytes. A body of exactly this size is accepted, and one byte more is refused.
constexpr std::uint64_t kLargestExampleBody = 1024 * 1024 - 1;

}  // namespace

// Copies a past send from the history into a request as an example. Everything about the send is
// checked first, and the collection is loaded only once there is something to store.
Body example_save(const App& app, collections::ExampleSaveArgs args) {
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto reading = storage::history_entry(app.storage, args.history_id);
  auto entry = co_await std::move(reading);
  // Two layers again: the outer one is a failure of the store, the inner one a history id with no
  // entry.
  if (!entry) co_return std::unexpected(CommandError::from_store(entry.error()));
  if (!*entry) co_return std::unexpected(collections::not_found("The send"));
  auto& exchange = (*entry)->exchange;
  if (!exchange.response) {
    co_return std::unexpected(
        CommandError(error::CommandErrorKind::invalid, "This send has no response to save."));
  }
  if (body_size(exchange.response->body) > kLargestExampleBody) {
    co_return std::unexpected(CommandError(error::CommandErrorKind::invalid,
                                           "This response is too large to save as an example."));
  }
  api_core::model::tree::Example example;
  example.id = Uuid::new_v4();
  example.name = std::move(*name);
  // The authored request is preferred when the history kept one; otherwise the exchange's own
  // request is used.
  example.request = exchange.authored ? exchange.authored->request : exchange.request;
  // Moves the response out of the loaded entry, which is not used again. The size check above had
  // to come first, as it reads the body.
  example.response = std::move(*exchange.response);
  // A clock set on the app takes precedence over the system time.
  example.recorded_at = app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
  example.generated = false;
  auto changing = change_tree(&app, args.collection_id, args.revision,
                              [&](api_core::model::tree::Collection& c) -> Changed {
                                auto* node = request_in(c, args.request_id);
                                if (node == nullptr) {
                                  return std::unexpected(collections::not_found("The request"));
                                }
                                node->examples.push_back(std::move(example));
                                return std::nullopt;
                              });
  auto answer = co_await std::move(changing);
  co_return answer;
}

// The request has to be found first, so an unknown request and an unknown example give different
// errors.
Body example_delete(const App& app, collections::ExampleArgs args) {
  auto changing = change_tree(&app, args.collection_id, args.revision,
                              [&](api_core::model::tree::Collection& c) -> Changed {
                                auto* node = request_in(c, args.request_id);
                                if (node == nullptr) {
                                  return std::unexpected(collections::not_found("The request"));
                                }
                                const auto removed = std::erase_if(
                                    node->examples,
                                    [&](const auto& e) { return e.id == args.example_id; });
                                // Nothing erased is an error, not a quiet success, so the
                                // collection is not saved again for no change.
                                if (removed == 0) {
                                  return std::unexpected(collections::not_found("The example"));
                                }
                                return std::nullopt;
                              });
  auto answer = co_await std::move(changing);
  co_return answer;
}

}  // namespace api_app::commands::bodies
