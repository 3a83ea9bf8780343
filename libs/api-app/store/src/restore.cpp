// A backup written back into a workspace: collections, environments, cookies and settings in one
// transaction on one connection.

#include "api_app/store/restore.hpp"

#include "api_app/json_environment.hpp"
#include "api_app/store/collections.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/search.hpp"
#include "api_app/store/store.hpp"
#include "on_pool.hpp"
#include "shared.hpp"

#include <api_core/json/document.hpp>

#include <map>
#include <mutex>
#include <set>

namespace api_app::store {

namespace {

using api_sql::Connection;
using api_sql::Transaction;
using RevisionMap = std::map<std::string, std::int64_t>;

std::expected<RevisionMap, StoreError> stored_revisions(Connection& c, std::string_view table,
                                                        const std::string& key) {
  RevisionMap out;
  const std::string sql = "SELECT id, revision FROM " + std::string(table) + " WHERE workspace = ?";
  auto r = c.query(sql, {key}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto revision = row.int64(1);
    if (!revision) return std::unexpected(revision.error());
    out.emplace(std::move(*id), *revision);
    return {};
  });
  if (!r) return detail::db(r.error());
  return out;
}

std::int64_t next_revision(const RevisionMap& stored, const std::string& id) {
  auto found = stored.find(id);
  return found == stored.end() ? 1 : found->second + 1;
}

// Whether an edit was queued for sync.
detail::Out<bool> write_restore(Store::Shared& shared, Connection& c, const std::string& key,
                                const Uuid& workspace, const RestoreContents& contents) {
  // Held through the commit: the jar this process knows of must not be diffed against half a
  // restore. Taken before the database's write lock, as every cookie write takes it.
  const std::lock_guard jars(shared.known_jars.mutex);
  // Immediate: the transaction reads before it writes, and a deferred one that then finds the
  // write lock taken (by another writer, or by the checkpoint that follows a large commit) fails
  // at once with "database is locked", since SQLite cannot wait there without risking a deadlock.
  // Taking the lock first waits for it as every other write does.
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return detail::db(tx.error());
  bool queued = false;

  auto collection_revisions = stored_revisions(c, "collections", key);
  if (!collection_revisions) return std::unexpected(collection_revisions.error());
  std::set<std::string> kept_ids;
  for (const auto& collection : contents.collections) kept_ids.insert(collection.id.to_string());
  for (const auto& [id_text, revision] : *collection_revisions) {
    (void)revision;
    if (kept_ids.contains(id_text)) continue;
    auto id = parse_id(id_text);
    if (!id) return std::unexpected(id.error());
    auto deleted = Store::delete_collection(*tx, key, *id);
    if (!deleted) return std::unexpected(deleted.error());
    auto q = outbox::enqueue_edit(*tx, key, "collection", *id);
    if (!q) return std::unexpected(q.error());
    queued = queued || *q;
  }
  const std::int64_t now = detail::now_nanos();
  for (const auto& collection : contents.collections) {
    const std::string id = collection.id.to_string();
    const std::int64_t revision = next_revision(*collection_revisions, id);
    auto text = collections::document(collection, revision);
    if (!text) return std::unexpected(text.error());
    auto r = c.execute(
        "INSERT INTO collections (workspace, id, name, sort_order, revision, document, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT (workspace, id) DO UPDATE SET name = excluded.name,\n"
        "sort_order = excluded.sort_order, revision = excluded.revision,\n"
        "document = excluded.document, updated_at = excluded.updated_at",
        {key, id, collection.name, collection.order, revision, *text, now});
    if (!r) return detail::db(r.error());
    if (auto i = search::index_collection(*tx, key, collection); !i) return std::unexpected(i.error());
    auto q = outbox::enqueue_edit(*tx, key, "collection", collection.id);
    if (!q) return std::unexpected(q.error());
    queued = queued || *q;
  }

  auto environment_revisions = stored_revisions(c, "environments", key);
  if (!environment_revisions) return std::unexpected(environment_revisions.error());
  std::set<std::string> environment_ids;
  for (const auto& [id, revision] : *environment_revisions) {
    (void)revision;
    environment_ids.insert(id);
  }
  if (auto r = c.execute("DELETE FROM environments WHERE workspace = ?", {key}); !r)
    return detail::db(r.error());
  for (const auto& environment : contents.environments) {
    const std::string id = environment.id.to_string();
    auto r = c.execute("INSERT INTO environments (workspace, id, name, document, revision)\n"
                       "VALUES (?, ?, ?, ?, ?)",
                       {key, id, environment.name, json::write_environment(environment),
                        next_revision(*environment_revisions, id)});
    if (!r) return detail::db(r.error());
    environment_ids.insert(id);
  }
  // Old and restored alike: the server learns of the ones that went as well.
  for (const auto& id_text : environment_ids) {
    auto id = parse_id(id_text);
    if (!id) return std::unexpected(id.error());
    auto q = outbox::enqueue_edit(*tx, key, "environment", *id);
    if (!q) return std::unexpected(q.error());
    queued = queued || *q;
  }

  if (contents.cookies) {
    std::vector<api_engine::cookie::Cookie> jar;
    jar.reserve(contents.cookies->size());
    for (std::size_t i = 0; i < contents.cookies->size(); ++i) {
      jar.push_back(cookies::to_cookie((*contents.cookies)[i], i));
    }
    if (auto r = cookies::replace(*tx, workspace, jar); !r) return std::unexpected(r.error());
  }

  for (const auto& [name, value] : contents.settings) {
    auto text = api_core::json::to_compact(value);
    if (!text) return std::unexpected(StoreError::document(text.error()));
    auto r = detail::write_setting(c, key, name, *text);
    if (!r) {
      shared.settings.forget();
      return detail::db(r.error());
    }
  }
  auto committed = tx->commit();
  shared.settings.forget();
  if (!committed) return detail::db(committed.error());
  // The next save compares against the restored rows themselves.
  if (contents.cookies) shared.known_jars.by_workspace.erase(key);
  return queued;
}

Result<void> notify_after_restore(Store store, api_runtime::Future<detail::Out<bool>> writing) {
  auto queued = co_await std::move(writing);
  if (!queued) co_return std::expected<void, StoreError>(std::unexpect, queued.error());
  if (*queued) store.notify_changes();
  co_return std::expected<void, StoreError>{};
}

}  // namespace

Result<void> Store::restore_backup(Uuid workspace, RestoreContents contents) const {
  auto writing = detail::on_pool<bool>(
      pool(), [shared = shared_, workspace, contents = std::move(contents)](Connection& c) {
        return write_restore(*shared, c, workspace.to_string(), workspace, contents);
      });
  return notify_after_restore(*this, std::move(writing));
}

}  // namespace api_app::store
