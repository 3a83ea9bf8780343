#pragma once
// The commands of collection runs: starting and cancelling a run (start.cpp), reading past runs
// back, a page of results at a time or whole, and exporting them (records.cpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "../row.hpp"
#include "api_app/commands/args/runs.hpp"
#include "api_app/commands/export.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/error.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/run.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"
#include "api_runtime/task.hpp"
#include "api_test/data.hpp"
#include "result_views.hpp"

namespace api_app::commands::runs {

// The most iterations, or data rows, one run takes.
inline constexpr std::uint64_t kMaxIterations = 100'000;
// The most bytes of each body a stored result keeps.
inline constexpr std::size_t kKeptBodyBytes = 1'048'576;

// The collection, the run's name (the folder's when a folder is run) and the selected requests in
// tree order.
struct Selection {
  api_core::model::tree::Collection collection;
  std::optional<api_core::uuid::Uuid> folder_id;
  std::string name;
  std::vector<api_core::uuid::Uuid> ids;
};
// The collection or the folder of it (found depth first), and of its requests those of
// `request_ids` when given; every failure has the run commands' text.
api_runtime::Future<std::expected<Selection, error::CommandError>> select_requests(
    const App& app, api_core::uuid::Uuid collection_id,
    std::optional<api_core::uuid::Uuid> folder_id,
    const std::optional<std::vector<api_core::uuid::Uuid>>& request_ids);

// The environment and the globals as the run's variable layers.
struct Context {
  std::optional<api_core::model::environment::Environment> environment;
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> variables;
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> globals;
};
// The environment of `environment_id` and the globals, each selected request's stored OAuth
// token made ready, then the certificates and the cookie jar.
api_runtime::Future<std::expected<Context, error::CommandError>> prepare_context(
    const App& app, const Selection& selection,
    std::optional<api_core::uuid::Uuid> environment_id);

using Rows = std::vector<api_test::data::Row>;

// The rows of a data set given as text: refused past 50 MB, unreadable or without rows, each with
// its own message (kind invalid).
std::expected<std::vector<api_test::data::Row>, error::CommandError> parse_data(
    std::string_view text);
// The same on the blocking pool; a parse that cannot finish fails with "The data file could not
// be read: {}.".
api_runtime::Future<std::expected<Rows, error::CommandError>> parse_on_pool(std::string text);
// The rows of the data file when one is named, else of the data text when given, else none.
api_runtime::Future<std::expected<Rows, error::CommandError>> read_rows(
    std::optional<std::string> data_file, std::optional<std::string> data);
// The same for a file, read and parsed on the blocking pool.
api_runtime::Future<std::expected<std::vector<api_test::data::Row>, error::CommandError>>
read_data_file(std::filesystem::path path);
// The result with each body cut to `kKeptBodyBytes`: a spooled response keeps its in-memory
// preview and its file is deleted, a multipart body keeps its parts without uploaded contents.
api_core::run::RunResult kept(api_core::run::RunResult result);

// The summary as every run command answers it (members in name order).
nlohmann::json summary_json(const RunSummary& summary);
// The record the reports take: the summary's run with these results in stored order.
api_core::run::Run as_run(const RunSummary& summary, std::vector<api_core::run::RunResult> results);
// Every secret value of the workspace's environments, then of the collection's variables, each
// once; a source failure fails the gathering with kind storage.
api_runtime::Future<std::expected<std::vector<std::string>, error::CommandError>> secret_values(
    const App& app, std::optional<api_core::uuid::Uuid> collection_id);
// The export file of a finished run: its results redacted with `secrets`, then the format's
// text under "{stem} run.{extension}".
std::expected<export_::ExportResult, error::CommandError> make_export(
    const RunSummary& summary, std::vector<api_core::run::RunResult> results,
    const std::vector<std::string>& secrets, ExportFormat format);
// "The report could not be written: {}.", kind engine.
error::CommandError unwritable(std::string_view why);

}  // namespace api_app::commands::runs

namespace api_app::commands::bodies {
Body run_start(const App& app, runs::StartArgs args);
Body run_cancel(const App& app, runs::IdArgs args);
Body runs_list(const App& app, runs::ListArgs args);
Body run_get(const App& app, runs::IdArgs args);
Body run_rows(const App& app, runs::RowsArgs args);
Body run_result_get(const App& app, runs::ResultArgs args);
Body run_export(const App& app, runs::ExportArgs args);
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kRunsRows[] = {
    {.name = "run_cancel", .decode = &decoder::with_body<runs::IdArgs, &bodies::run_cancel>},
    {.name = "run_export",
     .decode = &decoder::with_body<runs::ExportArgs, &bodies::run_export>,
     .gate = Gate::export_},
    {.name = "run_get", .decode = &decoder::with_body<runs::IdArgs, &bodies::run_get>},
    {.name = "run_result_get",
     .decode = &decoder::with_body<runs::ResultArgs, &bodies::run_result_get>},
    {.name = "run_rows", .decode = &decoder::with_body<runs::RowsArgs, &bodies::run_rows>},
    {.name = "run_start", .decode = &decoder::with_body<runs::StartArgs, &bodies::run_start>},
    {.name = "runs_list", .decode = &decoder::with_body<runs::ListArgs, &bodies::runs_list>},
};

}  // namespace api_app::commands::table
