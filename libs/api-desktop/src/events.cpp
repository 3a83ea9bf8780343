/*
 * Checks event names against a fixed ASCII set and writes update progress as JSON by hand, which
 * needs no escaping because the values are numbers or null.
 */
#include "api_desktop/events.hpp"

#include <algorithm>

#include "api_app/update/event.hpp"

namespace api_desktop::events {

// An empty name is refused; "update:progress" passes, "update.progress" does not.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::optional<std::string> write_update_event(const api_app::update::UpdateEvent& event) {
  std::string out = "{\"downloaded\":";
  out += std::to_string(event.downloaded);
  out += ",\"total\":";
  out += event.total ? std::to_string(*event.total) : std::string("null");
  out += '}';
  return out;
}

}  // namespace api_desktop::events
