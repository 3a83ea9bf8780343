// The workspace switcher's commands: the offered list, new organisations and workspaces on the
// server, and switching the workspace in use.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/sync/engine.hpp"
#include "commands.hpp"

namespace api_app::commands::workspaces::switcher {

using error::CommandErrorKind;

CommandError sign_in_first() {
  return CommandError(CommandErrorKind::denied, "Sign in to a server first.");
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json entry(const Offered& offered) {
  const auto& row = offered.row;
  return {
      {"id", row.id.to_string()},
      {"name", row.name},
      {"organisation", optional_text(row.organisation_name)},
      {"organisation_id",
       row.organisation_id ? nlohmann::json(row.organisation_id->to_string()) : nullptr},
      {"unsent", offered.unsent},
      {"permissions", row.permissions ? nlohmann::json(*row.permissions) : nullptr},
  };
}

api_runtime::Future<std::expected<std::optional<SignedAccount>, CommandError>> signed_account(
    const App& app) {
  auto reading = account::signed_in_account(app);
  co_return co_await std::move(reading);
}

}  // namespace api_app::commands::workspaces::switcher

namespace api_app::commands::bodies {

namespace ws = api_app::commands::workspaces;
using error::CommandError;
using error::CommandErrorKind;

Body workspaces_list(const App& app) {
  auto reading = ws::switcher::signed_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  bool offline = false;
  std::optional<std::string> error;
  if (*signed_in) {
    auto refreshing = ws::refresh(app, (*signed_in)->first, (*signed_in)->second);
    ws::RefreshOutcome outcome = co_await std::move(refreshing);
    if (std::holds_alternative<ws::Unreachable>(outcome)) {
      offline = true;
    } else if (auto* failure = std::get_if<ws::Failure>(&outcome)) {
      // The failure may have been the server signing this device out: then nothing is shown.
      auto rereading = ws::switcher::signed_account(app);
      auto again = co_await std::move(rereading);
      if (!again) co_return std::unexpected(std::move(again.error()));
      if (*again) error = failure->error.message();
      signed_in = std::move(again);
    }
  }
  auto offering = ws::offered(app, *signed_in);
  auto offered = co_await std::move(offering);
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  auto leaving = ws::leave_unoffered(app, *offered);
  auto left = co_await std::move(leaving);
  if (!left) co_return std::unexpected(std::move(left.error()));
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& one : *offered) entries.push_back(ws::switcher::entry(one));
  co_return nlohmann::json{
      {"current", app.store.workspace().to_string()},
      {"server", *signed_in ? nlohmann::json((*signed_in)->first) : nlohmann::json(nullptr)},
      {"offline", offline},
      {"error", ws::switcher::optional_text(error)},
      {"busy", app.store.workspace_busy()},
      {"workspaces", std::move(entries)},
  };
}

Body organisation_create(const App& app, workspaces::OrganisationCreateArgs args) {
  auto reading = ws::switcher::signed_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  if (!*signed_in) co_return std::unexpected(ws::switcher::sign_in_first());
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  nlohmann::json body = {{"name", *name}};
  auto calling = account::call_server(app, "POST", "api/v1/organisations", std::move(body));
  account::Outcome outcome = co_await std::move(calling);
  if (const auto* e = account::outcome_error(outcome)) co_return std::unexpected(*e);
  const auto& reply = std::get<account::Reply>(outcome);
  if (reply.status != 201) {
    auto looking = account::signed_in_server(app);
    auto server = co_await std::move(looking);
    if (!server) co_return std::unexpected(std::move(server.error()));
    co_return std::unexpected(account::refused(*server, reply));
  }
  std::optional<ws::Uuid> id;
  if (const auto value = account::parse_strict(reply.body); value && value->is_object()) {
    const auto found = value->find("id");
    if (found != value->end() && found->is_string()) {
      if (auto parsed = ws::Uuid::parse(found->get_ref<const std::string&>())) id = *parsed;
    }
  }
  if (!id) {
    co_return std::unexpected(CommandError(CommandErrorKind::engine,
                                           "The server sent an organisation the app can't read."));
  }
  const auto& [server, account_id] = **signed_in;
  auto refreshing = ws::refresh(app, server, account_id);
  ws::RefreshOutcome refreshed = co_await std::move(refreshing);
  // The organisation exists either way; landing in it waits for a refresh that lists it.
  if (std::holds_alternative<ws::Done>(refreshed)) {
    auto listing = app.store.server_workspaces(server, account_id);
    auto rows = co_await std::move(listing);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    const auto first = std::ranges::find_if(
        *rows, [&](const auto& row) { return row.organisation_id == *id; });
    if (first != rows->end()) {
      auto switching = app.store.switch_workspace(first->id);
      auto switched = co_await std::move(switching);
      if (!switched) co_return std::unexpected(CommandError::from_store(switched.error()));
      auto following = ::api_app::sync::follow(app);
      co_await std::move(following);
    }
  }
  co_return nlohmann::json{{"id", id->to_string()}, {"name", *name}};
}

Body workspace_create(const App& app, workspaces::CreateArgs args) {
  auto reading = ws::switcher::signed_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  if (!*signed_in) co_return std::unexpected(ws::switcher::sign_in_first());
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  // Nothing is made on the server that the app could not then switch to.
  if (app.store.workspace_busy())
    co_return std::unexpected(CommandError::from_store(store::error::StoreError::busy()));
  auto creating = ws::create_on_server(app, args.organisation, *name);
  auto remote = co_await std::move(creating);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  const auto& [server, account_id] = **signed_in;
  auto refreshing = ws::refresh(app, server, account_id);
  ws::RefreshOutcome refreshed = co_await std::move(refreshing);
  auto finding = app.store.find_server_workspace(server, account_id, args.organisation, *remote);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) {
    std::string why;
    if (const auto* away = std::get_if<ws::Unreachable>(&refreshed)) why = " " + away->error.message();
    if (const auto* failure = std::get_if<ws::Failure>(&refreshed))
      why = " " + failure->error.message();
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("{} was made on the server, but the app couldn't list it.{}", *name, why)));
  }
  auto switching = app.store.switch_workspace(**found);
  auto switched = co_await std::move(switching);
  if (!switched) co_return std::unexpected(CommandError::from_store(switched.error()));
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return nlohmann::json{{"id", (*found)->to_string()}, {"name", *name}};
}

Body workspace_switch(const App& app, workspaces::SwitchArgs args) {
  auto reading = ws::switcher::signed_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  auto offering = ws::offered(app, *signed_in);
  auto offered = co_await std::move(offering);
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  if (std::ranges::none_of(*offered, [&](const auto& one) { return one.row.id == args.id; }))
    co_return std::unexpected(collections::not_found("The workspace"));
  auto switching = app.store.switch_workspace(args.id);
  auto switched = co_await std::move(switching);
  if (!switched) co_return std::unexpected(CommandError::from_store(switched.error()));
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
