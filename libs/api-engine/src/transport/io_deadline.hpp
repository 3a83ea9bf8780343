#pragma once
// A deadline for the reads and writes of a connection. A stream that can cancel its own
// operations (a socket) needs no child task at all: a timer armed on the task's clock cancels the
// stream's pending operation when it passes `when`. A child task for every read and write, with
// its frame and its cancellation slot, was most of the allocations of a request on a kept
// connection. Any other stream's operation runs under `api_runtime::deadline`.
//
// Only for operations that always finish or honour cancellation; the result is the operation's
// own, or `Elapsed` once the clock passed `when` first.

#include <expected>
#include <memory>
#include <type_traits>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_engine/transport/stream.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"

namespace api_engine::transport::io {

namespace detail {

// The timer of one operation on a stream. It and the operation run on the task's executor, so
// `done` and `fired` need no lock, and the stream is never cancelled once the operation is over.
class StreamWatch : public std::enable_shared_from_this<StreamWatch> {
 public:
  StreamWatch(ByteStream& stream, std::shared_ptr<api_runtime::Clock> clock,
              api_runtime::Clock_time when, api_runtime::Executor executor)
      : stream_(&stream), clock_(std::move(clock)), when_(when), executor_(std::move(executor)) {}

  void arm() {
    auto waiter = std::make_shared<api_runtime::detail::Waiter>();
    armed_ = clock_->arm(when_, waiter, executor_);
    auto woken = [self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->done_) return;
      // A test clock wakes every sleeper when it moves, not only those it passed.
      if (self->clock_->now() < self->when_) {
        self->arm();
        return;
      }
      self->fired_ = true;
      self->stream_->cancel();
    };
    waiter->async_wait(boost::asio::bind_executor(executor_, std::move(woken)));
  }

  // Moves the deadline to `when`. A later one keeps the timer armed as it is: when it passes the
  // old time it finds the new one still ahead and arms again, so an exchange whose deadlines
  // follow each other closely arms once. An earlier one arms anew.
  void retarget(api_runtime::Clock_time when) {
    const bool earlier = when < when_;
    when_ = when;
    if (earlier && !done_ && !fired_) arm();
  }

  // Drops the timer, and with it the wake that holds this watch.
  void disarm() {
    done_ = true;
    armed_.reset();
  }

  [[nodiscard]] bool fired() const { return fired_; }

 private:
  ByteStream* stream_;
  std::shared_ptr<api_runtime::Clock> clock_;
  api_runtime::Clock_time when_;
  api_runtime::Executor executor_;
  std::shared_ptr<void> armed_;
  bool done_ = false;
  bool fired_ = false;
};

}  // namespace detail

// One timer for the operations of one exchange on a stream that can cancel them: each operation
// runs until its own `when`, as `within` below gives it, but the timer is armed once for them all
// and only moved, not armed and cancelled again for every read and write. Between operations the
// timer may pass a deadline with nothing to cancel; the operations after it then end at once as
// elapsed, so the caller looks at the clock before starting one.
class Deadlines {
 public:
  explicit Deadlines(ByteStream& stream) : stream_(stream) {}
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;
  ~Deadlines() {
    if (watch_) watch_->disarm();
  }

  template <class T>
  api_runtime::Future<std::expected<T, api_runtime::Elapsed>> within(api_runtime::Clock_time when,
                                                                     api_runtime::Future<T> op);

 private:
  ByteStream& stream_;
  std::shared_ptr<detail::StreamWatch> watch_;
};

// `op`, an operation on `stream`, until `when`, by cancelling the stream's
// operation when the stream can, under `api_runtime::deadline` otherwise.
template <class T>
api_runtime::Future<std::expected<T, api_runtime::Elapsed>> within(ByteStream& stream,
                                                                   api_runtime::Clock_time when,
                                                                   api_runtime::Future<T> op) {
  static_assert(!std::is_void_v<T>);
  if (!stream.can_cancel()) {
    auto raced = api_runtime::deadline(when, std::move(op));
    co_return co_await std::move(raced);
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  auto watch = std::make_shared<detail::StreamWatch>(stream, api_runtime::clock(), when, executor);
  // Disarmed however the operation ends, an unwinding cancellation of the task included.
  struct Disarm {
    detail::StreamWatch& watch;
    ~Disarm() { watch.disarm(); }
  } disarm{*watch};
  watch->arm();
  T result = co_await std::move(op);
  if (watch->fired()) co_return std::unexpected(api_runtime::Elapsed{});
  co_return std::move(result);
}

template <class T>
api_runtime::Future<std::expected<T, api_runtime::Elapsed>> Deadlines::within(
    api_runtime::Clock_time when, api_runtime::Future<T> op) {
  static_assert(!std::is_void_v<T>);
  if (!stream_.can_cancel()) {
    auto raced = api_runtime::deadline(when, std::move(op));
    co_return co_await std::move(raced);
  }
  if (watch_ && watch_->fired()) co_return std::unexpected(api_runtime::Elapsed{});
  if (!watch_) {
    const auto executor = co_await boost::asio::this_coro::executor;
    watch_ = std::make_shared<detail::StreamWatch>(stream_, api_runtime::clock(), when, executor);
    watch_->arm();
  } else {
    watch_->retarget(when);
  }
  T result = co_await std::move(op);
  if (watch_->fired()) co_return std::unexpected(api_runtime::Elapsed{});
  co_return std::move(result);
}

}  // namespace api_engine::transport::io
