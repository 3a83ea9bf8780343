#pragma once
// The steps of a send that opening a live session and the describe commands run as well:
// locating the request, reading the active environment, the variables of an environment, the
// authentication the request goes out with, the preparation (certificates, cookie jar,
// settings) and the assembly. Defined in send.cpp.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/secret_connections.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/error.hpp"
#include "api_core/error.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_engine/assemble.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::send {

// The variables a send sees besides its own: the active environment's and the globals'.
struct ActiveEnvironment {
  std::optional<api_core::model::environment::Environment> environment;
  api_core::model::environment::Environment globals;
};

environments::Outcome<ActiveEnvironment> active_environment(const App& app);

// The request to send and the collection it sits in, with the node changed by the arguments.
struct Located {
  api_core::model::tree::Collection collection;
  api_core::uuid::Uuid request_id;
  std::string name;
  bool stored = false;
};

// With both a collection and a request id the stored one, with neither a fresh one around the
// given request; one without the other fails with "Give both a collection and a request, or
// neither.".
api_runtime::Future<std::expected<Located, error::CommandError>> locate_request(
    const App& app, const SendArgs& args);

std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> variable_list(
    const api_core::model::environment::Environment& environment);

// The secret references among the active environment's and the globals' variables, read through
// the saved connections, a "secrets" phase on the current timeline when there are any. Fails only
// when the saved connections cannot be read.
api_runtime::Future<std::expected<secret_connections::Resolved, error::CommandError>>
resolve_references(const App& app, const ActiveEnvironment& environment);
// The same for the active environment as it is now, for the commands that assemble through
// `locate_and_assemble`.
api_runtime::Future<std::expected<secret_connections::Resolved, error::CommandError>>
resolve_active_references(const App& app);

// The authentication a request goes out with; none when every level inherits.
std::optional<api_core::model::auth::AuthConfig> auth_of(const Located& located);

// A credential that still holds the marker a backup left in place of its secret would go out as
// "[redacted]": the send or the session refuses it, naming the credential to enter again. None
// when nothing is masked.
std::optional<error::CommandError> masked_credential(
    const Located& located, const api_engine::assemble::Assembled& assembled);

// What preparation hands the send: the user's settings record.
using Prepared = settings::Settings;

api_runtime::Future<std::expected<Prepared, error::CommandError>> prepare(const App& app);

// The cookie jar written back to the workspace's stored cookies after an exchange, unless it is
// what this process stored last; a failed write is dropped (the next one writes it).
api_runtime::Future<void> keep_cookies(const App& app);

// The request located (its collection, or a fresh one around it) and assembled with the active
// environment and the globals, as a send assembles it. The outer failure is the lookups' own;
// the inner one is the engine's, for the caller to word.
api_runtime::Future<std::expected<
    std::expected<api_engine::assemble::Assembled, api_core::error::Error>, error::CommandError>>
locate_and_assemble(const App& app, const SendArgs& args);

}  // namespace api_app::commands::send
