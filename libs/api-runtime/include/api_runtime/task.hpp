#pragma once
// Tasks: spawned coroutines that can be joined (with or without a time limit), aborted at their
// next suspension point, or grouped so that they are aborted together.
//
// Abort is a terminal cancellation delivered on the task's own strand: the operation the task
// waits on completes with `operation_aborted`, which unwinds the coroutine, so every RAII guard
// in its frames runs (locks are released, timeline spans close as failed). A task that does not
// suspend again runs to its end. Dropping a `Task` handle detaches the task; dropping a `TaskSet`
// aborts its tasks.

#include "api_runtime/executor.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <string>

namespace api_runtime {

// Why a join gave no value.
struct JoinError {
  enum class Kind { aborted, failed, taken };
  Kind kind = Kind::aborted;
  std::string message;  // the exception's text for `failed`

  [[nodiscard]] bool aborted() const { return kind == Kind::aborted; }
};

namespace detail {

template <class T>
struct TaskState {
  using Result = std::expected<T, JoinError>;

  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result> result;
  bool finished = false;
  WaitList joiners;
  std::atomic<bool> abort_requested{false};
  boost::asio::cancellation_signal signal;  // used only on the task's strand
  TaskStrand strand;

  explicit TaskState(TaskStrand s) : strand(std::move(s)) {}

  void finish(Result r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
      finished = true;
      joiners.wake_all();
    }
    done_cv.notify_all();
  }
};

template <class T>
Future<void> run_task(Future<T> body, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->finish({});
    } else {
      state->finish(co_await std::move(body));
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted && state->abort_requested.load())
      state->finish(std::unexpected(JoinError{JoinError::Kind::aborted, {}}));
    else
      state->finish(std::unexpected(JoinError{JoinError::Kind::failed, e.what()}));
  } catch (const std::exception& e) {
    state->finish(std::unexpected(JoinError{JoinError::Kind::failed, e.what()}));
  } catch (...) {
    state->finish(std::unexpected(JoinError{JoinError::Kind::failed, "unknown exception"}));
  }
}

}  // namespace detail

template <class T>
class Task {
 public:
  using Result = std::expected<T, JoinError>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  [[nodiscard]] bool valid() const { return state_ != nullptr; }

  // Asks the task to stop at its next suspension point. Safe from any thread, any number of times.
  void abort() const {
    if (!state_) return;
    state_->abort_requested.store(true);
    boost::asio::dispatch(state_->strand, [state = state_] {
      state->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  [[nodiscard]] bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // Waits for the task's end and takes its result (once; a second join gives `taken`).
  Future<Result> join() const {
    auto state = state_;
    for (;;) {
      auto waiter = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(state->mutex);
        if (state->finished) co_return take(*state);
        state->joiners.add(waiter);
      }
      detail::Registration registration(state->mutex, state->joiners, waiter);
      co_await waiter->async_wait(boost::asio::use_awaitable);
    }
  }

  // As `join`, giving up after `limit`; the task goes on running and can be joined again.
  Future<std::expected<Result, Elapsed>> join_for(Duration limit) const {
    auto joined = join();
    co_return co_await timeout(limit, std::move(joined));
  }

  // Blocks a thread that is not a runtime thread until the task ends.
  Result wait_blocking() const {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->finished; });
    return take(*state_);
  }

 private:
  static Result take(detail::TaskState<T>& state) {
    if (!state.result) return std::unexpected(JoinError{JoinError::Kind::taken, {}});
    Result r = std::move(*state.result);
    state.result.reset();
    return r;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` as a task of its own on the runtime under `ex`, with `locals` as its task-local
// values (none unless given: a new task does not inherit its spawner's values).
template <class T>
Task<T> spawn(const Executor& ex, Future<T> body, LocalsPtr locals = nullptr) {
  TaskExecutor executor = task_executor(ex, std::move(locals));
  auto state = std::make_shared<detail::TaskState<T>>(executor.inner());
  // The completion handler keeps the state (and so the signal the coroutine's cancellation slot
  // belongs to) alive until the coroutine has finished unwinding, however early the joiner lets go.
  auto slot = state->signal.slot();
  boost::asio::co_spawn(executor, detail::run_task<T>(std::move(body), state),
                        boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr) {}));
  return Task<T>(std::move(state));
}

// Tasks that end together: `abort_all`, or dropping the set, aborts every task still running.
class TaskSet {
 public:
  explicit TaskSet(Executor ex) : ex_(std::move(ex)) {}
  ~TaskSet() { abort_all(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  Task<void> spawn(Future<void> body, LocalsPtr locals = nullptr) {
    Task<void> task = api_runtime::spawn(ex_, std::move(body), std::move(locals));
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
    return task;
  }

  void abort_all() {
    std::lock_guard lock(mutex_);
    for (const auto& t : tasks_) t.abort();
  }

  // Waits for every task of the set to end.
  Future<void> join_all() {
    std::vector<Task<void>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) (void)co_await t.join();
  }

 private:
  Executor ex_;
  std::mutex mutex_;
  std::vector<Task<void>> tasks_;
};

}  // namespace api_runtime
