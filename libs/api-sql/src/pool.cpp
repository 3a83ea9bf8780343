#include "api_sql/pool.hpp"

namespace api_sql {

namespace detail {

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
  return Pooled{std::move(*opened), now, now};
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
