#pragma once
// The sample workspace: the sample collection stored, a mock server answering from it, the
// environment its requests read their addresses from made active, and the onboarding begun.

#include "../row.hpp"

namespace api_app::commands::bodies {
Body sample_workspace_create(const App& app);
}  // namespace api_app::commands::bodies
