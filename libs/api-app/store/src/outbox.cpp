// The local sync records: revisions, refusals, pushes given back, and documents written from the
// server with this device's secret handles.

#include "api_app/store/outbox.hpp"

#include "api_app/json_environment.hpp"
#include "api_app/store/collections.hpp"
#include "api_app/store/migrations.hpp"
#include "api_app/store/search.hpp"
#include "api_app/store/store.hpp"
#include "on_pool.hpp"

#include <api_core/model/tree.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace api_app::store::environments {

// An environment's own handle is "env/", its id, a slash and one more id. The tail is parsed and
// printed again, so only the exact spelling that to_string gives is accepted: a tail with extra
// characters, another spelling of the same id, or nothing after the last slash answers false.
bool is_own_handle(const api_core::uuid::Uuid& environment, std::string_view handle) {
  const std::string prefix = "env/" + environment.to_string() + "/";
  if (!handle.starts_with(prefix)) return false;
  const std::string_view rest = handle.substr(prefix.size());
  const auto parsed = api_core::uuid::Uuid::parse(rest);
  return parsed && parsed->to_string() == rest;
}

}  // namespace api_app::store::environments

namespace api_app::store::outbox {

namespace {

using api_sql::Row;
using api_sql::Transaction;
using SqlError = api_sql::Error;
using detail::db;
namespace value = api_core::vars::value;
namespace tree = api_core::model::tree;

// Null when the variable holds something other than a secret. The cast goes to the variant that
// VariableValue derives from, and the pointer points into `v`, so it must not outlive it.
const value::Secret* secret_of(const value::VariableValue& v) {
  return std::get_if<value::Secret>(&static_cast<const value::VariableValue::variant&>(v));
}
// The same lookup on a mutable value; the functions that rewrite handles change the key in place
// through this pointer.
value::Secret* secret_of(value::VariableValue& v) {
  return std::get_if<value::Secret>(&static_cast<value::VariableValue::variant&>(v));
}

// The local copy of an environment, if the workspace has one.
std::expected<std::optional<Environment>, StoreError> local_environment(Transaction& tx,
                                                                         std::string_view workspace,
                                                                         std::string_view id) {
  // Stays empty when the query finds no row, which is how a missing environment is told apart from
  // one whose document is an empty text.
  std::optional<std::string> text;
  auto r = tx.connection().query(
      "SELECT document FROM environments WHERE workspace = ? AND id = ?",
      {std::string(workspace), std::string(id)}, [&](const Row& row) -> std::expected<void, SqlError> {
        auto t = row.text(0);
        if (!t) return std::unexpected(t.error());
        text = std::move(*t);
        return {};
      });
  // Three outcomes are kept apart: a failed query is a Database error, no row is a success holding
  // nothing, and a stored document that does not read is a document error. The last one stops the
  // caller, unlike in keep_collection_handles, where an unreadable local copy merely counts as
  // having no handles.
  if (!r) return db(r.error());
  if (!text) return std::optional<Environment>();
  auto read = api_app::json::read_environment_from_str(*text);
  if (!read) return std::unexpected(StoreError::document(read.error()));
  return std::optional<Environment>(std::move(*read));
}

// Every secret handle a collection's variables hold, its folders' included.
void collection_handles(const tree::Variables& variables, std::set<std::string>& out) {
  // Empty keys are left out because they name no handle. The set carries no variable or folder
  // names, so a handle stays known when its variable was renamed or moved within the collection.
  for (const auto& [name, v] : variables) {
    if (const auto* secret = secret_of(v); secret && !secret->key.empty()) out.insert(secret->key);
  }
}
// Goes down through the nested folders, adding to the same set; the collection's own variables are
// gathered by a separate call.
void folder_handles(const std::vector<tree::Folder>& folders, std::set<std::string>& out) {
  for (const auto& folder : folders) {
    collection_handles(folder.variables, out);
    folder_handles(folder.folders, out);
  }
}
// Clears the key only: the variable stays, and stays a secret. With known handles {a}, incoming
// secrets holding a and b end up holding a and an empty key.
void keep_known(tree::Variables& variables, const std::set<std::string>& known) {
  for (auto& [name, v] : variables) {
    if (auto* secret = secret_of(v); secret && !known.contains(secret->key)) secret->key.clear();
  }
}
// Must visit the same folders as folder_handles does; a level skipped here would let unknown
// handles through.
void keep_known_in(std::vector<tree::Folder>& folders, const std::set<std::string>& known) {
  for (auto& folder : folders) {
    keep_known(folder.variables, known);
    keep_known_in(folder.folders, known);
  }
}

// A pulled collection keeps only the handles its local copy already holds: the others name
// entries of this computer's secret store that the server has no business choosing.
std::expected<void, StoreError> keep_collection_handles(Transaction& tx, std::string_view workspace,
                                                        tree::Collection& incoming) {
  // The local row has to be read before store_document runs for the same collection, since that
  // call replaces the document the known handles come from.
  std::optional<std::string> text;
  auto r = tx.connection().query(
      "SELECT document FROM collections WHERE workspace = ? AND id = ?",
      {std::string(workspace), incoming.id.to_string()},
      [&](const Row& row) -> std::expected<void, SqlError> {
        auto t = row.text(0);
        if (!t) return std::unexpected(t.error());
        text = std::move(*t);
        return {};
      });
  if (!r) return db(r.error());
  std::set<std::string> known;
  if (text) {
    // A local copy that no longer reads holds no handle worth keeping.
    if (auto local = tree::Collection::from_document_text(*text)) {
      collection_handles(local->variables, known);
      folder_handles(local->folders, known);
    }
  }
  // Runs even when there is no local copy: the set is then empty and every secret of the incoming
  // collection loses its key.
  keep_known(incoming.variables, known);
  keep_known_in(incoming.folders, known);
  return {};
}

// Empty when the collection has no row yet, so that the caller can choose the starting number
// itself.
std::expected<std::optional<std::int64_t>, StoreError> stored_revision(Transaction& tx,
                                                                       std::string_view workspace,
                                                                       std::string_view id) {
  std::optional<std::int64_t> revision;
  auto r = tx.connection().query(
      "SELECT revision FROM collections WHERE workspace = ? AND id = ?",
      {std::string(workspace), std::string(id)}, [&](const Row& row) -> std::expected<void, SqlError> {
        auto v = row.int64(0);
        if (!v) return std::unexpected(v.error());
        revision = *v;
        return {};
      });
  if (!r) return db(r.error());
  return revision;
}

// The count is taken in floating point so that the conversion to nanoseconds cannot overflow an
// integer.
std::int64_t nanos_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since);
  // The comparison is "at least" rather than "greater" because the 64-bit maximum may round up to
  // 2^63 as a long double, and casting that value back to an integer would be undefined.
  if (nanos.count() >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(nanos.count());
}

}  // namespace

// These words are both stored in the sync tables and sent with a push. kind_named is the inverse,
// so a word changed in one place only would make existing rows unreadable.
std::string_view kind_text(DocumentKind kind) {
  return kind == DocumentKind::collection ? "collection" : "environment";
}

// Matches the exact lower-case words. Anything else is reported as a decode failure of the
// database, since read_key uses this on stored rows.
std::expected<DocumentKind, StoreError> kind_named(std::string_view text) {
  if (text == "collection") return DocumentKind::collection;
  if (text == "environment") return DocumentKind::environment;
  return std::unexpected(
      StoreError::database(SqlError::decode(fmt::format("{} is not a kind of document", text))));
}

// Reads by position: a query that feeds this must select the kind first and the id second.
// push_entry relies on the same two positions and reads its own columns after them.
std::expected<DocumentKey, StoreError> read_key(const api_sql::Row& row) {
  auto kind = row.text(0);
  if (!kind) return db(kind.error());
  auto named = kind_named(*kind);
  if (!named) return std::unexpected(named.error());
  auto id = row.text(1);
  if (!id) return db(id.error());
  auto parsed = parse_id(std::move(*id));
  if (!parsed) return std::unexpected(parsed.error());
  return DocumentKey{*named, *parsed};
}

// Settles each secret in three steps: an incoming handle that belongs to this environment stays,
// otherwise the handle of the local variable with the same name is taken, otherwise the key
// becomes empty. For environment E, an incoming token with a handle under "env/F/" gets the local
// token's "env/E/..." handle if there is one. `local` may be null, which leaves out the second
// step.
void only_own_handles(Environment& incoming, const Environment* local) {
  for (auto& variable : incoming.variables) {
    auto* secret = secret_of(variable.value);
    // An own handle wins even where the local copy holds a different one, so a handle newly given
    // to a shared environment replaces the old one.
    if (!secret || environments::is_own_handle(incoming.id, secret->key)) continue;
    const value::Secret* found = nullptr;
    if (local) {
      for (const auto& mine : local->variables) {
        const auto* candidate = secret_of(mine.value);
        // The local handle has to pass the same ownership test as the incoming one; a local secret
        // with a foreign handle is passed over and the search goes on.
        if (mine.name == variable.name && candidate &&
            environments::is_own_handle(incoming.id, candidate->key)) {
          found = candidate;
          break;
        }
      }
    }
    secret->key = found ? found->key : std::string();
  }
}

// Rewrites the secret handles of `incoming` in place against the stored local copy. It must run
// before that row is overwritten or deleted, and a local copy that cannot be read makes it fail
// instead of dropping handles silently.
std::expected<void, StoreError> keep_local_handles(Transaction& tx, std::string_view workspace,
                                                   Environment& incoming) {
  auto local = local_environment(tx, workspace, incoming.id.to_string());
  if (!local) return std::unexpected(local.error());
  // The incoming document's own flag decides, not the local copy's. Only a shared environment may
  // bring handles of its own; in an unshared one every incoming handle is replaced.
  if (incoming.shared) {
    only_own_handles(incoming, local->has_value() ? &**local : nullptr);
    return {};
  }
  // An unshared environment takes its local copy's handle by name. A secret without such a
  // partner gets an empty handle rather than the one the server sent: that handle would name an
  // entry of this computer's secret store that the local copy never used.
  for (auto& variable : incoming.variables) {
    auto* secret = secret_of(variable.value);
    if (!secret) continue;
    const value::Secret* partner = nullptr;
    // The first local secret with the same name is the partner. A local variable of that name
    // holding a plain value does not count, so a variable that has only now become a secret starts
    // with an empty handle.
    if (*local) {
      for (const auto& mine : (*local)->variables) {
        const auto* candidate = secret_of(mine.value);
        if (mine.name == variable.name && candidate) {
          partner = candidate;
          break;
        }
      }
    }
    secret->key = partner ? partner->key : std::string();
  }
  return {};
}

// Keeps one row per document: recording again replaces both the revision and the document. Passing
// no document therefore also wipes the one recorded earlier, writing NULL over it.
std::expected<void, StoreError> record_revision(Transaction& tx, std::string_view workspace,
                                                DocumentKind kind, std::string_view id,
                                                std::int64_t revision,
                                                std::optional<std::string> document) {
  api_sql::Value stored = nullptr;
  if (document) {
    // An environment is read, given this device's handles and written out again, so the recorded
    // copy follows the same handle rules as the stored one. A collection's text is stored exactly
    // as it came.
    if (kind == DocumentKind::environment) {
      auto read = api_app::json::read_environment_from_str(*document);
      if (!read) return std::unexpected(StoreError::document(read.error()));
      if (auto kept = keep_local_handles(tx, workspace, *read); !kept) return kept;
      stored = api_app::json::write_environment(*read);
    } else {
      stored = std::move(*document);
    }
  }
  auto r = tx.connection().execute(
      "INSERT INTO sync_revisions (workspace, kind, id, revision, document) VALUES (?, ?, ?, ?, ?)\n"
      "ON CONFLICT (workspace, kind, id) DO UPDATE SET\n"
      "revision = excluded.revision, document = excluded.document",
      {std::string(workspace), std::string(kind_text(kind)), std::string(id), revision,
       std::move(stored)});
  if (!r) return db(r.error());
  return {};
}

// Writes the document as given, without looking at its secret handles; apply_pulled settles those
// first. The row and, for a collection, its search index change in the caller's transaction, so
// they are kept or lost together.
std::expected<void, StoreError> store_document(Transaction& tx, std::string_view workspace,
                                               const Document& document) {
  const std::string key(workspace);
  if (const auto* collection = std::get_if<tree::Collection>(&document)) {
    const std::string id = collection->id.to_string();
    auto stored = stored_revision(tx, workspace, id);
    if (!stored) return std::unexpected(stored.error());
    // A collection stored for the first time gets 0 + 1 = 1, and one at revision 7 gets 8. The
    // same number goes into the document text and into the revision column, so the two agree.
    const std::int64_t next = stored->value_or(0) + 1;
    auto text = collections::document(*collection, next);
    if (!text) return std::unexpected(text.error());
    auto r = tx.connection().execute(
        "INSERT INTO collections (workspace, id, name, sort_order, revision, document, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT (workspace, id) DO UPDATE SET name = excluded.name,\n"
        "sort_order = excluded.sort_order, revision = excluded.revision,\n"
        "document = excluded.document, updated_at = excluded.updated_at",
        {key, id, collection->name, collection->order, next, std::move(*text), nanos_now()});
    if (!r) return db(r.error());
    // Indexed after the row is written; a failure here is returned, so the caller does not commit
    // a collection that search cannot find.
    return search::index_collection(tx, workspace, *collection);
  }
  const auto& environment = std::get<Environment>(document);
  // The revision of an environment is raised inside the statement itself, from the row already
  // there, so no earlier read is needed. A new row names no revision and gets the column's
  // default.
  auto r = tx.connection().execute(
      "INSERT INTO environments (workspace, id, name, document) VALUES (?, ?, ?, ?)\n"
      "ON CONFLICT (workspace, id) DO UPDATE SET name = excluded.name,\n"
      "document = excluded.document, revision = environments.revision + 1",
      {key, environment.id.to_string(), environment.name,
       api_app::json::write_environment(environment)});
  if (!r) return db(r.error());
  return {};
}

// True means the pull took effect, as a write or a deletion. False means the document could not be
// used and was noted in sync_refused, with the local copy left as it was. An error is kept for
// failures of the store itself, so one bad document does not have to stop a whole pull.
std::expected<bool, StoreError> apply_pulled(Transaction& tx, std::string_view workspace,
                                             DocumentKind kind, const api_core::uuid::Uuid& id,
                                             const nlohmann::json* document) {
  const std::string id_text = id.to_string();
  // A missing document and a JSON null both mean that the document was deleted. For an environment
  // this succeeds even when there is no such row.
  if (!document || document->is_null()) {
    if (kind == DocumentKind::environment) {
      auto r = tx.connection().execute("DELETE FROM environments WHERE workspace = ? AND id = ?",
                                       {std::string(workspace), id_text});
      if (!r) return db(r.error());
      return true;
    }
    auto deleted = Store::delete_collection(tx, workspace, id);
    if (!deleted) return std::unexpected(deleted.error());
    return true;
  }
  // Holds the reason for a refusal. Each path that leaves it empty returns earlier, so it has a
  // value whenever the refusal below is reached.
  std::optional<StoreError> unreadable;
  if (kind == DocumentKind::environment) {
    auto read = api_app::json::read_environment_from_value(*document);
    // The row is written under the id inside the document. Without this check, a document pulled
    // for one id could overwrite the environment stored under another.
    if (read && read->id != id) {
      unreadable = StoreError::document(api_core::json::Error("the document names another id"));
    } else if (read) {
      // The handles come first: store_document replaces the very row they are taken from.
      if (auto kept = keep_local_handles(tx, workspace, *read); !kept)
        return std::unexpected(kept.error());
      if (auto stored = store_document(tx, workspace, Document(std::move(*read))); !stored)
        return std::unexpected(stored.error());
      return true;
    } else {
      unreadable = StoreError::document(read.error());
    }
  } else {
    auto read = tree::Collection::from_document(*document);
    if (read && read->id != id) {
      unreadable = StoreError::document(api_core::json::Error("the document names another id"));
    } else if (read) {
      // The copy belongs to this computer's workspace, whatever the sender's local id was.
      if (auto parsed = api_core::uuid::Uuid::parse(workspace)) read->workspace = *parsed;
      // As with environments, this has to come before the write, while the local document can
      // still be read.
      if (auto kept = keep_collection_handles(tx, workspace, *read); !kept)
        return std::unexpected(kept.error());
      if (auto stored = store_document(tx, workspace, Document(std::move(*read))); !stored)
        return std::unexpected(stored.error());
      // A document written in a newer format is told apart from a damaged one, so the recorded
      // reason can say which it is.
      return true;
    } else if (const auto* newer = std::get_if<api_core::model::format::NewerFormat>(&read.error())) {
      unreadable = StoreError::newer_format(*newer);
    } else {
      unreadable = StoreError::document(std::get<api_core::json::Error>(read.error()));
    }
  }
  if (auto refused = refuse(tx, workspace, kind, id_text, unreadable->message()); !refused)
    return std::unexpected(refused.error());
  return false;
}

// Gives a push's rows back to the queue in two steps. Take documents A and B under push p, with A
// edited again since: the first statement drops A's pushed row because its newer edit already
// waits, and the second makes B's row wait again.
std::expected<void, StoreError> release_push(Transaction& tx, std::string_view push) {
  auto& c = tx.connection();
  auto dropped = c.execute(
      "DELETE FROM sync_outbox WHERE push = ? AND EXISTS (\n"
      "SELECT 1 FROM sync_outbox w WHERE w.workspace = sync_outbox.workspace\n"
      "AND w.kind = sync_outbox.kind AND w.id = sync_outbox.id AND w.push IS NULL)",
      {std::string(push)});
  if (!dropped) return db(dropped.error());
  // Has to follow the deletion, or A would be left with two waiting rows. The document kept for
  // the push is cleared along with the mark.
  auto waiting = c.execute("UPDATE sync_outbox SET push = NULL, document = NULL WHERE push = ?",
                           {std::string(push)});
  if (!waiting) return db(waiting.error());
  return {};
}

// One row per document: a later refusal replaces the reason of the earlier one rather than adding
// to it.
std::expected<void, StoreError> refuse(Transaction& tx, std::string_view workspace,
                                       DocumentKind kind, std::string_view id,
                                       std::string_view reason) {
  auto r = tx.connection().execute(
      "INSERT INTO sync_refused (workspace, kind, id, reason) VALUES (?, ?, ?, ?)\n"
      "ON CONFLICT (workspace, kind, id) DO UPDATE SET reason = excluded.reason",
      {std::string(workspace), std::string(kind_text(kind)), std::string(id), std::string(reason)});
  if (!r) return db(r.error());
  return {};
}

// Builds one write of a push from a row holding kind, id, base revision and document, in that
// order.
std::expected<nlohmann::json, StoreError> push_entry(const api_sql::Row& row,
                                                     std::vector<DocumentKey>& keys) {
  auto key = read_key(row);
  if (!key) return std::unexpected(key.error());
  auto base = row.int64(2);
  if (!base) return db(base.error());
  auto text = row.optional_text(3);
  if (!text) return db(text.error());
  // A document that is NULL in the row goes out as JSON null.
  nlohmann::json document = nullptr;
  if (*text) {
    // Parsing is told not to throw; bad text comes back as a discarded value and is turned into an
    // error here.
    document = nlohmann::json::parse(**text, nullptr, false);
    if (document.is_discarded()) {
      return std::unexpected(StoreError::document(
          api_core::json::Error("the document kept for the push is not JSON")));
    }
    // The kind is set from the row's key and replaces one already in the document, so the two
    // cannot disagree within a write.
    if (document.is_object()) document["kind"] = kind_text(key->kind);
  }
  nlohmann::json write = {
      {"base", *base},
      {"document", std::move(document)},
      {"key", {{"id", key->id.to_string()}, {"kind", kind_text(key->kind)}}},
  };
  // Added only once nothing can fail any more, so `keys` gains exactly one entry for each write
  // returned, in the same order.
  keys.push_back(*key);
  return write;
}

// Forgets everything the sync knows about one document, not only its refusal, and drops the
// workspace's cursor. Whether the document must be queued again is worked out first, because the
// deletions remove the evidence.
std::expected<void, StoreError> clear_refused(Transaction& tx, std::string_view workspace,
                                              DocumentKind kind, std::string_view id) {
  const api_sql::Params key = {std::string(workspace), std::string(kind_text(kind)), std::string(id)};
  // A document the server never accepted has no server copy for the pull to bring back: with its
  // rows gone it would stay here unsynced while nothing showed it waiting, so it is queued again.
  bool accepted = false;
  // A row here is the sign that the server once accepted the document. The query has to run before
  // the deletions, which remove that very row.
  auto seen = tx.connection().query(
      "SELECT 1 FROM sync_revisions WHERE workspace = ? AND kind = ? AND id = ?", key,
      [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
        accepted = true;
        return {};
      });
  if (!seen) return db(seen.error());
  bool local = false;
  // The table name comes from two fixed words, as a name cannot be bound as a parameter; the
  // workspace and id still are.
  const std::string table = kind == DocumentKind::collection ? "collections" : "environments";
  auto here = tx.connection().query(
      "SELECT 1 FROM " + table + " WHERE workspace = ? AND id = ?",
      {std::string(workspace), std::string(id)},
      [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
        local = true;
        return {};
      });
  if (!here) return db(here.error());
  for (const char* sql : {"DELETE FROM sync_refused WHERE workspace = ? AND kind = ? AND id = ?",
                          "DELETE FROM sync_outbox WHERE workspace = ? AND kind = ? AND id = ?",
                          "DELETE FROM sync_revisions WHERE workspace = ? AND kind = ? AND id = ?"}) {
    if (auto r = tx.connection().execute(sql, key); !r) return db(r.error());
  }
  // The cursor belongs to the whole workspace, so clearing one document affects where the next
  // pull of all its documents starts.
  auto r = tx.connection().execute("DELETE FROM sync_cursors WHERE workspace = ?",
                                   {std::string(workspace)});
  if (!r) return db(r.error());
  if (!accepted && local) {
    auto parsed = api_core::uuid::Uuid::parse(id);
    if (!parsed) return {};
    // Queued after the deletions, since the one on sync_outbox would otherwise take the new entry
    // away again. A document that was accepted, or that is no longer here, is not queued.
    auto queued = enqueue_edit(tx, workspace, kind_text(kind), *parsed);
    if (!queued) return std::unexpected(queued.error());
  }
  return {};
}

}  // namespace api_app::store::outbox
