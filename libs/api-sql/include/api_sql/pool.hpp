#pragma once
// A pool of SQLite connections shared by every task that touches one database.
//
// At most `max_connections` connections exist; a task waits (first come, first served, without
// blocking a thread) for a permit of the runtime kit's semaphore and gives up after
// `acquire_timeout`. Connections are opened lazily and kept idle for reuse; an idle one older than
// `idle_timeout`, one past `max_lifetime`, one that fails its test before being handed out, or one
// left inside a transaction is closed instead of reused. The work itself runs on the blocking
// pool of the runtime kit, never on a runtime worker.
//
// Under WAL the log is copied back into the database by passive checkpoints on a pooled
// connection of their own, right after each commit that leaves it past about a MiB, instead of
// inside the commit that crossed SQLite's usual size: no writer waits for the copy and its
// syncs. The log then starts again with the first write that begins once it was copied whole.
// A checkpoint that finds every connection busy is left to the next commit.

#include "api_sql/connection.hpp"

#include <api_runtime/runtime.hpp>
#include <api_runtime/sync.hpp>
#include <api_runtime/time.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace api_sql {

// Under WAL: the largest the log is let grow, and the size a log that starts again is cut back
// to at its next commit. A log that starts again is written over from its start, in place; one
// cut back, by a commit or a checkpoint, makes whoever cuts it wait for the file system to free
// what was cut (30 ms for 50 MiB), so the file keeps the size writes back to back gave it. Past
// this size the writer whose commit crossed it empties the log itself: only where writes came
// back to back for so long, or beside readers that stayed in the log so long, that it never
// found a moment to start again.
inline constexpr std::int64_t kLogSizeLimit = 128ll << 20;

struct PoolOptions {
  std::size_t max_connections = 10;
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  bool test_before_acquire = true;
};

namespace detail {

struct PoolState;

// What the hooks of one pooled connection share: the pool, and the watched tables the
// connection's open transaction changed a row of (one bit each), counted at its commit.
struct ConnectionHooks {
  PoolState* pool = nullptr;
  std::uint32_t touched = 0;
  // Set while the connection works on a caller's own thread (`Pool::try_run_here`): its commits
  // leave every checkpoint to the blocking pool.
  bool here = false;
};

// The most tables one pool counts the changes of (`Pool::watch`).
inline constexpr std::size_t kWatchedTables = 8;

struct Pooled {
  // Declared first so that it outlives the connection whose hooks point at it.
  std::unique_ptr<ConnectionHooks> hooks;
  Connection connection;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point returned;
};

struct PoolState : std::enable_shared_from_this<PoolState> {
  PoolState(ConnectOptions c, PoolOptions p)
      : connect(std::move(c)), options(p), permits(p.max_connections) {}

  // Which idle connection a job takes first.
  enum class Prefer {
    // The one whose commit was the last of the pool's: the others drop their whole page cache
    // at their next read, having seen the database change under them.
    last_writer,
    // Any other while one is idle: for the pool's own work aside (the checkpoint, the work
    // after commits), which leaves that connection to the next write.
    others,
  };
  // Blocking: an idle connection that passes its checks, or a new one.
  std::expected<Pooled, Error> take(Prefer prefer = Prefer::last_writer);
  // Blocking: keeps a connection for reuse unless the pool is closed or it is not reusable.
  void give_back(Pooled pooled);
  // An idle connection that passes its checks, made ready to work on the caller's thread without
  // waiting (see `Pool::try_run_here`); none when there is none, or when the log has grown to
  // where its own writers empty it.
  std::optional<Pooled> take_here();
  // Gives back a connection of `take_here`, as it was before.
  void give_back_here(Pooled pooled);
  // Starts passive checkpoints on the blocking pool unless they are under way, which go on while
  // commits add to the log and until all of it is copied.
  void checkpoint_aside();
  // Starts the work `Pool::after_commits` set on the blocking pool when it is wanted and not
  // under way.
  void work_aside();

  ConnectOptions connect;
  PoolOptions options;
  api_runtime::Semaphore permits;
  std::mutex mutex;
  std::deque<Pooled> idle;
  bool closed = false;
  // The hooks of the connection whose commit was the last, only ever compared: it may be gone.
  std::atomic<const ConnectionHooks*> last_writer = nullptr;
  // Under `mutex`: takes the idle connection `prefer` names, else the last given back.
  Pooled pop_idle(Prefer prefer);
  std::atomic<bool> checkpointing = false;
  // The log's size in pages at the last commit that this pool's connections saw.
  std::atomic<int> log_pages = 0;
  struct Aside {
    std::function<bool()> wanted;
    std::function<void(Connection&)> work;
  };
  std::shared_ptr<const Aside> aside;  // under `mutex`
  std::atomic<bool> has_aside = false;
  std::atomic<bool> working_aside = false;
  // The watched tables: a name is written before `watched` counts it in, and never changes.
  std::array<std::string, kWatchedTables> watched_names;
  std::array<std::atomic<std::uint64_t>, kWatchedTables> watched_commits{};
  std::atomic<std::size_t> watched = 0;
};

}  // namespace detail

// How many commits of a pool's connections changed a row of one table, as `Pool::watch` counts
// them: a value read before a read of the table that is still the same later says that nothing
// of this pool changed the table since, so what the read found still holds.
class TableChanges {
 public:
  [[nodiscard]] std::uint64_t commits() const {
    return state_->watched_commits[index_].load(std::memory_order_acquire);
  }

 private:
  friend class Pool;
  TableChanges(std::shared_ptr<detail::PoolState> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}
  std::shared_ptr<detail::PoolState> state_;
  std::size_t index_ = 0;
};

template <class R>
concept ClientResult = requires(R r) {
  { r.error() } -> std::convertible_to<Error>;
};

class Pool {
 public:
  // Opens nothing yet.
  Pool(ConnectOptions connect, PoolOptions options = {})
      : state_(std::make_shared<detail::PoolState>(std::move(connect), options)) {}

  [[nodiscard]] const ConnectOptions& connect_options() const { return state_->connect; }

  // Runs `f(Connection&)`, which returns std::expected<T, Error>, on a pooled connection on the
  // blocking pool.
  template <class F>
    requires ClientResult<std::invoke_result_t<F&, Connection&>>
  auto run(F f) -> api_runtime::Future<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto state = state_;
    // A free permit is taken at once; only a wait for one sets up the timer that bounds it.
    std::optional<api_runtime::Semaphore::Permit> permit = state->permits.try_acquire();
    if (!permit) {
      api_runtime::Duration limit = state->options.acquire_timeout;
      auto waiting = state->permits.acquire();
      auto timed = api_runtime::timeout(limit, std::move(waiting));
      auto waited = co_await std::move(timed);
      if (!waited) co_return R(std::unexpect, Error::pool_timed_out());
      permit.emplace(std::move(*waited));
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return R(std::unexpect, Error::pool_closed());
    }
    auto job = [state, f = std::move(f)]() mutable -> R {
      auto pooled = state->take();
      if (!pooled) return R(std::unexpect, pooled.error());
      R result = f(pooled->connection);
      state->give_back(std::move(*pooled));
      return result;
    };
    auto blocking = api_runtime::spawn_blocking(std::move(job));
    R result = co_await std::move(blocking);
    co_return result;
  }

  // Runs `f(Connection&)` at once on the calling thread where that cannot wait: only when a
  // permit and an idle connection are free, and not while the log has grown to where its writer
  // must empty it itself (its commit then copies the whole log). The connection's busy timeout
  // is zero meanwhile, so a database another connection holds locked answers SQLITE_BUSY at once
  // (`Error::busy`) instead of waiting it out, and its commits leave every checkpoint to the
  // blocking pool. None when it did not run. For work of a few statements that a runtime thread
  // would otherwise hand to the blocking pool and wait for, paying two thread wake-ups; the
  // caller runs it through `run` when this answers none or the work found the database busy.
  template <class F>
  auto try_run_here(F&& f) -> std::optional<std::invoke_result_t<F&, Connection&>> {
    const std::optional<api_runtime::Semaphore::Permit> permit = state_->permits.try_acquire();
    if (!permit) return std::nullopt;
    std::optional<detail::Pooled> pooled = state_->take_here();
    if (!pooled) return std::nullopt;
    std::optional<std::invoke_result_t<F&, Connection&>> result(f(pooled->connection));
    state_->give_back_here(std::move(*pooled));
    return result;
  }

  // Under WAL: after every commit on one of the pool's connections, while `wanted()` says so,
  // `work` runs on another pooled connection on the blocking pool, one run at a time; a commit
  // that finds every connection busy, or the work under way, leaves it to the next commit.
  // `wanted` is asked inside the commit on the committing thread, so it must be cheap and must
  // not touch the database. Replaces what an earlier call set.
  void after_commits(std::function<bool()> wanted, std::function<void(Connection&)> work);

  // Under WAL: counts the commits that changed a row of the rowid table `table` (by its own
  // statements, a trigger's or a foreign key's action), each moved on once the commit can be read
  // by every connection. A commit whose change of the table a savepoint undid still moves it. What it cannot see: writes of
  // other processes or of connections outside the pool, and a DELETE without WHERE of a table
  // without triggers (SQLite drops such rows without telling the hook). None without WAL, or past
  // `kWatchedTables` tables.
  [[nodiscard]] std::optional<TableChanges> watch(std::string table);

  // Refuses new work, waits for every connection in use to come back, and closes them all.
  api_runtime::Future<void> close();

  [[nodiscard]] bool closed() const;
  [[nodiscard]] std::size_t idle_connections() const;

  // Blocking: empties the page cache of every idle connection. A large write leaves each
  // connection that took part holding its cache full of the pages it wrote, up to SQLite's
  // cache size per connection, where no read is likely to want them; the next read of a page
  // takes it from the file again.
  void release_idle_memory() const;

 private:
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace api_sql
