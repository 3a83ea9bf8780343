#pragma once
// Time for tasks: sleeping, deadlines and time limits for any awaitable, and a test clock.
//
// The clock a task sleeps on is a task-local value: by default the steady clock with the runtime's
// timers; a test installs a `TestClock` for the task it runs (`scoped(CLOCK.bind(test_clock),
// ...)`) and moves time forward by hand, so waits of seconds take no real time and their order is
// exact. Stopwatches and timelines measure with the steady clock directly; only waits go through
// here.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <variant>

namespace api_runtime {

using Clock_time = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Clock_time now() const = 0;
  // Completes at `when` or later; cancellable.
  [[nodiscard]] virtual Future<void> sleep_until(Clock_time when) const = 0;
  // Wakes `waiter` at `when` or later, unless the returned handle is dropped first.
  [[nodiscard]] virtual std::shared_ptr<void> arm(Clock_time when, detail::WaiterPtr waiter,
                                                  const Executor& ex) const = 0;
};

// The clock tasks sleep on unless another is installed.
class SteadyClock final : public Clock {
 public:
  [[nodiscard]] Clock_time now() const override { return std::chrono::steady_clock::now(); }
  [[nodiscard]] Future<void> sleep_until(Clock_time when) const override;
  [[nodiscard]] std::shared_ptr<void> arm(Clock_time when, detail::WaiterPtr waiter,
                                          const Executor& ex) const override;
};

// A clock that moves only when told. Sleepers wake when `advance` passes their deadline.
class TestClock final : public Clock {
 public:
  TestClock();
  [[nodiscard]] Clock_time now() const override;
  [[nodiscard]] Future<void> sleep_until(Clock_time when) const override;
  [[nodiscard]] std::shared_ptr<void> arm(Clock_time when, detail::WaiterPtr waiter,
                                          const Executor& ex) const override;

  void advance(Duration by);
  // Number of tasks sleeping on this clock now.
  [[nodiscard]] std::size_t sleepers() const;
  // Blocks the calling (non-runtime) thread until at least `n` tasks sleep on the clock, or
  // `limit` of real time passed; true when they do.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable detail::WaitList sleepers_;
  Clock_time now_;
};

// The slot a task's clock sits in.
inline TaskLocal<Clock> CLOCK;

// The running task's clock (the steady clock when none is installed).
[[nodiscard]] std::shared_ptr<Clock> clock();

[[nodiscard]] Future<void> sleep_until(Clock_time when);
[[nodiscard]] Future<void> sleep_for(Duration d);

// The operation ran out of time.
struct Elapsed {
  bool operator==(const Elapsed&) const = default;
};

// Runs `op` until `when`; past it, `op` is cancelled and the result is `Elapsed`.
template <class T>
Future<std::expected<T, Elapsed>> deadline(Clock_time when, Future<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto sleep = sleep_until(when);
  auto raced = co_await (std::move(op) || std::move(sleep));
  if (raced.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, Elapsed>{};
  else
    co_return std::move(std::get<0>(raced));
}

// A deadline as a source of `select`.
class Sleep {
 public:
  using Item = Elapsed;
  explicit Sleep(Clock_time when) : clock_(clock()), when_(when) {}
  static Sleep after(Duration d) {
    auto c = clock();
    return Sleep(c->now() + d);
  }

  std::optional<Item> poll(const detail::WaiterPtr& waiter, const Executor& ex) {
    if (clock_->now() >= when_) return Elapsed{};
    if (waiter) armed_ = clock_->arm(when_, waiter, ex);
    return std::nullopt;
  }
  void forget(const detail::WaiterPtr&) { armed_.reset(); }

 private:
  std::shared_ptr<Clock> clock_;
  Clock_time when_;
  std::shared_ptr<void> armed_;
};

template <class T>
Future<std::expected<T, Elapsed>> timeout(Duration limit, Future<T> op) {
  const Clock_time when = clock()->now() + limit;
  co_return co_await deadline(when, std::move(op));
}

}  // namespace api_runtime
