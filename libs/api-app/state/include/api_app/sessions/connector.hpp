#pragma once
// The two seams every live-session protocol supplies.
//
// A `Connector` opens the connection for one session and starts the one connection task that
// owns its socket; it returns once the connection is up (after the protocol's opening exchange,
// where it has one) or has failed. The task reports what happens on the wire through the
// session's inbound stream, and the session commands act on it only through the `Outlet` it
// returned. Guarantees every implementation keeps:
// - a request of another protocol fails as `OpenFailure::Invalid` with the connector's own text;
// - putting a command to the task never waits (an unbounded channel) and the task handles them
//   one at a time in arrival order, so an outlet may be called from several command tasks at once;
// - the outlet outlives its task: once the task has ended, `send` and its like fail at once with
//   the outlet's closed text and `close` completes at once;
// - a task whose inbound receiver is gone drops what it would put there and goes on until its
//   connection ends or it is told to close.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/protocol/records.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_engine/transport/options.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/executor.hpp"

namespace api_app::sessions {

// Why a tried connection did not come up; the byte values are fixed.
enum class Cause : std::uint8_t {
  unreachable = 0,   // no connection to the peer
  proxy = 1,         // the proxy failed or refused
  tls = 2,           // TLS or certificate failure
  not_accepted = 3,  // the server answered but did not accept the session
  refused = 4,       // the server refused the session
  other = 5,
};

// "unreachable", "proxy", "tls", "not_accepted", "refused", "other".
std::string_view cause_word(Cause cause);

// What a connection task sends up to its session.
namespace inbound {
struct Message {
  api_core::protocol::Message message;
};
// A state change, a warning, a server's close text: a transcript note.
struct Note {
  std::string text;
};
// The session ends with this reason.
struct Closed {
  std::string reason;
};
}  // namespace inbound

struct Inbound : std::variant<inbound::Message, inbound::Note, inbound::Closed> {
  using Message = inbound::Message;
  using Note = inbound::Note;
  using Closed = inbound::Closed;
  using variant::variant;
};

// The session's inbound stream (read by its pump) and the end the connection task keeps.
using InboundStream = api_runtime::Receiver<Inbound>;
using InboundSender = api_runtime::Sender<Inbound>;

// Header (name, value) pairs in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Assembles the session's request again, exactly as the open did (the request located again,
// environment, token, secrets and variables resolved again), and yields the fresh header list or
// an error text. For connectors that open further connections for the same session.
using RefreshFn = std::function<api_runtime::Future<std::expected<Headers, std::string>>()>;
using Refresh = std::shared_ptr<const RefreshFn>;

// What a connector receives; it owns it from then on.
struct Opening {
  // Variables substituted; each connector first checks that the variant is its own.
  api_core::protocol::ProtocolRequest request;
  // The address as assembled: variables substituted, query-carried auth applied, user
  // information set for MQTT with Basic auth. Not scrubbed.
  std::string target;
  // The request's headers plus those authentication adds. TCP and UDP ignore them.
  Headers headers;
  // Timeouts, TLS, proxy and certificates from the request's effective settings. UDP ignores them.
  api_engine::transport::ConnectionOptions options;
  Refresh refresh;
};

// An ok, or the error text the session commands wrap.
using Reply = std::expected<void, std::string>;

// How the session commands act on an open connection. Only `send` and `close` must be provided;
// the others have the refusing or forwarding defaults below.
class Outlet {
 public:
  virtual ~Outlet() = default;

  virtual api_runtime::Future<Reply> send(api_core::protocol::Payload payload) = 0;
  // Completes once the task acknowledged, or at once when it has ended.
  virtual api_runtime::Future<void> close() = 0;
  // Default: fails with "this protocol has no stream to end".
  virtual api_runtime::Future<Reply> end_send();
  // Default: forwards the payload to `send`, ignoring topic, QoS and retain.
  virtual api_runtime::Future<Reply> publish(std::string topic, api_core::protocol::Payload payload,
                                             std::uint8_t qos, bool retain);
  // Default: fails with "this protocol cannot subscribe while connected".
  virtual api_runtime::Future<Reply> subscribe(
      std::vector<api_core::protocol::MqttSubscription> subscriptions);
  // Default: fails with "this protocol cannot unsubscribe while connected".
  virtual api_runtime::Future<Reply> unsubscribe(std::vector<std::string> filters);
};

inline constexpr std::string_view kNoStreamToEnd = "this protocol has no stream to end";
inline constexpr std::string_view kCannotSubscribe = "this protocol cannot subscribe while connected";
inline constexpr std::string_view kCannotUnsubscribe =
    "this protocol cannot unsubscribe while connected";

struct Connected {
  std::unique_ptr<Outlet> outlet;
  InboundStream inbound;
};

// How a connect failed.
namespace open_failure {
// The request or address cannot be used at all; session_open fails with a command error.
struct Invalid {
  std::string message;
};
// The connection was tried and did not come up; session_open answers "failed" with the cause.
struct Failed {
  std::string message;
  Cause cause = Cause::other;
};
}  // namespace open_failure

struct OpenFailure : std::variant<open_failure::Invalid, open_failure::Failed> {
  using Invalid = open_failure::Invalid;
  using Failed = open_failure::Failed;
  using variant::variant;
  [[nodiscard]] const std::string& message() const;
};

using ConnectResult = std::expected<Connected, OpenFailure>;

// Keeps no state between calls; shared by every session of its protocol.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual api_runtime::Future<ConnectResult> connect(Opening opening) const = 0;
};

}  // namespace api_app::sessions
