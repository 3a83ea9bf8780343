// Feeds arbitrary bytes, as a broker could send them, to the MQTT packet decoder in 3.1.1 or
// 5.0, and checks what must hold whatever the bytes:
// - the decoder asks for more, fails, or gives a packet no longer than the limit and the buffer;
// - a decoded packet is encoded again and decodes to the same packet, and its record notation
//   can be written;
// - a prefix of a decodable packet is incomplete, never a different packet.
//
// Input: one byte of switches (bit 0: MQTT 5.0), then the packets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "api_protocols/mqtt/packet.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace packet = api_protocols::mqtt::packet;

QUENLADE_FUZZ_TARGET(fuzz_mqtt_packet)(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool v5 = (data[0] & 1) != 0;
  std::string_view buffer(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::size_t limit = 1 << 16;
  while (!buffer.empty()) {
    auto result = packet::decode(buffer, v5, limit);
    if (!std::holds_alternative<packet::Decoded>(result)) break;
    auto& decoded = std::get<packet::Decoded>(result);
    if (decoded.length < 2 || decoded.length > limit || decoded.length > buffer.size()) std::abort();
    if (!std::holds_alternative<packet::Incomplete>(
            packet::decode(buffer.substr(0, decoded.length - 1), v5, limit))) {
      std::abort();
    }
    (void)packet::notation(decoded.packet);
    // A CONNECT speaks its own level; everything else the connection's.
    bool speaks_v5 = v5;
    if (const auto* c = std::get_if<packet::Connect>(&decoded.packet)) {
      speaks_v5 = c->version == packet::Version::V5;
    }
    // 3.1.1 writes less than reading keeps: an UNSUBACK is its identifier alone, and a
    // subscription's options byte is its QoS alone.
    if (!v5) {
      if (auto* u = std::get_if<packet::UnsubAck>(&decoded.packet)) u->codes.clear();
      if (auto* s = std::get_if<packet::Subscribe>(&decoded.packet)) {
        for (auto& sub : s->subscriptions) sub = packet::Subscription{sub.filter, sub.qos, false, false, 0};
      }
    }
    const auto wire = packet::encode(decoded.packet, speaks_v5);
    if (wire) {
      const std::string_view again(reinterpret_cast<const char*>(wire->data()), wire->size());
      const auto round = packet::decode(again, v5, limit + 8);
      if (!std::holds_alternative<packet::Decoded>(round) ||
          !(std::get<packet::Decoded>(round).packet == decoded.packet)) {
        std::abort();
      }
    }
    buffer.remove_prefix(decoded.length);
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
