#pragma once
// The commands of performance runs: starting and cancelling a run with its run task (start.cpp),
// reading past runs back and exporting them (records.cpp), and the pieces both share.

#include <memory>
#include <string>

#include "../ordered.hpp"
#include "../row.hpp"
#include "api_app/commands/args/perf.hpp"
#include "api_app/commands/perf.hpp"
#include "api_runtime/watch.hpp"
#include "api_test/perf.hpp"

namespace api_app::commands::perf {

// None: the run task ended without a final status (it was stopped with the application).
struct StatusCell {
  api_runtime::SetOnce<std::optional<api_core::run::RunStatus>> cell;
};

// The run task's listener: each closed bucket goes into the run's live report, then out as a
// "bucket" event. Never waits.
class Relay final : public api_test::perf::Watch {
 public:
  Relay(std::shared_ptr<const Perfs> perfs, api_core::uuid::Uuid id)
      : perfs_(std::move(perfs)), id_(id) {}
  void bucket(const api_core::run::TimelineBucket& bucket, const LatencyStats& total) override;

 private:
  std::shared_ptr<const Perfs> perfs_;
  api_core::uuid::Uuid id_;
};

// The summary as the commands answer it, members in their fixed order.
std::expected<Ordered, error::CommandError> summary_answer(const PerfSummary& summary);

}  // namespace api_app::commands::perf

namespace api_app::commands::bodies {
Body perf_start(const App& app, perf::StartArgs args);
Body perf_cancel(const App& app, perf::IdArgs args);
Body perfs_list(const App& app);
Body perf_get(const App& app, perf::IdArgs args);
Body perf_export(const App& app, perf::ExportArgs args);
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kPerfRows[] = {
    {.name = "perf_cancel", .decode = &decoder::with_body<perf::IdArgs, &bodies::perf_cancel>},
    {.name = "perf_export",
     .decode = &decoder::with_body<perf::ExportArgs, &bodies::perf_export>,
     .gate = Gate::export_},
    {.name = "perf_get", .decode = &decoder::with_body<perf::IdArgs, &bodies::perf_get>},
    {.name = "perf_start", .decode = &decoder::with_body<perf::StartArgs, &bodies::perf_start>},
    {.name = "perfs_list", .decode = &decoder::task_no_args<&bodies::perfs_list>},
};

}  // namespace api_app::commands::table
