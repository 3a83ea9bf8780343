#include "api_app/app.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_sql/pool.hpp"

namespace api_app::commands::workspaces {

api_runtime::Future<std::expected<void, error::CommandError>> unlist_all(const App& app) {
  auto unlisting = app.store.pool().run(
      [](api_sql::Connection& c) -> std::expected<void, api_sql::Error> {
        auto done = c.execute("UPDATE workspaces SET listed = 0 WHERE server IS NOT NULL");
        if (!done) return std::unexpected(done.error());
        return {};
      });
  auto unlisted = co_await std::move(unlisting);
  if (!unlisted) {
    co_return std::unexpected(
        error::CommandError::from_store(store::error::StoreError::database(unlisted.error())));
  }
  co_return std::expected<void, error::CommandError>{};
}

}  // namespace api_app::commands::workspaces
