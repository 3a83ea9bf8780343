#pragma once
// The environment operations other commands reuse: loading one environment, its revision, and
// the workspace's Globals environment, which every workspace has under one fixed id.

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/model/environment.hpp"

namespace api_app::commands::environments {

using api_core::model::environment::Environment;
template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

// 00000000-0000-4000-8000-000000000001.
inline constexpr api_core::uuid::Uuid kGlobalsId{std::array<std::uint8_t, 16>{
    0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1}};

// "The environment does not exist." of kind not_found when there is none.
Outcome<Environment> load(const App& app, api_core::uuid::Uuid id);
Outcome<std::int64_t> revision(const App& app, api_core::uuid::Uuid id);
// The Globals environment, made ("Globals", grey, empty) and saved the first time it is asked
// for; the making holds the Globals gate, so it never overwrites a Globals saved meanwhile.
Outcome<Environment> globals(const App& app);
// The same for a caller that already holds the Globals gate for its own change.
Outcome<Environment> globals_held(const App& app);

// What the front end sees of an environment: secret values never, reference variables with
// their reference.
struct EnvironmentView {
  Environment environment;
  std::int64_t revision = 0;
};
EnvironmentView view(Environment environment, std::int64_t revision);
// What the list shows of an environment, in member order:
// {"id", "name", "colour", "protected", "shared", "globals"}.
nlohmann::ordered_json summary(const Environment& environment);

// Makes a new environment: a valid name, no variables, the colour given or grey.
Outcome<EnvironmentView> create(const App& app, CreateArgs args);
// Replaces name and variables (colour and flags where given). New secret values are written
// before the save and removed again when it fails; values no longer used go after it.
Outcome<EnvironmentView> update(const App& app, UpdateArgs args);

// Settles what updates killed half-way left in the secret file: when this process is the only
// one using the file, every handle such an update wrote or stopped using that nothing in the
// store names any more (in any workspace's environments or in a sync record) is removed. Does
// nothing for another store, or while another process uses the file; failures leave the
// leftovers for a later open.
api_runtime::Future<void> sweep_leftover_values(const App& app);

// A new grey environment holding the variables, in order: `create`, then `update` with them as
// new variables (each secret one with a value gets its own key). A failing update deletes the
// new environment again and answers the update's error.
Outcome<EnvironmentView> create_with_variables(
    const App& app, std::string name,
    std::vector<api_core::model::environment::VariableInput> variables);

// The key of the first secret variable of that exact name.
std::optional<std::string> secret_key(const Environment& environment, std::string_view name);
// The reference with its texts trimmed; connection and path must be left.
std::expected<api_core::vars::value::SecretReference, error::CommandError> referenced(
    std::string_view name, api_core::vars::value::SecretReference reference);
// The copy (already under its own id) with a new key holding a copy of each secret value.
Outcome<Environment> with_own_secrets(const App& app, Environment copy);
// "protected_send_skips": until when (seconds since the epoch) each key's confirmation is
// skipped, as stored (expired entries included).
using SendSkips = std::map<std::string, std::int64_t>;
Outcome<SendSkips> send_skips(const App& app);
// Drops the entries whose instant is not later than `now_seconds`.
void prune(SendSkips& skips, std::int64_t now_seconds);
// 00:00 UTC of the day after `now_utc`, in seconds since the epoch; none on 31 December 9999.
std::optional<std::int64_t> next_day_start(const api_core::time::OffsetDateTime& now_utc);

// One element of a Postman environment's "values"; none for a blank name.
std::optional<nlohmann::json> postman_value(
    const api_core::model::environment::EnvironmentVariable& variable);

}  // namespace api_app::commands::environments

namespace api_app::commands {

// {"id", "name", "colour", "protected", "shared", "globals", "variables", "revision"}, in this
// order; each variable {"name", "enabled", "secret", "value"} and "reference" when it has one.
CommandOutcome encode_environment_result(const environments::EnvironmentView& view);

}  // namespace api_app::commands::environments
