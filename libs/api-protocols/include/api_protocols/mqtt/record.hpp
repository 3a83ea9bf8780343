#pragma once
// Transcript entries of MQTT control packets. Secrets never reach the transcript: a CONNECT's
// password and the authentication data of CONNECT and AUTH show as "[redacted]".

#include "api_core/protocol/transcript.hpp"
#include "api_protocols/mqtt/packet.hpp"

namespace api_protocols::mqtt {

// Appends one entry for `packet`, stamped now; the packet is left as it is.
void record(api_core::protocol::Transcript& transcript, api_core::protocol::Direction direction,
            const packet::Packet& packet);

}  // namespace api_protocols::mqtt
