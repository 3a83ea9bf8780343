#pragma once
// The Server-Sent Events session: one event stream kept open against an http:// or https://
// address. Every event becomes a received message; a dropped stream is reopened after the
// server's retry time (3 s when it gave none) with the last event id, at most five failures in a
// row; a stream that cannot go on ends the session with the reason. Receive-only: its outlet is
// `Stop`, which refuses messages with "an event stream takes no messages".
//
// The stream task alone owns the stream; the outlet's close (or its loss) fires a one-shot stop
// signal that ends the task at whatever it waits on, without a closing item.

#include "api_app/sessions/connector.hpp"

namespace api_app::connectors {

// Registered under "sse".
class SseStream final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

}  // namespace api_app::connectors
