#include "api_protocols/mqtt/packet.hpp"

#include <fmt/format.h>

#include <array>

#include "api_core/text.hpp"

namespace api_protocols::mqtt::packet {
namespace {

enum class Kind : std::uint8_t { byte, u16, u32, varint, str, bin, pair };

struct PropertyInfo {
  std::uint8_t id;
  std::string_view name;
  Kind kind;
};

constexpr PropertyInfo property_table[] = {
    {1, "payload format indicator", Kind::byte},
    {2, "message expiry interval", Kind::u32},
    {3, "content type", Kind::str},
    {8, "response topic", Kind::str},
    {9, "correlation data", Kind::bin},
    {11, "subscription identifier", Kind::varint},
    {17, "session expiry interval", Kind::u32},
    {18, "assigned client identifier", Kind::str},
    {19, "server keep alive", Kind::u16},
    {21, "authentication method", Kind::str},
    {22, "authentication data", Kind::bin},
    {23, "request problem information", Kind::byte},
    {24, "will delay interval", Kind::u32},
    {25, "request response information", Kind::byte},
    {26, "response information", Kind::str},
    {28, "server reference", Kind::str},
    {31, "reason string", Kind::str},
    {33, "receive maximum", Kind::u16},
    {34, "topic alias maximum", Kind::u16},
    {35, "topic alias", Kind::u16},
    {36, "maximum qos", Kind::byte},
    {37, "retain available", Kind::byte},
    {38, "user property", Kind::pair},
    {39, "maximum packet size", Kind::u32},
    {40, "wildcard subscription available", Kind::byte},
    {41, "subscription identifier available", Kind::byte},
    {42, "shared subscription available", Kind::byte},
};

const PropertyInfo* find_property(std::uint32_t id) noexcept {
  for (const PropertyInfo& p : property_table) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

constexpr std::uint32_t max_remaining_length = 0x0FFFFFFF;

std::string qos_error(unsigned qos) {
  return fmt::format("qos {} does not exist; it is 0, 1 or 2", qos);
}

// --- writing ----------------------------------------------------------------------------------

class Writer {
 public:
  Bytes out;
  std::optional<std::string> error;

  bool ok() const noexcept { return !error; }
  void fail(std::string text) {
    if (!error) error = std::move(text);
  }
  void u8(std::uint8_t b) { out.push_back(b); }
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  void u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void varint(std::uint32_t v) {
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      if (v != 0) b |= 0x80;
      out.push_back(b);
    } while (v != 0);
  }
  void raw(std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
  void raw(const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
  template <class B>
  void prefixed(const B& bytes) {
    if (bytes.size() > 0xFFFF) {
      fail(fmt::format("{} bytes do not fit a length-prefixed field", bytes.size()));
      return;
    }
    u16(static_cast<std::uint16_t>(bytes.size()));
    raw(bytes);
  }
  void qos(unsigned q) {
    if (q > 2) fail(qos_error(q));
  }
  void properties(const Properties& properties) {
    Writer block;
    for (const auto& [id, value] : properties.items) {
      const PropertyInfo* info = find_property(id);
      if (info == nullptr) {
        fail(fmt::format("0x{:02x} is not a property", id));
        return;
      }
      if (static_cast<std::size_t>(info->kind) != value.index()) {
        fail(fmt::format("{} does not take {}", info->name, notation(value)));
        return;
      }
      block.u8(id);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Byte>) block.u8(v.value);
            else if constexpr (std::is_same_v<T, U16>) block.u16(v.value);
            else if constexpr (std::is_same_v<T, U32>) block.u32(v.value);
            else if constexpr (std::is_same_v<T, Varint>) block.varint(v.value);
            else if constexpr (std::is_same_v<T, Str>) block.prefixed(v.value);
            else if constexpr (std::is_same_v<T, Bin>) block.prefixed(v.value);
            else {
              block.prefixed(v.name);
              block.prefixed(v.value);
            }
          },
          value);
    }
    if (block.error) {
      fail(*block.error);
      return;
    }
    if (block.out.size() > max_remaining_length) {
      fail(fmt::format("a {} byte packet is past MQTT's limit", block.out.size()));
      return;
    }
    varint(static_cast<std::uint32_t>(block.out.size()));
    raw(block.out);
  }
};

std::uint8_t first_byte(const Packet& packet) {
  static constexpr std::array<std::uint8_t, 15> bytes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x62, 0x70, 0x82,
                                                         0x90, 0xA2, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
  std::uint8_t b = bytes[packet.index()];
  if (const auto* p = std::get_if<Publish>(&packet)) {
    b |= static_cast<std::uint8_t>((p->dup ? 0x08 : 0) | ((p->qos & 3) << 1) | (p->retain ? 1 : 0));
  }
  return b;
}

void write_ack(Writer& w, const Ack& ack, bool v5) {
  w.u16(ack.id);
  if (v5 && (ack.code != 0 || !ack.properties.empty())) w.u8(ack.code);
  if (v5 && !ack.properties.empty()) w.properties(ack.properties);
}

void write_body(Writer& w, const Packet& packet, bool v5) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Connect>) {
          w.prefixed(std::string_view("MQTT"));
          w.u8(p.version == Version::V5 ? 5 : 4);
          std::uint8_t flags = p.clean_start ? 0x02 : 0;
          if (p.will) {
            w.qos(p.will->qos);
            flags |= static_cast<std::uint8_t>(0x04 | ((p.will->qos & 3) << 3) | (p.will->retain ? 0x20 : 0));
          }
          if (p.password) flags |= 0x40;
          if (p.username) flags |= 0x80;
          w.u8(flags);
          w.u16(p.keep_alive);
          if (v5) w.properties(p.properties);
          w.prefixed(p.client_id);
          if (p.will) {
            if (v5) w.properties(p.will->properties);
            w.prefixed(p.will->topic);
            w.prefixed(p.will->payload);
          }
          if (p.username) w.prefixed(*p.username);
          if (p.password) w.prefixed(*p.password);
        } else if constexpr (std::is_same_v<T, ConnAck>) {
          w.u8(p.session_present ? 1 : 0);
          w.u8(p.code);
          if (v5) w.properties(p.properties);
        } else if constexpr (std::is_same_v<T, Publish>) {
          if (p.topic.find_first_of("+#") != std::string::npos) {
            w.fail(fmt::format("{} is a filter; a message is published to a topic without wildcards",
                               p.topic));
            return;
          }
          w.prefixed(p.topic);
          w.qos(p.qos);
          if (p.qos == 1 || p.qos == 2) {
            if (!p.id) {
              w.fail("a qos 1 or 2 message needs a packet identifier");
              return;
            }
            w.u16(*p.id);
          }
          if (v5) w.properties(p.properties);
          w.raw(p.payload);
        } else if constexpr (std::is_same_v<T, PubAck> || std::is_same_v<T, PubRec> ||
                             std::is_same_v<T, PubRel> || std::is_same_v<T, PubComp>) {
          write_ack(w, p.ack, v5);
        } else if constexpr (std::is_same_v<T, Subscribe>) {
          if (p.subscriptions.empty()) {
            w.fail("a subscription needs at least one filter");
            return;
          }
          w.u16(p.id);
          if (v5) w.properties(p.properties);
          for (const Subscription& s : p.subscriptions) {
            w.prefixed(s.filter);
            w.qos(s.qos);
            std::uint8_t options = s.qos & 3;
            if (v5) {
              options |= static_cast<std::uint8_t>((s.no_local ? 0x04 : 0) |
                                                   (s.retain_as_published ? 0x08 : 0) |
                                                   ((s.retain_handling & 3) << 4));
            }
            w.u8(options);
          }
        } else if constexpr (std::is_same_v<T, SubAck>) {
          w.u16(p.id);
          if (v5) w.properties(p.properties);
          for (std::uint8_t c : p.codes) w.u8(c);
        } else if constexpr (std::is_same_v<T, Unsubscribe>) {
          w.u16(p.id);
          if (v5) w.properties(p.properties);
          for (const std::string& f : p.filters) w.prefixed(f);
        } else if constexpr (std::is_same_v<T, UnsubAck>) {
          w.u16(p.id);
          if (v5) {
            w.properties(p.properties);
            for (std::uint8_t c : p.codes) w.u8(c);
          }
        } else if constexpr (std::is_same_v<T, PingReq> || std::is_same_v<T, PingResp>) {
        } else if constexpr (std::is_same_v<T, Disconnect>) {
          if (v5 && (p.code != 0 || !p.properties.empty())) {
            w.u8(p.code);
            w.properties(p.properties);
          }
        } else {
          static_assert(std::is_same_v<T, Auth>);
          if (!v5) {
            w.fail("AUTH is an MQTT 5 packet");
            return;
          }
          w.u8(p.code);
          w.properties(p.properties);
        }
      },
      static_cast<const Packet::variant&>(packet));
}

// --- reading ----------------------------------------------------------------------------------

struct Fail {
  std::string text;
};

class Reader {
 public:
  Reader(std::string_view body) : body_(body) {}

  std::size_t left() const noexcept { return body_.size() - at_; }
  std::size_t position() const noexcept { return at_; }

  std::uint8_t u8() {
    need(1);
    return static_cast<std::uint8_t>(body_[at_++]);
  }
  std::uint16_t u16() {
    need(2);
    const auto hi = static_cast<std::uint8_t>(body_[at_]);
    const auto lo = static_cast<std::uint8_t>(body_[at_ + 1]);
    at_ += 2;
    return static_cast<std::uint16_t>((hi << 8) | lo);
  }
  std::uint32_t u32() {
    const std::uint32_t hi = u16();
    return (hi << 16) | u16();
  }
  std::string_view bytes(std::size_t n) {
    need(n);
    const std::string_view out = body_.substr(at_, n);
    at_ += n;
    return out;
  }
  Bytes binary() {
    const std::string_view b = bytes(u16());
    return Bytes(b.begin(), b.end());
  }
  std::string string() {
    const std::string_view b = bytes(u16());
    if (!api_core::text::is_valid_utf8(b)) throw Fail{"a string is not UTF-8"};
    if (b.find('\0') != std::string_view::npos) {
      throw Fail{"a string contains U+0000, which MQTT forbids"};
    }
    return std::string(b);
  }
  std::uint32_t varint() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = u8();
      value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    throw Fail{"a variable byte integer is longer than four bytes"};
  }
  Properties properties() {
    const std::uint32_t length = varint();
    if (length > left()) throw Fail{"the properties run past the packet"};
    const std::size_t end = at_ + length;
    Properties out;
    while (at_ < end) {
      const std::uint32_t id = varint();
      if (id > 255) throw Fail{fmt::format("0x{:x} is not a property", id)};
      const PropertyInfo* info = find_property(id);
      if (info == nullptr) throw Fail{fmt::format("0x{:02x} is not a property", id)};
      if (id != 11 && id != 38) {
        for (const auto& item : out.items) {
          if (item.first == id) throw Fail{fmt::format("{} appears twice", info->name)};
        }
      }
      Value value;
      switch (info->kind) {
        case Kind::byte: value = Byte{u8()}; break;
        case Kind::u16: value = U16{u16()}; break;
        case Kind::u32: value = U32{u32()}; break;
        case Kind::varint: value = Varint{varint()}; break;
        case Kind::str: value = Str{string()}; break;
        case Kind::bin: value = Bin{binary()}; break;
        case Kind::pair: {
          std::string name = string();
          value = Pair{std::move(name), string()};
          break;
        }
      }
      out.items.emplace_back(static_cast<std::uint8_t>(id), std::move(value));
    }
    if (at_ != end) throw Fail{"a property runs past the property length"};
    return out;
  }

 private:
  void need(std::size_t n) const {
    if (left() < n) throw Fail{"the packet ends early"};
  }
  std::string_view body_;
  std::size_t at_ = 0;
};

Ack read_ack(Reader& r, bool v5) {
  Ack ack;
  ack.id = r.u16();
  if (v5 && r.left() > 0) ack.code = r.u8();
  if (v5 && r.left() > 0) ack.properties = r.properties();
  return ack;
}

std::uint8_t read_qos(std::uint8_t bits) {
  if (bits == 3) throw Fail{qos_error(3)};
  return bits;
}

Packet read_body(Reader& r, unsigned type, unsigned flags, bool v5) {
  switch (type) {
    case 1: {
      Connect c;
      if (r.string() != "MQTT") throw Fail{"the protocol name is not MQTT"};
      const std::uint8_t level = r.u8();
      if (level != 4 && level != 5) {
        throw Fail{fmt::format("protocol level {} is not 3.1.1 or 5.0", level)};
      }
      c.version = level == 5 ? Version::V5 : Version::V311;
      const std::uint8_t f = r.u8();
      if ((f & 0x01) != 0) throw Fail{"the reserved connect flag is set"};
      c.clean_start = (f & 0x02) != 0;
      c.keep_alive = r.u16();
      if (level == 5) c.properties = r.properties();
      c.client_id = r.string();
      if ((f & 0x04) != 0) {
        Will will;
        if (level == 5) will.properties = r.properties();
        will.topic = r.string();
        will.payload = r.binary();
        will.qos = read_qos(static_cast<std::uint8_t>((f >> 3) & 3));
        will.retain = (f & 0x20) != 0;
        c.will = std::move(will);
      }
      if ((f & 0x80) != 0) c.username = r.string();
      if ((f & 0x40) != 0) c.password = r.binary();
      return c;
    }
    case 2: {
      ConnAck a;
      const std::uint8_t ack_flags = r.u8();
      if (ack_flags > 1) throw Fail{"CONNACK sets reserved acknowledge flags"};
      a.session_present = ack_flags == 1;
      a.code = r.u8();
      if (v5 && r.left() > 0) a.properties = r.properties();
      return a;
    }
    case 3: {
      Publish p;
      const auto qos = static_cast<std::uint8_t>((flags >> 1) & 3);
      if (qos == 3) throw Fail{"a PUBLISH has qos 3"};
      p.qos = qos;
      p.dup = (flags & 0x08) != 0;
      p.retain = (flags & 0x01) != 0;
      p.topic = r.string();
      if (qos > 0) {
        p.id = r.u16();
        if (*p.id == 0) throw Fail{"a PUBLISH has packet identifier 0"};
      }
      if (v5) p.properties = r.properties();
      const std::string_view rest = r.bytes(r.left());
      p.payload.assign(rest.begin(), rest.end());
      return p;
    }
    case 4: return PubAck{read_ack(r, v5)};
    case 5: return PubRec{read_ack(r, v5)};
    case 6: return PubRel{read_ack(r, v5)};
    case 7: return PubComp{read_ack(r, v5)};
    case 8: {
      Subscribe s;
      s.id = r.u16();
      if (v5) s.properties = r.properties();
      while (r.left() > 0) {
        Subscription sub;
        sub.filter = r.string();
        const std::uint8_t options = r.u8();
        sub.qos = read_qos(options & 3);
        sub.no_local = (options & 0x04) != 0;
        sub.retain_as_published = (options & 0x08) != 0;
        sub.retain_handling = static_cast<std::uint8_t>((options >> 4) & 3);
        s.subscriptions.push_back(std::move(sub));
      }
      return s;
    }
    case 9:
    case 11: {
      const std::uint16_t id = r.u16();
      Properties properties;
      if (v5) properties = r.properties();
      const std::string_view rest = r.bytes(r.left());
      std::vector<std::uint8_t> codes(rest.begin(), rest.end());
      if (type == 9) return SubAck{id, std::move(codes), std::move(properties)};
      return UnsubAck{id, std::move(codes), std::move(properties)};
    }
    case 10: {
      Unsubscribe u;
      u.id = r.u16();
      if (v5) u.properties = r.properties();
      while (r.left() > 0) u.filters.push_back(r.string());
      return u;
    }
    case 12: return PingReq{};
    case 13: return PingResp{};
    case 14: {
      Disconnect d;
      if (v5 && r.left() > 0) {
        d.code = r.u8();
        if (r.left() > 0) d.properties = r.properties();
      }
      return d;
    }
    case 15:
      if (v5) {
        Auth a;
        if (r.left() > 0) {
          a.code = r.u8();
          if (r.left() > 0) a.properties = r.properties();
        }
        return a;
      }
      [[fallthrough]];
    default:
      throw Fail{fmt::format("{} is not a packet type", type)};
  }
}

}  // namespace

std::optional<std::uint32_t> Properties::number(std::uint8_t id) const {
  for (const auto& [key, value] : items) {
    if (key != id) continue;
    if (const auto* v = std::get_if<Byte>(&value)) return v->value;
    if (const auto* v = std::get_if<U16>(&value)) return v->value;
    if (const auto* v = std::get_if<U32>(&value)) return v->value;
    if (const auto* v = std::get_if<Varint>(&value)) return v->value;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> property_name(std::uint8_t id) noexcept {
  const PropertyInfo* info = find_property(id);
  if (info == nullptr) return std::nullopt;
  return info->name;
}

std::string_view Packet::name() const noexcept {
  static constexpr std::array<std::string_view, 15> names = {
      "CONNECT", "CONNACK", "PUBLISH", "PUBACK", "PUBREC", "PUBREL", "PUBCOMP", "SUBSCRIBE",
      "SUBACK", "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT", "AUTH"};
  return names[index()];
}

std::expected<Bytes, std::string> encode(const Packet& packet, bool v5) {
  Writer body;
  write_body(body, packet, v5);
  if (body.error) return std::unexpected(std::move(*body.error));
  if (body.out.size() > max_remaining_length) {
    return std::unexpected(fmt::format("a {} byte packet is past MQTT's limit", body.out.size()));
  }
  Writer whole;
  whole.out.reserve(body.out.size() + 5);
  whole.u8(first_byte(packet));
  whole.varint(static_cast<std::uint32_t>(body.out.size()));
  whole.raw(body.out);
  return std::move(whole.out);
}

DecodeResult decode(std::string_view buffer, bool v5, std::size_t limit) {
  if (buffer.size() < 2) return Incomplete{};
  std::uint64_t remaining = 0;
  std::size_t header = 1;
  for (int i = 0;; ++i) {
    if (header >= buffer.size()) return Incomplete{};
    const auto b = static_cast<std::uint8_t>(buffer[header++]);
    remaining |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
    if (i == 3) return std::string("the remaining length is longer than four bytes");
  }
  const std::uint64_t total = header + remaining;
  if (total > limit) {
    return fmt::format("a {} byte packet is larger than the {} byte limit", total, limit);
  }
  if (buffer.size() < total) return Incomplete{};
  const auto first = static_cast<std::uint8_t>(buffer[0]);
  const unsigned type = first >> 4;
  const unsigned flags = first & 0x0F;
  std::optional<unsigned> expected;
  switch (type) {
    case 1: case 2: case 4: case 5: case 7: case 9: case 11: case 14: case 15: expected = 0; break;
    case 6: case 8: case 10: expected = 2; break;
    default: break;
  }
  if (expected && flags != *expected) {
    return fmt::format("packet type {} has flags {:04b}, not {:04b}", type, flags, *expected);
  }
  Reader reader(buffer.substr(header, static_cast<std::size_t>(remaining)));
  try {
    Packet packet = read_body(reader, type, flags, v5);
    if (reader.left() > 0) {
      return fmt::format("{} has {} bytes left over", packet.name(), reader.left());
    }
    return Decoded{std::move(packet), static_cast<std::size_t>(total)};
  } catch (Fail& failure) {
    return std::move(failure.text);
  }
}

std::string_view connack_reason(bool v5, std::uint8_t code) noexcept {
  if (v5) return reason_name(code);
  switch (code) {
    case 0: return "accepted";
    case 1: return "unacceptable protocol version";
    case 2: return "identifier rejected";
    case 3: return "server unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorized";
    default: return "unknown return code";
  }
}

std::string_view reason_name(std::uint8_t code) noexcept {
  switch (code) {
    case 0x00: return "success";
    case 0x01: return "granted qos 1";
    case 0x02: return "granted qos 2";
    case 0x04: return "disconnect with will message";
    case 0x10: return "no matching subscribers";
    case 0x11: return "no subscription existed";
    case 0x18: return "continue authentication";
    case 0x19: return "re-authenticate";
    case 0x80: return "unspecified error";
    case 0x81: return "malformed packet";
    case 0x82: return "protocol error";
    case 0x83: return "implementation specific error";
    case 0x84: return "unsupported protocol version";
    case 0x85: return "client identifier not valid";
    case 0x86: return "bad user name or password";
    case 0x87: return "not authorized";
    case 0x88: return "server unavailable";
    case 0x89: return "server busy";
    case 0x8A: return "banned";
    case 0x8B: return "server shutting down";
    case 0x8C: return "bad authentication method";
    case 0x8D: return "keep alive timeout";
    case 0x8E: return "session taken over";
    case 0x8F: return "topic filter invalid";
    case 0x90: return "topic name invalid";
    case 0x91: return "packet identifier in use";
    case 0x92: return "packet identifier not found";
    case 0x93: return "receive maximum exceeded";
    case 0x94: return "topic alias invalid";
    case 0x95: return "packet too large";
    case 0x96: return "message rate too high";
    case 0x97: return "quota exceeded";
    case 0x98: return "administrative action";
    case 0x99: return "payload format invalid";
    case 0x9A: return "retain not supported";
    case 0x9B: return "qos not supported";
    case 0x9C: return "use another server";
    case 0x9D: return "server moved";
    case 0x9E: return "shared subscriptions not supported";
    case 0x9F: return "connection rate exceeded";
    case 0xA0: return "maximum connect time";
    case 0xA1: return "subscription identifiers not supported";
    case 0xA2: return "wildcard subscriptions not supported";
    default: return "unknown reason";
  }
}

}  // namespace api_protocols::mqtt::packet
