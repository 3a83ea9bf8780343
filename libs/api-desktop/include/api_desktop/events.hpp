#pragma once
// The event bridge: one task per App stream writes each event as one compact JSON text and hands
// it, under the stream's event name, to every web view. Nothing is redacted or shortened here;
// the code that makes an event removes its secrets.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api_runtime/broadcast.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::update {
struct UpdateEvent;
}

namespace api_desktop::events {

// Where events go: every web view of the shell. Must not wait for the page.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(std::string_view name, std::string payload) const = 0;
};

// Letters, digits, "-", "/", ":" and "_"; never empty.
bool valid_event_name(std::string_view name);

// Payload writers: the event as compact JSON, or none when it cannot be written.
std::optional<std::string> write_update_event(const api_app::update::UpdateEvent& event);

// Forwards every event of `receiver` until its stream closes. A lag skips the lost events without
// telling the page; an event whose name or payload cannot be delivered is dropped.
template <class T, class Writer>
api_runtime::Future<void> forward_events(std::shared_ptr<const Emitter> emitter,
                                         api_runtime::BroadcastReceiver<T> receiver,
                                         std::string name, Writer write) {
  for (;;) {
    auto next = receiver.receive();
    typename api_runtime::BroadcastReceiver<T>::Item item = co_await std::move(next);
    if (!item) {
      if (std::holds_alternative<api_runtime::Lagged>(item.error())) continue;
      co_return;
    }
    if (!valid_event_name(name)) continue;
    std::optional<std::string> payload = write(*item);
    if (!payload) continue;
    emitter->emit(name, std::move(*payload));
  }
}

}  // namespace api_desktop::events
