// Keeping the account's server workspaces in step with the organisation server, the workspaces
// offered to the front end, and making workspaces on the server.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/refusal.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/policy.hpp"
#include "api_sql/pool.hpp"

namespace api_app::commands::workspaces {

using error::CommandErrorKind;
using store::error::StoreError;
using store::workspaces::WorkspaceRow;

namespace listing {

// One workspace as the server lists it. Absent permissions are stored as SQL null, while an empty
// list is stored as the JSON text [].
struct Listed {
  Uuid remote_id;
  std::string name;
  std::optional<std::vector<std::string>> permissions;
};

// A list answer is a bare array or an object whose "items" holds it; "permissions" may be absent
// or null, which is kept apart from an empty list.
std::expected<std::vector<Listed>, std::string> read_listed(std::string_view body) {
  const auto value = account::parse_strict(body);
  if (!value) return std::unexpected("the answer is not JSON, or names a member twice");
  // Points either at the answer itself or at its items member. Both are owned by value, which must
  // therefore outlive the loop.
  const nlohmann::json* items = &*value;
  if (value->is_object()) {
    const auto found = value->find("items");
    if (found == value->end()) return std::unexpected("missing field `items`");
    items = &*found;
  }
  if (!items->is_array()) return std::unexpected("the list is not an array");
  std::vector<Listed> out;
  // One malformed entry rejects the whole list. A shortened list would be harmful, because
  // write_organisation unlists each stored workspace that the list doesn't name.
  for (const auto& item : *items) {
    if (!item.is_object()) return std::unexpected("a workspace is not an object");
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::unexpected("missing field `id`");
    auto remote = Uuid::parse(id->get_ref<const std::string&>());
    if (!remote) return std::unexpected("`id` is not a UUID");
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) return std::unexpected("missing field `name`");
    Listed listed{*remote, name->get<std::string>(), std::nullopt};
    const auto permissions = item.find("permissions");
    if (permissions != item.end() && !permissions->is_null()) {
      if (!permissions->is_array()) return std::unexpected("`permissions` is not a list");
      // Created before the loop, so an empty array gives an empty list and not an absent one.
      listed.permissions.emplace();
      for (const auto& p : *permissions) {
        if (!p.is_string()) return std::unexpected("a permission is not a text");
        listed.permissions->push_back(p.get<std::string>());
      }
    }
    out.push_back(std::move(listed));
  }
  return out;
}

// Absent permissions count as not writable, just like an empty list.
bool writable(const std::optional<std::vector<std::string>>& permissions) {
  return permissions && std::ranges::find(*permissions, kWritePermission) != permissions->end();
}

CommandError store_failure(const StoreError& e) { return CommandError::from_store(e); }
CommandError database_failure(const api_sql::Error& e) {
  return CommandError::from_store(StoreError::database(e));
}

// Rewrites one organisation's rows in one transaction; whether a workspace became writable.
std::expected<bool, api_sql::Error> write_organisation(api_sql::Connection& c,
                                                       const std::string& server,
                                                       const std::string& account_id,
                                                       const account::Named& organisation,
                                                       const std::vector<Listed>& listed) {
  // The transaction is run by hand. Everything up to the COMMIT sits in the lambda, so each early
  // return inside it reaches the one ROLLBACK below.
  if (auto begun = c.execute("BEGIN"); !begun) return std::unexpected(begun.error());
  const auto written = [&]() -> std::expected<bool, api_sql::Error> {
    const std::string organisation_id = organisation.id.to_string();
    // Unlists all rows of the organisation, after which the upsert lists again those the server
    // still names. If A and B are stored and the server names B and C, A ends unlisted, B stays
    // and C is added. A's row isn't deleted, so its unsent changes still have a workspace to
    // belong to.
    auto unlisted = c.execute(
        "UPDATE workspaces SET listed = 0 WHERE server = ? AND account = ? AND organisation_id = ?",
        {server, account_id, organisation_id});
    if (!unlisted) return std::unexpected(unlisted.error());
    bool gained = false;
    for (const auto& workspace : listed) {
      const std::string remote = workspace.remote_id.to_string();
      bool had_write = false;
      // Must run before the upsert, which overwrites the stored permissions. A missing row or null
      // permissions give json_each nothing to return, so the answer is 0. The permission is
      // spelled out in the SQL and has to agree with kWritePermission, which writable looks for in
      // the new list.
      auto asked = c.query(
          "SELECT EXISTS (SELECT 1 FROM workspaces w, json_each(w.permissions)\n"
          "               WHERE w.server = ? AND w.account = ? AND w.organisation_id = ?\n"
          "               AND w.remote_id = ? AND json_each.value = 'collection:write')",
          {server, account_id, organisation_id, remote},
          [&](const api_sql::Row& r) -> std::expected<void, api_sql::Error> {
            auto v = r.int64(0);
            if (!v) return std::unexpected(v.error());
            had_write = *v != 0;
            return {};
          });
      if (!asked) return std::unexpected(asked.error());
      // A workspace seen for the first time with write permission counts as gained as well; one
      // that could be written before and still can does not.
      if (writable(workspace.permissions) && !had_write) gained = true;
      api_sql::Value permissions = nullptr;
      if (workspace.permissions) permissions = nlohmann::json(*workspace.permissions).dump();
      // The new UUID only takes effect on an insert. On a conflict the row keeps its local id, so
      // the documents and outbox entries stored under that id stay attached to it.
      auto upserted = c.execute(
          "INSERT INTO workspaces\n"
          "    (id, name, server, account, organisation_id, organisation_name, remote_id,\n"
          "     permissions)\n"
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
          "ON CONFLICT (server, account, organisation_id, remote_id) DO UPDATE SET\n"
          "    name = excluded.name, organisation_name = excluded.organisation_name,\n"
          "    permissions = excluded.permissions, listed = 1",
          {Uuid::new_v4().to_string(), workspace.name, server, account_id, organisation_id,
           organisation.name, remote, std::move(permissions)});
      if (!upserted) return std::unexpected(upserted.error());
    }
    if (auto committed = c.execute("COMMIT"); !committed)
      return std::unexpected(committed.error());
    return gained;
  }();
  // Also reached when the COMMIT fails. The rollback's own result is dropped, because the first
  // error is the one to report.
  if (!written) (void)c.execute("ROLLBACK");
  return written;
}

std::vector<Offered> as_offered(std::vector<WorkspaceRow> rows, bool unsent) {
  std::vector<Offered> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(Offered{std::move(row), unsent});
  return out;
}

// With no policy set, local workspaces are allowed.
bool local_allowed(const App& app) { return !app.policy || app.policy->local_workspaces; }

}  // namespace listing

// Unlists the workspaces of organisations the account no longer has, then rewrites the rest one
// organisation at a time. An unreachable server or a database error ends the refresh at once, and
// organisations written by then stay written. Other failures are remembered and passed over, so
// one bad answer doesn't hold up the remaining organisations; the result is then a Failure in
// spite of the rows that were updated.
api_runtime::Future<RefreshOutcome> refresh(const App& app, std::string server, Uuid account_id) {
  auto listing_organisations = account::organisations_outcome(app);
  auto organisations = co_await std::move(listing_organisations);
  if (!organisations) {
    if (auto* away = std::get_if<account::Unreachable>(&organisations.error()))
      co_return Unreachable{std::move(away->error)};
    co_return Failure{*account::outcome_error(organisations.error())};
  }
  const std::string account_text = account_id.to_string();
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& organisation : *organisations) ids.push_back(organisation.id.to_string());
  // The ids travel as one JSON array, so the statement has three parameters however many
  // organisations there are. An empty array excludes nothing, and all of the account's workspaces
  // are unlisted.
  auto unlisting = app.store.pool().run(
      [server, account_text, ids = ids.dump()](
          api_sql::Connection& c) -> std::expected<std::uint64_t, api_sql::Error> {
        return c.execute(
            "UPDATE workspaces SET listed = 0 WHERE server = ? AND account = ?\n"
            "    AND organisation_id NOT IN (SELECT value FROM json_each(?))",
            {server, account_text, ids});
      });
  auto unlisted = co_await std::move(unlisting);
  if (!unlisted) co_return Failure{listing::database_failure(unlisted.error())};

  std::optional<CommandError> remembered;
  for (const auto& organisation : *organisations) {
    auto calling = account::call_server(
        app, "GET", fmt::format("api/v1/organisations/{}/workspaces", organisation.id.to_string()));
    account::Outcome outcome = co_await std::move(calling);
    if (auto* away = std::get_if<account::Unreachable>(&outcome))
      co_return Unreachable{std::move(away->error)};
    if (auto* failed = std::get_if<account::Failed>(&outcome)) {
      // Only the last such error is reported. The organisation's stored rows remain as they were,
      // since nothing is written for it.
      remembered = std::move(failed->error);
      continue;
    }
    auto& reply = std::get<account::Reply>(outcome);
    if (reply.status != 200) {
      auto refusing = account::refusal_of(app, std::move(reply));
      remembered = co_await std::move(refusing);
      continue;
    }
    auto listed = listing::read_listed(reply.body);
    if (!listed) {
      remembered = CommandError(
          CommandErrorKind::engine,
          fmt::format("The server sent a list the app can't read: {}.", listed.error()));
      continue;
    }
    auto writing = app.store.pool().run(
        [server, account_text, organisation, listed = std::move(*listed)](
            api_sql::Connection& c) -> std::expected<bool, api_sql::Error> {
          return listing::write_organisation(c, server, account_text, organisation, listed);
        });
    auto written = co_await std::move(writing);
    if (!written) co_return Failure{listing::database_failure(written.error())};
    // A workspace that became writable may hold edits made while it was read-only.
    if (*written) app.store.notify_changes();
  }
  if (remembered) co_return Failure{std::move(*remembered)};
  co_return Done{};
}

// Where the policy forbids local workspaces this is an empty list and no error, so callers can go
// on to add server workspaces.
api_runtime::Future<std::expected<std::vector<Offered>, CommandError>> local_offered(
    const App& app) {
  if (!listing::local_allowed(app)) co_return std::vector<Offered>{};
  auto listing_rows = app.store.local_workspaces();
  auto rows = co_await std::move(listing_rows);
  if (!rows) co_return std::unexpected(listing::store_failure(rows.error()));
  co_return listing::as_offered(std::move(*rows), false);
}

// Joins three groups in this order: local workspaces, those of the given account, and server
// workspaces that still hold unsent changes without being listed for that account. Only the last
// group is marked unsent. leave_unoffered may take the first entry as its target, so the order has
// an effect beyond display.
api_runtime::Future<std::expected<std::vector<Offered>, CommandError>> offered(
    const App& app, std::optional<SignedAccount> account_of) {
  auto listing_local = local_offered(app);
  auto out = co_await std::move(listing_local);
  if (!out) co_return out;
  if (account_of) {
    auto listing_server = app.store.server_workspaces(account_of->first, account_of->second);
    auto rows = co_await std::move(listing_server);
    if (!rows) co_return std::unexpected(listing::store_failure(rows.error()));
    for (auto& entry : listing::as_offered(std::move(*rows), false)) out->push_back(std::move(entry));
  }
  // Without an account both parameters are null. The query only looks at rows whose server is set,
  // so `server IS NULL` is false there and the NOT lets through each one with outbox entries. With
  // = in place of IS, the comparison would give null and a listed row would drop out.
  api_sql::Params params{nullptr, nullptr};
  if (account_of) params = {account_of->first, account_of->second.to_string()};
  auto listing_unsent = app.store.pool().run(
      [params = std::move(params)](api_sql::Connection& c)
          -> std::expected<std::expected<std::vector<WorkspaceRow>, StoreError>, api_sql::Error> {
        return store::workspaces::collect_rows(
            c,
            "SELECT id, name, organisation_id, organisation_name, permissions FROM workspaces w\n"
            "WHERE server IS NOT NULL\n"
            "AND EXISTS (SELECT 1 FROM sync_outbox o WHERE o.workspace = w.id)\n"
            "AND NOT (listed AND server IS ? AND account IS ?)\n"
            "ORDER BY organisation_name, name, id",
            params);
      });
  auto unsent = co_await std::move(listing_unsent);
  if (!unsent) co_return std::unexpected(listing::database_failure(unsent.error()));
  if (!*unsent) co_return std::unexpected(listing::store_failure(unsent->error()));
  for (auto& entry : listing::as_offered(std::move(**unsent), true)) out->push_back(std::move(entry));
  co_return out;
}

// Does nothing while the workspace in use is among the offers. Otherwise it switches to the nil id
// if local workspaces are allowed, and to the first offer if they aren't; with no offer at all it
// stays where it is.
api_runtime::Future<std::expected<void, CommandError>> leave_unoffered(
    const App& app, std::vector<Offered> offered_now) {
  const Uuid current = app.store.workspace();
  for (const auto& entry : offered_now) {
    if (entry.row.id == current) co_return std::expected<void, CommandError>{};
  }
  Uuid target = Uuid::nil();
  if (!listing::local_allowed(app)) {
    if (offered_now.empty()) co_return std::expected<void, CommandError>{};
    target = offered_now.front().row.id;
  }
  auto switching = app.store.switch_workspace(target);
  auto switched = co_await std::move(switching);
  // A running request keeps the workspace; the next listing tries again.
  if (!switched && switched.error().kind() != StoreError::Kind::Busy)
    co_return std::unexpected(listing::store_failure(switched.error()));
  co_return std::expected<void, CommandError>{};
}

// Unlists the server workspaces of all accounts and then leaves the one in use if it is not local.
// The rows themselves stay, so offered can still bring up those with unsent changes. Sync follows
// last, when the workspace in use is settled.
api_runtime::Future<std::expected<void, CommandError>> unlist_all(const App& app) {
  auto unlisting = app.store.pool().run(
      [](api_sql::Connection& c) -> std::expected<void, api_sql::Error> {
        auto done = c.execute("UPDATE workspaces SET listed = 0 WHERE server IS NOT NULL");
        if (!done) return std::unexpected(done.error());
        return {};
      });
  auto unlisted = co_await std::move(unlisting);
  if (!unlisted) co_return std::unexpected(listing::database_failure(unlisted.error()));
  auto listing_local = local_offered(app);
  auto locals = co_await std::move(listing_local);
  if (!locals) co_return std::unexpected(std::move(locals.error()));
  auto leaving = leave_unoffered(app, std::move(*locals));
  auto left = co_await std::move(leaving);
  if (!left) co_return left;
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return std::expected<void, CommandError>{};
}

// Returns the server's id for the new workspace, not a local one. No local row is written here,
// which is why workspace_move runs refresh before it looks the workspace up.
api_runtime::Future<std::expected<Uuid, CommandError>> create_on_server(const App& app,
                                                                       Uuid organisation,
                                                                       std::string name) {
  nlohmann::json body = {{"name", std::move(name)}};
  auto calling =
      account::call_server(app, "POST",
                           fmt::format("api/v1/organisations/{}/workspaces", organisation.to_string()),
                           std::move(body));
  account::Outcome outcome = co_await std::move(calling);
  if (const auto* e = account::outcome_error(outcome)) co_return std::unexpected(*e);
  auto& reply = std::get<account::Reply>(outcome);
  // Only 201 counts as made; each other status, 200 included, is turned into an error by
  // refusal_of.
  if (reply.status != 201) {
    auto refusing = account::refusal_of(app, std::move(reply));
    CommandError refusal = co_await std::move(refusing);
    co_return std::unexpected(std::move(refusal));
  }
  // If the answer is unreadable or its id isn't a UUID, control falls through to the error at the
  // end, although the server has reported the workspace as made.
  const auto value = account::parse_strict(reply.body);
  if (value && value->is_object()) {
    const auto id = value->find("id");
    if (id != value->end() && id->is_string()) {
      if (auto remote = Uuid::parse(id->get_ref<const std::string&>())) co_return *remote;
    }
  }
  co_return std::unexpected(
      CommandError(CommandErrorKind::engine, "The server sent a workspace the app can't read."));
}

}  // namespace api_app::commands::workspaces
