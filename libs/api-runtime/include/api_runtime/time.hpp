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

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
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

// The same clock without taking a share of it, for code that reads it and lets go before it
// returns (the running task's values keep it alive meanwhile). Every task of every thread shares
// the steady clock's count: a share taken and given back for each reading moves that count
// between the cores of a busy runtime several times a request.
[[nodiscard]] Clock& current_clock() noexcept;

// What the running task's clock reads now.
[[nodiscard]] inline Clock_time now() { return current_clock().now(); }

[[nodiscard]] Future<void> sleep_until(Clock_time when);
[[nodiscard]] Future<void> sleep_for(Duration d);

// The operation ran out of time.
struct Elapsed {
  bool operator==(const Elapsed&) const = default;
};

namespace detail {

// The cut of one `deadline`: an alarm on the task's clock and the signal that cancels the
// operation, both used only on the strand the operation runs on, so that nothing here is locked
// and nothing is emitted once the operation is over (its slot's handler then belongs to a
// coroutine that has gone). The alarm and the caller's cancellation each hold the cut weakly or
// by a copy of their own, so a late one finds it marked done rather than gone.
class Cut : public std::enable_shared_from_this<Cut> {
 public:
  Cut(std::shared_ptr<Clock> clock, Clock_time when, Executor strand)
      : clock_(std::move(clock)), when_(when), strand_(std::move(strand)) {}

  // Arms the alarm; once the clock has passed `when` it cancels the operation, unless that ended.
  void arm();
  // A cancellation of the caller, passed on to the operation while it runs.
  void forward(boost::asio::cancellation_type type);
  // On the strand, as the operation ends: nothing is emitted from now on, and the alarm goes.
  void finish() noexcept {
    done_ = true;
    armed_.reset();
  }

  [[nodiscard]] bool fired() const noexcept { return fired_; }
  [[nodiscard]] boost::asio::cancellation_slot slot() noexcept { return signal_.slot(); }

 private:
  std::shared_ptr<Clock> clock_;
  Clock_time when_;
  Executor strand_;
  boost::asio::cancellation_signal signal_;
  std::shared_ptr<void> armed_;
  bool done_ = false;
  bool fired_ = false;
};

// The strand a deadline's operation runs on: the task's own, so that it starts and hands back its
// result inline, with the task's values; a fresh one for a caller on no strand.
[[nodiscard]] Executor strand_for(const Executor& ex);

// The operation, its value left in `out`; the cut is finished however it ends, on its strand.
template <class T, class Out>
Future<void> run_cut(std::shared_ptr<Cut> cut, Future<T> op, std::optional<Out>& out) {
  struct Finish {
    Cut& cut;
    ~Finish() { cut.finish(); }
  } finish{*cut};
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out.emplace();
  } else {
    out.emplace(co_await std::move(op));
  }
}

}  // namespace detail

// Runs `op` until `when`; past it, `op` is cancelled and the result is `Elapsed` (whatever `op`
// did once cancelled). A cancellation of the caller reaches `op`, and `op`'s exception comes back.
//
// `op` runs as a child of the caller on the caller's strand, cancelled through a signal of its
// own by an alarm on the clock. A race against a sleep would cost the sleep's cancellation, which
// comes back as an exception through every frame, on the usual path where `op` is in time; the
// dropped alarm only cancels a timer. The caller's cancellation is forwarded by hand, as in
// `scoped` (executor.hpp): the handler left in the caller's slot owns the cut, and emits on the
// operation's strand only while the operation runs.
template <class T>
Future<std::expected<T, Elapsed>> deadline(Clock_time when, Future<T> op) {
  const Executor strand = detail::strand_for(co_await boost::asio::this_coro::executor);
  auto cut = std::make_shared<detail::Cut>(clock(), when, strand);
  cut->arm();
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  detail::SlotClear unhook{state.slot()};
  if (unhook.slot.is_connected())
    unhook.slot.assign([cut](boost::asio::cancellation_type type) { cut->forward(type); });
  using Out = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Out> out;
  auto completion = boost::asio::bind_cancellation_slot(
      cut->slot(), boost::asio::as_tuple(boost::asio::use_awaitable));
  auto running =
      boost::asio::co_spawn(strand, detail::run_cut(cut, std::move(op), out), std::move(completion));
  const auto [failure] = co_await std::move(running);
  if (cut->fired()) co_return std::unexpected(Elapsed{});
  if (failure) std::rethrow_exception(failure);
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, Elapsed>{};
  else
    co_return std::move(*out);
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
