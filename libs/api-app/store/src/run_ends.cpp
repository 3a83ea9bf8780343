#include "api_app/store/run_ends.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <api_sql/connection.hpp>

#include "api_app/store/history.hpp"

namespace api_app::store::run_ends {

namespace {

bool same_row(const End& a, Table table, const api_core::uuid::Uuid& id) {
  return a.table == table && a.id == id;
}

}  // namespace

std::expected<void, api_sql::Error> write_end(api_sql::Connection& c, const End& end) {
  api_sql::Params params{std::string(api_core::run::word(end.status)),
                         history::stored_nanos(end.finished_at),
                         end.error ? api_sql::Value(*end.error) : nullptr, end.id.to_string()};
  auto r = c.execute(end.table == Table::runs
                         ? "UPDATE runs SET status = ?, finished_at = ?, error = ? WHERE id = ?"
                         : "UPDATE flow_runs SET status = ?, finished_at = ?, error = ? WHERE id = ?",
                     params);
  if (!r) return std::unexpected(r.error());
  return {};
}

void Unwritten::keep(End end) {
  const std::lock_guard hold(mutex_);
  std::erase_if(ends_, [&](const End& e) { return same_row(e, end.table, end.id); });
  ends_.push_back(std::move(end));
  count_.store(ends_.size());
}

void Unwritten::write(api_sql::Connection& c) {
  std::vector<End> taken;
  {
    const std::lock_guard hold(mutex_);
    taken = ends_;
  }
  // Each on its own: one that still can't be written keeps the others from waiting on it. The
  // lock is not held across the statements, so a read that shows the kept ends never waits on
  // a write that waits on the database.
  std::vector<End> written;
  for (const End& end : taken)
    if (write_end(c, end)) written.push_back(end);
  if (written.empty()) return;
  const std::lock_guard hold(mutex_);
  std::erase_if(ends_, [&](const End& e) {
    return std::any_of(written.begin(), written.end(), [&](const End& w) {
      return same_row(e, w.table, w.id) && e.status == w.status && e.error == w.error;
    });
  });
  count_.store(ends_.size());
}

std::optional<End> Unwritten::find(Table table, const api_core::uuid::Uuid& id) const {
  const std::lock_guard hold(mutex_);
  for (const End& e : ends_)
    if (same_row(e, table, id)) return e;
  return std::nullopt;
}

}  // namespace api_app::store::run_ends
