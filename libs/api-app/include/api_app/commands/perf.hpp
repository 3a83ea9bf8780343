#pragma once
// Performance runs as the page follows them: a time slice with the running totals while the run
// goes, the summary at the end, and the registry of the runs that work now, which owns their
// stream.
//
// A run is in the registry from the moment its row is stored as running until its task has
// written the final row, just before the finished event; while it is there perf_get shows its
// live report and perf_cancel reaches it. The map's lock is held for one insert, removal, look-up
// or bucket append, never across a wait, and events are published after it is released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_app/commands/args.hpp"
#include "api_app/event_stream.hpp"
#include "api_app/store/perf.hpp"
#include "api_core/run.hpp"
#include "api_core/run_performance.hpp"
#include "api_core/run_timeline.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::perf {

using api_core::run::LatencyStats;
using api_app::store::perf::PerfSummary;

struct BucketReady {
  api_core::run::TimelineBucket bucket;
  LatencyStats total;
  friend bool operator==(const BucketReady&, const BucketReady&) = default;
};
struct PerfFinished {
  PerfSummary summary;
};

struct PerfEvent {
  api_core::uuid::Uuid perf_id;
  std::variant<BucketReady, PerfFinished> event;
};

// The final status of a run, set once by its task after the row is stored; perf_cancel waits on
// it. Defined where the run task sets it.
struct StatusCell;

// A run while its task works: the report as measured so far (the requested load, the total as
// of the last bucket and the buckets; the other lists stay empty until the end), the flag that
// cancels it and its final status.
struct Live {
  api_core::run::Performance report;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<StatusCell> status;
};

// The performance runs of this process.
class Perfs : public EventStream<PerfEvent, 256> {
 public:
  // Replaces an entry already there under that id.
  void insert(api_core::uuid::Uuid id, Live live) const;
  void remove(api_core::uuid::Uuid id) const;
  // Appends the bucket to the run's live timeline and replaces its total; false when the run is
  // not registered.
  bool add_bucket(api_core::uuid::Uuid id, const api_core::run::TimelineBucket& bucket,
                  const LatencyStats& total) const;
  // A copy of the registered run.
  [[nodiscard]] std::optional<Live> find(api_core::uuid::Uuid id) const;

 private:
  mutable std::mutex lock_;
  mutable std::map<api_core::uuid::Uuid, Live> live_;
};

}  // namespace api_app::commands::perf
