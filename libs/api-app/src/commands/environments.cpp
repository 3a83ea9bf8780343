#include "api_app/commands/environments.hpp"

#include "api_app/commands/collections.hpp"

namespace api_app::commands::environments {

using error::CommandError;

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
