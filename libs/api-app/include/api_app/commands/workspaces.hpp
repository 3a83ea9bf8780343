#pragma once
// Server workspaces as this device lists them.

#include <expected>

#include "api_app/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::commands::workspaces {

// Marks every server workspace as no longer listed for the account (its local copy stays), as
// after the server signed this device out.
api_runtime::Future<std::expected<void, error::CommandError>> unlist_all(const App& app);

}  // namespace api_app::commands::workspaces
