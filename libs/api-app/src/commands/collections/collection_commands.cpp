#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/tree_rows.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/storage.hpp"
#include "api_runtime/memory.hpp"
#include "commands.hpp"

namespace api_app::commands::collections {

using api_core::model::tree::Collection;
using error::CommandError;

Outcome<LoadedCollection> load_collection(const App& app, api_core::uuid::Uuid id) {
  auto reading = storage::collection(app.storage, id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(not_found("The collection"));
  auto dating = storage::collection_updated_at(app.storage, id);
  auto updated_at = co_await std::move(dating);
  if (!updated_at) co_return std::unexpected(CommandError::from_store(updated_at.error()));
  LoadedCollection out{std::move((*stored)->collection), (*stored)->revision, *updated_at};
  out.collection.revision = static_cast<std::uint64_t>(out.revision);
  co_return out;
}

std::optional<CommandError> check_revision(const LoadedCollection& loaded, std::int64_t revision) {
  if (loaded.revision == revision) return std::nullopt;
  return CommandError(
      error::CommandErrorKind::conflict,
      fmt::format("Collection {} was changed elsewhere. Reload it and try again.",
                  loaded.collection.name));
}

Outcome<LoadedCollection> create_collection(const App& app, Collection made) {
  auto listing = storage::collection_list(app.storage);
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  made.order = 0;
  if (!rows->empty()) {
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (const auto& row : *rows) largest = std::max(largest, row.sort_order);
    std::int64_t next = 0;
    made.order = __builtin_add_overflow(largest, std::int64_t{1024}, &next)
                     ? std::numeric_limits<std::int64_t>::max()
                     : next;
  }
  auto inserting = storage::insert_collection(app.storage, made);
  auto revision = co_await std::move(inserting);
  if (!revision) co_return std::unexpected(CommandError::from_store(revision.error()));
  made.revision = static_cast<std::uint64_t>(*revision);
  auto dating = storage::collection_updated_at(app.storage, made.id);
  auto updated_at = co_await std::move(dating);
  if (!updated_at) co_return std::unexpected(CommandError::from_store(updated_at.error()));
  co_return LoadedCollection{std::move(made), *revision, *updated_at};
}

Outcome<LoadedCollection> save_collection(const App& app, Collection changed,
                                          std::int64_t revision) {
  const auto id = changed.id;
  auto saving = storage::save_collection(app.storage, changed, revision);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  changed.revision = static_cast<std::uint64_t>(*saved);
  auto dating = storage::collection_updated_at(app.storage, id);
  auto updated_at = co_await std::move(dating);
  if (!updated_at) co_return std::unexpected(CommandError::from_store(updated_at.error()));
  co_return LoadedCollection{std::move(changed), *saved, *updated_at};
}

}  // namespace api_app::commands::collections

namespace api_app::commands {

namespace {

// {"collection", "revision", "updated_at"}, the collection in its document's member order.
std::expected<Ordered, error::CommandError> revision_view(
    const collections::LoadedCollection& loaded) {
  auto collection = ordered_from_text(json::collection_to_compact(loaded.collection));
  if (!collection) return std::unexpected(std::move(collection.error()));
  Ordered updated_at = nullptr;
  if (loaded.updated_at) {
    auto text = loaded.updated_at->format_rfc3339();
    if (!text) return std::unexpected(error::result_not_encoded(text.error()));
    updated_at = std::move(*text);
  }
  return Ordered{{"collection", std::move(*collection)},
                 {"revision", loaded.revision},
                 {"updated_at", std::move(updated_at)}};
}

// Written as text around the collection's own text: a collection of thousands of requests is
// then neither read back into an ordered value nor written out once more.
CommandOutcome written_view(std::string_view collection, std::int64_t revision,
                            const std::optional<api_core::time::OffsetDateTime>& at) {
  std::string updated_at = "null";
  if (at) {
    auto text = at->format_rfc3339();
    if (!text) return std::unexpected(error::result_not_encoded(text.error()));
    updated_at = nlohmann::json(*text).dump();
  }
  std::string out;
  out.reserve(collection.size() + updated_at.size() + 64);
  out += R"({"collection":)";
  out += collection;
  out += fmt::format(R"(,"revision":{},"updated_at":{}}})", revision, updated_at);
  return Answer::of_written(std::move(out));
}

}  // namespace

CommandOutcome encode_revision_result(const collections::LoadedCollection& loaded) {
  auto collection = json::collection_to_compact(loaded.collection);
  if (!collection) return std::unexpected(error::result_not_encoded(collection.error().message()));
  return written_view(*collection, loaded.revision, loaded.updated_at);
}

CommandOutcome encode_node_created_result(const collections::LoadedCollection& loaded,
                                          api_core::uuid::Uuid node_id) {
  auto out = revision_view(loaded);
  if (!out) return std::unexpected(std::move(out.error()));
  (*out)["node_id"] = node_id.to_string();
  return ordered_answer(*out);
}

}  // namespace api_app::commands

namespace api_app::commands::bodies {

using collections::LoadedCollection;
using error::CommandError;

namespace {

CommandOutcome view_of(const std::expected<LoadedCollection, CommandError>& saved) {
  if (!saved) return std::unexpected(saved.error());
  return encode_revision_result(*saved);
}

}  // namespace

Body collections_list(const App& app) {
  auto listing = storage::collection_list(app.storage);
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  Ordered out = Ordered::array();
  for (const auto& row : *rows) {
    out.push_back(
        Ordered{{"id", row.id.to_string()}, {"name", row.name}, {"order", row.sort_order}});
  }
  co_return ordered_answer(out);
}

Body collection_get(const App& app, collections::IdArgs args) {
  // The local store hands its stored text over as it is: tens of megabytes at fifty thousand
  // requests, which reading into a tree and writing again would take most of a second.
  if (const auto* local = std::get_if<storage::Storage::Local>(&app.storage.backend())) {
    auto reading = local->store.collection_text(args.id);
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
    if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
    co_return written_view((*stored)->text, (*stored)->revision, (*stored)->updated_at);
  }
  auto loading = collections::load_collection(app, args.id);
  auto loaded = co_await std::move(loading);
  co_return view_of(loaded);
}

// The page's first rows of a collection, read from its stored text: the tree draws them while the
// whole document is still on its way.
Body collection_rows(const App& app, collections::RowsArgs args) {
  if (args.limit == 0 || args.limit > collections::kMaxTreeRows) {
    co_return std::unexpected(CommandError(
        error::CommandErrorKind::invalid,
        fmt::format("A page of rows holds from 1 to {} rows.", collections::kMaxTreeRows)));
  }
  std::string text;
  std::int64_t revision = 0;
  if (const auto* local = std::get_if<storage::Storage::Local>(&app.storage.backend())) {
    auto reading = local->store.collection_text(args.id);
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
    if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
    text = std::move((*stored)->text);
    revision = (*stored)->revision;
  } else {
    auto loading = collections::load_collection(app, args.id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto written = json::collection_to_compact(loaded->collection);
    if (!written) co_return std::unexpected(error::result_not_encoded(written.error().message()));
    text = std::move(*written);
    revision = loaded->revision;
  }
  auto page = collections::tree_rows(text, args.parent_id, args.offset, args.limit);
  if (!page) {
    if (page.error() == collections::TreeRowsFailure::no_parent) {
      co_return std::unexpected(collections::not_found("The folder"));
    }
    co_return std::unexpected(
        CommandError(error::CommandErrorKind::storage,
                     "A stored document could not be read or written: the collection's tree."));
  }
  std::string out;
  out.reserve(page->rows.size() + 160);
  out += fmt::format(R"({{"collection_id":"{}","revision":{},"parent_id":{},"rows":)",
                     args.id.to_string(), revision,
                     args.parent_id ? fmt::format(R"("{}")", args.parent_id->to_string()) : "null");
  out += page->rows;
  out += page->more ? R"(,"more":true})" : R"(,"more":false})";
  co_return Answer::of_written(std::move(out));
}

Body collection_create(const App& app, collections::CreateArgs args) {
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  api_core::model::tree::Collection made;
  made.id = api_core::uuid::Uuid::new_v4();
  made.name = std::move(*name);
  made.auth = api_core::model::auth::AuthConfig{api_core::model::auth::None{}};
  auto creating = collections::create_collection(app, std::move(made));
  auto created = co_await std::move(creating);
  co_return view_of(created);
}

Body collection_rename(const App& app, collections::RenameArgs args) {
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto loading = collections::load_collection(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (auto stale = collections::check_revision(*loaded, args.revision)) {
    co_return std::unexpected(std::move(*stale));
  }
  loaded->collection.name = std::move(*name);
  auto saving = collections::save_collection(app, std::move(loaded->collection), args.revision);
  auto saved = co_await std::move(saving);
  co_return view_of(saved);
}

Body collection_update(const App& app, collections::UpdateArgs args) {
  auto loading = collections::load_collection(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (auto stale = collections::check_revision(*loaded, args.revision)) {
    co_return std::unexpected(std::move(*stale));
  }
  auto& c = loaded->collection;
  c.description = std::move(args.description);
  c.variables = std::move(args.variables);
  c.auth = std::move(args.auth);
  c.pre_request_script = std::move(args.pre_request_script);
  c.post_response_script = std::move(args.post_response_script);
  if (args.settings) c.settings = std::move(*args.settings);
  if (args.disabled) c.disabled = std::move(*args.disabled);
  auto saving = collections::save_collection(app, std::move(c), args.revision);
  auto saved = co_await std::move(saving);
  co_return view_of(saved);
}

Body collection_delete(const App& app, collections::IdArgs args) {
  auto deleting = storage::delete_collection(app.storage, args.id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  if (!*deleted) co_return std::unexpected(collections::not_found("The collection"));
  // A large collection's rows and search entries went through the store's buffers.
  auto settling = api_runtime::give_back_free_memory_aside();
  co_await std::move(settling);
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
