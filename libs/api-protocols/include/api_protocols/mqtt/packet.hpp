#pragma once
// MQTT 3.1.1 and 5.0 control packets and their byte codec. No input or output: `decode` reads
// the start of a receive buffer and says how many bytes the packet took, or that more are
// needed; the size limit is judged from the fixed header before the body has arrived.
//
// Failures are lower-case phrases; the connection wraps them with what it was doing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api_protocols::mqtt::packet {

enum class Version : std::uint8_t { V311, V5 };

using Bytes = std::vector<std::uint8_t>;

struct Byte { std::uint8_t value = 0; friend bool operator==(const Byte&, const Byte&) = default; };
struct U16 { std::uint16_t value = 0; friend bool operator==(const U16&, const U16&) = default; };
struct U32 { std::uint32_t value = 0; friend bool operator==(const U32&, const U32&) = default; };
struct Varint { std::uint32_t value = 0; friend bool operator==(const Varint&, const Varint&) = default; };
struct Str { std::string value; friend bool operator==(const Str&, const Str&) = default; };
struct Bin { Bytes value; friend bool operator==(const Bin&, const Bin&) = default; };
struct Pair {
  std::string name;
  std::string value;
  friend bool operator==(const Pair&, const Pair&) = default;
};

using Value = std::variant<Byte, U16, U32, Varint, Str, Bin, Pair>;

// In wire order. Decoding lets only user properties (38) and subscription identifiers (11)
// repeat; encoding writes the list as it is.
struct Properties {
  std::vector<std::pair<std::uint8_t, Value>> items;

  // The first property with this identifier, widened, when it is a number.
  std::optional<std::uint32_t> number(std::uint8_t id) const;
  bool empty() const noexcept { return items.empty(); }
  friend bool operator==(const Properties&, const Properties&) = default;
};

// The property's name ("content type", ...), or none outside the table.
std::optional<std::string_view> property_name(std::uint8_t id) noexcept;

struct Will {
  std::string topic;
  Bytes payload;
  std::uint8_t qos = 0;
  bool retain = false;
  Properties properties;  // 5.0 only
  friend bool operator==(const Will&, const Will&) = default;
};

struct Connect {
  Version version = Version::V311;
  std::string client_id;
  bool clean_start = true;
  std::uint16_t keep_alive = 60;
  std::optional<std::string> username;
  std::optional<Bytes> password;
  std::optional<Will> will;
  Properties properties;  // 5.0 only
  friend bool operator==(const Connect&, const Connect&) = default;
};

struct ConnAck {
  bool session_present = false;
  std::uint8_t code = 0;
  Properties properties;
  friend bool operator==(const ConnAck&, const ConnAck&) = default;
};

struct Publish {
  bool dup = false;
  std::uint8_t qos = 0;
  bool retain = false;
  std::string topic;  // empty when a topic alias stands in for it
  std::optional<std::uint16_t> id;  // for QoS 1 and 2
  Bytes payload;
  Properties properties;
  friend bool operator==(const Publish&, const Publish&) = default;
};

struct Ack {
  std::uint16_t id = 0;
  std::uint8_t code = 0;  // 0 when absent on the wire
  Properties properties;
  friend bool operator==(const Ack&, const Ack&) = default;
};

struct Subscription {
  std::string filter;
  std::uint8_t qos = 0;
  bool no_local = false;
  bool retain_as_published = false;
  std::uint8_t retain_handling = 0;
  friend bool operator==(const Subscription&, const Subscription&) = default;
};

struct PubAck { Ack ack; friend bool operator==(const PubAck&, const PubAck&) = default; };
struct PubRec { Ack ack; friend bool operator==(const PubRec&, const PubRec&) = default; };
struct PubRel { Ack ack; friend bool operator==(const PubRel&, const PubRel&) = default; };
struct PubComp { Ack ack; friend bool operator==(const PubComp&, const PubComp&) = default; };

struct Subscribe {
  std::uint16_t id = 0;
  std::vector<Subscription> subscriptions;
  Properties properties;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};
struct SubAck {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> codes;
  Properties properties;
  friend bool operator==(const SubAck&, const SubAck&) = default;
};
struct Unsubscribe {
  std::uint16_t id = 0;
  std::vector<std::string> filters;
  Properties properties;
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};
struct UnsubAck {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> codes;
  Properties properties;
  friend bool operator==(const UnsubAck&, const UnsubAck&) = default;
};
struct PingReq { friend bool operator==(const PingReq&, const PingReq&) = default; };
struct PingResp { friend bool operator==(const PingResp&, const PingResp&) = default; };
struct Disconnect {
  std::uint8_t code = 0;
  Properties properties;
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct Auth {
  std::uint8_t code = 0;
  Properties properties;
  friend bool operator==(const Auth&, const Auth&) = default;
};

// Variant order is the name table's order; a Connect or Publish variant holds its record.
struct Packet : std::variant<Connect, ConnAck, Publish, PubAck, PubRec, PubRel, PubComp, Subscribe,
                             SubAck, Unsubscribe, UnsubAck, PingReq, PingResp, Disconnect, Auth> {
  using variant::variant;
  // "CONNECT", "CONNACK", ..., "AUTH".
  std::string_view name() const noexcept;
};

std::expected<Bytes, std::string> encode(const Packet& packet, bool v5);

struct Incomplete {
  friend bool operator==(const Incomplete&, const Incomplete&) = default;
};
struct Decoded {
  Packet packet;
  std::size_t length = 0;  // the whole packet's bytes, fixed header included
};
// A failure text, more bytes needed, or a packet.
using DecodeResult = std::variant<std::string, Incomplete, Decoded>;

// `limit` is the largest whole packet accepted, fixed header counted.
DecodeResult decode(std::string_view buffer, bool v5, std::size_t limit);

// 3.1.1 return codes or, for 5.0, the reason name.
std::string_view connack_reason(bool v5, std::uint8_t code) noexcept;
std::string_view reason_name(std::uint8_t code) noexcept;

// The one-line record notation (Connect { version: V5, ... }) of a packet, record or value.
std::string notation(const Packet& packet);
std::string notation(const Connect& connect);
std::string notation(const Value& value);

}  // namespace api_protocols::mqtt::packet
