/*
 * Turns SQL result rows into WorkspaceRow values. collect_rows runs the caller's query and hands
 * each result row to row, which reads columns by position, so the SQL must select id, name,
 * organisation id, organisation name and permissions in that order. A failure yields a StoreError,
 * not a partial list.
 */
#include "api_app/store/workspaces.hpp"

#include <api_core/json/document.hpp>

namespace api_app::store::workspaces {

std::expected<WorkspaceRow, StoreError> row(const api_sql::Row& r) {
  WorkspaceRow out;
  auto id = r.text(0);
  if (!id) return std::unexpected(StoreError::database(id.error()));
  auto parsed = parse_id(std::move(*id));
  if (!parsed) return std::unexpected(parsed.error());
  out.id = *parsed;
  auto name = r.text(1);
  if (!name) return std::unexpected(StoreError::database(name.error()));
  out.name = std::move(*name);
  auto organisation_name = r.optional_text(3);
  if (!organisation_name) return std::unexpected(StoreError::database(organisation_name.error()));
  out.organisation_name = std::move(*organisation_name);
  auto organisation = r.optional_text(2);
  if (!organisation) return std::unexpected(StoreError::database(organisation.error()));
  // The outer check caught a failed read; an empty inner optional means no value, which leaves
  // organisation_id untouched.
  if (*organisation) {
    auto org = parse_id(std::move(**organisation));
    if (!org) return std::unexpected(org.error());
    out.organisation_id = *org;
  }
  auto permissions = r.optional_text(4);
  if (!permissions) return std::unexpected(StoreError::database(permissions.error()));
  // Permissions are stored as a JSON array of strings: ["a","b"] gives two entries, and no value
  // skips parsing.
  if (*permissions) {
    auto list = api_core::json::from_text<std::vector<std::string>>(**permissions);
    if (!list) return std::unexpected(StoreError::document(list.error()));
    out.permissions = std::move(*list);
  }
  return out;
}

std::expected<std::vector<WorkspaceRow>, StoreError> collect_rows(api_sql::Connection& c,
                                                                  std::string_view sql,
                                                                  const api_sql::Params& params) {
  std::vector<WorkspaceRow> rows;
  // Keeps the precise StoreError, since the callback can return only an api_sql::Error.
  std::optional<StoreError> failed;
  auto r = c.query(sql, params, [&](const api_sql::Row& each) -> std::expected<void, api_sql::Error> {
    auto decoded = row(each);
    if (!decoded) {
      failed = decoded.error();
      return std::unexpected(api_sql::Error::decode("row"));
    }
    rows.push_back(std::move(*decoded));
    return {};
  });
  // Tested before r, otherwise a bad id or document would surface as the generic "row" database
  // error.
  if (failed) return std::unexpected(*failed);
  if (!r) return std::unexpected(StoreError::database(r.error()));
  return rows;
}

}  // namespace api_app::store::workspaces
