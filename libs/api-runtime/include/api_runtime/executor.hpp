#pragma once
// The executor every task of the kit runs on: a strand of the runtime (so signals sent to a task
// from other threads, such as an abort, are serialised with its resumptions) wrapped so that the
// task's local values are installed around each resumption (see task_local.hpp for why).

#include "api_runtime/task_local.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace api_runtime {

template <class T>
using Future = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

template <class Inner>
class LocalsExecutor {
 public:
  LocalsExecutor(Inner inner, LocalsPtr locals) noexcept
      : inner_(std::move(inner)), locals_(std::move(locals)) {}

  [[nodiscard]] const Inner& inner() const noexcept { return inner_; }
  [[nodiscard]] const LocalsPtr& locals() const noexcept { return locals_; }

  template <class Property>
  auto query(const Property& p) const
      noexcept(noexcept(boost::asio::query(std::declval<const Inner&>(), p)))
          -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }

  template <class Property>
  auto require(const Property& p) const -> LocalsExecutor<
      std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), locals_};
  }

  template <class Property>
  auto prefer(const Property& p) const -> LocalsExecutor<
      std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
    return {boost::asio::prefer(inner_, p), locals_};
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([locals = locals_, f = std::forward<F>(f)]() mutable {
      ThreadScope scope(std::move(locals));
      std::move(f)();
    });
  }

  friend bool operator==(const LocalsExecutor& a, const LocalsExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.locals_ == b.locals_;
  }
  friend bool operator!=(const LocalsExecutor& a, const LocalsExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  LocalsPtr locals_;
};

using TaskStrand = boost::asio::strand<Executor>;
using TaskExecutor = LocalsExecutor<TaskStrand>;

// The plain runtime executor under `ex`, without a task's strand or values.
[[nodiscard]] inline Executor base_executor(const Executor& ex) {
  if (const auto* task = ex.target<TaskExecutor>()) return task->inner().get_inner_executor();
  if (const auto* strand = ex.target<TaskStrand>()) return strand->get_inner_executor();
  return ex;
}

// A fresh task executor: its own strand on the runtime under `ex`, carrying `locals`.
//
// The strand hands itself to the runtime as a continuation of the runtime thread that schedules
// it (a task woken there, or the strand's next turn when work came for it while it ran): it waits
// for that thread's handler to return instead of rousing an idle thread through the kernel at
// once, a wake-up that on a small machine costs more than a small request's handlers. Work that
// queues up is still shared out to idle threads once that handler returns; so no handler on a
// runtime thread may block it until a task it woke has run (blocking waits belong on the
// blocking pool).
[[nodiscard]] inline TaskExecutor task_executor(const Executor& ex, LocalsPtr locals) {
  const Executor runtime =
      boost::asio::prefer(base_executor(ex), boost::asio::execution::relationship.continuation);
  return TaskExecutor(boost::asio::make_strand(runtime), std::move(locals));
}

namespace detail {

// Clears a caller's cancellation slot, into which a handler of ours was put, however the caller's
// frame is left.
struct SlotClear {
  boost::asio::cancellation_slot slot;
  ~SlotClear() {
    if (slot.is_connected()) slot.clear();
  }
};

// A scoped body's result is left here for the scope to hand on, rather than carried through
// every step of the spawn's completion, each of which would move it again.
template <class R>
Future<void> fill(Future<R> body, std::optional<R>& out) {
  out.emplace(co_await std::move(body));
}

}  // namespace detail

class Canceller;

namespace detail {
template <class R>
Future<R> attached(Future<R> body, Canceller canceller,
                   std::shared_ptr<boost::asio::cancellation_signal> signal);
}  // namespace detail

// Cancels one scoped body from any thread, as an abort of its caller would, without cancelling
// the caller: the body gets a terminal cancellation on its own strand and unwinds, and the
// caller goes on once it has. A cancel before the body starts keeps it from starting; one after
// it has ended does nothing. Waiting on the cancel beside the body instead (a race of the two)
// costs each body two spawns and a hand-off between runtime threads when it ends.
class Canceller {
 public:
  Canceller() : state_(std::make_shared<State>()) {}

  void cancel() const {
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    Executor ex;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->cancelled) return;
      state_->cancelled = true;
      signal = state_->signal;
      ex = state_->executor;
    }
    // Signals are emitted only on the strand of the body they cancel; the post owns the signal,
    // so one that lands after the body has ended emits into nothing.
    if (signal)
      boost::asio::dispatch(ex, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
  }

  [[nodiscard]] bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

 private:
  template <class R>
  friend Future<R> detail::attached(Future<R>, Canceller,
                                    std::shared_ptr<boost::asio::cancellation_signal>);

  struct State {
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    Executor executor;
  };

  // False, and nothing kept, when the cancel came first.
  bool attach(std::shared_ptr<boost::asio::cancellation_signal> signal, Executor ex) const {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return false;
    state_->signal = std::move(signal);
    state_->executor = std::move(ex);
    return true;
  }
  void detach() const {
    std::lock_guard lock(state_->mutex);
    state_->signal.reset();
    state_->executor = Executor();
  }

  std::shared_ptr<State> state_;
};

namespace detail {

// The body as the canceller reaches it. It attaches from inside the spawn, on the body's strand,
// once the spawn's slot is connected to `signal`: a cancel that lands before that would emit
// into nothing and be lost.
template <class R>
Future<R> attached(Future<R> body, Canceller canceller,
                   std::shared_ptr<boost::asio::cancellation_signal> signal) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  if (!canceller.attach(std::move(signal), ex))
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  struct Detach {
    const Canceller& canceller;
    ~Detach() { canceller.detach(); }
  } const detach{canceller};
  co_return co_await std::move(body);
}

template <class R>
Future<R> scope(LocalsPtr locals, Future<R> body, std::optional<Canceller> canceller) {
  Executor ex = co_await boost::asio::this_coro::executor;
  const auto* task = ex.target<TaskExecutor>();
  const TaskExecutor inner =
      task ? TaskExecutor(task->inner(), std::move(locals)) : task_executor(ex, std::move(locals));
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  boost::asio::cancellation_slot caller = state.slot();
  std::shared_ptr<boost::asio::cancellation_signal> signal;
  if (caller.is_connected() || canceller)
    signal = std::make_shared<boost::asio::cancellation_signal>();
  if (caller.is_connected()) {
    caller.assign([signal, inner](boost::asio::cancellation_type type) {
      boost::asio::dispatch(inner, [signal, type] { signal->emit(type); });
    });
  }
  const SlotClear unhook{caller};
  const boost::asio::cancellation_slot slot =
      signal ? signal->slot() : boost::asio::cancellation_slot();
  auto completion = boost::asio::bind_cancellation_slot(slot, boost::asio::use_awaitable);
  Future<R> reached = canceller ? attached(std::move(body), *canceller, signal) : std::move(body);
  if constexpr (std::is_void_v<R>) {
    auto running = boost::asio::co_spawn(inner, std::move(reached), std::move(completion));
    co_await std::move(running);
  } else {
    std::optional<R> out;
    auto filling = fill(std::move(reached), out);
    auto running = boost::asio::co_spawn(inner, std::move(filling), std::move(completion));
    co_await std::move(running);
    co_return std::move(*out);
  }
}

}  // namespace detail

// Runs `body` with `locals` installed (for example `CURRENT.bind(recorder)`), as part of the
// calling task: cancellation of the caller reaches `body`, and its result or exception comes back.
// A task's body runs on the task's own strand, as the task's parallel branches do, so that it
// starts and hands back its result inline instead of through a strand of its own.
//
// The caller's cancellation is forwarded by hand: asio's own forwarding posts a pointer into the
// handler it keeps in the caller's slot, and when `body` ends before that post runs (a request
// that fails at once while its run is cancelled), the caller's frame and that handler are gone.
// Here the post owns the signal it emits, and it emits on `body`'s strand, where the rest of the
// chain runs inline. A caller that cannot be cancelled needs no signal: the body is spawned with
// no slot at all, so that asio forwards nothing either.
template <class R>
Future<R> scoped(LocalsPtr locals, Future<R> body) {
  return detail::scope(std::move(locals), std::move(body), std::nullopt);
}

// As above, and `canceller` can cancel the body alone: the caller then gets the body's
// `operation_aborted`, or whatever else the body made of its cancellation.
template <class R>
Future<R> scoped(LocalsPtr locals, Future<R> body, Canceller canceller) {
  return detail::scope(std::move(locals), std::move(body), std::move(canceller));
}

// Lets other work of the runtime run before the caller goes on.
inline Future<void> yield() {
  const Executor ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

}  // namespace api_runtime
