// Starting and cancelling a performance run: perf_start selects the requests as a collection run
// does, checks the load and the thresholds, reads the data set, stores the row as running,
// registers the run and hands a plan to the run task; the task drives the engine, stores the end
// and publishes it; perf_cancel raises the run's flag and waits for its final status.
//
// Why the end goes in this order: the row is written before the run leaves the registry, and the
// status cell is filled last, so whoever sees the run gone or the cell set reads the final row.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/this_coro.hpp>

#include "../runs/commands.hpp"
#include "../send/steps.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/clock.hpp"
#include "api_app/store/perf.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "checks.hpp"
#include "commands.hpp"

namespace api_app::commands::perf {

void Perfs::insert(api_core::uuid::Uuid id, Live live) const {
  const std::lock_guard hold(lock_);
  live_.insert_or_assign(id, std::move(live));
}

void Perfs::remove(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  live_.erase(id);
}

bool Perfs::add_bucket(api_core::uuid::Uuid id, const api_core::run::TimelineBucket& bucket,
                       const LatencyStats& total) const {
  const std::lock_guard hold(lock_);
  auto found = live_.find(id);
  if (found == live_.end()) return false;
  found->second.report.timeline.push_back(bucket);
  found->second.report.total = total;
  return true;
}

std::optional<Live> Perfs::find(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  auto found = live_.find(id);
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

void Relay::bucket(const api_core::run::TimelineBucket& bucket, const LatencyStats& total) {
  (void)perfs_->add_bucket(id_, bucket, total);
  (void)perfs_->publish(PerfEvent{id_, BucketReady{bucket, total}});
}

namespace {

using api_core::run::RunStatus;
using api_core::uuid::Uuid;
using error::CommandError;
using error::CommandErrorKind;

CommandError refused(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

bool usable(double value) { return std::isfinite(value) && value >= 0; }

std::uint64_t millis_of(const api_core::time::Duration& d) { return d.secs * 1000 + d.nanos / 1'000'000; }

api_core::time::Duration from_millis(std::uint64_t ms) {
  return api_core::time::Duration{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000};
}

api_core::time::OffsetDateTime now(const App& app) {
  return app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
}

// What the run task takes over from perf_start.
struct PerfInputs {
  explicit PerfInputs(App a) : app(std::move(a)) {}
  App app;
  std::optional<store::WorkspaceGuard> hold;
  Uuid id;
  std::shared_ptr<const api_test::perf::Plan> plan;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<StatusCell> status;
  // The row as perf_start wrote it: the "finished" event's summary when the store can't give it.
  store::perf::PerfSummary summary;
};

// However the run task ends, a waiting perf_cancel wakes: with no status when the task was
// stopped before it set one.
struct Settle {
  std::shared_ptr<StatusCell> status;
  ~Settle() { (void)status->cell.set(std::nullopt); }
};

api_runtime::Future<void> perf_task(std::shared_ptr<PerfInputs> in) {
  const Settle settle{in->status};
  Relay relay(in->app.perfs, in->id);
  auto running = api_test::perf::run(in->plan, relay, in->cancel);
  api_test::perf::Ended ended = co_await std::move(running);
  std::optional<std::string> report;
  bool encoded = true;
  if (ended.report) {
    auto text = api_core::json::to_compact(*ended.report);
    if (text)
      report = std::move(*text);
    else
      encoded = false;
  }
  // A report that can't be encoded, or a final write the store refuses, ends the run errored
  // with the reason, rather than leaving a row that stays running.
  std::optional<std::string> refused;
  const auto finished_at = now(in->app);
  if (encoded) {
    auto finishing = store::perf::finish_perf_run(in->app.store, in->id, ended.status,
                                                  finished_at, std::move(report));
    auto finished = co_await std::move(finishing);
    if (!finished) refused = finished.error().message();
  } else {
    refused = "The performance report could not be encoded.";
    auto finishing = store::perf::finish_perf_run(in->app.store, in->id, RunStatus::errored,
                                                  finished_at, std::nullopt);
    (void)co_await std::move(finishing);
  }
  if (refused) ended.status = RunStatus::errored;
  auto keeping = send::keep_cookies(in->app);
  co_await std::move(keeping);
  in->app.perfs->remove(in->id);
  auto reading = store::perf::perf_run(in->app.store, in->id);
  auto read = co_await std::move(reading);
  std::optional<store::perf::PerfSummary> summary;
  if (read && *read) {
    summary = std::move((*read)->summary);
  } else if (refused) {
    summary = in->summary;
    summary->finished_at = finished_at;
  }
  if (summary && refused) {
    summary->status = RunStatus::errored;
    summary->error = refused;
  }
  if (summary) (void)in->app.perfs->publish(PerfEvent{in->id, PerfFinished{std::move(*summary)}});
  (void)in->status->cell.set(ended.status);
  in->hold.reset();
}

}  // namespace

std::optional<CommandError> refusal(const StartArgs& args, const std::vector<Uuid>& selected) {
  if (args.virtual_users < 1 || args.virtual_users > kMaxVirtualUsers)
    return refused(
        fmt::format("A performance run has from 1 to {} virtual users.", kMaxVirtualUsers));
  if (args.duration_ms < kShortestRunMs || args.duration_ms > kLongestRunMs)
    return refused("A performance run lasts from 1 second to 1 hour.");
  if (args.ramp_up_ms > args.duration_ms)
    return refused("The ramp-up can't be longer than the run.");
  std::set<api_core::run::ThresholdMetric> metrics;
  for (const Threshold& t : args.thresholds) {
    if (!usable(t.value)) return refused("A threshold needs a number of 0 or more.");
    if (!metrics.insert(t.metric).second) return refused("A measure can have only one threshold.");
  }
  std::set<std::pair<Uuid, api_core::run::ThresholdMetric>> pairs;
  for (const RequestThreshold& t : args.request_thresholds) {
    if (!usable(t.value)) return refused("A threshold needs a number of 0 or more.");
    if (std::find(selected.begin(), selected.end(), t.request_id) == selected.end())
      return refused("A request threshold names a request the run does not send.");
    if (!pairs.insert({t.request_id, t.metric}).second)
      return refused("A request can have only one threshold for a measure.");
  }
  if (args.data_file && args.data) return refused("A run takes a data file or its text, not both.");
  return std::nullopt;
}

}  // namespace api_app::commands::perf

namespace api_app::commands::bodies {

using error::CommandError;

Body perf_start(const App& app, perf::StartArgs args) {
  auto holding = app.store.hold_workspace();
  store::WorkspaceGuard hold = co_await std::move(holding);

  auto selecting =
      runs::select_requests(app, args.collection_id, args.folder_id, args.request_ids);
  auto selection = co_await std::move(selecting);
  if (!selection) co_return std::unexpected(std::move(selection.error()));
  if (auto refused = perf::refusal(args, selection->ids)) co_return std::unexpected(*refused);

  auto reading = runs::read_rows(std::move(args.data_file), std::move(args.data));
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  runs::Rows rows = std::move(*read);

  auto preparing = runs::prepare_context(app, *selection, args.environment_id);
  auto context = co_await std::move(preparing);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto fetching = secret_connections::fetch(app, {context->variables, context->globals});
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));

  perf::PerfSummary summary;
  summary.id = api_core::uuid::Uuid::new_v4();
  summary.collection_id = args.collection_id;
  summary.folder_id = selection->folder_id;
  summary.name = selection->name;
  if (context->environment) summary.environment_name = context->environment->name;
  summary.started_at = perf::now(app);
  summary.virtual_users = args.virtual_users;
  summary.ramp_up_ms = args.ramp_up_ms;
  summary.duration_ms = args.duration_ms;
  summary.thresholds = args.thresholds;
  auto answer = perf::summary_answer(summary);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto inserting = store::perf::insert_perf_run(app.store, summary);
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(CommandError::from_store(inserted.error()));

  auto plan = std::make_shared<api_test::perf::Plan>();
  plan->collection = std::move(selection->collection);
  plan->rows = std::move(rows);
  plan->variables = std::move(context->variables);
  plan->environment_name = summary.environment_name;
  plan->id = summary.id;
  plan->globals = std::move(context->globals);
  plan->selection = std::move(selection->ids);
  plan->secrets = references->fetched;
  plan->pipeline = app.pipeline.get();
  plan->load.users = args.virtual_users;
  plan->load.ramp_up = perf::from_millis(args.ramp_up_ms);
  plan->load.duration = perf::from_millis(args.duration_ms);
  plan->thresholds = args.thresholds;
  for (const perf::RequestThreshold& t : args.request_thresholds)
    plan->request_thresholds.push_back({t.request_id, {t.metric, t.value}});

  auto inputs = std::make_shared<perf::PerfInputs>(app.clone_shallow());
  inputs->hold.emplace(std::move(hold));
  inputs->id = summary.id;
  inputs->plan = std::move(plan);
  inputs->cancel = std::make_shared<std::atomic<bool>>(false);
  inputs->status = std::make_shared<perf::StatusCell>();
  inputs->summary = summary;
  perf::Live live;
  live.report.virtual_users = summary.virtual_users;
  live.report.ramp_up_ms = perf::millis_of(inputs->plan->load.ramp_up);
  live.report.duration_ms = perf::millis_of(inputs->plan->load.duration);
  live.cancel = inputs->cancel;
  live.status = inputs->status;
  app.perfs->insert(summary.id, std::move(live));

  // The run goes on past this command, on the clock the command runs on; each virtual user
  // installs its own kept connection.
  auto executor = co_await boost::asio::this_coro::executor;
  (void)api_runtime::spawn(api_runtime::base_executor(executor), perf::perf_task(std::move(inputs)),
                           api_runtime::current_locals());
  co_return ordered_answer(*answer);
}

Body perf_cancel(const App& app, perf::IdArgs args) {
  std::optional<perf::Live> live = app.perfs->find(args.id);
  if (!live) co_return nlohmann::json(false);
  live->cancel->store(true, std::memory_order_release);
  auto waiting = live->status->cell.wait();
  const std::optional<api_core::run::RunStatus> status = co_await std::move(waiting);
  co_return nlohmann::json(status == api_core::run::RunStatus::cancelled);
}

}  // namespace api_app::commands::bodies
