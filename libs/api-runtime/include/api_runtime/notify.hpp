#pragma once
// A notification that wakes one waiter. A notify with nobody waiting is kept as one stored
// permit, so the next wait returns at once; several such notifies still store one permit.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <memory>
#include <mutex>

namespace api_runtime {

class Notify {
 public:
  Notify() : state_(std::make_shared<State>()) {}

  void notify_one() const {
    std::lock_guard lock(state_->mutex);
    while (!state_->waiters.empty()) {
      // A waiter that was cancelled meanwhile is not woken again; try the next one.
      if (state_->waiters.pop_front()->wake()) return;
    }
    state_->permit = true;
  }

  Future<void> notified() const {
    auto state = state_;
    auto waiter = std::make_shared<detail::Waiter>();
    {
      std::lock_guard lock(state->mutex);
      if (state->permit) {
        state->permit = false;
        co_return;
      }
      state->waiters.add(waiter);
    }
    detail::Registration<std::mutex> registered(state->mutex, state->waiters, waiter);
    co_await waiter->async_wait(boost::asio::use_awaitable);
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
  std::shared_ptr<State> state_;
};

}  // namespace api_runtime
