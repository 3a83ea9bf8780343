#pragma once
// Lanes: single-threaded execution contexts, each run by a thread of its own, for many
// independent tasks of one kind that should each keep to one thread.

#include "api_runtime/executor.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace api_runtime {

namespace detail {
struct BlockingJobs;
}  // namespace detail

// A task spawned on a lane stays on its thread, and so do the sockets and timers it makes there:
// on the runtime's shared context each completion is run by whichever worker is free, so the
// state of one request moves between cores several times over. For tasks dealt out over as many
// lanes as the runtime has threads (a performance run's virtual users). Blocking jobs started
// from a lane are counted as a runtime counts its own.
class Lanes {
 public:
  explicit Lanes(std::size_t count);  // at least one
  // Lets each lane run out of work, up to a second in all, stops the lanes still busy, joins the
  // threads and waits for the blocking jobs their tasks started; tasks still suspended then are
  // destroyed.
  ~Lanes();
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  [[nodiscard]] std::size_t size() const noexcept { return lanes_.size(); }
  [[nodiscard]] Executor executor(std::size_t lane) const;

 private:
  struct Lane;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::shared_ptr<detail::BlockingJobs> blocking_jobs_;
};

// The number of worker threads of the runtime whose worker calls it, 1 on a lane's thread, 0 on
// any other thread.
[[nodiscard]] std::size_t worker_threads() noexcept;

namespace detail {

// Makes the calling thread a worker of a runtime of `threads` threads whose blocking jobs
// `jobs` counts, until `leave_worker`.
void enter_worker(std::shared_ptr<BlockingJobs> jobs, std::size_t threads);
void leave_worker() noexcept;
void wait_for_jobs(BlockingJobs& jobs);

}  // namespace detail

}  // namespace api_runtime
