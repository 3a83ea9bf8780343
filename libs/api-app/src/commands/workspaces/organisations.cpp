// The account's organisations as the workspace switcher lists them.

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {

Body workspace_organisations(const App& app) {
  auto listing = commands::account::organisations(app);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The permissions stay here: the switcher shows names only.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& organisation : *listed) {
    out.push_back({{"id", organisation.id.to_string()}, {"name", organisation.name}});
  }
  co_return out;
}

}  // namespace api_app::commands::bodies
