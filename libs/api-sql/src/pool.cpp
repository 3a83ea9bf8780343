#include "api_sql/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace api_sql {

namespace detail {

namespace {

// The size of the log, in pages, past which a commit starts the checkpoint aside: about a
// MiB, so that a large write is copied back right after its commit, while the next write is
// still being prepared, and small writes are gathered into one copy and its syncs.
constexpr int kAsidePages = 256;
// How long the checkpoint aside keeps copying while writes go on or a reader holds part of the
// log, and how long a writer's own checkpoint waits for the readers still in it.
constexpr std::chrono::milliseconds kEmptyingWait{250};
// How often the checkpoint aside tries again meanwhile.
constexpr std::chrono::milliseconds kEmptyingRetry{1};

// The size, in pages of 4 KiB, past which the writer that crossed it empties the log itself,
// before its next write. A run of large sends with the pauses between them that reading their
// answers leaves stays far below it.
constexpr int kForcedPages = static_cast<int>(kLogSizeLimit / 4096);
// The longest that writer waits for the checkpoint aside to end before its own.
constexpr std::chrono::milliseconds kAsideWait{1000};

int after_commit(void* state, sqlite3* db, const char*, int pages) {
  auto* hooks = static_cast<ConnectionHooks*>(state);
  PoolState* pool = hooks->pool;
  // First, before any checkpoint keeps this thread: the commit can be read from now on.
  for (std::uint32_t touched = std::exchange(hooks->touched, 0); touched != 0; touched &= touched - 1)
    pool->watched_commits[static_cast<std::size_t>(std::countr_zero(touched))].fetch_add(
        1, std::memory_order_release);
  pool->log_pages.store(pages, std::memory_order_relaxed);
  pool->last_writer.store(hooks, std::memory_order_relaxed);
  pool->work_aside();
  if (pages >= kForcedPages && !hooks->here) {
    // Only one checkpoint runs at a time, and SQLite refuses a second at once, without its busy
    // handler: the checkpoint aside, copying the same log on another connection, would make this
    // one give up while the log keeps growing. So the writer first waits for the aside to end,
    // which under no further writes is as soon as it copied what this commit left (`kAsideWait`
    // only keeps a job the blocking pool has not started from holding this writer for good),
    // and then empties the log within the readers' wait, finding little or nothing left to copy.
    for (const auto aside_until = std::chrono::steady_clock::now() + kAsideWait;
         pool->checkpointing.load() && std::chrono::steady_clock::now() < aside_until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_busy_timeout(db, static_cast<int>(kEmptyingWait.count()));
    const auto until = std::chrono::steady_clock::now() + kEmptyingWait;
    while (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_BUSY &&
           pool->checkpointing.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_busy_timeout(db, static_cast<int>(pool->connect.busy_timeout.count()));
  } else if (pages >= kAsidePages) {
    pool->checkpoint_aside();
  }
  return SQLITE_OK;
}

// Every row a statement changes passes here: a pool that watches no table pays one load.
void row_changed(void* state, int, const char*, const char* table, sqlite3_int64) {
  auto* hooks = static_cast<ConnectionHooks*>(state);
  PoolState* pool = hooks->pool;
  const std::size_t watched = pool->watched.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < watched; ++i)
    if (pool->watched_names[i] == table) hooks->touched |= std::uint32_t{1} << i;
}

void rolled_back(void* state) { static_cast<ConnectionHooks*>(state)->touched = 0; }

bool write_ahead(const ConnectOptions& options) {
  if (!options.journal_mode) return false;
  return std::ranges::equal(*options.journal_mode, std::string_view("wal"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

Pooled PoolState::pop_idle(Prefer prefer) {
  // SQLite keeps a connection's page cache only while no other connection changed the file: the
  // connection that committed last still holds every page it read and wrote, where another one
  // reads them all from the file again. Taking it for the next job keeps a run of writes (a
  // send's history entry and its trim, send after send) on a warm cache instead of on whichever
  // connection a read or the checkpoint gave back last.
  const ConnectionHooks* writer = last_writer.load(std::memory_order_relaxed);
  auto chosen = std::prev(idle.end());
  if (writer != nullptr) {
    const auto is_writer = [writer](const Pooled& p) { return p.hooks.get() == writer; };
    if (prefer == Prefer::last_writer) {
      if (auto found = std::find_if(idle.begin(), idle.end(), is_writer); found != idle.end())
        chosen = found;
    } else if (is_writer(*chosen) && idle.size() > 1) {
      chosen = std::prev(chosen);
    }
  }
  Pooled taken = std::move(*chosen);
  idle.erase(chosen);
  return taken;
}

std::expected<Pooled, Error> PoolState::take(Prefer prefer) {
  auto now = std::chrono::steady_clock::now();
  for (;;) {
    Pooled candidate;
    {
      std::lock_guard lock(mutex);
      if (closed) return std::unexpected(Error::pool_closed());
      if (idle.empty()) break;
      candidate = pop_idle(prefer);
    }
    if (now - candidate.returned > options.idle_timeout) continue;
    if (now - candidate.created > options.max_lifetime) continue;
    if (options.test_before_acquire && !candidate.connection.ping()) continue;
    return candidate;
  }
  auto opened = Connection::open(connect);
  if (!opened) return std::unexpected(opened.error());
  auto hooks = std::make_unique<ConnectionHooks>(ConnectionHooks{this, 0});
  // Replaces SQLite's checkpoint inside the commit. A connection only commits while a job that
  // holds the pool's state uses it, so the state outlives every call.
  if (write_ahead(connect)) {
    sqlite3_wal_hook(opened->handle(), &after_commit, hooks.get());
    sqlite3_update_hook(opened->handle(), &row_changed, hooks.get());
    sqlite3_rollback_hook(opened->handle(), &rolled_back, hooks.get());
    // A log that grew past its bound (its own writer empties it only after the commit that
    // crossed it) is cut back to it when it starts again, instead of keeping that size.
    if (auto limited = opened->execute_batch(
            fmt::format("PRAGMA journal_size_limit = {}", kLogSizeLimit));
        !limited)
      return std::unexpected(limited.error());
  }
  return Pooled{std::move(hooks), std::move(*opened), now, now};
}

std::optional<Pooled> PoolState::take_here() {
  // A commit here that takes the log past the forced size leaves it to the next write, which
  // goes to the blocking pool and empties the log as its commit there would have.
  if (log_pages.load(std::memory_order_relaxed) >= kForcedPages) return std::nullopt;
  // Opening a connection, and closing one past its time (the last one to close copies the log
  // back), are left to `take` on the blocking pool.
  const auto now = std::chrono::steady_clock::now();
  Pooled candidate;
  {
    std::lock_guard lock(mutex);
    if (closed || idle.empty()) return std::nullopt;
    candidate = pop_idle(Prefer::last_writer);
    if (now - candidate.returned > options.idle_timeout || now - candidate.created > options.max_lifetime) {
      idle.push_back(std::move(candidate));
      return std::nullopt;
    }
  }
  if (options.test_before_acquire && !candidate.connection.ping()) {
    // Closed where the job ends, on the blocking pool.
    api_runtime::BlockingPool::shared().submit([broken = std::move(candidate)] { (void)broken; });
    return std::nullopt;
  }
  sqlite3_busy_timeout(candidate.connection.handle(), 0);
  if (candidate.hooks) candidate.hooks->here = true;
  return candidate;
}

void PoolState::give_back_here(Pooled pooled) {
  if (pooled.connection.is_open())
    sqlite3_busy_timeout(pooled.connection.handle(), static_cast<int>(connect.busy_timeout.count()));
  if (pooled.hooks) pooled.hooks->here = false;
  give_back(std::move(pooled));
}

void PoolState::checkpoint_aside() {
  if (checkpointing.exchange(true)) return;
  api_runtime::BlockingPool::shared().submit([weak = weak_from_this()] {
    const std::shared_ptr<PoolState> state = weak.lock();
    if (!state) return;
    if (std::optional<api_runtime::Semaphore::Permit> permit = state->permits.try_acquire()) {
      if (auto pooled = state->take(Prefer::others)) {
        sqlite3* db = pooled->connection.handle();
        // Every copy is passive: it takes no lock that a writer or a reader waits for, and a
        // write that comes meanwhile goes on beside it. Whatever holds the write lock to start
        // the log again must first copy what was committed since its last look: a commit landing
        // during a copy of tens of milliseconds made the next send wait 90 ms for the copy of
        // that commit and its syncs. The log starts again by itself instead, at no cost, with the
        // first write that begins once it was copied whole and no reader is in it. So the copy
        // goes on as long as commits add to the log, and ends once a try finds all of it copied
        // and nothing added since the try before.
        sqlite3_busy_timeout(db, 0);
        const auto until = std::chrono::steady_clock::now() + kEmptyingWait;
        int seen = -1;
        for (;;) {
          int log = 0;
          int copied = 0;
          if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
                  SQLITE_OK ||
              log == 0)
            break;
          if (copied == log && log == seen) break;
          seen = copied == log ? log : -1;
          if (std::chrono::steady_clock::now() >= until) break;
          // Copied whole: the second look, at once, only tells whether a commit came meanwhile.
          if (copied != log) std::this_thread::sleep_for(kEmptyingRetry);
        }
        sqlite3_busy_timeout(db, static_cast<int>(state->connect.busy_timeout.count()));
        state->give_back(std::move(*pooled));
      }
    }
    state->checkpointing = false;
  });
}

void PoolState::work_aside() {
  // Every commit passes here: a pool without such work pays one load.
  if (!has_aside.load(std::memory_order_acquire)) return;
  std::shared_ptr<const Aside> wanted;
  {
    std::lock_guard lock(mutex);
    wanted = aside;
  }
  if (!wanted || !wanted->wanted()) return;
  if (working_aside.exchange(true)) return;
  api_runtime::BlockingPool::shared().submit([weak = weak_from_this(), wanted] {
    const std::shared_ptr<PoolState> state = weak.lock();
    if (!state) return;
    if (std::optional<api_runtime::Semaphore::Permit> permit = state->permits.try_acquire()) {
      if (auto pooled = state->take(Prefer::others)) {
        wanted->work(pooled->connection);
        state->give_back(std::move(*pooled));
      }
    }
    state->working_aside = false;
  });
}

void PoolState::give_back(Pooled pooled) {
  // A connection left inside a transaction would hand that transaction to the next user.
  if (!pooled.connection.is_open() || !pooled.connection.autocommit()) return;
  pooled.returned = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (closed) return;
  idle.push_back(std::move(pooled));
}

}  // namespace detail

api_runtime::Future<void> Pool::close() {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->closed = true;
  }
  // Every permit back means no connection is in use any more.
  auto all = state->permits.acquire(state->options.max_connections);
  auto held = co_await std::move(all);
  std::deque<detail::Pooled> idle;
  {
    std::lock_guard lock(state->mutex);
    idle.swap(state->idle);
  }
  auto closing = api_runtime::spawn_blocking([idle = std::move(idle)]() mutable { idle.clear(); });
  co_await std::move(closing);
}

void Pool::after_commits(std::function<bool()> wanted, std::function<void(Connection&)> work) {
  auto set = std::make_shared<const detail::PoolState::Aside>(
      detail::PoolState::Aside{std::move(wanted), std::move(work)});
  std::lock_guard lock(state_->mutex);
  state_->aside = std::move(set);
  state_->has_aside.store(true, std::memory_order_release);
}

std::optional<TableChanges> Pool::watch(std::string table) {
  if (!detail::write_ahead(state_->connect)) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  const std::size_t watched = state_->watched.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < watched; ++i)
    if (state_->watched_names[i] == table) return TableChanges(state_, i);
  if (watched == detail::kWatchedTables) return std::nullopt;
  state_->watched_names[watched] = std::move(table);
  state_->watched.store(watched + 1, std::memory_order_release);
  return TableChanges(state_, watched);
}

bool Pool::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void Pool::release_idle_memory() const {
  // Idle connections belong to nobody while they are in the list, so the lock alone keeps a
  // task from taking one during the release.
  std::lock_guard lock(state_->mutex);
  for (detail::Pooled& pooled : state_->idle)
    if (pooled.connection.is_open()) (void)sqlite3_db_release_memory(pooled.connection.handle());
}

std::size_t Pool::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

}  // namespace api_sql
