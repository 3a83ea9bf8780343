#include "api_sql/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace api_sql {

namespace detail {

namespace {

// SQLite's own threshold for its automatic checkpoint, in pages of the log.
constexpr int kCheckpointPages = 1000;
// The size past which a log that did not start again is emptied by the checkpoint aside.
constexpr int kEmptiedPages = 4 * kCheckpointPages;

int after_commit(void* state, sqlite3*, const char*, int pages) {
  if (pages >= kCheckpointPages) static_cast<PoolState*>(state)->checkpoint_aside();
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
  if (write_ahead(connect)) sqlite3_wal_hook(opened->handle(), &after_commit, this);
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
        int log = 0;
        int copied = 0;
        // Passive: it waits for no reader or writer and copies what it can.
        const int rc =
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        // A log copied whole starts again only at a write that begins after the copy; one that
        // began while it ran appends behind it, and under writes back to back the log never
        // starts again and grows by every commit (hundreds of megabytes over a few thousand
        // sends). A log grown well past its size is therefore emptied here (the truncating mode
        // is the one that starts the log itself), waiting for nobody: a reader or a writer still
        // in the log makes this busy at once, and the next commit tries again. A log that starts
        // again by itself is left to do so, its file reused rather than grown anew.
        if (rc == SQLITE_OK && log >= kEmptiedPages && copied == log) {
          sqlite3_busy_timeout(db, 0);
          (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
          sqlite3_busy_timeout(db, static_cast<int>(state->connect.busy_timeout.count()));
        }
        state->give_back(std::move(*pooled));
      }
    }
    state->checkpointing = false;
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

bool Pool::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t Pool::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

}  // namespace api_sql
