/*
 * Reads and patches the stored onboarding state and answers it as JSON. Reading goes straight to
 * the setting, while patching takes a turn at a gate around its read and write. Both commands end
 * in the same encoder, so a get and a set answer in the same shape.
 */
#include "api_app/commands/samples.hpp"

#include <nlohmann/json.hpp>

#include "../document_gate.hpp"
#include "../ordered.hpp"
#include "api_core/json/document.hpp"
#include "commands.hpp"

namespace api_app::commands {

namespace samples {

settings::Outcome<settings::Onboarding> patch_onboarding(const App& app, OnboardingPatch patch) {
  // Patches made at once each keep the flags the others set.
  auto entering = gates::enter(gates::setting("onboarding"));
  // The turn stays a named local so that it lives until the coroutine ends, covering the read, the
  // merge and the write.
  const auto turn = co_await std::move(entering);
  auto reading = settings::read_setting<settings::Onboarding>(app, "onboarding");
  auto state = co_await std::move(reading);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // Presence in the patch decides, not the value: a flag left out keeps its stored value, and one
  // given replaces it.
  if (patch.started) state->started = *patch.started;
  if (patch.answered) state->answered = *patch.answered;
  if (patch.toured) state->toured = *patch.toured;
  auto writing = settings::write_setting(app, "onboarding", *state);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return std::move(*state);
}

}  // namespace samples

CommandOutcome encode_onboarding_result(const settings::Onboarding& state) {
  // The state is written to compact text and read back as an ordered value; a failure to read it
  // back is returned as the command's error.
  auto value = ordered_from_text(api_core::json::to_compact(state));
  if (!value) return std::unexpected(std::move(value.error()));
  return ordered_answer(*value);
}

namespace bodies {

Body onboarding_get(const App& app) {
  auto reading = settings::read_setting<settings::Onboarding>(app, "onboarding");
  auto state = co_await std::move(reading);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return encode_onboarding_result(*state);
}

Body onboarding_set(const App& app, samples::OnboardingPatch patch) {
  auto patching = samples::patch_onboarding(app, patch);
  auto state = co_await std::move(patching);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return encode_onboarding_result(*state);
}

}  // namespace bodies

}  // namespace api_app::commands
