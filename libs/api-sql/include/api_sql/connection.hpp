#pragma once
// A thin RAII client over one SQLite connection: opening with the options the store relies on,
// prepared statements with bound parameters, typed decoding of result columns, and transactions
// and savepoints that roll back when they are dropped without a commit.
//
// `execute` and `query` keep the statements they prepare on the connection, keyed by their text,
// and reuse them: the store runs the same few statements on every send, and compiling one (with
// the triggers it fires) costs more than running it. A kept statement is reset and its parameters
// cleared when its use ends, so it holds no lock and no bound value between uses; a statement
// already in use (a query run again from inside its own row handler) is prepared afresh.
//
// Every call here blocks on the database; the pool (pool.hpp) runs them on the blocking pool of
// the runtime kit, never on a runtime worker. A connection is used by one thread at a time.

#include "api_sql/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace api_sql {

// How each connection is opened. The defaults are what the store relies on: the file is opened
// read-write and created when missing, foreign keys are enforced, a locked database is waited on
// for 5 seconds. An empty path opens a private temporary database.
struct ConnectOptions {
  std::filesystem::path path;
  bool create = true;
  std::optional<std::string> journal_mode;  // "WAL" for the store; unset leaves SQLite's default
  // "NORMAL" for the store: under WAL a commit then waits for no sync of the log, and a crash or
  // a power cut may lose the last commits but never corrupts the file. Unset leaves SQLite's
  // default (FULL).
  std::optional<std::string> synchronous;
  // "MEMORY" for the store: a statement's own journal inside a transaction (what undoes one
  // failed statement, a delete whose triggers touch a dozen pages among them) stays in memory
  // instead of spilling to a temporary file, made and removed again, once it passes 64 KiB.
  // Unset leaves SQLite's default (a file).
  std::optional<std::string> temp_store;
  bool foreign_keys = true;
  std::chrono::milliseconds busy_timeout{5000};
};

// Text bound where it lies rather than copied into the statement, for a value of megabytes (a
// history entry's document). Its bytes must stay alive and unchanged until the statement's use
// ends: `execute` and `query` end it before they return, so text that outlives their call is
// enough.
struct TextInPlace {
  std::string_view text;
};

// A bound parameter.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string,
                           std::vector<std::uint8_t>, TextInPlace>;
using Params = std::vector<Value>;

// One row of a stepped statement; valid until the statement steps again. Column getters decode
// into the type asked for and fail with a decoding error that names the column.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  [[nodiscard]] int columns() const;
  [[nodiscard]] std::string name(int index) const;
  [[nodiscard]] bool is_null(int index) const;

  [[nodiscard]] std::expected<std::int64_t, Error> int64(int index) const;
  [[nodiscard]] std::expected<std::string, Error> text(int index) const;
  [[nodiscard]] std::expected<std::optional<std::string>, Error> optional_text(int index) const;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> blob(int index) const;

 private:
  [[nodiscard]] Error mismatch(int index, std::string_view wanted) const;
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& o) noexcept
      : stmt_(std::exchange(o.stmt_, nullptr)), kept_(std::exchange(o.kept_, false)) {}
  Statement& operator=(Statement&& o) noexcept;

  // Binds `params` to "?" placeholders 1, 2, ... in order.
  std::expected<void, Error> bind(const Params& params);
  // Steps once: a row (true) or the end (false).
  std::expected<bool, Error> step();
  [[nodiscard]] Row row() const { return Row(stmt_); }

 private:
  friend class Connection;
  // A statement the connection keeps: dropping it resets it instead of finalizing it.
  static Statement borrowed(sqlite3_stmt* stmt) {
    Statement s(stmt);
    s.kept_ = true;
    return s;
  }
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

namespace detail {
struct StatementCache;
struct StatementCacheDeleter {
  void operator()(StatementCache* cache) const;
};
}  // namespace detail

class Connection {
 public:
  static std::expected<Connection, Error> open(const ConnectOptions& options);

  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Connection& operator=(Connection&& o) noexcept;

  [[nodiscard]] bool is_open() const { return db_ != nullptr; }

  // Runs a text of one or more statements without parameters (migrations, pragmas).
  std::expected<void, Error> execute_batch(std::string_view sql);
  std::expected<Statement, Error> prepare(std::string_view sql);
  // A statement kept on the connection for reuse (see the top of this file); owned and fresh
  // when the kept one is in use.
  std::expected<Statement, Error> prepare_kept(std::string_view sql);
  // One statement with parameters; the number of rows it changed.
  std::expected<std::uint64_t, Error> execute(std::string_view sql, const Params& params = {});

  // Runs a query and hands each row to `on_row`, which returns expected<void, Error>; the first
  // failure ends the query.
  template <class F>
  std::expected<void, Error> query(std::string_view sql, const Params& params, F&& on_row) {
    auto stmt = prepare_kept(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(params); !b) return b;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = on_row(stmt->row()); !r) return r;
    }
  }

  // Whether the connection still answers a trivial query.
  [[nodiscard]] bool ping();
  // True outside any transaction.
  [[nodiscard]] bool autocommit() const;

  [[nodiscard]] sqlite3* handle() const { return db_; }
  // The connection's current error as a client error.
  [[nodiscard]] Error last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  std::unique_ptr<detail::StatementCache, detail::StatementCacheDeleter> cache_;
};

// A transaction, rolled back when dropped without `commit`. A deferred one ("BEGIN") takes the
// write lock at its first write, and under WAL fails at once, without waiting, when another
// connection committed since it first read. An immediate one ("BEGIN IMMEDIATE") takes the write
// lock at the start, waiting up to the busy timeout for it: a read-then-write that must not lose
// to another writer, or a write that must wait out a busy store, begins this way.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(Connection& c);
  static std::expected<Transaction, Error> begin_immediate(Connection& c);
  ~Transaction();
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;

  [[nodiscard]] Connection& connection() const { return *c_; }
  std::expected<void, Error> commit();

 private:
  explicit Transaction(Connection& c) : c_(&c) {}
  Connection* c_;
};

// A savepoint inside a transaction; rolled back to and released when dropped without `release`.
class Savepoint {
 public:
  static std::expected<Savepoint, Error> begin(Connection& c);
  ~Savepoint();
  Savepoint(Savepoint&& o) noexcept : c_(std::exchange(o.c_, nullptr)), name_(std::move(o.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;

  std::expected<void, Error> release();

 private:
  Savepoint(Connection& c, std::string name) : c_(&c), name_(std::move(name)) {}
  Connection* c_;
  std::string name_;
};

}  // namespace api_sql
