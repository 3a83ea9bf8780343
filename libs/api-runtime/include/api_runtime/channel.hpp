#pragma once
// Channels between tasks: bounded (a sender waits while the channel is full) and unbounded (a
// send never waits), each with any number of senders and receivers, and one-shot replies.
//
// The channel closes when its last sender is dropped or `close` is called: receivers first drain
// what is buffered, then get nothing (`std::nullopt`). Sending fails, handing the value back, once
// every receiver is gone or the channel is closed. A value is taken out of the channel only by the
// receive that returns it, so a receive cancelled while waiting (for example the losing side of a
// `select`) never loses one.
//
// When the last receiver goes, what is still buffered is dropped with it: a value sent just before
// may carry the sender of a reply (a command and its one-shot), and that reply's receiver must see
// it dropped, not wait for as long as some sender keeps the channel itself alive.
//
// Waiters are woken once the channel's lock is let go: a wake on an executor that has stopped
// destroys the waiting task at once, and its registration takes the same lock.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    std::vector<WaiterPtr> woken;
    {
      std::lock_guard lock(mutex);
      closed = true;
      woken = receive_waiters.take_all();
      for (auto& w : send_waiters.take_all()) woken.push_back(std::move(w));
    }
    wake(woken);
  }

  // Under the lock: the value or why none can be taken now; a sender waiting for room goes into
  // `woken`, for waking once the lock is let go.
  std::expected<T, TryReceiveError> try_take(std::vector<WaiterPtr>& woken) {
    if (!items.empty()) {
      T value = std::move(items.front());
      items.pop_front();
      if (!send_waiters.empty()) woken = send_waiters.take_all();
      return value;
    }
    return std::unexpected(ended() ? TryReceiveError::closed : TryReceiveError::empty);
  }

  // Under the lock, when a value was queued: the receivers to wake once it is let go.
  std::vector<WaiterPtr> queued() {
    if (receive_waiters.empty()) return {};
    return receive_waiters.take_all();
  }

  static void wake(const std::vector<WaiterPtr>& woken) {
    for (const auto& w : woken) w->wake();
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
    std::vector<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) woken = state_->receive_waiters.take_all();
    }
    detail::ChannelState<T>::wake(woken);
  }

  // Waits while a bounded channel is full.
  Future<std::expected<void, SendError<T>>> send(T value) const {
    auto state = state_;
    for (;;) {
      // Made only for a wait: most sends find room.
      detail::WaiterPtr waiter;
      std::vector<detail::WaiterPtr> woken;
      {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->receivers == 0)
          co_return std::unexpected(SendError<T>{std::move(value)});
        if (!state->full()) {
          state->items.push_back(std::move(value));
          woken = state->queued();
        } else {
          waiter = std::make_shared<detail::Waiter>();
          state->send_waiters.add(waiter);
        }
      }
      if (!waiter) {
        detail::ChannelState<T>::wake(woken);
        co_return std::expected<void, SendError<T>>{};
      }
      detail::Registration registration(state->mutex, state->send_waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  // Never waits: fails when a bounded channel is full (or closed).
  std::expected<void, SendError<T>> try_send(T value) const {
    std::vector<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->receivers == 0 || state_->full())
        return std::unexpected(SendError<T>{std::move(value)});
      state_->items.push_back(std::move(value));
      woken = state_->queued();
    }
    detail::ChannelState<T>::wake(woken);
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
    std::deque<T> dropped;
    std::vector<detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) {
        // Nobody can take these any more, and no send can add to them now.
        dropped.swap(state_->items);
        woken = state_->send_waiters.take_all();
      }
    }
    detail::ChannelState<T>::wake(woken);
    // `dropped` goes here, outside the lock: a value's own drop may wake, or take the lock of,
    // another channel.
  }

  // The next value; none once the channel is closed and drained.
  Future<std::optional<T>> receive() const {
    auto state = state_;
    for (;;) {
      // Made only for a wait: a receiver behind its senders takes what is queued at once.
      detail::WaiterPtr waiter;
      std::vector<detail::WaiterPtr> woken;
      std::optional<std::expected<T, TryReceiveError>> taken;
      {
        std::lock_guard lock(state->mutex);
        taken.emplace(state->try_take(woken));
        if (!*taken && taken->error() == TryReceiveError::empty) {
          waiter = std::make_shared<detail::Waiter>();
          state->receive_waiters.add(waiter);
        }
      }
      if (!waiter) {
        detail::ChannelState<T>::wake(woken);
        if (*taken) co_return std::move(**taken);
        co_return std::nullopt;
      }
      detail::Registration registration(state->mutex, state->receive_waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  std::expected<T, TryReceiveError> try_receive() const {
    std::vector<detail::WaiterPtr> woken;
    std::optional<std::expected<T, TryReceiveError>> taken;
    {
      std::lock_guard lock(state_->mutex);
      taken.emplace(state_->try_take(woken));
    }
    detail::ChannelState<T>::wake(woken);
    return std::move(*taken);
  }

  void close() const { state_->close(); }

  // For `select`: under the channel's lock, either take what is ready or register the waiter.
  std::optional<Item> poll(const detail::WaiterPtr& waiter) const {
    std::vector<detail::WaiterPtr> woken;
    std::optional<Item> ready;
    {
      std::lock_guard lock(state_->mutex);
      auto taken = state_->try_take(woken);
      if (taken)
        ready.emplace(std::move(*taken));
      else if (taken.error() == TryReceiveError::closed)
        ready.emplace();
      else if (waiter)
        state_->receive_waiters.add(waiter);
    }
    detail::ChannelState<T>::wake(woken);
    return ready;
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
