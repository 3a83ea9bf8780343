// Reading the store's side of a link, and bringing a working folder's contents into the store.

#include <set>

#include <fmt/format.h>

#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/store/git_apply.hpp"
#include "api_runtime/runtime.hpp"
#include "git.hpp"

namespace api_app::commands::git {

using error::CommandError;
namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;

// The collection and its environments as the store holds them now. The globals environment is left
// out, so it is never compared with or written to a linked folder. A collection that is gone ends
// as not found, before the environments are read.
Outcome<Contents> collection_files(const App& app, Uuid collection) {
  auto reading = app.store.collection(collection);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
  auto listing = app.store.environment_documents();
  auto environments = co_await std::move(listing);
  if (!environments) co_return std::unexpected(CommandError::from_store(environments.error()));
  Contents out;
  out.collection = std::move((*stored)->collection);
  for (auto& e : *environments)
    if (e.id != environments::kGlobalsId) out.environments.push_back(std::move(e));
  co_return out;
}

namespace {

// "{} (my copy)", then with " 2", " 3" and so on, the first not taken byte for byte.
std::string copy_name(const std::string& name, const std::set<std::string>& taken) {
  const std::string first = fmt::format("{} (my copy)", name);
  if (!taken.contains(first)) return first;
  // Ends because `taken` is finite. With "Pets (my copy)" and "Pets (my copy) 2" taken, n = 3
  // gives "Pets (my copy) 3".
  for (std::size_t n = 2;; ++n) {
    auto next = fmt::format("{} {}", first, n);
    if (!taken.contains(next)) return next;
  }
}

// Gives every folder, request and example in the tree a new id, going down through nested folders,
// so a copy shares none with its source. The collection's own id is left to the caller.
void renew_ids(std::vector<tree::Folder>& folders, std::vector<tree::RequestNode>& requests) {
  for (auto& f : folders) {
    f.id = Uuid::new_v4();
    renew_ids(f.folders, f.requests);
  }
  for (auto& r : requests) {
    r.id = Uuid::new_v4();
    for (auto& e : r.examples) e.id = Uuid::new_v4();
  }
}

// Variables with an empty key are skipped, since they name no entry in the secret store.
std::vector<std::string> secret_keys_of(const environment::Environment& e) {
  std::vector<std::string> out;
  for (const auto& v : e.variables)
    if (const auto* s = std::get_if<api_core::vars::value::Secret>(&v.value))
      if (!s->key.empty()) out.push_back(s->key);
  return out;
}

}  // namespace

// Gathers every row change in `apply` and hands them to the store in one call at the end. `base`
// is what deletions are measured against, and `local` is what the store held before.
Outcome<void> apply_folder(const App& app, Uuid collection, Contents incoming,
                           std::vector<api_git::merge::Document> copies, Contents base,
                           Contents local) {
  incoming.restore(local);
  store::GitApply apply;

  if (incoming.collection && local.collection) {
    auto& next = *incoming.collection;
    // These fields belong to the store, so they come from `local`. Otherwise the comparison below
    // could see a change where the folder brought none.
    next.id = collection;
    next.order = local.collection->order;
    next.revision = local.collection->revision;
    next.workspace = local.collection->workspace;
    next.origin = local.collection->origin;
    if (!(next == *local.collection)) {
      auto reading = app.store.collection(collection);
      auto stored = co_await std::move(reading);
      if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
      if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
      apply.collection = store::GitApply::CollectionUpdate{next, (*stored)->revision};
    }
  }
  for (const auto& e : incoming.environments) {
    if (e.id == environments::kGlobalsId) continue;
    // Compares whole environments, not ids, so a new or changed one is saved and an identical one
    // is not written again.
    if (std::ranges::find(local.environments, e) != local.environments.end()) continue;
    apply.save_environments.push_back(e);
  }
  std::vector<std::string> forgotten;
  // An environment is deleted only when `base` had it, `incoming` lacks it and `local` still has
  // it. With base {A, B}, incoming {A} and local {A, B, C}, B is deleted and C stays, because C
  // was never in `base`.
  for (const auto& b : base.environments) {
    const bool kept = std::ranges::any_of(incoming.environments,
                                          [&](const auto& e) { return e.id == b.id; });
    const auto here = std::ranges::find_if(local.environments,
                                           [&](const auto& e) { return e.id == b.id; });
    if (kept || here == local.environments.end()) continue;
    apply.delete_environments.push_back(b.id);
    for (auto& key : secret_keys_of(*here)) forgotten.push_back(std::move(key));
  }

  // Names are read only when there are copies to name. Incoming environments count as taken too,
  // so a copy cannot get the name of one saved in the same write. Those about to be deleted also
  // still count.
  std::set<std::string> environment_names, collection_names;
  if (!copies.empty()) {
    auto listing = app.store.environment_documents();
    auto envs = co_await std::move(listing);
    if (!envs) co_return std::unexpected(CommandError::from_store(envs.error()));
    for (const auto& e : *envs) environment_names.insert(e.name);
    for (const auto& e : apply.save_environments) environment_names.insert(e.name);
    auto rows_op = app.store.collections();
    auto rows = co_await std::move(rows_op);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    for (const auto& r : *rows) collection_names.insert(r.name);
  }
  for (auto& copy : copies) {
    // A copy is wrapped in a Contents of its own so that it goes through the same restore step as
    // the incoming documents.
    Contents alone;
    if (const auto* c = copy.collection()) alone.collection = *c;
    if (const auto* e = copy.environment()) alone.environments.push_back(*e);
    alone.restore(local);
    if (alone.collection) {
      tree::Collection made = std::move(*alone.collection);
      made.id = Uuid::new_v4();
      renew_ids(made.folders, made.requests);
      made.name = copy_name(made.name, collection_names);
      // Recorded at once, so a second copy of the same name in this run gets " 2" added.
      collection_names.insert(made.name);
      apply.insert_collections.push_back(std::move(made));
    } else if (!alone.environments.empty()) {
      environment::Environment made = std::move(alone.environments.front());
      // The new id and name are set before with_own_secrets, which therefore works on the copy and
      // not on the document it came from.
      made.id = Uuid::new_v4();
      made.name = copy_name(made.name, environment_names);
      environment_names.insert(made.name);
      auto owning = environments::with_own_secrets(app, std::move(made));
      auto owned = co_await std::move(owning);
      if (!owned) co_return std::unexpected(std::move(owned.error()));
      apply.save_environments.push_back(std::move(*owned));
    }
  }

  auto writing = store::apply_git(app.store, std::move(apply));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(CommandError::from_store(written.error()));
  // Runs only after the write succeeded: had it failed, the environments would still be there and
  // still need their secrets.
  if (!forgotten.empty()) {
    // The rows are gone; a secret value left behind is only unused, so a failure is not one.
    auto forgetting = api_runtime::spawn_blocking([secrets = app.secrets, keys = std::move(forgotten)] {
      for (const auto& key : keys) (void)secrets->remove(key);
    });
    co_await std::move(forgetting);
  }
  co_return std::expected<void, CommandError>{};
}

// Any outcome other than Applied counts as success and leaves the store and the pending merge as
// they are. For Applied, the pending merge is cleared last, so a failed apply keeps the choices
// already made.
Outcome<void> finish_pull(const App& app, Uuid collection, api_git::repo::Outcome outcome,
                          Contents base, Contents local) {
  auto* applied = std::get_if<api_git::repo::Applied>(&outcome);
  if (!applied) co_return std::expected<void, CommandError>{};
  auto applying = apply_folder(app, collection, std::move(*applied->contents),
                               std::move(applied->copies), std::move(base), std::move(local));
  auto done = co_await std::move(applying);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto clearing = write_links(app, collection);
  co_return co_await std::move(clearing);
}

}  // namespace api_app::commands::git
