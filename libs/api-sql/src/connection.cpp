#include "api_sql/connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace api_sql {

namespace {

Error error_of(sqlite3* db, int rc) {
  if (db == nullptr) return Error::database(rc, sqlite3_errstr(rc));
  return Error::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

namespace detail {

// The statements `execute` and `query` keep, by their text. The store's statements are a fixed
// set, but a text built from data (an IN list of many lengths) must not grow it without end: a
// full cache is emptied and fills again with what is in use.
struct StatementCache {
  static constexpr std::size_t kLimit = 64;
  // Looked up by the caller's text as it lies: a copy of it as the key cost every use of a kept
  // statement an allocation, where only a statement compiled for the first time needs one.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> by_text;

  ~StatementCache() { clear(); }
  void clear() {
    for (auto& [text, stmt] : by_text) sqlite3_finalize(stmt);
    by_text.clear();
  }
};

void StatementCacheDeleter::operator()(StatementCache* cache) const { delete cache; }

}  // namespace detail

// --- Row ---

int Row::columns() const { return sqlite3_column_count(stmt_); }

std::string Row::name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n != nullptr ? n : "";
}

bool Row::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

Error Row::mismatch(int index, std::string_view wanted) const {
  if (index < 0 || index >= columns())
    return Error::decode(fmt::format("no column at index {} (the row has {})", index, columns()));
  return Error::decode(fmt::format("column {} (\"{}\"): expected {}, found {}", index, name(index),
                                   wanted, type_name(sqlite3_column_type(stmt_, index))));
}

std::expected<std::int64_t, Error> Row::int64(int index) const {
  if (index < 0 || index >= columns() || sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return std::unexpected(mismatch(index, "INTEGER"));
  return sqlite3_column_int64(stmt_, index);
}

std::expected<std::string, Error> Row::text(int index) const {
  if (index < 0 || index >= columns() || sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
    return std::unexpected(mismatch(index, "TEXT"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::expected<std::optional<std::string>, Error> Row::optional_text(int index) const {
  if (index >= 0 && index < columns() && is_null(index)) return std::optional<std::string>();
  auto t = text(index);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

std::expected<std::vector<std::uint8_t>, Error> Row::blob(int index) const {
  if (index < 0 || index >= columns() || sqlite3_column_type(stmt_, index) != SQLITE_BLOB)
    return std::unexpected(mismatch(index, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return std::vector<std::uint8_t>(p, p + n);
}

// --- Statement ---

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (kept_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Statement::~Statement() { release(); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    kept_ = std::exchange(o.kept_, false);
  }
  return *this;
}

std::expected<void, Error> Statement::bind(const Params& params) {
  sqlite3* db = sqlite3_db_handle(stmt_);
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt_))
    return std::unexpected(Error::configuration(
        fmt::format("the statement takes {} parameters, {} were given",
                    sqlite3_bind_parameter_count(stmt_), params.size())));
  for (std::size_t i = 0; i < params.size(); ++i) {
    int at = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, at);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, at, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_, at, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(stmt_, at, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, TextInPlace>) {
            return sqlite3_bind_text64(stmt_, at, v.text.data(), v.text.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
          } else {
            return sqlite3_bind_blob64(stmt_, at, v.data(), v.size(), SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  }
  return {};
}

std::expected<bool, Error> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

// --- Connection ---

std::expected<Connection, Error> Connection::open(const ConnectOptions& options) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  std::string path = options.path.string();
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection c(db);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  std::string pragmas = options.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF";
  if (options.synchronous) pragmas += "; PRAGMA synchronous = " + *options.synchronous;
  if (options.temp_store) pragmas += "; PRAGMA temp_store = " + *options.temp_store;
  if (auto r = c.execute_batch(pragmas); !r) return std::unexpected(r.error());
  if (options.journal_mode) {
    // The pragma answers the mode in force; a file that is not a database fails here first.
    // Changing the mode needs the file to itself, and SQLite answers busy at once instead of
    // through the busy handler while another process opens the same new file: that wait is
    // ours, within the same timeout.
    const auto until = std::chrono::steady_clock::now() + options.busy_timeout;
    for (;;) {
      auto stmt = c.prepare("PRAGMA journal_mode = " + *options.journal_mode);
      if (!stmt) return std::unexpected(stmt.error());
      auto s = stmt->step();
      if (s) break;
      if ((s.error().code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until)
        return std::unexpected(s.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return c;
}

void Connection::close() {
  // Kept statements go first, so the close finds none left open.
  cache_.reset();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Error Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

std::expected<void, Error> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  Statement s(stmt);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (stmt == nullptr) return std::unexpected(Error::configuration("the statement text is empty"));
  return s;
}

std::expected<Statement, Error> Connection::prepare_kept(std::string_view sql) {
  if (db_ == nullptr) return prepare(sql);
  if (!cache_) cache_.reset(new detail::StatementCache);
  if (auto found = cache_->by_text.find(sql); found != cache_->by_text.end()) {
    if (sqlite3_stmt_busy(found->second) != 0) return prepare(sql);
    return Statement::borrowed(found->second);
  }
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  if (cache_->by_text.size() >= detail::StatementCache::kLimit) {
    // A statement in use (a row handler running further statements) stays until it is done.
    for (auto it = cache_->by_text.begin(); it != cache_->by_text.end();) {
      if (sqlite3_stmt_busy(it->second) != 0) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->second);
      it = cache_->by_text.erase(it);
    }
  }
  sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
  cache_->by_text.emplace(std::string(sql), stmt);
  return Statement::borrowed(stmt);
}

std::expected<std::uint64_t, Error> Connection::execute(std::string_view sql, const Params& params) {
  auto stmt = prepare_kept(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

bool Connection::ping() {
  if (db_ == nullptr) return false;
  // The pool asks this before every hand-out: compiling the statement each time cost about as
  // much as a short read's own work.
  auto stmt = prepare_kept("SELECT 1");
  if (!stmt) return false;
  auto row = stmt->step();
  return row.has_value();
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// --- Transaction and Savepoint ---

// The statements that open and close a transaction are kept like any other: compiled afresh for
// every transaction by `execute_batch`, the pair cost about 2.5 us more than run kept, paid by
// every short read and write of the store.
std::expected<Transaction, Error> Transaction::begin(Connection& c) {
  if (auto r = c.execute("BEGIN"); !r) return std::unexpected(r.error());
  return Transaction(c);
}

std::expected<Transaction, Error> Transaction::begin_immediate(Connection& c) {
  if (auto r = c.execute("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(c);
}

Transaction::~Transaction() {
  if (c_ != nullptr && !c_->autocommit()) (void)c_->execute_batch("ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto r = c_->execute("COMMIT");
  if (!r) return std::unexpected(r.error());
  c_ = nullptr;
  return {};
}

std::expected<Savepoint, Error> Savepoint::begin(Connection& c) {
  static std::atomic<std::uint64_t> counter{0};
  std::string name = fmt::format("sp_{}", counter.fetch_add(1));
  if (auto r = c.execute_batch("SAVEPOINT " + name); !r) return std::unexpected(r.error());
  return Savepoint(c, std::move(name));
}

Savepoint::~Savepoint() {
  if (c_ == nullptr) return;
  (void)c_->execute_batch("ROLLBACK TO " + name_);
  (void)c_->execute_batch("RELEASE " + name_);
}

std::expected<void, Error> Savepoint::release() {
  auto r = c_->execute_batch("RELEASE " + name_);
  if (r) c_ = nullptr;
  return r;
}

}  // namespace api_sql
