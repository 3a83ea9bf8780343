#pragma once
// A broadcast channel with a fixed number of slots: every receiver sees every value sent after it
// subscribed, in order. The channel keeps only the latest `capacity` values; a receiver that falls
// further behind loses the oldest and is told how many it missed before it gets the next one.
// Values sent while nobody listens are dropped. Receivers see the end once the last `Broadcast`
// handle is gone (or `close` was called) and they have read what is kept.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace api_runtime {

struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};

using BroadcastError = std::variant<Lagged, Closed>;

namespace detail {

template <class T>
struct BroadcastState {
  std::mutex mutex;
  std::deque<T> kept;
  std::uint64_t first = 0;  // sequence number of kept.front()
  std::size_t capacity = 1;
  std::size_t handles = 0;
  std::size_t receivers = 0;
  bool closed = false;
  WaitList waiters;

  [[nodiscard]] std::uint64_t next() const { return first + kept.size(); }

  // Under the lock: the value kept, the oldest dropped past the capacity.
  void keep(T value) {
    kept.push_back(std::move(value));
    if (kept.size() > capacity) {
      kept.pop_front();
      ++first;
    }
  }

  // Under the lock.
  std::optional<std::expected<T, BroadcastError>> take(std::uint64_t& cursor) {
    if (cursor < first) {
      Lagged lag{first - cursor};
      cursor = first;
      return std::unexpected(BroadcastError(lag));
    }
    if (cursor < next()) return kept[static_cast<std::size_t>(cursor++ - first)];
    if (closed) return std::unexpected(BroadcastError(Closed{}));
    return std::nullopt;
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  using Item = std::expected<T, BroadcastError>;

  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t cursor)
      : state_(std::move(s)), cursor_(std::make_shared<std::uint64_t>(cursor)) {}
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The next value, or Lagged (then the next call gives the oldest value still kept), or Closed.
  Future<Item> receive() {
    auto state = state_;
    auto cursor = cursor_;
    for (;;) {
      // The waiter is made only when there is nothing to take: a receiver that keeps up with a
      // burst takes value after value at once, and would otherwise pay an allocation for each.
      detail::WaiterPtr waiter;
      {
        std::lock_guard lock(state->mutex);
        if (auto item = state->take(*cursor)) co_return std::move(*item);
        waiter = std::make_shared<detail::Waiter>();
        state->waiters.add(waiter);
      }
      detail::Registration registration(state->mutex, state->waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  std::optional<Item> poll(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    if (auto item = state_->take(*cursor_)) return item;
    if (waiter) state_->waiters.add(waiter);
    return std::nullopt;
  }
  void forget(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(waiter);
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::shared_ptr<std::uint64_t>
      cursor_;  // shared with a receive in flight, which may outlive a move
};

template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
    state_->handles = 1;
  }
  Broadcast(const Broadcast& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->handles;
  }
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() {
    if (!state_) return;
    std::vector<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->handles != 0) return;
      state_->closed = true;
      woken = state_->waiters.take_all();
    }
    for (auto& w : woken) w->wake();
  }

  // Sends to every current receiver; gives how many there were (0: the value was dropped).
  std::size_t send(T value) const {
    return deliver([&value](detail::BroadcastState<T>& state) { state.keep(std::move(value)); });
  }

  // Sends each value in order, as `send` one after another would, under one lock and with one
  // wake-up of the receivers: a burst of values wakes a waiting receiver once, not once a value.
  std::size_t send_all(std::vector<T> values) const {
    return deliver([&values](detail::BroadcastState<T>& state) {
      for (T& value : values) state.keep(std::move(value));
    });
  }

  [[nodiscard]] BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next());
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  void close() const {
    std::vector<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      woken = state_->waiters.take_all();
    }
    for (auto& w : woken) w->wake();
  }

 private:
  template <class Keep>
  std::size_t deliver(Keep keep) const {
    std::vector<detail::WaiterPtr> woken;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0 || state_->closed) return 0;
      keep(*state_);
      woken = state_->waiters.take_all();
      receivers = state_->receivers;
    }
    for (auto& w : woken) w->wake();
    return receivers;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace api_runtime
