#pragma once
// Server workspaces as this device lists them: keeping the rows of the `workspaces` table in step
// with the organisation server, which workspaces the front end is offered, and switching.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api_app/error.hpp"
#include "api_core/model/environment.hpp"
#include "api_app/store/workspaces.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::commands::workspaces {

using api_core::uuid::Uuid;
using error::CommandError;

// The permission that lets the account change a workspace's collections and environments.
inline constexpr std::string_view kWritePermission = "collection:write";

// A workspace the front end may pick; `unsent` marks a server workspace offered only because
// edits of it still wait to be sent.
struct Offered {
  store::workspaces::WorkspaceRow row;
  bool unsent = false;
};

struct Done {};
struct Unreachable {
  CommandError error;
};
struct Failure {
  CommandError error;
};
using RefreshOutcome = std::variant<Done, Unreachable, Failure>;

// The signed-in (server text, account id).
using SignedAccount = std::pair<std::string, Uuid>;

// Brings the rows of one signed-in account up to date with the server.
api_runtime::Future<RefreshOutcome> refresh(const App& app, std::string server, Uuid account);

// The local workspaces, or none when the policy turns local workspaces off.
api_runtime::Future<std::expected<std::vector<Offered>, CommandError>> local_offered(
    const App& app);
// The local workspaces, the account's listed ones, then server workspaces with unsent edits.
api_runtime::Future<std::expected<std::vector<Offered>, CommandError>> offered(
    const App& app, std::optional<SignedAccount> account);
// Moves away from the workspace in use when `offered` lacks it; a busy store leaves it be.
api_runtime::Future<std::expected<void, CommandError>> leave_unoffered(
    const App& app, std::vector<Offered> offered);

// Marks every server workspace as no longer listed (its local copy stays), as after signing in
// or out, and leaves the workspace in use when it is no longer offered.
api_runtime::Future<std::expected<void, CommandError>> unlist_all(const App& app);

// Makes a workspace on the server; its id there.
api_runtime::Future<std::expected<Uuid, CommandError>> create_on_server(const App& app,
                                                                       Uuid organisation,
                                                                       std::string name);

// An environment copied under a new id, and every secret-store handle the copy wrote.
struct Copied {
  std::expected<api_core::model::environment::Environment, CommandError> environment;
  std::vector<std::string> created;
};
// The environment under `id`, each secret variable under a new handle "env/{id}/{uuid}". A value
// is copied only from a handle the environment itself owns ("env/{its id}/{uuid}"): a handle of
// any other form, or one without a value, gives a new handle with no value, so a copy can never
// carry off a secret another record keeps. A failing secret store ends the copy; the handles
// written before it are in `created` all the same, for the caller to delete.
api_runtime::Future<Copied> copied(const App& app,
                                   api_core::model::environment::Environment environment, Uuid id);
// Deletes the handles, ignoring failures: they only leave unused values behind.
api_runtime::Future<void> forget_handles(const App& app, std::vector<std::string> handles);

}  // namespace api_app::commands::workspaces
