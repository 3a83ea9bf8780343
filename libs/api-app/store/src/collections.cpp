// Collections and environments of the current workspace, with their search entries and outbox
// edits, and the search over the index.

#include "api_app/store/collections.hpp"

#include "api_app/json_environment.hpp"
#include "api_app/store/backup.hpp"
#include "api_app/store/cookies.hpp"

#include <api_format/credentials.hpp>
#include <api_format/quenlade_json.hpp>
#include "api_app/json_tree.hpp"
#include "api_app/store/migrations.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/store/search.hpp"
#include "api_app/store/store.hpp"
#include "on_pool.hpp"

#include <api_core/json/document.hpp>
#include <api_core/text.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "shared.hpp"

namespace api_app::store {

using api_sql::Connection;
using api_sql::Row;
using api_sql::Transaction;
using SqlError = api_sql::Error;
using detail::db;
using detail::Out;
namespace tree = api_core::model::tree;

// Callers test for a stored 0, which stands for no time, before they come here; this function
// would turn it into the epoch.
api_core::time::OffsetDateTime datetime_from_nanos(std::int64_t nanos) {
  return api_core::time::OffsetDateTime::from_unix_nanos(nanos);
}

namespace collections {

// Every collection the store writes passes here, so this is where a document the reader would
// refuse is stopped: nothing is committed that a later read could not take back.
std::expected<std::string, StoreError> document(const tree::Collection& collection,
                                                std::int64_t revision) {
  // Depth is checked before anything is serialised, so a tree nested too deeply comes back as a
  // document error and no text is made.
  if (auto depth = tree::check_folder_depth(collection); !depth)
    return std::unexpected(StoreError::document(depth.error()));
  // The revision goes into a copy, so the caller's collection is unchanged while the stored text
  // and the row's `revision` column carry the same number.
  tree::Collection copy = collection;
  copy.revision = static_cast<std::uint64_t>(revision);
  auto text = api_app::json::collection_to_compact(copy);
  if (!text) return std::unexpected(StoreError::document(text.error()));
  return std::move(*text);
}

// Notes that this text is exactly what the writer gives for this revision. Callers do so after
// their commit, or after writing a stored document again gave the same bytes. Only the size and a
// hash are kept, not the text, and a newer mark replaces the older one for that collection.
void WrittenDocuments::remember(const std::string& workspace, const std::string& id,
                                std::int64_t revision, std::string_view text) {
  const Mark mark{revision, text.size(), std::hash<std::string_view>{}(text)};
  const std::lock_guard hold(mutex);
  marks.insert_or_assign({workspace, id}, mark);
}

// True when the text is the one last remembered for this collection and revision. A false answer
// costs `collection_text` one more parse and write but does not change its result.
bool WrittenDocuments::holds(const std::string& workspace, const std::string& id,
                             std::int64_t revision, std::string_view text) {
  Mark mark;
  {
    // The mark is copied out so that the lock is released before the whole text is hashed; a large
    // document then does not hold up other readers and writers.
    const std::lock_guard hold(mutex);
    auto found = marks.find({workspace, id});
    if (found == marks.end()) return false;
    mark = found->second;
  }
  // The cheap comparisons come first. A mark for revision 3 refuses a row at revision 4 without
  // hashing its text.
  return mark.revision == revision && mark.size == text.size() &&
         mark.hash == std::hash<std::string_view>{}(text);
}

}  // namespace collections

namespace outbox {

// Queues an edit for the sync client on the caller's transaction, so the edit and the change it
// describes commit or roll back together. The answer is true only when a row was added: a local
// workspace, the globals and an edit that is already queued all give false.
std::expected<bool, StoreError> enqueue_edit(Transaction& tx, std::string_view workspace,
                                             std::string_view kind, const api_core::uuid::Uuid& id) {
  std::string id_text = id.to_string();
  // The globals environment is stored like any other but gets no outbox entry, even in a workspace
  // that has a server.
  if (kind == "environment" && id_text == GLOBALS_ID) return false;
  // `base` is the revision last recorded from synchronisation, or 0 when there is none. With 6
  // recorded, the first edit queues base 6. A second edit, while that entry's `push` is still
  // null, changes nothing, so the entry keeps the base it started from. The EXISTS test drops the
  // insert for workspaces without a server.
  auto r = tx.connection().execute(
      "INSERT INTO sync_outbox (workspace, kind, id, base)\n"
      "SELECT ?1, ?2, ?3, COALESCE(\n"
      "(SELECT revision FROM sync_revisions WHERE workspace = ?1 AND kind = ?2 AND id = ?3), 0)\n"
      "WHERE EXISTS (SELECT 1 FROM workspaces WHERE id = ?1 AND server IS NOT NULL)\n"
      "ON CONFLICT (workspace, kind, id) WHERE push IS NULL DO NOTHING",
      {std::string(workspace), std::string(kind), id_text});
  // `*r` counts the inserted rows, so both the EXISTS test and the conflict clause show up here as
  // 0.
  if (!r) return db(r.error());
  return *r > 0;
}

}  // namespace outbox

namespace {

// Parses a stored document and keeps its two failures apart: one written in a newer format is
// reported as such, anything else as a damaged document.
std::expected<tree::Collection, StoreError> read_collection(const std::string& text) {
  auto collection = tree::Collection::from_document_text(text);
  if (!collection) {
    if (const auto* newer = std::get_if<api_core::model::format::NewerFormat>(&collection.error()))
      return std::unexpected(StoreError::newer_format(*newer));
    return std::unexpected(StoreError::document(std::get<api_core::json::Error>(collection.error())));
  }
  return std::move(*collection);
}

// Environments have a single kind of read failure, so unlike collections there is no separate
// answer for a newer format.
std::expected<Store::Environment, StoreError> read_environment(const std::string& text) {
  auto environment = api_app::json::read_environment_from_str(text);
  if (!environment) return std::unexpected(StoreError::document(environment.error()));
  return std::move(*environment);
}

// The single text column of each row.
template <class F>
std::expected<void, SqlError> each_text(Connection& c, std::string_view sql,
                                        const api_sql::Params& params, F&& f) {
  // Hands each row's first column to `f`; further columns are ignored. A column that does not read
  // as text ends the query with its error, after `f` has already seen the rows before it.
  return c.query(sql, params, [&](const Row& r) -> std::expected<void, SqlError> {
    auto t = r.text(0);
    if (!t) return std::unexpected(t.error());
    f(std::move(*t));
    return {};
  });
}

// A write that queued an outbox edit wakes the sync client once it is committed.
struct Written {
  // 0 means that no row was written. Real revisions start at 1, so `refused` and `deleted_of` can
  // both test for 0.
  std::int64_t revision = 0;
  // Set from the answer of `enqueue_edit`, and used to decide whether the sync client is woken.
  bool queued = false;
};

// Waits for a write job, wakes the sync client if needed and turns the result into the caller's
// answer. The job has committed by the time it answers, so the woken client finds the outbox
// entry. The store is taken by value so that the shared state outlives the suspension.
template <class T>
api_runtime::Future<Out<T>> notify_after(Store store, api_runtime::Future<Out<Written>> writing,
                                         T (*answer)(const Written&)) {
  auto written = co_await std::move(writing);
  // A failed write left nothing committed, so nobody is woken.
  if (!written) co_return Out<T>(std::unexpect, written.error());
  if (written->queued) store.notify_changes();
  co_return Out<T>(answer(*written));
}

std::int64_t revision_of(const Written& w) { return w.revision; }
// The delete jobs store 1 or 0 in `revision` to say whether a row went.
bool deleted_of(const Written& w) { return w.revision != 0; }

// Conflict when the row is still there, NotFound when it is gone.
api_runtime::Future<Out<std::int64_t>> refused(Store store, api_runtime::Future<Out<Written>> writing,
                                               std::string sql, api_sql::Params params,
                                               std::string thing) {
  // Finishes an update that was tied to a revision. A nonzero revision is success; 0 means the
  // UPDATE matched no row, and a second query finds out why. With revision 5 stored and 4 passed
  // in, the row is still found and the answer is Conflict; with the row deleted it is NotFound.
  auto written = co_await std::move(writing);
  if (written) {
    if (written->revision != 0) {
      if (written->queued) store.notify_changes();
      co_return Out<std::int64_t>(written->revision);
    }
  } else {
    co_return Out<std::int64_t>(std::unexpect, written.error());
  }
  // This runs as a job of its own after the write's transaction has ended, so it reports the row
  // as it is now. A row deleted between the two jobs therefore counts as NotFound.
  auto looking = detail::on_pool<bool>(store.pool(), [sql, params](Connection& c) -> Out<bool> {
    bool found = false;
    auto r = c.query(sql, params, [&](const Row&) -> std::expected<void, SqlError> {
      found = true;
      return {};
    });
    if (!r) return db(r.error());
    return found;
  });
  auto found = co_await std::move(looking);
  if (!found) co_return Out<std::int64_t>(std::unexpect, found.error());
  co_return Out<std::int64_t>(std::unexpect,
                              *found ? StoreError::conflict(thing) : StoreError::not_found(thing));
}

}  // namespace

// --- collections ---------------------------------------------------------------------------

Result<std::optional<Store::StoredCollection>> Store::collection(Uuid id) const {
  using T = std::optional<StoredCollection>;
  // The workspace key is taken as the job is built, not when it runs, so a switch in between does
  // not redirect the read.
  return detail::on_pool<T>(pool(), [key = workspace_key(), id = id.to_string()](Connection& c) -> Out<T> {
    std::optional<std::pair<std::string, std::int64_t>> row;
    auto r = c.query("SELECT document, revision FROM collections WHERE workspace = ? AND id = ?",
                     {key, id}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto d = rw.text(0);
                       if (!d) return std::unexpected(d.error());
                       auto v = rw.int64(1);
                       if (!v) return std::unexpected(v.error());
                       row.emplace(std::move(*d), *v);
                       return {};
                     });
    if (!r) return db(r.error());
    // No such row is an empty answer, not an error.
    if (!row) return T();
    // Parsing waits until the query has ended, so its richer errors need not pass through the row
    // callback, which can only return an SQL error.
    auto collection = read_collection(row->first);
    if (!collection) return std::unexpected(collection.error());
    return T(StoredCollection{std::move(*collection), row->second});
  });
}

Result<std::optional<Store::CollectionText>> Store::collection_text(Uuid id) const {
  using T = std::optional<CollectionText>;
  // `shared_` is captured by value: the job uses the marks of written documents on a pool thread
  // and may outlast this handle.
  return detail::on_pool<T>(pool(), [shared = shared_, key = workspace_key(),
                                     id = id.to_string()](Connection& c) -> Out<T> {
    T row;
    auto r = c.query("SELECT document, revision, updated_at, rowid FROM collections WHERE workspace = ? AND id = ?",
                     {key, id}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto d = rw.text(0);
                       if (!d) return std::unexpected(d.error());
                       auto v = rw.int64(1);
                       if (!v) return std::unexpected(v.error());
                       auto at = rw.int64(2);
                       if (!at) return std::unexpected(at.error());
                       auto rowid = rw.int64(3);
                       if (!rowid) return std::unexpected(rowid.error());
                       row.emplace(CollectionText{std::move(*d), *v, std::nullopt, *rowid});
                       // A stored 0 stands for an unknown time and is left out, so it is not shown
                       // as the epoch.
                       if (*at != 0) row->updated_at = datetime_from_nanos(*at);
                       return {};
                     });
    if (!r) return db(r.error());
    // The quick way out: a row whose text is marked as this writer's own goes back byte for byte
    // without a parse. A missing row leaves here too, as an empty answer.
    if (!row || shared->written.holds(key, id, row->revision, row->text)) return row;
    auto collection = read_collection(row->text);
    if (!collection) return std::unexpected(collection.error());
    // The column decides the revision: if the document says 3 and the row says 4, the answer text
    // says 4.
    collection->revision = static_cast<std::uint64_t>(row->revision);
    auto text = api_app::json::collection_to_compact(*collection);
    if (!text) return std::unexpected(StoreError::document(text.error()));
    // Only a text that comes out identical earns a mark, and later reads then skip this work. A
    // differing one is written again on each read, as the stored row is not changed here.
    if (*text == row->text) shared->written.remember(key, id, row->revision, *text);
    row->text = std::move(*text);
    return row;
  });
}

Result<std::optional<Store::CollectionStamp>> Store::collection_stamp(Uuid id) const {
  using T = std::optional<CollectionStamp>;
  return detail::on_pool<T>(pool(), [key = workspace_key(), id = id.to_string()](Connection& c) -> Out<T> {
    T stamp;
    auto r = c.query("SELECT rowid, revision FROM collections WHERE workspace = ? AND id = ?",
                     {key, id}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto rowid = rw.int64(0);
                       if (!rowid) return std::unexpected(rowid.error());
                       auto v = rw.int64(1);
                       if (!v) return std::unexpected(v.error());
                       stamp = CollectionStamp{*rowid, *v};
                       return {};
                     });
    if (!r) return db(r.error());
    return stamp;
  });
}

Result<std::vector<collections::CollectionRow>> Store::collections() const {
  using T = std::vector<collections::CollectionRow>;
  return detail::on_pool<T>(pool(), [key = workspace_key()](Connection& c) -> Out<T> {
    T rows;
    // The row callback can only return an SQL error, so an id that does not parse is kept here and
    // a placeholder error stops the query.
    std::optional<StoreError> bad;
    auto r = c.query("SELECT id, name, sort_order FROM collections WHERE workspace = ? ORDER BY sort_order, name",
                     {key}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto id = rw.text(0);
                       if (!id) return std::unexpected(id.error());
                       auto name = rw.text(1);
                       if (!name) return std::unexpected(name.error());
                       auto order = rw.int64(2);
                       if (!order) return std::unexpected(order.error());
                       auto parsed = parse_id(std::move(*id));
                       if (!parsed) {
                         bad = parsed.error();
                         return std::unexpected(SqlError::decode(""));
                       }
                       rows.push_back({*parsed, std::move(*name), *order});
                       return {};
                     });
    // Tested before `r`, because after a bad id `r` holds just the placeholder.
    if (bad) return std::unexpected(*bad);
    if (!r) return db(r.error());
    return rows;
  });
}

Result<std::int64_t> Store::insert_collection(Collection collection) const {
  // The revision is known to be 1, so the text is made before a job is queued and a document that
  // cannot be stored fails without opening a transaction.
  auto text = collections::document(collection, 1);
  if (!text) return detail::failed<std::int64_t>(text.error());
  auto writing = detail::on_pool<Written>(
      pool(), [shared = shared_, key = workspace_key(), collection = std::move(collection),
               text = std::move(*text)](Connection& c) -> Out<Written> {
        // The row, its search entries and the outbox edit share one transaction. Any early return
        // below drops `tx` uncommitted, which rolls all of them back.
        auto tx = Transaction::begin(c);
        if (!tx) return db(tx.error());
        auto r = c.execute(
            "INSERT INTO collections (workspace, id, name, sort_order, revision, document, updated_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {key, collection.id.to_string(), collection.name, collection.order, std::int64_t{1}, text,
             detail::now_nanos()});
        if (!r) return db(r.error());
        if (auto i = search::index_collection(*tx, key, collection); !i) return std::unexpected(i.error());
        auto queued = outbox::enqueue_edit(*tx, key, "collection", collection.id);
        if (!queued) return std::unexpected(queued.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        // Marked after the commit, so a text that was rolled back leaves no mark.
        shared->written.remember(key, collection.id.to_string(), 1, text);
        return Written{1, *queued};
      });
  return notify_after<std::int64_t>(*this, std::move(writing), revision_of);
}

Result<std::int64_t> Store::update_collection(Collection collection, std::int64_t revision) const {
  // The key, id and name are copied out first because the collection is moved into the job, while
  // `refused` still needs them afterwards.
  std::string key = workspace_key();
  std::string id = collection.id.to_string();
  std::string thing = fmt::format("Collection {}", collection.name);
  auto writing = detail::on_pool<Written>(
      pool(), [shared = shared_, key, id, revision,
               collection = std::move(collection)](Connection& c) -> Out<Written> {
        // The number is fixed before the write because the document carries it too. The WHERE
        // clause makes it hold: with 4 passed in, the row is rewritten as 5 only if it is still at
        // 4. If another writer has already reached 5, no row matches and nothing is overwritten.
        std::int64_t next = revision + 1;
        auto tx = Transaction::begin(c);
        if (!tx) return db(tx.error());
        auto text = collections::document(collection, next);
        if (!text) return std::unexpected(text.error());
        auto r = c.execute(
            "UPDATE collections SET name = ?, sort_order = ?, revision = ?, document = ?, updated_at = ?\n"
            "WHERE workspace = ? AND id = ? AND revision = ?",
            {collection.name, collection.order, next, *text, detail::now_nanos(), key, id, revision});
        if (!r) return db(r.error());
        if (*r == 0) return Written{};  // rolled back as `tx` goes
        probe("collection-row-written");
        // Reached only once the row has matched, so a stale update leaves the search entries
        // alone.
        if (auto i = search::index_collection(*tx, key, collection); !i) return std::unexpected(i.error());
        probe("collection-indexed");
        auto queued = outbox::enqueue_edit(*tx, key, "collection", collection.id);
        if (!queued) return std::unexpected(queued.error());
        probe("collection-queued");
        if (auto done = tx->commit(); !done) return db(done.error());
        shared->written.remember(key, id, next, *text);
        return Written{next, *queued};
      });
  // This query needs no revision: `refused` only asks whether the row still exists.
  return refused(*this, std::move(writing), "SELECT 1 FROM collections WHERE workspace = ? AND id = ?",
                 {key, id}, std::move(thing));
}

std::expected<bool, StoreError> Store::delete_collection(Transaction& tx, std::string_view workspace,
                                                         Uuid id) {
  // Neither commits nor queues an outbox edit; both are left to the owner of the transaction, as
  // `remove_collection` does. After an error the caller must let the transaction roll back, since
  // some of the four deletes may already have run.
  Connection& c = tx.connection();
  std::string key(workspace);
  std::string id_text = id.to_string();
  auto deleted = c.execute("DELETE FROM collections WHERE workspace = ? AND id = ?", {key, id_text});
  if (!deleted) return db(deleted.error());
  if (auto r = search::remove_collection_entries(tx, key, id_text); !r) return std::unexpected(r.error());
  if (auto r = c.execute("DELETE FROM runs WHERE workspace = ? AND collection_id = ?", {key, id_text}); !r)
    return db(r.error());
  if (auto r = c.execute("DELETE FROM perf_runs WHERE workspace = ? AND collection_id = ?", {key, id_text});
      !r)
    return db(r.error());
  return *deleted > 0;
}

Result<bool> Store::remove_collection(Uuid id) const {
  auto writing = detail::on_pool<Written>(pool(), [key = workspace_key(), id](Connection& c) -> Out<Written> {
    auto tx = Transaction::begin(c);
    if (!tx) return db(tx.error());
    auto deleted = delete_collection(*tx, key, id);
    if (!deleted) return std::unexpected(deleted.error());
    bool queued = false;
    // An id that was not there gives the server nothing to hear about, so no edit is queued. The
    // commit below still happens, because leftover search entries or runs of that id may have been
    // deleted.
    if (*deleted) {
      auto q = outbox::enqueue_edit(*tx, key, "collection", id);
      if (!q) return std::unexpected(q.error());
      queued = *q;
    }
    if (auto done = tx->commit(); !done) return db(done.error());
    // The revision field only carries yes or no here; `deleted_of` turns it back into a bool.
    return Written{*deleted ? 1 : 0, queued};
  });
  return notify_after<bool>(*this, std::move(writing), deleted_of);
}

Result<std::optional<api_core::time::OffsetDateTime>> Store::collection_updated_at(Uuid id) const {
  using T = std::optional<api_core::time::OffsetDateTime>;
  return detail::on_pool<T>(pool(), [key = workspace_key(), id = id.to_string()](Connection& c) -> Out<T> {
    std::optional<std::int64_t> at;
    auto r = c.query("SELECT updated_at FROM collections WHERE workspace = ? AND id = ?", {key, id},
                     [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto v = rw.int64(0);
                       if (!v) return std::unexpected(v.error());
                       at = *v;
                       return {};
                     });
    if (!r) return db(r.error());
    // A missing row and a stored 0 both give no time, so the caller cannot tell them apart from
    // this answer.
    if (!at || *at == 0) return T();
    return T(datetime_from_nanos(*at));
  });
}

// --- environments --------------------------------------------------------------------------

namespace {

// A send reads its environment and the globals each time: kept as read until a commit changes
// `environments`, they are answered without a trip to the database or a parse.
Result<std::optional<Store::Environment>> kept_environment(std::shared_ptr<Store::Shared> shared,
                                                           std::string key, std::string id) {
  using T = std::optional<Store::Environment>;
  // One cache serves every copy of the store handle. Its entries all belong to one commit count,
  // `cache.commits`, and are keyed by workspace and id, so a workspace switch does not mix them
  // up.
  EnvironmentsCache& cache = shared->environments;
  std::uint64_t seen = 0;
  // Without a change counter nothing can tell when an entry is out of date, so the cache is then
  // neither read nor filled.
  if (cache.changes) {
    // Taken before the read: a commit after it moves the count, and drops what this read finds.
    seen = cache.changes->commits();
    const std::lock_guard hold(cache.mutex);
    // Entries count only while no commit has moved the counter since they were read. The lock is
    // released before the database read below, so two callers that both miss may both read the
    // row.
    if (cache.commits == seen) {
      if (auto found = cache.kept.find({key, id}); found != cache.kept.end()) co_return Out<T>(found->second);
    }
  }
  // Built from copies of the key and id, because the originals are still needed to store the
  // result afterwards.
  auto reading = detail::on_pool<T>(shared->pool, [key, id](Connection& c) -> Out<T> {
    std::optional<std::string> text;
    auto r = each_text(c, "SELECT document FROM environments WHERE workspace = ? AND id = ?", {key, id},
                       [&](std::string t) { text = std::move(t); });
    if (!r) return db(r.error());
    if (!text) return T();
    auto environment = read_environment(*text);
    if (!environment) return std::unexpected(environment.error());
    return T(std::move(*environment));
  });
  auto read = co_await std::move(reading);
  // Failed reads are not kept, so the next call tries again. A successful read that found no
  // environment is kept like any other, which spares repeated lookups of an id that does not
  // exist.
  if (read && cache.changes) {
    const std::lock_guard hold(cache.mutex);
    // A read that began before what is kept now was read keeps nothing.
    if (seen >= cache.commits) {
      // A newer count makes the old entries useless, and a full map is emptied whole, with no
      // choice of what to drop. With entries from count 7, a read begun at 9 clears them and sets
      // the count to 9; one begun at 7 that ends after that is not stored.
      if (seen != cache.commits || cache.kept.size() >= EnvironmentsCache::kKept) {
        cache.kept.clear();
        cache.commits = seen;
      }
      cache.kept.insert_or_assign({std::move(key), std::move(id)}, *read);
    }
  }
  co_return read;
}

}  // namespace

Result<std::optional<Store::Environment>> Store::environment(Uuid id) const {
  return kept_environment(shared_, workspace_key(), id.to_string());
}

Result<std::vector<Store::Environment>> Store::environment_documents() const {
  using T = std::vector<Environment>;
  return detail::on_pool<T>(pool(), [key = workspace_key()](Connection& c) -> Out<T> {
    // The texts are collected first and parsed after the query has ended. One document that does
    // not parse fails the whole list, so a caller does not mistake a partial list for all
    // environments.
    std::vector<std::string> texts;
    auto r = each_text(c, "SELECT document FROM environments WHERE workspace = ? ORDER BY name, id", {key},
                       [&](std::string t) { texts.push_back(std::move(t)); });
    if (!r) return db(r.error());
    T out;
    for (const auto& text : texts) {
      auto environment = read_environment(text);
      if (!environment) return std::unexpected(environment.error());
      out.push_back(std::move(*environment));
    }
    return out;
  });
}

Result<std::vector<Store::HandleUse>> Store::handle_uses(std::vector<std::string> handles) const {
  using T = std::vector<HandleUse>;
  // The search goes over the raw document text with `instr` and parses nothing, so a document that
  // this build cannot read still counts as a use of the handle.
  return detail::on_pool<T>(pool(), [handles = std::move(handles)](Connection& c) -> Out<T> {
    // A handle is a JSON string of its own in these documents, with nothing in it to escape.
    constexpr std::string_view in_environment =
        "SELECT EXISTS (SELECT 1 FROM environments WHERE instr(document, ?) > 0)";
    // `?1` is bound once and used in all four places, so `named` can pass the same single
    // parameter to either query.
    constexpr std::string_view in_sync_record =
        "SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE instr(document, ?1) > 0)\n"
        "    OR EXISTS (SELECT 1 FROM sync_revisions WHERE instr(document, ?1) > 0)\n"
        "    OR EXISTS (SELECT 1 FROM sync_conflicts\n"
        "               WHERE instr(conflicts, ?1) > 0 OR instr(theirs, ?1) > 0)";
    // EXISTS gives exactly one row holding 0 or 1, so `found` is set by the value of the row and
    // not by its presence.
    auto named = [&](std::string_view sql, const std::string& handle) -> std::expected<bool, SqlError> {
      bool found = false;
      auto r = c.query(sql, {handle}, [&](const Row& row) -> std::expected<void, SqlError> {
        auto v = row.int64(0);
        if (!v) return std::unexpected(v.error());
        found = *v != 0;
        return {};
      });
      if (!r) return std::unexpected(r.error());
      return found;
    };
    T out;
    for (const auto& handle : handles) {
      auto environment = named(in_environment, handle);
      if (!environment) return db(environment.error());
      // An environment takes precedence, and the sync tables are not searched for that handle.
      // Each handle adds exactly one answer, which keeps the output in step with the input; an
      // error in either query ends the whole call.
      if (*environment) {
        out.push_back(HandleUse::environment);
        continue;
      }
      auto sync = named(in_sync_record, handle);
      if (!sync) return db(sync.error());
      out.push_back(*sync ? HandleUse::sync_record : HandleUse::nowhere);
    }
    return out;
  });
}

namespace {

// The revision a RETURNING statement gave, if any.
std::expected<std::optional<std::int64_t>, SqlError> returned_revision(Connection& c, std::string_view sql,
                                                                       const api_sql::Params& params) {
  // No row leaves this empty, and each caller reads that in its own way: `save_environment` as an
  // error, `update_environment` as a stale revision, `environment_revision` as no such
  // environment.
  std::optional<std::int64_t> revision;
  auto r = c.query(sql, params, [&](const Row& rw) -> std::expected<void, SqlError> {
    auto v = rw.int64(0);
    if (!v) return std::unexpected(v.error());
    revision = *v;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return revision;
}

}  // namespace

Result<std::int64_t> Store::save_environment(Environment environment) const {
  auto writing = detail::on_pool<Written>(
      pool(), [key = workspace_key(), environment = std::move(environment)](Connection& c) -> Out<Written> {
        auto tx = Transaction::begin(c);
        if (!tx) return db(tx.error());
        std::string text = api_app::json::write_environment(environment);
        // Overwrites whatever is stored without comparing revisions: a row at 3 becomes 4, whoever
        // wrote the 3. Callers that must not lose another writer's edit use `update_environment`.
        // RETURNING gives the number from the statement itself, so no second read is needed.
        auto revision = returned_revision(
            c,
            "INSERT INTO environments (workspace, id, name, document) VALUES (?, ?, ?, ?)\n"
            "ON CONFLICT (workspace, id) DO UPDATE SET name = excluded.name,\n"
            "document = excluded.document, revision = environments.revision + 1\n"
            "RETURNING revision",
            {key, environment.id.to_string(), environment.name, text});
        if (!revision) return db(revision.error());
        // The upsert gives a row back whether it inserted or updated, so an empty answer is
        // treated as a failure and rolled back.
        if (!*revision) return db(SqlError::row_not_found());
        auto queued = outbox::enqueue_edit(*tx, key, "environment", environment.id);
        if (!queued) return std::unexpected(queued.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        return Written{**revision, *queued};
      });
  return notify_after<std::int64_t>(*this, std::move(writing), revision_of);
}

Result<std::optional<std::int64_t>> Store::environment_revision(Uuid id) const {
  using T = std::optional<std::int64_t>;
  return detail::on_pool<T>(pool(), [key = workspace_key(), id = id.to_string()](Connection& c) -> Out<T> {
    auto revision =
        returned_revision(c, "SELECT revision FROM environments WHERE workspace = ? AND id = ?", {key, id});
    // Two levels: the outer value says whether the query worked, the inner one whether the row
    // exists.
    if (!revision) return db(revision.error());
    return *revision;
  });
}

Result<std::int64_t> Store::update_environment(Environment environment, std::int64_t revision) const {
  std::string key = workspace_key();
  std::string id = environment.id.to_string();
  std::string thing = fmt::format("Environment {}", environment.name);
  auto writing = detail::on_pool<Written>(
      pool(), [key, id, revision, environment = std::move(environment)](Connection& c) -> Out<Written> {
        auto tx = Transaction::begin(c);
        if (!tx) return db(tx.error());
        std::string text = api_app::json::write_environment(environment);
        // The same check as in `update_collection`, but SQLite does the adding: passing 4 matches
        // only a row at 4, and RETURNING answers 5.
        auto next = returned_revision(
            c,
            "UPDATE environments SET name = ?, document = ?, revision = revision + 1\n"
            "WHERE workspace = ? AND id = ? AND revision = ? RETURNING revision",
            {environment.name, text, key, id, revision});
        if (!next) return db(next.error());
        // Leaving without a commit rolls back; revision 0 then makes `refused` look for the
        // reason.
        if (!*next) return Written{};
        auto queued = outbox::enqueue_edit(*tx, key, "environment", environment.id);
        if (!queued) return std::unexpected(queued.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        return Written{**next, *queued};
      });
  // The selected value goes unused: finding a row means Conflict, finding none means NotFound.
  return refused(*this, std::move(writing), "SELECT revision FROM environments WHERE workspace = ? AND id = ?",
                 {key, id}, std::move(thing));
}

Result<bool> Store::delete_environment(Uuid id) const {
  auto writing = detail::on_pool<Written>(pool(), [key = workspace_key(), id](Connection& c) -> Out<Written> {
    auto tx = Transaction::begin(c);
    if (!tx) return db(tx.error());
    auto deleted = c.execute("DELETE FROM environments WHERE workspace = ? AND id = ?", {key, id.to_string()});
    if (!deleted) return db(deleted.error());
    bool queued = false;
    // As with collections, an edit is queued only when a row was really deleted, so a repeated
    // delete makes no work for the sync client.
    if (*deleted > 0) {
      auto q = outbox::enqueue_edit(*tx, key, "environment", id);
      if (!q) return std::unexpected(q.error());
      queued = *q;
    }
    if (auto done = tx->commit(); !done) return db(done.error());
    return Written{*deleted > 0 ? 1 : 0, queued};
  });
  return notify_after<bool>(*this, std::move(writing), deleted_of);
}

// --- search --------------------------------------------------------------------------------

Result<std::vector<search::SearchHit>> Store::search(std::string query) const {
  using T = std::vector<search::SearchHit>;
  std::string trimmed(api_core::text::trim_white_space(query));
  // The lambda captures nothing and takes the store as a parameter: parameters are copied into the
  // coroutine's frame, while captures would go with the temporary lambda at the end of this
  // statement.
  if (trimmed.empty()) return [](Store) -> Result<T> { co_return T(); }(*this);
  return detail::on_pool<T>(pool(), [key = workspace_key(), trimmed](Connection& c) -> Out<T> {
    // There are two ways to run a query. With `q.hit` empty, `q.sql` does it all in one statement;
    // otherwise `phrase_matches` picks row ids and `q.hit` reads them one at a time.
    auto q = search::query_for(trimmed);
    T hits;
    // Appends to `hits` in the order the rows arrive. The order of the result is thus that of the
    // statement, or of the matched ids when they are read one by one.
    auto read_hits = [&](std::string_view sql, const api_sql::Params& params) {
      return c.query(sql, params, [&](const Row& rw) -> std::expected<void, SqlError> {
        // Both statements must give seven text columns in this order, the kind first; the rest
        // fill the fields of `SearchHit` by position.
        auto read = detail::texts<7>(rw);
        if (!read) return std::unexpected(read.error());
        auto& texts = *read;
        hits.push_back({search::hit_kind(texts[0]), std::move(texts[1]), std::move(texts[2]),
                        std::move(texts[3]), std::move(texts[4]), std::move(texts[5]),
                        std::move(texts[6])});
        return {};
      });
    };
    // The order follows the placeholders of `q.sql`: pattern, limit, workspace. `q.hit` takes a
    // single id instead.
    const api_sql::Params params{q.pattern, search::kHitsPerKind, key};
    if (q.hit.empty()) {
      if (auto r = read_hits(q.sql, params); !r) return db(r.error());
      return hits;
    }
    // The match and the reads of what it picked share one read transaction, so the hits come
    // from the snapshot that matched them. It is also cheaper: SQLite runs the full-text match
    // itself about a fifteenth faster inside an explicit transaction than as a statement of its
    // own, and the hits take no read lock of their own.
    auto reading = api_sql::Transaction::begin(c);
    if (!reading) return db(reading.error());
    auto matched = search::phrase_matches(c, q.pattern, key);
    if (!matched) return db(matched.error());
    // The ids come from a match already limited to this workspace's key, so `q.hit` is given the
    // id alone.
    for (const std::int64_t id : *matched)
      if (auto r = read_hits(q.hit, {id}); !r) return db(r.error());
    // Nothing was written; the commit ends the read transaction before the connection goes back to
    // the pool.
    if (auto done = reading->commit(); !done) return db(done.error());
    return hits;
  });
}

// --- the one-time indexing ------------------------------------------------------------------

std::expected<void, StoreError> search::index_every_collection(Connection& c) {
  // Immediate, and the setting looked at again inside: two instances started together on one
  // file both found it absent, and the second must find the first's index instead of building it
  // again (and failing on the setting's key).
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return db(tx.error());
  bool indexed = false;
  auto seen = c.query("SELECT 1 FROM settings WHERE key = ?", {std::string("search_indexed")},
                      [&](const Row&) -> std::expected<void, SqlError> {
                        indexed = true;
                        return {};
                      });
  if (!seen) return db(seen.error());
  // Another instance, or an earlier start, has finished the work; the commit just releases the
  // write lock.
  if (indexed) {
    if (auto done = tx->commit(); !done) return db(done.error());
    return {};
  }
  // Every document is loaded before the first one is indexed, so no query is still open on the
  // connection while the index is written. The documents of all workspaces are in memory at once
  // for this step.
  std::vector<std::pair<std::string, std::string>> stored;
  auto r = c.query("SELECT workspace, document FROM collections", {},
                   [&](const Row& rw) -> std::expected<void, SqlError> {
                     auto w = rw.text(0);
                     if (!w) return std::unexpected(w.error());
                     auto d = rw.text(1);
                     if (!d) return std::unexpected(d.error());
                     stored.emplace_back(std::move(*w), std::move(*d));
                     return {};
                   });
  if (!r) return db(r.error());
  for (const auto& [workspace, text] : stored) {
    auto collection = read_collection(text);
    if (!collection) continue;  // an unreadable row is left for its own read to report
    // A failure here gives up the whole run: the entries written so far roll back with the
    // transaction, and as the setting is not stored either, the next call starts again from the
    // beginning.
    if (auto i = index_collection(*tx, workspace, *collection); !i) return i;
  }
  // Written in the same transaction as the entries, so a stored setting means the index was
  // committed with it. The value is JSON text, like the other settings.
  if (auto s = c.execute("INSERT INTO settings (key, value) VALUES (?, 'true')", {std::string("search_indexed")}); !s)
    return db(s.error());
  if (auto done = tx->commit(); !done) return db(done.error());
  return {};
}

// --- the backup document -------------------------------------------------------------------

namespace {

// What one read transaction found for a backup, before anything is stripped. Collections and
// environments are parsed already; the setting values are still raw JSON text.
struct BackupRead {
  std::vector<tree::Collection> collections;
  std::vector<Store::Environment> environments;
  // One entry for each name in `default_settings`, in that order, with no text where nothing is
  // stored. `backup_impl` relies on the positions.
  std::vector<std::pair<std::string, std::optional<std::string>>> settings;
  // The raw JSON text of the workspace's choice. No text means it was never stored, which differs
  // from a stored null.
  std::optional<std::string> active_environment;
};

// For queries that give at most one row; with several, the last would win. No row is an empty
// answer, not an error.
std::expected<std::optional<std::string>, SqlError> one_text(Connection& c, std::string_view sql,
                                                             const api_sql::Params& params) {
  std::optional<std::string> text;
  auto r = each_text(c, sql, params, [&](std::string t) { text = std::move(t); });
  if (!r) return std::unexpected(r.error());
  return text;
}

// Every read of the document in one transaction on one connection, for the one workspace key.
Out<BackupRead> read_backup(Connection& c, const std::string& key) {
  // The separate queries below must agree with each other. In one transaction they all see the
  // same state, so an edit committed halfway through cannot put a new environment beside an old
  // collection.
  auto tx = Transaction::begin(c);
  if (!tx) return db(tx.error());
  BackupRead read;
  std::vector<std::string> ids;
  auto listed = c.query("SELECT id, name, sort_order FROM collections WHERE workspace = ? ORDER BY sort_order, name",
                        {key}, [&](const Row& rw) -> std::expected<void, SqlError> {
                          auto id = rw.text(0);
                          if (!id) return std::unexpected(id.error());
                          ids.push_back(std::move(*id));
                          return {};
                        });
  if (!listed) return db(listed.error());
  for (const auto& id : ids) {
    // Only the first column is used, so the selected revision is ignored here.
    auto text = one_text(c, "SELECT document, revision FROM collections WHERE workspace = ? AND id = ?", {key, id});
    if (!text) return db(text.error());
    if (!*text) continue;
    auto collection = read_collection(**text);
    // One unreadable collection fails the whole backup, so a backup does not silently lack one.
    if (!collection) return std::unexpected(collection.error());
    read.collections.push_back(std::move(*collection));
  }
  std::vector<std::string> environments;
  auto envs = each_text(c, "SELECT document FROM environments WHERE workspace = ? ORDER BY name, id", {key},
                        [&](std::string t) { environments.push_back(std::move(t)); });
  if (!envs) return db(envs.error());
  for (const auto& text : environments) {
    auto environment = read_environment(text);
    if (!environment) return std::unexpected(environment.error());
    read.environments.push_back(std::move(*environment));
  }
  // Only the names are used here. Missing values are recorded as missing, and the defaults are
  // filled in later by `backup_impl`.
  for (const auto& [name, fallback] : backup::default_settings()) {
    auto value = one_text(c, "SELECT value FROM settings WHERE key = ?", {name});
    if (!value) return db(value.error());
    read.settings.emplace_back(name, std::move(*value));
  }
  // The active environment is kept per workspace, so it comes from `workspace_settings` and not
  // from the installation's `settings` table.
  auto active = one_text(c, "SELECT value FROM workspace_settings WHERE workspace = ? AND key = ?",
                         {key, std::string("active_environment")});
  if (!active) return db(active.error());
  read.active_environment = std::move(*active);
  if (auto done = tx->commit(); !done) return db(done.error());
  return read;
}

// A stored setting that is not valid JSON fails the backup; it is not replaced by its default.
std::expected<nlohmann::json, StoreError> parsed(const std::string& text) {
  auto value = api_core::json::from_text<nlohmann::json>(text);
  if (!value) return std::unexpected(StoreError::document(value.error()));
  return std::move(*value);
}

// The requests whose URLs carry user information, with what the backup keeps of it.
using KeptUserinfo = std::vector<std::pair<api_core::http::message::Request*, std::string>>;

template <class Node>
void requests_with_userinfo(Node& node, KeptUserinfo& out) {
  // Walks folders first, then the node's own requests, and works on a collection and a folder
  // alike since both have these two lists. The pointers it gathers point into the tree passed in.
  for (auto& folder : node.folders) requests_with_userinfo(folder, out);
  for (auto& request : node.requests)
    if (auto kept = api_format::credentials::kept_userinfo(request.request))
      out.emplace_back(&request.request, std::move(*kept));
}

Result<nlohmann::json> backup_impl(Store store, bool include_cookies) {
  using T = nlohmann::json;
  // Held to the end: a switch cannot happen while the document is read, so the key read once
  // names the workspace of every part.
  auto holding = store.hold_workspace();
  // The guard needs a name: it lives in the coroutine's frame until the last return, while an
  // unnamed one would release the lock at the end of this statement.
  WorkspaceGuard guard = co_await std::move(holding);
  // Read only once the lock is held. Read earlier, it could name a workspace that was left while
  // this call was waiting.
  Uuid workspace = store.workspace();
  std::string key = workspace.to_string();
  auto reading = detail::on_pool<BackupRead>(store.pool(), [key](Connection& c) { return read_backup(c, key); });
  auto read = co_await std::move(reading);
  if (!read) co_return Out<T>(std::unexpect, read.error());

  nlohmann::json document = nlohmann::json::object();
  document["quenlade_backup"] = 1;
  nlohmann::json collections = nlohmann::json::array();
  for (auto& collection : read->collections) {
    // Stripping drops a URL's user information whole. The user name comes back, as it is no
    // secret and the request is to go out as that user again, and so does a mask where a
    // password was, which lets the restore name it among the credentials to enter again.
    // Stripping edits the tree in place without adding or removing nodes, so the requests found
    // before it stay where they are.
    KeptUserinfo kept;
    // This has to come before stripping, which removes the very user information it collects.
    requests_with_userinfo(collection, kept);
    api_format::quenlade_json::strip_collection(collection);
    // Goes through the saved pointers, so the collection must not be moved or copied between
    // collecting and this line.
    for (auto& [request, userinfo] : kept) api_format::credentials::put_userinfo(*request, userinfo);
    auto value = api_app::json::collection_to_value(collection);
    if (!value) co_return Out<T>(std::unexpect, StoreError::document(value.error()));
    collections.push_back(std::move(*value));
  }
  document["collections"] = std::move(collections);
  nlohmann::json environments = nlohmann::json::array();
  for (auto& environment : read->environments) {
    // The variable stays in the document as a secret, with its name, but its handle is emptied so
    // that the backup does not point into this installation's secret store.
    for (auto& variable : environment.variables)
      if (auto* secret = std::get_if<api_core::vars::value::Secret>(&variable.value)) secret->key.clear();
    environments.push_back(api_app::json::write_environment_to_value(environment));
  }
  document["environments"] = std::move(environments);

  // Stays null both when no choice was ever stored and when none was chosen.
  document["active_environment"] = nullptr;
  if (read->active_environment) {
    auto value = parsed(*read->active_environment);
    if (!value) co_return Out<T>(std::unexpect, value.error());
    // Choosing no environment stores the setting as null rather than removing it.
    if (!value->is_null()) {
      // The text is parsed and written again from the UUID, so the document holds its normal form.
      // A number, an object or a text that is no UUID leaves `id` empty and fails the backup.
      std::optional<Uuid> id;
      if (value->is_string())
        if (auto p = Uuid::parse(value->get<std::string>())) id = *p;
      if (!id)
        co_return Out<T>(std::unexpect, StoreError::document(api_core::json::failure::custom(
                                            "the active environment is not a UUID text")));
      document["active_environment"] = id->to_string();
    }
  }

  // Null says that cookies were not asked for. When they were, this is a list, which may be empty.
  document["cookies"] = nullptr;
  if (include_cookies) {
    // A job of its own, outside the transaction of `read_backup`. The guard is still held, so it
    // reads the same workspace, but a cookie saved since that transaction may be included.
    auto listing = store.cookies(workspace);
    auto jar = co_await std::move(listing);
    if (!jar) co_return Out<T>(std::unexpect, jar.error());
    std::vector<cookies::CookieRow> kept;
    for (auto& row : *jar)
      if (!row.http_only) kept.push_back(std::move(row));
    auto rows = api_app::json::write_cookie_rows_to_value(kept);
    if (!rows) co_return Out<T>(std::unexpect, StoreError::document(rows.error()));
    document["cookies"] = std::move(*rows);
  }

  nlohmann::json settings = nlohmann::json::object();
  auto defaults = backup::default_settings();
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    // Both lists come from `default_settings`, so the same index means the same name.
    const auto& stored = read->settings[i].second;
    // The default takes the place of a setting that was not stored: without a `history` row the
    // document says 5000 entries and 90 days. A stored value is taken whole and not merged with
    // the default, so a stored null stays null.
    if (!stored) {
      settings[defaults[i].first] = defaults[i].second;
      continue;
    }
    auto value = parsed(*stored);
    if (!value) co_return Out<T>(std::unexpect, value.error());
    settings[defaults[i].first] = std::move(*value);
  }
  // Runs after the loop because the proxy sits inside `requests`, which is only complete then.
  backup::without_user_info(settings);
  document["settings"] = std::move(settings);
  co_return Out<T>(std::move(document));
}

}  // namespace

Result<nlohmann::json> Store::backup_document(bool include_cookies) const {
  // The handle is copied into the coroutine, so the caller's `Store` may go away while the backup
  // is still being read.
  return backup_impl(*this, include_cookies);
}

}  // namespace api_app::store
