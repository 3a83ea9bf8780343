/*
 * Writes a set of collection and environment changes to the store as one unit. `write_all` runs on
 * the pool inside a single transaction, updating the search index for written collections and
 * queueing edits in the outbox beside the rows they describe. What it learned comes back in a
 * `GitWritten`, from which the coroutine picks the error or, after the commit, notifies listeners.
 * Any early return drops the transaction, so a set is applied whole or not at all.
 */
#include "api_app/store/git_apply.hpp"

#include <fmt/format.h>

#include "api_app/json_environment.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/store/search.hpp"
#include "on_pool.hpp"

namespace api_app::store {

using api_sql::Connection;
using api_sql::Transaction;
using detail::db;
using detail::Out;

namespace {

// Carries the outcome from the pool to the coroutine. When `stale` is set nothing was committed,
// and `collection_gone` tells a deleted collection from a changed one.
struct GitWritten {
  bool queued = false;
  std::optional<std::string> stale;  // the collection whose revision moved
  bool collection_gone = false;
};

// The returned bool is true on every success and carries no news. Whether an edit was queued is
// gathered in `queued`, which stays true once set.
std::expected<bool, StoreError> queue(Transaction& tx, const std::string& key, std::string_view kind,
                                      const Uuid& id, bool& queued) {
  auto q = outbox::enqueue_edit(tx, key, kind, id);
  if (!q) return std::unexpected(q.error());
  queued = queued || *q;
  return true;
}

Out<GitWritten> write_all(Connection& c, const std::string& key, GitApply& apply) {
  GitWritten out;
  auto tx = Transaction::begin(c);
  if (!tx) return db(tx.error());
  if (apply.collection) {
    const auto& update = *apply.collection;
    // The row is updated only if it still has the revision the caller read. With revision 4, the
    // row and its document both become 5, provided the row is still at 4; otherwise no row
    // matches.
    const std::int64_t next = update.revision + 1;
    auto text = collections::document(update.collection, next);
    if (!text) return std::unexpected(text.error());
    const std::string id = update.collection.id.to_string();
    auto r = c.execute(
        "UPDATE collections SET name = ?, sort_order = ?, revision = ?, document = ?, updated_at = ?\n"
        "WHERE workspace = ? AND id = ? AND revision = ?",
        {update.collection.name, update.collection.order, next, *text, detail::now_nanos(), key, id,
         update.revision});
    if (!r) return db(r.error());
    // No match means either a moved revision or a missing row, and this query tells which, so the
    // caller can answer with a conflict or with not found.
    if (*r == 0) {
      bool found = false;
      auto q = c.query("SELECT 1 FROM collections WHERE workspace = ? AND id = ?", {key, id},
                       [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
                         found = true;
                         return {};
                       });
      if (!q) return db(q.error());
      out.stale = fmt::format("Collection {}", update.collection.name);
      out.collection_gone = !found;
      return out;  // rolled back as `tx` goes
    }
    if (auto i = search::index_collection(*tx, key, update.collection); !i)
      return std::unexpected(i.error());
    if (auto q = queue(*tx, key, "collection", update.collection.id, out.queued); !q)
      return std::unexpected(q.error());
    probe("git-collection-written");
  }
  for (const auto& environment : apply.save_environments) {
    std::string text = api_app::json::write_environment(environment);
    // Unlike the collection above, an environment is overwritten without a revision check. Its
    // revision still goes up by one.
    auto r = c.execute(
        "INSERT INTO environments (workspace, id, name, document) VALUES (?, ?, ?, ?)\n"
        "ON CONFLICT (workspace, id) DO UPDATE SET name = excluded.name,\n"
        "document = excluded.document, revision = environments.revision + 1",
        {key, environment.id.to_string(), environment.name, text});
    if (!r) return db(r.error());
    if (auto q = queue(*tx, key, "environment", environment.id, out.queued); !q)
      return std::unexpected(q.error());
    probe("git-environment-written");
  }
  for (const auto& id : apply.delete_environments) {
    auto r = c.execute("DELETE FROM environments WHERE workspace = ? AND id = ?", {key, id.to_string()});
    if (!r) return db(r.error());
    // An environment that was already gone queues nothing, since there is no change to pass on.
    if (*r > 0)
      if (auto q = queue(*tx, key, "environment", id, out.queued); !q) return std::unexpected(q.error());
  }
  for (const auto& collection : apply.insert_collections) {
    // A new collection starts at revision 1, in the document as well as in the row. There is no
    // conflict clause, so a clash with an existing key fails the whole set.
    auto text = collections::document(collection, 1);
    if (!text) return std::unexpected(text.error());
    auto r = c.execute(
        "INSERT INTO collections (workspace, id, name, sort_order, revision, document, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {key, collection.id.to_string(), collection.name, collection.order, std::int64_t{1}, *text,
         detail::now_nanos()});
    if (!r) return db(r.error());
    if (auto i = search::index_collection(*tx, key, collection); !i) return std::unexpected(i.error());
    if (auto q = queue(*tx, key, "collection", collection.id, out.queued); !q)
      return std::unexpected(q.error());
  }
  if (auto done = tx->commit(); !done) return db(done.error());
  return out;
}

// The store and the changes are taken by value because a coroutine's parameters live in its frame.
// References could dangle once it suspends and `apply_git` has returned.
Result<void> apply_git_impl(Store store, GitApply apply) {
  auto writing = detail::on_pool<GitWritten>(
      store.pool(), [key = store.workspace_key(), apply = std::move(apply)](Connection& c) mutable {
        return write_all(c, key, apply);
      });
  auto written = co_await std::move(writing);
  if (!written) co_return Out<void>(std::unexpect, written.error());
  if (written->stale)
    co_return Out<void>(std::unexpect, written->collection_gone
                                           ? StoreError::not_found(*written->stale)
                                           : StoreError::conflict(*written->stale));
  // Reached only after the commit, so a listener that reads the store at once finds the new rows.
  // Without a queued edit nobody is woken.
  if (written->queued) store.notify_changes();
  co_return Out<void>();
}

}  // namespace

Result<void> apply_git(const Store& store, GitApply apply) {
  return apply_git_impl(store, std::move(apply));
}

}  // namespace api_app::store
