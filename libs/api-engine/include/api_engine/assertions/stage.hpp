#pragma once
// The pipeline stage that evaluates a request's declarative assertions once the response is in
// and the post-response scripts have run: one result per assertion, appended to the send's
// results. A failed assertion is a result; only a failure to resolve an assertion's variables
// stops the send.

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/model/assertion.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::assertions {

// "check-assertions", timed as `assertions`; works in `after` only. The property and the expected
// value are resolved leniently (a reference to an undefined name stays as written), and each
// result is named by the assertion as written, so no name shows a resolved secret. Without a
// response it does nothing.
class CheckAssertions final : public pipeline::Stage {
 public:
  explicit CheckAssertions(std::vector<api_core::model::assertion::Assertion> assertions)
      : assertions_(std::move(assertions)) {}

  std::string_view name() const override;
  api_core::http::timeline::PhaseKind phase() const override;
  std::expected<void, api_core::error::Error> after(pipeline::Context& context) const override;

  const std::vector<api_core::model::assertion::Assertion>& assertions() const {
    return assertions_;
  }

 private:
  std::vector<api_core::model::assertion::Assertion> assertions_;
};

}  // namespace api_engine::assertions
