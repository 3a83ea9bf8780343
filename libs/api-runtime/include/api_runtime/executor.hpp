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
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <new>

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

// The runtime's executor as a task's strand runs on it: the io_context's own, with each of the
// properties a strand asks of it answered here, not through a type-erased executor. A strand over
// the type-erased executor asks it for its blocking property on every function it runs, and that
// executor answers such a query, and a strand's preference for tracked work, with an allocation
// of its own (Boost 1.81): a handful of allocations a request on the path of every task.
class RuntimeExecutor {
 public:
  explicit RuntimeExecutor(boost::asio::io_context& context) noexcept
      : plain_(context.get_executor()) {}
  RuntimeExecutor(const RuntimeExecutor& other) noexcept
      : tracked_(other.tracked_), never_(other.never_), continuation_(other.continuation_) {
    if (tracked_)
      new (&work_) Tracked(other.work_);
    else
      new (&plain_) Plain(other.plain_);
  }
  RuntimeExecutor& operator=(const RuntimeExecutor& other) noexcept {
    if (this != &other) {
      this->~RuntimeExecutor();
      new (this) RuntimeExecutor(other);
    }
    return *this;
  }
  ~RuntimeExecutor() {
    if (tracked_)
      work_.~Tracked();
    else
      plain_.~Plain();
  }

  [[nodiscard]] boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept {
    return plain().context();
  }
  [[nodiscard]] boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) const noexcept {
    if (never_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  [[nodiscard]] boost::asio::execution::relationship_t query(
      boost::asio::execution::relationship_t) const noexcept {
    if (continuation_) return boost::asio::execution::relationship.continuation;
    return boost::asio::execution::relationship.fork;
  }
  [[nodiscard]] boost::asio::execution::outstanding_work_t query(
      boost::asio::execution::outstanding_work_t) const noexcept {
    if (tracked_) return boost::asio::execution::outstanding_work.tracked;
    return boost::asio::execution::outstanding_work.untracked;
  }
  [[nodiscard]] std::allocator<void> query(
      boost::asio::execution::allocator_t<void>) const noexcept {
    return {};
  }

  [[nodiscard]] RuntimeExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return with([](RuntimeExecutor& e) { e.never_ = true; });
  }
  [[nodiscard]] RuntimeExecutor require(
      boost::asio::execution::blocking_t::possibly_t) const noexcept {
    return with([](RuntimeExecutor& e) { e.never_ = false; });
  }
  [[nodiscard]] RuntimeExecutor require(
      boost::asio::execution::relationship_t::continuation_t) const noexcept {
    return with([](RuntimeExecutor& e) { e.continuation_ = true; });
  }
  [[nodiscard]] RuntimeExecutor require(
      boost::asio::execution::relationship_t::fork_t) const noexcept {
    return with([](RuntimeExecutor& e) { e.continuation_ = false; });
  }
  [[nodiscard]] RuntimeExecutor require(
      boost::asio::execution::outstanding_work_t::tracked_t) const noexcept {
    RuntimeExecutor out = *this;
    if (!out.tracked_) {
      const Plain plain = out.plain_;
      out.plain_.~Plain();
      new (&out.work_) Tracked(boost::asio::require(plain, boost::asio::execution::outstanding_work.tracked));
      out.tracked_ = true;
    }
    return out;
  }
  [[nodiscard]] RuntimeExecutor require(
      boost::asio::execution::outstanding_work_t::untracked_t) const noexcept {
    RuntimeExecutor out = *this;
    if (out.tracked_) {
      const Plain plain = out.plain();
      out.work_.~Tracked();
      new (&out.plain_) Plain(plain);
      out.tracked_ = false;
    }
    return out;
  }

  [[nodiscard]] bool running_in_this_thread() const noexcept {
    return plain().running_in_this_thread();
  }

  // As the io_context's executor with the same properties runs `f`.
  template <class F>
  void execute(F&& f) const {
    namespace x = boost::asio::execution;
    const Plain base = plain();
    if (never_ && continuation_)
      boost::asio::require(base, x::blocking.never, x::relationship.continuation)
          .execute(std::forward<F>(f));
    else if (never_)
      boost::asio::require(base, x::blocking.never).execute(std::forward<F>(f));
    else if (continuation_)
      boost::asio::require(base, x::relationship.continuation).execute(std::forward<F>(f));
    else
      base.execute(std::forward<F>(f));
  }

  friend bool operator==(const RuntimeExecutor& a, const RuntimeExecutor& b) noexcept {
    return &a.plain().context() == &b.plain().context() && a.never_ == b.never_ &&
           a.continuation_ == b.continuation_ && a.tracked_ == b.tracked_;
  }
  friend bool operator!=(const RuntimeExecutor& a, const RuntimeExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  using Plain = boost::asio::io_context::executor_type;
  // Holds work on the context for as long as it lives, as the io_context's tracked executor does.
  using Tracked = std::decay_t<decltype(boost::asio::require(
      std::declval<Plain>(), boost::asio::execution::outstanding_work.tracked))>;

  template <class Change>
  RuntimeExecutor with(Change change) const noexcept {
    RuntimeExecutor out = *this;
    change(out);
    return out;
  }
  [[nodiscard]] Plain plain() const noexcept {
    if (tracked_) return boost::asio::require(work_, boost::asio::execution::outstanding_work.untracked);
    return plain_;
  }

  // The io_context's executor, or while work is tracked its tracked executor, which holds work on
  // the context for as long as it lives.
  union {
    Plain plain_;
    Tracked work_;
  };
  bool tracked_ = false;
  bool never_ = false;
  bool continuation_ = false;
};

using TaskStrand = boost::asio::strand<RuntimeExecutor>;
using TaskExecutor = LocalsExecutor<TaskStrand>;

namespace detail {

// The io_context under an executor of it with any of its properties; none for another kind.
template <std::uintptr_t... Bits>
boost::asio::io_context* io_context_of(const Executor& ex,
                                       std::integer_sequence<std::uintptr_t, Bits...>) {
  boost::asio::io_context* out = nullptr;
  (void)((out == nullptr &&
          [&] {
            using Plain = boost::asio::io_context::basic_executor_type<std::allocator<void>, Bits>;
            if (const auto* plain = ex.target<Plain>()) out = &plain->context();
            return out != nullptr;
          }()) ||
         ...);
  return out;
}

}  // namespace detail

// The runtime executor under `ex`, without a task's strand or values. A task runs only on an
// io_context; `ex` of anything else fails with `std::bad_cast`.
[[nodiscard]] inline RuntimeExecutor runtime_executor(const Executor& ex) {
  if (const auto* task = ex.target<TaskExecutor>()) return task->inner().get_inner_executor();
  if (const auto* strand = ex.target<TaskStrand>()) return strand->get_inner_executor();
  if (const auto* runtime = ex.target<RuntimeExecutor>()) return *runtime;
  boost::asio::io_context* context =
      detail::io_context_of(ex, std::make_integer_sequence<std::uintptr_t, 8>());
  if (context == nullptr) throw std::bad_cast();
  return RuntimeExecutor(*context);
}

// The plain runtime executor under `ex`, without a task's strand or values.
[[nodiscard]] inline Executor base_executor(const Executor& ex) {
  if (ex.target<TaskExecutor>() != nullptr || ex.target<TaskStrand>() != nullptr)
    return runtime_executor(ex);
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
  const RuntimeExecutor runtime =
      runtime_executor(ex).require(boost::asio::execution::relationship.continuation);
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
