#pragma once
// A notification that wakes one waiter. A notify with nobody waiting is kept as one stored
// permit, so the next wait returns; several such notifies still store one permit. A wait that
// was notified but given up meanwhile (the losing side of a race) passes its notification on, so
// that it is never lost.

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <memory>
#include <mutex>

namespace api_runtime {

class Notify {
 public:
  Notify() : state_(std::make_shared<State>()) {}

  void notify_one() const { hand_out(*state_); }

  Future<void> notified() const {
    auto state = state_;
    auto waiter = std::make_shared<detail::Waiter>();
    bool took_permit = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->permit) {
        state->permit = false;
        took_permit = true;
      } else {
        state->waiters.add(waiter);
      }
    }
    if (took_permit) {
      // A stored permit still lets the other side of a race that is ready too finish first, so
      // that the check below sees this wait given up and puts the permit back.
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    } else {
      detail::Registration<std::mutex> registered(state->mutex, state->waiters, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
    // The notification came first, then the caller's cancellation (a race whose other side won):
    // the caller never sees it, so the next waiter gets it, or the permit keeps it.
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) hand_out(*state);
  }

  [[nodiscard]] bool has_permit() const {
    std::lock_guard lock(state_->mutex);
    return state_->permit;
  }

 private:
  struct State {
    std::mutex mutex;
    bool permit = false;
    detail::WaitList waiters;
  };

  static void hand_out(State& state) {
    std::lock_guard lock(state.mutex);
    while (!state.waiters.empty()) {
      // A waiter that was cancelled meanwhile is not woken again; try the next one.
      if (state.waiters.pop_front()->wake()) return;
    }
    state.permit = true;
  }
  std::shared_ptr<State> state_;
};

}  // namespace api_runtime
