#pragma once
// The reads of the sync_conflicts table: the documents in conflict in one workspace, and one
// conflict with the three copies it stands between (the server copy last synced, the local copy
// and the server's copy that conflicts with it). Single statements on the caller's connection;
// nothing here writes.

#include "api_app/store/error.hpp"

#include <api_core/model/document_key.hpp>
#include <api_core/uuid.hpp>
#include <api_sql/connection.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_app::store::conflicts {

using api_core::model::document::DocumentKind;

// One document in conflict, as the listing names it.
struct Entry {
  DocumentKind kind = DocumentKind::collection;
  api_core::uuid::Uuid id;
  std::optional<std::string> name;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// One document's conflict as the database holds it.
struct Conflicted {
  std::int64_t revision = 0;
  nlohmann::json conflicts;
  // None while the server's copy has not arrived; JSON null when the server deleted it.
  std::optional<nlohmann::json> theirs;
  // The server copy the local copy was last equal to.
  std::optional<nlohmann::json> base;
  // None when the document was deleted here.
  std::optional<nlohmann::json> mine;
  // The local row's revision, when the row exists.
  std::optional<std::int64_t> local;
  api_core::uuid::Uuid id;
  DocumentKind kind = DocumentKind::collection;

  // Mine's "name" when it is a string, else theirs', else none.
  [[nodiscard]] std::optional<std::string> name() const;
};

// The workspace's conflicts: by name (unnamed first), then by id text.
std::expected<std::vector<Entry>, StoreError> list(api_sql::Connection& c,
                                                   std::string_view workspace);

// The conflict on one document, or none when there is none.
std::expected<std::optional<Conflicted>, StoreError> read(api_sql::Connection& c,
                                                          std::string_view workspace,
                                                          DocumentKind kind,
                                                          const api_core::uuid::Uuid& id);

// The listing as the command answers it: [{"id", "kind", "name"}].
nlohmann::json write_conflict_entries_to_value(const std::vector<Entry>& entries);

}  // namespace api_app::store::conflicts
