#include "api_app/store/flows.hpp"

#include <string>
#include <utility>

#include "api_app/store/history.hpp"
#include "api_core/json/document.hpp"
#include "on_pool.hpp"

namespace api_app::store::flows {

using detail::db;
using detail::Out;

Result<void> save_flow(const Store& store, const api_core::model::flow::Flow& flow,
                       api_core::time::OffsetDateTime updated_at) {
  auto document = api_core::json::to_compact(flow);
  if (!document) return detail::failed<void>(StoreError::document(document.error()));
  api_sql::Params params{store.workspace_key(), flow.id.to_string(), flow.name, kFlowFormat,
                         std::move(*document), history::stored_nanos(updated_at)};
  return detail::on_pool<void>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<void> {
        // The conflict target is the id alone; the WHERE keeps another workspace's row as it is,
        // and a save that changed no row is that case.
        auto changed = c.execute(
            "INSERT INTO flows (workspace, id, name, format, document, updated_at)\n"
            "             VALUES (?, ?, ?, ?, ?, ?)\n"
            "             ON CONFLICT (id) DO UPDATE SET name = excluded.name, format = "
            "excluded.format,\n"
            "             document = excluded.document, updated_at = excluded.updated_at\n"
            "             WHERE flows.workspace = excluded.workspace",
            params);
        if (!changed) return db(changed.error());
        if (*changed == 0) return std::unexpected(StoreError::conflict("The flow"));
        return {};
      });
}

Result<std::optional<api_core::model::flow::Flow>> flow(const Store& store,
                                                         api_core::uuid::Uuid id) {
  using T = std::optional<api_core::model::flow::Flow>;
  api_sql::Params params{store.workspace_key(), id.to_string()};
  return detail::on_pool<T>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<T> {
        std::optional<std::pair<std::int64_t, std::string>> found;
        auto r = c.query("SELECT format, document FROM flows WHERE workspace = ? AND id = ?", params,
                         [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                           auto format = row.int64(0);
                           if (!format) return std::unexpected(format.error());
                           auto text = row.text(1);
                           if (!text) return std::unexpected(text.error());
                           found.emplace(*format, std::move(*text));
                           return {};
                         });
        if (!r) return db(r.error());
        if (!found) return T{};
        if (found->first > kFlowFormat)
          return db(api_sql::Error::decode("the flow was written by a newer version"));
        auto read = api_core::json::from_text<api_core::model::flow::Flow>(found->second);
        if (!read) return std::unexpected(StoreError::document(read.error()));
        return T{std::move(*read)};
      });
}

}  // namespace api_app::store::flows
