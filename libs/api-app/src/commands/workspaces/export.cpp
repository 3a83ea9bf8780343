// Copying the server workspace in use into a new workspace on this computer: new ids for the
// collections and environments (Globals keeps its fixed one), copies of their secret values, and
// the copy made the workspace in use. The server workspace is left as it was.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/store/migrations.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/engine.hpp"
#include "api_sql/pool.hpp"
#include "commands.hpp"

namespace api_app::commands::workspaces::exporting {

using store::error::StoreError;
using Environment = api_core::model::environment::Environment;

// The name, or the name and the first of 2, 3, ... that no local workspace has.
std::string free_name(const std::string& name, const std::vector<Offered>& offered) {
  // Only rows without an organisation count, so the server workspace being copied doesn't take its
  // own name. With local workspaces "Demo" and "Demo 2", exporting "Demo" gives "Demo 3"; with no
  // local "Demo" the name stays as it is.
  const auto taken = [&](const std::string& candidate) {
    return std::ranges::any_of(offered, [&](const Offered& o) {
      return !o.row.organisation_id && o.row.name == candidate;
    });
  };
  if (!taken(name)) return name;
  for (std::uint64_t n = 2;; ++n) {
    std::string numbered = fmt::format("{} {}", name, n);
    if (!taken(numbered)) return numbered;
  }
}

// Everything write_copy needs, gathered beforehand so that the transaction itself awaits nothing.
// The active member holds the new id of the copied environment, not the id it had in the source.
struct Copy {
  std::string id;
  std::string name;
  std::vector<api_core::model::tree::Collection> collections;
  std::vector<Environment> environments;
  std::optional<Uuid> active;
};

// Writes the whole copy in one immediate transaction. The outer expected carries database errors
// and the inner one errors from storing a document; the caller folds both into one failure. Each
// early return comes before the commit.
std::expected<std::expected<void, StoreError>, api_sql::Error> write_copy(api_sql::Connection& c,
                                                                         const Copy& copy) {
  using Out = std::expected<void, StoreError>;
  auto tx = api_sql::Transaction::begin_immediate(c);
  if (!tx) return std::unexpected(tx.error());
  // Inserted first, so the workspace exists before documents and settings refer to its id.
  auto made = c.execute("INSERT INTO workspaces (id, name) VALUES (?, ?)", {copy.id, copy.name});
  if (!made) return std::unexpected(made.error());
  for (const auto& collection : copy.collections) {
    if (auto stored = store::outbox::store_document(*tx, copy.id, store::outbox::Document(collection)); !stored)
      return Out(std::unexpect, stored.error());
  }
  for (const auto& environment : copy.environments) {
    if (auto stored = store::outbox::store_document(*tx, copy.id, store::outbox::Document(environment)); !stored)
      return Out(std::unexpect, stored.error());
  }
  if (copy.active) {
    auto active = c.execute(
        "INSERT INTO workspace_settings (workspace, key, value) VALUES (?, 'active_environment', ?)\n"
        "ON CONFLICT (workspace, key) DO UPDATE SET value = excluded.value",
        {copy.id, nlohmann::json(copy.active->to_string()).dump()});
    if (!active) return std::unexpected(active.error());
  }
  // The choice of the workspace in use is stored together with the copy, so it can't name a copy
  // that wasn't written.
  auto current = c.execute(
      "INSERT INTO settings (key, value) VALUES ('workspace', ?)\n"
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {nlohmann::json(copy.id).dump()});
  if (!current) return std::unexpected(current.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return Out{};
}

// The failure, once the secret values copied so far are deleted again.
api_runtime::Future<CommandOutcome> fail(const App& app, std::vector<std::string> created,
                                         CommandError error) {
  auto forgetting = forget_handles(app, std::move(created));
  co_await std::move(forgetting);
  co_return std::unexpected(std::move(error));
}

}  // namespace api_app::commands::workspaces::exporting

namespace api_app::commands::bodies {

namespace ws = api_app::commands::workspaces;
namespace ex = api_app::commands::workspaces::exporting;
using error::CommandError;
using error::CommandErrorKind;

// Checks first, then gathers collections and environments, then writes once. Secret values live
// outside the database transaction, so a rollback can't undo them; once copying of environments
// has begun, each failure goes through ex::fail, which deletes them.
Body workspace_export(const App& app) {
  const ws::Uuid current = app.store.workspace();
  auto reading = account::signed_in_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  auto offering = ws::offered(app, *signed_in);
  auto offered = co_await std::move(offering);
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  // The organisation must be set as well: a local workspace is among the offered ones too, and has
  // to end in the refusal below.
  const auto in_use = std::ranges::find_if(
      *offered, [&](const ws::Offered& o) { return o.row.id == current && o.row.organisation_id; });
  if (in_use == offered->end())
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "The workspace in use is on this computer already."));
  const std::string source_name = in_use->row.name;
  // Refuses before anything is read or copied. The same check before the write catches a lock
  // taken during the awaits in between.
  if (app.store.workspace_busy())
    co_return std::unexpected(CommandError::from_store(store::error::StoreError::busy()));

  ex::Copy copy;
  auto listing = app.store.collections();
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  for (const auto& row : *rows) {
    auto loading = app.store.collection(row.id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(CommandError::from_store(loaded.error()));
    // A listed collection that is gone by the time it is loaded is left out and doesn't fail the
    // export.
    if (!*loaded) continue;
    auto collection = std::move((*loaded)->collection);
    collection.id = ws::Uuid::new_v4();
    copy.collections.push_back(std::move(collection));
  }
  auto setting = app.store.setting("active_environment");
  auto active = co_await std::move(setting);
  if (!active) co_return std::unexpected(CommandError::from_store(active.error()));
  auto listing_environments = app.store.environment_documents();
  auto environments = co_await std::move(listing_environments);
  if (!environments) co_return std::unexpected(CommandError::from_store(environments.error()));

  // Collects the handles of all environments, since a failure at the third must also delete the
  // values copied for the first two.
  std::vector<std::string> created;
  const auto globals = *ws::Uuid::parse(store::GLOBALS_ID);
  for (auto& environment : *environments) {
    const ws::Uuid id = environment.id == globals ? globals : ws::Uuid::new_v4();
    // Has to run before the environment is moved into ws::copied, while its old id can still be
    // compared. If the stored choice is absent or matches no environment, copy.active stays empty
    // and write_copy stores no choice.
    if (*active && (*active)->is_string() && (*active)->get<std::string>() == environment.id.to_string())
      copy.active = id;
    auto copying = ws::copied(app, std::move(environment), id);
    auto made = co_await std::move(copying);
    // Taken over before the error is looked at, because a failed copy also reports the values it
    // had already written.
    for (auto& handle : made.created) created.push_back(std::move(handle));
    if (!made.environment) {
      auto failing = ex::fail(app, std::move(created), std::move(made.environment.error()));
      co_return co_await std::move(failing);
    }
    copy.environments.push_back(std::move(*made.environment));
  }
  copy.name = ex::free_name(source_name, *offered);

  if (app.store.workspace_busy()) {
    auto failing = ex::fail(app, std::move(created), CommandError::from_store(store::error::StoreError::busy()));
    co_return co_await std::move(failing);
  }
  const ws::Uuid id = ws::Uuid::new_v4();
  copy.id = id.to_string();
  // The collections were loaded with the source's workspace in them, so each is pointed at the new
  // one before it is stored.
  for (auto& collection : copy.collections) collection.workspace = id;
  auto writing = app.store.pool().run(
      [copy = std::move(copy)](api_sql::Connection& c) { return ex::write_copy(c, copy); });
  auto written = co_await std::move(writing);
  // Brings the two layers of the result down to one optional error, so both kinds share the same
  // clean-up.
  std::optional<CommandError> failure;
  if (!written) failure = CommandError::from_store(store::error::StoreError::database(written.error()));
  else if (!*written) failure = CommandError::from_store(written->error());
  if (failure) {
    auto failing = ex::fail(app, std::move(created), std::move(*failure));
    co_return co_await std::move(failing);
  }
  // From here the handles in created belong to the stored environments, so this path deletes none
  // of them.
  app.store.enter(id);
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
