/*
 * Stores flows and the records of their runs, each operation handing a closure to the connection
 * pool. A flow is saved as a JSON document with its format number, and on reading an older
 * document is upgraded before it is turned into a typed flow. A run is inserted as running, gains
 * one row per step, and is closed by `finish_run`. An end the database refuses is kept in the
 * store's unwritten ends, and the functions that read runs first try to write those, then show
 * what is left over the rows. Errors of the SQL layer are converted to `StoreError` on the way
 * out.
 */
#include "api_app/store/flows.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/store/collections.hpp"
#include "api_app/store/history.hpp"
#include "api_app/store/run_ends.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/json/document.hpp"
#include "on_pool.hpp"

namespace api_app::store::flows {

using detail::db;
using detail::Out;

namespace {

using FlowSqlError = api_sql::Error;

// The columns `run_summary` reads, in its order; the statements below end with their own FROM.
constexpr std::string_view kFlowRunColumns =
    "SELECT id, flow_id, name, environment_name, status, started_at, finished_at,\n"
    "             (SELECT count(*) FROM flow_run_steps WHERE run_id = flow_runs.id AND passed) AS "
    "passed,\n"
    "             (SELECT count(*) FROM flow_run_steps WHERE run_id = flow_runs.id AND NOT passed) "
    "AS failed,\n"
    "             error\n";

// Saturates instead of wrapping, since SQL integers are signed: 2^63 becomes 2^63 - 1, where a
// plain cast would give a negative number.
std::int64_t clamped(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      v, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Every "node" of the document's steps, at every level, in document order: a step's own node,
// then those of its "then", "else" and "steps" lists. `visit` gets each member's value.
template <class Visit>
void each_node(nlohmann::json& steps, Visit& visit) {
  // Also the end of the recursion: a list that is missing or is not an array adds no nodes, so
  // malformed documents pass through without an error.
  if (!steps.is_array()) return;
  for (nlohmann::json& step : steps) {
    if (!step.is_object()) continue;
    // The member is visited by reference, so `visit` may move its value out or replace it. The
    // walk then goes on through the step's lists, not into the node.
    if (auto node = step.find("node"); node != step.end()) visit(*node);
    for (const char* list : {"then", "else", "steps"})
      if (auto inner = step.find(list); inner != step.end()) each_node(*inner, visit);
  }
}

// The runs `sql` finds, after the ends the store still has to write are tried, with those still
// unwritten shown over their rows.
Out<std::vector<FlowRunSummary>> flow_run_summaries(api_sql::Connection& c,
                                                    run_ends::Unwritten& ends,
                                                    std::string_view sql,
                                                    const api_sql::Params& params) {
  // Tried before the query so that the rows read below are as fresh as possible. The outcome is
  // not checked here, because `show` covers what could not be written.
  if (ends.any()) ends.write(c);
  std::vector<FlowRunSummary> out;
  // The row callback can only return an SQL error, so a `StoreError` from `run_summary` is carried
  // out through this variable.
  std::optional<StoreError> bad;
  auto r = c.query(sql, params, [&](const api_sql::Row& row) -> std::expected<void, FlowSqlError> {
    auto s = run_summary(row);
    if (!s) {
      bad = s.error();
      return std::unexpected(FlowSqlError::decode(""));
    }
    // Must come before the move below, which empties the summary.
    ends.show(run_ends::Table::flow_runs, *s);
    out.push_back(std::move(*s));
    return {};
  });
  if (bad) return std::unexpected(*bad);
  if (!r) return db(r.error());
  return out;
}

}  // namespace

api_core::time::OffsetDateTime at(std::int64_t nanos) { return datetime_from_nanos(nanos); }

// Upgrades the request nodes of a flow document in place. A format above the current one is
// refused, naming the flow, and an equal one returns at once. A document that is no object or has
// no "steps" is left as it is, for the caller's typed read to judge.
std::expected<void, api_core::model::format::NewerFormat> bring_up_to_date(
    nlohmann::json& document, std::uint64_t format, std::string_view name) {
  namespace format_ = api_core::model::format;
  if (format > format_::kCurrent)
    return std::unexpected(format_::NewerFormat{fmt::format("Flow {}", name), format});
  if (format == format_::kCurrent) return {};
  if (!document.is_object()) return {};
  auto steps = document.find("steps");
  if (steps == document.end()) return {};
  // The nodes go through the collection upgrade as one collection's requests, then back into
  // their places in the same order.
  nlohmann::json nodes = nlohmann::json::array();
  // Leaves null in place of the node but keeps the "node" key, so the second walk finds the same
  // places in the same order. Removing the key would shift every later node to the wrong step.
  auto take = [&nodes](nlohmann::json& node) {
    nodes.push_back(std::move(node));
    node = nullptr;
  };
  each_node(*steps, take);
  // The wrapper carries the flow's own format number, which tells the upgrade where to start.
  nlohmann::json collection = {{"format", format}, {"requests", std::move(nodes)}};
  if (auto upgraded = format_::upgrade(collection); !upgraded) return upgraded;
  nlohmann::json requests = nlohmann::json::array();
  // The upgrade works on `collection` in place, so its results are read back from there. If
  // "requests" is no longer an array, the empty list above stands.
  if (auto found = collection.find("requests"); found != collection.end() && found->is_array())
    requests = std::move(*found);
  std::size_t next = 0;
  // Hands the results out by position, so the upgrade has to keep the order and number of
  // requests. With nodes A, B and C and only two results, A and B get theirs and C becomes null.
  auto give = [&requests, &next](nlohmann::json& node) {
    node = next < requests.size() ? std::move(requests[next]) : nlohmann::json(nullptr);
    ++next;
  };
  each_node(*steps, give);
  return {};
}

// Reads the columns by position, 0 to 9, in the order of `kFlowRunColumns`; a column added or
// moved there has to be followed here. The first value that cannot be read ends the call with its
// error.
std::expected<FlowRunSummary, StoreError> run_summary(const api_sql::Row& r) {
  FlowRunSummary s;
  // Column 0 is the run's id and column 1 the flow's, both stored as text.
  for (int i = 0; i < 2; ++i) {
    auto text = r.text(i);
    if (!text) return db(text.error());
    auto id = parse_id(std::move(*text));
    if (!id) return std::unexpected(id.error());
    (i == 0 ? s.id : s.flow_id) = *id;
  }
  auto name = r.text(2);
  if (!name) return db(name.error());
  s.name = std::move(*name);
  auto environment = r.optional_text(3);
  if (!environment) return db(environment.error());
  s.environment_name = std::move(*environment);
  auto status = runs::status_at(r, 4);
  if (!status) return std::unexpected(status.error());
  s.status = *status;
  auto started = r.int64(5);
  if (!started) return db(started.error());
  s.started_at = at(*started);
  // A null here leaves `finished_at` unset, which is how `insert_run` stores a run that has not
  // ended.
  if (!r.is_null(6)) {
    auto finished = r.int64(6);
    if (!finished) return db(finished.error());
    s.finished_at = at(*finished);
  }
  // Same order as columns 7 and 8. A step whose `passed` is null satisfies neither count in SQL,
  // so the two can add up to less than the number of steps: with true, false and null stored, both
  // are 1.
  std::uint64_t* counts[] = {&s.passed, &s.failed};
  for (int i = 0; i < 2; ++i) {
    auto v = r.int64(7 + i);
    if (!v) return db(v.error());
    *counts[i] = *v < 0 ? 0 : static_cast<std::uint64_t>(*v);
  }
  auto error = r.optional_text(9);
  if (!error) return db(error.error());
  s.error = std::move(*error);
  return s;
}

// Inserts the flow or overwrites the one with the same id in this workspace. No revision is
// compared, so of two saves the later one stands.
Result<void> save_flow(const Store& store, const api_core::model::flow::Flow& flow,
                       api_core::time::OffsetDateTime updated_at) {
  // Serialised before the pool is involved, so a flow that cannot be written out fails without
  // using a connection.
  auto document = api_core::json::to_compact(flow);
  if (!document) return detail::failed<void>(StoreError::document(document.error()));
  // In the order of the statement's six placeholders. The format stored is `kFlowFormat`, so an
  // older flow that was read and saved again is stored as upgraded.
  api_sql::Params params{store.workspace_key(), flow.id.to_string(), flow.name, kFlowFormat,
                         std::move(*document), history::stored_nanos(updated_at)};
  return detail::on_pool<void>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<void> {
        // The conflict target is the id alone; the WHERE keeps another workspace's row as it is,
        // and a save that changed no row is that case.
        auto changed = c.execute(
            "INSERT INTO flows (workspace, id, name, format, document, updated_at)\n"
            "             VALUES (?, ?, ?, ?, ?, ?)\n"
            "             ON CONFLICT (id) DO UPDATE SET name = excluded.name, format = "
            "excluded.format,\n"
            "             document = excluded.document, updated_at = excluded.updated_at\n"
            "             WHERE flows.workspace = excluded.workspace",
            params);
        if (!changed) return db(changed.error());
        if (*changed == 0) return std::unexpected(StoreError::conflict("The flow"));
        return {};
      });
}

// Gives an empty optional when this workspace has no such flow. An older document is upgraded in
// memory only; its row keeps the old format until the flow is saved.
Result<std::optional<api_core::model::flow::Flow>> flow(const Store& store,
                                                         api_core::uuid::Uuid id) {
  using T = std::optional<api_core::model::flow::Flow>;
  api_sql::Params params{store.workspace_key(), id.to_string()};
  return detail::on_pool<T>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<T> {
        // Holds the row's values past the callback, so that parsing and upgrading run after the
        // query has ended.
        struct Stored {
          std::int64_t format = 0;
          std::string name;
          std::string document;
        };
        std::optional<Stored> found;
        auto r = c.query(
            "SELECT format, name, document FROM flows WHERE workspace = ? AND id = ?", params,
            [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
              auto format = row.int64(0);
              if (!format) return std::unexpected(format.error());
              auto name = row.text(1);
              if (!name) return std::unexpected(name.error());
              auto text = row.text(2);
              if (!text) return std::unexpected(text.error());
              found.emplace(Stored{*format, std::move(*name), std::move(*text)});
              return {};
            });
        // A failed query is told apart from a missing row: the first is an error, the second a
        // normal empty result.
        if (!r) return db(r.error());
        if (!found) return T{};
        auto document = api_core::json::parse_value(found->document);
        if (!document) return std::unexpected(StoreError::document(document.error()));
        // A negative stored format counts as the oldest one.
        const std::uint64_t format =
            found->format < 0 ? 0 : static_cast<std::uint64_t>(found->format);
        // Has to run before the typed read below, which expects nodes in the current shape.
        if (auto current = bring_up_to_date(*document, format, found->name); !current)
          return std::unexpected(StoreError::newer_format(current.error()));
        auto read = api_core::json::from_value<api_core::model::flow::Flow>(*document);
        if (!read) return std::unexpected(StoreError::document(read.error()));
        return T{std::move(*read)};
      });
}

// Reads no documents, so a flow in a newer format or with a damaged document is still listed,
// though `flow` would refuse it. The id in the ordering keeps flows of the same name in a stable
// order.
Result<std::vector<FlowListEntry>> list(const Store& store) {
  using T = std::vector<FlowListEntry>;
  return detail::on_pool<T>(
      store.pool(), [workspace = store.workspace_key()](api_sql::Connection& c) -> Out<T> {
        T out;
        // Carries a malformed id's error out of the callback, as in `flow_run_summaries`.
        std::optional<StoreError> bad;
        auto r = c.query(
            "SELECT id, name, updated_at FROM flows WHERE workspace = ? ORDER BY name, id",
            {workspace}, [&](const api_sql::Row& row) -> std::expected<void, FlowSqlError> {
              auto texts = detail::texts<2>(row);
              if (!texts) return std::unexpected(texts.error());
              auto id = parse_id(std::move((*texts)[0]));
              if (!id) {
                bad = id.error();
                return std::unexpected(FlowSqlError::decode(""));
              }
              auto updated = row.int64(2);
              if (!updated) return std::unexpected(updated.error());
              out.push_back(FlowListEntry{*id, std::move((*texts)[1]), at(*updated)});
              return {};
            });
        if (bad) return std::unexpected(*bad);
        if (!r) return db(r.error());
        return out;
      });
}

// Answers false, not an error, when nothing was deleted, which includes an id that belongs to
// another workspace.
Result<bool> delete_flow(const Store& store, api_core::uuid::Uuid id) {
  api_sql::Params params{store.workspace_key(), id.to_string()};
  return detail::on_pool<bool>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<bool> {
        auto deleted = c.execute("DELETE FROM flows WHERE workspace = ? AND id = ?", params);
        if (!deleted) return db(deleted.error());
        return *deleted > 0;
      });
}

// Records the start of a run. The status is written as running and the finish time as null
// whatever `run` holds, and its counts and error are not stored; `finish_run` supplies the end.
Result<void> insert_run(const Store& store, const FlowRunSummary& run) {
  api_sql::Params insert{run.id.to_string(),
                         run.flow_id.to_string(),
                         run.name,
                         run.environment_name ? api_sql::Value(*run.environment_name) : nullptr,
                         std::string(api_core::run::word(api_core::run::RunStatus::running)),
                         history::stored_nanos(run.started_at),
                         nullptr};
  return detail::on_pool<void>(
      store.pool(), [insert = std::move(insert)](api_sql::Connection& c) -> Out<void> {
        // Insert and pruning share one transaction, so a failed pruning also undoes the insert.
        auto tx = api_sql::Transaction::begin(c);
        if (!tx) return db(tx.error());
        auto inserted = c.execute(
            "INSERT INTO flow_runs (id, flow_id, name, environment_name, status, started_at,\n"
            "             finished_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            insert);
        if (!inserted) return db(inserted.error());
        // Keeps the newest `kKeptFlowRuns` runs of this flow, with the id deciding between equal
        // start times. Once the limit is reached, each newer run pushes out the oldest. The new
        // run counts as well, so one that started before all the kept ones is itself removed.
        // `insert[1]` is the flow's id.
        auto pruned = c.execute(
            "DELETE FROM flow_runs WHERE flow_id = ? AND id NOT IN\n"
            "             (SELECT id FROM flow_runs WHERE flow_id = ? ORDER BY started_at DESC, id "
            "DESC LIMIT ?)",
            {insert[1], insert[1], kKeptFlowRuns});
        if (!pruned) return db(pruned.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        return {};
      });
}

Result<void> insert_step(const Store& store, api_core::uuid::Uuid run_id, std::int64_t position,
                         std::optional<bool> passed, std::string document) {
  // A step without a verdict is stored with a null `passed`, which `run_summary` then finds in
  // neither count.
  api_sql::Params params{run_id.to_string(), position,
                         passed ? api_sql::Value(std::int64_t{*passed ? 1 : 0}) : nullptr,
                         std::move(document)};
  return detail::on_pool<void>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<void> {
        auto r = c.execute(
            "INSERT INTO flow_run_steps (run_id, position, passed, document) VALUES (?, ?, ?, ?)",
            params);
        if (!r) return db(r.error());
        return {};
      });
}

// Writes the end of a run, or keeps it in memory when the database refuses. The caller gets the
// error in that case too, although the end is not lost: later reads try it again and show it
// meanwhile.
Result<void> finish_run(const Store& store, api_core::uuid::Uuid id,
                        api_core::run::RunStatus status,
                        api_core::time::OffsetDateTime finished_at,
                        std::optional<std::string> error) {
  run_ends::End end{run_ends::Table::flow_runs, id, status, finished_at, std::move(error)};
  // The unwritten ends are captured by reference, so the object behind `store.unwritten_ends()`
  // has to outlive the queued work. The closure is mutable because a refused end is altered before
  // it is kept.
  return detail::on_pool<void>(store.pool(), [&ends = store.unwritten_ends(),
                                              end = std::move(end)](api_sql::Connection& c) mutable -> Out<void> {
    auto r = run_ends::write_end(c, end);
    if (!r) {
      // The refusal is why the run ends errored, whatever it came to before.
      StoreError refused = StoreError::database(r.error());
      // An end that already has an error keeps its own status and text. One without is turned into
      // an errored end that carries the database's message.
      if (!end.error) {
        end.status = api_core::run::RunStatus::errored;
        end.error = refused.message();
      }
      // Kept in its altered form, so a reader sees the same reason as the caller of this function.
      ends.keep(end);
      return std::unexpected(std::move(refused));
    }
    return {};
  });
}

Result<std::optional<FlowRunSummary>> run(const Store& store, api_core::uuid::Uuid id) {
  using T = std::optional<FlowRunSummary>;
  return detail::on_pool<T>(store.pool(), [id = id.to_string(), &ends = store.unwritten_ends()](
                                              api_sql::Connection& c) -> Out<T> {
    // The columns' subqueries name `flow_runs.id`, so the table must appear here under that name,
    // without an alias.
    const std::string sql = std::string(kFlowRunColumns) + "             FROM flow_runs WHERE id = ?";
    auto found = flow_run_summaries(c, ends, sql, {id});
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return T{};
    return T{std::move(found->front())};
  });
}

// Uses the same order and limit as the pruning in `insert_run`, so the list shows just the runs
// that pruning would keep, newest first.
Result<std::vector<FlowRunSummary>> runs(const Store& store, api_core::uuid::Uuid flow_id) {
  using T = std::vector<FlowRunSummary>;
  return detail::on_pool<T>(
      store.pool(),
      [id = flow_id.to_string(), &ends = store.unwritten_ends()](api_sql::Connection& c) -> Out<T> {
        const std::string sql = std::string(kFlowRunColumns) +
                                "             FROM flow_runs WHERE flow_id = ? ORDER BY "
                                "started_at DESC, id DESC LIMIT ?";
        return flow_run_summaries(c, ends, sql, {id, kKeptFlowRuns});
      });
}

// Returns the stored texts unparsed, in step order. An unknown run and a run without steps both
// give an empty list.
Result<std::vector<std::string>> step_documents(const Store& store, api_core::uuid::Uuid run_id) {
  using T = std::vector<std::string>;
  return detail::on_pool<T>(
      store.pool(), [id = run_id.to_string()](api_sql::Connection& c) -> Out<T> {
        T out;
        auto r = c.query("SELECT document FROM flow_run_steps WHERE run_id = ? ORDER BY position",
                         {id}, [&](const api_sql::Row& row) -> std::expected<void, FlowSqlError> {
                           auto text = row.text(0);
                           if (!text) return std::unexpected(text.error());
                           out.push_back(std::move(*text));
                           return {};
                         });
        if (!r) return db(r.error());
        return out;
      });
}

Result<std::optional<std::string>> step_document(const Store& store, api_core::uuid::Uuid run_id,
                                                 std::uint64_t position) {
  using T = std::optional<std::string>;
  // The position arrives unsigned but is bound as a signed integer, so a huge value is capped and
  // normally finds no row, which gives an empty optional.
  api_sql::Params params{run_id.to_string(), clamped(position)};
  return detail::on_pool<T>(
      store.pool(), [params = std::move(params)](api_sql::Connection& c) -> Out<T> {
        T out;
        auto r = c.query(
            "SELECT document FROM flow_run_steps WHERE run_id = ? AND position = ?", params,
            [&](const api_sql::Row& row) -> std::expected<void, FlowSqlError> {
              auto text = row.text(0);
              if (!text) return std::unexpected(text.error());
              out = std::move(*text);
              return {};
            });
        if (!r) return db(r.error());
        return out;
      });
}

}  // namespace api_app::store::flows
