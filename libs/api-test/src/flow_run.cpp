// The flow runner: each step by kind, the values kept from responses, and the stops.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/assemble.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "api_script/context/scopes.hpp"
#include "api_test/flow.hpp"

namespace api_test::flow {

namespace {

using api_core::run::AssertionResult;
using api_core::run::RunResult;
using api_core::run::RunStatus;
namespace value = api_core::vars::value;

// About a hundred years: a steady-clock deadline that far off still fits its 64-bit nanoseconds.
constexpr std::uint64_t kLongestSleepMs = 3'153'600'000'000;

// A runner without a cancel flag can't be cancelled. Cancellation leaves RunState untouched: the
// steps just end, with no Stopped entry and no failed mark from here.
bool cancelled(const runner::Runner& runner) {
  return runner.cancel && runner.cancel->load(std::memory_order_acquire);
}

// Marks the run as stopped and failed, and traces the reason if there is a trace. Nothing is
// thrown: run_steps and run_loop look at state.stopped before their next step or item and return,
// so a caller must return by itself after calling this.
void stop(RunState& state, std::string message) {
  if (state.trace) state.trace->traced(traced::Stopped{std::move(message)});
  state.stopped = true;
  state.failed = true;
}

std::string step_budget_spent() {
  return fmt::format("The flow stopped after {} steps, the most one run takes.",
                     thousands(kStepBudget));
}

// Counts one step or loop item against the budget; false (and the run stopped) once it is spent.
bool take_step(RunState& state) {
  // Tested before counting, so exactly kStepBudget steps can run. With a budget of 3, three calls
  // return true and the fourth stops the run.
  if (state.steps >= kStepBudget) {
    stop(state, step_budget_spent());
    return false;
  }
  ++state.steps;
  return true;
}

// A JSON value as a kept text: a string as itself, anything else as compact JSON.
std::string value_text(const nlohmann::json& v) {
  // The string abc is kept without quotes, while 5, null or {"a":1} are kept as their JSON. A list
  // kept this way can be parsed again by run_loop.
  if (v.is_string()) return v.get<std::string>();
  return api_core::json::compact(v);
}

// RFC 6901: "" is the whole document; each "/"-separated token, "~1" read as "/" and "~0" as "~",
// names a member or, in an array, an index written without leading zeros.
const nlohmann::json* at_pointer(const nlohmann::json& document, std::string_view pointer) {
  // The result points into the caller's document and is valid only as long as that document is;
  // null means the pointer is malformed or leads nowhere. For example, "/items/0/a~1b" visits the
  // member items, its element 0, then the member a/b.
  const nlohmann::json* at = &document;
  if (pointer.empty()) return at;
  if (pointer.front() != '/') return nullptr;
  std::size_t pos = 1;
  for (;;) {
    // With no further slash, find gives npos and min turns it into the pointer's length, which
    // marks the last token.
    const std::size_t end = std::min(pointer.find('/', pos), pointer.size());
    std::string token;
    for (std::size_t i = pos; i < end; ++i) {
      if (pointer[i] != '~') {
        token += pointer[i];
        continue;
      }
      // A tilde must be followed by 0 or 1 within the same token. Decoding in one pass matters:
      // "~01" becomes "~1" and is not decoded again into a slash.
      if (i + 1 >= end || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return nullptr;
      token += pointer[i + 1] == '0' ? '~' : '/';
      ++i;
    }
    // The value decides how a token is read: "0" is a member name in an object and a position in
    // an array.
    if (at->is_object()) {
      auto found = at->find(token);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else if (at->is_array()) {
      const bool digits = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
      // Refuses "", "-" and "01" but takes "0". Nineteen digits are at most
      // 9,999,999,999,999,999,999, which fits in 64 bits, so stoull below can't throw.
      if (!digits || (token.size() > 1 && token.front() == '0') || token.size() > 19)
        return nullptr;
      const std::size_t index = std::stoull(token);
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    // The end is tested after the lookup, so a trailing slash counts: "/a/" looks up the empty
    // name inside a.
    if (end == pointer.size()) return at;
    pos = end + 1;
  }
}

// Takes one value out of a response as text. The error is a phrase for the reader, which
// run_request uses as the message of a failed assertion.
std::expected<std::string, std::string> extract(const Extract& e, const RunResult& result) {
  if (!result.response) return std::unexpected("there was no response");
  const auto& response = *result.response;
  if (std::holds_alternative<FromStatus>(e.from)) return std::to_string(response.status);
  // Header names match without regard to ASCII case, and the first match wins when a header is
  // repeated.
  if (const auto* header = std::get_if<FromHeader>(&e.from)) {
    for (const auto& entry : response.headers)
      if (api_core::text::equals_ignoring_ascii_case(entry.name.as_str(), header->name))
        return api_core::text::decode_lossy(entry.value.as_byte_str());
    return std::unexpected(fmt::format("the response has no {} header", header->name));
  }
  // The last source left. std::get throws if a new alternative is added to the variant without a
  // case above.
  const auto& body = std::get<FromBody>(e.from);
  auto document = api_core::json::parse_value(response.body.to_text());
  if (!document) return std::unexpected("the body is not JSON");
  // found points into document, so the text has to be made before this function returns.
  const nlohmann::json* found = at_pointer(*document, body.pointer);
  if (found == nullptr) return std::unexpected(fmt::format("the body has nothing at {}", body.pointer));
  return value_text(*found);
}

// A passed status alone isn't enough: one failed assertion fails the request. With no assertions
// the status decides.
bool passes(const RunResult& result) {
  return result.status == RunStatus::passed &&
         std::all_of(result.assertions.begin(), result.assertions.end(),
                     [](const AssertionResult& a) { return a.passed; });
}

// The request of a step as a one-request collection would send it: the node's own
// authentication, settings, scripts and assertions, with no collection or folder around it.
std::expected<api_engine::assemble::Assembled, api_core::error::Error> prepare(
    const RequestStep& step, const runner::Runner& runner,
    const runner::RunEnvironment& environment, const std::map<std::string, std::string>& vars) {
  // The collection holds nothing but a copy of this node, so there is no folder or collection
  // level for it to inherit from.
  api_core::model::tree::Collection alone;
  alone.requests.push_back(step.node);
  auto assembled = api_engine::assemble::assemble(alone, step.node.id, step.node.request,
                                                  environment.variables, runner.globals);
  if (!assembled) return assembled;
  // The request level sits below the environment and the globals, so a flow variable hides
  // either of the same name.
  auto& level = assembled->scopes.store_mut(api_script::context::Scope::request);
  for (const auto& [name, text] : vars) level.set(name, value::Text{text});
  return assembled;
}

// Runs one request step: prepare, send, keep values, record the result, and only then stop the
// flow if needed. A request that can't be prepared takes the same path with a result built by
// hand, so it is recorded as well.
boost::asio::awaitable<void> run_request(const RequestStep& step, RunState& state,
                                         const runner::Runner& runner,
                                         const runner::RunEnvironment& environment,
                                         std::uint64_t iteration, std::uint64_t depth) {
  // Taken before prepare, so the duration covers assembling the request as well as sending it.
  const auto started = std::chrono::steady_clock::now();
  RunResult result;
  auto prepared = prepare(step, runner, environment, state.variables);
  if (prepared) {
    auto sending = runner::send(std::move(*prepared), runner, step.node, environment, iteration);
    result = co_await std::move(sending);
  } else {
    // There is no response on this path, so each extraction below fails too. A step that keeps
    // values therefore stops the flow even without bail.
    result.request_id = step.node.id;
    result.name = step.node.name;
    result.iteration = iteration;
    result.error = prepared.error().message();
    result.request = step.node.request;
    result.status = runner::classify(result, result.error);
  }
  result.duration = runner::elapsed_since(started);

  std::vector<Assigned> set;
  std::optional<std::string> unkept;
  // Extraction is tried even if the request failed its assertions. When two extractions name the
  // same variable, the later one wins in state.variables, and both are listed in set.
  for (const Extract& e : step.extract) {
    auto got = extract(e, result);
    if (got) {
      // The value is copied here because the next line moves it into the trace's list.
      state.variables.insert_or_assign(e.variable, *got);
      set.push_back(Assigned{e.variable, std::move(*got)});
      continue;
    }
    AssertionResult failure;
    failure.name = fmt::format("extract {}", e.variable);
    failure.message = std::move(got.error());
    failure.passed = false;
    // A value that couldn't be kept becomes a failed assertion. It turns a passed status into
    // failed but leaves another status, such as errored, as it was.
    result.assertions.push_back(std::move(failure));
    if (result.status == RunStatus::passed) result.status = RunStatus::failed;
    // The stop message names the first variable that failed; the other failures are still found
    // among the assertions.
    if (!unkept) unkept = e.variable;
  }

  std::optional<std::string> stop_message;
  // A missing value stops the flow whatever bail says, while a failed request stops it only with
  // bail. The message is built now because result is moved into the trace below.
  if (unkept) {
    stop_message = fmt::format("The flow stopped: {} couldn't keep {}.", result.name, *unkept);
  } else if (!passes(result) && runner.bail) {
    stop_message = fmt::format("The flow stopped: {} failed.", result.name);
  }

  // state.results gets only these four fields; the full result, with its response and assertions,
  // goes to the trace. The copy must come before that move.
  RunResult summary;
  summary.name = result.name;
  summary.request_id = result.request_id;
  summary.iteration = result.iteration;
  summary.status = result.status;
  state.results.push_back(std::move(summary));
  if (state.trace)
    state.trace->traced(traced::Request{step.node.id, depth, std::move(result), std::move(set)});
  // Comes last so that the Stopped entry follows the entry of the request that caused it.
  if (stop_message) stop(state, std::move(*stop_message));
}

boost::asio::awaitable<std::optional<Found>> lookup_blocking(
    const runner::Runner& runner, const std::string& name,
    const runner::RunEnvironment& environment, const std::map<std::string, std::string>& vars) {
  // A flow variable needs no secret source; only the environments' values may block.
  if (auto found = vars.find(name); found != vars.end()) co_return Found{found->second, false};
  // The job holds references, not copies. This coroutine waits for it below, so the caller's name,
  // environment and variables must stay alive and unchanged until then.
  auto job = [&runner, &name, &environment, &vars] {
    return lookup(runner, name, environment, vars);
  };
  auto looking = api_runtime::spawn_blocking(std::move(job));
  co_return co_await std::move(looking);
}

// Looks up the condition's variable, records the decision, then runs the chosen list one level
// deeper. The branch keeps the iteration it was given, and an empty list simply does nothing.
boost::asio::awaitable<void> run_branch(const IfStep& step, RunState& state,
                                        const runner::Runner& runner,
                                        const runner::RunEnvironment& environment,
                                        std::uint64_t iteration, std::uint64_t depth) {
  auto looking = lookup_blocking(runner, step.condition.variable, environment, state.variables);
  const std::optional<Found> found = co_await std::move(looking);
  // A view into found, which has to outlive it. An unset variable stays empty here, so holds can
  // tell it from an empty string.
  std::optional<std::string_view> actual;
  if (found) actual = found->value;
  const bool held = holds(step.condition, actual);
  std::optional<std::string> shown;
  // The condition was tested on the real value; only the trace gets the redacted text when the
  // value came from the secret source.
  if (found) shown = found->secret ? std::string("[redacted]") : found->value;
  if (state.trace)
    state.trace->traced(traced::Branch{step.id, depth, step.condition, held, std::move(shown)});
  const std::vector<Step>& taken = held ? step.then : step.otherwise;
  auto running = run_steps(taken, state, runner, environment, iteration, depth + 1);
  co_await std::move(running);
}

// Visits the items of a JSON list held as text in a variable. An unset variable, text that isn't a
// list, or too long a list stops the flow before the first item; nothing is cut short to fit.
boost::asio::awaitable<void> run_loop(const ForEachStep& step, RunState& state,
                                      const runner::Runner& runner,
                                      const runner::RunEnvironment& environment,
                                      std::uint64_t depth) {
  auto looking = lookup_blocking(runner, step.over, environment, state.variables);
  const std::optional<Found> found = co_await std::move(looking);
  if (!found) {
    stop(state, fmt::format("{} is not set, so the loop has no list to visit.", step.over));
    co_return;
  }
  auto list = api_core::json::parse_value(found->value);
  if (!list || !list->is_array()) {
    stop(state, fmt::format("{} does not hold a JSON list.", step.over));
    co_return;
  }
  if (list->size() > kMaxLoopItems) {
    stop(state, fmt::format("{} holds {} items; a loop visits at most {}.", step.over,
                            thousands(list->size()), thousands(kMaxLoopItems)));
    co_return;
  }
  std::optional<std::string> before;
  // The item variable may hide one of the same name. If it held "x" before the loop, it holds "x"
  // again afterwards; if it didn't exist, it is removed.
  if (auto it = state.variables.find(step.item); it != state.variables.end()) before = it->second;
  if (state.trace) state.trace->traced(traced::Loop{step.id, depth, step.over, step.item, list->size()});
  for (std::uint64_t index = 0; index < list->size(); ++index) {
    // A stop or cancellation inside the body comes back as a normal return, so it has to be
    // checked again before each item.
    if (state.stopped || cancelled(runner)) break;
    if (!take_step(state)) break;
    // The list was parsed once, before the first item, so a body that changes the list's variable
    // doesn't change what is visited.
    std::string text = value_text((*list)[index]);
    state.variables.insert_or_assign(step.item, text);
    if (state.trace)
      state.trace->traced(traced::Item{step.id, depth, index, Assigned{step.item, std::move(text)}});
    // The item's index becomes the iteration of the steps inside, replacing the outer one. In
    // nested loops a request reports the index of the innermost loop.
    auto running = run_steps(step.steps, state, runner, environment, index, depth + 1);
    co_await std::move(running);
  }
  // Reached after a break as well, so a stopped loop also puts the earlier value back.
  if (before) {
    state.variables.insert_or_assign(step.item, std::move(*before));
  } else {
    state.variables.erase(step.item);
  }
}

}  // namespace

// Finds a variable in the flow's own values, then the environment, then the globals. The flag in
// Found is true only for a value read from the secret source, and run_branch relies on it for
// redaction.
std::optional<Found> lookup(const runner::Runner& runner, std::string_view name,
                            const runner::RunEnvironment& environment,
                            const std::map<std::string, std::string>& variables) {
  if (auto found = variables.find(std::string(name)); found != variables.end())
    return Found{found->second, false};
  // Searches from the back, so the last entry wins when a name is listed twice.
  const auto last_named = [name](const std::vector<std::pair<std::string, value::VariableValue>>& list)
      -> const value::VariableValue* {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  };
  const value::VariableValue* v = last_named(environment.variables);
  // The globals are tried only if the environment lacks the name. An environment secret that can't
  // be read gives "not set" and doesn't fall back to a global.
  if (v == nullptr) v = last_named(runner.globals);
  if (v == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<value::Text>(v)) return Found{text->value, false};
  std::string key;
  if (const auto* secret = std::get_if<value::Secret>(v)) {
    key = secret->key;
  } else {
    key = value::reference_key(std::get<value::Reference>(*v).reference);
  }
  if (!environment.secrets) return std::nullopt;
  auto read = environment.secrets->read_secret(key);
  // A failed read and an absent secret look the same to the caller: the variable counts as not
  // set.
  if (!read || !*read) return std::nullopt;
  return Found{std::move(**read), true};
}

// Runs a list of steps in order and calls itself again through run_branch and run_loop for nested
// lists. All levels share one RunState, so variables, the step count and a stop carry across them.
boost::asio::awaitable<void> run_steps(std::span<const Step> steps, RunState& state,
                                       const runner::Runner& runner,
                                       const runner::RunEnvironment& environment,
                                       std::uint64_t iteration, std::uint64_t depth) {
  for (const Step& step : steps) {
    if (state.stopped || cancelled(runner)) co_return;
    // A loop isn't charged for itself but for each item, in run_loop. A loop over 3 items with 2
    // plain steps inside uses 3 + 3 × 2 = 9 steps, and an empty list uses none.
    if (!std::holds_alternative<ForEachStep>(step) && !take_step(state)) co_return;
    if (const auto* request = std::get_if<RequestStep>(&step)) {
      auto running = run_request(*request, state, runner, environment, iteration, depth);
      co_await std::move(running);
    } else if (const auto* branch = std::get_if<IfStep>(&step)) {
      auto running = run_branch(*branch, state, runner, environment, iteration, depth);
      co_await std::move(running);
    } else if (const auto* loop = std::get_if<ForEachStep>(&step)) {
      auto running = run_loop(*loop, state, runner, environment, depth);
      co_await std::move(running);
    } else if (const auto* set = std::get_if<SetVariableStep>(&step)) {
      // The value is stored as written in the step; no variables are filled in here.
      state.variables.insert_or_assign(set->name, set->value);
      if (state.trace) state.trace->traced(traced::Set{set->id, depth, Assigned{set->name, set->value}});
    } else {
      const auto& delay = std::get<DelayStep>(step);
      // The runner applies no bound of its own; this only keeps the clock's arithmetic finite.
      const auto ms = std::min<std::uint64_t>(delay.duration_ms, kLongestSleepMs);
      // The entry is traced after the wait and shows the duration asked for, not the capped one.
      // The cancel flag is read again only before the next step.
      auto sleeping = api_runtime::sleep_for(std::chrono::milliseconds(ms));
      co_await std::move(sleeping);
      if (state.trace) state.trace->traced(traced::Delay{delay.id, depth, delay.duration_ms});
    }
  }
}

}  // namespace api_test::flow
