// The record notation of packets: one line per packet, the form transcripts show and messages
// quote. Text goes through the shared quoted form so every client escapes alike.

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_protocols/mqtt/packet.hpp"
#include "notation_redacted.hpp"

namespace api_protocols::mqtt::packet {
namespace {

class Out {
 public:
  std::string text;

  Out& raw(std::string_view s) {
    text += s;
    return *this;
  }
  Out& str(std::string_view s) {
    api_core::text::append_quoted(text, s);
    return *this;
  }
  Out& num(unsigned long long n) {
    text += std::to_string(n);
    return *this;
  }
  Out& boolean(bool b) { return raw(b ? "true" : "false"); }
  Out& bytes(const Bytes& b) {
    text += '[';
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(b[i]);
    }
    text += ']';
    return *this;
  }
  Out& value(const Value& v) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Byte>) raw("Byte(").num(x.value).raw(")");
          else if constexpr (std::is_same_v<T, U16>) raw("U16(").num(x.value).raw(")");
          else if constexpr (std::is_same_v<T, U32>) raw("U32(").num(x.value).raw(")");
          else if constexpr (std::is_same_v<T, Varint>) raw("Varint(").num(x.value).raw(")");
          else if constexpr (std::is_same_v<T, Str>) raw("Str(").str(x.value).raw(")");
          else if constexpr (std::is_same_v<T, Bin>) raw("Bin(").bytes(x.value).raw(")");
          else raw("Pair(").str(x.name).raw(", ").str(x.value).raw(")");
        },
        v);
    return *this;
  }
  Out& properties(const Properties& p) {
    raw("Properties([");
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (i > 0) raw(", ");
      raw("(").num(p.items[i].first).raw(", ").value(p.items[i].second).raw(")");
    }
    return raw("])");
  }
  Out& codes(const std::vector<std::uint8_t>& c) { return bytes(c); }
  template <class F>
  Out& optional(bool present, F&& f) {
    if (!present) return raw("None");
    raw("Some(");
    f();
    return raw(")");
  }
  Out& will(const Will& w) {
    raw("Will { topic: ").str(w.topic).raw(", payload: ").bytes(w.payload);
    raw(", qos: ").num(w.qos).raw(", retain: ").boolean(w.retain);
    return raw(", properties: ").properties(w.properties).raw(" }");
  }
  // `password_text` stands in for the password bytes when a transcript hides them.
  Out& connect(const Connect& c, const std::optional<std::string_view>& password_text) {
    raw("Connect { version: ").raw(c.version == Version::V5 ? "V5" : "V311");
    raw(", client_id: ").str(c.client_id).raw(", clean_start: ").boolean(c.clean_start);
    raw(", keep_alive: ").num(c.keep_alive).raw(", username: ");
    optional(c.username.has_value(), [&] { str(*c.username); });
    raw(", password: ");
    optional(c.password.has_value(), [&] {
      if (password_text) str(*password_text);
      else bytes(*c.password);
    });
    raw(", will: ");
    optional(c.will.has_value(), [&] { will(*c.will); });
    return raw(", properties: ").properties(c.properties).raw(" }");
  }
  Out& ack(std::string_view variant, const Ack& a) {
    raw(variant).raw("(Ack { id: ").num(a.id).raw(", code: ").num(a.code);
    return raw(", properties: ").properties(a.properties).raw(" })");
  }
  Out& subscription(const Subscription& s) {
    raw("Subscription { filter: ").str(s.filter).raw(", qos: ").num(s.qos);
    raw(", no_local: ").boolean(s.no_local).raw(", retain_as_published: ").boolean(s.retain_as_published);
    return raw(", retain_handling: ").num(s.retain_handling).raw(" }");
  }
};

}  // namespace

std::string notation(const Value& value) { return std::move(Out{}.value(value).text); }

std::string notation(const Connect& connect) {
  return std::move(Out{}.connect(connect, std::nullopt).text);
}

std::string notation_with_password(const Connect& connect, std::string_view password_text) {
  return std::move(Out{}.connect(connect, password_text).text);
}

std::string notation(const Packet& packet) {
  Out o;
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Connect>) {
          o.raw("Connect(").connect(p, std::nullopt).raw(")");
        } else if constexpr (std::is_same_v<T, ConnAck>) {
          o.raw("ConnAck { session_present: ").boolean(p.session_present).raw(", code: ").num(p.code);
          o.raw(", properties: ").properties(p.properties).raw(" }");
        } else if constexpr (std::is_same_v<T, Publish>) {
          o.raw("Publish(Publish { dup: ").boolean(p.dup).raw(", qos: ").num(p.qos);
          o.raw(", retain: ").boolean(p.retain).raw(", topic: ").str(p.topic).raw(", id: ");
          o.optional(p.id.has_value(), [&] { o.num(*p.id); });
          o.raw(", payload: ").bytes(p.payload).raw(", properties: ").properties(p.properties);
          o.raw(" })");
        } else if constexpr (std::is_same_v<T, PubAck>) {
          o.ack("PubAck", p.ack);
        } else if constexpr (std::is_same_v<T, PubRec>) {
          o.ack("PubRec", p.ack);
        } else if constexpr (std::is_same_v<T, PubRel>) {
          o.ack("PubRel", p.ack);
        } else if constexpr (std::is_same_v<T, PubComp>) {
          o.ack("PubComp", p.ack);
        } else if constexpr (std::is_same_v<T, Subscribe>) {
          o.raw("Subscribe { id: ").num(p.id).raw(", subscriptions: [");
          for (std::size_t i = 0; i < p.subscriptions.size(); ++i) {
            if (i > 0) o.raw(", ");
            o.subscription(p.subscriptions[i]);
          }
          o.raw("], properties: ").properties(p.properties).raw(" }");
        } else if constexpr (std::is_same_v<T, SubAck> || std::is_same_v<T, UnsubAck>) {
          o.raw(std::is_same_v<T, SubAck> ? "SubAck" : "UnsubAck");
          o.raw(" { id: ").num(p.id).raw(", codes: ").codes(p.codes);
          o.raw(", properties: ").properties(p.properties).raw(" }");
        } else if constexpr (std::is_same_v<T, Unsubscribe>) {
          o.raw("Unsubscribe { id: ").num(p.id).raw(", filters: [");
          for (std::size_t i = 0; i < p.filters.size(); ++i) {
            if (i > 0) o.raw(", ");
            o.str(p.filters[i]);
          }
          o.raw("], properties: ").properties(p.properties).raw(" }");
        } else if constexpr (std::is_same_v<T, PingReq>) {
          o.raw("PingReq");
        } else if constexpr (std::is_same_v<T, PingResp>) {
          o.raw("PingResp");
        } else {
          o.raw(std::is_same_v<T, Disconnect> ? "Disconnect" : "Auth");
          o.raw(" { code: ").num(p.code).raw(", properties: ").properties(p.properties).raw(" }");
        }
      },
      static_cast<const Packet::variant&>(packet));
  return std::move(o.text);
}

}  // namespace api_protocols::mqtt::packet
