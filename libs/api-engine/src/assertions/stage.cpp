#include "api_engine/assertions/stage.hpp"

#include <string>

#include "api_engine/assertions.hpp"
#include "api_engine/timeline.hpp"

namespace api_engine::assertions {

using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

std::string_view CheckAssertions::name() const {
  return "check-assertions";
}

PhaseKind CheckAssertions::phase() const {
  return PhaseKind::assertions;
}

std::expected<void, api_core::error::Error> CheckAssertions::after(
    pipeline::Context& context) const {
  // A send that produced no response never reaches the response side; a stage list run by hand
  // may still get here without one.
  if (!context.response) return {};
  timeline::fact(FactKey::tests, FactValue::count(assertions_.size()));

  // Lenient on purpose: an expected value may legitimately hold braces the user meant literally.
  const Resolve resolve =
      [&context](std::string_view text) -> std::expected<Resolved, api_core::error::Error> {
    auto substituted =
        context.scopes.substitute_within(text, context.secret_source, context.expansion_budget);
    if (!substituted) return std::unexpected(std::move(substituted.error()));
    return Resolved{std::move(substituted->text), std::move(substituted->secrets)};
  };
  // check_all keeps the context's rule for secrets (none empty, none twice) as it appends.
  return check_all(assertions_, *context.response, resolve, context.results, context.secrets);
}

}  // namespace api_engine::assertions
