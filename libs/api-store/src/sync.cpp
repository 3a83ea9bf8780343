// Locking a document and recording its change on the organisation database.

#include "api_store/sync.hpp"

#include <api_core/json/document.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace api_store::sync {

namespace {

using pg::Out;
using api_app::store::StoreError;

// The statements name their table with "{}"; the table comes from `Kind`, never from input.
std::string for_table(std::string_view statement, Kind kind) {
  // A table name cannot be a bound parameter, so it is formatted in. Only the braces are replaced;
  // $1 and the other placeholders pass through to the server.
  return fmt::format(fmt::runtime(statement), table_of(kind));
}

}  // namespace

std::string_view table_of(Kind kind) { return kind == Kind::Collection ? "collections" : "environments"; }
std::string_view kind_text(Kind kind) { return kind == Kind::Collection ? "collection" : "environment"; }

// Bytes of the compact text, the same measure record_change writes as a change's size.
std::int64_t compact_size(const nlohmann::json& document) {
  return static_cast<std::int64_t>(api_core::json::compact(document).size());
}

std::string notification(const api_core::uuid::Uuid& organisation, const api_core::uuid::Uuid& workspace,
                         std::int64_t sequence) {
  // Doubled braces are literal ones for fmt. Sequence 7 produces
  // "sync":{"sequence":7,"workspace":"..."}. Only UUIDs and an integer are inserted, so nothing
  // needs JSON escaping.
  return fmt::format(R"({{"from":"00000000-0000-0000-0000-000000000000","organisation":"{}","sync":{{"sequence":{},"workspace":"{}"}}}})",
                     organisation.to_string(), sequence, workspace.to_string());
}

// Locks the workspace's change head first and the document row second, then reports what is there.
// Writers of one workspace queue on the head, so the sequence and clock read here stay current
// until the transaction ends. The Lock is meaningful only within that same transaction.
Out<Lock> lock_document(const PgStorage& storage, pg::Transaction& tx, const api_core::uuid::Uuid& id,
                        std::string_view label, Kind kind) {
  const auto org = pg::uuid(storage.organisation);
  const auto ws = pg::uuid(storage.workspace);
  // The LEFT JOIN gives a row even when the workspace has no head yet, so zero rows means that the
  // workspace itself is missing. The sequence is not used from here; it is read again under the
  // lock.
  auto workspace = tx.execute("SELECT h.sequence FROM workspaces w\n"
                              "LEFT JOIN sync_heads h ON h.organisation_id = w.organisation_id AND h.workspace_id = w.id\n"
                              "WHERE w.organisation_id = $1 AND w.id = $2",
                              {org, ws});
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  if (workspace->size() == 0) return std::unexpected(StoreError::not_found("The workspace"));

  // FOR UPDATE can lock only a row that exists, so the first change of a workspace creates its
  // head at 0. When two transactions try this at once, one insert does nothing and both go on to
  // the lock.
  auto head = tx.execute("INSERT INTO sync_heads (organisation_id, workspace_id, sequence) VALUES ($1, $2, 0)\n"
                         "ON CONFLICT DO NOTHING",
                         {org, ws});
  if (!head) return std::unexpected(std::move(head.error()));
  auto locked = tx.execute(
      "SELECT sequence FROM sync_heads WHERE organisation_id = $1 AND workspace_id = $2 FOR UPDATE", {org, ws});
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (locked->size() != 1)
    return std::unexpected(pg::failure("the workspace's change head could not be locked"));
  auto sequence = locked->int8(0, 0);
  if (!sequence) return std::unexpected(std::move(sequence.error()));

  Lock lock;
  lock.organisation = storage.organisation;
  lock.workspace = storage.workspace;
  lock.id = id;
  lock.sequence = *sequence;
  lock.kind = kind;

  const std::string row_sql = for_table(
      "SELECT clock, deleted, document FROM {} WHERE organisation_id = $1 AND id = $2 AND workspace_id = $3 FOR UPDATE",
      kind);
  auto row = tx.execute(row_sql, {org, pg::uuid(id), ws});
  if (!row) return std::unexpected(std::move(row.error()));
  if (row->size() > 0) {
    auto clock = row->int8(0, 0);
    if (!clock) return std::unexpected(std::move(clock.error()));
    auto deleted = row->boolean(0, 1);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // A deleted row leaves `previous` empty but still passes on its clock and `exists`. Writing
    // the document again therefore updates that row and continues its clock instead of starting
    // over.
    if (!*deleted) {
      auto text = row->json_text(0, 2);
      if (!text) return std::unexpected(std::move(text.error()));
      auto value = api_core::json::parse_value(*text);
      if (!value) return std::unexpected(pg::decoding(value.error().text()));
      lock.previous = std::make_shared<const nlohmann::json>(std::move(*value));
    }
    lock.clock = *clock;
    lock.exists = true;
    return lock;
  }

  // No row in this workspace, but the id may belong to another workspace of the organisation,
  // deleted rows included. That is a conflict, because the id cannot be taken over from here.
  const std::string elsewhere_sql = for_table("SELECT 1 FROM {} WHERE organisation_id = $1 AND id = $2", kind);
  auto elsewhere = tx.execute(elsewhere_sql, {org, pg::uuid(id)});
  if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
  if (elsewhere->size() > 0) return std::unexpected(StoreError::conflict(label));
  return lock;
}

// Writes one change under a lock from lock_document, in the same transaction; a null document
// records a deletion. It does not commit. After an error, earlier statements may already have
// taken effect in the transaction, so the caller must let it roll back.
Out<std::int64_t> record_change(const nlohmann::json* document, std::string_view origin,
                                std::string_view label, const PgStorage& storage, pg::Transaction& tx,
                                const Lock& lock) {
  // The clock counts changes of this document, the sequence those of the whole workspace. A lock
  // with clock 4 and sequence 17 writes clock 5 and sequence 18. The held head lock keeps another
  // writer from choosing the same numbers.
  const std::int64_t clock = lock.clock + 1;
  const std::int64_t sequence = lock.sequence + 1;
  const auto org = pg::uuid(lock.organisation);
  const auto ws = pg::uuid(lock.workspace);
  const auto id = pg::uuid(lock.id);

  // One value is stored, kept as a revision, sent in the change row and measured.
  std::optional<nlohmann::json> stored;
  if (document != nullptr) {
    // A copy, because the caller's document is const and a collection gets its new revision and
    // workspace written in before it is serialised.
    stored = *document;
    if (lock.kind == Kind::Collection && stored->is_object()) {
      (*stored)["revision"] = clock;
      (*stored)["workspace"] = lock.workspace.to_string();
    }
  }
  std::optional<std::string> name;
  if (stored && stored->is_object()) {
    auto found = stored->find("name");
    if (found != stored->end() && found->is_string()) name = found->get<std::string>();
  }
  std::optional<std::string> text;
  if (stored) text = api_core::json::compact(*stored);
  // A JSONB null marks a deletion in the statements below, and its type lets the server resolve
  // $4.
  const pg::Param doc = text ? pg::jsonb(*text) : pg::null(pg::Type::jsonb);

  if (lock.exists) {
    // For a deletion $3 and $4 are null: COALESCE keeps the last name and document, and "$4 IS
    // NULL" sets the deleted flag. For a write, the same expression clears the flag, which revives
    // a deleted row. A document without a string name keeps the old name.
    const std::string sql = for_table(
        "UPDATE {} SET name = COALESCE($3, name), document = COALESCE($4, document),\n"
        "origin = $5, clock = $6, deleted = $4 IS NULL, updated_at = now()\n"
        "WHERE organisation_id = $1 AND id = $2",
        lock.kind);
    auto updated = tx.execute(sql, {org, id, pg::optional_text(name), doc, pg::text(std::string(origin)),
                                    pg::int8(clock)});
    if (!updated) return std::unexpected(std::move(updated.error()));
  } else {
    const std::string sql = for_table(
        "INSERT INTO {} (id, organisation_id, workspace_id, name, document, origin, clock)\n"
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
        lock.kind);
    auto inserted = tx.execute(sql, {id, org, ws, pg::text(name.value_or("")), doc,
                                     pg::text(std::string(origin)), pg::int8(clock)});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // Another transaction took the id meanwhile (in this workspace or another).
    if (inserted->affected() == 0) return std::unexpected(StoreError::conflict(label));
  }

  // A deletion adds no revision, since there is no document to keep; environments have no
  // revisions here at all.
  if (lock.kind == Kind::Collection && stored) {
    auto revision = tx.execute(
        "INSERT INTO collection_revisions (collection, clock, origin, author, document, workspace_id)\n"
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
        {id, pg::int8(clock), pg::text(std::string(origin)), pg::uuid(storage.account), doc, ws});
    if (!revision) return std::unexpected(std::move(revision.error()));
  }

  // Bytes of the stored text, after revision and workspace were added; a deletion counts as 0.
  const std::int64_t size = text ? static_cast<std::int64_t>(text->size()) : 0;
  auto change = tx.execute("INSERT INTO sync_changes\n"
                           "(organisation_id, workspace_id, sequence, kind, entity_id, revision, document, size, author)\n"
                           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                           {org, ws, pg::int8(sequence), pg::text(std::string(kind_text(lock.kind))), id,
                            pg::int8(clock), doc, pg::int8(size), pg::uuid(storage.account)});
  if (!change) return std::unexpected(std::move(change.error()));

  // Moves the head to the sequence just used, in the same transaction as the change row, so both
  // are kept or neither is.
  auto head = tx.execute("UPDATE sync_heads SET sequence = $3 WHERE organisation_id = $1 AND workspace_id = $2",
                         {org, ws, pg::int8(sequence)});
  if (!head) return std::unexpected(std::move(head.error()));

  // PostgreSQL delivers a notification only when its transaction commits, so listeners never hear
  // of a change that was rolled back and can read it once they do.
  auto notified = tx.execute("SELECT pg_notify($1, $2)",
                             {pg::text(std::string(kChannel)),
                              pg::text(notification(lock.organisation, lock.workspace, sequence))});
  if (!notified) return std::unexpected(std::move(notified.error()));
  return clock;
}

}  // namespace api_store::sync
