#include "api_app/sessions/registry.hpp"

#include <algorithm>

namespace api_app::sessions {

std::vector<std::string> Live::secret_values() {
  std::lock_guard lock(secrets_mutex);
  return secrets;
}

void Live::add_secrets(const std::vector<std::string>& values) {
  std::lock_guard lock(secrets_mutex);
  for (const auto& value : values)
    if (std::find(secrets.begin(), secrets.end(), value) == secrets.end()) secrets.push_back(value);
}

Shared::Shared(store::Store store, std::shared_ptr<const Clock> clock)
    : events_(kEventSlots), store_(std::move(store)), clock_(std::move(clock)) {}

std::size_t Shared::emit(SessionEvent event) const { return events_.send(std::move(event)); }

api_runtime::BroadcastReceiver<SessionEvent> Shared::subscribe() const {
  return events_.subscribe();
}

void Shared::insert(const Uuid& id, LivePtr live) const {
  std::string target;
  {
    std::lock_guard lock(live->transcript_mutex);
    target = live->transcript.target;
  }
  {
    std::lock_guard lock(live_mutex_);
    live_[id] = std::move(live);
  }
  emit({id, Opened{std::move(target)}, std::nullopt});
}

LivePtr Shared::find(const Uuid& id) const {
  std::lock_guard lock(live_mutex_);
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

LivePtr Shared::take(const Uuid& id) const {
  std::lock_guard lock(live_mutex_);
  auto& map = live_;
  auto it = map.find(id);
  if (it == map.end()) return nullptr;
  LivePtr live = std::move(it->second);
  map.erase(it);
  return live;
}

std::vector<Uuid> Shared::ids() const {
  std::lock_guard lock(live_mutex_);
  std::vector<Uuid> out;
  out.reserve(live_.size());
  for (const auto& [id, live] : live_) out.push_back(id);
  return out;
}

Sessions::Sessions(store::Store store, std::shared_ptr<const Clock> clock)
    : shared_(std::make_shared<Shared>(std::move(store), std::move(clock))) {}

Sessions& Sessions::with_connector(std::string protocol,
                                   std::shared_ptr<const Connector> connector) {
  connectors_[std::move(protocol)] = std::move(connector);
  return *this;
}

std::shared_ptr<const Connector> Sessions::connector(std::string_view protocol) const {
  auto it = connectors_.find(protocol);
  return it == connectors_.end() ? nullptr : it->second;
}

}  // namespace api_app::sessions
