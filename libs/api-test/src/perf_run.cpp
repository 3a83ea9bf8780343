// The driving half of a performance run: the plan's runners and scopes, the virtual users and
// the run task that starts them, closes the buckets, watches the flags and ends the run.

#include <algorithm>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "api_engine/pipeline/fixed.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/lanes.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/task_local.hpp"
#include "api_runtime/time.hpp"
#include "api_test/perf.hpp"

namespace api_test::perf {

namespace {

using Clock = std::chrono::steady_clock;

// How often the run task looks at the flags and at its users.
constexpr std::chrono::milliseconds kFlagPoll{20};
// The shortest bucket a run closes.
constexpr std::chrono::milliseconds kShortestBucket{100};

Clock::duration span_of(const Duration& d) {
  const auto most = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max());
  if (d.secs >= static_cast<std::uint64_t>(most.count())) return Clock::duration::max() / 2;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(d.secs) +
                                                     std::chrono::nanoseconds(d.nanos));
}

Duration duration_of(Clock::duration d) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return Duration::from_nanos(nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos));
}

bool flagged(const std::shared_ptr<std::atomic<bool>>& flag) {
  return flag && flag->load(std::memory_order_acquire);
}

// A run's lanes, let go of on the blocking pool: their threads are joined once what the users
// left behind has ended there (the last of their frames, a name lookup that outlived its
// request), and neither the run's report nor a runtime thread waits for that. The runtime waits
// for it before it ends, as it waits for a lookup of its own. Off a runtime thread (a run torn
// down with its runtime) they are let go of at once.
struct LanesHold {
  std::unique_ptr<api_runtime::Lanes> lanes;
  LanesHold() = default;
  LanesHold(const LanesHold&) = delete;
  LanesHold& operator=(const LanesHold&) = delete;
  ~LanesHold() { release(); }
  void release() {
    if (!lanes) return;
    if (api_runtime::worker_threads() == 0) {
      lanes.reset();
      return;
    }
    api_runtime::BlockingPool::shared().submit(
        [lanes = std::move(lanes), hold = api_runtime::BlockingJobHold()]() mutable {
          lanes.reset();
          hold.release();
        });
  }
};

// Counts a user out however its task ends, aborted included.
struct Leaving {
  std::shared_ptr<Shared> shared;
  ~Leaving() { shared->running.fetch_sub(1, std::memory_order_acq_rel); }
};

}  // namespace

std::uint64_t data_row(std::uint64_t user, std::uint64_t pass, std::uint64_t users,
                       std::uint64_t rows) {
  if (rows == 0) return pass;
  // Modular arithmetic keeps the sum from overflowing however long the run goes.
  return (user % rows + (pass % rows) * (users % rows)) % rows;
}

RunStatus status_of(const Verdict& v) {
  if (v.stopped) return RunStatus::errored;
  if (v.cancelled) return RunStatus::cancelled;
  if (v.samples == 0) return RunStatus::errored;
  if (v.threshold_failed) return RunStatus::failed;
  if (v.any_threshold) return RunStatus::passed;
  return v.failed_samples == 0 ? RunStatus::passed : RunStatus::failed;
}

runner::RunEnvironment Plan::scope() const {
  runner::RunEnvironment out;
  out.variables = variables;
  out.name = environment_name;
  out.id = id;
  out.secrets = secrets;
  return out;
}

std::unique_ptr<runner::Runner> Plan::runner(std::shared_ptr<std::atomic<bool>> stop) const {
  auto out = std::make_unique<runner::Runner>();
  out->rows = rows;
  out->label = label;
  out->selection = selection;
  out->globals = globals;
  out->iterations = 1;
  out->users = 1;
  out->pipeline = pipeline;
  out->cancel = std::move(stop);
  return out;
}

boost::asio::awaitable<void> virtual_user(std::shared_ptr<const Plan> plan,
                                          std::shared_ptr<Shared> shared, std::uint64_t index,
                                          Clock::time_point start, Clock::time_point end) {
  Leaving leaving{shared};
  auto sleeping = api_runtime::sleep_until(start);
  co_await std::move(sleeping);
  const std::shared_ptr<api_runtime::Clock> clock = api_runtime::clock();
  std::unique_ptr<runner::Runner> runner = plan->runner(shared->stop);
  const runner::RunEnvironment scope = plan->scope();
  auto selected = runner->selected(plan->collection);
  if (!selected || selected->empty()) co_return;
  const std::uint64_t users = plan->load.counted_users();
  const std::uint64_t rows = plan->rows.size();
  auto over = [&] {
    return clock->now() >= end || flagged(shared->stop) || flagged(shared->cancel);
  };
  // A request whose every send is the same is prepared once; the others, and one whose
  // certificate store changed since, go the whole way every time.
  std::vector<std::optional<api_engine::pipeline::FixedSend>> fixed;
  fixed.reserve(selected->size());
  for (const api_core::model::tree::RequestNode* request : *selected)
    fixed.push_back(runner::fixed_send(*runner, plan->collection, *request, scope));
  for (std::uint64_t pass = 0;; ++pass) {
    for (std::size_t position = 0; position < selected->size(); ++position) {
      if (over()) co_return;
      const Clock::time_point sent = clock->now();
      const std::uint64_t row = data_row(index, pass, users, rows);
      const api_core::model::tree::RequestNode& request = *(*selected)[position];
      std::optional<api_engine::pipeline::FixedSend>& prepared = fixed[position];
      const bool stale =
          prepared && !api_engine::pipeline::still_fixed(*plan->pipeline, *prepared);
      RunResult result;
      if (prepared && !stale) {
        // `send_fixed`'s halves around the transport's own send, awaited here: a coroutine of
        // its own between them cost every request a frame of several kilobytes.
        const api_engine::pipeline::Pipeline& pipeline = *plan->pipeline;
        auto start = api_engine::pipeline::start_fixed(pipeline, *prepared);
        if (!start) {
          result = runner::fixed_result(*runner, request, pass, row,
                                        std::unexpected(std::move(start.error())));
        } else {
          auto sending = pipeline.transport->send(std::move(start->outbound));
          auto sent = co_await std::move(sending);
          result = runner::fixed_result(
              *runner, request, pass, row,
              api_engine::pipeline::finish_fixed(pipeline, *prepared, *start, std::move(sent)));
        }
      } else {
        auto sending = runner::run_request(*runner, plan->collection, request, scope, pass, row);
        result = co_await std::move(sending);
      }
      if (stale) prepared = runner::fixed_send(*runner, plan->collection, request, scope);
      // A performance run keeps no bodies.
      if (result.response) result.response->body.discard_spool();
      if (over()) co_return;
      if (result.error && result.error->find(kNoFreePort) != std::string::npos)
        shared->stop->store(true, std::memory_order_release);
      const Duration measured = duration_of(std::max(clock->now() - sent, Clock::duration{}));
      const Duration sample = latency(result, measured);
      const std::lock_guard hold(shared->lock);
      shared->recorder.record(position, sample, result);
    }
  }
}

boost::asio::awaitable<Ended> run(std::shared_ptr<const Plan> plan, Watch& watch,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  std::vector<std::uint64_t>* raw) {
  Ended out;
  // The selection is checked once here: a run whose requests cannot be listed measures nothing.
  std::vector<const api_core::model::tree::RequestNode*> requests;
  {
    std::unique_ptr<runner::Runner> probe = plan->runner(nullptr);
    auto selected = probe->selected(plan->collection);
    if (!selected) co_return out;
    requests = std::move(*selected);
  }
  auto shared = std::make_shared<Shared>(requests.size());
  shared->cancel = cancel;
  shared->recorder.raw = raw;

  const std::shared_ptr<api_runtime::Clock> clock = api_runtime::clock();
  const Load& load = plan->load;
  const Clock::time_point start = clock->now();
  const Clock::duration duration = span_of(load.duration);
  const Clock::time_point deadline = start + duration;
  const Clock::duration bucket = std::max<Clock::duration>(span_of(load.bucket), kShortestBucket);
  const std::uint64_t users = load.counted_users();

  // The users are dealt out over lanes, one thread each, as many as the runtime has threads: on
  // the runtime's shared context a user's completions are run by whichever thread is free, and a
  // request's state then moves between cores at each of them, which cost twice the CPU a request
  // on two cores that it costs on one. The run itself stays on the runtime; on one thread, or off
  // a runtime, the users run beside it.
  auto executor = co_await boost::asio::this_coro::executor;
  const std::size_t threads = api_runtime::worker_threads();
  LanesHold lanes;
  if (threads > 1 && users > 1)
    lanes.lanes = std::make_unique<api_runtime::Lanes>(std::min<std::uint64_t>(threads, users));
  // After the lanes, so that the sets are gone (and their users aborted) before the lanes are.
  std::vector<std::unique_ptr<api_runtime::TaskSet>> sets;
  if (lanes.lanes) {
    for (std::size_t i = 0; i < lanes.lanes->size(); ++i)
      sets.push_back(std::make_unique<api_runtime::TaskSet>(lanes.lanes->executor(i)));
  } else {
    sets.push_back(std::make_unique<api_runtime::TaskSet>(api_runtime::base_executor(executor)));
  }
  shared->running.store(users);
  for (std::uint64_t v = 0; v < users; ++v) {
    // Each user keeps its own idle connection, never one another user is reading from.
    std::shared_ptr<api_engine::transport::tcp::KeptSlot> slot =
        std::make_shared<api_engine::transport::tcp::KeptSlot>();
    api_runtime::LocalsPtr locals = api_runtime::Locals::with(
        api_runtime::current_locals(), &api_engine::transport::tcp::KEPT, std::move(slot));
    // A run shows latencies, never a request's timeline: its sends record none.
    locals = api_runtime::Locals::with(locals, &api_engine::timeline::CURRENT,
                                       api_engine::timeline::Recorder::discarding());
    const Clock::time_point begins = start + span_of(load.start_of(v));
    (void)sets[v % sets.size()]->spawn(virtual_user(plan, shared, v, begins, deadline),
                                       std::move(locals));
  }

  // One loop serves the bucket clock and the flag watch: it wakes at the next tick or after one
  // poll interval, whichever comes first.
  std::uint64_t tick = 1;
  for (;;) {
    const Clock::time_point now = clock->now();
    const Clock::duration next = bucket * static_cast<Clock::rep>(tick);
    if (next < duration && now >= start + next) {
      const std::lock_guard hold(shared->lock);
      auto [closed, total] = shared->recorder.close(load, duration_of(next));
      watch.bucket(closed, total);
      ++tick;
      continue;
    }
    if (now >= deadline || flagged(shared->stop) || flagged(cancel) ||
        shared->running.load(std::memory_order_acquire) == 0)
      break;
    Clock::time_point wake = std::min(now + kFlagPoll, deadline);
    if (next < duration) wake = std::min(wake, start + next);
    auto sleeping = api_runtime::sleep_until(wake);
    co_await std::move(sleeping);
  }
  for (const auto& set : sets) set->abort_all();
  for (const auto& set : sets) {
    auto joining = set->join_all();
    co_await std::move(joining);
  }
  sets.clear();
  lanes.release();

  const Duration ended = duration_of(std::min(clock->now() - start, duration));
  Performance report;
  report.virtual_users = load.users;
  report.ramp_up_ms = load.ramp_up.secs * 1000 + load.ramp_up.nanos / 1'000'000;
  report.duration_ms = load.duration.secs * 1000 + load.duration.nanos / 1'000'000;
  std::vector<LatencyStats> per_request;
  {
    const std::lock_guard hold(shared->lock);
    auto [closed, total] = shared->recorder.close(load, ended);
    watch.bucket(closed, total);
    report.total = total;
    for (const Tally& tally : shared->recorder.per_request) per_request.push_back(tally.stats(ended));
    report.timeline = shared->recorder.timeline;
    report.errors = shared->recorder.error_counts;
  }
  bool failed_threshold = false;
  for (const Threshold& t : plan->thresholds) {
    report.thresholds.push_back(judge(t, report.total));
    failed_threshold = failed_threshold || !report.thresholds.back().passed;
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    api_core::run::RequestStats stats;
    stats.request_id = requests[i]->id;
    stats.name = requests[i]->name;
    stats.stats = per_request[i];
    for (const RequestLimit& limit : plan->request_thresholds) {
      if (limit.request_id != stats.request_id) continue;
      stats.thresholds.push_back(judge(limit.threshold, stats.stats));
      failed_threshold = failed_threshold || !stats.thresholds.back().passed;
    }
    report.requests.push_back(std::move(stats));
  }
  // Most frequent first, equal counts in first-seen order: an insertion sort over at most 21
  // entries keeps that order without a merge buffer.
  for (std::size_t i = 1; i < report.errors.size(); ++i)
    for (std::size_t j = i; j > 0 && report.errors[j - 1].count < report.errors[j].count; --j)
      std::swap(report.errors[j - 1], report.errors[j]);

  Verdict verdict;
  verdict.stopped = flagged(shared->stop);
  verdict.cancelled = flagged(cancel);
  verdict.samples = report.total.count;
  verdict.failed_samples = report.total.errors;
  verdict.any_threshold = !plan->thresholds.empty() || !plan->request_thresholds.empty();
  verdict.threshold_failed = failed_threshold;
  out.status = status_of(verdict);
  out.report = std::move(report);
  co_return out;
}

}  // namespace api_test::perf
