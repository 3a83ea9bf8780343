/*
 * Tells lock contention apart from other failures and words each kind of error for people.
 */
#include "api_sql/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace api_sql {

bool Error::busy() const {
  // Connections open with extended result codes, whose low byte is the primary code:
  // SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY, so the variants count as busy too.
  const int primary = code_ & 0xff;
  return kind_ == Kind::database && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::database:
      return fmt::format("{} (code {})", text_, code_);
    case Kind::decode:
      return fmt::format("error occurred while decoding: {}", text_);
    case Kind::configuration:
      return fmt::format("error with configuration: {}", text_);
    case Kind::pool_timed_out:
      return "no database connection became free in time";
    case Kind::pool_closed:
      return "the database connection pool is closed";
    case Kind::row_not_found:
      return "no rows returned by a query that expected to return at least one row";
  }
  return text_;
}

}  // namespace api_sql
