#pragma once
// The commands of flows: the flow documents (documents.cpp), starting and cancelling a run
// (start.cpp), and reading past runs back and exporting them (records.cpp).

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "../row.hpp"
#include "api_app/commands/args/flows.hpp"
#include "api_app/commands/flows.hpp"
#include "api_app/error.hpp"
#include "api_runtime/task.hpp"
#include "api_test/flow.hpp"

namespace api_app::commands::flows {

// The most bytes of a kept value or a tested one that a stored entry holds, before "…".
inline constexpr std::size_t kShownValueBytes = 2048;

// The entry as it may be stored and sent: every secret form scrubbed out of the request's result
// (then bounded as a stored run result is) and out of each value, each value capped.
api_test::flow::Traced masked(api_test::flow::Traced entry, std::span<const std::string> secrets);
// Whether the entry's request passed; none for an entry that sent nothing.
std::optional<bool> passed_of(const api_test::flow::Traced& entry);
// The page's view of a stored entry: a request's bodies and timeline left out.
FlowStep step_view(std::uint64_t position, const api_test::flow::Traced& entry);

// The flow run summary as every flow command answers it (members in name order).
nlohmann::json summary_json(const FlowSummary& summary);
// The stored entries of a run; a document that does not read fails them all.
api_runtime::Future<std::expected<std::vector<api_test::flow::Traced>, error::CommandError>>
stored_entries(const App& app, api_core::uuid::Uuid run_id);

// Asks the live run to stop and waits for its end: true when it ended cancelled, false for a run
// that is not live or ended otherwise.
api_runtime::Future<bool> cancel(const App& app, api_core::uuid::Uuid run_id);

}  // namespace api_app::commands::flows

namespace api_app::commands::bodies {
Body flow_create(const App& app, flows::CreateArgs args);
Body flow_update(const App& app, flows::UpdateArgs args);
Body flow_delete(const App& app, flows::IdArgs args);
Body flow_get(const App& app, flows::IdArgs args);
Body flows_list(const App& app);
Body flow_run(const App& app, flows::RunArgs args);
Body flow_cancel(const App& app, flows::IdArgs args);
Body flow_run_get(const App& app, flows::IdArgs args);
Body flow_runs_list(const App& app, flows::RunsListArgs args);
Body flow_result_get(const App& app, flows::ResultArgs args);
Body flow_export(const App& app, flows::ExportArgs args);
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kFlowsRows[] = {
    {.name = "flow_cancel", .decode = &decoder::with_body<flows::IdArgs, &bodies::flow_cancel>},
    {.name = "flow_create", .decode = &decoder::with_body<flows::CreateArgs, &bodies::flow_create>},
    {.name = "flow_delete", .decode = &decoder::with_body<flows::IdArgs, &bodies::flow_delete>},
    {.name = "flow_export", .decode = &decoder::with_body<flows::ExportArgs, &bodies::flow_export>},
    {.name = "flow_get", .decode = &decoder::with_body<flows::IdArgs, &bodies::flow_get>},
    {.name = "flow_result_get",
     .decode = &decoder::with_body<flows::ResultArgs, &bodies::flow_result_get>},
    {.name = "flow_run", .decode = &decoder::with_body<flows::RunArgs, &bodies::flow_run>},
    {.name = "flow_run_get", .decode = &decoder::with_body<flows::IdArgs, &bodies::flow_run_get>},
    {.name = "flow_runs_list",
     .decode = &decoder::with_body<flows::RunsListArgs, &bodies::flow_runs_list>},
    {.name = "flow_update", .decode = &decoder::with_body<flows::UpdateArgs, &bodies::flow_update>},
    {.name = "flows_list", .decode = &decoder::task_no_args<&bodies::flows_list>},
};

}  // namespace api_app::commands::table
