#pragma once
// The first-run state the front end records: how far the user has come through its guidance,
// kept in the setting "onboarding"; and the sample collection a new user can start from.

#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands {

namespace samples {

// Reads the stored state (all false when absent), sets the members the patch gives, writes the
// state back and answers it.
settings::Outcome<settings::Onboarding> patch_onboarding(const App& app, OnboardingPatch patch);

// The name of the environment holding the addresses the sample requests call.
inline constexpr std::string_view kSampleEnvironment = "Sample services";

// The sample collection, every id in it fresh: four folders ("HTTP", "Protocols", "Users",
// "Mock") holding nine requests, of which "Get an order" has the one saved example a mock server
// answers from. Its request URLs name the variables of the sample environment.
struct Sample {
  api_core::model::tree::Collection collection;
  api_core::uuid::Uuid request_id;  // "Get JSON"
  api_core::uuid::Uuid folder_id;   // "Users", which a collection run over the sample data takes
};
// The example is recorded at the App's clock.
Sample sample(const App& app);

}  // namespace samples

// {"started", "answered", "toured"}, in this order.
CommandOutcome encode_onboarding_result(const settings::Onboarding& state);

}  // namespace api_app::commands
