#pragma once
// The flow engine: the checks a flow passes before it is stored or run, the evaluation of a
// condition, and the runner that carries a flow's steps out one after another and reports each
// as a trace entry.
//
// Guarantees of the runner:
// - steps, loop items and nested step lists run strictly one after another on the caller's task;
// - every counted step and loop item is checked against the step budget (10,000) before it runs,
//   and a for-each step visits at most 1,000 items; for-each steps themselves never count;
// - a run the runner stops itself ends with exactly one `Stopped` entry, the last one, and leaves
//   `failed` set; a run that is cancelled (the runner's `cancel` flag, read before every step and
//   item) or that runs every step emits none;
// - a loop's item variable holds after the loop what it held before it, whatever the body did;
// - the flow itself is only read; the run's variables live in its `RunState`.
//
// Threading: a `RunState` belongs to the one task that runs the flow. `Trace::traced` is called
// on that task, synchronously and in execution order; implementations must not block.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/model/flow.hpp"
#include "api_core/run.hpp"
#include "api_core/uuid.hpp"
#include "api_test/runner.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_test::flow {

using api_core::model::flow::Assigned;
using api_core::model::flow::Condition;
using api_core::model::flow::DelayStep;
using api_core::model::flow::Extract;
using api_core::model::flow::Flow;
using api_core::model::flow::ForEachStep;
using api_core::model::flow::FromBody;
using api_core::model::flow::FromHeader;
using api_core::model::flow::FromStatus;
using api_core::model::flow::IfStep;
using api_core::model::flow::Op;
using api_core::model::flow::RequestStep;
using api_core::model::flow::SetVariableStep;
using api_core::model::flow::Source;
using api_core::model::flow::Step;

// Limits of a flow document.
inline constexpr std::uint64_t kMaxFlowSteps = 1000;
inline constexpr std::uint64_t kMaxNesting = 16;  // the top-level steps are level 1
inline constexpr std::uint64_t kMaxDelayMs = 3'600'000;
// Limits of one run.
inline constexpr std::uint64_t kStepBudget = 10'000;
inline constexpr std::uint64_t kMaxLoopItems = 1000;

// The count with a comma between groups of three digits: 1000 is "1,000".
std::string thousands(std::uint64_t count);

// The checks the flow commands run: the shape (a name, at most 1,000 steps, 16 levels, unique
// step ids) before a flow is stored, and on top of it what a run needs before one starts. The
// error is the sentence shown to the user.
std::expected<void, std::string> check_shape(const Flow& flow);
std::expected<void, std::string> check_runnable(const Flow& flow);

// Whether the condition holds for the variable's value (none: the variable is not set).
bool holds(const Condition& condition, std::optional<std::string_view> actual);

// One event of a flow run. `step` is the id of the step that produced it (a request step's is its
// node's id); `depth` counts enclosing if and for-each bodies from 0.
namespace traced {
struct Request {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  api_core::run::RunResult result;  // with any failed extraction among its assertions
  std::vector<Assigned> set;        // what the extractions kept, in extraction order
  friend bool operator==(const Request&, const Request&) = default;
};
struct Branch {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  Condition condition;
  bool held = false;
  std::optional<std::string> actual;  // "[redacted]" when read from the secret source
  friend bool operator==(const Branch&, const Branch&) = default;
};
struct Loop {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  std::string over;
  std::string item;
  std::uint64_t count = 0;
  friend bool operator==(const Loop&, const Loop&) = default;
};
struct Item {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  std::uint64_t index = 0;
  Assigned set;
  friend bool operator==(const Item&, const Item&) = default;
};
struct Set {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  Assigned set;
  friend bool operator==(const Set&, const Set&) = default;
};
struct Delay {
  api_core::uuid::Uuid step;
  std::uint64_t depth = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct Stopped {
  std::string message;  // a whole sentence
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace traced

// JSON form: tagged by "kind" ("request", "branch", "loop", "item", "set", "delay", "stopped"),
// the members in the order above, every member written ("actual" as null when none).
struct Traced : std::variant<traced::Request, traced::Branch, traced::Loop, traced::Item,
                             traced::Set, traced::Delay, traced::Stopped> {
  using variant::variant;
};
bool read_form(api_core::json::Reader& r, Traced& out);
void write_form(api_core::json::Writer& w, const Traced& v);

// The kind's word, as the "kind" member writes it.
std::string_view kind_word(const Traced& entry);
// The step id of every kind but Stopped.
std::optional<api_core::uuid::Uuid> step_of(const Traced& entry);
// The depth of every kind but Stopped (0 for it).
std::uint64_t depth_of(const Traced& entry);

// Receives the entries of a run.
class Trace {
 public:
  virtual ~Trace() = default;
  virtual void traced(Traced entry) = 0;
};

// Everything one run changes, lent to every nested step list of the run.
struct RunState {
  // One summary per request step executed (name, id, iteration, status); the whole result goes
  // to the trace.
  std::vector<api_core::run::RunResult> results;
  std::shared_ptr<Trace> trace;
  std::map<std::string, std::string> variables;
  std::uint64_t steps = 0;  // counted against kStepBudget
  bool stopped = false;
  bool failed = false;  // set with `stopped` when the runner ends the run itself
};

// A variable's value as a condition or a loop sees it, and whether it came from the secret
// source.
struct Found {
  std::string value;
  bool secret = false;
  friend bool operator==(const Found&, const Found&) = default;
};

// The flow variable of that name, else the environment's last one, else the globals' last one;
// a secret or a reference read from the environment's secret source (a failing read counts as
// not set). Reads the secret source, which may block: the runner calls it as blocking work.
std::optional<Found> lookup(const runner::Runner& runner, std::string_view name,
                            const runner::RunEnvironment& environment,
                            const std::map<std::string, std::string>& variables);

// Runs the steps in order into `state`. Everything borrowed must outlive the awaitable; dropping
// it abandons the run where it waits (a request in flight or a delay).
boost::asio::awaitable<void> run_steps(std::span<const Step> steps, RunState& state,
                                       const runner::Runner& runner,
                                       const runner::RunEnvironment& environment,
                                       std::uint64_t iteration, std::uint64_t depth);

}  // namespace api_test::flow
