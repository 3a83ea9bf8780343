#pragma once
// Putting a received message on a session's inbound channel.

#include <optional>
#include <string_view>

#include "api_app/sessions/connector.hpp"

namespace api_app::connectors {

// Puts `Message` {payload, kind, no template, at = now (UTC), empty meta, received}. Dropped
// silently when the channel is absent or closed (the pump has ended).
void received(const std::optional<sessions::InboundSender>& inbound, std::string_view kind,
              api_core::protocol::Payload payload);

// Puts any item, dropped silently the same way.
void deliver(const std::optional<sessions::InboundSender>& inbound, sessions::Inbound item);

}  // namespace api_app::connectors
