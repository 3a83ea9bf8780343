#pragma once
// The WebSocket session: one connection kept open for as long as the user wants it. Every message
// the server sends becomes a received session message, every message the user sends goes out as
// one frame, and a lost connection can be reopened by itself on a fixed schedule (1, 2, 4, 8 and
// 16 s, five attempts, headers rebuilt before each). The protocol itself (upgrade, frames,
// masking, permessage-deflate, the close rules) is the protocol client's; this layer decides what
// each of its outcomes means to the session.
//
// Guarantees:
// - one connection task owns the socket; the outlet reaches it only through an unbounded command
//   channel, and only one socket operation runs at a time (no frame is read while a send is
//   written; commands are served in the order they were queued);
// - when a read and a command are both ready, which is looked at first is drawn anew each pass;
// - what needs no wait (a whole message already in the socket's buffer, a command already queued)
//   is taken without racing a read against the command channel, so a burst costs no wait per
//   message;
// - a read abandoned for a command loses nothing: a half-read frame stays in the socket;
// - at most one `Closed` goes up, and none when the user closed the session.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_app/sessions/connector.hpp"
#include "api_core/url.hpp"

namespace api_protocols::websocket {
struct Error;
}

namespace api_app::connectors {

// The target as a ws:// or wss:// URL: http becomes ws and https wss; other schemes are refused
// with "a WebSocket cannot run over {}".
std::expected<api_core::url::Url, std::string> websocket_url(std::string_view target);

// "The server closed the connection." with the code (and the reason, when there is one).
std::string closed_by_server(std::optional<std::uint16_t> code, std::string_view reason);

// A failed upgrade as an open failure: a request that cannot be made is Invalid; an unreachable
// server keeps the cause the error carries (tls, proxy or unreachable); a 401 or 403 is refused,
// any other refusal or a broken handshake not_accepted; everything else other.
sessions::OpenFailure handshake_failure(const api_protocols::websocket::Error& e);

// Registered under "web-socket".
class WebSocketSession final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

}  // namespace api_app::connectors
