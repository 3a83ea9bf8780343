// The stored cookie jar of the current workspace: list, delete one, clear.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "api_app/jar.hpp"
#include "api_app/store/cookies.hpp"
#include "api_engine/cookie.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {

using error::CommandError;

namespace {

// The jar is reloaded only when it holds another workspace, so a change to the stored cookies of
// the workspace it holds is made to the jar as well.
template <class Keep>
void change_jar(const App& app, api_core::uuid::Uuid workspace, Keep keep) {
  const std::lock_guard hold(app.cookies->mutex);
  app.jar_loaded->forget_stored();
  if (app.jar_loaded->workspace != workspace) return;
  std::vector<api_engine::cookie::Cookie> kept;
  for (const auto& c : app.cookies->jar.cookies()) {
    if (keep(c)) kept.push_back(c);
  }
  app.cookies->jar.restore(std::move(kept));
}

}  // namespace

Body cookies_list(const App& app) {
  auto reading = app.store.cookies(app.store.workspace());
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  auto value = json::write_cookie_rows_to_value(*rows);
  if (!value) co_return std::unexpected(error::result_not_encoded(value.error().message()));
  try {
    (void)value->dump();  // text that is not UTF-8 fails here, not in the bridge
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(error::result_not_encoded(e.what()));
  }
  co_return std::move(*value);
}

Body cookies_delete(const App& app, cookies::KeyArgs args) {
  const api_core::uuid::Uuid workspace = app.store.workspace();
  auto deleting = app.store.delete_cookie(workspace, args.name, args.domain, args.path);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  change_jar(app, workspace, [&](const api_engine::cookie::Cookie& c) {
    return !(c.name == args.name && c.domain == args.domain && c.path == args.path);
  });
  co_return *deleted;
}

Body cookies_clear(const App& app) {
  const api_core::uuid::Uuid workspace = app.store.workspace();
  auto clearing = app.store.clear_cookies(workspace);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(CommandError::from_store(cleared.error()));
  change_jar(app, workspace, [](const api_engine::cookie::Cookie&) { return false; });
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
