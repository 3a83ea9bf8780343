/*
 * Sleeps and alarms run on the clock installed through CLOCK, or else on a shared steady clock. A
 * sleep suspends its caller until the deadline, while `arm` wakes a given waiter and returns a
 * handle whose destruction withdraws the alarm. The test clock moves only through `advance`, and
 * its early-woken sleepers register again. `Cut` turns an alarm into a cancellation signal emitted
 * on its strand.
 */
#include "api_runtime/time.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace api_runtime {

Future<void> SteadyClock::sleep_until(Clock_time when) const {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::shared_ptr<void> SteadyClock::arm(Clock_time when, detail::WaiterPtr waiter,
                                       const Executor& ex) const {
  struct Armed {
    boost::asio::steady_timer timer;
    explicit Armed(const Executor& e, Clock_time t) : timer(base_executor(e), t) {}
    ~Armed() { timer.cancel(); }
  };
  auto armed = std::make_shared<Armed>(ex, when);
  // Dropping the handle cancels the timer, which completes with an error and wakes nobody; a
  // completion already queued by then still wakes the waiter.
  armed->timer.async_wait([waiter = std::move(waiter)](boost::system::error_code ec) {
    if (!ec) waiter->wake();
  });
  return armed;
}

std::shared_ptr<void> TestClock::arm(Clock_time when, detail::WaiterPtr waiter,
                                     const Executor&) const {
  struct Armed {
    // A plain pointer: the clock must outlive each handle it gave out.
    const TestClock* clock = nullptr;
    detail::WaiterPtr waiter;
    ~Armed() {
      std::lock_guard lock(clock->mutex_);
      clock->sleepers_.remove(waiter);
    }
  };
  {
    std::lock_guard lock(mutex_);
    if (now_ >= when)
      waiter->wake();
    else
      sleepers_.add(waiter);
  }
  changed_.notify_all();
  auto armed = std::make_shared<Armed>();
  armed->clock = this;
  armed->waiter = std::move(waiter);
  return armed;
}

TestClock::TestClock() : now_(std::chrono::steady_clock::now()) {}

Clock_time TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Future<void> TestClock::sleep_until(Clock_time when) const {
  for (;;) {
    // A waiter wakes only once, so each round needs a fresh one: due in 100 ms and woken by an
    // advance of 40 ms, the sleeper finds 60 ms left and registers again.
    auto waiter = std::make_shared<detail::Waiter>();
    {
      std::lock_guard lock(mutex_);
      if (now_ >= when) co_return;
      sleepers_.add(waiter);
    }
    changed_.notify_all();
    // Built after the lock is let go, because its destructor takes `mutex_` itself.
    detail::Registration registration(mutex_, sleepers_, waiter);
    co_await waiter->async_wait(boost::asio::use_awaitable);
  }
}

void TestClock::advance(Duration by) {
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    sleepers_.wake_all();
  }
  changed_.notify_all();
}

std::size_t TestClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool TestClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sleepers_.size() >= n; });
}

namespace detail {

void Cut::arm() {
  auto waiter = std::make_shared<Waiter>();
  armed_ = clock_->arm(when_, waiter, strand_);
  waiter->async_wait(boost::asio::bind_executor(
      strand_, [weak = weak_from_this()](boost::system::error_code ec) {
        // The weak reference avoids a cycle: `armed_` keeps the waiter's handler alive, and a
        // strong one would keep this object alive in turn.
        const auto self = weak.lock();
        if (ec || !self || self->done_) return;
        // A test clock wakes every sleeper whenever it moves, not only those it passed.
        if (self->clock_->now() < self->when_) {
          self->arm();
          return;
        }
        // Set before the emit, which runs the slot's handler inside the call.
        self->fired_ = true;
        self->signal_.emit(boost::asio::cancellation_type::terminal);
      }));
}

void Cut::forward(boost::asio::cancellation_type type) {
  // The dispatch keeps a forwarded cancellation from overlapping the alarm's handler, and `self`
  // keeps the signal alive until it has run.
  boost::asio::dispatch(strand_, [self = shared_from_this(), type] {
    if (!self->done_) self->signal_.emit(type);
  });
}

Executor strand_for(const Executor& ex) {
  if (ex.target<TaskExecutor>() != nullptr || ex.target<TaskStrand>() != nullptr) return ex;
  return task_executor(ex, current_locals());
}

}  // namespace detail

namespace {

const std::shared_ptr<Clock>& steady_clock() {
  static const std::shared_ptr<Clock> steady = std::make_shared<SteadyClock>();
  return steady;
}

}  // namespace

std::shared_ptr<Clock> clock() {
  if (auto installed = CLOCK.get()) return installed;
  return steady_clock();
}

Clock& current_clock() noexcept {
  if (Clock* installed = CLOCK.peek()) return *installed;
  return *steady_clock();
}

Future<void> sleep_until(Clock_time when) {
  // Held in the frame so the clock outlives the suspension, as its own coroutine uses its members
  // after waking.
  const auto c = clock();
  co_await c->sleep_until(when);
}

Future<void> sleep_for(Duration d) {
  auto c = clock();
  co_await c->sleep_until(c->now() + d);
}

}  // namespace api_runtime
