// One App-wide stream of events of one kind (runs, flows, mocks, performance runs, sessions):
// every subscriber sees what is published after it subscribed, and one that falls more than
// `Capacity` events behind loses the oldest rather than holding the publisher back.
#pragma once

#include <cstddef>
#include <vector>

#include "api_runtime/broadcast.hpp"

namespace api_app {

template <class Event, std::size_t Capacity>
class EventStream {
 public:
  static constexpr std::size_t event_capacity = Capacity;
  EventStream() : events_(Capacity) {}
  [[nodiscard]] api_runtime::BroadcastReceiver<Event> subscribe() const {
    return events_.subscribe();
  }
  // How many subscribers got it (0: nobody listens and it is dropped).
  std::size_t publish(Event event) const { return events_.send(std::move(event)); }
  // Each in order, waking the subscribers once.
  std::size_t publish_all(std::vector<Event> events) const {
    return events_.send_all(std::move(events));
  }
  // A sending handle of the same stream, for work that publishes without holding the registry.
  [[nodiscard]] api_runtime::Broadcast<Event> sender() const { return events_; }

 private:
  api_runtime::Broadcast<Event> events_;
};

}  // namespace api_app
