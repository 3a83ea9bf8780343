// The runs' stream numbers each run's events as they go out.

#include "api_app/commands/runs.hpp"

namespace api_app::commands::runs {

// Called with `numbers_lock_` held. A run whose first event is not its finish counts 1, 2, 3 and
// so on.
void Runs::number(RunEvent& event) const {
  if (std::holds_alternative<RunFinished>(event.event)) {
    auto found = published_.find(event.run_id);
    event.seq = (found == published_.end() ? 0 : found->second) + 1;
    // The finish is the last number a run takes, so its counter is dropped.
    if (found != published_.end()) published_.erase(found);
    return;
  }
  event.seq = ++published_[event.run_id];
}

std::size_t Runs::publish(RunEvent event) const {
  // Held through the publish too, so numbers reach the stream in the order given.
  const std::lock_guard hold(numbers_lock_);
  number(event);
  return EventStream::publish(std::move(event));
}

std::size_t Runs::publish_all(std::vector<RunEvent> events) const {
  const std::lock_guard hold(numbers_lock_);
  for (RunEvent& event : events) number(event);
  return EventStream::publish_all(std::move(events));
}

}  // namespace api_app::commands::runs
