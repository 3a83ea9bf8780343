#pragma once
// The measuring side of a performance run and its engine: many virtual users send the run's
// requests again and again for a fixed time; every answer becomes one latency sample in a shared
// recorder, which keeps the whole run, the current one-second bucket and each request in
// log-linear histograms, so memory does not grow with the number of samples.
//
// Guarantees:
// - Latencies are whole microseconds; a histogram bucket holds values within 1 part in 128 of
//   each other, so every percentile is at most that far above the exact order statistic, and
//   never above the largest value recorded.
// - The recorder is the one shared mutable state of a run. It has no lock of its own: the run
//   holds it behind one mutex, taken for exactly one `record` or `close`.
// - A sample whose answer arrives after the run's end or after a stop is dropped, so no bucket
//   counts a request that was still in flight when the run ended.
// - The plan is immutable and shared read-only by every virtual user; each user has its own
//   runner, variable scope and kept HTTP/1.1 connection, so users never share a connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/model/tree.hpp"
#include "api_core/run.hpp"
#include "api_core/run_performance.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_test/data.hpp"
#include "api_test/runner.hpp"

namespace api_test::perf {

using api_core::run::ErrorCount;
using api_core::run::LatencyStats;
using api_core::run::Performance;
using api_core::run::RunResult;
using api_core::run::RunStatus;
using api_core::run::Threshold;
using api_core::run::ThresholdResult;
using api_core::run::TimelineBucket;
using api_core::time::Duration;

// The most virtual users a run has.
inline constexpr std::uint64_t kMaxUsers = 200;
// The most distinct failure reasons a run keeps; later new ones count as "Other errors".
inline constexpr std::size_t kMaxReasons = 20;
// What counts as an error, as load tools count it; the report and the screen show this sentence.
inline constexpr std::string_view kErrorRule =
    "A request counts as an error when it can't be sent, a test of it fails, or its response "
    "has a status of 400 or above.";
// A reason is cut to this many Unicode scalar values.
inline constexpr std::size_t kReasonLength = 300;

// The transport's text for a machine out of ephemeral ports.
inline constexpr std::string_view kNoFreePort =
    "this machine has no free local port to connect from";

__extension__ typedef unsigned __int128 Total;

// Counts of values in log-linear buckets: the values below 256 each have their own bucket; above,
// every power-of-two range is split into 128 buckets of equal width.
struct Histogram {
  Total total = 0;
  std::vector<std::uint64_t> counts;
  std::uint64_t count = 0;
  std::uint64_t max = 0;

  void record(std::uint64_t value);
  // The highest value of the bucket where `p` percent of the values are reached, capped by `max`.
  [[nodiscard]] std::uint64_t percentile(double p) const;

  static std::size_t index_of(std::uint64_t value);
  // The highest value bucket `index` holds (the largest 64-bit value where that overflows).
  static std::uint64_t top_of(std::size_t index);
};

struct Tally {
  Histogram histogram;
  std::uint64_t errors = 0;

  // The statistics over `elapsed` (the time the tally was filled in).
  [[nodiscard]] LatencyStats stats(const Duration& elapsed) const;
};

// The load of a run: who starts when, for how long, and how often a bucket closes.
struct Load {
  std::uint64_t users = 1;
  Duration ramp_up;
  Duration duration;
  Duration bucket{1, 0};

  // The users the schedule counts: 1 when 0, at most `kMaxUsers`.
  [[nodiscard]] std::uint64_t counted_users() const;
  // The delay after the start at which user `index` (from 0) begins: ramp-up × index ÷ users.
  [[nodiscard]] Duration start_of(std::uint64_t index) const;
};

struct Recorder {
  Tally overall;
  Tally bucket;
  std::vector<Tally> per_request;
  std::vector<ErrorCount> error_counts;
  std::vector<TimelineBucket> timeline;
  Duration last_close;
  // When set, every recorded value (microseconds) is appended too, so a measurement of the
  // recorder itself can compare its percentiles with the exact order statistics.
  std::vector<std::uint64_t>* raw = nullptr;

  explicit Recorder(std::size_t requests = 0) : per_request(requests) {}

  // One sample of the request at `index` of the run's list.
  void record(std::size_t index, const Duration& latency, const RunResult& result);
  // Ends the current bucket at `now` (since the run's start): the bucket, and the whole run's
  // statistics over `now`.
  std::pair<TimelineBucket, LatencyStats> close(const Load& load, const Duration& now);
};

// The latency a result is recorded with: the response's own total time plus its timed redirect
// hops, or `measured` without a response or when that sum is zero.
Duration latency(const RunResult& result, const Duration& measured);

// The figure a threshold judges, and the threshold with its outcome (a figure that is not a
// number fails).
double figure(api_core::run::ThresholdMetric metric, const LatencyStats& stats);
ThresholdResult judge(const Threshold& threshold, const LatencyStats& stats);

// A threshold on one request of the run.
struct RequestLimit {
  api_core::uuid::Uuid request_id;
  Threshold threshold;
};

// Everything one run shares among its virtual users; fixed once the run starts.
struct Plan {
  api_core::model::tree::Collection collection;
  std::vector<data::Row> rows;
  std::optional<std::string> label;
  std::vector<std::pair<std::string, runner::VariableValue>> variables;
  std::optional<std::string> environment_name;
  api_core::uuid::Uuid id;
  std::vector<std::pair<std::string, runner::VariableValue>> globals;
  std::optional<std::vector<api_core::uuid::Uuid>> selection;
  std::shared_ptr<const api_core::vars::store::SecretSource> secrets;
  // Borrowed: the pipeline every send goes through; outlives the run.
  const api_engine::pipeline::Pipeline* pipeline = nullptr;
  Load load;
  std::vector<Threshold> thresholds;
  std::vector<RequestLimit> request_thresholds;

  [[nodiscard]] runner::RunEnvironment scope() const;
  // A runner of one user: the plan's rows, label, selection and globals, one iteration, no
  // delays, `stop` as its cancellation flag.
  [[nodiscard]] std::unique_ptr<runner::Runner> runner(
      std::shared_ptr<std::atomic<bool>> stop) const;
};

// Hears each bucket as it closes, with the whole run's statistics so far. Called from the run
// task; implementations never wait.
class Watch {
 public:
  virtual ~Watch() = default;
  virtual void bucket(const TimelineBucket& bucket, const LatencyStats& total) = 0;
};

// What a run's virtual users share with its task.
struct Shared {
  explicit Shared(std::size_t requests) : recorder(requests) {}
  std::mutex lock;
  Recorder recorder;  // under `lock`
  // Raised by a user that found no free local port; the run then ends errored.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel;
  std::atomic<std::uint64_t> running{0};
};

// One virtual user: from `start` until `end` (both on the task's clock), or a flag, pass after
// pass over the run's requests, one sample per answer.
boost::asio::awaitable<void> virtual_user(std::shared_ptr<const Plan> plan,
                                          std::shared_ptr<Shared> shared, std::uint64_t index,
                                          std::chrono::steady_clock::time_point start,
                                          std::chrono::steady_clock::time_point end);

// The data row of user `user` in pass `pass`: (user + pass × users) mod rows, spreading the users
// over the rows; the pass itself without rows.
std::uint64_t data_row(std::uint64_t user, std::uint64_t pass, std::uint64_t users,
                       std::uint64_t rows);

// What the final status of a run is decided from.
struct Verdict {
  bool stopped = false;  // a user found no free local port
  bool cancelled = false;
  std::uint64_t samples = 0;
  std::uint64_t failed_samples = 0;
  bool any_threshold = false;
  bool threshold_failed = false;
};
// The first rule that applies: stopped errored; cancelled; no sample errored; a failed threshold
// failed; any threshold passed; passed when no sample failed, else failed.
RunStatus status_of(const Verdict& verdict);

// How a run ended: its status and, when its requests could be listed, its report.
struct Ended {
  RunStatus status = RunStatus::errored;
  std::optional<Performance> report;
};

// The whole run: the users on the ramp-up schedule, a bucket closed and handed to `watch` every
// bucket length below the duration, the flags looked at every 20 ms, the last bucket at the end,
// then the thresholds judged and the status decided. `cancel` is the run's own flag; `raw`, when
// given, receives every recorded value and must outlive the run.
boost::asio::awaitable<Ended> run(std::shared_ptr<const Plan> plan, Watch& watch,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  std::vector<std::uint64_t>* raw = nullptr);

}  // namespace api_test::perf
