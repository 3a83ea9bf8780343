// Starting and cancelling a flow run: flow_run checks the flow, gathers its variables, writes the
// run's row and hands everything to the run task; the run task drives the flow engine on one
// side and stores and publishes its trace entries on the other; cancel stops a live run and
// waits for its final status.
//
// Why the task has two sides: the engine never waits on the store. Every trace entry goes over
// an unbounded channel to the storing side, which masks it, writes its row, keeps the cookie jar
// and publishes the step event in the order the engine reported them, so a slow disk never
// spaces the steps out and the events still come in step order.

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "../runs/commands.hpp"
#include "../send/steps.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/idle.hpp"
#include "api_app/secrets.hpp"
#include "api_app/commands/secret_connections.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/flows.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"
#include "api_runtime/watch.hpp"
#include "api_test/flow.hpp"
#include "api_test/runner.hpp"
#include "commands.hpp"

namespace api_app::commands::flows {

struct Abort {
  std::atomic<bool> aborted{false};
  api_runtime::Notify wake;
};

struct FinalStatus {
  api_runtime::SetOnce<api_core::run::RunStatus> cell;
};

bool Flows::insert(api_core::uuid::Uuid id, Live live) const {
  const std::lock_guard hold(lock_);
  if (closed_.contains(live.flow_id)) return false;
  live_.insert_or_assign(id, std::move(live));
  return true;
}

void Flows::remove(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  live_.erase(id);
}

std::optional<Live> Flows::find(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  auto found = live_.find(id);
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

Flows::Closed Flows::close_flow(api_core::uuid::Uuid flow_id) const {
  const std::lock_guard hold(lock_);
  Closed out;
  out.was_open = closed_.insert(flow_id).second;
  for (const auto& [id, live] : live_)
    if (live.flow_id == flow_id) out.live.push_back(id);
  return out;
}

void Flows::reopen_flow(api_core::uuid::Uuid flow_id) const {
  const std::lock_guard hold(lock_);
  closed_.erase(flow_id);
}

namespace {

using api_core::run::RunResult;
using api_core::run::RunStatus;
using api_core::uuid::Uuid;
using api_core::vars::value::VariableValue;
using Entry = api_test::flow::Traced;
using error::CommandError;
using error::CommandErrorKind;

// The engine's trace sink: queues and returns, never waits. An entry for a storing side that is
// gone is dropped, and so is every entry once the run is aborted: the step under way then is not
// finished, whatever the engine makes of its interrupted request.
class Reporter final : public api_test::flow::Trace {
 public:
  Reporter(api_runtime::Sender<Entry> sender, std::shared_ptr<const Abort> abort)
      : sender_(std::move(sender)), abort_(std::move(abort)) {}
  void traced(Entry entry) override {
    if (abort_->aborted.load()) return;
    (void)sender_.try_send(std::move(entry));
  }
  void close() const { sender_.close(); }

 private:
  api_runtime::Sender<Entry> sender_;
  std::shared_ptr<const Abort> abort_;
};

// Everything the run task needs, fixed when flow_run hands it over.
struct FlowRunInputs {
  explicit FlowRunInputs(App a) : app(std::move(a)) {}
  App app;
  std::optional<store::WorkspaceGuard> hold;
  Uuid run_id;
  api_test::flow::Flow flow;
  std::optional<std::string> environment_name;
  std::vector<std::pair<std::string, VariableValue>> variables;
  std::vector<std::pair<std::string, VariableValue>> globals;
  // Every secret value of the workspace: no stored entry or event holds one.
  std::vector<std::string> secrets;
  // The values the flow's secret references gave, in front of the secret store.
  std::shared_ptr<const api_core::vars::store::SecretSource> source;
  std::shared_ptr<Abort> abort;
  std::shared_ptr<FinalStatus> status;
  // The row as flow_run wrote it: the "finished" event's summary when the store can't give it.
  store::flows::FlowRunSummary summary;
};

RunStatus outcome_of(const api_test::flow::RunState& state) {
  if (state.failed) return RunStatus::failed;
  bool errored = false;
  bool all_passed = true;
  for (const RunResult& r : state.results) {
    all_passed &= r.status == RunStatus::passed;
    errored |= r.status == RunStatus::errored;
  }
  if (all_passed) return RunStatus::passed;
  return errored ? RunStatus::errored : RunStatus::failed;
}

// The engine side. An abort ends it at once, abandoning the request or delay under way.
api_runtime::Future<RunStatus> drive(const FlowRunInputs& in, std::shared_ptr<Reporter> reporter) {
  using namespace boost::asio::experimental::awaitable_operators;
  api_test::runner::Runner runner;
  runner.globals = in.globals;
  runner.pipeline = in.app.pipeline.get();
  // The abort flag is the runner's cancel flag: no step starts once it is set.
  runner.cancel = std::shared_ptr<std::atomic<bool>>(in.abort, &in.abort->aborted);
  api_test::runner::RunEnvironment environment;
  environment.variables = in.variables;
  environment.name = in.environment_name;
  environment.id = in.run_id;
  environment.secrets = in.source ? in.source : in.app.secrets;
  api_test::flow::RunState state;
  state.trace = reporter;
  state.variables = in.flow.variables;

  bool aborted = in.abort->aborted.load();
  if (!aborted) {
    auto running = api_test::flow::run_steps(in.flow.steps, state, runner, environment, 0, 0);
    auto waking = in.abort->wake.notified();
    auto racing = std::move(running) || std::move(waking);
    auto raced = co_await std::move(racing);
    aborted = raced.index() == 1 || in.abort->aborted.load();
  }
  reporter->close();
  co_return aborted ? RunStatus::cancelled : outcome_of(state);
}

// The storing side: each entry in arrival order, until the engine side closes the channel. A row
// the store refuses ends the run: the engine side is stopped and the store's text comes back for
// the end step, which marks the run errored with it.
api_runtime::Future<std::optional<std::string>> drain(const FlowRunInputs& in,
                                                      api_runtime::Receiver<Entry> inbox) {
  std::uint64_t position = 0;
  for (;;) {
    auto receiving = inbox.receive();
    std::optional<Entry> got = co_await std::move(receiving);
    if (!got) break;
    Entry entry = masked(std::move(*got), in.secrets);
    auto document = api_core::json::to_compact(entry);
    if (document) {
      auto inserting = store::flows::insert_step(
          in.app.store, in.run_id,
          static_cast<std::int64_t>(std::min<std::uint64_t>(
              position, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))),
          passed_of(entry), std::move(*document));
      auto inserted = co_await std::move(inserting);
      if (!inserted) {
        in.abort->aborted.store(true);
        in.abort->wake.notify_one();
        co_return inserted.error().message();
      }
    }
    if (std::holds_alternative<api_test::flow::traced::Request>(entry)) {
      auto keeping = send::keep_cookies(in.app);
      co_await std::move(keeping);
    }
    in.app.flows->publish(FlowEvent{in.run_id, StepFinished{step_view(position, entry)}});
    ++position;
  }
  co_return std::nullopt;
}

api_core::time::OffsetDateTime run_clock_now(const App& app) {
  return app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
}

api_runtime::Future<void> flow_run_task(std::shared_ptr<FlowRunInputs> in) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [sender, receiver] = api_runtime::unbounded_channel<Entry>();
  auto reporter = std::make_shared<Reporter>(std::move(sender), in->abort);
  auto driving = drive(*in, std::move(reporter));
  auto draining = drain(*in, std::move(receiver));
  auto joined = std::move(driving) && std::move(draining);
  auto [driven, refused] = co_await std::move(joined);
  RunStatus status = refused ? RunStatus::errored : driven;

  const auto finished_at = run_clock_now(in->app);
  // With the store's text when it refused a step: the row says why after a restart too. An end
  // the store refuses now is kept by it and written once it takes writes again.
  auto finishing = store::flows::finish_run(in->app.store, in->run_id, status, finished_at, refused);
  auto finished = co_await std::move(finishing);
  if (!finished && !refused) {
    refused = finished.error().message();
    status = RunStatus::errored;
  }
  auto keeping = send::keep_cookies(in->app);
  co_await std::move(keeping);
  in->app.flows->remove(in->run_id);
  auto reading = store::flows::run(in->app.store, in->run_id);
  auto read = co_await std::move(reading);
  std::optional<store::flows::FlowRunSummary> summary;
  if (read && *read) {
    summary = std::move(**read);
  } else if (refused) {
    summary = in->summary;
    summary->finished_at = finished_at;
  }
  if (summary && refused) {
    summary->status = RunStatus::errored;
    summary->error = refused;
  }
  if (summary) in->app.flows->publish(FlowEvent{in->run_id, FlowFinished{std::move(*summary)}});
  // Last: whoever waits on the status finds the run gone from the registry and its finished
  // event sent.
  in->status->cell.set(status);
  in->hold.reset();
}

// Every request step's settings laid over the user's defaults: what the step sets wins.
void with_preferences(std::vector<api_test::flow::Step>& steps,
                      const api_core::model::settings::RequestSettings& defaults) {
  for (api_test::flow::Step& step : steps) {
    if (auto* request = std::get_if<api_test::flow::RequestStep>(&step)) {
      request->node.settings =
          api_core::model::settings::TransportConfig(request->node.settings.lay_over(defaults));
    } else if (auto* branch = std::get_if<api_test::flow::IfStep>(&step)) {
      with_preferences(branch->then, defaults);
      with_preferences(branch->otherwise, defaults);
    } else if (auto* loop = std::get_if<api_test::flow::ForEachStep>(&step)) {
      with_preferences(loop->steps, defaults);
    }
  }
}

}  // namespace

api_runtime::Future<bool> cancel(const App& app, api_core::uuid::Uuid run_id) {
  std::optional<Live> live = app.flows->find(run_id);
  if (!live) co_return false;
  live->abort->aborted.store(true);
  live->abort->wake.notify_one();
  auto waiting = live->status->cell.wait();
  const RunStatus status = co_await std::move(waiting);
  co_return status == RunStatus::cancelled;
}

}  // namespace api_app::commands::flows

namespace api_app::commands::bodies {

using api_core::uuid::Uuid;
using error::CommandError;

Body flow_run(const App& app, flows::RunArgs args) {
  auto holding = app.store.hold_workspace();
  store::WorkspaceGuard hold = co_await std::move(holding);

  auto reading = store::flows::flow(app.store, args.id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The flow"));
  api_test::flow::Flow flow = std::move(**stored);
  if (auto runnable = api_test::flow::check_runnable(flow); !runnable)
    co_return std::unexpected(CommandError(error::CommandErrorKind::invalid, runnable.error()));

  auto inputs = std::make_shared<flows::FlowRunInputs>(app.clone_shallow());
  std::optional<Uuid> environment_id;
  if (args.environment_id) {
    auto loading = storage::environment(app.storage, *args.environment_id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(CommandError::from_store(loaded.error()));
    if (!*loaded) co_return std::unexpected(collections::not_found("The environment"));
    inputs->environment_name = (*loaded)->name;
    inputs->variables = send::variable_list(**loaded);
    environment_id = (*loaded)->id;
  }
  auto reading_globals = environments::globals(app);
  auto globals = co_await std::move(reading_globals);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  // The globals environment chosen as the run's environment is not layered twice.
  if (environment_id != globals->id) inputs->globals = send::variable_list(*globals);
  auto gathering = runs::secret_values(app, std::nullopt);
  auto secrets = co_await std::move(gathering);
  if (!secrets) co_return std::unexpected(std::move(secrets.error()));
  inputs->secrets = std::move(*secrets);
  auto fetching = secret_connections::fetch(app, {inputs->variables, inputs->globals});
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));
  for (std::string& value : references->values()) inputs->secrets.push_back(std::move(value));
  inputs->source = references->fetched;
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  flows::with_preferences(flow.steps, prepared->requests);

  flows::FlowSummary summary;
  summary.id = Uuid::new_v4();
  summary.flow_id = flow.id;
  summary.name = flow.name;
  summary.environment_name = inputs->environment_name;
  summary.started_at = flows::run_clock_now(app);
  auto inserting = store::flows::insert_run(app.store, summary);
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(CommandError::from_store(inserted.error()));

  inputs->hold.emplace(std::move(hold));
  inputs->summary = summary;
  inputs->run_id = summary.id;
  inputs->flow = std::move(flow);
  inputs->abort = std::make_shared<flows::Abort>();
  inputs->status = std::make_shared<flows::FinalStatus>();
  // A flow being deleted takes no new run; its delete removes the row just written.
  if (!app.flows->insert(summary.id, flows::Live{inputs->abort, inputs->status, summary.flow_id}))
    co_return std::unexpected(collections::not_found("The flow"));

  std::shared_ptr<api_engine::transport::tcp::KeptSlot> slot = app.idle;
  api_runtime::LocalsPtr locals = api_runtime::Locals::with(
      api_runtime::current_locals(), &api_engine::transport::tcp::KEPT, std::move(slot));
  auto executor = co_await boost::asio::this_coro::executor;
  (void)api_runtime::spawn(api_runtime::base_executor(executor),
                           flows::flow_run_task(std::move(inputs)), std::move(locals));
  co_return flows::summary_json(summary);
}

Body flow_cancel(const App& app, flows::IdArgs args) {
  auto cancelling = flows::cancel(app, args.id);
  const bool cancelled = co_await std::move(cancelling);
  co_return nlohmann::json(cancelled);
}

}  // namespace api_app::commands::bodies
