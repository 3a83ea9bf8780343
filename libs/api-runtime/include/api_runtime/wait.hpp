#pragma once
// The one suspension primitive under every synchronisation type of the kit.
//
// A `Waiter` is woken at most once. Registration (putting the waiter into a primitive's list under
// that primitive's lock) is separate from waiting, so a wake that lands between the two is never
// lost: `async_wait` completes at once when the waiter was already woken. `wake` never runs the
// waiting task inline; its completion is posted to the task's own executor, so a primitive may
// wake waiters while it holds its lock. `wake_in_place`, for a waker that holds no such lock,
// resumes the task at once when the waker already runs on the task's own strand: a post there
// would hand the task to whichever runtime thread is idle, and that hand-off, then one back,
// can cost more than the work of a small request; on another strand it queues the task behind
// the waker on the waker's thread instead of rousing an idle one; `wake_inline` runs it inside the
// call when its strand is idle, for a waker of many. A waiting task that is cancelled
// completes with `operation_aborted`; the primitive then removes the waiter (and returns whatever
// it had been granted) under its lock.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api_runtime/executor.hpp"

namespace api_runtime::detail {

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // Fields the owning primitive guards with its own lock.
  bool granted = false;  // ownership (a lock, permits) was handed to this waiter
  std::size_t amount = 0;

  // Wakes the waiter; true when this call was the first wake.
  bool wake() { return complete({}, How::post); }
  // As `wake`; only from a caller that holds no lock the woken task may take.
  bool wake_in_place() { return complete({}, How::in_place); }
  // As `wake_in_place`, and from a runtime thread the task also runs inside this call when its
  // strand is idle (on a busy one it queues behind what runs there). A waker that wakes many
  // tasks of other strands at once (a connection's reader) then runs them one after the other on
  // its own thread: a queue of many continuations is shared out to every idle runtime thread,
  // and each such hand-off wakes that thread and waits for a time slice for it. Only from a
  // caller that may have any work of the woken task run before this returns.
  bool wake_inline() { return complete({}, How::inline_run); }

  [[nodiscard]] bool woken() const {
    std::lock_guard lock(mutex_);
    return woken_;
  }

  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) {
          // The task resumes on its own executor, always by a post: a primitive may wake
          // waiters while holding its lock.
          boost::asio::any_io_executor ex(
              boost::asio::get_associated_executor(handler, boost::asio::system_executor()));
          self->start(Handler(std::move(handler)), std::move(ex));
        },
        token);
  }

 private:
  void start(Handler handler, boost::asio::any_io_executor ex) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    executor_ = std::move(ex);
    if (woken_) {
      lock.unlock();
      post(std::move(handler),
           aborted_ ? boost::asio::error::operation_aborted : boost::system::error_code{});
      return;
    }
    handler_.emplace(std::move(handler));
    if (slot.is_connected()) {
      slot_ = slot;
      slot.template emplace<Cancel>(weak_from_this());
    }
  }

  struct Cancel {
    std::weak_ptr<Waiter> waiter;
    void operator()(boost::asio::cancellation_type_t type) {
      if ((type &
           (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial)) ==
          boost::asio::cancellation_type::none)
        return;
      if (auto w = waiter.lock()) w->cancel();
    }
  };

  void cancel() {
    // Runs on the waiting task's executor (signals are emitted there), as does the posted
    // completion, so clearing the slot here is safe.
    std::unique_lock lock(mutex_);
    if (woken_ || !handler_) return;
    woken_ = true;
    aborted_ = true;
    Handler handler = std::move(*handler_);
    handler_.reset();
    lock.unlock();
    post(std::move(handler), boost::asio::error::operation_aborted);
  }

  enum class How { post, in_place, inline_run };

  bool complete(boost::system::error_code ec, How how) {
    std::unique_lock lock(mutex_);
    if (woken_) return false;
    woken_ = true;
    if (!handler_) return true;
    Handler handler = std::move(*handler_);
    handler_.reset();
    lock.unlock();
    post(std::move(handler), ec, how);
    return true;
  }

  bool on_own_strand() const {
    const auto* task = executor_.target<api_runtime::TaskExecutor>();
    return task != nullptr && task->inner().running_in_this_thread();
  }

  void post(Handler handler, boost::system::error_code ec, How how = How::post) {
    auto run = [handler = std::move(handler), ec, slot = slot_]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec);
    };
    // On its own strand a dispatch runs the task at once, with its task-local values in place.
    // Elsewhere an in-place wake is a continuation of the waker (asio's defer): a waker that
    // wakes many, as a connection's reader does, would otherwise rouse another runtime thread
    // for each through the kernel. The task runs once the waker's handler returns, by another
    // thread if one is idle by then; from outside the runtime's threads it is a post.
    // An inline wake is a dispatch to the task's strand: the strand runs it at once when it is
    // idle and the caller is on one of the runtime's threads.
    if (how == How::inline_run || (how == How::in_place && on_own_strand()))
      boost::asio::dispatch(executor_, std::move(run));
    else if (how == How::in_place)
      boost::asio::defer(executor_, std::move(run));
    else
      boost::asio::post(executor_, std::move(run));
  }

  mutable std::mutex mutex_;
  bool woken_ = false;
  bool aborted_ = false;
  std::optional<Handler> handler_;
  boost::asio::cancellation_slot slot_;
  boost::asio::any_io_executor executor_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// A list of registered waiters, guarded by the owning primitive's lock.
class WaitList {
 public:
  void add(WaiterPtr w) { waiters_.push_back(std::move(w)); }
  void remove(const WaiterPtr& w) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  }
  void wake_all() {
    for (auto& w : take_all()) w->wake();
  }
  // Every waiter, for waking once the lock that guards the list is let go: a wake on an executor
  // that has stopped destroys the waiting task there and then, and its registration takes that
  // lock again.
  [[nodiscard]] std::vector<WaiterPtr> take_all() {
    std::vector<WaiterPtr> taken;
    taken.swap(waiters_);
    return taken;
  }
  [[nodiscard]] bool empty() const { return waiters_.empty(); }
  [[nodiscard]] std::size_t size() const { return waiters_.size(); }
  WaiterPtr pop_front() {
    if (waiters_.empty()) return nullptr;
    WaiterPtr w = std::move(waiters_.front());
    waiters_.erase(waiters_.begin());
    return w;
  }
  [[nodiscard]] const WaiterPtr& front() const { return waiters_.front(); }

 private:
  std::vector<WaiterPtr> waiters_;
};

// Removes a registered waiter from its list unless the wait finished normally.
template <class Mutex>
class Registration {
 public:
  Registration(Mutex& mutex, WaitList& list, WaiterPtr waiter)
      : mutex_(mutex), list_(list), waiter_(std::move(waiter)) {}
  ~Registration() {
    std::lock_guard lock(mutex_);
    list_.remove(waiter_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Mutex& mutex_;
  WaitList& list_;
  WaiterPtr waiter_;
};

}  // namespace api_runtime::detail
