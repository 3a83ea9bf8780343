#pragma once
// The flows of a workspace: one row of flows per flow, its document the flow's compact JSON in
// the current document format. A flow id is unique across workspaces, so a save only ever
// rewrites a row of the current workspace: the id of a flow kept in another one is refused as a
// conflict and that row is left as it was.
//
// Every function reads the store's current workspace once, when it builds its statement.
//
// Runs: one row of flow_runs per run, written running when it starts and finished once when it
// ends, and one row of flow_run_steps per trace entry in arrival order, its document the entry's
// compact JSON (this layer keeps it as text: the command layer reads and writes the entries). A
// start keeps the flow's 20 newest runs and deletes the rest with their steps. Runs are looked up
// by their id alone, as a run's id is unique across workspaces.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/store/error.hpp"
#include "api_app/store/store.hpp"
#include "api_core/model/flow.hpp"
#include "api_core/model/format.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_sql {
class Row;
}  // namespace api_sql

namespace api_app::store::flows {

// The collection document format a saved flow's request steps are written in.
inline constexpr std::int64_t kFlowFormat = 2;
// How many runs a flow keeps.
inline constexpr std::int64_t kKeptFlowRuns = 20;

// One flow of a list.
struct FlowListEntry {
  api_core::uuid::Uuid id;
  std::string name;
  api_core::time::OffsetDateTime updated_at;
  friend bool operator==(const FlowListEntry&, const FlowListEntry&) = default;
};

// One run as the flow commands and the "finished" event show it; `passed` and `failed` count the
// run's step rows whose passed column is true and false (rows without one count in neither).
struct FlowRunSummary {
  api_core::uuid::Uuid id;
  api_core::uuid::Uuid flow_id;
  std::string name;
  std::optional<std::string> environment_name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  api_core::time::OffsetDateTime started_at;
  std::optional<api_core::time::OffsetDateTime> finished_at;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  // Why the run ended errored when the store refused one of its writes: the store's text, stored
  // with the end (or kept until the store takes it, run_ends.hpp).
  std::optional<std::string> error;
  friend bool operator==(const FlowRunSummary&, const FlowRunSummary&) = default;
};

// A stored count of nanoseconds since the epoch as an instant, rounding toward the past: -1 is
// one nanosecond before 1970.
api_core::time::OffsetDateTime at(std::int64_t nanos);

// Brings a stored flow document of an older format to the current one in place: the request
// nodes of its steps, at every level, go through the collection upgrade together. A format above
// the current one is refused as written by a newer version, naming "Flow {name}".
std::expected<void, api_core::model::format::NewerFormat> bring_up_to_date(
    nlohmann::json& document, std::uint64_t format, std::string_view name);

// A row whose columns are id, flow_id, name, environment_name, status, started_at, finished_at,
// passed, failed, error; negative counts read as 0, a status that is not a status word is a decode
// failure.
std::expected<FlowRunSummary, StoreError> run_summary(const api_sql::Row& row);

// Inserts the flow in the current workspace, or replaces its name, document and time there;
// StoreError::conflict ("The flow was changed elsewhere. ...") when its id is another
// workspace's.
Result<void> save_flow(const Store& store, const api_core::model::flow::Flow& flow,
                       api_core::time::OffsetDateTime updated_at);

// The flow of the current workspace; a document that does not read is StoreError::Document, a
// row of a newer format than this build writes a decode failure.
Result<std::optional<api_core::model::flow::Flow>> flow(const Store& store, api_core::uuid::Uuid id);

// The workspace's flows by name (byte order), then id.
Result<std::vector<FlowListEntry>> list(const Store& store);
// Whether a row of the current workspace was deleted; its runs and their steps go with it.
Result<bool> delete_flow(const Store& store, api_core::uuid::Uuid id);

// The run's row, status running and no finish time, then the flow pruned to its newest
// `kKeptFlowRuns` runs, in one transaction.
Result<void> insert_run(const Store& store, const FlowRunSummary& run);
// One step row; `passed` none for an entry that sent nothing.
Result<void> insert_step(const Store& store, api_core::uuid::Uuid run_id, std::int64_t position,
                         std::optional<bool> passed, std::string document);
// The run's end, with why it errored when the store refused one of its writes. An end the store
// refuses is kept and written after its next commit; until then the reads below show it.
Result<void> finish_run(const Store& store, api_core::uuid::Uuid id,
                        api_core::run::RunStatus status,
                        api_core::time::OffsetDateTime finished_at,
                        std::optional<std::string> error = std::nullopt);
// The run with its counts, whatever workspace it ran in. Every read of flow runs first tries the
// ends the store still has to write.
Result<std::optional<FlowRunSummary>> run(const Store& store, api_core::uuid::Uuid id);
// The flow's runs, newest first (start time, then id), at most `kKeptFlowRuns`.
Result<std::vector<FlowRunSummary>> runs(const Store& store, api_core::uuid::Uuid flow_id);
// The documents of the run's steps in position order.
Result<std::vector<std::string>> step_documents(const Store& store, api_core::uuid::Uuid run_id);
// The document at one position.
Result<std::optional<std::string>> step_document(const Store& store, api_core::uuid::Uuid run_id,
                                                 std::uint64_t position);

}  // namespace api_app::store::flows
