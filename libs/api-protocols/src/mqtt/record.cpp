#include "api_protocols/mqtt/record.hpp"

#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "notation_redacted.hpp"

namespace api_protocols::mqtt {
namespace {

constexpr std::string_view redacted = "[redacted]";
constexpr std::uint8_t authentication_data = 22;

packet::Properties without_secrets(packet::Properties properties) {
  for (auto& [id, value] : properties.items) {
    if (id == authentication_data) value = packet::Str{std::string(redacted)};
  }
  return properties;
}

}  // namespace

void record(api_core::protocol::Transcript& transcript, api_core::protocol::Direction direction,
            const packet::Packet& packet) {
  using api_core::protocol::Payload;
  std::map<std::string, std::string> meta;
  Payload payload;
  if (const auto* publish = std::get_if<packet::Publish>(&packet)) {
    const std::string_view bytes(reinterpret_cast<const char*>(publish->payload.data()),
                                 publish->payload.size());
    payload = api_core::text::is_valid_utf8(bytes) ? Payload::text(std::string(bytes))
                                                   : Payload::binary(publish->payload);
    meta["topic"] = publish->topic;
    meta["qos"] = std::to_string(publish->qos);
    meta["retain"] = publish->retain ? "true" : "false";
  } else if (const auto* connect = std::get_if<packet::Connect>(&packet)) {
    packet::Connect shown = *connect;
    shown.properties = without_secrets(std::move(shown.properties));
    payload = Payload::text(packet::notation_with_password(shown, redacted));
  } else if (const auto* auth = std::get_if<packet::Auth>(&packet)) {
    payload = Payload::text(
        packet::notation(packet::Packet(packet::Auth{auth->code, without_secrets(auth->properties)})));
  } else {
    payload = Payload::text(packet::notation(packet));
  }
  auto message = api_core::protocol::Message::create(api_core::time::OffsetDateTime::now_utc(),
                                                     direction, packet.name(), std::move(payload));
  message.meta = std::move(meta);
  transcript.entries.emplace_back(std::move(message));
}

}  // namespace api_protocols::mqtt
