#pragma once
// The ends of collection runs and flow runs that the store refused to write.
//
// A run's end is one statement at the very end of its task; when the store refuses it (a full
// disk), nothing else would ever write it and the row would read "running" for good. The store
// keeps such ends for the process instead and writes them as soon as it takes a write again: on
// the pooled connection of its own after the next commit of any write, and before any read of
// runs or flow runs. Until one is written, those reads show the kept end over the row that
// still reads running, so the run's commands and screens tell the same story at once. An end
// the process never got to write is lost with it; the next open marks that row cancelled.
//
// Thread-safe; `any` is one atomic load, cheap enough to ask inside every commit.

#include <atomic>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_sql {
class Connection;
class Error;
}  // namespace api_sql

namespace api_app::store::run_ends {

// The table whose row the end is for.
enum class Table { runs, flow_runs };

struct End {
  Table table = Table::runs;
  api_core::uuid::Uuid id;
  api_core::run::RunStatus status = api_core::run::RunStatus::errored;
  api_core::time::OffsetDateTime finished_at;
  // Why the run ended errored, in the store's words; none for a run that ended by itself.
  std::optional<std::string> error;
};

// The statement that writes an end: status, finish time and error of the row with that id.
std::expected<void, api_sql::Error> write_end(api_sql::Connection& c, const End& end);

class Unwritten {
 public:
  void keep(End end);
  [[nodiscard]] bool any() const { return count_.load() > 0; }
  // Blocking, outside a transaction on `c`: each kept end's statement; the written ones are
  // dropped, the others kept for the next try.
  void write(api_sql::Connection& c);
  // The kept end of that row, if any.
  [[nodiscard]] std::optional<End> find(Table table, const api_core::uuid::Uuid& id) const;

  // The end over a summary of that row that still reads running.
  template <class Summary>
  void show(Table table, Summary& summary) const {
    if (!any() || summary.status != api_core::run::RunStatus::running) return;
    if (std::optional<End> end = find(table, summary.id)) {
      summary.status = end->status;
      summary.finished_at = end->finished_at;
      summary.error = std::move(end->error);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<End> ends_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace api_app::store::run_ends
