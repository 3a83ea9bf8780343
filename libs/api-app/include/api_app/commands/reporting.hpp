#pragma once
// What reports and update rollouts share: the installation's id.

#include "api_app/commands/settings.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::reporting {

// The id kept in the setting "installation", made at random and kept the first time it is asked
// for; calls at once all get the one that was kept.
settings::Outcome<api_core::uuid::Uuid> installation(const App& app);

}  // namespace api_app::commands::reporting
