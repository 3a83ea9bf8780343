#include "api_runtime/lanes.hpp"

#include "api_runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace api_runtime {

struct Lanes::Lane {
  // One thread runs it: the scheduler then keeps what that thread posts in a queue of its own.
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(context)};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable done;
  bool ran_out = false;  // under `mutex`
};

Lanes::Lanes(std::size_t count) : blocking_jobs_(std::make_shared<detail::BlockingJobs>()) {
  if (count == 0) count = 1;
  lanes_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& lane = *lanes_.emplace_back(std::make_unique<Lane>());
    lane.thread = std::thread([&lane, jobs = blocking_jobs_] {
      detail::enter_worker(jobs, 1);
      lane.context.run();
      detail::leave_worker();
      {
        std::lock_guard lock(lane.mutex);
        lane.ran_out = true;
      }
      lane.done.notify_all();
    });
  }
}

Lanes::~Lanes() {
  // What a lane's tasks leave behind (the last of their frames, a connection winding down)
  // ends on the lane's own thread, not while its context is torn down.
  for (auto& lane : lanes_) lane->work.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto& lane : lanes_) {
    std::unique_lock lock(lane->mutex);
    if (!lane->done.wait_until(lock, until, [&] { return lane->ran_out; })) lane->context.stop();
  }
  for (auto& lane : lanes_) lane->thread.join();
  detail::wait_for_jobs(*blocking_jobs_);
}

Executor Lanes::executor(std::size_t lane) const { return lanes_.at(lane)->context.get_executor(); }

}  // namespace api_runtime
