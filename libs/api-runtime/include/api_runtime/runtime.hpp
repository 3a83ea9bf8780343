#pragma once
// The runtime: worker threads that run tasks, and a pool for blocking work (name resolution,
// child processes, file I/O) so that no worker is ever held by a blocking call.

#include "api_runtime/executor.hpp"
#include "api_runtime/task.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace api_runtime {

// Threads for blocking jobs: started when a job finds no idle thread (up to a maximum), ended
// after a while without work. A job wakes the thread that went idle last.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64,
                        std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  ~BlockingPool();  // finishes queued jobs, then joins every thread
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::move_only_function<void()> job);

  // The process-wide pool.
  static BlockingPool& shared();

 private:
  // An idle thread's wake-up, shared with the submitter that signals it after letting go of the
  // lock, so the signal never outlives it.
  struct Idle {
    std::condition_variable wake;
    bool woken = false;
  };

  void work();

  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  // Idle threads, the last to go idle at the back.
  std::vector<std::shared_ptr<Idle>> idle_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_limit_;
};

namespace detail {

// The blocking jobs started from one runtime's workers that have not yet handed their result
// back. The job holds its caller's executor, so the runtime must not take its context away
// until the last of them has let go of it.
struct BlockingJobs {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

// Counts one job for the runtime whose worker calls it; counts nothing on other threads.
class BlockingJobHold {
 public:
  BlockingJobHold();
  BlockingJobHold(BlockingJobHold&& other) noexcept : jobs_(std::move(other.jobs_)) {}
  BlockingJobHold& operator=(BlockingJobHold&&) = delete;
  ~BlockingJobHold() { release(); }
  void release();

 private:
  std::shared_ptr<BlockingJobs> jobs_;
};

}  // namespace detail

// Held by a job handed to a pool by hand that answers through a runtime's channel, from its
// submit until it has answered: the answer wakes its waiter on the runtime's context, which the
// runtime keeps until then.
using BlockingJobHold = detail::BlockingJobHold;

// The flag a stoppable blocking job is handed: raised when its caller is cancelled.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

namespace detail {

// Runs `job` on `pool` and resumes the caller on its own executor with what it returned (or
// threw). With a `stop` flag, a cancellation of the caller raises it while the job runs.
template <class V, class Job>
Future<V> run_on_pool(Job job, BlockingPool& pool, std::shared_ptr<std::atomic<bool>> stop) {
  auto initiation = [&pool, job = std::move(job), stop](auto handler) mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    const bool stoppable = stop && slot.is_connected();
    if (stoppable) {
      slot.assign([stop](boost::asio::cancellation_type_t type) {
        if (type != boost::asio::cancellation_type::none) stop->store(true);
      });
    }
    pool.submit([job = std::move(job), handler = std::move(handler), slot, stoppable,
                 hold = BlockingJobHold()]() mutable {
      std::exception_ptr failure;
      std::optional<V> value;
      {
        auto run = std::move(job);
        try {
          value.emplace(run());
        } catch (...) {
          failure = std::current_exception();
        }
      }
      {
        auto ex = boost::asio::get_associated_executor(handler);
        // The slot is let go on the caller's executor, where its cancellations are emitted.
        boost::asio::post(ex, [handler = std::move(handler), failure, value = std::move(value),
                               slot, stoppable]() mutable {
          if (stoppable) slot.clear();
          if (value)
            std::move(handler)(failure, std::move(*value));
          else
            std::move(handler)(failure, V{});
        });
      }
      hold.release();
    });
  };
  auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                        void(std::exception_ptr, V)>(std::move(initiation),
                                                                     boost::asio::use_awaitable);
  V result = co_await std::move(op);
  co_return result;
}

}  // namespace detail

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result. The
// job itself cannot be cancelled: a cancelled caller still waits for it to return, and a runtime
// going away waits for the jobs its tasks started.
template <class F>
auto spawn_blocking(F f, BlockingPool& pool = BlockingPool::shared())
    -> Future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto job = [f = std::move(f)]() mutable {
      f();
      return std::monostate{};
    };
    auto pending = detail::run_on_pool<std::monostate>(std::move(job), pool, nullptr);
    co_await std::move(pending);
  } else {
    auto pending = detail::run_on_pool<R>(std::move(f), pool, nullptr);
    R result = co_await std::move(pending);
    co_return result;
  }
}

// Like spawn_blocking, for a job that can end early: `f` gets a flag that a cancellation of the
// caller raises, and is expected to return soon after it sees it. The caller still waits for `f`
// to return, so nothing it lent the job is let go while the job runs.
template <class F>
auto spawn_blocking_stoppable(F f, BlockingPool& pool = BlockingPool::shared())
    -> Future<std::invoke_result_t<F&, StopFlag>> {
  using R = std::invoke_result_t<F&, StopFlag>;
  static_assert(!std::is_void_v<R>, "a stoppable job returns a value");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto job = [f = std::move(f), stop]() mutable { return f(StopFlag(stop)); };
  auto pending = detail::run_on_pool<R>(std::move(job), pool, stop);
  R result = co_await std::move(pending);
  co_return result;
}

class Runtime {
 public:
  // `threads` workers run tasks (at least one).
  explicit Runtime(unsigned threads = 4);
  // Stops the workers and joins them, then waits for the blocking jobs its tasks started; tasks
  // still suspended are destroyed.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor executor() { return context_.get_executor(); }

  template <class T>
  Task<T> spawn(Future<T> body, LocalsPtr locals = nullptr) {
    return api_runtime::spawn(executor(), std::move(body), std::move(locals));
  }

  // Runs `body` as a task and blocks the calling thread (never a worker) until it ends.
  template <class T>
  typename Task<T>::Result block_on(Future<T> body, LocalsPtr locals = nullptr) {
    return spawn(std::move(body), std::move(locals)).wait_blocking();
  }

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<detail::BlockingJobs> blocking_jobs_ = std::make_shared<detail::BlockingJobs>();
};

}  // namespace api_runtime
