#pragma once
// The bodies answered inside the command table.

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::table {

nlohmann::json app_info();
nlohmann::json data_location(const App& app);
nlohmann::json policy_get(const App& app);
nlohmann::json secrets_status(const App& app);

}  // namespace api_app::commands::table
