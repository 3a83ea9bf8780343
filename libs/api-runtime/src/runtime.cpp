#include "api_runtime/runtime.hpp"
#include "api_runtime/lanes.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace api_runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<Idle>> idle;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    idle.swap(idle_);
  }
  for (const auto& waiting : idle) waiting->wake.notify_one();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool pool;
  return pool;
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (!idle_.empty()) {
    // The thread that went idle last: a run of short jobs stays on one thread, with its caches
    // and its allocator's memory warm, where waking each in turn spread them over every thread
    // the pool ever started (the same search took a twentieth longer so).
    std::shared_ptr<Idle> next = std::move(idle_.back());
    idle_.pop_back();
    next->woken = true;
    // Signalled once the lock is let go: a thread woken while it is held only sleeps again on
    // the lock, and each short job would pay for two wake-ups.
    lock.unlock();
    next->wake.notify_one();
    return;
  }
  // Every thread is busy: one of them takes the job when it is done.
  if (live_ >= max_threads_) return;
  ++live_;
  // Threads that ended on their own are joined here (they have returned or are about to), so
  // the list stays short.
  for (auto id : ended_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  ended_.clear();
  threads_.emplace_back([this] { work(); });
}

void BlockingPool::work() {
  const auto self = std::make_shared<Idle>();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    self->woken = false;
    idle_.push_back(self);
    const bool woke =
        self->wake.wait_for(lock, idle_limit_, [&] { return stopping_ || self->woken; });
    if (!self->woken) {
      // Timed out or stopping: no submitter counts on this thread any more.
      if (auto it = std::find(idle_.begin(), idle_.end(), self); it != idle_.end()) idle_.erase(it);
      if (!woke) break;
    }
  }
  --live_;
  ended_.push_back(std::this_thread::get_id());
}

namespace {

// The blocking-job count of the runtime (or the lanes) whose worker this thread is, and how many
// threads run that runtime's tasks.
thread_local std::shared_ptr<detail::BlockingJobs> worker_blocking_jobs;
thread_local std::size_t worker_count = 0;

}  // namespace

namespace detail {

void enter_worker(std::shared_ptr<BlockingJobs> jobs, std::size_t threads) {
  worker_blocking_jobs = std::move(jobs);
  worker_count = threads;
}

void leave_worker() noexcept {
  worker_blocking_jobs.reset();
  worker_count = 0;
}

void wait_for_jobs(BlockingJobs& jobs) {
  std::unique_lock lock(jobs.mutex);
  jobs.idle.wait(lock, [&] { return jobs.running == 0; });
}

BlockingJobHold::BlockingJobHold() : jobs_(worker_blocking_jobs) {
  if (!jobs_) return;
  std::lock_guard lock(jobs_->mutex);
  ++jobs_->running;
}

void BlockingJobHold::release() {
  if (!jobs_) return;
  const auto jobs = std::move(jobs_);
  std::lock_guard lock(jobs->mutex);
  if (--jobs->running == 0) jobs->idle.notify_all();
}

}  // namespace detail

Runtime::Runtime(unsigned threads) : work_(boost::asio::make_work_guard(context_)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, threads] {
      detail::enter_worker(blocking_jobs_, threads);
      context_.run();
      detail::leave_worker();
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
  // A job still running posts its result to the stopped context (the result is dropped with it)
  // and lets go of the caller's executor; the context must outlive both.
  detail::wait_for_jobs(*blocking_jobs_);
}

std::size_t worker_threads() noexcept { return worker_count; }

}  // namespace api_runtime

#include "api_runtime/select.hpp"

namespace api_runtime::detail {

std::minstd_rand& select_random() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return generator;
}

}  // namespace api_runtime::detail
