#pragma once
// The MQTT session: one MQTT 3.1.1 or 5.0 client connection to a broker over TCP, TLS or a
// WebSocket, kept open for as long as the user wants it. Opening checks the request, connects,
// exchanges CONNECT and CONNACK and subscribes to the request's initial subscriptions; then one
// connection task owns the client. It delivers every application message as a received
// "publish" message, keeps the connection alive, and carries out the outlet's commands (publish
// with QoS 0, 1 or 2, subscribe, unsubscribe, close) strictly one after another. It ends the
// session when the connection fails.
//
// Guarantees:
// - every wait for a broker's reply has a 30 s deadline fixed when the wait begins; messages
//   that arrive meanwhile are acknowledged and kept in the client's inbox, delivered afterwards
//   in arrival order;
// - when a message and a command are both ready, which is looked at first is drawn anew each
//   pass; a read abandoned for a command leaves its bytes in the client's receive buffer;
// - the user name and password of the target URL reach the broker percent-decoded.

#include <expected>
#include <string>
#include <vector>

#include "api_app/sessions/connector.hpp"
#include "api_core/protocol/records.hpp"
#include "api_core/protocol/transcript.hpp"

namespace api_protocols::mqtt {
class Connection;
struct Message;
}  // namespace api_protocols::mqtt

namespace api_app::connectors {

// The subscriptions to send: filters trimmed, blank ones left out; a QoS above 2 stops the check
// with "the subscription to {} asks for QoS {}, which MQTT does not have".
std::expected<std::vector<api_core::protocol::MqttSubscription>, std::string> wanted(
    const std::vector<api_core::protocol::MqttSubscription>& subscriptions);

// SUBSCRIBE for a non-empty checked list and its SUBACK; an error as one text.
api_runtime::Future<std::expected<void, std::string>> mqtt_subscribe(
    api_protocols::mqtt::Connection& client, std::vector<api_core::protocol::MqttSubscription> subscriptions);

// A received message as the session shows it: kind "publish", text when the payload is UTF-8,
// meta "topic", "qos", "retain" and the MQTT 5 properties that mean something to a reader.
api_core::protocol::Message record_delivery(const api_protocols::mqtt::Message& message);

// Registered under "mqtt".
class MqttSession final : public sessions::Connector {
 public:
  api_runtime::Future<sessions::ConnectResult> connect(sessions::Opening opening) const override;
};

}  // namespace api_app::connectors
