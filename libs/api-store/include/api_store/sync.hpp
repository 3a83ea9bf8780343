#pragma once
// Change recording on the organisation database. Every write of a collection or an environment
// runs, inside its operation's transaction, `lock_document` and then `record_change`:
//
// - each document has a clock, its own change counter: every save or deletion sets it to the
//   locked clock plus 1, so the first change of a new document gives 1;
// - each workspace has a gapless change sequence (its `sync_heads` row): every change sets it to
//   the locked sequence plus 1 and gives its change row that number, in commit order;
// - locks are taken in one order, the workspace's head row first, then the document's row, and
//   held to the end of the transaction, so writers of one workspace run one after the other;
// - the change notification is sent with "pg_notify" inside the transaction, so listeners hear
//   it only when the transaction commits, and never for one rolled back.
//
// Neither operation commits nor rolls back: the caller commits after `record_change`, or drops
// the transaction on failure, which undoes everything both wrote.

#include "api_store/pg.hpp"
#include "api_store/pg_storage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace api_store::sync {

enum class Kind { Collection, Environment };

// "collections" or "environments".
std::string_view table_of(Kind kind);
// "collection" or "environment": the `kind` column of a change row.
std::string_view kind_text(Kind kind);

struct Lock {
  // The stored document when a live row with the id exists in the workspace; null otherwise.
  std::shared_ptr<const nlohmann::json> previous;
  api_core::uuid::Uuid organisation;
  api_core::uuid::Uuid workspace;
  api_core::uuid::Uuid id;
  std::int64_t sequence = 0;  // the workspace's change sequence as read under the lock
  std::int64_t clock = 0;     // the row's clock; 0 when there is no row
  Kind kind = Kind::Collection;
  bool exists = false;  // a row with the id exists in the workspace, deleted or not
};

// Checks that the workspace is the organisation's (NotFound "The workspace" otherwise), locks its
// head row (made at sequence 0 when missing) and the document's row, and reads what is stored.
// An id held by another workspace of the organisation is a Conflict with `label`.
pg::Out<Lock> lock_document(const PgStorage& storage, pg::Transaction& tx, const api_core::uuid::Uuid& id,
                            std::string_view label, Kind kind);

// Writes the document row (`document` null for a deletion), the collection revision, the change
// row, the advanced head, and the notification; the new clock. A collection object's "revision"
// and "workspace" members are set to the new clock and the workspace before anything is written.
pg::Out<std::int64_t> record_change(const nlohmann::json* document, std::string_view origin,
                                    std::string_view label, const PgStorage& storage,
                                    pg::Transaction& tx, const Lock& lock);

// The length in bytes of `document` as compact JSON with the members of every object in byte
// order of their names: the `size` of a change row.
std::int64_t compact_size(const nlohmann::json& document);

// The change notification: {"from":nil,"organisation":...,"sync":{"sequence":n,"workspace":...}}.
std::string notification(const api_core::uuid::Uuid& organisation, const api_core::uuid::Uuid& workspace,
                         std::int64_t sequence);

// The channel the notifications go to.
inline constexpr std::string_view kChannel = "quenlade_events";

}  // namespace api_store::sync
