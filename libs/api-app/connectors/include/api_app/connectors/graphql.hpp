#pragma once
// The GraphQL subscription session: one subscription over a WebSocket that speaks
// graphql-transport-ws. Opening performs the protocol's opening exchange (connection_init, at
// most 10 s for connection_ack, then subscribe with the id "1"); then one task owns the socket
// and turns every result the server pushes into a received message of kind "next" or "error",
// until the server completes or fails the subscription or the user stops it. Receive-only: its
// outlet is `Stop`, which refuses messages with "a GraphQL subscription takes no messages".
//
// Guarantees:
// - the open answers only once subscribe was sent; a failure before that drops the socket
//   without a close frame;
// - pings are answered with pongs, before the acknowledgement and after it;
// - when the stop signal and a message are both ready, which is looked at first is drawn anew
//   each pass; stopping an unfinished subscription sends complete, then a close with 1000, and no
//   closing item goes up;
// - a subscription never reconnects.

#include "api_app/sessions/connector.hpp"

namespace api_app::connectors {

// Registered under "graphql".
class GraphQlSubscription final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

}  // namespace api_app::connectors
