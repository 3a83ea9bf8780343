#pragma once
// "pre-request-script" and "post-response-script": one stage per script of a send. A script sees
// the send's variable scopes, the request as it stands, the response (after it arrived), the
// protocol value and the run facts; it may change the scopes and the request, write console
// lines and record tests. A script never fails the send: its error is kept (the first of a send
// only) and the run goes on.
//
// Post-response scripts get the request with the send's secret values already replaced as
// redaction writes them, so a script cannot read or log a secret through `pm.request`. The
// secret values that scripts moved into variables are read once per send by the run, after the
// last script stage (see `add_scope_secrets`), not here.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/http/timeline.hpp"
#include "api_engine/pipeline.hpp"
#include "api_script/sandbox.hpp"

namespace api_engine::pipeline {

class RunScript final : public Stage {
 public:
  RunScript(std::string script, ScriptLimits limits, bool pre_request,
            std::optional<api_core::http::timeline::ScriptLevel> level,
            std::shared_ptr<std::atomic<bool>> interrupt = nullptr,
            std::shared_ptr<api_script::sender::SendRequest> sender = nullptr);

  std::string_view name() const override;
  api_core::http::timeline::PhaseKind phase() const override;
  std::expected<void, api_core::error::Error> before(Context& context) const override;
  std::expected<void, api_core::error::Error> after(Context& context) const override;

  // The slots above run the script on the calling thread. A send's run does it in three steps
  // instead, so that the script runs on the blocking pool while the send's task waits: the input
  // (on the task), the run (anywhere), and taking over what it produced (on the task again, where
  // the timeline is).
  api_script::context::ScriptContext input(const Context& context) const;
  const std::string& script() const { return script_; }
  void take_over(Context& context, api_script::context::ScriptContext& input,
                 const api_script::sandbox::Outcome& out) const;

 private:
  void run(Context& context) const;

  std::string script_;
  ScriptLimits limits_;
  bool pre_request_;
  std::optional<api_core::http::timeline::ScriptLevel> level_;
  std::shared_ptr<std::atomic<bool>> interrupt_;
  std::shared_ptr<api_script::sender::SendRequest> sender_;
};

// The event name a script reads: "prerequest" before the send, else the first event text the
// caller handed in ("test" when it handed none).
std::string script_event_name(const ScriptFacts& facts, bool pre_request);

}  // namespace api_engine::pipeline
