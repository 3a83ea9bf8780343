#pragma once
// The HTML page of a finished flow run: one numbered row per trace entry, with extra rows for the
// values a request step kept and its first failed assertion. A pure function of its input that
// cannot fail; every text from the run is escaped, and the page loads nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_core/run.hpp"
#include "api_test/flow.hpp"

namespace api_test::report {

struct FlowReport {
  static std::string html(std::string_view flow_name, std::optional<std::string_view> environment,
                          api_core::run::RunStatus status,
                          std::span<const api_test::flow::Traced> trace);
};

}  // namespace api_test::report
