// The sync status the badge shows, taking up a set-aside document again, and the conflicts.

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/store/conflicts.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_app/sync/engine.hpp"
#include "api_sql/pool.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {

namespace {

namespace engine = ::api_app::sync;

// Gives the kind as the outbox's text for it, and the id as a string.
nlohmann::json key_value(const engine::SyncedDocument& key) {
  return {{"kind", store::outbox::kind_text(key.kind)}, {"id", key.id.to_string()}};
}

// {"workspace", "state", "pending", "conflicts", "refused", "read_only", "error"}.
nlohmann::json status_value(const engine::Status& status) {
  // Created as an array explicitly: a default JSON value is null, and an empty list would then
  // reach the reader as null instead of [].
  nlohmann::json pending = nlohmann::json::array();
  for (const auto& key : status.pending) pending.push_back(key_value(key));
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& r : status.refused) {
    refused.push_back({{"kind", store::outbox::kind_text(r.kind)},
                       {"id", r.id.to_string()},
                       {"name", r.name ? nlohmann::json(*r.name) : nlohmann::json(nullptr)},
                       {"reason", r.reason}});
  }
  // Every key is present in each answer; a missing workspace or error is written as null.
  return {
      {"workspace", status.workspace ? nlohmann::json(status.workspace->to_string()) : nullptr},
      {"state", engine::state_text(status.state)},
      {"pending", std::move(pending)},
      {"conflicts", status.conflicts},
      {"refused", std::move(refused)},
      {"read_only", status.read_only},
      {"error", status.error ? nlohmann::json(*status.error) : nlohmann::json(nullptr)},
  };
}

}  // namespace

Body sync_status(const App& app) { co_return status_value(app.sync_engine->status()); }

// Clears the refusal in its own transaction and answers null. The lambda captures copies of the
// workspace, kind and id, so it does not depend on `args` while it runs on the pool.
Body sync_refused_clear(const App& app, sync::ClearArgs args) {
  const std::string workspace = app.store.workspace_key();
  auto clearing = app.store.pool().run(
      [workspace, kind = args.kind, id = args.id.to_string()](api_sql::Connection& c)
          -> std::expected<std::expected<void, store::StoreError>, api_sql::Error> {
        auto tx = api_sql::Transaction::begin_immediate(c);
        if (!tx) return std::unexpected(tx.error());
        // Returning here skips the commit, so a failed clear changes nothing. The error travels in
        // the inner result, apart from failures to begin or commit.
        if (auto cleared = store::outbox::clear_refused(*tx, workspace, kind, id); !cleared)
          return cleared;
        if (auto done = tx->commit(); !done) return std::unexpected(done.error());
        return std::expected<void, store::StoreError>{};
      });
  auto cleared = co_await std::move(clearing);
  // The outer failure has to be ruled out before the inner result can be looked at; reversing the
  // two checks would dereference a result that holds no value.
  if (!cleared) co_return std::unexpected(error::CommandError::from_store(store::StoreError::database(cleared.error())));
  if (!*cleared) co_return std::unexpected(error::CommandError::from_store(cleared->error()));
  // Comes after the commit, so whoever reacts by reading the store finds the refusal already
  // cleared.
  app.store.notify_changes();
  co_return nlohmann::json(nullptr);
}

// A plain read with no transaction of its own; a workspace without conflicts is a success.
Body sync_conflicts(const App& app) {
  const std::string workspace = app.store.workspace_key();
  auto listing = app.store.pool().run(
      [workspace](api_sql::Connection& c)
          -> std::expected<std::expected<std::vector<store::conflicts::Entry>, store::StoreError>,
                           api_sql::Error> { return store::conflicts::list(c, workspace); });
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(error::CommandError::from_store(store::StoreError::database(listed.error())));
  if (!*listed) co_return std::unexpected(error::CommandError::from_store(listed->error()));
  co_return store::conflicts::write_conflict_entries_to_value(**listed);
}

Body sync_conflict_get(const App& app, sync::ConflictArgs args) {
  auto viewing = engine::conflicts::view(app, args.kind, args.id);
  // Success and failure both go to the encoder, which is why there is no error check here.
  co_return encode_conflicts_result(co_await std::move(viewing));
}

// `args.revision` must be the server revision the user compared. If the conflict has moved from 7
// to 8 since, resolve refuses the choice instead of applying it to a copy the user has not seen.
Body sync_conflict_resolve(const App& app, sync::ResolveArgs args) {
  auto resolving = engine::conflicts::resolve(app, args.kind, args.id, args.revision, args.choice);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
