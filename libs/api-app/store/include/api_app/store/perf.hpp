#pragma once
// The performance runs of a workspace: one row of perf_runs per run, written running when it
// starts, with the run thresholds as a JSON array, and finished once when it ends, with its
// report as the compact JSON of a `Performance` (or none when the run measured nothing). A start
// keeps the workspace's 100 newest runs and deletes the rest.
//
// A run is read back by its id alone, as run ids are unique across workspaces; the list reads
// the current workspace, which it takes once when it builds its statement.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api_app/store/error.hpp"
#include "api_app/store/store.hpp"
#include "api_core/run.hpp"
#include "api_core/run_performance.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_sql {
class Row;
}  // namespace api_sql

namespace api_app::store::perf {

// How many performance runs a workspace keeps.
inline constexpr std::int64_t kKeptPerfRuns = 100;

// One row of perf_runs without its report.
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
  // The run thresholds only; request thresholds are not kept.
  std::vector<api_core::run::Threshold> thresholds;
  // Why the run ended errored when the store refused its final write (not a column).
  std::optional<std::string> error;
  friend bool operator==(const PerfSummary&, const PerfSummary&) = default;
};

// A stored run with its report when the row holds one.
struct PerfRun {
  PerfSummary summary;
  std::optional<api_core::run::Performance> report;
};

// Reads the columns id, collection_id, folder_id, name, environment_name, status, started_at,
// finished_at, virtual_users, ramp_up_ms, duration_ms and thresholds by name: a missing column or
// one of another type, an id that is not a UUID, a status that is not a status word or
// thresholds that are not one JSON array of thresholds fail; negative counts read as 0.
std::expected<PerfSummary, StoreError> perf_summary(const api_sql::Row& row);

// The run's row (status running, no finish time, no report), then the workspace pruned to its
// newest `kKeptPerfRuns` runs, in one transaction.
Result<void> insert_perf_run(const Store& store, PerfSummary run);
// The end of a run: its status, finish time and report text (none: NULL).
Result<void> finish_perf_run(const Store& store, api_core::uuid::Uuid id,
                             api_core::run::RunStatus status,
                             api_core::time::OffsetDateTime finished_at,
                             std::optional<std::string> report);
// The run of that id, in whichever workspace; a report that does not read fails.
Result<std::optional<PerfRun>> perf_run(const Store& store, api_core::uuid::Uuid id);
// The current workspace's runs, newest first (start time, then id), at most `kKeptPerfRuns`;
// one unreadable row fails the list.
Result<std::vector<PerfSummary>> perf_runs(const Store& store);

}  // namespace api_app::store::perf
