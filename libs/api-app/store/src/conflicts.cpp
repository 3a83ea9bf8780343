// The reads of the sync conflicts.

#include "api_app/store/conflicts.hpp"

#include "api_app/store/outbox.hpp"
#include <api_core/json/document.hpp>

#include <fmt/format.h>

namespace api_app::store::conflicts {

namespace {

using SqlError = api_sql::Error;

// Tells three cases apart: an SQL NULL gives an empty optional, the stored text "null" gives a
// present JSON null, and text that does not parse is a document error rather than a database one.
std::expected<std::optional<nlohmann::json>, StoreError> json_column(const api_sql::Row& row,
                                                                     int index) {
  auto text = row.optional_text(index);
  if (!text) return std::unexpected(StoreError::database(text.error()));
  if (!*text) return std::optional<nlohmann::json>{};
  auto parsed = api_core::json::parse_value(**text);
  if (!parsed) return std::unexpected(StoreError::document(parsed.error()));
  return std::optional<nlohmann::json>(std::move(*parsed));
}

// The pointer aims into the document, so it is valid only while that document lives unchanged. A
// name that is missing or not a string gives a null pointer.
const std::string* string_name(const std::optional<nlohmann::json>& document) {
  if (!document || !document->is_object()) return nullptr;
  const auto found = document->find("name");
  if (found == document->end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

// The local name wins and the server's is the fallback: mine {"name": 5} with theirs {"name": "A"}
// gives "A", since a number does not count as a name.
std::optional<std::string> Conflicted::name() const {
  if (const auto* own = string_name(mine)) return *own;
  if (const auto* server = string_name(theirs)) return *server;
  return std::nullopt;
}

std::expected<std::vector<Entry>, StoreError> list(api_sql::Connection& c,
                                                   std::string_view workspace) {
  std::vector<Entry> out;
  // The row callback can only return an SqlError, so a StoreError is parked here and handed back
  // after the query.
  std::optional<StoreError> failed;
  // The kind tests sit in the ON clauses, so a conflict without a local row still appears, named
  // from the server's document. Rows with no name at all come first, as SQLite sorts NULL lowest.
  auto read = c.query(
      "SELECT k.kind, k.id, COALESCE(c.name, e.name, json_extract(k.theirs, '$.name')) AS name\n"
      "FROM sync_conflicts k\n"
      "LEFT JOIN collections c ON k.kind = 'collection' AND c.workspace = k.workspace AND c.id = k.id\n"
      "LEFT JOIN environments e ON k.kind = 'environment' AND e.workspace = k.workspace AND e.id = k.id\n"
      "WHERE k.workspace = ? ORDER BY name, k.id",
      {std::string(workspace)}, [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
        auto key = outbox::read_key(row);
        if (!key) {
          failed = key.error();
          return std::unexpected(SqlError::decode("a conflict row does not read"));
        }
        auto name = row.optional_text(2);
        if (!name) return std::unexpected(name.error());
        out.push_back(Entry{key->kind, key->id, std::move(*name)});
        return {};
      });
  // Checked before the query's own result, which in this case carries only the decode error that
  // stopped it.
  if (failed) return std::unexpected(std::move(*failed));
  if (!read) return std::unexpected(StoreError::database(read.error()));
  return out;
}

std::expected<std::optional<Conflicted>, StoreError> read(api_sql::Connection& c,
                                                          std::string_view workspace,
                                                          DocumentKind kind,
                                                          const api_core::uuid::Uuid& id) {
  // A table name cannot be a bound parameter, so it is formatted in; only these two literals can
  // reach the SQL.
  const std::string_view table = kind == DocumentKind::collection ? "collections" : "environments";
  // The indexes 0 to 5 in the callback rely on this column order. The left joins keep the conflict
  // when the base or the local document is absent.
  const std::string sql = fmt::format(
      "SELECT k.revision, k.conflicts, k.theirs, r.document AS base,\n"
      "d.document AS mine, d.revision AS local\n"
      "FROM sync_conflicts k\n"
      "LEFT JOIN sync_revisions r\n"
      "ON r.workspace = k.workspace AND r.kind = k.kind AND r.id = k.id\n"
      "LEFT JOIN {} d ON d.workspace = k.workspace AND d.id = k.id\n"
      "WHERE k.workspace = ? AND k.kind = ? AND k.id = ?",
      table);
  std::optional<Conflicted> out;
  std::optional<StoreError> failed;
  auto looked = c.query(
      sql, {std::string(workspace), std::string(outbox::kind_text(kind)), id.to_string()},
      [&](const api_sql::Row& row) -> std::expected<void, SqlError> {
        if (out) return {};
        Conflicted found;
        found.id = id;
        found.kind = kind;
        auto revision = row.int64(0);
        if (!revision) return std::unexpected(revision.error());
        found.revision = *revision;
        const auto take = [&](int index, std::optional<nlohmann::json>& into) {
          auto value = json_column(row, index);
          if (!value) {
            failed = value.error();
            return false;
          }
          into = std::move(*value);
          return true;
        };
        std::optional<nlohmann::json> conflicts;
        if (!take(1, conflicts) || !take(2, found.theirs) || !take(3, found.base) ||
            !take(4, found.mine))
          return std::unexpected(SqlError::decode("a conflict column does not read"));
        found.conflicts = conflicts ? std::move(*conflicts) : nlohmann::json(nullptr);
        // Without a joined local document the revision is NULL, and local stays as constructed.
        if (!row.is_null(5)) {
          auto local = row.int64(5);
          if (!local) return std::unexpected(local.error());
          found.local = *local;
        }
        out = std::move(found);
        return {};
      });
  if (failed) return std::unexpected(std::move(*failed));
  if (!looked) return std::unexpected(StoreError::database(looked.error()));
  return out;
}

// A missing name is written as an explicit null, so each entry has the same three members.
nlohmann::json write_conflict_entries_to_value(const std::vector<Entry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) {
    out.push_back({{"kind", outbox::kind_text(e.kind)},
                   {"id", e.id.to_string()},
                   {"name", e.name ? nlohmann::json(*e.name) : nlohmann::json(nullptr)}});
  }
  return out;
}

}  // namespace api_app::store::conflicts
