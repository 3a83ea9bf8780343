/*
 * Runs a user script as one pipeline stage, on the request side or the response side. The send is
 * copied into a script context, the sandbox runs the script on that copy, and the copy's scopes
 * and request then replace the send's own. The pipeline's coroutine calls the input and take-over
 * steps itself, with the sandbox run on the blocking pool between them; `before` and `after` do
 * the same three steps on the calling thread. A script's failure is kept as data in the context
 * and doesn't end the send.
 */
#include "api_engine/pipeline/script.hpp"

#include <chrono>
#include <utility>

#include "api_engine/pipeline/redact.hpp"
#include "api_engine/timeline.hpp"
#include "api_script/sandbox.hpp"

namespace api_engine::pipeline {

using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

RunScript::RunScript(std::string script, ScriptLimits limits, bool pre_request,
                     std::optional<api_core::http::timeline::ScriptLevel> level,
                     std::shared_ptr<std::atomic<bool>> interrupt,
                     std::shared_ptr<api_script::sender::SendRequest> sender)
    : script_(std::move(script)),
      limits_(limits),
      pre_request_(pre_request),
      level_(level),
      interrupt_(std::move(interrupt)),
      sender_(std::move(sender)) {}

std::string_view RunScript::name() const {
  return pre_request_ ? "pre-request-script" : "post-response-script";
}

PhaseKind RunScript::phase() const {
  return pre_request_ ? PhaseKind::pre_request_script : PhaseKind::post_response_script;
}

// Does nothing for a post-response script, as `after` does nothing for a pre-request one, so a
// stage placed in the wrong list is a successful no-op.
std::expected<void, api_core::error::Error> RunScript::before(Context& context) const {
  if (pre_request_) run(context);
  return {};
}

std::expected<void, api_core::error::Error> RunScript::after(Context& context) const {
  if (!pre_request_) run(context);
  return {};
}

// A pre-request script ignores the listed events. Otherwise the first one names the event: none
// gives "test", and {"a", "b"} gives "a".
std::string script_event_name(const ScriptFacts& facts, bool pre_request) {
  if (pre_request) return "prerequest";
  return facts.events.empty() ? std::string("test") : facts.events.front();
}

api_script::context::ScriptContext RunScript::input(const Context& context) const {
  api_script::context::ScriptContext input;
  input.limits.memory = limits_.memory_bytes;
  input.limits.console_lines = limits_.console_lines;
  input.limits.console_line_bytes = limits_.console_line_bytes;
  input.limits.send_nesting = limits_.nesting;
  // The two parts add up: 2 secs and 500000000 nanos allow 2.5 seconds.
  input.limits.time = std::chrono::seconds(limits_.time_limit.secs) + std::chrono::nanoseconds(limits_.time_limit.nanos);
  input.console.max_lines = limits_.console_lines;
  input.console.max_line_bytes = limits_.console_line_bytes;
  input.sender = sender_;
  // `run_script` appends the send's own stop flag to this list, so both can be present.
  if (interrupt_) input.stop.push_back(interrupt_);

  const ScriptFacts& facts = context.script_facts;
  input.event_name = script_event_name(facts, pre_request_);
  input.request_name = facts.request_name;
  if (!facts.request_id.empty()) input.request_id = facts.request_id;
  input.iteration_name = facts.iteration_name;
  input.iteration_index = facts.iteration_index;
  input.iteration_count = facts.iteration_count;
  input.execution_request_name = facts.request_name;
  input.execution_request_id = input.request_id;

  input.request = context.request;
  if (!pre_request_ && !context.secrets.empty()) {
    // Resolution has put the send's secrets into the request by now; the script sees them as the
    // outcome will show them.
    const auto forms = secret_forms(context.secrets);
    // Only the copy is scrubbed here, but `take_over` moves it back, so `context.request` holds
    // the scrubbed form from then on.
    auto& request = *input.request;
    request.url = scrub(request.url, forms);
    request.headers = scrub_headers(request.headers, forms);
    scrub_body(request.body, forms);
  }
  if (context.response) input.response = context.response.to_optional();
  // A parsed value wins over raw text; either way the script receives text.
  if (context.protocol_value) input.protocol = context.protocol_value->dump();
  else if (context.protocol_text) input.protocol = *context.protocol_text;
  input.scopes = context.scopes;
  return input;
}

void RunScript::run(Context& context) const {
  api_script::context::ScriptContext in = input(context);
  const api_script::sandbox::Outcome out = api_script::sandbox::run(script_, in);
  take_over(context, in, out);
}

void RunScript::take_over(Context& context, api_script::context::ScriptContext& input,
                          const api_script::sandbox::Outcome& out) const {
  if (level_) timeline::fact(FactKey::level, FactValue::level(*level_));
  if (!out.results.empty()) timeline::fact(FactKey::tests, FactValue::count(out.results.size()));
  // Replaced whole, not merged: a scope change made in the context after `input` copied it would
  // be lost.
  context.scopes = std::move(input.scopes);
  if (input.request) context.request = std::move(*input.request);
  for (const auto& line : out.lines) context.console.push(line);
  context.results.insert(context.results.end(), out.results.begin(), out.results.end());
  // The first failing script's error stays; later ones don't overwrite it.
  if (out.error && !context.script_error) context.script_error = *out.error;
}

}  // namespace api_engine::pipeline
