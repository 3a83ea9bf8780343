/*
 * Keeps the performance runs of a workspace in perf_runs: a run is inserted as running, later
 * completed with its status, end and report, and read back singly or as a list. Each operation
 * prepares its parameters first and hands them to a body that runs on a pooled connection, so the
 * body does not depend on the caller's arguments. Both reads share one column list and turn rows
 * into summaries by column name. Inserting also prunes the workspace to its newest runs, in the
 * order the list uses. An update for a run has an effect only after its insert and while it has
 * not been pruned.
 */
#include "api_app/store/perf.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api_app/store/collections.hpp"
#include "api_app/store/history.hpp"
#include "api_core/json/document.hpp"
#include "on_pool.hpp"

namespace api_app::store::perf {

namespace {

using api_sql::Connection;
using api_sql::Row;
using PerfSqlError = api_sql::Error;
using detail::db;
using detail::Out;

// The summary's columns in the order of the list statement; a read adds report.
constexpr std::string_view kPerfColumns =
    "SELECT id, collection_id, folder_id, name, environment_name, status,\n"
    "             started_at, finished_at, virtual_users, ramp_up_ms, duration_ms, thresholds";

// Counts are unsigned in memory but signed in the table. A count of 2^63 is stored as 2^63 - 1; a
// plain cast would make it negative, and perf_summary would read it back as 0.
std::int64_t stored_count(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      v, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// The index of the column of that name, or the store's column failure.
std::expected<int, StoreError> column(const Row& row, std::string_view name) {
  // Looking columns up by name lets a query add columns or change their order, as perf_run does
  // with report, without touching the readers. A name the query did not select is an error, not an
  // empty value.
  for (int i = 0; i < row.columns(); ++i)
    if (row.name(i) == name) return i;
  return db(PerfSqlError::decode(fmt::format("no column {}", name)));
}

// For columns that must hold text; optional_text_of is the one to use where NULL is a valid value.
std::expected<std::string, StoreError> text_of(const Row& row, std::string_view name) {
  auto i = column(row, name);
  if (!i) return std::unexpected(i.error());
  auto t = row.text(*i);
  if (!t) return db(t.error());
  return std::move(*t);
}

std::expected<std::optional<std::string>, StoreError> optional_text_of(const Row& row,
                                                                       std::string_view name) {
  auto i = column(row, name);
  if (!i) return std::unexpected(i.error());
  auto t = row.optional_text(*i);
  if (!t) return db(t.error());
  return std::move(*t);
}

// NULL is a valid answer here and comes back empty; callers that need a number have to check for
// it themselves.
std::expected<std::optional<std::int64_t>, StoreError> optional_int_of(const Row& row,
                                                                       std::string_view name) {
  auto i = column(row, name);
  if (!i) return std::unexpected(i.error());
  // Tested before the number is read, so that NULL is not mistaken for a value or a failed read.
  if (row.is_null(*i)) return std::nullopt;
  auto v = row.int64(*i);
  if (!v) return db(v.error());
  return *v;
}

// No text gives no id, but text that is present and is not an id is an error rather than being
// treated as missing.
std::expected<std::optional<api_core::uuid::Uuid>, StoreError> optional_uuid(
    std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto id = parse_id(std::move(*text));
  if (!id) return std::unexpected(id.error());
  return *id;
}

}  // namespace

// Needs all twelve columns of kPerfColumns in the row, in any order. The first column that fails
// decides the error, and no partly filled summary is returned.
std::expected<PerfSummary, StoreError> perf_summary(const Row& row) {
  PerfSummary s;
  auto status = text_of(row, "status");
  if (!status) return std::unexpected(status.error());
  auto finished = optional_int_of(row, "finished_at");
  if (!finished) return std::unexpected(finished.error());
  auto thresholds = text_of(row, "thresholds");
  if (!thresholds) return std::unexpected(thresholds.error());
  auto id = text_of(row, "id");
  if (!id) return std::unexpected(id.error());
  auto collection = text_of(row, "collection_id");
  if (!collection) return std::unexpected(collection.error());
  auto folder = optional_text_of(row, "folder_id");
  if (!folder) return std::unexpected(folder.error());
  auto name = text_of(row, "name");
  if (!name) return std::unexpected(name.error());
  auto environment = optional_text_of(row, "environment_name");
  if (!environment) return std::unexpected(environment.error());

  auto parsed = parse_id(std::move(*id));
  if (!parsed) return std::unexpected(parsed.error());
  s.id = *parsed;
  auto collection_id = parse_id(std::move(*collection));
  if (!collection_id) return std::unexpected(collection_id.error());
  s.collection_id = *collection_id;
  auto folder_id = optional_uuid(std::move(*folder));
  if (!folder_id) return std::unexpected(folder_id.error());
  s.folder_id = *folder_id;
  s.name = std::move(*name);
  s.environment_name = std::move(*environment);

  // The position of the word becomes the enum value, so the third word gives the value 2. The list
  // of words must therefore keep the order of RunStatus.
  const auto words = api_core::run::status_words();
  const auto found = std::find(words.begin(), words.end(), *status);
  if (found == words.end())
    return db(PerfSqlError::decode(fmt::format("{} is not a run status", *status)));
  s.status = static_cast<api_core::run::RunStatus>(found - words.begin());

  // A run must have a start, so NULL is an error here. A NULL finished_at just leaves the end
  // unset, as for a run that was inserted and not yet finished.
  auto started = optional_int_of(row, "started_at");
  if (!started) return std::unexpected(started.error());
  if (!*started) return db(PerfSqlError::decode("started_at is NULL"));
  s.started_at = datetime_from_nanos(**started);
  if (*finished) s.finished_at = datetime_from_nanos(**finished);

  // The two arrays belong together by position: the number read from names[i] is written through
  // counts[i] into the summary, so both have to be extended in the same order.
  std::uint64_t* counts[] = {&s.virtual_users, &s.ramp_up_ms, &s.duration_ms};
  const std::string_view names[] = {"virtual_users", "ramp_up_ms", "duration_ms"};
  // NULL is an error, while a negative number is read as 0: a stored -5 would otherwise become a
  // huge unsigned count.
  for (int i = 0; i < 3; ++i) {
    auto v = optional_int_of(row, names[i]);
    if (!v) return std::unexpected(v.error());
    if (!*v) return db(PerfSqlError::decode(fmt::format("{} is NULL", names[i])));
    *counts[i] = **v < 0 ? 0 : static_cast<std::uint64_t>(**v);
  }

  auto read = api_core::json::from_text<std::vector<api_core::run::Threshold>>(*thresholds);
  if (!read) return std::unexpected(StoreError::document(read.error()));
  s.thresholds = std::move(*read);
  return s;
}

// Stores the run as running with no end, whatever `run` says about its status and finish;
// finish_perf_run fills those in later. The thresholds are turned into JSON before a connection is
// asked for, so a failure there comes back as an already failed future.
Result<void> insert_perf_run(const Store& store, PerfSummary run) {
  auto thresholds = api_core::json::to_compact(run.thresholds);
  if (!thresholds) return detail::failed<void>(StoreError::document(thresholds.error()));
  // The order must match the thirteen columns of the INSERT below. The workspace key has to stay
  // first, because the pruning takes it from insert[0].
  api_sql::Params insert{store.workspace_key(),
                         run.id.to_string(),
                         run.collection_id.to_string(),
                         run.folder_id ? api_sql::Value(run.folder_id->to_string()) : nullptr,
                         run.name,
                         run.environment_name ? api_sql::Value(*run.environment_name) : nullptr,
                         std::string(api_core::run::word(api_core::run::RunStatus::running)),
                         history::stored_nanos(run.started_at),
                         nullptr,
                         stored_count(run.virtual_users),
                         stored_count(run.ramp_up_ms),
                         stored_count(run.duration_ms),
                         std::move(*thresholds)};
  return detail::on_pool<void>(
      store.pool(), [insert = std::move(insert)](Connection& c) -> Out<void> {
        // The insert and the pruning are committed together, so a failed pruning does not leave a
        // committed run behind.
        auto tx = api_sql::Transaction::begin(c);
        if (!tx) return db(tx.error());
        auto inserted = c.execute(
            "INSERT INTO perf_runs (workspace, id, collection_id, folder_id, name, "
            "environment_name,\n"
            "             status, started_at, finished_at, virtual_users, ramp_up_ms, "
            "duration_ms, thresholds)\n"
            "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            insert);
        if (!inserted) return db(inserted.error());
        // Keeps the newest kKeptPerfRuns runs of this workspace by start, with the larger id
        // winning a tie. Numbered parameters let the workspace be bound once and used twice. A run
        // inserted with a start older than all the kept ones is removed again at once.
        auto pruned = c.execute(
            "DELETE FROM perf_runs WHERE workspace = ?1 AND id NOT IN\n"
            "             (SELECT id FROM perf_runs WHERE workspace = ?1 ORDER BY started_at "
            "DESC, id DESC LIMIT ?2)",
            {insert[0], kKeptPerfRuns});
        if (!pruned) return db(pruned.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        return {};
      });
}

// Sets status, end and report together. Without a report NULL is written, which also replaces one
// stored before; an id that matches no row changes nothing and still succeeds.
Result<void> finish_perf_run(const Store& store, api_core::uuid::Uuid id,
                             api_core::run::RunStatus status,
                             api_core::time::OffsetDateTime finished_at,
                             std::optional<std::string> report) {
  api_sql::Params params{std::string(api_core::run::word(status)),
                         history::stored_nanos(finished_at),
                         report ? api_sql::Value(std::move(*report)) : nullptr, id.to_string()};
  return detail::on_pool<void>(
      store.pool(), [params = std::move(params)](Connection& c) -> Out<void> {
        auto r = c.execute(
            "UPDATE perf_runs SET status = ?, finished_at = ?, report = ? WHERE id = ?", params);
        if (!r) return db(r.error());
        return {};
      });
}

// A run that does not exist is a success holding nothing; an error means that the query failed or
// that the stored row could not be read.
Result<std::optional<PerfRun>> perf_run(const Store& store, api_core::uuid::Uuid id) {
  using T = std::optional<PerfRun>;
  return detail::on_pool<T>(store.pool(), [id = id.to_string()](Connection& c) -> Out<T> {
    const std::string sql =
        std::string(kPerfColumns) + ", report FROM perf_runs WHERE id = ?";
    auto read = detail::read_rows<PerfRun>(c, sql, {id}, [](const Row& row) -> Out<PerfRun> {
      PerfRun run;
      auto report = optional_text_of(row, "report");
      if (!report) return std::unexpected(report.error());
      // A NULL report, as on a run not yet finished, leaves the report at its default. One that is
      // present but does not parse fails the whole read.
      if (*report) {
        auto parsed = api_core::json::from_text<api_core::run::Performance>(**report);
        if (!parsed) return std::unexpected(StoreError::document(parsed.error()));
        run.report = std::move(*parsed);
      }
      auto summary = perf_summary(row);
      if (!summary) return std::unexpected(summary.error());
      run.summary = std::move(*summary);
      return run;
    });
    if (!read) return std::unexpected(read.error());
    if (read->empty()) return T{};
    return T{std::move(read->front())};
  });
}

// Newest first, with the same order and limit as the pruning in insert_perf_run, so the list shows
// the runs that pruning keeps. A single row that does not read fails the list instead of being
// skipped.
Result<std::vector<PerfSummary>> perf_runs(const Store& store) {
  api_sql::Params params{store.workspace_key(), kKeptPerfRuns};
  return detail::on_pool<std::vector<PerfSummary>>(
      store.pool(), [params = std::move(params)](Connection& c) -> Out<std::vector<PerfSummary>> {
        const std::string sql = std::string(kPerfColumns) +
                                " FROM perf_runs WHERE workspace = ? ORDER BY started_at DESC, "
                                "id DESC LIMIT ?";
        return detail::read_rows<PerfSummary>(c, sql, params, perf_summary);
      });
}

}  // namespace api_app::store::perf
