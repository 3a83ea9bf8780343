#pragma once
// The collection runs of a workspace: one row of runs per run, written running when it starts
// and finished once when it ends, and one row of run_results per result in arrival order, its
// document the result's stored JSON form. A start keeps the workspace's 100 newest runs and
// deletes the rest with their results.
//
// Every function reads the store's current workspace once, when it builds its first statement;
// results are looked up by their run's id alone, as the run's id is unique across workspaces.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/store/error.hpp"
#include "api_app/store/store.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_sql {
class Row;
}  // namespace api_sql

namespace api_app::store::runs {

// How many runs a workspace keeps.
inline constexpr std::int64_t kKeptRuns = 100;

// One run as the run commands and the "finished" event show it; `passed` and `failed` count the
// stored results by their passed column.
struct RunSummary {
  api_core::uuid::Uuid id;
  api_core::uuid::Uuid collection_id;
  std::optional<api_core::uuid::Uuid> folder_id;
  std::string name;
  std::optional<std::string> environment_name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  api_core::time::OffsetDateTime started_at;
  std::optional<api_core::time::OffsetDateTime> finished_at;
  std::uint64_t iterations = 0;
  std::uint64_t planned = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  // Why the run ended errored when the store refused one of its writes: the store's text, stored
  // with the end (or kept until the store takes it, run_ends.hpp).
  std::optional<std::string> error;
  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

// A row whose columns are id, collection_id, folder_id, name, environment_name, status,
// started_at, finished_at, iterations, planned, passed, failed, error; negative counts read as 0,
// a status that is not a status word is a decode failure.
std::expected<RunSummary, StoreError> summary(const api_sql::Row& row);

// The run status word in column `index`; another word is a decode failure. Collection runs and
// flow runs store their status alike.
std::expected<api_core::run::RunStatus, StoreError> status_at(const api_sql::Row& row, int index);

// Whether a result counts as passed: its status is passed and every assertion passed.
bool passes(const api_core::run::RunResult& result);

// The run's row, status running and no finish time, then the workspace pruned to its newest
// `kKeptRuns` runs, in one transaction.
Result<void> insert_run(const Store& store, RunSummary run);
// One result row; the document is the result's compact JSON form.
Result<void> insert_result(const Store& store, api_core::uuid::Uuid run_id, std::int64_t position,
                           const api_core::run::RunResult& result);
// How many result rows one write stored, by their passed column.
struct ResultCounts {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const ResultCounts&, const ResultCounts&) = default;
};

// About how many bytes of documents `insert_results` commits at once.
inline constexpr std::size_t kResultCommitBytes = 8u << 20;
// Result rows at `first_position` onwards in one transaction: what arrived while the last write
// was under way lands in one commit instead of one each, unless its documents pass
// `kResultCommitBytes`: it then goes on in a commit of its own, so that no commit grows the log
// by much more than that. On a failure the rows of the commits before it stay. A result with no
// JSON form keeps its position empty and is not counted.
Result<ResultCounts> insert_results(const Store& store, api_core::uuid::Uuid run_id,
                                    std::int64_t first_position,
                                    std::vector<api_core::run::RunResult> results);
// The run's end, with why it errored when the store refused one of its writes. An end the store
// refuses is kept and written after its next commit; until then the reads below show it.
Result<void> finish_run(const Store& store, api_core::uuid::Uuid id,
                        api_core::run::RunStatus status,
                        api_core::time::OffsetDateTime finished_at,
                        std::optional<std::string> error = std::nullopt);

// The run of the current workspace, with its counts. Every read of runs first tries the ends the
// store still has to write.
Result<std::optional<RunSummary>> run(const Store& store, api_core::uuid::Uuid id);
// The run as `run` reads it, with the counts its writer added up from `insert_results`: counting
// reads every result row, tens of milliseconds at the end of a large run.
Result<std::optional<RunSummary>> run_counted(const Store& store, api_core::uuid::Uuid id,
                                              ResultCounts counts);
// Newest first (start time, then id), at most `kKeptRuns`; of one collection when given.
Result<std::vector<RunSummary>> list(const Store& store,
                                     std::optional<api_core::uuid::Uuid> collection_id);
// About how many bytes of documents `results` reads in one statement: its reads end between
// pages, so the log can start again while a large run is read back.
inline constexpr std::size_t kResultPageBytes = 4u << 20;
// The run's results in position order; a document that does not read fails the whole read.
Result<std::vector<api_core::run::RunResult>> results(const Store& store, api_core::uuid::Uuid id);
// What a page of results hands each stored document to, on the store's thread, as it is read;
// a failure ends the page with it.
using DocumentVisit = std::function<std::expected<void, StoreError>(std::string_view document)>;
// The run's result documents in position order from the `offset`-th one, at most `limit` of
// them, each handed to `visit` as it is read and not kept; answers whether more follow. A
// result passed over is never read, only counted.
Result<bool> result_page(const Store& store, api_core::uuid::Uuid id, std::uint64_t offset,
                         std::uint64_t limit, DocumentVisit visit);
// The first stored result of that iteration and request.
Result<std::optional<api_core::run::RunResult>> result(const Store& store, api_core::uuid::Uuid id,
                                                       std::uint64_t iteration,
                                                       api_core::uuid::Uuid request_id);

}  // namespace api_app::store::runs
