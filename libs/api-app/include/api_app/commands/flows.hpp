#pragma once
// Flow runs as the page follows them: the trace of every step as it finishes, the summary at the
// end, and the registry that owns their stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_app/commands/runs.hpp"
#include "api_app/event_stream.hpp"
#include "api_core/model/flow.hpp"

namespace api_app::commands::flows {

using api_core::model::flow::Assigned;
using api_core::model::flow::Condition;

// What one step did, by the kind of step.
struct TracedRequest {
  runs::ResultView result;
  std::vector<Assigned> set;  // the values taken from the response
  std::uint64_t duration_ms = 0;
  friend bool operator==(const TracedRequest&, const TracedRequest&) = default;
};
struct TracedBranch {
  Condition condition;
  bool held = false;
  std::optional<std::string> actual;  // the variable's value, when it was set
  friend bool operator==(const TracedBranch&, const TracedBranch&) = default;
};
struct TracedLoop {
  std::string over;
  std::string item;
  std::uint64_t count = 0;
  friend bool operator==(const TracedLoop&, const TracedLoop&) = default;
};
struct TracedItem {
  std::uint64_t index = 0;
  Assigned set;
  friend bool operator==(const TracedItem&, const TracedItem&) = default;
};
struct TracedSet {
  Assigned set;
  friend bool operator==(const TracedSet&, const TracedSet&) = default;
};
struct TracedDelay {
  std::uint64_t duration_ms = 0;
  friend bool operator==(const TracedDelay&, const TracedDelay&) = default;
};
struct TracedStopped {
  std::string message;
  friend bool operator==(const TracedStopped&, const TracedStopped&) = default;
};

using Traced = std::variant<TracedRequest, TracedBranch, TracedLoop, TracedItem, TracedSet,
                            TracedDelay, TracedStopped>;

struct FlowStep {
  std::uint64_t position = 0;
  std::optional<api_core::uuid::Uuid> step_id;
  std::uint64_t depth = 0;
  Traced trace;
  friend bool operator==(const FlowStep&, const FlowStep&) = default;
};

struct FlowSummary {
  api_core::uuid::Uuid id;
  api_core::uuid::Uuid flow_id;
  std::string name;
  std::optional<std::string> environment_name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  api_core::time::OffsetDateTime started_at;
  std::optional<api_core::time::OffsetDateTime> finished_at;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const FlowSummary&, const FlowSummary&) = default;
};

struct StepFinished {
  FlowStep step;
  friend bool operator==(const StepFinished&, const StepFinished&) = default;
};
struct FlowFinished {
  FlowSummary summary;
  friend bool operator==(const FlowFinished&, const FlowFinished&) = default;
};

struct FlowEvent {
  api_core::uuid::Uuid run_id;
  std::variant<StepFinished, FlowFinished> event;
  friend bool operator==(const FlowEvent&, const FlowEvent&) = default;
};

// The flow runs of this process.
class Flows : public EventStream<FlowEvent, 1024> {};

}  // namespace api_app::commands::flows
