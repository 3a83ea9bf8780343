#pragma once
// The pure pieces of the WebSocket opening handshake (RFC 6455, section 4) that the socket and
// the live sessions share.

#include <span>
#include <string>
#include <string_view>

namespace api_protocols::websocket {

// Base64 of SHA-1 over the key and the protocol's fixed GUID: what Sec-WebSocket-Accept must be.
std::string accept_key(std::string_view key);

// Whether `chosen` is exactly one of the offered subprotocols.
bool is_offered_subprotocol(std::span<const std::string> offered, std::string_view chosen);

}  // namespace api_protocols::websocket
