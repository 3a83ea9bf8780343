#pragma once
// The argument records of the samples commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace samples {
struct OnboardingPatch {
  std::optional<bool> started;
  std::optional<bool> answered;
  std::optional<bool> toured;
};
bool read_form(api_core::json::Reader& r, OnboardingPatch& out);
void write_form(api_core::json::Writer& w, const OnboardingPatch& v);
const api_core::json::Members& members_of(const OnboardingPatch*);
}  // namespace samples

}  // namespace api_app::commands
