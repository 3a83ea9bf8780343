#pragma once
// Flow runs as the page follows them: the trace of every step as it finishes, the summary at the
// end, and the registry that owns their stream. A run is in the registry from the moment its row
// is written as running until its end step has removed it, after its last step row and its final
// status were written; flow_cancel and flow_delete reach it there.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "api_app/commands/runs.hpp"
#include "api_app/event_stream.hpp"
#include "api_app/store/flows.hpp"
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

// The store's summary of a flow run: what flow_run answers and the "finished" event carries.
using FlowSummary = api_app::store::flows::FlowRunSummary;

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

// How a live run is stopped from outside, and its final status once it has ended; defined
// where the run waits on them.
struct Abort;
struct FinalStatus;

struct Live {
  std::shared_ptr<Abort> abort;
  std::shared_ptr<FinalStatus> status;
  api_core::uuid::Uuid flow_id;
};

// The flow runs of this process: the live ones by id, and the stream of their events. The map's
// lock is held for an insert, a removal or a look-up only, never across a wait.
//
// A flow being deleted is closed first: from then on no run of it enters the registry, so the
// runs that flow_delete collects and cancels are all there will be, and none is left running
// against rows the delete removed. A flow whose delete went through stays closed.
class Flows : public EventStream<FlowEvent, 1024> {
 public:
  // False, and nothing inserted, when the run's flow is closed.
  [[nodiscard]] bool insert(api_core::uuid::Uuid id, Live live) const;
  void remove(api_core::uuid::Uuid id) const;
  [[nodiscard]] std::optional<Live> find(api_core::uuid::Uuid id) const;
  // Closes the flow and answers the ids of its live runs, and whether it was open until now.
  struct Closed {
    std::vector<api_core::uuid::Uuid> live;
    bool was_open = false;
  };
  [[nodiscard]] Closed close_flow(api_core::uuid::Uuid flow_id) const;
  // Opens it again, for a delete that did not go through.
  void reopen_flow(api_core::uuid::Uuid flow_id) const;

 private:
  mutable std::mutex lock_;
  mutable std::map<api_core::uuid::Uuid, Live> live_;
  mutable std::set<api_core::uuid::Uuid> closed_;
};

}  // namespace api_app::commands::flows
