/*
 * Answers the commands that list, read, create, change and delete collections, and serves a
 * collection's tree in pages of rows. Changes run as load, compare the caller's revision, edit and
 * save, and the save passes that revision on to storage. Rows are cut from an index of the whole
 * document; for the local store it is sought in memory, then in a file beside the database, and
 * only then built from the document. A lock for each collection makes concurrent readers share
 * that work. Large answers are put together as text around JSON that is already written, without
 * parsing it.
 */
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/tree_rows.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/storage.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/sync.hpp"
#include "commands.hpp"

namespace api_app::commands::collections {

using api_core::model::tree::Collection;
using error::CommandError;

// Reads the document and then its date, in two calls to storage. Either one failing fails the
// load.
Outcome<LoadedCollection> load_collection(const App& app, api_core::uuid::Uuid id) {
  auto reading = storage::collection(app.storage, id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  // The read itself succeeded and found nothing, which is a different answer from a storage error.
  if (!*stored) co_return std::unexpected(not_found("The collection"));
  auto dating = storage::collection_updated_at(app.storage, id);
  auto updated_at = co_await std::move(dating);
  if (!updated_at) co_return std::unexpected(CommandError::from_store(updated_at.error()));
  LoadedCollection out{std::move((*stored)->collection), (*stored)->revision, *updated_at};
  // The revision inside the document is overwritten with the stored one, so the two agree in
  // whatever is sent out.
  out.collection.revision = static_cast<std::uint64_t>(out.revision);
  co_return out;
}

// Returns nothing when the caller's revision is the stored one. With revision 5 stored, a caller
// still holding 4 gets a conflict.
std::optional<CommandError> check_revision(const LoadedCollection& loaded, std::int64_t revision) {
  if (loaded.revision == revision) return std::nullopt;
  return CommandError(
      error::CommandErrorKind::conflict,
      fmt::format("Collection {} was changed elsewhere. Reload it and try again.",
                  loaded.collection.name));
}

// Places the new collection after the existing ones, stores it, and returns it with the revision
// and date storage gave it.
Outcome<LoadedCollection> create_collection(const App& app, Collection made) {
  auto listing = storage::collection_list(app.storage);
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  made.order = 0;
  if (!rows->empty()) {
    // Starts from the smallest value so that negative orders count too: if the only row has -5000,
    // the new one gets -3976.
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (const auto& row : *rows) largest = std::max(largest, row.sort_order);
    std::int64_t next = 0;
    // With a largest order of 2048 the new one is 3072. Near the top of the range the sum would
    // overflow, which is undefined for signed integers, so it stays at the maximum.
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

// The revision is the one the change was based on, not the new one. Storage receives it with the
// document and returns the revision the collection has from then on.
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
  // Parsed back from its text, because encode_node_created_result adds a member to this value.
  auto collection = ordered_from_text(json::collection_to_compact(loaded.collection));
  if (!collection) return std::unexpected(std::move(collection.error()));
  // A collection without a known date is sent with null, not without the member.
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
    // dump adds the quotes and any escapes, so the date can be put into the text as it is.
    updated_at = nlohmann::json(*text).dump();
  }
  std::string out;
  // The fixed parts come to 41 characters and a 64-bit revision to at most 20, so 64 more than the
  // two texts avoids a second allocation.
  out.reserve(collection.size() + updated_at.size() + 64);
  out += R"({"collection":)";
  // Goes in unparsed, so the caller must pass one complete JSON value.
  out += collection;
  // In a format string a doubled brace is one literal brace, here the one that closes the object.
  out += fmt::format(R"(,"revision":{},"updated_at":{}}})", revision, updated_at);
  return Answer::of_written(std::move(out));
}

}  // namespace

CommandOutcome encode_revision_result(const collections::LoadedCollection& loaded) {
  auto collection = json::collection_to_compact(loaded.collection);
  if (!collection) return std::unexpected(error::result_not_encoded(collection.error().message()));
  return written_view(*collection, loaded.revision, loaded.updated_at);
}

// Uses the slower ordered value, since node_id joins as a fourth member after the other three.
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
    // Text, revision and date come from a single read, so they belong together and no second call
    // for the date is needed.
    auto reading = local->store.collection_text(args.id);
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
    if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
    co_return written_view((*stored)->text, (*stored)->revision, (*stored)->updated_at);
  }
  // Other storage goes through the parsed model and is written out again.
  auto loading = collections::load_collection(app, args.id);
  auto loaded = co_await std::move(loading);
  co_return view_of(loaded);
}

namespace {

using TreeIndexRead = std::expected<std::shared_ptr<const collections::TreeIndex>, CommandError>;

CommandError tree_unreadable() {
  return CommandError(error::CommandErrorKind::storage,
                      "A stored document could not be read or written: the collection's tree.");
}

// Declared ahead because index_of calls it.
void save_tree(const std::filesystem::path& file, const std::string& bytes);

// Reads a document into its index off the runtime's threads: tens of megabytes at fifty thousand
// requests. With a file named, the index is saved there too, for the next start.
api_runtime::Future<TreeIndexRead> index_of(std::string text, std::filesystem::path file = {},
                                            collections::TreeRowsCache::Stamp stamp = {}) {
  // The task owns the text and the path, so neither is tied to the caller.
  auto reading = api_runtime::spawn_blocking(
      [text = std::move(text), file = std::move(file),
       stamp]() -> std::expected<collections::TreeIndex, collections::TreeRowsFailure> {
        auto index = collections::tree_index(text);
        // Still on the blocking thread, as writing the file blocks as well. The stamp goes into
        // the saved bytes, and from_saved is handed the stamp expected at the next start. A
        // document that gave no index leaves the kept file alone.
        if (index && !file.empty()) save_tree(file, index->saved(stamp.row, stamp.revision));
        return index;
      });
  auto index = co_await std::move(reading);
  if (!index) co_return std::unexpected(tree_unreadable());
  // Shared and const, so the cache and requests in progress can use one index at the same time
  // without copying it.
  co_return std::make_shared<const collections::TreeIndex>(std::move(*index));
}

// The file a collection's index is kept in beside the store, across starts: read at the next
// start while the document is unchanged, instead of the document's tens of megabytes. None for a
// store that is no file.
std::filesystem::path tree_file(const store::Store& store, const std::string& workspace,
                                const std::string& id) {
  const std::filesystem::path& database = store.path();
  // An empty path, a bare file name or a name starting with a colon gives no file, and the index
  // then lives in memory only.
  if (database.empty() || !database.has_parent_path() || database.native().starts_with(":")) return {};
  // Both are ids the store wrote as hyphenated hexadecimal; anything else is not kept.
  const auto plain = [](const std::string& t) {
    // Allowing just hexadecimal digits and hyphens keeps separators and dots out, so the name
    // can't lead outside the trees directory.
    return !t.empty() && t.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
  };
  if (!plain(workspace) || !plain(id)) return {};
  // For a database at /data/app.db, workspace ab-1 and collection cd-2 give
  // /data/trees/ab-1-cd-2.rows.
  return database.parent_path() / "trees" / (workspace + "-" + id + ".rows");
}

// Written whole or not at all: into a file of its own, then renamed over the kept one. A file
// that cannot be written is only a later start's loss.
void save_tree(const std::filesystem::path& file, const std::string& bytes) {
  // The error_code forms don't throw, so trouble with the file system can't fail the read that
  // wanted the index.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return;
  std::filesystem::path part = file;
  // The process id keeps two processes from writing the same partial file. Within one process, the
  // collection's lock in local_tree does that.
  part += fmt::format(".{}.part", static_cast<long>(::getpid()));
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may fail to reach the disk only now.
    // Checking earlier could let a cut-off file be renamed into place.
    out.close();
    if (!out) {
      std::filesystem::remove(part, ec);
      return;
    }
  }
  // Both names are in one directory, so the rename replaces the old file in one step and a reader
  // finds the old or the new one whole.
  std::filesystem::rename(part, file, ec);
  if (ec) std::filesystem::remove(part, ec);
}

// Null means there is no usable file: none named, none that opens, or one that from_saved turned
// down for this stamp. Callers needn't know which, as the document is read next in each case.
api_runtime::Future<std::shared_ptr<const collections::TreeIndex>> saved_tree(
    std::filesystem::path file, collections::TreeRowsCache::Stamp stamp) {
  if (file.empty()) co_return nullptr;
  auto reading = api_runtime::spawn_blocking([file = std::move(file), stamp]() -> std::optional<collections::TreeIndex> {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return collections::TreeIndex::from_saved(bytes, stamp.row, stamp.revision);
  });
  auto index = co_await std::move(reading);
  if (!index) co_return nullptr;
  co_return std::make_shared<const collections::TreeIndex>(std::move(*index));
}

// This process's indexes of the local store's collections, and a lock a collection, so that the
// start-up's reading and the page's first ask read a document once between them.
struct Trees {
  collections::TreeRowsCache cache;
  // Guards only the map of locks and is held just for the lookup. The locks in the map are the
  // ones held across awaits, which a std::mutex must not be, since a coroutine may resume on
  // another thread.
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const api_runtime::Mutex>> locks;

  std::shared_ptr<const api_runtime::Mutex> lock_for(const std::string& workspace, const std::string& id) {
    const std::lock_guard hold(mutex);
    // Indexing the map makes a null entry on first use, which is filled at once. Everyone who asks
    // for the same pair then gets the same lock.
    auto& lock = locks[{workspace, id}];
    if (!lock) lock = std::make_shared<const api_runtime::Mutex>();
    return lock;
  }
};

// Built on first use, and C++ makes that initialization safe between threads.
Trees& trees() {
  static Trees kept;
  return kept;
}

// The revision travels with its index, because the collection may move on while a page is being
// cut.
struct TreeRead {
  std::shared_ptr<const collections::TreeIndex> index;
  std::int64_t revision = 0;
};

// The local collection's index at its stored revision: the kept one, else its document read.
api_runtime::Future<std::expected<TreeRead, CommandError>> local_tree(store::Store store,
                                                                    api_core::uuid::Uuid id) {
  const std::string workspace = store.workspace_key();
  const std::string key = id.to_string();
  // Kept in a local variable declared before held, so the lock still exists when held releases it.
  const auto lock = trees().lock_for(workspace, key);
  auto locking = lock->lock();
  // Held to the end of the function. A second caller for this collection waits here and then finds
  // the first one's index in the cache.
  const auto held = co_await std::move(locking);
  // Taken inside the lock and on every call: the stamp shows whether a kept index still fits
  // without reading the large document.
  auto stamping = store.collection_stamp(id);
  auto stamp = co_await std::move(stamping);
  if (!stamp) co_return std::unexpected(CommandError::from_store(stamp.error()));
  if (!*stamp) co_return std::unexpected(collections::not_found("The collection"));
  const collections::TreeRowsCache::Stamp now{(*stamp)->row, (*stamp)->revision};
  if (auto kept = trees().cache.find(workspace, key, now)) co_return TreeRead{std::move(kept), now.revision};
  const std::filesystem::path file = tree_file(store, workspace, key);
  auto loading = saved_tree(file, now);
  // An index left by an earlier start is put into the cache, so the file is read once for each
  // stamp.
  if (auto saved = co_await std::move(loading)) {
    trees().cache.keep(workspace, key, now, saved);
    co_return TreeRead{std::move(saved), now.revision};
  }
  auto reading = store.collection_text(id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The collection"));
  // The document may have been saved again since the stamp was read, so the index is kept under
  // the stamp that came with the text. If the stamp said 7 and the text is already 8, keeping it
  // as 7 would pass new rows off as old.
  const collections::TreeRowsCache::Stamp read_at{(*stored)->row, (*stored)->revision};
  auto indexing = index_of(std::move((*stored)->text), file, read_at);
  auto built = co_await std::move(indexing);
  if (!built) co_return std::unexpected(std::move(built.error()));
  trees().cache.keep(workspace, key, read_at, *built);
  co_return TreeRead{std::move(*built), read_at.revision};
}

}  // namespace

// The page's first rows of a collection, and then the rest a page at a time: the tree draws them
// while the whole document is still on its way. The document is read into its index once a
// revision, and each page is cut from that.
Body collection_rows(const App& app, collections::RowsArgs args) {
  // Checked before anything is read, so a bad limit costs no work.
  if (args.limit == 0 || args.limit > collections::kMaxTreeRows) {
    co_return std::unexpected(CommandError(
        error::CommandErrorKind::invalid,
        fmt::format("A page of rows holds from 1 to {} rows.", collections::kMaxTreeRows)));
  }
  std::shared_ptr<const collections::TreeIndex> index;
  std::int64_t revision = 0;
  if (const auto* local = std::get_if<storage::Storage::Local>(&app.storage.backend())) {
    auto reading = local_tree(local->store, args.id);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    index = std::move(read->index);
    revision = read->revision;
  } else {
    // Other storage has no kept index: the document is loaded, written as text and indexed anew
    // for each page, and no file is named, so none is saved.
    auto loading = collections::load_collection(app, args.id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    auto written = json::collection_to_compact(loaded->collection);
    if (!written) co_return std::unexpected(error::result_not_encoded(written.error().message()));
    revision = loaded->revision;
    auto indexing = index_of(std::move(*written));
    auto built = co_await std::move(indexing);
    if (!built) co_return std::unexpected(std::move(built.error()));
    index = std::move(*built);
  }
  auto page = index->page(args.parent_id, args.offset, args.limit);
  // No page means the parent asked for isn't in this revision's tree.
  if (!page) co_return std::unexpected(collections::not_found("The folder"));
  std::string out;
  // 160 is the longest the parts around the rows can be: 86 fixed characters with the closing
  // false, two ids of 36 with the parent's quotes making 74 in all less the two quotes counted
  // with the collection's id, and a revision of 20.
  out.reserve(page->rows.size() + 160);
  out += fmt::format(R"({{"collection_id":"{}","revision":{},"parent_id":{},"rows":)",
                     args.id.to_string(), revision,
                     args.parent_id ? fmt::format(R"("{}")", args.parent_id->to_string()) : "null");
  out += page->rows;
  out += page->more ? R"(,"more":true})" : R"(,"more":false})";
  co_return Answer::of_written(std::move(out));
}

}  // namespace api_app::commands::bodies

namespace api_app::commands::collections {

// Fills the cache at start-up so that the first page needn't wait for a document. The shared
// pointer is taken by value to keep the app alive across the awaits, as local points into it.
api_runtime::Future<void> prepare_trees(std::shared_ptr<const App> app) {
  if (!app || app->startup_error) co_return;
  const auto* local = std::get_if<storage::Storage::Local>(&app->storage.backend());
  if (local == nullptr) co_return;
  auto listing = local->store.collections();
  auto listed = co_await std::move(listing);
  if (!listed) co_return;
  // One collection after another, so only one large document at a time is read on this path.
  // Failures are dropped here; a later request tries again and reports its own.
  for (const auto& row : *listed) {
    auto reading = bodies::local_tree(local->store, row.id);
    (void)co_await std::move(reading);
  }
}

}  // namespace api_app::commands::collections

namespace api_app::commands::bodies {

// The name is checked before an id is made or storage is touched.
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

// The revision is compared right after loading, for an early and clear conflict, and passed on
// again with the save, because another writer may get in between the two.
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
  // A reference into loaded, which is moved from at the save and not used after it.
  auto& c = loaded->collection;
  // These five are replaced by whatever the arguments hold, so an empty value clears the stored
  // one.
  c.description = std::move(args.description);
  c.variables = std::move(args.variables);
  c.auth = std::move(args.auth);
  c.pre_request_script = std::move(args.pre_request_script);
  c.post_response_script = std::move(args.post_response_script);
  // Settings and the disabled value change only when given; a caller that leaves them out keeps
  // what is stored.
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
  // The call succeeded but deleted nothing, so the id is reported as unknown.
  if (!*deleted) co_return std::unexpected(collections::not_found("The collection"));
  // A large collection's rows and search entries went through the store's buffers.
  auto settling = api_runtime::give_back_free_memory_aside();
  // Awaited, so the answer goes out only once this is finished.
  co_await std::move(settling);
  // Becomes a JSON null: success with nothing to return.
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
