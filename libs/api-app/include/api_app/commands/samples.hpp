#pragma once
// The first-run state the front end records: how far the user has come through its guidance,
// kept in the setting "onboarding".

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands {

namespace samples {

// Reads the stored state (all false when absent), sets the members the patch gives, writes the
// state back and answers it.
settings::Outcome<settings::Onboarding> patch_onboarding(const App& app, OnboardingPatch patch);

}  // namespace samples

// {"started", "answered", "toured"}, in this order.
CommandOutcome encode_onboarding_result(const settings::Onboarding& state);

}  // namespace api_app::commands
