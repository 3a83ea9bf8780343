#include "api_app/connectors/mqtt.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/received.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_protocols/mqtt/connection.hpp"
#include "api_protocols/mqtt/packet.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_app::connectors {

using sessions::Reply;

// What the outlet puts on its task's channel.
struct MqttCommand {
  struct Publish {
    api_core::protocol::Payload payload;
    std::string topic;
    api_runtime::OneshotSender<Reply> reply;
    bool retain = false;
    std::uint8_t qos = 0;
  };
  struct Subscribe {
    std::vector<api_core::protocol::MqttSubscription> subscriptions;
    api_runtime::OneshotSender<Reply> reply;
  };
  struct Unsubscribe {
    std::vector<std::string> filters;
    api_runtime::OneshotSender<Reply> reply;
  };
  struct Close {
    api_runtime::OneshotSender<std::monostate> reply;
  };
  std::variant<Publish, Subscribe, Unsubscribe, Close> command;
};

namespace mqtt_session {
namespace {

namespace mqtt = api_protocols::mqtt;
namespace packet = api_protocols::mqtt::packet;
using sessions::Cause;
using sessions::OpenFailure;

constexpr std::string_view kNoTopic = "give an MQTT message its topic; send it from the composer";
constexpr auto kReplyTimeout = std::chrono::seconds(30);
constexpr std::size_t kPacketLimit = 16u << 20;
constexpr std::uint8_t kSessionExpiry = 17;
constexpr std::uint8_t kServerKeepAlive = 19;
constexpr std::uint8_t kReasonString = 31;
constexpr std::uint8_t kUserProperty = 38;

using Commands = api_runtime::Receiver<MqttCommand>;

mqtt::Error mqtt_error(mqtt::Error::Kind kind, std::string text) { return mqtt::Error{kind, std::move(text), std::nullopt}; }

template <class P>
std::function<bool(const packet::Packet&)> ack_with(std::uint16_t id) {
  return [id](const packet::Packet& p) {
    const auto* ack = std::get_if<P>(&p);
    return ack != nullptr && ack->ack.id == id;
  };
}

packet::Bytes payload_bytes(const api_core::protocol::Payload& payload) {
  if (const auto* text = std::get_if<api_core::protocol::TextPayload>(&payload)) return {text->text.begin(), text->text.end()};
  return std::get<api_core::protocol::BinaryPayload>(payload).bytes;
}

std::string refused_message(std::uint8_t code) {
  return mqtt_error(mqtt::Error::Kind::invalid, fmt::format("the broker refused the message: {}", packet::reason_name(code)))
      .message();
}

api_runtime::Future<Reply> publish(mqtt::Connection& client, MqttCommand::Publish& command) {
  std::optional<std::uint16_t> id;
  if (command.qos != 0) id = client.next_id();
  packet::Publish p;
  p.qos = command.qos;
  p.retain = command.retain;
  p.topic = command.topic;
  p.id = id;
  p.payload = payload_bytes(command.payload);
  const packet::Packet out = std::move(p);
  auto sent = co_await client.send(out);
  if (!sent) co_return std::unexpected(sent.error().message());
  if (command.qos == 0) co_return Reply{};
  if (command.qos == 1) {
    const auto is_puback = ack_with<packet::PubAck>(*id);
    auto got = co_await client.expect("PUBACK", is_puback);
    if (!got) co_return std::unexpected(got.error().message());
    const auto code = std::get<packet::PubAck>(*got).ack.code;
    if (code >= 0x80) co_return std::unexpected(refused_message(code));
    co_return Reply{};
  }
  const auto is_pubrec = ack_with<packet::PubRec>(*id);
  auto got = co_await client.expect("PUBREC", is_pubrec);
  if (!got) co_return std::unexpected(got.error().message());
  const auto code = std::get<packet::PubRec>(*got).ack.code;
  if (code >= 0x80) co_return std::unexpected(refused_message(code));
  const packet::Packet release = packet::PubRel{packet::Ack{*id, 0, {}}};
  auto released = co_await client.send(release);
  if (!released) co_return std::unexpected(released.error().message());
  const auto is_pubcomp = ack_with<packet::PubComp>(*id);
  auto done = co_await client.expect("PUBCOMP", is_pubcomp);
  if (!done) co_return std::unexpected(done.error().message());
  co_return Reply{};
}

api_runtime::Future<Reply> unsubscribe(mqtt::Connection& client, const std::vector<std::string>& filters) {
  packet::Unsubscribe u;
  for (const auto& f : filters) {
    const auto trimmed = api_core::text::trim_white_space(f);
    if (!trimmed.empty()) u.filters.emplace_back(trimmed);
  }
  if (u.filters.empty()) co_return Reply{};
  u.id = client.next_id();
  const auto id = u.id;
  const packet::Packet out = std::move(u);
  auto sent = co_await client.send(out);
  if (!sent) co_return std::unexpected(sent.error().message());
  const std::function<bool(const packet::Packet&)> is_unsuback = [id](const packet::Packet& p) {
    const auto* ack = std::get_if<packet::UnsubAck>(&p);
    return ack != nullptr && ack->id == id;
  };
  auto got = co_await client.expect("UNSUBACK", is_unsuback);
  if (!got) co_return std::unexpected(got.error().message());
  co_return Reply{};
}

// The next message to deliver (none when 30 s passed without one), or the connection's error.
using Incoming = std::expected<std::optional<mqtt::Message>, mqtt::Error>;

// Fills `slot` unless the read was abandoned for a command: what it had read stays in the
// client's buffer and inbox.
api_runtime::Future<void> incoming_into(mqtt::Connection& client, std::optional<Incoming>& slot) {
  if (auto message = client.take()) {
    slot = Incoming(std::move(message));
    co_return;
  }
  const auto until = api_runtime::clock()->now() + kReplyTimeout;
  for (;;) {
    auto got = co_await client.next(until);
    if (!got) {
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() == boost::asio::cancellation_type::none) slot = std::unexpected(std::move(got.error()));
      co_return;
    }
    if (!*got) {
      slot = Incoming(std::nullopt);
      co_return;
    }
    auto handled = co_await client.handle(std::move(**got));
    if (!handled) {
      slot = std::unexpected(std::move(handled.error()));
      co_return;
    }
    // A packet given back (an acknowledgement nobody waits for) is ignored.
    if (auto message = client.take()) {
      slot = Incoming(std::move(message));
      co_return;
    }
  }
}

api_runtime::Future<void> command_into(const Commands& commands, std::optional<std::optional<MqttCommand>>& slot) {
  auto got = co_await commands.receive();
  slot = std::move(got);
}

bool mqtt_coin() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return (random() & 1u) != 0;
}

enum class Then : std::uint8_t { go_on, end };

api_runtime::Future<Then> carry_out(mqtt::Connection& client, std::optional<MqttCommand> got) {
  // Every outlet is gone: end at once, without DISCONNECT.
  if (!got) co_return Then::end;
  if (auto* p = std::get_if<MqttCommand::Publish>(&got->command)) {
    auto reply = co_await publish(client, *p);
    p->reply.send(std::move(reply));
    co_return Then::go_on;
  }
  if (auto* s = std::get_if<MqttCommand::Subscribe>(&got->command)) {
    auto checked = wanted(s->subscriptions);
    if (!checked) {
      s->reply.send(std::unexpected(std::move(checked.error())));
    } else if (checked->empty()) {
      s->reply.send(Reply{});
    } else {
      auto reply = co_await mqtt_subscribe(client, std::move(*checked));
      s->reply.send(std::move(reply));
    }
    co_return Then::go_on;
  }
  if (auto* u = std::get_if<MqttCommand::Unsubscribe>(&got->command)) {
    auto reply = co_await unsubscribe(client, u->filters);
    u->reply.send(std::move(reply));
    co_return Then::go_on;
  }
  const packet::Packet bye = packet::Disconnect{0, {}};
  auto sent = co_await client.send(bye);
  if (sent) co_await client.close();
  std::get<MqttCommand::Close>(got->command).reply.send(std::monostate{});
  co_return Then::end;
}

api_runtime::Future<void> mqtt_connection(std::unique_ptr<mqtt::Connection> client, Commands commands,
                                          std::optional<sessions::InboundSender> inbound) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    // Whatever is at hand without waiting (a queued command, a message already read) is served
    // without racing two waits: under a burst that race, with its timer, cost more than the
    // message itself. Which source is looked at first is still drawn anew on every pass, so a
    // burst never keeps a command waiting more than a message or two.
    const bool commands_first = mqtt_coin();
    if (commands_first) {
      if (auto queued = commands.try_receive()) {
        auto carrying = carry_out(*client, std::move(*queued));
        if (co_await std::move(carrying) == Then::end) co_return;
        continue;
      }
    }
    auto at_hand = co_await client->ready();
    if (!at_hand) {
      deliver(inbound, sessions::Inbound::Closed{fmt::format("The connection stopped: {}.", at_hand.error().message())});
      co_return;
    }
    if (*at_hand) {
      deliver(inbound, sessions::Inbound::Message{record_delivery(**at_hand)});
      continue;
    }
    if (!commands_first) {
      if (auto queued = commands.try_receive()) {
        auto carrying = carry_out(*client, std::move(*queued));
        if (co_await std::move(carrying) == Then::end) co_return;
        continue;
      }
    }
    std::optional<Incoming> incoming;
    std::optional<std::optional<MqttCommand>> command;
    auto reading = incoming_into(*client, incoming);
    auto taking = command_into(commands, command);
    if (mqtt_coin()) {
      (void)co_await (std::move(reading) || std::move(taking));
    } else {
      (void)co_await (std::move(taking) || std::move(reading));
    }
    if (incoming) {
      if (!*incoming) {
        deliver(inbound, sessions::Inbound::Closed{fmt::format("The connection stopped: {}.", incoming->error().message())});
        co_return;
      }
      if (**incoming) deliver(inbound, sessions::Inbound::Message{record_delivery(***incoming)});
    }
    if (command && co_await carry_out(*client, std::move(*command)) == Then::end) co_return;
  }
}

OpenFailure open_failure(const mqtt::Error& e) {
  using Kind = mqtt::Error::Kind;
  switch (e.kind) {
    case Kind::connection: {
      const std::string text = e.message();
      const bool tls = text.find("certificate") != std::string::npos || text.find("tls") != std::string::npos;
      return OpenFailure::Failed{text, tls ? Cause::tls : Cause::unreachable};
    }
    case Kind::refused: return OpenFailure::Failed{e.message(), Cause::refused};
    case Kind::closed:
    case Kind::timeout: return OpenFailure::Failed{e.message(), Cause::other};
    case Kind::protocol:
    case Kind::invalid: break;
  }
  return OpenFailure::Invalid{e.text};
}

std::string property_text(const packet::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, packet::Str>) {
          return v.value;
        } else if constexpr (std::is_same_v<V, packet::Bin>) {
          return api_core::protocol::hex_bytes::encode(v.value);
        } else if constexpr (std::is_same_v<V, packet::Pair>) {
          return v.value;
        } else {
          return std::to_string(v.value);
        }
      },
      value);
}

}  // namespace
}  // namespace mqtt_session

class MqttOutlet final : public sessions::Outlet {
 public:
  explicit MqttOutlet(api_runtime::Sender<MqttCommand> commands) : commands_(std::move(commands)) {}

  api_runtime::Future<Reply> send(api_core::protocol::Payload) override {
    co_return std::unexpected(std::string(mqtt_session::kNoTopic));
  }
  api_runtime::Future<void> close() override {
    auto make = [](api_runtime::OneshotSender<std::monostate> ack) { return MqttCommand{MqttCommand::Close{std::move(ack)}}; };
    co_await ask_ack(commands_, std::move(make));
  }
  api_runtime::Future<Reply> publish(std::string topic, api_core::protocol::Payload payload, std::uint8_t qos,
                                     bool retain) override {
    auto make = [&](api_runtime::OneshotSender<Reply> reply) {
      return MqttCommand{MqttCommand::Publish{std::move(payload), std::move(topic), std::move(reply), retain, qos}};
    };
    co_return co_await ask(commands_, std::move(make), kConnectionClosed);
  }
  api_runtime::Future<Reply> subscribe(std::vector<api_core::protocol::MqttSubscription> subscriptions) override {
    auto make = [&](api_runtime::OneshotSender<Reply> reply) {
      return MqttCommand{MqttCommand::Subscribe{std::move(subscriptions), std::move(reply)}};
    };
    co_return co_await ask(commands_, std::move(make), kConnectionClosed);
  }
  api_runtime::Future<Reply> unsubscribe(std::vector<std::string> filters) override {
    auto make = [&](api_runtime::OneshotSender<Reply> reply) {
      return MqttCommand{MqttCommand::Unsubscribe{std::move(filters), std::move(reply)}};
    };
    co_return co_await ask(commands_, std::move(make), kConnectionClosed);
  }

 private:
  api_runtime::Sender<MqttCommand> commands_;
};

std::expected<std::vector<api_core::protocol::MqttSubscription>, std::string> wanted(
    const std::vector<api_core::protocol::MqttSubscription>& subscriptions) {
  std::vector<api_core::protocol::MqttSubscription> out;
  for (const auto& s : subscriptions) {
    const auto trimmed = api_core::text::trim_white_space(s.filter);
    if (trimmed.empty()) continue;
    if (s.qos > 2) {
      return std::unexpected(
          fmt::format("the subscription to {} asks for QoS {}, which MQTT does not have", s.filter, s.qos));
    }
    out.push_back({std::string(trimmed), s.qos});
  }
  return out;
}

api_runtime::Future<std::expected<void, std::string>> mqtt_subscribe(
    api_protocols::mqtt::Connection& client, std::vector<api_core::protocol::MqttSubscription> subscriptions) {
  namespace packet = api_protocols::mqtt::packet;
  packet::Subscribe s;
  s.id = client.next_id();
  for (const auto& w : subscriptions) s.subscriptions.push_back(packet::Subscription{w.filter, w.qos, false, false, 0});
  const auto id = s.id;
  const packet::Packet out = std::move(s);
  auto sent = co_await client.send(out);
  if (!sent) co_return std::unexpected(sent.error().message());
  const std::function<bool(const packet::Packet&)> is_suback = [id](const packet::Packet& p) {
    const auto* ack = std::get_if<packet::SubAck>(&p);
    return ack != nullptr && ack->id == id;
  };
  auto got = co_await client.expect("SUBACK", is_suback);
  if (!got) co_return std::unexpected(got.error().message());
  const auto& codes = std::get<packet::SubAck>(*got).codes;
  if (codes.size() != subscriptions.size()) {
    co_return std::unexpected(mqtt_session::mqtt_error(api_protocols::mqtt::Error::Kind::protocol,
                                                       fmt::format("{} filters were sent and {} codes came back",
                                                                   subscriptions.size(), codes.size()))
                                  .message());
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= 0x80) {
      co_return std::unexpected(fmt::format("the broker refused the subscription to {}: {}", subscriptions[i].filter,
                                            packet::reason_name(codes[i])));
    }
  }
  co_return std::expected<void, std::string>{};
}

api_core::protocol::Message record_delivery(const api_protocols::mqtt::Message& m) {
  const std::string_view bytes(reinterpret_cast<const char*>(m.payload.data()), m.payload.size());
  auto payload = api_core::text::is_valid_utf8(bytes) ? api_core::protocol::Payload::text(std::string(bytes))
                                                      : api_core::protocol::Payload::binary(m.payload);
  auto message = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                                     api_core::protocol::Direction::received, "publish",
                                                     std::move(payload));
  auto& meta = message.meta;
  meta["topic"] = m.topic;
  meta["qos"] = std::to_string(m.qos);
  meta["retain"] = m.retain ? "true" : "false";
  for (const auto& [id, value] : m.properties.items) {
    std::string key;
    switch (id) {
      case 1: key = "payload format indicator"; break;
      case 2: key = "message expiry interval"; break;
      case 3: key = "content type"; break;
      case 8: key = "response topic"; break;
      case 9: key = "correlation data"; break;
      case 11: key = "subscription identifier"; break;
      case mqtt_session::kUserProperty:
        if (const auto* pair = std::get_if<api_protocols::mqtt::packet::Pair>(&value)) key = pair->name;
        break;
      default: break;
    }
    if (key.empty()) continue;
    meta[key] = mqtt_session::property_text(value);
  }
  return message;
}

api_runtime::Future<sessions::ConnectResult> MqttSession::connect(sessions::Opening opening) const {
  namespace mqtt = api_protocols::mqtt;
  namespace packet = api_protocols::mqtt::packet;
  using sessions::OpenFailure;
  const auto* request = std::get_if<api_core::protocol::ProtocolRequest::Mqtt>(&opening.request);
  if (request == nullptr) co_return std::unexpected(OpenFailure::Invalid{"the request is not an MQTT request"});
  auto url = api_core::url::Url::parse(opening.target);
  if (!url) co_return std::unexpected(OpenFailure::Invalid{fmt::format("the URL is not valid: {}", url.error().message())});
  const bool v5 = request->version == api_core::protocol::MqttVersion::v5_0;
  packet::Connect hello;
  hello.version = v5 ? packet::Version::V5 : packet::Version::V311;
  hello.client_id = request->client_id;
  hello.clean_start = request->clean_start;
  // Credentials reach the broker decoded, as in a one-shot send: a name or password holding "@",
  // ":" or "/" can only travel percent-encoded in the URL.
  if (!url->username().empty()) hello.username = api_core::url::percent_decode(url->username());
  if (!url->password().empty()) {
    const std::string password = api_core::url::percent_decode(url->password());
    hello.password = packet::Bytes(password.begin(), password.end());
  }
  if (request->will) {
    packet::Will will;
    will.topic = request->will->topic;
    will.payload.assign(request->will->payload.begin(), request->will->payload.end());
    will.qos = request->will->qos;
    will.retain = request->will->retain;
    hello.will = std::move(will);
  }
  if (v5) {
    if (request->properties.session_expiry) {
      hello.properties.items.emplace_back(mqtt_session::kSessionExpiry, packet::U32{*request->properties.session_expiry});
    }
    for (const auto& [name, value] : request->properties.user_properties) {
      hello.properties.items.emplace_back(mqtt_session::kUserProperty, packet::Pair{name, value});
    }
  }
  auto opening_connection = mqtt::open_connection(std::move(*url), std::move(opening.options), v5);
  auto opened = co_await std::move(opening_connection);
  if (!opened) co_return std::unexpected(mqtt_session::open_failure(opened.error()));
  auto client = std::make_unique<mqtt::Connection>(std::move(*opened));
  if (!v5 && request->client_id.empty() && !request->clean_start) {
    co_return std::unexpected(OpenFailure::Invalid{"3.1.1 needs a client id for a session that is kept"});
  }
  if (request->keep_alive > 65535) {
    co_return std::unexpected(OpenFailure::Invalid{"the keep alive is longer than 65535 seconds"});
  }
  hello.keep_alive = static_cast<std::uint16_t>(request->keep_alive);
  client->wait_timeout = mqtt_session::kReplyTimeout;
  client->packet_limit = mqtt_session::kPacketLimit;
  client->set_keep_alive(std::chrono::seconds(hello.keep_alive));
  {
    const packet::Packet connect = std::move(hello);
    auto sent = co_await client->send(connect);
    if (!sent) co_return std::unexpected(mqtt_session::open_failure(sent.error()));
  }
  {
    const std::function<bool(const packet::Packet&)> is_connack = [](const packet::Packet& p) {
      return std::holds_alternative<packet::ConnAck>(p);
    };
    auto got = co_await client->expect("CONNACK", is_connack);
    if (!got) co_return std::unexpected(mqtt_session::open_failure(got.error()));
    const auto& ack = std::get<packet::ConnAck>(*got);
    if (ack.code != 0) {
      std::string text(packet::connack_reason(v5, ack.code));
      for (const auto& [id, value] : ack.properties.items) {
        if (id != mqtt_session::kReasonString) continue;
        if (const auto* reason = std::get_if<packet::Str>(&value)) text = fmt::format("{}: {}", text, reason->value);
        break;
      }
      const mqtt::Error refused{mqtt::Error::Kind::refused, std::move(text), ack.code};
      co_return std::unexpected(mqtt_session::open_failure(refused));
    }
    if (auto keep = ack.properties.number(mqtt_session::kServerKeepAlive)) {
      client->set_keep_alive(std::chrono::seconds(*keep));
    }
  }
  auto checked = wanted(request->subscriptions);
  if (!checked) co_return std::unexpected(OpenFailure::Invalid{std::move(checked.error())});
  if (!checked->empty()) {
    auto subscribing = mqtt_subscribe(*client, std::move(*checked));
    auto subscribed = co_await std::move(subscribing);
    if (!subscribed) co_return std::unexpected(OpenFailure::Invalid{std::move(subscribed.error())});
  }
  auto [commands, tasks_commands] = api_runtime::unbounded_channel<MqttCommand>();
  auto [inbound, stream] = api_runtime::unbounded_channel<sessions::Inbound>();
  const api_runtime::Executor ex = co_await boost::asio::this_coro::executor;
  auto task = mqtt_session::mqtt_connection(std::move(client), std::move(tasks_commands),
                                            std::optional<sessions::InboundSender>(std::move(inbound)));
  (void)api_runtime::spawn(ex, std::move(task), api_runtime::current_locals());
  sessions::Connected connected{std::make_unique<MqttOutlet>(std::move(commands)), std::move(stream)};
  co_return connected;
}

}  // namespace api_app::connectors
