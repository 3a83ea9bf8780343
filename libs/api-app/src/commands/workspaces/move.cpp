// Moving the local workspace in use into a server workspace, and copying the server workspace in
// use into a new local one.
//
// Both refuse while the workspace lock is held (a send, run, flow, live session or backup of the
// workspace in use), once early and again just before their one immediate transaction; the
// workspace in use changes in memory only after the commit.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/refusal.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/json_lookup.hpp"
#include "api_app/store/migrations.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/engine.hpp"
#include "api_sql/pool.hpp"
#include "commands.hpp"

namespace api_app::commands::workspaces::moving {

using error::CommandErrorKind;
using store::error::StoreError;

CommandError database_error(const api_sql::Error& e) { return CommandError::from_store(StoreError::database(e)); }
CommandError busy() { return CommandError::from_store(StoreError::busy()); }
// Used for both ways of finding the target occupied: a document in the server's change log, and
// rows found by the local transaction.
CommandError not_empty(std::string_view name) {
  return CommandError(CommandErrorKind::conflict,
                      fmt::format("{} already has collections or environments. Choose an empty "
                                  "workspace or a new one.",
                                  name));
}

// A listed server workspace of the account: its name and its identity on the server.
struct Target {
  // The id of the row in the local database, which the moved documents will carry. The remote
  // member is the server's id for the same workspace and the one that goes into request paths; the
  // two must not be swapped.
  Uuid id;
  std::string name;
  Uuid organisation;
  Uuid remote;
};

// Looks a workspace up by its local id among the listed rows of this server and account, so an id
// that belongs to another account finds nothing. An empty optional means there is no usable row;
// only a database error makes the outer result fail.
api_runtime::Future<std::expected<std::optional<Target>, CommandError>> listed_target(
    const App& app, const std::string& server, Uuid account_id, Uuid id) {
  auto reading = app.store.pool().run(
      [server, account_id, id](api_sql::Connection& c)
          -> std::expected<std::optional<Target>, api_sql::Error> {
        std::optional<Target> out;
        auto read = c.query(
            "SELECT name, organisation_id, remote_id FROM workspaces\n"
            "WHERE id = ? AND server = ? AND account = ? AND listed",
            {id.to_string(), server, account_id.to_string()},
            [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
              auto name = row.text(0);
              auto organisation = row.optional_text(1);
              auto remote = row.optional_text(2);
              if (!name) return std::unexpected(name.error());
              if (!organisation) return std::unexpected(organisation.error());
              if (!remote) return std::unexpected(remote.error());
              // A row that lacks either server id can't be addressed in a request, so it counts as
              // not found. The same goes for ids that don't parse as UUIDs.
              if (!*organisation || !*remote) return {};
              auto o = Uuid::parse(**organisation);
              auto r = Uuid::parse(**remote);
              if (o && r) out = Target{id, std::move(*name), *o, *r};
              return {};
            });
        if (!read) return std::unexpected(read.error());
        return out;
      });
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(database_error(read.error()));
  co_return std::move(*read);
}

// The target's role must let the account edit it, and its change log must hold no document.
api_runtime::Future<std::expected<void, CommandError>> check_existing(const App& app,
                                                                     const Target& target) {
  // Asks the server afresh instead of trusting the stored rows, so a role that changed or a
  // workspace that went away since the last refresh is noticed before anything moves.
  auto calling = account::call_server(
      app, "GET", fmt::format("api/v1/organisations/{}/workspaces", target.organisation.to_string()));
  account::Outcome listed = co_await std::move(calling);
  if (const auto* e = account::outcome_error(listed)) co_return std::unexpected(*e);
  auto& reply = std::get<account::Reply>(listed);
  if (reply.status != 200) {
    auto refusing = account::refusal_of(app, std::move(reply));
    CommandError refused = co_await std::move(refusing);
    co_return std::unexpected(std::move(refused));
  }
  const auto body = account::parse_strict(reply.body);
  // Stays null if the body isn't an object with an items array, or if no item has the remote id;
  // each of these cases ends as not found.
  const nlohmann::json* found = nullptr;
  if (body && body->is_object()) {
    if (const auto items = body->find("items"); items != body->end() && items->is_array()) {
      auto cursor = api_app::json::ObjectCursor::over(items->get_ref<const nlohmann::json::array_t&>());
      found = api_app::json::next_object_id(cursor, target.remote);
    }
  }
  if (!found)
    co_return std::unexpected(collections::not_found(fmt::format("Workspace {}", target.name)));
  if (const auto role = found->find("role"); role != found->end() && *role == "viewer") {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        fmt::format("You can view {} but not change it. Choose a workspace you can edit.", target.name)));
  }
  // Walks the change log from its beginning in pages of up to 500 changes. If the first page
  // answers with more true and next 500, since becomes 500 and the second request asks from there.
  // One change that still has a document is enough to refuse, so the walk stops at it.
  std::uint64_t since = 0;
  for (;;) {
    auto asking = account::call_server(
        app, "GET",
        fmt::format("api/v1/organisations/{}/sync/{}/changes?since={}&limit=500",
                    target.organisation.to_string(), target.remote.to_string(), since));
    account::Outcome page = co_await std::move(asking);
    if (const auto* e = account::outcome_error(page)) co_return std::unexpected(*e);
    auto& answer = std::get<account::Reply>(page);
    if (answer.status != 200) {
      auto refusing = account::refusal_of(app, std::move(answer));
      CommandError refused = co_await std::move(refusing);
      co_return std::unexpected(std::move(refused));
    }
    const auto log = nlohmann::json::parse(answer.body, nullptr, false);
    if (!log.is_object()) co_return std::expected<void, CommandError>{};
    if (const auto changes = log.find("changes"); changes != log.end() && changes->is_array()) {
      for (const auto& change : *changes) {
        // Changes with a missing or null document don't count as content, so a log made up of
        // nothing else still passes as empty.
        if (!change.is_object()) continue;
        const auto document = change.find("document");
        if (document != change.end() && !document->is_null())
          co_return std::unexpected(not_empty(target.name));
      }
    }
    const auto more = log.find("more");
    const auto next = log.find("next");
    if (more == log.end() || *more != true || next == log.end() || !next->is_number_unsigned())
      co_return std::expected<void, CommandError>{};
    const auto following = next->get<std::uint64_t>();
    // A cursor that does not move would ask for the same page for ever.
    if (following <= since) co_return std::expected<void, CommandError>{};
    since = following;
  }
}

// Hands the source's rows over to the target and queues them for sync, all in one immediate
// transaction. The outer expected carries database errors; the only inner error made here is the
// conflict for an occupied target, which workspace_move words as not_empty.
std::expected<std::expected<void, StoreError>, api_sql::Error> write_move(
    api_sql::Connection& c, const std::string& source, const std::string& target,
    const std::string& target_name) {
  auto tx = api_sql::Transaction::begin_immediate(c);
  if (!tx) return std::unexpected(tx.error());
  const std::string globals(store::GLOBALS_ID);
  bool occupied = false;
  // check_existing looked at the server, while this looks at the local rows, and does so inside
  // the immediate transaction, where no other connection can write between the check and the
  // updates. Globals is not counted, as it isn't moved either.
  auto looked = c.query(
      "SELECT 1 FROM collections WHERE workspace = ?1\n"
      "UNION ALL SELECT 1 FROM environments WHERE workspace = ?1 AND id <> ?2 LIMIT 1",
      {target, globals}, [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
        occupied = true;
        return {};
      });
  if (!looked) return std::unexpected(looked.error());
  if (occupied) return std::expected<void, StoreError>(std::unexpect, StoreError::conflict(target_name));
  struct Statement {
    std::string_view sql;
    std::size_t parameters;  // ?1 the source, ?2 the target, ?3 Globals: the first this many
  };
  // The order matters. The rows move first, so that the outbox inserts can select them by the
  // target's id; as the target was just found empty, they pick up the moved rows and no others.
  // The target's own active environment is deleted before the source's takes its place, or the
  // update would clash on workspace and key. History search entries and Globals stay with the
  // source.
  static constexpr Statement kMoves[] = {
      {"UPDATE collections SET workspace = ?2 WHERE workspace = ?1", 2},
      {"UPDATE search_entries SET workspace = ?2 WHERE workspace = ?1 AND kind <> 'history'", 2},
      {"UPDATE environments SET workspace = ?2 WHERE workspace = ?1 AND id <> ?3", 3},
      {"INSERT INTO sync_outbox (workspace, kind, id, base)\n"
       "SELECT ?2, 'collection', id, 0 FROM collections WHERE workspace = ?2\n"
       "ORDER BY sort_order, id",
       2},
      {"INSERT INTO sync_outbox (workspace, kind, id, base)\n"
       "SELECT ?2, 'environment', id, 0 FROM environments WHERE workspace = ?2 AND id <> ?3\n"
       "ORDER BY name, id",
       3},
      {"DELETE FROM workspace_settings WHERE workspace = ?2 AND key = 'active_environment'", 2},
      {"UPDATE workspace_settings SET workspace = ?2\n"
       "WHERE workspace = ?1 AND key = 'active_environment'",
       2},
  };
  const api_sql::Params all{source, target, globals};
  for (const Statement& statement : kMoves) {
    // SQLite refuses a value for a parameter the statement doesn't have, so each one gets just its
    // own share of the list. The highest index used is what counts: the DELETE names only ?2 but
    // still takes two values, the source and the target.
    auto done = c.execute(statement.sql, api_sql::Params(all.begin(), all.begin() + statement.parameters));
    if (!done) return std::unexpected(done.error());
  }
  // Stored in the same transaction as the moved rows, so the choice and the data change together
  // or not at all.
  auto current = c.execute(
      "INSERT INTO settings (key, value) VALUES ('workspace', ?)\n"
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {nlohmann::json(target).dump()});
  if (!current) return std::unexpected(current.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return std::expected<void, StoreError>{};
}

}  // namespace api_app::commands::workspaces::moving

namespace api_app::commands::bodies {

namespace ws = api_app::commands::workspaces;
namespace mv = api_app::commands::workspaces::moving;
using error::CommandError;
using error::CommandErrorKind;

// Settles the target in one of two ways, an existing workspace or one made on the server now, and
// then both ways share the final checks and the write. The server's part comes before the local
// transaction, so a workspace made there remains if a later step refuses.
Body workspace_move(const App& app, workspaces::MoveArgs args) {
  auto reading = account::signed_in_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  if (!*signed_in) co_return std::unexpected(CommandError(CommandErrorKind::denied, "Sign in to a server first."));
  // These refer into signed_in, which lives in the coroutine's frame until the command ends, so
  // they hold across the awaits below.
  const auto& [server, account_id] = **signed_in;
  // Remembered so that the check before the write can tell whether another workspace came into use
  // during the awaits.
  const ws::Uuid source = app.store.workspace();
  auto listing = app.store.local_workspaces();
  auto locals = co_await std::move(listing);
  if (!locals) co_return std::unexpected(CommandError::from_store(locals.error()));
  if (std::ranges::none_of(*locals, [&](const auto& row) { return row.id == source; }))
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "The workspace in use is on a server already."));
  if (app.store.workspace_busy()) co_return std::unexpected(mv::busy());

  mv::Target target;
  if (const auto* existing = std::get_if<workspaces::MoveExisting>(&args)) {
    auto finding = mv::listed_target(app, server, account_id, existing->workspace);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(collections::not_found("The workspace"));
    target = std::move(**found);
    auto checking = mv::check_existing(app, target);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
  } else {
    const auto& made = std::get<workspaces::MoveNew>(args);
    // Checked before the request, so a name that isn't valid makes nothing on the server.
    auto name = collections::valid_name(made.name);
    if (!name) co_return std::unexpected(std::move(name.error()));
    auto creating = ws::create_on_server(app, made.organisation, *name);
    auto remote = co_await std::move(creating);
    if (!remote) co_return std::unexpected(std::move(remote.error()));
    // The refresh is what gives the new workspace its local row. Its outcome is kept and not acted
    // on yet, because it can report a failure of some other organisation's list although this row
    // was written.
    auto refreshing = ws::refresh(app, server, account_id);
    ws::RefreshOutcome refreshed = co_await std::move(refreshing);
    auto finding = app.store.find_server_workspace(server, account_id, made.organisation, *remote);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
    if (!*found) {
      // The workspace exists on the server by now, so the message points to moving into it and not
      // to making another. The refresh's own error, if it had one, is added after a space; after a
      // refresh without errors why stays empty.
      std::string why;
      if (const auto* away = std::get_if<ws::Unreachable>(&refreshed)) why = " " + away->error.message();
      if (const auto* failure = std::get_if<ws::Failure>(&refreshed)) why = " " + failure->error.message();
      co_return std::unexpected(CommandError(
          CommandErrorKind::engine,
          fmt::format("{} was made on the server, but the app couldn't list it.{} Move into it as "
                      "an existing workspace once the menu shows it.",
                      *name, why)));
    }
    // A workspace made just now skips check_existing, but write_move still looks for local rows
    // under its id.
    target = mv::Target{**found, *name, made.organisation, *remote};
  }

  if (app.store.workspace_busy()) co_return std::unexpected(mv::busy());
  // The lock doesn't tell of a switch that began and ended during the server calls. Without this
  // comparison the move would take a workspace that is no longer the one in use.
  if (app.store.workspace() != source)
    co_return std::unexpected(CommandError(
        CommandErrorKind::conflict,
        "The workspace in use changed while the move was asked for. Nothing moved."));
  // The ids and the name are copied into the lambda, since target is needed again afterwards for
  // the message and for entering the workspace.
  auto writing = app.store.pool().run(
      [source = source.to_string(), to = target.id.to_string(), name = target.name](api_sql::Connection& c) {
        return mv::write_move(c, source, to, name);
      });
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(mv::database_error(written.error()));
  if (!*written) {
    if (written->error().kind() == store::error::StoreError::Kind::Conflict)
      co_return std::unexpected(mv::not_empty(target.name));
    co_return std::unexpected(CommandError::from_store(written->error()));
  }
  app.store.enter(target.id);
  // The outbox rows were inserted by plain SQL in write_move, so the waiting changes are announced
  // here, once they are committed.
  app.store.notify_changes();
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
