#pragma once
// Change-notified values and set-once cells.
//
// `Watch<T>` holds one current value; receivers read it at any time and wait for the next change
// (several quick changes may be seen as one: a watcher wants the latest value, not every value).
// `SetOnce<T>` is set at most once (the first set wins) and lets tasks wait until it is.

#include "api_runtime/broadcast.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace api_runtime {

namespace detail {
template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  WaitList waiters;
  explicit WatchState(T v) : value(std::move(v)) {}
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }

  [[nodiscard]] T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Waits until the value changes after the last one this receiver saw (through `changed` or
  // `get_and_mark`); Closed when every sender is gone.
  Future<std::expected<void, Closed>> changed() {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return std::expected<void, Closed>{};
        }
        if (state->senders == 0) co_return std::unexpected(Closed{});
        state->waiters.add(waiter);
      }
      detail::Registration registration(state->mutex, state->waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  // As a source of `select`: a change since the last look, or Closed once every sender is gone.
  using Item = std::expected<void, Closed>;
  std::optional<Item> poll(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return Item{};
    }
    if (state_->senders == 0) return Item(std::unexpected(Closed{}));
    if (waiter) state_->waiters.add(waiter);
    return std::nullopt;
  }
  void forget(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(waiter);
  }

  T get_and_mark() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class Watch {
 public:
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  Watch(const Watch& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.wake_all();
  }

  void set(T value) const {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.wake_all();
  }

  [[nodiscard]] T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  [[nodiscard]] WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class SetOnce {
 public:
  // True when this call set the value; false when it was set before (the value stays).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    waiters_.wake_all();
    return true;
  }

  [[nodiscard]] std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  [[nodiscard]] bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // Waits until the value is set; gives a copy. The cell must outlive the wait.
  Future<T> wait() {
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(mutex_);
        if (value_) co_return *value_;
        waiters_.add(waiter);
      }
      detail::Registration registration(mutex_, waiters_, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  detail::WaitList waiters_;
};

}  // namespace api_runtime
