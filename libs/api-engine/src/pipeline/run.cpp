// One send through the pipeline: recorder, options, certificates, request-side stages, the send
// itself (transport or protocol clients), response-side stages, and the two exits.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_engine/assemble/connection_options.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/named_certificates.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/pipeline/script.hpp"
#include "send_parts.hpp"
#include "api_engine/timeline.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/runtime.hpp"

namespace api_engine::pipeline {

namespace {

using api_core::error::Error;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using Result = std::expected<Outcome, Error>;

bool is_script_phase(PhaseKind kind) {
  return kind == PhaseKind::pre_request_script || kind == PhaseKind::post_response_script;
}

// What one run keeps beside the context: the trace and whether the secrets that scripts may
// have moved into variables still need reading.
class RunState {
 public:
  RunState(const Pipeline& pipeline, Context& context) : pipeline_(pipeline), context_(context) {}

  // Times one stage as its phase; false when it failed (its error is in `error`).
  bool run_stage(const Stage& stage, bool request_side, std::optional<Error>& error) {
    if (&stage == redact_ && !request_side) read_scope_secrets_once();
    auto span = timeline::begin(stage.phase());
    if (stage.phase() == PhaseKind::stage)
      span.fact(FactKey::name, FactValue::text(std::string(stage.name())));
    auto done = request_side ? stage.before(context_) : stage.after(context_);
    if (is_script_phase(stage.phase())) script_ran_ = true;
    if (!done) {
      span.fail();
      error = std::move(done.error());
      return false;
    }
    span.end();
    note(stage.name());
    return true;
  }

  // A script stage: the script runs on the blocking pool, never on the send's runtime thread,
  // and a cancellation of the send stops it. It always succeeds.
  api_runtime::Future<void> run_script(const RunScript& stage) {
    auto span = timeline::begin(stage.phase());
    auto job = [&stage, input = stage.input(context_)](api_runtime::StopFlag stop) mutable {
      input.stop.push_back(std::move(stop));
      api_script::sandbox::Outcome out = api_script::sandbox::run(stage.script(), input);
      return std::pair(std::move(input), std::move(out));
    };
    auto running = api_runtime::spawn_blocking_stoppable(std::move(job));
    auto ran = co_await std::move(running);
    stage.take_over(context_, ran.first, ran.second);
    script_ran_ = true;
    span.end();
    note(stage.name());
  }

  void note(std::string_view step) {
    if (pipeline_.trace) trace_.emplace_back(step);
  }

  // Every place that redacts calls this first; the secret store is asked at most once per send,
  // and only when a script may have changed the scopes.
  void read_scope_secrets_once() {
    if (!script_ran_ || scope_secrets_read_) return;
    scope_secrets_read_ = true;
    add_scope_secrets(context_);
  }

  void set_redact(const Stage* redact) { redact_ = redact; }
  std::vector<std::string> take_trace() { return std::move(trace_); }

 private:
  const Pipeline& pipeline_;
  Context& context_;
  std::vector<std::string> trace_;
  const Stage* redact_ = nullptr;
  bool script_ran_ = false;
  bool scope_secrets_read_ = false;
};

// The failure exit: every known secret, in every form it leaves the system, is scrubbed from the
// error; a response that will never be returned gives up its spool file.
Error fail(Context& context, RunState& state, Error error) {
  state.read_scope_secrets_once();
  if (context.response) context.response->body.discard_spool();
  return scrub_error(std::move(error), secret_forms(context.secrets));
}

std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> environment_changes(
    const api_script::context::ScopeStore& before, const api_script::context::Scopes& scopes) {
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> changes;
  const auto* after = scopes.store(api_script::context::Scope::environment);
  if (!after) return changes;
  // The store lists names in ascending byte order, which is the order reported.
  for (const auto& [name, value] : *after) {
    const auto* was = before.find(name);
    if (!was || !(*was == value)) changes.emplace_back(name, value);
  }
  return changes;
}

// The context of a send made from what was assembled: its options first, whose failure (left in
// `failed`) ends the send before anything else; the environment as it was before any script, in
// `snapshot`. Made outside the run's coroutine, so that the assembled request it is made from is
// spent on the caller's stack and takes no room in the frame.
Context make_context(const Pipeline& pipeline, assemble::Assembled& assembled, bool capture,
                     const api_core::vars::store::SecretSource& secrets,
                     api_script::context::ScopeStore& snapshot, std::optional<Error>& failed) {
  // The options are made where the context holds them, not moved there.
  Context context(secrets);
  if (auto refused = fill_send_options(context.options, pipeline, assembled, capture)) {
    failed = std::move(*refused);
    return context;
  }
  if (const auto* env = assembled.scopes.store(api_script::context::Scope::environment))
    snapshot = *env;
  context.protocol = std::move(assembled.protocol);
  context.request = std::move(assembled.request);
  context.script_facts = std::move(assembled.script_facts);
  context.started_at = assembled.started_at;
  context.scopes = std::move(assembled.scopes);
  context.cookie_jar = pipeline.cookie_jar;
  context.console = ConsoleCapture(pipeline.script_limits.console_lines,
                                   pipeline.script_limits.console_line_bytes);
  return context;
}

// The transport's send of the context's request, once it is made into the outbound request
// (which happens here, so that it does not take room in the run's frame).
std::expected<api_runtime::Future<std::expected<api_core::http::message::Response, Error>>, Error>
transport_send(const Pipeline& pipeline, Context& context) {
  auto url = outbound_url(context);
  if (!url) return std::unexpected(std::move(url.error()));
  auto body = outbound_body(context);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!pipeline.transport) {
    // The text the transport itself would give for a send it cannot make.
    return std::unexpected(Error(api_core::error::Transport{"no HTTP transport is configured"}));
  }
  return pipeline.transport->send(make_outbound(context, *url, *body));
}

// A request of another protocol, through the protocol clients: the response, and the protocol's
// value, go into the context. A coroutine of its own, so that what it holds takes no room in the
// frame of an HTTP send.
api_runtime::Future<std::optional<Error>> protocol_send(const Pipeline& pipeline, Context& context,
                                                        RunState& state) {
  if (!pipeline.protocols) {
    co_return Error(api_core::error::UnsupportedProtocol{
        std::string(unsupported_protocol_name(*context.protocol))});
  }
  api_core::protocol::ProtocolRequest protocol = *context.protocol;
  transport::ConnectionOptions protocol_options = context.options;
  // Only certificate pins depend on the URL here; the protocol client reports a bad one.
  if (auto url = api_core::url::Url::parse(context.request.url))
    protocol_options.tls.pin_named(*url);
  auto reply = co_await pipeline.protocols->send(context.request, std::move(protocol),
                                                 std::move(protocol_options));
  if (!reply) co_return std::move(reply.error());
  state.note("protocol");
  context.response = std::move(reply->response);
  context.protocol_value = std::move(reply->value);
  if (!context.protocol_value) context.protocol_text = std::move(reply->text);
  co_return std::nullopt;
}

// The successful end of a send: everything it made moves into the outcome, and its timeline,
// scrubbed, onto the response.
Outcome finish(Context& context, RunState& state, const api_script::context::ScopeStore& snapshot,
               timeline::Recorder& recorder, bool own_recorder) {
  Outcome outcome;
  outcome.environment_changes = environment_changes(snapshot, context.scopes);
  outcome.request = std::move(context.request);
  outcome.response = std::move(context.response);
  outcome.results = std::move(context.results);
  outcome.console = std::move(context.console.lines_mut());
  outcome.script_error = std::move(context.script_error);
  outcome.protocol_value = std::move(context.protocol_value);
  outcome.protocol_text = std::move(context.protocol_text);
  outcome.stages_run = state.take_trace();
  if (outcome.response) {
    // Redaction has rendered the capture from these where there were secrets; they are not kept.
    outcome.response->wire_bytes.reset();
    // A recorder of its own is read by nobody after this; a shared one is the caller's to read
    // again, with what it records after.
    api_core::http::timeline::Timeline timeline =
        own_recorder ? recorder.take() : recorder.timeline();
    scrub_timeline(timeline, secret_forms(context.secrets));
    outcome.response->timing.timeline = std::move(timeline);
  }
  outcome.secrets = std::move(context.secrets);
  return outcome;
}

// What a send is made from, worked out from the assembled request when the send is asked for,
// outside any coroutine: the assembled request is spent here, on the caller's stack, and only
// what the send keeps goes into its room. Members in the order `make_context` fills them.
struct Prepared {
  Prepared(const Pipeline& pipeline, assemble::Assembled& assembled,
           const api_core::vars::store::SecretSource& secrets, bool capture)
      : context(make_context(pipeline, assembled, capture, secrets, snapshot, failed)) {
    if (failed) return;
    basic_auth = assembled.auth && std::holds_alternative<auth::Auth::Basic>(assembled.auth->auth);
    const StageLists& lists = send_stages(pipeline, assembled, made);
    if (&lists != &made) shared = &lists;
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  const StageLists& lists() const { return shared ? *shared : made; }

  api_script::context::ScopeStore snapshot;
  std::optional<Error> failed;
  Context context;
  bool basic_auth = false;
  // The lists made for this send, unless it runs lists made once for every send like it.
  StageLists made;
  const StageLists* shared = nullptr;
};

// The room of prepared sends, kept by the thread that lets one go for the next send it starts.
// Moving a prepared send's context and options into the send's frame would cost more than the
// rest of its preparation; in a room of its own only a pointer moves. The room is larger than
// the allocator keeps at hand, and taking it anew for every send would cost what the move did:
// a run's sends, one after another on every runtime thread, take back what their predecessors
// let go.
struct PreparedRoom {
  void* take() { return count > 0 ? kept[--count] : ::operator new(sizeof(Prepared)); }
  void give(void* room) noexcept;

  // As many as the sends a thread has in flight at once in a busy run; beyond it room is freed.
  std::array<void*, 64> kept;
  std::size_t count;
  // Once the thread's end let its rooms go, a send destroyed after (in a later destructor of
  // the thread's, or of the program's on its main thread) frees its own.
  bool ended;
};

// Left with no destructor, so that it stays usable however late in a thread's end a send is
// destroyed; what it keeps is freed by `PreparedRoomEnd`.
thread_local PreparedRoom prepared_room{};

struct PreparedRoomEnd {
  ~PreparedRoomEnd() {
    for (std::size_t i = 0; i < prepared_room.count; ++i) ::operator delete(prepared_room.kept[i]);
    prepared_room.count = 0;
    prepared_room.ended = true;
  }
};
thread_local PreparedRoomEnd prepared_room_end;

void PreparedRoom::give(void* room) noexcept {
  if (ended || count == kept.size()) {
    ::operator delete(room);
    return;
  }
  // Naming it has the thread's end free what is kept then.
  (void)&prepared_room_end;
  kept[count++] = room;
}

struct GiveRoomBack {
  void operator()(Prepared* prepared) const noexcept {
    prepared->~Prepared();
    prepared_room.give(prepared);
  }
};
using PreparedSend = std::unique_ptr<Prepared, GiveRoomBack>;

PreparedSend prepare(const Pipeline& pipeline, assemble::Assembled& assembled,
                     const api_core::vars::store::SecretSource& secrets, bool capture) {
  void* room = prepared_room.take();
  try {
    return PreparedSend(new (room) Prepared(pipeline, assembled, secrets, capture));
  } catch (...) {
    prepared_room.give(room);
    throw;
  }
}

// One send. Started without a recorder, it takes the calling task's when it starts (not when
// the awaitable is made: a body may be made on one thread and run as a task with a recorder
// bound): a lending one for itself while no other send holds it, any other to record on beside
// its caller. Otherwise it makes its own and runs again, as a body, in a scope where that one is
// current. The send's whole state is this one frame and its prepared room on the paths a run
// takes.
api_runtime::Future<Result> send(const Pipeline& pipeline, PreparedSend prepared,
                                 std::shared_ptr<timeline::Recorder> recorder, bool own_recorder) {
  if (prepared->failed) co_return std::unexpected(std::move(*prepared->failed));
  timeline::Recorder* lent = nullptr;
  if (!recorder) {
    std::shared_ptr<timeline::Recorder> current = timeline::CURRENT.get();
    if (current && current->lend()) {
      lent = current.get();
      recorder = std::move(current);
      own_recorder = true;
    } else if (current && !current->lends()) {
      recorder = std::move(current);
      own_recorder = false;
    } else {
      auto own = std::make_shared<timeline::Recorder>();
      auto locals = timeline::CURRENT.bind(own);
      auto body = send(pipeline, std::move(prepared), std::move(own), true);
      auto scoping = api_runtime::scoped(std::move(locals), std::move(body));
      co_return co_await std::move(scoping);
    }
  }
  // A lent recorder is given back however the send ends, cancelled or failed.
  struct GiveBack {
    timeline::Recorder* recorder;
    ~GiveBack() {
      if (recorder) recorder->give_back();
    }
  } give_back{lent};

  Context& context = prepared->context;
  const StageLists& lists = prepared->lists();
  RunState state(pipeline, context);
  state.set_redact(lists.response.empty() ? nullptr : lists.response.back().get());
  std::optional<Error> error;

  for (const SharedStage& stage : lists.request) {
    // Only a script stage is timed as a script phase; the cast is asked of no other.
    if (const auto* script = stage->phase() == PhaseKind::pre_request_script
                                 ? dynamic_cast<const RunScript*>(stage.get())
                                 : nullptr) {
      auto running = state.run_script(*script);
      co_await std::move(running);
      continue;
    }
    // A blank URL that the protocol fills (a SOAP request's WSDL address) is filled before the
    // credentials are made, so they are made for the host that receives them.
    if (stage->phase() == PhaseKind::auth && context.protocol && pipeline.protocols &&
        api_core::text::trim_white_space(context.request.url).empty()) {
      auto asking = pipeline.protocols->address(*context.protocol, context.options);
      auto address = co_await std::move(asking);
      if (!address) co_return std::unexpected(fail(context, state, std::move(address.error())));
      if (*address) context.request.url = std::move(**address);
    }
    if (!state.run_stage(*stage, true, error))
      co_return std::unexpected(fail(context, state, std::move(*error)));
  }
  if (prepared->basic_auth) note_basic_credential(context);

  if (context.protocol) {
    auto sending = protocol_send(pipeline, context, state);
    // Awaited apart from the test: g++ 12 has miscompiled a co_await inside a condition.
    std::optional<Error> refused = co_await std::move(sending);
    if (refused) co_return std::unexpected(fail(context, state, std::move(*refused)));
  } else {
    auto sending = transport_send(pipeline, context);
    if (!sending) co_return std::unexpected(fail(context, state, std::move(sending.error())));
    auto response = co_await std::move(*sending);
    if (!response) co_return std::unexpected(fail(context, state, std::move(response.error())));
    state.note("transport");
    context.response = std::move(*response);
  }

  for (const SharedStage& stage : lists.response) {
    if (const auto* script = stage->phase() == PhaseKind::post_response_script
                                 ? dynamic_cast<const RunScript*>(stage.get())
                                 : nullptr) {
      auto running = state.run_script(*script);
      co_await std::move(running);
      continue;
    }
    if (!state.run_stage(*stage, false, error))
      co_return std::unexpected(fail(context, state, std::move(*error)));
  }
  // A pipeline whose response list somehow lacks its redact stage still reads them once.
  state.read_scope_secrets_once();
  co_return finish(context, state, prepared->snapshot, *recorder, own_recorder);
}

}  // namespace

api_runtime::Future<Result> Pipeline::run(assemble::Assembled assembled,
                                          const api_core::vars::store::SecretSource& secrets,
                                          bool capture) const {
  return send(*this, prepare(*this, assembled, secrets, capture), nullptr, false);
}

std::optional<nlohmann::json> take_protocol_value(Outcome& outcome) {
  std::optional<nlohmann::json> value = std::move(outcome.protocol_value);
  outcome.protocol_value.reset();
  if (!value && outcome.protocol_text) {
    nlohmann::json read = nlohmann::json::parse(*outcome.protocol_text, nullptr, false);
    if (!read.is_discarded()) value = std::move(read);
  }
  outcome.protocol_text.reset();
  return value;
}

}  // namespace api_engine::pipeline
