#pragma once
// The record of one collection run and the helpers its run loop calls: which requests the run
// covers, each request prepared in the variable scope of its iteration, the status of a result,
// the keeping and reporting of results, and the variables the run's sends set.
//
// The run loop itself (delays, bail, cancel, the final status) belongs to the caller. Its
// contract, in order: `selected` once; for every iteration and every selected request
// `run_request` (which tells `Progress::started`, prepares, sends and classifies), then `keep`;
// `kept_values` once when the run ends. The number of iterations is the number of rows when
// there are rows, otherwise `iterations`, and at least 1.
//
// Threading: a Runner is shared by reference among the tasks of one run. Only `kept` changes
// after construction, under its own mutex held just for a copy or the inserts; everything else
// is fixed for the run. `Progress` implementations never block their caller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline/fixed.hpp"
#include "api_test/data.hpp"

namespace api_core::model::tree {
struct Collection;
struct RequestNode;
}  // namespace api_core::model::tree

namespace api_core::vars::store {
class SecretSource;
}  // namespace api_core::vars::store

namespace api_engine::pipeline {
struct Pipeline;
}  // namespace api_engine::pipeline

namespace api_test::runner {

using api_core::run::RunResult;
using api_core::run::RunStatus;
using api_core::vars::value::VariableValue;

// Hears a run as it goes. Called from the run's task; implementations queue and return.
class Progress {
 public:
  virtual ~Progress() = default;
  // `request` is about to be prepared in `iteration` (counted from 0).
  virtual void started(const api_core::model::tree::RequestNode& request,
                       std::uint64_t iteration) = 0;
  // The full result of one request.
  virtual void finished(RunResult result) = 0;
};

// What the run loop hands with every request: the environment's variables and name, what the
// caller adds (an authentication every request goes out with instead of its own), an
// identifier of the run and the secret source of the run's secret variables.
struct RunEnvironment {
  std::vector<std::pair<std::string, VariableValue>> variables;
  std::optional<std::string> name;
  std::optional<api_engine::auth::Auth> auth;
  api_core::uuid::Uuid id;
  std::shared_ptr<const api_core::vars::store::SecretSource> secrets;
};

// The script limits of every send of a run.
struct RunScriptLimits {
  std::uint64_t memory_bytes = 16'777'216;
  std::uint64_t console_lines = 1000;
  std::uint64_t console_line_bytes = 8192;
  std::uint32_t nesting = 3;
  api_core::time::Duration time_limit{1, 0};
  friend bool operator==(const RunScriptLimits&, const RunScriptLimits&) = default;
};

struct Runner {
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  std::vector<data::Row> rows;
  // A label the run loop may carry; the helpers never read it.
  std::optional<std::string> label;
  // None: every request of the collection; present: exactly these, in this order.
  std::optional<std::vector<api_core::uuid::Uuid>> selection;
  api_core::time::Duration iteration_delay;
  api_core::time::Duration request_delay;
  std::uint64_t iterations = 1;
  // How many users share the runner's plan: 1 for a collection run or a flow.
  std::uint64_t users = 1;
  bool bail = false;
  bool keep_values = false;
  std::vector<std::pair<std::string, VariableValue>> globals;
  RunScriptLimits script_limits;
  // Borrowed: the pipeline every send of the run goes through.
  const api_engine::pipeline::Pipeline* pipeline = nullptr;
  // Set from outside to stop the run.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Borrowed; owned by the caller.
  Progress* progress = nullptr;

  // The number of rows when there are rows, otherwise `iterations`, and at least 1.
  std::uint64_t iteration_count() const;

  // The requests the run covers: every request in collection order without a selection, else
  // the selection's requests in its order (an id given twice gives the request twice). An id
  // that names no request fails with NotFound "request {}".
  std::expected<std::vector<const api_core::model::tree::RequestNode*>, api_core::error::Error>
  selected(const api_core::model::tree::Collection& collection) const;

  // The request assembled for one iteration: row `row` (when there is one) in the
  // iteration-data level, `iterationIndex` and `iterationCount` in the request level.
  std::expected<api_engine::assemble::Assembled, api_core::error::Error> prepare(
      const api_core::model::tree::Collection& collection,
      const api_core::model::tree::RequestNode& request, const RunEnvironment& environment,
      std::uint64_t iteration, std::uint64_t row) const;

  // Appends the result to `results`; with a progress reporter only a summary of it (name, id,
  // iteration, status) is appended and the whole result goes to the reporter.
  void keep(std::vector<RunResult>& results, RunResult result) const;

  // A copy of the kept values.
  std::map<std::string, VariableValue, std::less<>> kept_values() const;

  // Inserts values the send set, each replacing an older one of its name.
  void keep_set(std::span<const std::pair<std::string, VariableValue>> values) const;

 private:
  mutable std::mutex kept_mutex_;
  mutable std::map<std::string, VariableValue, std::less<>> kept_;
};

// The time since `start` on the steady clock; zero if the clock went backwards.
api_core::time::Duration elapsed_since(std::chrono::steady_clock::time_point start);

// Errored without a response; failed with an error text, or without assertion results when the
// protocol value is an object whose "ok" is false, or when an assertion did not pass; passed
// otherwise.
RunStatus classify(const RunResult& result, std::optional<std::string_view> error);

// One prepared request through the runner's pipeline: the result with its status, the
// request as sent, the response with its scrubbed timeline, the assertion and test results,
// the console lines and the error text with every secret value replaced. It never fails;
// `duration` is left zero for the caller. The runner, node and environment are borrowed until
// it completes.
boost::asio::awaitable<RunResult> send(api_engine::assemble::Assembled prepared,
                                       const Runner& runner,
                                       const api_core::model::tree::RequestNode& request,
                                       const RunEnvironment& environment, std::uint64_t iteration);

// One request of one iteration: tells the progress reporter, prepares it (a failure is the
// result's error, errored, nothing sent), puts the environment's authentication in place of the
// request's when it has one, and sends it. Never fails.
boost::asio::awaitable<RunResult> run_request(const Runner& runner,
                                              const api_core::model::tree::Collection& collection,
                                              const api_core::model::tree::RequestNode& request,
                                              const RunEnvironment& environment,
                                              std::uint64_t iteration, std::uint64_t row);

// The form of a request's sends that is the same in every iteration of a run (see
// api_engine/pipeline/fixed.hpp), prepared as `run_request` prepares it, with every column of
// every data row counted as a variable that varies; none when the request has no such form.
std::optional<api_engine::pipeline::FixedSend> fixed_send(
    const Runner& runner, const api_core::model::tree::Collection& collection,
    const api_core::model::tree::RequestNode& request, const RunEnvironment& environment);

// The result `run_request` gives for one iteration of a request, from what `send_fixed` returned
// for its fixed form, but for the request as sent, which is left empty. For callers that keep no
// request and tell no progress reporter (a performance run).
RunResult fixed_result(const Runner& runner, const api_core::model::tree::RequestNode& request,
                       std::uint64_t iteration, std::uint64_t row,
                       std::expected<api_core::http::message::Response, api_core::error::Error>&& sent);

}  // namespace api_test::runner
