/*
 * A request is sent here in one of two ways, and both end in a RunResult. The whole way goes from
 * run_request through Runner::prepare to send, which awaits the pipeline and grades its outcome
 * with classify. The fixed way calls fixed_send once to build a reusable form, and fixed_result
 * later turns each answer to it into a result. Failures do not leave as errors of their own: they
 * become results with an error text and a status, or, for fixed_send, an empty optional.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "api_core/model/tree.hpp"
#include "api_core/time.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_test/runner.hpp"

namespace api_test::runner {

namespace {

// What a run without a secret source reads its secret variables from: nothing.
const api_core::vars::store::SecretSource& no_secrets() {
  // Static, so the returned reference stays valid after the call.
  static const api_core::vars::store::MemorySecretSource empty;
  return empty;
}

// One entry per console line, each carrying the scripts' error when there was one; the error
// alone when nothing was logged, so it is never lost.
std::vector<api_core::run::ScriptOutput> script_output(std::vector<std::string> console,
                                                       const std::optional<std::string>& error) {
  // Two console lines and an error give two entries, both with that error; no lines and no error
  // give an empty list.
  std::vector<api_core::run::ScriptOutput> out;
  out.reserve(console.size());
  auto entry = [&error](std::vector<std::string> lines) {
    api_core::run::ScriptOutput output;
    output.console = std::move(lines);
    output.error = error;
    return output;
  };
  for (std::string& line : console) out.push_back(entry({std::move(line)}));
  if (out.empty() && error) out.push_back(entry({}));
  return out;
}

}  // namespace

// The coroutine owns the assembled request, but holds the other objects by reference, so they must
// live until it has finished.
boost::asio::awaitable<RunResult> send(api_engine::assemble::Assembled prepared,
                                       const Runner& runner,
                                       const api_core::model::tree::RequestNode& request,
                                       const RunEnvironment& environment, std::uint64_t iteration) {
  RunResult out;
  out.request_id = request.id;
  out.name = request.name;
  out.iteration = iteration;

  prepared.script_facts.events = {"test", "post-response"};
  prepared.script_facts.request_name = request.name;
  prepared.script_facts.request_id = request.id.to_string();
  prepared.script_facts.iteration_name.reset();
  prepared.script_facts.iteration_index = iteration;
  prepared.script_facts.iteration_count = runner.iteration_count();
  // A default time counts as unset; a start time already given is kept.
  if (prepared.started_at == api_core::time::OffsetDateTime())
    prepared.started_at = api_core::time::OffsetDateTime::now_utc();

  if (runner.pipeline == nullptr) {
    out.error = "the run has no send pipeline";
    out.request = std::move(prepared.request);
    // No response has been stored yet, so classify answers errored here, whatever the error text
    // says. The same holds for a failed pipeline run below.
    out.status = classify(out, out.error);
    co_return out;
  }
  // Kept for a send that fails: still templated, so it holds no resolved secret value.
  api_core::http::message::Request templated = prepared.request;
  const api_core::vars::store::SecretSource& secrets =
      environment.secrets ? *environment.secrets : no_secrets();
  // The pipeline records on the task's current timeline recorder, or its own, and leaves the
  // timeline, scrubbed of every secret it used, on the response.
  auto running = runner.pipeline->run(std::move(prepared), secrets, false);
  auto ran = co_await std::move(running);
  if (!ran) {
    out.error = ran.error().message();
    out.request = std::move(templated);
    out.status = classify(out, out.error);
    co_return out;
  }
  api_engine::pipeline::Outcome& outcome = *ran;
  // Reached only after a successful pipeline run, so a failed one changes no kept values.
  if (runner.keep_values) runner.keep_set(outcome.environment_changes);
  out.request = std::move(outcome.request);
  if (outcome.response) {
    // The count is read before the response is moved out, and a response that reports 0 attempts
    // still counts as 1.
    out.attempts = std::max<std::uint32_t>(outcome.response->attempts, 1);
    out.response = std::move(outcome.response).to_optional();
  }
  // The assertions and the protocol value must be in the result before classify runs, because it
  // reads both from there.
  out.assertions = std::move(outcome.results);
  out.scripts = script_output(std::move(outcome.console), outcome.script_error);
  out.protocol_value = api_engine::pipeline::take_protocol_value(outcome);
  // A script's failure fails the request but is not the exchange's error.
  const std::optional<std::string>& failure = outcome.script_error;
  out.status = classify(out, failure ? std::optional<std::string_view>(*failure) : std::nullopt);
  co_return out;
}

// Reports the start, prepares the request, sends it and attaches the row. The finish is not
// reported here; Runner::keep does that with the returned result.
boost::asio::awaitable<RunResult> run_request(const Runner& runner,
                                              const api_core::model::tree::Collection& collection,
                                              const api_core::model::tree::RequestNode& request,
                                              const RunEnvironment& environment,
                                              std::uint64_t iteration, std::uint64_t row) {
  // Comes before prepare, so a request that cannot be assembled is also reported as started.
  if (runner.progress != nullptr) runner.progress->started(request, iteration);
  // A report tells the iterations of a data-driven run apart by the row each one sent.
  std::vector<std::pair<std::string, std::string>> data;
  // A row past the end leaves the list empty, as in a run without rows.
  if (row < runner.rows.size()) data.assign(runner.rows[row].begin(), runner.rows[row].end());
  auto prepared = runner.prepare(collection, request, environment, iteration, row);
  if (!prepared) {
    RunResult out;
    out.request_id = request.id;
    out.name = request.name;
    out.iteration = iteration;
    out.error = prepared.error().message();
    out.status = RunStatus::errored;
    out.data = std::move(data);
    co_return out;
  }
  // Auth from the environment replaces what prepare assembled, so it must be set after that call.
  if (environment.auth) prepared->auth = api_engine::assemble::AuthState{true, *environment.auth};
  auto sending = send(std::move(*prepared), runner, request, environment, iteration);
  RunResult out = co_await std::move(sending);
  // send knows nothing of the row, so its values are added afterwards.
  out.data = std::move(data);
  co_return out;
}

// Iteration 0 and row 0 serve only as a sample to assemble from. A missing pipeline or a failed
// preparation gives no fixed form, and no error is passed on.
std::optional<api_engine::pipeline::FixedSend> fixed_send(
    const Runner& runner, const api_core::model::tree::Collection& collection,
    const api_core::model::tree::RequestNode& request, const RunEnvironment& environment) {
  if (runner.pipeline == nullptr) return std::nullopt;
  auto prepared = runner.prepare(collection, request, environment, 0, 0);
  if (!prepared) return std::nullopt;
  if (environment.auth) prepared->auth = api_engine::assemble::AuthState{true, *environment.auth};
  // Names a column found in any row, not just the first, so a value of the sample row is not taken
  // for a constant. The iteration variables are not covered by this test.
  const auto varies = [&runner](std::string_view name) {
    return std::ranges::any_of(runner.rows,
                               [name](const data::Row& row) { return row.contains(name); });
  };
  const api_core::vars::store::SecretSource& secrets =
      environment.secrets ? *environment.secrets : no_secrets();
  return api_engine::pipeline::fix_send(*runner.pipeline, *prepared, secrets, varies);
}

// Neither assertions, scripts nor a protocol value are filled in, so the status depends on the
// exchange alone: an error is errored, and a response passes even with HTTP status 500.
RunResult fixed_result(const Runner& runner, const api_core::model::tree::RequestNode& request,
                       std::uint64_t iteration, std::uint64_t row,
                       std::expected<api_core::http::message::Response, api_core::error::Error>&& sent) {
  RunResult out;
  out.request_id = request.id;
  out.name = request.name;
  out.iteration = iteration;
  if (row < runner.rows.size()) out.data.assign(runner.rows[row].begin(), runner.rows[row].end());
  if (!sent) {
    out.error = sent.error().message();
    out.status = classify(out, out.error);
    return out;
  }
  // Must be read before the next line moves the response away.
  out.attempts = std::max<std::uint32_t>(sent->attempts, 1);
  out.response = std::move(*sent);
  out.status = classify(out, std::nullopt);
  return out;
}

}  // namespace api_test::runner
