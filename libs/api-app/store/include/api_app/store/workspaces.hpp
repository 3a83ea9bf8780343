#pragma once
// Rows of the `workspaces` table as the workspace lists return them.

#include "api_app/store/error.hpp"

#include <api_core/uuid.hpp>
#include <api_sql/connection.hpp>

#include <optional>
#include <string>
#include <vector>

namespace api_app::store::workspaces {

struct WorkspaceRow {
  api_core::uuid::Uuid id;
  std::string name;
  std::optional<api_core::uuid::Uuid> organisation_id;
  std::optional<std::string> organisation_name;
  std::optional<std::vector<std::string>> permissions;
  friend bool operator==(const WorkspaceRow&, const WorkspaceRow&) = default;
};

// Where a listed server workspace lives: the server's address, the account, the organisation and
// the workspace's own id on that server.
struct WorkspaceRemote {
  std::string server;
  api_core::uuid::Uuid account;
  api_core::uuid::Uuid organisation;
  api_core::uuid::Uuid remote;
  friend bool operator==(const WorkspaceRemote&, const WorkspaceRemote&) = default;
};

// The columns, in this order: id, name, organisation_id, organisation_name, permissions.
inline constexpr std::string_view COLUMNS = "id, name, organisation_id, organisation_name, permissions";

// One row; the first column that does not read ends it.
std::expected<WorkspaceRow, StoreError> row(const api_sql::Row& r);

// Every row of a workspaces query in order; the first row that fails ends it with no list.
std::expected<std::vector<WorkspaceRow>, StoreError> collect_rows(api_sql::Connection& c,
                                                                  std::string_view sql,
                                                                  const api_sql::Params& params);

}  // namespace api_app::store::workspaces
