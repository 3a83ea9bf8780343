#pragma once
// An asynchronous mutual-exclusion lock and a semaphore, both first-in-first-out: waiters are
// served in the order they started waiting, and a release hands the lock (or the permits) straight
// to the first waiter, so a stream of new arrivals cannot starve it.
//
// A hold is a movable guard, so it can be moved into another task and released there. A waiter
// cancelled while queued leaves the queue; one cancelled just after it was handed the lock passes
// it on at once, so a cancelled task never keeps a lock.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace api_runtime {

namespace detail {

struct PermitState {
  std::mutex mutex;
  std::size_t available = 0;
  WaitList queue;  // each waiter's `amount` is what it asks for

  // Under the lock: hands permits to queued waiters in order while the first one fits.
  void grant_locked() {
    while (!queue.empty() && queue.front()->amount <= available) {
      WaiterPtr w = queue.pop_front();
      available -= w->amount;
      w->granted = true;
      w->wake();
    }
  }

  void release(std::size_t n) {
    std::lock_guard lock(mutex);
    available += n;
    grant_locked();
  }

  Future<void> acquire(std::shared_ptr<PermitState> self, std::size_t n);
};

inline Future<void> PermitState::acquire(std::shared_ptr<PermitState> self, std::size_t n) {
  auto waiter = std::make_shared<Waiter>();
  waiter->amount = n;
  {
    std::lock_guard lock(self->mutex);
    if (self->queue.empty() && self->available >= n) {
      self->available -= n;
      co_return;
    }
    self->queue.add(waiter);
  }
  // Unwinding here (cancellation) must give back what was granted in the meantime.
  struct Leave {
    PermitState& state;
    const WaiterPtr& waiter;
    bool done = false;
    ~Leave() {
      if (done) return;
      std::lock_guard lock(state.mutex);
      if (waiter->granted) {
        state.available += waiter->amount;
      } else {
        state.queue.remove(waiter);
      }
      state.grant_locked();
    }
  } leave{*self, waiter};
  co_await waiter->async_wait(boost::asio::use_awaitable);
  leave.done = true;
}

}  // namespace detail

class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(std::shared_ptr<detail::PermitState> s, std::size_t n) : state_(std::move(s)), n_(n) {}
    Permit(Permit&& o) noexcept : state_(std::move(o.state_)), n_(o.n_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
        n_ = o.n_;
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto s = std::move(state_)) s->release(n_);
    }
    [[nodiscard]] bool held() const { return state_ != nullptr; }

   private:
    std::shared_ptr<detail::PermitState> state_;
    std::size_t n_ = 0;
  };

  explicit Semaphore(std::size_t permits) : state_(std::make_shared<detail::PermitState>()) {
    state_->available = permits;
  }

  Future<Permit> acquire(std::size_t n = 1) const {
    auto state = state_;
    co_await state->acquire(state, n);
    co_return Permit(state, n);
  }

  std::optional<Permit> try_acquire(std::size_t n = 1) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty() || state_->available < n) return std::nullopt;
    state_->available -= n;
    return Permit(state_, n);
  }

  [[nodiscard]] std::size_t available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
  }

  void add_permits(std::size_t n) const { state_->release(n); }

 private:
  std::shared_ptr<detail::PermitState> state_;
};

// A FIFO lock: a semaphore of one permit.
class Mutex {
 public:
  using Guard = Semaphore::Permit;

  Mutex() : permits_(1) {}
  Future<Guard> lock() const { return permits_.acquire(1); }
  std::optional<Guard> try_lock() const { return permits_.try_acquire(1); }
  [[nodiscard]] bool locked() const { return permits_.available() == 0; }

 private:
  Semaphore permits_;
};

}  // namespace api_runtime
