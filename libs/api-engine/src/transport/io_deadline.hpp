#pragma once
// A deadline for the reads and writes of a connection. A stream that can cancel its own
// operations (a socket) needs no child task at all: a timer on the task's clock cancels the
// stream's pending operation when it passes the operation's deadline. A child task for every
// read and write, with its frame and its cancellation slot, was most of the allocations of a
// request on a kept connection. Any other stream's operation runs under `api_runtime::deadline`.
//
// The timer belongs to the stream and outlives the exchange: a kept connection's exchanges, one
// after the other with the same time limit, each push the deadline a little later, and the timer
// armed for the first is only looked at again when it passes, then armed once more for what is
// still ahead. Making, arming and cancelling a timer for every exchange cost a request about five
// allocations and a queued completion. A timer that passes while nothing is pending does nothing.
//
// Only for operations that always finish or honour cancellation; the result is the operation's
// own, or `Elapsed` once the clock passed `when` first.

#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_engine/transport/stream.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"

namespace api_engine::transport::io {

namespace detail {

// The timer of one stream, for the operations of one task's strand on one clock. Its wake runs on
// that strand, as the operations do; the lock is for the moment a kept connection passes to
// another task, whose first operation lets this timer go from another thread.
class StreamWatch : public std::enable_shared_from_this<StreamWatch> {
 public:
  StreamWatch(ByteStream& stream, std::shared_ptr<api_runtime::Clock> clock,
              api_runtime::Executor strand)
      : stream_(&stream),
        clock_(std::move(clock)),
        steady_(dynamic_cast<const api_runtime::SteadyClock*>(clock_.get()) != nullptr),
        strand_(std::move(strand)) {}

  // Whether the operations of the task on `ex` with `clock` can use this timer. Compared without
  // making an executor of the strand: that would cost an allocation an operation.
  [[nodiscard]] bool serves(const api_runtime::Clock* clock, const api_runtime::Executor& ex) const {
    if (clock_.get() != clock) return false;
    const auto* mine = strand_.target<api_runtime::TaskStrand>();
    const auto* task = ex.target<api_runtime::TaskExecutor>();
    if (mine != nullptr && task != nullptr) return *mine == task->inner();
    return mine == nullptr && task == nullptr && strand_ == ex;
  }

  // An operation starts that must end by `when`. A timer armed for that time or earlier stays
  // as it is (it looks again when it passes); a later one, or none, is armed anew.
  void begin(api_runtime::Clock_time when) {
    std::lock_guard hold(lock_);
    when_ = when;
    pending_ = true;
    fired_ = false;
    if (!armed_ || when < armed_for_) arm(when);
  }

  // The operation is over; true when the timer cancelled it.
  bool end() {
    std::lock_guard hold(lock_);
    pending_ = false;
    return fired_;
  }

  // Whether the timer runs on the steady clock, the one it is kept on between exchanges.
  [[nodiscard]] bool steady() const { return steady_; }

  // Drops the timer, and with it the wake that holds this watch.
  void disarm() {
    std::shared_ptr<void> armed;
    {
      std::lock_guard hold(lock_);
      done_ = true;
      armed = std::move(armed_);
    }
  }

 private:
  // Under the lock.
  void arm(api_runtime::Clock_time when) {
    armed_for_ = when;
    const std::uint64_t round = ++round_;
    auto waiter = std::make_shared<api_runtime::detail::Waiter>();
    armed_ = clock_->arm(when, waiter, strand_);
    auto woken = [self = shared_from_this(), round](boost::system::error_code ec) {
      if (!ec) self->passed(round);
    };
    waiter->async_wait(boost::asio::bind_executor(strand_, std::move(woken)));
  }

  // The timer armed in `round` passed (a test clock wakes every sleeper whenever it moves, so it
  // may be short of its time).
  void passed(std::uint64_t round) {
    std::shared_ptr<void> spent;
    std::lock_guard hold(lock_);
    // A timer armed again since, or let go of, is not this one.
    if (done_ || round != round_) return;
    if (clock_->now() < armed_for_) {
      spent = std::move(armed_);
      arm(armed_for_);
      return;
    }
    spent = std::move(armed_);
    if (!pending_) return;
    if (clock_->now() < when_) {
      arm(when_);
      return;
    }
    fired_ = true;
    stream_->cancel();
  }

  ByteStream* stream_;
  std::shared_ptr<api_runtime::Clock> clock_;
  bool steady_;
  // The task's strand without its values: a timer left armed on a kept connection must not hold
  // the values of the task that used it last, among them the slot that keeps the connection.
  api_runtime::Executor strand_;
  std::mutex lock_;
  std::shared_ptr<void> armed_;
  api_runtime::Clock_time armed_for_{};
  api_runtime::Clock_time when_{};
  std::uint64_t round_ = 0;
  bool pending_ = false;
  bool done_ = false;
  bool fired_ = false;
};

// How a stream keeps its watch: the watch is let go of with the stream.
class KeptWatch final : public ByteStream::Timer {
 public:
  explicit KeptWatch(std::shared_ptr<StreamWatch> watch) : watch_(std::move(watch)) {}
  ~KeptWatch() override { watch_->disarm(); }
  StreamWatch& watch() { return *watch_; }

 private:
  std::shared_ptr<StreamWatch> watch_;
};

// The strand of a task's executor, without its values; `ex` itself when it is no task's.
inline api_runtime::Executor bare_strand(const api_runtime::Executor& ex) {
  if (const auto* task = ex.target<api_runtime::TaskExecutor>()) return task->inner();
  return ex;
}

}  // namespace detail

// The deadlines of one exchange's operations on a stream: each operation runs until its own
// `when`, on the stream's one timer when the stream can cancel. Between operations the timer may
// pass a deadline with nothing to cancel; the caller looks at the clock before starting one.
class Deadlines {
 public:
  explicit Deadlines(ByteStream& stream) : stream_(stream) {}
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;
  // On another clock than the steady one (a test's) the timer goes with the exchange, as it did
  // before timers were kept: such a clock counts an armed timer as a task sleeping on it, which
  // one between exchanges is not, and a stream of a test may outlive the runtime whose strand
  // the timer holds.
  ~Deadlines() {
    auto* kept = static_cast<detail::KeptWatch*>(stream_.timer().get());
    if (kept != nullptr && !kept->watch().steady()) stream_.timer().reset();
  }

  template <class T>
  api_runtime::Future<std::expected<T, api_runtime::Elapsed>> within(api_runtime::Clock_time when,
                                                                     api_runtime::Future<T> op);

  // Whether the stream's operations can be watched where the caller awaits them (`Watched`)
  // instead of through `within`, whose coroutine costs each operation a frame and a resumption.
  [[nodiscard]] bool direct() const noexcept { return stream_.can_cancel(); }

  // The watch of one operation of a stream that can cancel, until `when`, while the caller's
  // own frame awaits it. `elapsed` ends it and tells whether the timer cancelled the operation;
  // a frame unwound before that (the task cancelled) ends it all the same, so that the timer
  // never cancels a later operation in this one's name.
  class Watched {
   public:
    Watched(detail::StreamWatch& watch, api_runtime::Clock_time when) : watch_(watch) {
      watch_.begin(when);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
      if (!over_) (void)watch_.end();
    }
    bool elapsed() {
      over_ = true;
      return watch_.end();
    }

   private:
    detail::StreamWatch& watch_;
    bool over_ = false;
  };
  // Only when `direct()`; `ex` is the running task's executor.
  [[nodiscard]] Watched watched(api_runtime::Clock_time when, const api_runtime::Executor& ex) {
    return Watched(watch(ex), when);
  }

 private:
  // The stream's watch for the running task, made (or made again, for another task or clock)
  // when it has none.
  detail::StreamWatch& watch(const api_runtime::Executor& ex);

  ByteStream& stream_;
};

inline detail::StreamWatch& Deadlines::watch(const api_runtime::Executor& ex) {
  // Compared without taking a share of the clock: only a new watch keeps one.
  const api_runtime::Clock& clock = api_runtime::current_clock();
  // A stream's timer is only ever kept here, so it is a `KeptWatch` when there is one.
  auto* kept = static_cast<detail::KeptWatch*>(stream_.timer().get());
  if (kept == nullptr || !kept->watch().serves(&clock, ex)) {
    stream_.timer() = std::make_unique<detail::KeptWatch>(std::make_shared<detail::StreamWatch>(
        stream_, api_runtime::clock(), detail::bare_strand(ex)));
    kept = static_cast<detail::KeptWatch*>(stream_.timer().get());
  }
  return kept->watch();
}

template <class T>
api_runtime::Future<std::expected<T, api_runtime::Elapsed>> Deadlines::within(
    api_runtime::Clock_time when, api_runtime::Future<T> op) {
  static_assert(!std::is_void_v<T>);
  if (!stream_.can_cancel()) {
    auto raced = api_runtime::deadline(when, std::move(op));
    co_return co_await std::move(raced);
  }
  Watched watching = watched(when, co_await boost::asio::this_coro::executor);
  T result = co_await std::move(op);
  if (watching.elapsed()) co_return std::unexpected(api_runtime::Elapsed{});
  co_return std::move(result);
}

}  // namespace api_engine::transport::io
