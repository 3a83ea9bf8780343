#pragma once
// Channels between tasks: bounded (a sender waits while the channel is full) and unbounded (a
// send never waits), each with any number of senders and receivers, and one-shot replies.
//
// The channel closes when its last sender is dropped or `close` is called: receivers first drain
// what is buffered, then get nothing (`std::nullopt`). Sending fails, handing the value back, once
// every receiver is gone or the channel is closed. A value is taken out of the channel only by the
// receive that returns it, so a receive cancelled while waiting (for example the losing side of a
// `select`) never loses one.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace api_runtime {

template <class T>
struct SendError {
  T value;  // the value that could not be sent
};

enum class TryReceiveError { empty, closed };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
  WaitList receive_waiters;
  WaitList send_waiters;

  [[nodiscard]] bool ended() const { return closed || senders == 0; }
  [[nodiscard]] bool full() const { return capacity != 0 && items.size() >= capacity; }

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    receive_waiters.wake_all();
    send_waiters.wake_all();
  }

  // Under the lock: the value or why none can be taken now.
  std::expected<T, TryReceiveError> try_take() {
    if (!items.empty()) {
      T value = std::move(items.front());
      items.pop_front();
      send_waiters.wake_all();
      return value;
    }
    return std::unexpected(ended() ? TryReceiveError::closed : TryReceiveError::empty);
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->receive_waiters.wake_all();
  }

  // Waits while a bounded channel is full.
  Future<std::expected<void, SendError<T>>> send(T value) const {
    auto state = state_;
    for (;;) {
      // Made only for a wait: most sends find room.
      detail::WaiterPtr waiter;
      {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->receivers == 0)
          co_return std::unexpected(SendError<T>{std::move(value)});
        if (!state->full()) {
          state->items.push_back(std::move(value));
          state->receive_waiters.wake_all();
          co_return std::expected<void, SendError<T>>{};
        }
        waiter = std::make_shared<detail::Waiter>();
        state->send_waiters.add(waiter);
      }
      detail::Registration registration(state->mutex, state->send_waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  // Never waits: fails when a bounded channel is full (or closed).
  std::expected<void, SendError<T>> try_send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->receivers == 0 || state_->full())
      return std::unexpected(SendError<T>{std::move(value)});
    state_->items.push_back(std::move(value));
    state_->receive_waiters.wake_all();
    return {};
  }

  void close() const { state_->close(); }

  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed || state_->receivers == 0;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  using Item = std::optional<T>;

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(const Receiver& other) : Receiver(other.state_) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->receivers == 0) state_->send_waiters.wake_all();
  }

  // The next value; none once the channel is closed and drained.
  Future<std::optional<T>> receive() const {
    auto state = state_;
    for (;;) {
      // Made only for a wait: a receiver behind its senders takes what is queued at once.
      detail::WaiterPtr waiter;
      {
        std::lock_guard lock(state->mutex);
        auto taken = state->try_take();
        if (taken) co_return std::move(*taken);
        if (taken.error() == TryReceiveError::closed) co_return std::nullopt;
        waiter = std::make_shared<detail::Waiter>();
        state->receive_waiters.add(waiter);
      }
      detail::Registration registration(state->mutex, state->receive_waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  std::expected<T, TryReceiveError> try_receive() const {
    std::lock_guard lock(state_->mutex);
    return state_->try_take();
  }

  void close() const { state_->close(); }

  // For `select`: under the channel's lock, either take what is ready or register the waiter.
  std::optional<Item> poll(const detail::WaiterPtr& waiter) const {
    std::lock_guard lock(state_->mutex);
    auto taken = state_->try_take();
    if (taken) return std::optional<Item>(std::in_place, std::move(*taken));
    if (taken.error() == TryReceiveError::closed) return std::optional<Item>(std::in_place);
    if (waiter) state_->receive_waiters.add(waiter);
    return std::nullopt;
  }
  void forget(const detail::WaiterPtr& waiter) const {
    std::lock_guard lock(state_->mutex);
    state_->receive_waiters.remove(waiter);
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct ChannelEnds {
  Sender<T> sender;
  Receiver<T> receiver;
};

// A channel holding at most `capacity` values (at least one).
template <class T>
ChannelEnds<T> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
ChannelEnds<T> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A one-shot reply: one value from one sender to one receiver. The receiver gets nothing when
// the sender is dropped without sending.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> s) : sender_(std::move(s)) {}
  // False when the receiver is gone (or a value was already sent).
  bool send(T value) {
    if (!sender_) return false;
    bool ok = sender_->try_send(std::move(value)).has_value();
    sender_.reset();
    return ok;
  }
  [[nodiscard]] bool is_closed() const { return !sender_ || sender_->is_closed(); }

 private:
  std::optional<Sender<T>> sender_;
};

template <class T>
class OneshotReceiver {
 public:
  using Item = std::optional<T>;
  explicit OneshotReceiver(Receiver<T> r) : receiver_(std::move(r)) {}
  Future<std::optional<T>> receive() const { return receiver_.receive(); }
  std::expected<T, TryReceiveError> try_receive() const { return receiver_.try_receive(); }
  std::optional<Item> poll(const detail::WaiterPtr& w) const { return receiver_.poll(w); }
  void forget(const detail::WaiterPtr& w) const { receiver_.forget(w); }

 private:
  Receiver<T> receiver_;
};

template <class T>
struct OneshotEnds {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

template <class T>
OneshotEnds<T> oneshot() {
  auto [s, r] = channel<T>(1);
  return {OneshotSender<T>(std::move(s)), OneshotReceiver<T>(std::move(r))};
}

}  // namespace api_runtime
