#pragma once
// A small PostgreSQL client over libpq for the organisation database: one connection, the rows
// of a statement, a transaction that rolls back when it is dropped, and a pool of connections.
//
// Guarantees:
// - Every statement is sent as it is written, with every value a bound parameter of an explicit
//   type (PQexecParams): nothing a caller passes can change what a statement does.
// - Rows come back in binary form, so no session setting (DateStyle, TimeZone, extra_float_digits)
//   changes how a column reads; a column of another type than the one asked for is a decoding
//   failure that names it.
// - A commit that the server answers with a rollback (the transaction had failed) is a failure,
//   never a success.
// - The pool hands out a connection only when it is open and outside any transaction: one that
//   comes back inside a transaction is rolled back first, and dropped when that does not leave it
//   idle, so no failed transaction and no transaction-local setting reaches the next user.
//
// Threads: a connection is used by one thread at a time; every call on it blocks. The pool waits
// for a permit of the runtime kit's semaphore without blocking a thread and runs the work itself
// on the kit's blocking pool, never on a runtime worker.

#include <api_app/store/error.hpp>
#include <api_core/time.hpp>
#include <api_core/uuid.hpp>
#include <api_runtime/runtime.hpp>
#include <api_runtime/sync.hpp>
#include <api_runtime/time.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct pg_conn;
struct pg_result;

namespace api_store::pg {

using api_app::store::StoreError;
using api_core::uuid::Uuid;
template <class T>
using Out = std::expected<T, StoreError>;

// The types parameters are bound as; each is sent with its type's OID.
enum class Type { text, uuid, jsonb, timestamptz, int8, int4, boolean };

// One bound parameter: its type and its text form, or SQL null.
struct Param {
  Type type = Type::text;
  std::optional<std::string> value;
};

Param text(std::string value);
Param uuid(const Uuid& value);
// JSON text, compact or not: the server keeps it as a jsonb value.
Param jsonb(std::string value);
Param int8(std::int64_t value);
Param boolean(bool value);
Param timestamptz(const api_core::time::OffsetDateTime& value);
Param null(Type type);
template <class T>
Param optional_text(const std::optional<T>& value) {
  return value ? text(std::string(*value)) : null(Type::text);
}

// The rows a statement answered, read by row and column number. Getters fail with a decoding
// error naming the column when it is null (except the optional ones) or of another type.
class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* result);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  [[nodiscard]] int size() const;
  // The rows an INSERT, UPDATE or DELETE touched.
  [[nodiscard]] std::int64_t affected() const;
  // The command tag the server answered ("COMMIT", "ROLLBACK", "INSERT 0 1", ...).
  [[nodiscard]] std::string command() const;
  [[nodiscard]] bool is_null(int row, int column) const;
  [[nodiscard]] Out<std::int64_t> int8(int row, int column) const;  // int2, int4 or int8
  [[nodiscard]] Out<bool> boolean(int row, int column) const;
  [[nodiscard]] Out<Uuid> uuid(int row, int column) const;
  [[nodiscard]] Out<std::string> text(int row, int column) const;
  [[nodiscard]] Out<std::optional<std::string>> optional_text(int row, int column) const;
  // The JSON text of a json or jsonb column.
  [[nodiscard]] Out<std::string> json_text(int row, int column) const;
  [[nodiscard]] Out<api_core::time::OffsetDateTime> timestamptz(int row, int column) const;

 private:
  [[nodiscard]] Out<std::span<const std::uint8_t>> cell(int row, int column, unsigned oid,
                                                      std::string_view wanted) const;
  pg_result* result_ = nullptr;
};

// A notification heard on a channel this connection listens on.
struct Notification {
  std::string channel;
  std::string payload;
  int sender = 0;  // the notifying backend's process id
};

class Connection {
 public:
  // Connects with a libpq connection string ("host=/tmp/x port=5432 dbname=app user=app").
  static Out<Connection> connect(const std::string& conninfo);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Sends `sql` with `params`; a statement the server refuses is a Database failure with the
  // server's primary message.
  Out<Rows> execute(std::string_view sql, std::span<const Param> params = {});
  Out<Rows> execute(std::string_view sql, std::initializer_list<Param> params) {
    return execute(sql, std::span<const Param>(params.begin(), params.size()));
  }

  // Open, and outside any transaction.
  [[nodiscard]] bool idle() const;
  [[nodiscard]] bool in_transaction() const;
  [[nodiscard]] bool open() const;
  // The server process serving this connection.
  [[nodiscard]] int backend_pid() const;
  // The next notification, waiting at most `wait` for one; none when none came.
  std::optional<Notification> next_notification(std::chrono::milliseconds wait);

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  pg_conn* conn_ = nullptr;
};

// An open transaction on a connection: "BEGIN" when made, "COMMIT" on `commit`, "ROLLBACK" when
// dropped without a commit. The connection outlives it.
class Transaction {
 public:
  static Out<Transaction> begin(Connection& connection);

  Transaction(Transaction&& o) noexcept : connection_(o.connection_), open_(o.open_) { o.open_ = false; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Out<Rows> execute(std::string_view sql, std::span<const Param> params = {}) {
    return connection_->execute(sql, params);
  }
  Out<Rows> execute(std::string_view sql, std::initializer_list<Param> params) {
    return connection_->execute(sql, params);
  }
  // Fails when the server did not commit: a transaction that had failed is rolled back by its
  // COMMIT, and that is reported, not taken for a commit.
  Out<void> commit();
  [[nodiscard]] Connection& connection() const { return *connection_; }

 private:
  explicit Transaction(Connection& c) : connection_(&c) {}
  Connection* connection_;
  bool open_ = true;
};

struct PoolOptions {
  std::string conninfo;
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
};

namespace detail {

struct PoolState {
  explicit PoolState(PoolOptions o) : options(std::move(o)), permits(options.max_connections) {}

  // Blocking: an idle connection, or a new one.
  Out<Connection> take();
  // Blocking: keeps `c` for reuse when it is idle, after rolling back a transaction left open;
  // drops it otherwise.
  void give_back(Connection c);

  PoolOptions options;
  api_runtime::Semaphore permits;
  std::mutex mutex;
  std::deque<Connection> kept;
  std::size_t opened = 0;
};

StoreError pool_timed_out();

}  // namespace detail

// At most `max_connections` connections, opened when first needed and kept for reuse. Copies
// share the connections.
class Pool {
 public:
  explicit Pool(PoolOptions options)
      : state_(std::make_shared<detail::PoolState>(std::move(options))) {}

  // Runs `f(Connection&)`, which answers Out<T>, on a pooled connection on the blocking pool.
  template <class F>
  auto run(F f) -> api_runtime::Future<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto state = state_;
    std::optional<api_runtime::Semaphore::Permit> permit = state->permits.try_acquire();
    if (!permit) {
      api_runtime::Duration limit = state->options.acquire_timeout;
      auto waiting = state->permits.acquire();
      auto timed = api_runtime::timeout(limit, std::move(waiting));
      auto waited = co_await std::move(timed);
      if (!waited) co_return R(std::unexpect, detail::pool_timed_out());
      permit.emplace(std::move(*waited));
    }
    auto job = [state, f = std::move(f)]() mutable -> R {
      auto taken = state->take();
      if (!taken) return R(std::unexpect, std::move(taken.error()));
      R result = f(*taken);
      state->give_back(std::move(*taken));
      return result;
    };
    auto blocking = api_runtime::spawn_blocking(std::move(job));
    R result = co_await std::move(blocking);
    co_return result;
  }

  // How many connections this pool has opened so far.
  [[nodiscard]] std::size_t opened() const;
  [[nodiscard]] const PoolOptions& options() const { return state_->options; }

 private:
  std::shared_ptr<detail::PoolState> state_;
};

// A failure of the database as the store reports it: "The local database failed: {}.".
StoreError failure(std::string_view detail);
StoreError decoding(std::string_view detail);

}  // namespace api_store::pg
