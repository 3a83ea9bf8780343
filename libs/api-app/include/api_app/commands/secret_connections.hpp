#pragma once
// Saved connections to external secret managers, and the resolution of the secret references a
// send's variables hold.
//
// The list of a workspace's connections is its setting "secret_connections"; each connection's
// credentials are kept apart from it in the secret store under "secret-manager/{id}" and never
// leave it through an answer. Saves and deletes of one workspace's list wait for each other, so
// two connections saved at the same moment are both kept.
//
// `fetch` reads, before a send or any other command that substitutes variables, the values of
// every reference among the active environment's and the globals' variables: each through the
// saved connection it names, from the 60-second cache when it was read lately, the others at the
// same time. A reference that gives no value leaves a sentence that says why; the send fails
// later, when it needs the value, and shows that sentence.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_core/error.hpp"
#include "api_core/model/secret_manager.hpp"
#include "api_core/vars/value.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::secrets::providers {
class ProviderError;
class Fetched;
}  // namespace api_app::secrets::providers

namespace api_app::commands::secret_connections {

using api_core::model::secret_manager::Connection;
using api_core::model::secret_manager::Credentials;

template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

// The setting that holds the list, and the secret-store key of a connection's credentials.
inline constexpr std::string_view kSetting = "secret_connections";
std::string credentials_key(const api_core::uuid::Uuid& id);

// The current workspace's list, in saved order.
Outcome<std::vector<Connection>> saved(const App& app);
// Writes the whole list.
Outcome<void> save_all(const App& app, const std::vector<Connection>& connections);
// The credentials stored for a connection; none when nothing is stored. Blocking: call from
// blocking work.
std::expected<std::optional<Credentials>, error::CommandError> stored(const App& app,
                                                                      const api_core::uuid::Uuid& id);

// A manager's failure worded for the user: its text without trailing full stops, ". ", and the
// hint of its kind. Kind engine.
error::CommandError failed(const secrets::providers::ProviderError& error);

// "path", then "#field", then " (version v)".
std::string place(const api_core::vars::value::SecretReference& reference);

// What `fetch` hands the send: the fetched values in front of the secret store, and why each
// reference that gave no value gave none, by variable name.
struct Resolved {
  std::shared_ptr<secrets::providers::Fetched> fetched;
  std::map<std::string, std::string, std::less<>> explanations;

  // The explanation of a variable the send found without a value, or none.
  std::optional<std::string> explain(const api_core::error::Error& error) const;
  // The values fetched, for redaction.
  std::vector<std::string> values() const;
};

using Variables = std::vector<std::pair<std::string, api_core::vars::value::VariableValue>>;

// The references among `lists` (in order of precedence: a name counts once, from the first list
// that has it) resolved. Fails only when the saved list cannot be read.
Outcome<Resolved> fetch(const App& app, std::vector<Variables> lists);

}  // namespace api_app::commands::secret_connections
