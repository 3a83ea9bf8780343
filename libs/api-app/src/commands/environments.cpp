/*
 * Reads an environment and its revision from storage and encodes the pair as one JSON answer. A
 * storage read comes back in two layers, a store error outside and an empty optional inside, and
 * the read helpers here flatten both into what the command reports. The globals command depends on
 * its order: the globals row is read or made first, its revision is read next, and the view then
 * carries both into the encoder.
 */
#include "api_app/commands/environments.hpp"

#include <nlohmann/json.hpp>

#include "api_app/commands/collections.hpp"
#include "api_core/json/document.hpp"
#include "bodies.hpp"

namespace api_app::commands::environments {

using error::CommandError;

// A read that succeeds but holds nothing means there is no such row, so it becomes a not-found
// error instead of a store error.
Outcome<Environment> load(const App& app, api_core::uuid::Uuid id) {
  auto stored_op = storage::environment(app.storage, id);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The environment"));
  co_return std::move(**stored);
}

Outcome<std::int64_t> revision(const App& app, api_core::uuid::Uuid id) {
  auto stored_op = storage::environment_revision(app.storage, id);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The environment"));
  co_return **stored;
}

// An absent row is no error here: the first call saves an empty environment under the fixed id and
// answers that one.
Outcome<Environment> globals(const App& app) {
  auto stored_op = storage::environment(app.storage, kGlobalsId);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (*stored) co_return std::move(**stored);
  Environment made;
  made.id = kGlobalsId;
  made.name = "Globals";
  auto saved_op = storage::save_environment(app.storage, made);
  auto saved = co_await std::move(saved_op);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  co_return made;
}

}  // namespace api_app::commands::environments

namespace api_app::commands::environments {

EnvironmentView view(Environment environment, std::int64_t revision) {
  return EnvironmentView{std::move(environment), revision};
}

}  // namespace api_app::commands::environments

namespace api_app::commands {

// A variable's value is filled in only for plain text. Text "a" gives value "a", a secret gives
// null with its flag set, and a reference gives null plus a "reference" object, so a secret's
// handle stays out of the answer.
std::expected<nlohmann::json, error::CommandError> encode_environment_result(
    const environments::EnvironmentView& view) {
  using api_core::vars::value::VariableValue;
  const environments::Environment& e = view.environment;
  nlohmann::json variables = nlohmann::json::array();
  for (const auto& v : e.variables) {
    nlohmann::json item{{"name", v.name},
                        {"enabled", v.enabled},
                        {"secret", v.value.kind() == api_core::vars::value::VariableValueKind::secret},
                        {"value", nullptr}};
    if (const auto* text = std::get_if<VariableValue::Text>(&v.value)) item["value"] = text->value;
    if (const auto* ref = std::get_if<VariableValue::Reference>(&v.value)) {
      auto reference = api_core::json::to_value(ref->reference);
      if (!reference) return std::unexpected(error::result_not_encoded(reference.error().message()));
      item["reference"] = std::move(*reference);
    }
    variables.push_back(std::move(item));
  }
  nlohmann::json out{{"id", e.id.to_string()},
                     {"name", e.name},
                     {"colour", api_core::model::environment::word(e.colour)},
                     {"protected", e.protected_},
                     {"shared", e.shared},
                     {"globals", e.id == environments::kGlobalsId},
                     {"variables", std::move(variables)},
                     {"revision", view.revision}};
  // The dump is only a probe: its text is thrown away and the JSON value itself is returned.
  try {
    (void)out.dump();  // text that is not UTF-8 fails here, not in the bridge
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(error::result_not_encoded(ex.what()));
  }
  return out;
}

}  // namespace api_app::commands

namespace api_app::commands::bodies {

Body environment_globals(const App& app) {
  auto loading = environments::globals(app);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // The revision must be read after the globals were loaded, because that load may have just made
  // the row; in a new store an earlier read would end in not-found.
  auto reading = environments::revision(app, environments::kGlobalsId);
  auto revision = co_await std::move(reading);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  co_return encode_environment_result(environments::view(std::move(*loaded), *revision));
}

}  // namespace api_app::commands::bodies
