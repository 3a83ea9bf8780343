#include "api_protocols/mqtt/connection.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::mqtt {
namespace {

using packet::Packet;
using Kind = Error::Kind;

constexpr std::size_t mqtt_collect_limit = 16u << 20;
constexpr std::size_t mqtt_max_messages = 1000;
constexpr std::uint8_t property_server_keep_alive = 19;
constexpr std::uint8_t property_reason_string = 31;
constexpr std::uint8_t property_topic_alias = 35;

Error error(Kind kind, std::string text, std::optional<std::uint8_t> code = std::nullopt) {
  return Error{kind, std::move(text), code};
}

// The code's name, with the packet's reason string after a colon when it carries one as text.
std::string reason_with_string(std::string_view name, const packet::Properties& properties) {
  for (const auto& [id, value] : properties.items) {
    if (id != property_reason_string) continue;
    if (const auto* text = std::get_if<packet::Str>(&value))
      return fmt::format("{}: {}", name, text->value);
    break;
  }
  return std::string(name);
}

// The inner text of a transport failure, so the client's text is not wrapped twice.
std::string connect_text(const api_core::error::Error& e) {
  if (const auto* transport = e.get_if<api_core::error::Transport>()) return transport->detail;
  return e.message();
}

// The URL with `port` written after its host; none when the URL has no host to carry one.
std::optional<api_core::url::Url> with_port(const api_core::url::Url& url, std::uint16_t port) {
  const auto host = url.host();
  if (!host || host->empty() || url.has_opaque_path()) return std::nullopt;
  const std::string href = url.href();
  const auto scheme_end = href.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const std::size_t authority_start = scheme_end + 3;
  const std::string_view authority = std::string_view(href).substr(
      authority_start, href.find_first_of("/?#", authority_start) - authority_start);
  const auto at = authority.rfind('@');
  const std::size_t host_start = authority_start + (at == std::string_view::npos ? 0 : at + 1);
  if (href.compare(host_start, host->size(), *host) != 0) return std::nullopt;
  std::string text = href;
  text.insert(host_start + host->size(), fmt::format(":{}", port));
  auto parsed = api_core::url::Url::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

api_core::error::Error failure(const Error& e) {
  return api_core::error::Error(api_core::error::Transport{e.message()});
}

bool blank(std::string_view filter) {
  if (!api_core::text::is_valid_utf8(filter)) return false;
  return api_core::text::trim_white_space(filter).empty();
}

nlohmann::json message_json(const Message& m) {
  auto [hex, text] = raw::render(m.payload);
  return nlohmann::json{
      {"hex", std::move(hex)},
      {"payload", text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr)},
      {"qos", m.qos},
      {"retain", m.retain},
      {"topic", m.topic}};
}

template <class P>
std::function<bool(const Packet&)> ack_for(std::uint16_t id) {
  return [id](const Packet& p) {
    const auto* ack = std::get_if<P>(&p);
    return ack != nullptr && ack->ack.id == id;
  };
}

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case Kind::connection:
      return fmt::format("the connection failed: {}", text);
    case Kind::protocol:
      return fmt::format("the broker broke the protocol: {}", text);
    case Kind::refused:
      return fmt::format("the broker refused the connection: {} (0x{:02x})", text,
                         code.value_or(0));
    case Kind::closed:
      if (code) return fmt::format("the broker disconnected: {} (0x{:02x})", text, *code);
      return fmt::format("the connection closed: {}", text);
    case Kind::timeout:
      return fmt::format("no {} arrived in time", text);
    case Kind::invalid:
      return fmt::format("the request is not valid: {}", text);
  }
  return text;
}

Connection::Connection(std::unique_ptr<api_engine::transport::ByteStream> stream, bool v5)
    : stream_(std::move(stream)), v5_(v5), last_send_(api_runtime::clock()->now()) {}
Connection::Connection(std::unique_ptr<websocket::Socket> socket, bool v5)
    : socket_(std::move(socket)), v5_(v5), last_send_(api_runtime::clock()->now()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<Message> Connection::take() {
  if (queue_.empty()) return std::nullopt;
  Message m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

Connection::Async<std::optional<Message>> Connection::ready() {
  for (;;) {
    if (auto message = take()) co_return message;
    auto decoded = packet::decode(std::string_view(buffer_).substr(consumed_), v5_, packet_limit);
    if (auto* text = std::get_if<std::string>(&decoded))
      co_return std::unexpected(error(Kind::protocol, std::move(*text)));
    auto* done = std::get_if<packet::Decoded>(&decoded);
    if (done == nullptr) co_return std::optional<Message>{};
    consumed_ += done->length;
    auto handled = co_await handle(std::move(done->packet));
    if (!handled) co_return std::unexpected(std::move(handled.error()));
  }
}

std::uint16_t Connection::next_id() {
  id_ = id_ == 65535 ? 1 : static_cast<std::uint16_t>(id_ + 1);
  return id_;
}

void Connection::set_keep_alive(std::chrono::seconds keep_alive) {
  keep_alive_ = keep_alive;
}

Connection::Async<void> Connection::send(const Packet& p) {
  auto encoded = packet::encode(p, v5_);
  if (!encoded) co_return std::unexpected(error(Kind::invalid, std::move(encoded.error())));
  if (socket_) {
    std::string message(encoded->begin(), encoded->end());
    auto sent = co_await socket_->send_message(2, std::move(message));
    if (!sent) co_return std::unexpected(error(Kind::connection, sent.error().message()));
  } else {
    std::span<const std::uint8_t> out(*encoded);
    while (!out.empty()) {
      auto written = co_await stream_->write_some(out);
      if (!written) co_return std::unexpected(error(Kind::connection, written.error().text));
      if (*written == 0)
        co_return std::unexpected(error(Kind::connection, "the connection takes no more data"));
      out = out.subspan(*written);
    }
    auto flushed = co_await stream_->flush();
    if (!flushed) co_return std::unexpected(error(Kind::connection, flushed.error().text));
  }
  last_send_ = api_runtime::clock()->now();
  co_return std::expected<void, Error>{};
}

Connection::Async<void> Connection::fill() {
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  if (!socket_) {
    chunk_.resize(read_size);
    auto got = co_await stream_->read_some(chunk_);
    if (!got) co_return std::unexpected(error(Kind::connection, got.error().text));
    if (*got == 0)
      co_return std::unexpected(error(Kind::closed, "the broker closed the connection"));
    buffer_.append(reinterpret_cast<const char*>(chunk_.data()), *got);
    co_return std::expected<void, Error>{};
  }
  for (;;) {
    auto event = co_await socket_->next();
    if (!event) co_return std::unexpected(error(Kind::connection, event.error().message()));
    if (auto* b = std::get_if<websocket::Binary>(&*event)) {
      buffer_ += b->bytes;
      co_return std::expected<void, Error>{};
    }
    if (std::holds_alternative<websocket::Pong>(*event)) continue;
    if (std::holds_alternative<websocket::Text>(*event)) {
      co_return std::unexpected(
          error(Kind::protocol, "a text WebSocket message; MQTT is carried in binary ones"));
    }
    const auto& close = std::get<websocket::Close>(*event);
    const std::string code =
        close.code ? std::to_string(*close.code) : std::string();
    co_return std::unexpected(
        error(Kind::closed, fmt::format("the WebSocket closed with {} {}", code, close.reason)));
  }
}

Connection::Async<std::optional<Packet>> Connection::next(std::optional<Deadline> deadline) {
  for (;;) {
    auto decoded = packet::decode(std::string_view(buffer_).substr(consumed_), v5_, packet_limit);
    if (auto* text = std::get_if<std::string>(&decoded))
      co_return std::unexpected(error(Kind::protocol, std::move(*text)));
    if (auto* done = std::get_if<packet::Decoded>(&decoded)) {
      consumed_ += done->length;
      co_return std::move(done->packet);
    }
    std::optional<Deadline> timer = deadline;
    if (keep_alive_.count() > 0) {
      const Deadline ping_at = last_send_ + keep_alive_;
      timer = timer ? std::min(*timer, ping_at) : ping_at;
    }
    if (!timer) {
      auto filled = co_await fill();
      if (!filled) co_return std::unexpected(std::move(filled.error()));
      continue;
    }
    auto filling = fill();
    auto raced = co_await api_runtime::deadline(*timer, std::move(filling));
    if (raced) {
      if (!*raced) co_return std::unexpected(std::move(raced->error()));
      continue;
    }
    if (deadline && api_runtime::clock()->now() >= *deadline) co_return std::optional<Packet>{};
    const Packet ping = packet::PingReq{};
    auto pinged = co_await send(ping);
    if (!pinged) co_return std::unexpected(std::move(pinged.error()));
  }
}

Connection::Async<std::optional<Packet>> Connection::handle(Packet p) {
  if (auto* publish = std::get_if<packet::Publish>(&p)) {
    std::string topic = publish->topic;
    const auto alias = publish->properties.number(property_topic_alias);
    // A value beyond 16 bits counts as no alias.
    if (alias && *alias <= 0xFFFF) {
      const auto key = static_cast<std::uint16_t>(*alias);
      if (!topic.empty()) {
        aliases_[key] = topic;
      } else {
        const auto found = aliases_.find(key);
        if (found == aliases_.end()) {
          co_return std::unexpected(error(Kind::protocol, unknown_topic_alias(key)));
        }
        topic = found->second;
      }
    }
    bool queue = true;
    if (publish->qos > 0) {
      if (!publish->id)
        co_return std::unexpected(
            error(Kind::protocol, "a QoS 1 or 2 message without an identifier"));
      const std::uint16_t id = *publish->id;
      Packet answer = packet::PubAck{packet::Ack{id, 0, {}}};
      if (publish->qos == 2) {
        queue = awaiting_release_.insert(id).second;
        answer = packet::PubRec{packet::Ack{id, 0, {}}};
      }
      auto sent = co_await send(answer);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
    if (queue) {
      queue_.push_back(Message{std::move(topic), std::move(publish->payload),
                               std::move(publish->properties), publish->retain, publish->qos});
    }
    co_return std::optional<Packet>{};
  }
  if (const auto* rel = std::get_if<packet::PubRel>(&p)) {
    awaiting_release_.erase(rel->ack.id);
    const Packet answer = packet::PubComp{packet::Ack{rel->ack.id, 0, {}}};
    auto sent = co_await send(answer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::optional<Packet>{};
  }
  if (std::holds_alternative<packet::PingReq>(p)) {
    const Packet answer = packet::PingResp{};
    auto sent = co_await send(answer);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return std::optional<Packet>{};
  }
  if (std::holds_alternative<packet::PingResp>(p)) co_return std::optional<Packet>{};
  if (const auto* gone = std::get_if<packet::Disconnect>(&p)) {
    co_return std::unexpected(
        error(Kind::closed, reason_with_string(packet::reason_name(gone->code), gone->properties),
              gone->code));
  }
  co_return std::optional<Packet>{std::move(p)};
}

Connection::Async<Packet> Connection::expect(std::string_view name,
                                             const std::function<bool(const Packet&)>& test) {
  const Deadline until = api_runtime::clock()->now() + wait_timeout;
  for (;;) {
    auto got = co_await next(until);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (!*got) co_return std::unexpected(error(Kind::timeout, std::string(name)));
    if (test(**got)) co_return std::move(**got);
    const std::string got_name(got->value().name());
    auto handled = co_await handle(std::move(**got));
    if (!handled) co_return std::unexpected(std::move(handled.error()));
    if (*handled) {
      co_return std::unexpected(
          error(Kind::protocol, fmt::format("{} arrived while waiting for {}", got_name, name)));
    }
  }
}

boost::asio::awaitable<void> Connection::close() {
  if (socket_) {
    auto closed = co_await socket_->send_close(1000, "");
    (void)closed;
    socket_->stream->close();
  } else if (stream_) {
    stream_->close();
  }
}

boost::asio::awaitable<std::expected<Connection, Error>> open_connection(
    api_core::url::Url url, api_engine::transport::ConnectionOptions options, bool v5) {
  const std::string scheme = url.scheme();
  const bool over_tcp = scheme == "mqtt" || scheme == "tcp";
  const bool over_tls = scheme == "mqtts" || scheme == "tls" || scheme == "ssl";
  const bool over_websocket = scheme == "ws" || scheme == "wss";
  if (!over_tcp && !over_tls && !over_websocket) {
    co_return std::unexpected(
        error(Kind::invalid, fmt::format("{}:// is not an MQTT address; use mqtt, mqtts, ws or wss", scheme)));
  }
  if (!over_websocket && !url.port()) {
    auto ported = with_port(url, over_tcp ? 1883 : 8883);
    if (!ported) co_return std::unexpected(error(Kind::invalid, fmt::format("{} cannot take a port", url.href())));
    url = std::move(*ported);
  }
  if (over_websocket) {
    websocket::Connect connect;
    connect.options = std::move(options);
    connect.subprotocols = {"mqtt"};
    connect.limit = 64u << 20;
    connect.deflate = false;
    connect.record = false;
    auto socket = co_await websocket::connect(url, std::move(connect));
    if (!socket) co_return std::unexpected(error(Kind::connection, socket.error().message()));
    co_return Connection(std::make_unique<websocket::Socket>(std::move(*socket)), v5);
  }
  api_engine::transport::Outbound outbound;
  outbound.options = std::move(options);
  outbound.url = url;
  outbound.method = "GET";
  auto opened = co_await api_engine::transport::connect(outbound);
  if (!opened) co_return std::unexpected(error(Kind::connection, connect_text(opened.error())));
  co_return Connection(std::move(opened->stream), v5);
}

raw::Reply send_mqtt(const dispatch::Protocols& protocols, api_core::url::Url url,
                     api_core::protocol::ProtocolRequest::Mqtt settings) {
  // Credentials are sent decoded, so a name or password holding "@", ":" or "/" can be given.
  Options options;
  options.connection = protocols.options;
  options.version = settings.version == api_core::protocol::MqttVersion::v5_0
                        ? packet::Version::V5
                        : packet::Version::V311;
  if (!url.username().empty()) options.username = api_core::url::percent_decode(url.username());
  if (!url.password().empty()) {
    const std::string password = api_core::url::percent_decode(url.password());
    options.password = packet::Bytes(password.begin(), password.end());
  }
  const bool v5 = options.version == packet::Version::V5;

  auto opening = open_connection(std::move(url), options.connection, v5);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(failure(opened.error()));
  std::optional<Connection> connection;
  connection.emplace(std::move(*opened));
  Connection& link = *connection;
  link.wait_timeout = options.wait_timeout;
  link.packet_limit = options.packet_limit;
  link.set_keep_alive(std::chrono::seconds(options.keep_alive));

  packet::Connect hello;
  hello.version = options.version;
  hello.client_id = options.client_id;
  hello.clean_start = options.clean_start;
  hello.keep_alive = options.keep_alive;
  hello.username = options.username;
  hello.password = options.password;
  hello.will = options.will;
  hello.properties = options.properties;
  {
    const Packet p = std::move(hello);
    auto sent = co_await link.send(p);
    if (!sent) co_return std::unexpected(failure(sent.error()));
  }
  {
    const std::function<bool(const Packet&)> is_connack = [](const Packet& p) {
      return std::holds_alternative<packet::ConnAck>(p);
    };
    auto got = co_await link.expect("CONNACK", is_connack);
    if (!got) co_return std::unexpected(failure(got.error()));
    const auto& ack = std::get<packet::ConnAck>(*got);
    if (ack.code != 0) {
      const std::string text =
          v5 ? reason_with_string(packet::reason_name(ack.code), ack.properties)
             : std::string(packet::connack_reason(false, ack.code));
      co_return std::unexpected(failure(error(Kind::refused, text, ack.code)));
    }
    if (v5) {
      if (auto keep = ack.properties.number(property_server_keep_alive))
        link.set_keep_alive(std::chrono::seconds(*keep));
    }
  }

  nlohmann::json granted = nlohmann::json::array();
  packet::Subscribe subscribe;
  for (const auto& s : settings.subscriptions) {
    if (blank(s.filter)) continue;
    subscribe.subscriptions.push_back(packet::Subscription{s.filter, s.qos, false, false, 0});
  }
  const bool subscribed = !subscribe.subscriptions.empty();
  if (subscribed) {
    subscribe.id = link.next_id();
    const std::uint16_t id = subscribe.id;
    const std::size_t filters = subscribe.subscriptions.size();
    const Packet p = std::move(subscribe);
    auto sent = co_await link.send(p);
    if (!sent) co_return std::unexpected(failure(sent.error()));
    const std::function<bool(const Packet&)> is_suback = [id](const Packet& q) {
      const auto* ack = std::get_if<packet::SubAck>(&q);
      return ack != nullptr && ack->id == id;
    };
    auto got = co_await link.expect("SUBACK", is_suback);
    if (!got) co_return std::unexpected(failure(got.error()));
    const auto& codes = std::get<packet::SubAck>(*got).codes;
    if (codes.size() != filters) {
      co_return std::unexpected(
          failure(error(Kind::protocol, fmt::format("{} filters were sent and {} codes came back",
                                                    filters, codes.size()))));
    }
    for (const auto code : codes) granted.push_back(code);
  }

  nlohmann::json published = nlohmann::json::array();
  if (settings.topic) {
    for (const auto& m : settings.messages) {
      auto payload = api_core::protocol::payload(m.encoding, m.body);
      if (!payload) {
        co_return std::unexpected(api_core::error::Error(
            api_core::error::Transport{fmt::format("message {}: {}", m.name, payload.error())}));
      }
      packet::Publish publish;
      publish.qos = settings.qos;
      publish.retain = settings.retain;
      publish.topic = *settings.topic;
      if (const auto* text = std::get_if<api_core::protocol::TextPayload>(&*payload)) {
        publish.payload.assign(text->text.begin(), text->text.end());
      } else {
        publish.payload = std::get<api_core::protocol::BinaryPayload>(*payload).bytes;
      }
      std::optional<std::uint16_t> id;
      if (settings.qos == 1 || settings.qos == 2) id = link.next_id();
      publish.id = id;
      const Packet p = std::move(publish);
      auto sent = co_await link.send(p);
      if (!sent) co_return std::unexpected(failure(sent.error()));
      std::uint8_t outcome = 0;
      if (settings.qos == 1) {
        const auto is_puback = ack_for<packet::PubAck>(*id);
        auto got = co_await link.expect("PUBACK", is_puback);
        if (!got) co_return std::unexpected(failure(got.error()));
        outcome = std::get<packet::PubAck>(*got).ack.code;
      } else if (settings.qos == 2) {
        const auto is_pubrec = ack_for<packet::PubRec>(*id);
        auto got = co_await link.expect("PUBREC", is_pubrec);
        if (!got) co_return std::unexpected(failure(got.error()));
        outcome = std::get<packet::PubRec>(*got).ack.code;
      }
      if (outcome >= 0x80) {
        co_return std::unexpected(
            failure(error(Kind::invalid, fmt::format("the broker refused the message: {}",
                                                     packet::reason_name(outcome)))));
      }
      if (settings.qos == 2) {
        const Packet release = packet::PubRel{packet::Ack{*id, 0, {}}};
        auto released = co_await link.send(release);
        if (!released) co_return std::unexpected(failure(released.error()));
        const auto is_pubcomp = ack_for<packet::PubComp>(*id);
        auto done = co_await link.expect("PUBCOMP", is_pubcomp);
        if (!done) co_return std::unexpected(failure(done.error()));
      }
      published.push_back(outcome);
    }
  }

  nlohmann::json messages = nlohmann::json::array();
  if (subscribed) {
    std::size_t total = 0;
    while (messages.size() < mqtt_max_messages && total < mqtt_collect_limit) {
      const Connection::Deadline quiet = api_runtime::clock()->now() + protocols.quiet_period;
      std::optional<Message> taken = link.take();
      while (!taken) {
        auto got = co_await link.next(quiet);
        if (!got) co_return std::unexpected(failure(got.error()));
        if (!*got) break;
        auto handled = co_await link.handle(std::move(**got));
        if (!handled) co_return std::unexpected(failure(handled.error()));
        taken = link.take();
      }
      if (!taken) break;
      total += taken->payload.size();
      messages.push_back(message_json(*taken));
    }
  }

  {
    const Packet bye = packet::Disconnect{0, {}};
    auto sent = co_await link.send(bye);
    (void)sent;
    co_await link.close();
  }

  api_engine::pipeline::ProtocolReply reply;
  reply.response.status = 200;
  reply.response.headers.append(
      api_core::http::headers::HeaderName::try_from("content-type").value(),
      api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  const std::string body = messages.dump();
  reply.response.body =
      api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  reply.value = nlohmann::json{{"granted", std::move(granted)},
                               {"messages", std::move(messages)},
                               {"published", std::move(published)}};
  co_return reply;
}

std::string unknown_topic_alias(std::uint16_t alias) {
  return fmt::format("topic alias {} was never set", alias);
}

}  // namespace api_protocols::mqtt
