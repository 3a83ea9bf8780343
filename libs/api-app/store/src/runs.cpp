/*
 * Keeps collection runs and their results in the database: one row per run, and per result a row
 * with its position, a pass flag and the result as compact JSON. A run goes in as running, results
 * are added under its id, and its end is written over the row. An end the database refuses stays
 * in the store's memory, and later summary reads try it again and show it over the stale row.
 * Statements run on the store's pool, in closures that own their parameters. Summaries are read by
 * column index, which ties the SELECT text to its reader.
 */
#include "api_app/store/runs.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api_app/store/collections.hpp"
#include "api_app/store/history.hpp"
#include "api_app/store/run_ends.hpp"
#include "api_core/json/document.hpp"
#include "on_pool.hpp"

namespace api_app::store::runs {

namespace {

using api_sql::Connection;
using api_sql::Row;
using RunSqlError = api_sql::Error;
using detail::db;
using detail::Out;

// The columns `summary` reads, in its order: the row's own, its two counts, then its error. The
// statements below end with their own FROM.
constexpr std::string_view kRowColumns =
    "SELECT id, collection_id, folder_id, name, environment_name, status,\n"
    "             started_at, finished_at, iterations, planned,\n";
// Counted from the result rows at each read, so no stored total can drift from them. The price is
// two subqueries per run, which `run_counted` avoids by passing in counts it was given.
constexpr std::string_view kCountColumns =
    "             (SELECT count(*) FROM run_results WHERE run_id = runs.id AND passed) AS passed,\n"
    "             (SELECT count(*) FROM run_results WHERE run_id = runs.id AND NOT passed) AS "
    "failed,\n";
constexpr std::string_view kErrorColumn = "             error\n";

// The joined text fixes the indexes `summary` uses: 0 to 9 are the row's own columns, 10 and 11
// the counts, 12 the error. A column added in the middle shifts those after it.
std::string summary_columns() {
  return std::string(kRowColumns).append(kCountColumns).append(kErrorColumn);
}

// A negative number reads as 0. Cast directly, -1 would turn into 18446744073709551615.
std::uint64_t count_at(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// SQLite integers are signed 64-bit, so a larger value is held at 9223372036854775807 rather than
// wrapping. A wrapped LIMIT would be negative, which SQLite takes as no limit at all.
std::int64_t bound(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      v, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Three outcomes: a null column gives an empty optional, a valid id gives that id, and text that
// is no id is an error rather than an absent value.
std::expected<std::optional<api_core::uuid::Uuid>, StoreError> optional_id(const Row& r, int i) {
  auto text = r.optional_text(i);
  if (!text) return db(text.error());
  if (!*text) return std::nullopt;
  auto id = parse_id(std::move(**text));
  if (!id) return std::unexpected(id.error());
  return *id;
}

// The runs `sql` finds, after the ends the store still has to write are tried, with those still
// unwritten shown over their rows.
Out<std::vector<RunSummary>> summaries(Connection& c, run_ends::Unwritten& ends,
                                       std::string_view sql, const api_sql::Params& params) {
  // Retrying comes before the query so that an end written now is already in the rows it reads.
  // Ends that fail again raise no error here; they stay kept.
  if (ends.any()) ends.write(c);
  std::vector<RunSummary> out;
  // The row callback can only return an SQL error, so the store error that `summary` gave is
  // carried out of the query through this variable.
  std::optional<StoreError> bad;
  auto r = c.query(sql, params, [&](const Row& row) -> std::expected<void, RunSqlError> {
    auto s = summary(row);
    if (!s) {
      bad = s.error();
      // Serves only to stop the query. Its empty text reaches no caller, since `bad` is looked at
      // before the query's own result.
      return std::unexpected(RunSqlError::decode(""));
    }
    ends.show(run_ends::Table::runs, *s);
    out.push_back(std::move(*s));
    return {};
  });
  // Must come before the check of `r`: a bad row makes both fail, and only `bad` says what was
  // wrong with it.
  if (bad) return std::unexpected(*bad);
  if (!r) return db(r.error());
  return out;
}

// Text that doesn't parse as a result becomes a document error, which keeps it apart from a
// failure of the database itself.
Out<api_core::run::RunResult> read_document(const std::string& text) {
  auto read = api_core::json::from_text<api_core::run::RunResult>(text);
  if (!read) return std::unexpected(StoreError::document(read.error()));
  return std::move(*read);
}

}  // namespace

// Turns a row laid out by `kRowColumns`, two counts and `kErrorColumn` into a summary. The first
// column that can't be read ends it with that error, so no half-filled summary is returned.
std::expected<RunSummary, StoreError> summary(const Row& r) {
  RunSummary s;
  auto id = r.text(0);
  if (!id) return db(id.error());
  auto parsed = parse_id(std::move(*id));
  if (!parsed) return std::unexpected(parsed.error());
  s.id = *parsed;
  auto collection = r.text(1);
  if (!collection) return db(collection.error());
  auto collection_id = parse_id(std::move(*collection));
  if (!collection_id) return std::unexpected(collection_id.error());
  s.collection_id = *collection_id;
  auto folder = optional_id(r, 2);
  if (!folder) return std::unexpected(folder.error());
  s.folder_id = *folder;
  auto name = r.text(3);
  if (!name) return db(name.error());
  s.name = std::move(*name);
  auto environment = r.optional_text(4);
  if (!environment) return db(environment.error());
  s.environment_name = std::move(*environment);
  auto status = status_at(r, 5);
  if (!status) return std::unexpected(status.error());
  s.status = *status;
  auto started = r.int64(6);
  if (!started) return db(started.error());
  s.started_at = datetime_from_nanos(*started);
  // Null from `insert_run` until an end is written, so a run still under way leaves `finished_at`
  // unset.
  if (!r.is_null(7)) {
    auto finished = r.int64(7);
    if (!finished) return db(finished.error());
    s.finished_at = datetime_from_nanos(*finished);
  }
  // The order of these pointers is the column order: index 8 is iterations, 9 planned, 10 passed
  // and 11 failed. Swapping two of them would swap the numbers without any error.
  std::uint64_t* counts[] = {&s.iterations, &s.planned, &s.passed, &s.failed};
  for (int i = 0; i < 4; ++i) {
    auto v = r.int64(8 + i);
    if (!v) return db(v.error());
    *counts[i] = count_at(*v);
  }
  auto error = r.optional_text(12);
  if (!error) return db(error.error());
  s.error = std::move(*error);
  return s;
}

// The position of the word in `status_words()` is cast to the enum, so that list must stand in the
// enum's order: the word at index 2 becomes the status whose value is 2. A word not in the list is
// a decode error, not a default status.
std::expected<api_core::run::RunStatus, StoreError> status_at(const Row& r, int index) {
  auto status = r.text(index);
  if (!status) return db(status.error());
  const auto words = api_core::run::status_words();
  const auto found = std::find(words.begin(), words.end(), *status);
  if (found == words.end())
    return db(RunSqlError::decode(fmt::format("{} is not a run status", *status)));
  return static_cast<api_core::run::RunStatus>(found - words.begin());
}

// Both the status and the assertions must agree: a result with status passed and one failed
// assertion counts as failed. With no assertions `all_of` is true, so the status alone decides.
// The answer is stored in the `passed` column, which lets the counts work without opening the
// JSON.
bool passes(const api_core::run::RunResult& result) {
  return result.status == api_core::run::RunStatus::passed &&
         std::all_of(result.assertions.begin(), result.assertions.end(),
                     [](const api_core::run::AssertionResult& a) { return a.passed; });
}

// The row is stored as running with no finish time, whatever status and `finished_at` the given
// summary carries. Its passed and failed counts and its error are not stored either.
Result<void> insert_run(const Store& store, RunSummary run) {
  // The order follows the column list of the INSERT below. The workspace must stay first, because
  // the pruning statement takes it from `insert[0]`.
  api_sql::Params insert{store.workspace_key(),
                         run.id.to_string(),
                         run.collection_id.to_string(),
                         run.folder_id ? api_sql::Value(run.folder_id->to_string()) : nullptr,
                         run.name,
                         run.environment_name ? api_sql::Value(*run.environment_name) : nullptr,
                         std::string(api_core::run::word(api_core::run::RunStatus::running)),
                         history::stored_nanos(run.started_at),
                         nullptr,
                         bound(run.iterations),
                         bound(run.planned)};
  return detail::on_pool<void>(
      store.pool(), [insert = std::move(insert)](Connection& c) -> Out<void> {
        // Insert and pruning share one transaction, so a failure in either commits neither. Its
        // first statement is a write, so it doesn't start out as a reader that has to upgrade its
        // lock.
        auto tx = api_sql::Transaction::begin(c);
        if (!tx) return db(tx.error());
        auto inserted = c.execute(
            "INSERT INTO runs (workspace, id, collection_id, folder_id, name, environment_name,\n"
            "             status, started_at, finished_at, iterations, planned)\n"
            "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            insert);
        if (!inserted) return db(inserted.error());
        // Keeps the newest `kKeptRuns` runs of this workspace and leaves other workspaces alone.
        // The id breaks ties between equal start times, so the cut is the same as the one `list`
        // makes. The new run takes part as well: one that started before all the kept runs can be
        // removed at once.
        auto pruned = c.execute(
            "DELETE FROM runs WHERE workspace = ?1 AND id NOT IN\n"
            "             (SELECT id FROM runs WHERE workspace = ?1 ORDER BY started_at DESC, "
            "id DESC LIMIT ?2)",
            {insert[0], kKeptRuns});
        if (!pruned) return db(pruned.error());
        if (auto done = tx->commit(); !done) return db(done.error());
        return {};
      });
}

namespace {

// Rows of one INSERT statement at most, and about how many bytes of documents: one statement per
// row paid SQLite's statement start and end (a savepoint and its journal each, since a row may
// break the key) for every result. The bytes bound what the rows waiting for their statement hold.
constexpr std::size_t kRowsPerInsert = 16;
// 1,048,576 bytes. It is compared after a document has been added, so a statement can go over by
// up to the size of its last one.
constexpr std::size_t kInsertBytes = 1u << 20;

// The INSERT of `rows` result rows, 1 to `kRowsPerInsert`.
const std::string& insert_rows_sql(std::size_t rows) {
  // Built once, on the first call, and then shared by all threads; the language makes that first
  // initialization thread-safe. The returned reference stays valid for the rest of the program.
  static const auto texts = [] {
    std::array<std::string, kRowsPerInsert> out;
    std::string text = "INSERT INTO run_results (run_id, position, passed, document) VALUES (?, ?, ?, ?)";
    // The copy is taken before the next group is appended, so `out[0]` has one group of
    // placeholders, `out[1]` two and `out[15]` sixteen.
    for (auto& t : out) {
      t = text;
      text += ", (?, ?, ?, ?)";
    }
    return out;
  }();
  // `rows` must not be 0, as the subtraction would wrap far past the array. `insert_waiting`
  // returns early when it has no rows, and a lone insert passes 1.
  return texts[rows - 1];
}

// A result already turned into its column values, waiting for the statement that will carry it. It
// owns its JSON text, so the text lasts until the row is cleared.
struct ResultRow {
  std::int64_t position = 0;
  bool passed = false;
  std::string document;
};

}  // namespace

// The JSON is made before the work goes to the pool, so `result` is not needed once this returns.
// A result with no JSON form fails the call without touching the database, where `insert_results`
// passes over it.
Result<void> insert_result(const Store& store, api_core::uuid::Uuid run_id, std::int64_t position,
                           const api_core::run::RunResult& result) {
  auto document = api_core::json::to_compact(result);
  if (!document) return detail::failed<void>(StoreError::document(document.error()));
  api_sql::Params params{run_id.to_string(), position, std::int64_t{passes(result) ? 1 : 0},
                         std::move(*document)};
  return detail::on_pool<void>(
      store.pool(), [params = std::move(params)](Connection& c) -> Out<void> {
        auto r = c.execute(insert_rows_sql(1), params);
        if (!r) return db(r.error());
        return {};
      });
}

// Results take consecutive positions from `first_position`, and the counts cover just the rows
// inserted. Starting at 5 with three results of which the second has no JSON form, rows 5 and 7
// are stored and the counts add up to 2. If a later statement or commit fails, the commits already
// made stay, and the caller gets the error without any counts.
Result<ResultCounts> insert_results(const Store& store, api_core::uuid::Uuid run_id,
                                    std::int64_t first_position,
                                    std::vector<api_core::run::RunResult> results) {
  return detail::on_pool<ResultCounts>(
      store.pool(),
      [id = run_id.to_string(), first_position,
       results = std::move(results)](Connection& c) -> Out<ResultCounts> {
        // Every commit lands whole in the log, which only a checkpoint after it can empty: a batch
        // of saved responses of a megabyte each would make one commit of a hundred MiB, and the
        // log at least that large. Past `kResultCommitBytes` the batch goes on in a commit of
        // its own.
        std::optional<api_sql::Transaction> tx;
        std::size_t committing = 0;  // document bytes of the open transaction
        std::vector<ResultRow> waiting;
        waiting.reserve(kRowsPerInsert);
        std::size_t waiting_bytes = 0;
        api_sql::Params params;
        params.reserve(kRowsPerInsert * 4);
        ResultCounts counts;
        // Sends the waiting rows as one statement inside the open transaction. With nothing
        // waiting it succeeds and does nothing, so it can be called after the loop without a
        // check.
        const auto insert_waiting = [&]() -> Out<void> {
          if (waiting.empty()) return {};
          params.clear();
          for (const ResultRow& row : waiting) {
            // Four values per row, in the order of the column list. Their number has to match the
            // statement chosen by `waiting.size()`: three rows bind twelve values.
            params.emplace_back(api_sql::TextInPlace{id});
            params.emplace_back(row.position);
            params.emplace_back(std::int64_t{row.passed ? 1 : 0});
            params.emplace_back(api_sql::TextInPlace{row.document});
          }
          auto r = c.execute(insert_rows_sql(waiting.size()), params);
          if (!r) return db(r.error());
          // Done after the statement has succeeded and before the rows are cleared, since it still
          // reads their flags.
          for (const ResultRow& row : waiting) ++(row.passed ? counts.passed : counts.failed);
          waiting.clear();
          waiting_bytes = 0;
          return {};
        };
        std::int64_t position = first_position;
        for (const auto& result : results) {
          // Opened only when there is a result to handle, so an empty batch starts no transaction,
          // and one whose last result caused a commit doesn't open another.
          if (!tx) {
            auto began = api_sql::Transaction::begin_immediate(c);
            if (!began) return db(began.error());
            tx.emplace(std::move(*began));
          }
          // A result with no JSON form keeps its position empty, as a lone insert would.
          auto document = api_core::json::to_compact(result);
          if (document) {
            // The two sums differ in when they restart: `waiting_bytes` with each statement,
            // `committing` with each commit. One commit can therefore hold many statements.
            committing += document->size();
            waiting_bytes += document->size();
            waiting.push_back(ResultRow{position, passes(result), std::move(*document)});
          }
          // Outside the `if`, so a skipped result still uses up its position and those after it
          // keep theirs.
          ++position;
          const bool commit = committing >= kResultCommitBytes;
          // A due commit also flushes the waiting rows, as they have to be inserted before the
          // transaction ends. Twenty small results go out as a statement of sixteen here and one
          // of four after the loop.
          if (commit || waiting.size() == kRowsPerInsert || waiting_bytes >= kInsertBytes)
            if (auto inserted = insert_waiting(); !inserted) return std::unexpected(inserted.error());
          if (commit) {
            if (auto done = tx->commit(); !done) return db(done.error());
            tx.reset();
            committing = 0;
          }
        }
        // Rows left over from the last, partly filled statement. A transaction is open whenever
        // rows are waiting, because a commit in the loop follows a flush.
        if (auto inserted = insert_waiting(); !inserted) return std::unexpected(inserted.error());
        if (tx)
          if (auto done = tx->commit(); !done) return db(done.error());
        return counts;
      });
}

// Success means the end is in the database. On failure the caller gets the error, yet the end is
// not lost: it is kept in memory, and the next summary read tries to write it again.
Result<void> finish_run(const Store& store, api_core::uuid::Uuid id,
                        api_core::run::RunStatus status,
                        api_core::time::OffsetDateTime finished_at,
                        std::optional<std::string> error) {
  run_ends::End end{run_ends::Table::runs, id, status, finished_at, std::move(error)};
  // `ends` is captured by reference, so the store's shared list has to outlive the pooled work.
  // The closure is mutable because a refusal may change `end` before it is kept.
  return detail::on_pool<void>(
      store.pool(), [&ends = store.unwritten_ends(), end = std::move(end)](Connection& c) mutable -> Out<void> {
        auto r = run_ends::write_end(c, end);
        if (!r) {
          // The refusal is why the run ends errored, whatever it came to before.
          StoreError refused = StoreError::database(r.error());
          // An end that came with an error keeps its status and text. One without, such as a
          // passed run, is kept as errored with the database's message.
          if (!end.error) {
            end.status = api_core::run::RunStatus::errored;
            end.error = refused.message();
          }
          ends.keep(end);
          return std::unexpected(std::move(refused));
        }
        return {};
      });
}

namespace {

// The one run `params` find by `select`, whose parameters end with the workspace and the id.
Result<std::optional<RunSummary>> one_run(const Store& store, std::string select,
                                          api_sql::Params params) {
  using T = std::optional<RunSummary>;
  // The caller's parameters must follow the placeholders from left to right: those inside `select`
  // first, then the workspace and the id added by this WHERE.
  return detail::on_pool<T>(
      store.pool(),
      [sql = std::move(select).append("             FROM runs WHERE workspace = ? AND id = ?"),
       params = std::move(params), &ends = store.unwritten_ends()](Connection& c) -> Out<T> {
        auto found = summaries(c, ends, sql, params);
        if (!found) return std::unexpected(found.error());
        // No such run in this workspace is an empty optional, not an error.
        if (found->empty()) return T{};
        return T{std::move(found->front())};
      });
}

}  // namespace

Result<std::optional<RunSummary>> run(const Store& store, api_core::uuid::Uuid id) {
  return one_run(store, summary_columns(), {store.workspace_key(), id.to_string()});
}

// Reads the run without counting its result rows: the given counts are bound as columns 10 and 11,
// so `summary` reads them as it would the subqueries. They are shown as given, without a
// comparison with the stored rows.
Result<std::optional<RunSummary>> run_counted(const Store& store, api_core::uuid::Uuid id,
                                              ResultCounts counts) {
  return one_run(
      store,
      std::string(kRowColumns).append("             ? AS passed, ? AS failed,\n").append(kErrorColumn),
      {bound(counts.passed), bound(counts.failed), store.workspace_key(), id.to_string()});
}

Result<std::vector<RunSummary>> list(const Store& store,
                                     std::optional<api_core::uuid::Uuid> collection_id) {
  using T = std::vector<RunSummary>;
  api_sql::Params params{store.workspace_key()};
  // Present only with a collection, and between the workspace and the limit, as in the longer of
  // the two statements. `one` picks the statement by the same condition, so placeholders and
  // parameters agree.
  if (collection_id) params.emplace_back(collection_id->to_string());
  params.emplace_back(kKeptRuns);
  const bool one = collection_id.has_value();
  return detail::on_pool<T>(
      store.pool(),
      [params = std::move(params), one, &ends = store.unwritten_ends()](Connection& c) -> Out<T> {
        const std::string sql =
            summary_columns() + (one ? "             FROM runs WHERE workspace = ? AND "
                                       "collection_id = ? ORDER BY started_at "
                                       "DESC, id DESC LIMIT ?"
                                     : "             FROM runs WHERE workspace = ? "
                                       "ORDER BY started_at DESC, id DESC LIMIT ?");
        return summaries(c, ends, sql, params);
      });
}

// Gives all results of the run in position order. A run with no rows, or an unknown id, gives an
// empty list.
Result<std::vector<api_core::run::RunResult>> results(const Store& store, api_core::uuid::Uuid id) {
  using T = std::vector<api_core::run::RunResult>;
  return detail::on_pool<T>(store.pool(), [id = id.to_string()](Connection& c) -> Out<T> {
    // A page at a time, each page a statement of its own and so a read of its own: one statement
    // over every result of a large run (hundreds of MiB of saved bodies) is one read of seconds,
    // during which the log cannot start again, so beside the run's writes it grew by all of them.
    // Results are only ever appended, in position order and whole batches per commit, so pages
    // that go on after the last position read give the list one statement would. Documents are
    // read as results after their page's read has ended.
    T out;
    // Lower than any position in use, so `position > ?` lets the first page start at the first
    // row.
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      std::vector<std::string> page;
      std::size_t bytes = 0;
      {
        // The statement lives only within this block, which ends the page's read before decoding
        // starts. Each round binds the same text again with a new `after`.
        auto st = c.prepare_kept(
            "SELECT position, document FROM run_results WHERE run_id = ? AND position > ?\n"
            "             ORDER BY position");
        if (!st) return db(st.error());
        if (auto b = st->bind({id, after}); !b) return db(b.error());
        // Tested before each step, so a page takes at least one row if there is one, however
        // large, and may pass the limit by its last document.
        while (bytes < kResultPageBytes) {
          auto more = st->step();
          if (!more) return db(more.error());
          if (!*more) break;
          const Row row = st->row();
          auto position = row.int64(0);
          if (!position) return db(position.error());
          auto text = row.text(1);
          if (!text) return db(text.error());
          after = *position;
          bytes += text->size();
          page.push_back(std::move(*text));
        }
      }
      for (const std::string& text : page) {
        auto read = read_document(text);
        if (!read) return std::unexpected(read.error());
        out.push_back(std::move(*read));
      }
      // A page below the limit ended because the rows ran out. If the last row just reaches the
      // limit, one more round finds an empty page and returns here.
      if (bytes < kResultPageBytes) return out;
    }
  });
}

// Returns whether rows remain after the page. A limit of 10 asks for 11 rows: ten are visited, and
// reaching the eleventh returns true. The extra row is left out when the limit is already the
// largest integer, where adding 1 would overflow.
Result<bool> result_page(const Store& store, api_core::uuid::Uuid id, std::uint64_t offset,
                         std::uint64_t limit, DocumentVisit visit) {
  // One row past the page says whether more follow; its document is not read.
  const std::int64_t rows = bound(limit) == std::numeric_limits<std::int64_t>::max()
                                ? bound(limit)
                                : bound(limit) + 1;
  return detail::on_pool<bool>(
      store.pool(), [params = api_sql::Params{id.to_string(), rows, bound(offset)}, limit,
                     visit = std::move(visit)](Connection& c) -> Out<bool> {
        // The rows skipped by OFFSET are stepped over in the key's index: their documents, which
        // may be megabytes each, are never loaded.
        auto st = c.prepare_kept(
            "SELECT document FROM run_results WHERE run_id = ?\n"
            "             ORDER BY position LIMIT ? OFFSET ?");
        if (!st) return db(st.error());
        if (auto b = st->bind(params); !b) return db(b.error());
        for (std::uint64_t read = 0;; ++read) {
          auto more = st->step();
          if (!more) return db(more.error());
          if (!*more) return false;
          // Checked after the step and before the text is read. A limit of 0 visits nothing and
          // only tells whether a row exists at `offset`.
          if (read == limit) return true;
          auto text = st->row().text(0);
          if (!text) return db(text.error());
          // Runs while the statement is still open, so a slow visitor prolongs the read. Its error
          // ends the page, and documents visited before that are not taken back.
          if (auto visited = visit(*text); !visited) return std::unexpected(visited.error());
        }
      });
}

// Looks inside the JSON, as iteration and request id have no columns of their own here;
// `json_extract` has to open the run's documents one by one until the query ends.
Result<std::optional<api_core::run::RunResult>> result(const Store& store, api_core::uuid::Uuid id,
                                                       std::uint64_t iteration,
                                                       api_core::uuid::Uuid request_id) {
  using T = std::optional<api_core::run::RunResult>;
  api_sql::Params params{id.to_string(), bound(iteration), request_id.to_string()};
  return detail::on_pool<T>(store.pool(), [params = std::move(params)](Connection& c) -> Out<T> {
    std::optional<std::string> document;
    auto r = c.query(
        "SELECT document FROM run_results WHERE run_id = ?\n"
        "             AND json_extract(document, '$.iteration') = ?\n"
        "             AND json_extract(document, '$.request_id') = ?",
        params, [&](const Row& row) -> std::expected<void, RunSqlError> {
          // Keeps the first match and passes over later ones without stopping the query. With no
          // ORDER BY, the statement itself doesn't say which of several comes first.
          if (document) return {};
          auto text = row.text(0);
          if (!text) return std::unexpected(text.error());
          document = std::move(*text);
          return {};
        });
    if (!r) return db(r.error());
    if (!document) return T{};
    // Parsed after the query has ended, so a malformed document is reported as a document error
    // and not as a failed query.
    auto read = read_document(*document);
    if (!read) return std::unexpected(read.error());
    return T{std::move(*read)};
  });
}

}  // namespace api_app::store::runs
