#pragma once
// Performance runs as the page follows them: a time slice with the running totals while the run
// goes, the summary at the end, and the registry that owns their stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_app/commands/args.hpp"
#include "api_app/event_stream.hpp"
#include "api_core/run.hpp"
#include "api_core/run_timeline.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::perf {

// The totals of a run so far.
struct LatencyStats {
  std::uint64_t count = 0;
  std::uint64_t errors = 0;
  double requests_per_second = 0;
  double error_rate = 0;
  double mean_ms = 0;
  double p50_ms = 0;
  double p90_ms = 0;
  double p95_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  friend bool operator==(const LatencyStats&, const LatencyStats&) = default;
};

struct PerfSummary {
  api_core::uuid::Uuid id;
  api_core::uuid::Uuid collection_id;
  std::optional<api_core::uuid::Uuid> folder_id;
  std::string name;
  std::optional<std::string> environment_name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  api_core::time::OffsetDateTime started_at;
  std::optional<api_core::time::OffsetDateTime> finished_at;
  std::uint64_t virtual_users = 0;
  std::uint64_t ramp_up_ms = 0;
  std::uint64_t duration_ms = 0;
  std::vector<Threshold> thresholds;
};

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

// The performance runs of this process.
class Perfs : public EventStream<PerfEvent, 256> {};

}  // namespace api_app::commands::perf
