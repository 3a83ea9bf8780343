#pragma once
// The bodies of the commands that have them, by area; the table's decoders hand each its record.
// Parameters are copied into the coroutine frame; the App outlives the command.

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::bodies {

using Body = api_runtime::Future<CommandOutcome>;

Body oauth_clear_token(const App& app, oauth::ClearTokenArgs args);

Body environment_globals(const App& app);

// Pages of 100 entries unless the caller asks for another size, and never more than 500.
Body history_list(const App& app, history::ListArgs args);
Body history_get(const App& app, history::IdArgs args);
Body history_clear(const App& app);

Body file_save(const App& app, files::SaveArgs args);
Body file_reveal(const App& app, files::RevealArgs args);

Body onboarding_get(const App& app);
Body onboarding_set(const App& app, samples::OnboardingPatch patch);

}  // namespace api_app::commands::bodies
