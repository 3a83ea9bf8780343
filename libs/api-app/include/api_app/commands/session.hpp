#pragma once
// Opening live sessions and acting on them. `assemble` turns the open arguments into what a
// connector needs exactly as a send resolves a request (located, environment, preparation,
// settings, certificates, variables, authentication); it runs once for the open and again for
// every refresh a connector asks for. The session commands find a session with `open_live` and
// end one with `close`.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_app/app.hpp"
#include "api_app/commands/args/session.hpp"
#include "api_app/error.hpp"
#include "api_app/sessions.hpp"
#include "api_engine/auth.hpp"

namespace api_app::commands::session {

// One assembly of a session's request.
struct Assembled {
  api_engine::transport::ConnectionOptions options;
  // After substitution and authentication; not scrubbed.
  std::string target;
  sessions::Headers headers;
  // Every secret value met on the way, sorted, without duplicates.
  std::vector<std::string> secrets;
  // What resolved the variables, kept for the session's later messages.
  api_script::context::Scopes scopes;
  std::shared_ptr<const api_core::vars::store::SecretSource> source;
  // The request as located (with the settings and auth it inherits), its ids when it came from
  // a collection, the active environment's name.
  sessions::HistoryFacts facts;
};

api_runtime::Future<std::expected<Assembled, error::CommandError>> assemble(OpenArgs args,
                                                                           App app);

// The protocol request with every text's `{{name}}` references resolved; secret values met are
// appended to `secrets`. Reads the secret source: run it off the runtime's threads.
std::expected<api_core::protocol::ProtocolRequest, error::CommandError> resolve_protocol(
    const api_script::context::Scopes& scopes, const api_core::vars::store::SecretSource& source,
    std::vector<std::string>& secrets, const api_core::protocol::ProtocolRequest& request);

// The target and headers with `auth` applied (its texts already expanded).
std::expected<std::pair<std::string, sessions::Headers>, error::CommandError> authorize(
    const api_engine::auth::Auth& auth, std::string_view target, const sessions::Headers& headers);

// The target with that user information; an empty password leaves it without one.
std::expected<std::string, error::CommandError> with_userinfo(std::string_view target,
                                                              std::string_view user,
                                                              std::string_view password);

// Kind not_found "The session has ended. Open it again to send." when it is not registered.
std::expected<sessions::LivePtr, error::CommandError> open_live(const App& app,
                                                                const api_core::uuid::Uuid& id);

// Ends one session as the user asked ("Closed by you."); an id not registered is no failure.
api_runtime::Future<std::expected<void, error::CommandError>> close(App app,
                                                                    api_core::uuid::Uuid id);

}  // namespace api_app::commands::session
