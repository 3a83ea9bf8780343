#include "api_sql/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace api_sql {

namespace detail {

namespace {

// SQLite's own threshold for its automatic checkpoint, in pages of the log: past it a commit
// starts the checkpoint aside, which empties the log.
constexpr int kCheckpointPages = 1000;
// How long the checkpoint aside keeps trying to empty the log, and how long a writer's own
// checkpoint waits for the readers still in it.
constexpr std::chrono::milliseconds kEmptyingWait{250};
// How often the checkpoint aside tries again meanwhile.
constexpr std::chrono::milliseconds kEmptyingRetry{1};

// The size past which the writer that crossed it empties the log itself, before its next write:
// only once the checkpoint aside could not empty it for many commits, as beside reads that keep
// a reader in the log at nearly every try. Below twice `kLogSizeLimit` by a few commits, since
// that writer's own try may meet a reader too.
constexpr int kForcedPages = 6 * kCheckpointPages;
// The longest that writer waits for the checkpoint aside to end before its own.
constexpr std::chrono::milliseconds kAsideWait{1000};

int after_commit(void* state, sqlite3* db, const char*, int pages) {
  auto* pool = static_cast<PoolState*>(state);
  pool->work_aside();
  if (pages >= kForcedPages) {
    // The checkpoint aside waits for a gap between writes, and writes back to back leave none
    // (its busy handler polls, and the next write takes the lock first), so the log outgrew it
    // by gigabytes. Far past its bound the writer pays for the copy as SQLite's own
    // checkpoint would, waiting briefly for readers still in the log.
    // Only one checkpoint runs at a time, and SQLite refuses a second at once, without its busy
    // handler: the checkpoint aside, copying the same log on another connection, would make this
    // one give up while the log keeps growing. Copying tens of MiB and waiting for the readers
    // it met, the aside often takes longer than the readers' wait (beside a reader of a large
    // run, most tries gave up so and the log passed twice its bound), so the writer first waits
    // for the aside to end: within its own waits and its copy, far inside `kAsideWait`, which
    // only keeps a job the blocking pool has not started from holding this writer for good.
    // Then it is tried again within the readers' wait; no frame of this writer is added
    // meanwhile, as it is the one waiting.
    for (const auto aside_until = std::chrono::steady_clock::now() + kAsideWait;
         pool->checkpointing.load() && std::chrono::steady_clock::now() < aside_until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_busy_timeout(db, static_cast<int>(kEmptyingWait.count()));
    const auto until = std::chrono::steady_clock::now() + kEmptyingWait;
    while (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_BUSY &&
           pool->checkpointing.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sqlite3_busy_timeout(db, static_cast<int>(pool->connect.busy_timeout.count()));
  } else if (pages >= kCheckpointPages) {
    pool->checkpoint_aside();
  }
  return SQLITE_OK;
}

bool write_ahead(const ConnectOptions& options) {
  if (!options.journal_mode) return false;
  return std::ranges::equal(*options.journal_mode, std::string_view("wal"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::expected<Pooled, Error> PoolState::take() {
  auto now = std::chrono::steady_clock::now();
  for (;;) {
    Pooled candidate;
    {
      std::lock_guard lock(mutex);
      if (closed) return std::unexpected(Error::pool_closed());
      if (idle.empty()) break;
      candidate = std::move(idle.back());
      idle.pop_back();
    }
    if (now - candidate.returned > options.idle_timeout) continue;
    if (now - candidate.created > options.max_lifetime) continue;
    if (options.test_before_acquire && !candidate.connection.ping()) continue;
    return candidate;
  }
  auto opened = Connection::open(connect);
  if (!opened) return std::unexpected(opened.error());
  // Replaces SQLite's checkpoint inside the commit. A connection only commits while a job that
  // holds the pool's state uses it, so the state outlives every call.
  if (write_ahead(connect)) {
    sqlite3_wal_hook(opened->handle(), &after_commit, this);
    // A log that starts again by itself is cut back to this size at its next commit, instead of
    // keeping the largest size it ever reached.
    if (auto limited = opened->execute_batch(
            fmt::format("PRAGMA journal_size_limit = {}", kLogSizeLimit));
        !limited)
      return std::unexpected(limited.error());
  }
  return Pooled{std::move(*opened), now, now};
}

void PoolState::checkpoint_aside() {
  if (checkpointing.exchange(true)) return;
  api_runtime::BlockingPool::shared().submit([weak = weak_from_this()] {
    const std::shared_ptr<PoolState> state = weak.lock();
    if (!state) return;
    if (std::optional<api_runtime::Semaphore::Permit> permit = state->permits.try_acquire()) {
      if (auto pooled = state->take()) {
        sqlite3* db = pooled->connection.handle();
        // Passive copies never start the log again while a reader or a writer is in it, so under
        // writes back to back it grows by every commit; it is emptied here, beside the writers.
        // Whatever holds the write lock while copying makes the next write wait for the copy and
        // its sync: a truncating checkpoint that waited for the writer of the moment took the
        // write lock as that writer ended and copied its 4 MB under it, and a steady run of
        // 1 MiB sends waited 100 to 250 ms at every few sends. So every copy is passive, taking
        // no lock; only a log copied whole is emptied, by a truncating checkpoint that waits for
        // no one: it takes the write lock only when it is free, finds nothing left to copy or
        // sync, and gives up at once when a reader is still in the log. Between tries, which go
        // on while writes and reads overlap, it holds nothing.
        sqlite3_busy_timeout(db, 0);
        const auto until = std::chrono::steady_clock::now() + kEmptyingWait;
        for (;;) {
          int log = 0;
          int copied = 0;
          if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
                  SQLITE_OK ||
              log == 0)
            break;
          if (copied == log && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                         nullptr, nullptr) == SQLITE_OK)
            break;
          if (std::chrono::steady_clock::now() >= until) break;
          std::this_thread::sleep_for(kEmptyingRetry);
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
      if (auto pooled = state->take()) {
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
