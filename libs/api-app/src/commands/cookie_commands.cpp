// The stored cookie jar of the current workspace: list, delete one, clear.

#include <nlohmann/json.hpp>

#include "api_app/store/cookies.hpp"
#include "bodies.hpp"

namespace api_app::commands::bodies {

using error::CommandError;

// Each step that fails ends the command with its own error: the store's, or result_not_encoded
// when the rows can't become JSON.
Body cookies_list(const App& app) {
  auto reading = app.store.cookies(app.store.workspace());
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
  auto value = json::write_cookie_rows_to_value(*rows);
  if (!value) co_return std::unexpected(error::result_not_encoded(value.error().message()));
  // The dumped text is thrown away; only whether dump throws matters here.
  try {
    (void)value->dump();  // text that is not UTF-8 fails here, not in the bridge
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(error::result_not_encoded(e.what()));
  }
  co_return std::move(*value);
}

// args is taken by value, so the coroutine owns the strings and can move them into the store call.
// The store's own result is the answer.
Body cookies_delete(const App& app, cookies::KeyArgs args) {
  auto deleting = app.store.delete_cookie(app.store.workspace(), std::move(args.name),
                                          std::move(args.domain), std::move(args.path));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  co_return *deleted;
}

// Clears by saving an empty list for the workspace; success answers with null.
Body cookies_clear(const App& app) {
  auto clearing = app.store.save_cookies(app.store.workspace(), {});
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(CommandError::from_store(cleared.error()));
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
