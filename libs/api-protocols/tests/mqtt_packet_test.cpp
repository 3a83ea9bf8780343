/*
 * Checks the MQTT packet codec by value and by exact bytes, then the text forms built from
 * packets. Packets go through encode() and back through decode(), which answers with Decoded,
 * Incomplete or an error string, so tests ask which alternative is held before reading it.
 * Hand-written byte strings pin the wire format and the failure texts separately, since a round
 * trip alone would miss a mistake made the same way in both directions. The last tests feed
 * packets to record() and read the resulting transcript entries, where secrets must be replaced.
 * Tests share no state; they build their input through the small helpers at the top.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "api_protocols/mqtt/packet.hpp"
#include "api_protocols/mqtt/record.hpp"

namespace QUENLADE_FILE_ID {

using namespace api_protocols::mqtt::packet;

// Builds wire input one byte per number. push_back keeps zero bytes, which a string made from a C
// literal would cut at, and character literals such as 'M' mix freely with numbers.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string out;
  for (unsigned b : list) out.push_back(static_cast<char>(b));
  return out;
}
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Mixes value shapes on purpose: a string, a pair, and a variable byte integer of 300, which needs
// two bytes (0xAC 0x02). Number 38 is there twice with different values, so the round trip also
// proves that user properties may repeat and keep their order.
Properties some_properties() {
  return Properties{{{31, Str{"why"}}, {38, Pair{"k", "v"}}, {38, Pair{"k", "w"}}, {11, Varint{300}}}};
}

// Supplies the round-trip test with packets whose fields survive encoding. With v5 false, anything
// 3.1.1 has no room for stays at its default (empty properties, zero reason codes, false
// subscription flags); otherwise the decoded packet would differ from the one sent. A new packet
// type has to be added here to be covered.
std::vector<Packet> every_packet(bool v5) {
  const Properties props = v5 ? some_properties() : Properties{};
  Connect connect;
  connect.version = v5 ? Version::V5 : Version::V311;
  connect.client_id = "client";
  // The default is true, so false shows that the flag is really carried on the wire.
  connect.clean_start = false;
  connect.keep_alive = 30;
  connect.username = "user";
  connect.password = raw("pa:ss");
  // The will has its own qos, retain flag and properties, apart from those of the CONNECT around
  // it.
  connect.will = Will{"last/words", raw("bye"), 1, true,
                      v5 ? Properties{{{24, U32{5}}}} : Properties{}};
  if (v5) connect.properties = Properties{{{17, U32{3600}}, {21, Str{"SCRAM"}}, {22, Bin{raw("x")}}}};
  // Keeps the defaults except for the version, so the absence of username, password and will is
  // round-tripped too.
  Connect bare;
  bare.version = connect.version;
  // Sets dup, qos 2 and retain together, filling all the flag bits of the first byte; a qos above
  // 0 also requires the packet identifier, 7 here.
  Publish publish{true, 2, true, "a/b", 7, raw("hello"), props};
  // The opposite extreme: no flags, no identifier, an empty topic and an empty payload. In 5.0 it
  // carries property 35, the topic alias that can stand in for the topic name.
  Publish qos0{false, 0, false, "", std::nullopt, {}, v5 ? Properties{{{35, U16{3}}}} : Properties{}};
  // The acknowledgements vary in which tail parts they have: PubAck has a code without properties,
  // PubRec has properties after a zero code, and PubRel has neither. An encoder may shorten these
  // forms, but decoding must give back the same fields. UnsubAck has no codes for 3.1.1, whose
  // UNSUBACK carries just the identifier.
  std::vector<Packet> packets = {
      connect,
      bare,
      ConnAck{true, v5 ? std::uint8_t{0x87} : std::uint8_t{5}, props},
      publish,
      qos0,
      PubAck{Ack{1, v5 ? std::uint8_t{0x10} : std::uint8_t{0}, {}}},
      PubRec{Ack{2, 0, props}},
      PubRel{Ack{3, 0, {}}},
      PubComp{Ack{4, v5 ? std::uint8_t{0x92} : std::uint8_t{0}, props}},
      Subscribe{9, {Subscription{"a/#", 1, v5, v5, v5 ? std::uint8_t{2} : std::uint8_t{0}},
                    Subscription{"+/x", 2, false, false, 0}},
                props},
      SubAck{9, {0, 1, 0x80}, props},
      Unsubscribe{10, {"a/#", "b"}, props},
      UnsubAck{10, v5 ? std::vector<std::uint8_t>{0, 0x11} : std::vector<std::uint8_t>{}, props},
      PingReq{},
      PingResp{},
      Disconnect{v5 ? std::uint8_t{0x04} : std::uint8_t{0}, props},
  };
  // AUTH exists only in MQTT 5; encode() returns an error for it when v5 is false, which would
  // fail the round trip.
  if (v5) packets.push_back(Auth{0x18, Properties{{{21, Str{"SCRAM"}}, {22, Bin{raw("\x01\x02")}}}}});
  return packets;
}

TEST(MqttPacket, EveryPacketTypeRoundTripsInBothVersions) {
  for (bool v5 : {false, true}) {
    for (const Packet& packet : every_packet(v5)) {
      const auto wire = encode(packet, v5);
      ASSERT_TRUE(wire.has_value()) << packet.name() << ": " << wire.error();
      // The extra bytes stand for the start of whatever follows in a stream. decode() has to stop
      // at the packet's own end and not take them into the payload.
      const std::string buffer = text(*wire) + "tail";
      const auto decoded = decode(buffer, v5, 1 << 20);
      ASSERT_TRUE(std::holds_alternative<Decoded>(decoded))
          << packet.name() << " v5=" << v5 << ": "
          << (std::holds_alternative<std::string>(decoded) ? std::get<std::string>(decoded) : "");
      // Compares whole packets, so a field added to a packet type is covered once its equality
      // includes it.
      EXPECT_EQ(std::get<Decoded>(decoded).packet, packet) << notation(packet);
      // The reported length leaves out "tail"; a caller can use it to find where the next packet
      // begins.
      EXPECT_EQ(std::get<Decoded>(decoded).length, wire->size());
      // Every shorter prefix is incomplete, never a failure.
      for (std::size_t n : {std::size_t{0}, std::size_t{1}, wire->size() - 1}) {
        // Tries no bytes, the type byte alone, and one byte short of the full packet. For a
        // two-byte packet such as PINGREQ the last two are the same prefix.
        EXPECT_TRUE(std::holds_alternative<Incomplete>(decode(buffer.substr(0, n), v5, 1 << 20)))
            << packet.name() << " " << n;
      }
    }
  }
}

// Pins exact bytes where the format leaves a choice or drops a field, which a round trip can't
// show.
TEST(MqttPacket, EncodesTheFixedForms) {
  struct Case {
    Packet packet;
    bool v5;
    std::string wire;
  };
  // A zero code without properties is left out, giving E0 00 or a two-byte PUBACK body. A nonzero
  // code without properties differs by type: DISCONNECT adds an empty property length (04 00),
  // PUBACK stops after the code. The qos 0 PUBLISH drops its identifier 9. For SUBSCRIBE, 3.1.1
  // writes only the qos, 0x01, while 5.0 packs qos 1, no-local 0x04, retain-as-published 0x08 and
  // handling 3 shifted left by four, 0x30, into 0x3D.
  const Case cases[] = {
      {Disconnect{0, {}}, true, bytes({0xE0, 0x00})},
      {Disconnect{0x04, {}}, true, bytes({0xE0, 0x02, 0x04, 0x00})},
      {PubAck{Ack{1, 0x10, {}}}, true, bytes({0x40, 0x03, 0x00, 0x01, 0x10})},
      {PubAck{Ack{1, 0, {}}}, true, bytes({0x40, 0x02, 0x00, 0x01})},
      {PubRel{Ack{5, 0, {}}}, false, bytes({0x62, 0x02, 0x00, 0x05})},
      {PingReq{}, false, bytes({0xC0, 0x00})},
      {ConnAck{false, 0, {}}, true, bytes({0x20, 0x03, 0x00, 0x00, 0x00})},
      {Publish{false, 0, false, "t", 9, raw("x"), {}}, false, bytes({0x30, 0x04, 0, 1, 't', 'x'})},
      {Subscribe{1, {Subscription{"t", 1, true, true, 3}}, {}}, false,
       bytes({0x82, 0x06, 0, 1, 0, 1, 't', 0x01})},
      {Subscribe{1, {Subscription{"t", 1, true, true, 3}}, {}}, true,
       bytes({0x82, 0x07, 0, 1, 0, 0, 1, 't', 0x3D})},
  };
  for (const Case& c : cases) {
    const auto wire = encode(c.packet, c.v5);
    // Stops before the dereference below, which is undefined on an expected that holds an error.
    ASSERT_TRUE(wire.has_value()) << wire.error();
    EXPECT_EQ(text(*wire), c.wire) << notation(c.packet);
  }
  // The remaining length 0x0D is 13: six bytes of protocol name with its length, one of level, one
  // of flags, two of keep-alive and three of client id. The flags are 0x02 because clean_start is
  // left at true.
  Connect connect;
  connect.version = Version::V311;
  connect.client_id = "c";
  connect.keep_alive = 60;
  EXPECT_EQ(text(encode(connect, false).value()),
            bytes({0x10, 0x0D, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 60, 0, 1, 'c'}));
}

// Checks the exact error texts encode() gives in place of bytes, plus the largest length that
// still passes.
TEST(MqttPacket, EncodeRefusesWhatCannotBeSent) {
  struct Case {
    Packet packet;
    bool v5;
    std::string error;
  };
  // A length prefix is two bytes, so 65535 is the longest field and 65536 the first that fails.
  // Both sides of the boundary are built here.
  Connect long_id;
  long_id.client_id.assign(65536, 'a');
  Connect ok_id;
  ok_id.client_id.assign(65535, 'a');
  Connect bad_will;
  bad_will.will = Will{"t", {}, 3, false, {}};
  // Property errors depend on both number and type: 4 is unknown, while 3 and 38 are known but
  // given the wrong kind of value. In the last case the payload alone equals the largest remaining
  // length, 268435455; two bytes of topic length and one of topic bring it to 268435458. That case
  // allocates about 256 MiB.
  const Case cases[] = {
      {long_id, false, "65536 bytes do not fit a length-prefixed field"},
      {bad_will, false, "qos 3 does not exist; it is 0, 1 or 2"},
      {Publish{false, 3, false, "t", 1, {}, {}}, false, "qos 3 does not exist; it is 0, 1 or 2"},
      {Publish{false, 0, false, "a/+/b", {}, {}, {}}, false,
       "a/+/b is a filter; a message is published to a topic without wildcards"},
      {Publish{false, 0, false, "a/#", {}, {}, {}}, true,
       "a/# is a filter; a message is published to a topic without wildcards"},
      {Publish{false, 1, false, "t", std::nullopt, {}, {}}, false,
       "a qos 1 or 2 message needs a packet identifier"},
      {Subscribe{1, {}, {}}, false, "a subscription needs at least one filter"},
      {Subscribe{1, {Subscription{"t", 4, false, false, 0}}, {}}, true,
       "qos 4 does not exist; it is 0, 1 or 2"},
      {Auth{0, {}}, false, "AUTH is an MQTT 5 packet"},
      {Disconnect{1, Properties{{{4, Byte{1}}}}}, true, "0x04 is not a property"},
      {Disconnect{1, Properties{{{3, Byte{1}}}}}, true, "content type does not take Byte(1)"},
      {Disconnect{1, Properties{{{38, Str{"x"}}}}}, true, "user property does not take Str(\"x\")"},
      {Publish{false, 0, false, "t", {}, Bytes(268435455, 0), {}}, false,
       "a 268435458 byte packet is past MQTT's limit"},
  };
  for (const Case& c : cases) {
    const auto wire = encode(c.packet, c.v5);
    ASSERT_FALSE(wire.has_value()) << c.error;
    EXPECT_EQ(wire.error(), c.error);
  }
  EXPECT_TRUE(encode(ok_id, false).has_value());
}

// Pins the decoder's messages word for word. A case normally has one defect, because the decoder
// reports a single error and a second defect could hide the intended one.
TEST(MqttPacket, DecodeFailureTexts) {
  struct Case {
    std::string wire;
    bool v5;
    std::string error;
  };
  // The length bytes FF 7F give 127 + 127 * 128 = 16383, and with three header bytes the packet is
  // 16386. Connect flags 0x1C hold the will flag and qos 3; the first byte 0x36 likewise holds qos
  // 3 for a PUBLISH. Property number 80 02 decodes to 256, printed as 0x100. In the case with
  // property 19, the stated property length is 2 but the number and its two-byte value need 3, so
  // the value crosses the end although the packet has the byte.
  const Case cases[] = {
      {bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF}), false, "the remaining length is longer than four bytes"},
      {bytes({0x30, 0xFF, 0x7F}), false, "a 16386 byte packet is larger than the 1024 byte limit"},
      {bytes({0x60, 0x02, 0, 1}), false, "packet type 6 has flags 0000, not 0010"},
      {bytes({0x21, 0x02, 0, 0}), false, "packet type 2 has flags 0001, not 0000"},
      {bytes({0x00, 0x00}), true, "0 is not a packet type"},
      {bytes({0xF0, 0x00}), false, "15 is not a packet type"},
      {bytes({0x10, 0x06, 0, 4, 'M', 'Q', 'T', 'X'}), false, "the protocol name is not MQTT"},
      {bytes({0x10, 0x07, 0, 4, 'M', 'Q', 'T', 'T', 3}), false, "protocol level 3 is not 3.1.1 or 5.0"},
      {bytes({0x10, 0x0A, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x01, 0, 0}), false,
       "the reserved connect flag is set"},
      {bytes({0x10, 0x10, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0}), false,
       "qos 3 does not exist; it is 0, 1 or 2"},
      {bytes({0x20, 0x02, 0x02, 0x00}), false, "CONNACK sets reserved acknowledge flags"},
      {bytes({0x36, 0x05, 0, 1, 't', 0, 1}), false, "a PUBLISH has qos 3"},
      {bytes({0x32, 0x05, 0, 1, 't', 0, 0}), false, "a PUBLISH has packet identifier 0"},
      {bytes({0xE0, 0x01, 0x00}), false, "DISCONNECT has 1 bytes left over"},
      {bytes({0xD0, 0x01, 0x00}), true, "PINGRESP has 1 bytes left over"},
      {bytes({0x40, 0x01, 0x00}), false, "the packet ends early"},
      {bytes({0x30, 0x03, 0, 1, 0xFF}), false, "a string is not UTF-8"},
      {bytes({0x30, 0x03, 0, 1, 0x00}), false, "a string contains U+0000, which MQTT forbids"},
      {bytes({0x82, 0x06, 0, 1, 0, 1, 't', 0x03}), false, "qos 3 does not exist; it is 0, 1 or 2"},
      {bytes({0xE0, 0x03, 0x00, 0x05, 0x01}), true, "the properties run past the packet"},
      {bytes({0xE0, 0x04, 0x00, 0x02, 0x80, 0x02}), true, "0x100 is not a property"},
      {bytes({0xE0, 0x03, 0x00, 0x01, 0x04}), true, "0x04 is not a property"},
      {bytes({0xE0, 0x0A, 0x00, 0x08, 3, 0, 1, 'a', 3, 0, 1, 'b'}), true, "content type appears twice"},
      {bytes({0xE0, 0x05, 0x00, 0x02, 19, 0, 1}), true, "a property runs past the property length"},
      {bytes({0xE0, 0x07, 0x00, 0x05, 11, 0xFF, 0xFF, 0xFF, 0xFF}), true,
       "a variable byte integer is longer than four bytes"},
  };
  for (const Case& c : cases) {
    // The limit of 1024 matters to the 16386-byte case; the other inputs are far below it.
    const auto decoded = decode(c.wire, c.v5, 1024);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.error;
    EXPECT_EQ(std::get<std::string>(decoded), c.error);
  }
}

TEST(MqttPacket, DecodeEdgeCases) {
  // Two continuation bytes may still be followed by a final one, so this is incomplete. Only after
  // four of them is the length known to be wrong.
  EXPECT_TRUE(std::holds_alternative<Incomplete>(decode(bytes({0x30, 0xFF, 0xFF}), false, 1024)));
  // The limit is judged from the header alone.
  EXPECT_TRUE(std::holds_alternative<std::string>(decode(bytes({0x30, 0xFF, 0x7F}), false, 100)));
  // PINGRESP's flags are not checked.
  EXPECT_TRUE(std::holds_alternative<Decoded>(decode(bytes({0xDF, 0x00}), false, 1024)));
  // A 5.0 PUBACK with bodies of 2, 3 and 5 bytes.
  EXPECT_EQ(std::get<Decoded>(decode(bytes({0x40, 2, 0, 1}), true, 64)).packet,
            Packet(PubAck{Ack{1, 0, {}}}));
  // A body of three bytes ends after the code, and the missing property length reads as no
  // properties.
  EXPECT_EQ(std::get<Decoded>(decode(bytes({0x40, 3, 0, 1, 0x10}), true, 64)).packet,
            Packet(PubAck{Ack{1, 0x10, {}}}));
  // The remaining length 7 covers identifier 1, code 0x10, a property length of 3, and property 35
  // with the two-byte value 4.
  EXPECT_EQ(std::get<Decoded>(decode(bytes({0x40, 7, 0, 1, 0x10, 3, 35, 0, 4}), true, 64)).packet,
            Packet(PubAck{Ack{1, 0x10, Properties{{{35, U16{4}}}}}}));
  // A level-5 CONNECT is read with properties whatever the caller speaks.
  Connect five;
  five.version = Version::V5;
  five.client_id = "c";
  five.properties = Properties{{{17, U32{9}}}};
  const Bytes wire = encode(five, true).value();
  // The caller passes false for v5, yet the property must come back: the level byte inside the
  // CONNECT decides how it is read.
  EXPECT_EQ(std::get<Decoded>(decode(text(wire), false, 1024)).packet, Packet(five));
}

// number() widens the integer kinds to one type and gives nullopt both for a property that is
// absent (36) and for one that holds no number (31). The same CONNACK code is looked up
// differently by version, and unknown codes get a fallback text.
TEST(MqttPacket, PropertyNumbersAndReasonTexts) {
  const Properties p{{{19, U16{45}}, {31, Str{"x"}}, {2, U32{70000}}}};
  EXPECT_EQ(p.number(19), 45u);
  EXPECT_EQ(p.number(2), 70000u);
  EXPECT_EQ(p.number(31), std::nullopt);
  EXPECT_EQ(p.number(36), std::nullopt);
  EXPECT_EQ(connack_reason(false, 0), "accepted");
  EXPECT_EQ(connack_reason(false, 4), "bad user name or password");
  EXPECT_EQ(connack_reason(false, 6), "unknown return code");
  EXPECT_EQ(connack_reason(true, 0x87), "not authorized");
  EXPECT_EQ(reason_name(3), "unknown reason");
  EXPECT_EQ(reason_name(0xA2), "wildcard subscriptions not supported");
}

// Pins the printed form, since transcripts show it. Packets made of an inner struct print that
// struct in parentheses, PubAck(Ack { ... }), while others print their fields directly.
TEST(MqttPacket, RecordNotation) {
  EXPECT_EQ(notation(Packet(PubAck{Ack{3, 0, {}}})),
            "PubAck(Ack { id: 3, code: 0, properties: Properties([]) })");
  EXPECT_EQ(notation(Packet(ConnAck{false, 0, {}})),
            "ConnAck { session_present: false, code: 0, properties: Properties([]) }");
  EXPECT_EQ(notation(Packet(PingReq{})), "PingReq");
  EXPECT_EQ(notation(Packet(Disconnect{0, Properties{{{1, Byte{0}}, {38, Pair{"k", "v"}}}}})),
            "Disconnect { code: 0, properties: Properties([(1, Byte(0)), (38, Pair(\"k\", \"v\"))]) }");
  // Quotes and line breaks in strings are escaped, a present optional is wrapped in Some, and
  // payload bytes print as decimal numbers: "hi" becomes [104, 105].
  EXPECT_EQ(notation(Packet(Publish{false, 1, true, "a\"b\n", 2, raw("hi"), {}})),
            "Publish(Publish { dup: false, qos: 1, retain: true, topic: \"a\\\"b\\n\", id: Some(2), "
            "payload: [104, 105], properties: Properties([]) })");
  EXPECT_EQ(notation(Packet(Subscribe{1, {Subscription{"t", 1, false, true, 2}}, {}})),
            "Subscribe { id: 1, subscriptions: [Subscription { filter: \"t\", qos: 1, no_local: "
            "false, retain_as_published: true, retain_handling: 2 }], properties: Properties([]) }");
  EXPECT_EQ(notation(Packet(UnsubAck{4, {}, {}})),
            "UnsubAck { id: 4, codes: [], properties: Properties([]) }");
  // Username and password stay unset, so they print as None, and clean_start shows its default of
  // true.
  Connect c;
  c.version = Version::V5;
  c.client_id = "id";
  c.keep_alive = 10;
  c.will = Will{"w", raw("x"), 1, false, {}};
  EXPECT_EQ(notation(c),
            "Connect { version: V5, client_id: \"id\", clean_start: true, keep_alive: 10, username: "
            "None, password: None, will: Some(Will { topic: \"w\", payload: [120], qos: 1, retain: "
            "false, properties: Properties([]) }), properties: Properties([]) }");
  EXPECT_EQ(notation(Value{Bin{raw("\x01")}}), "Bin([1])");
}

using api_core::protocol::Direction;
using api_core::protocol::Message;
using api_core::protocol::Payload;

// Starts a transcript without entries, so the tests can address what they record by index from 0.
api_core::protocol::Transcript fresh() {
  return api_core::protocol::Transcript::create(api_core::protocol::WireProtocol::mqtt, "mqtt://h",
                                                api_core::time::OffsetDateTime::now_utc());
}

// Follows the two places that carry credentials: the CONNECT password and property 22, the
// authentication data, in both CONNECT and AUTH.
TEST(MqttRecord, HidesPasswordAndAuthenticationData) {
  Connect c;
  c.version = Version::V5;
  c.client_id = "id";
  c.username = "alice";
  c.password = raw("s3cret");
  c.properties = Properties{{{21, Str{"SCRAM"}}, {22, Bin{raw("s3cret-data")}}}};
  auto t = fresh();
  api_protocols::mqtt::record(t, Direction::sent, c);
  api_protocols::mqtt::record(t, Direction::received,
                              Auth{0x18, Properties{{{22, Bin{raw("s3cret-data")}}}}});
  ASSERT_EQ(t.entries.size(), 2u);
  const auto& connect = std::get<Message>(t.entries[0]);
  EXPECT_EQ(connect.kind, "CONNECT");
  const std::string shown = connect.payload.printable().value();
  EXPECT_TRUE(shown.starts_with("Connect { version: V5")) << shown;
  // The user name stays readable. A password that was set is still shown as Some, so a reader can
  // tell that one was sent.
  EXPECT_NE(shown.find("username: Some(\"alice\"), password: Some(\"[redacted]\")"), std::string::npos);
  // The hidden value changes kind, from Bin to Str, because the marker is text.
  EXPECT_NE(shown.find("(22, Str(\"[redacted]\"))"), std::string::npos) << shown;
  // One search covers both secrets, as "s3cret" is also the start of "s3cret-data". It would not
  // notice bytes printed as numbers; the checks above settle that by pinning the replaced form.
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  const auto& auth = std::get<Message>(t.entries[1]);
  EXPECT_EQ(auth.kind, "AUTH");
  EXPECT_EQ(auth.payload.printable().value(),
            "Auth { code: 24, properties: Properties([(22, Str(\"[redacted]\"))]) }");
  // The packet as sent keeps its password.
  EXPECT_EQ(c.password, raw("s3cret"));

  // A CONNECT without a password must say None, not show the marker, or the transcript would claim
  // a password that was never there.
  Connect none;
  // Adding an entry may move the earlier ones, so the references taken above are not used after
  // this call.
  api_protocols::mqtt::record(t, Direction::sent, none);
  EXPECT_NE(std::get<Message>(t.entries[2]).payload.printable()->find("password: None"),
            std::string::npos);
}

// PUBLISH is recorded by its payload with the details in meta; other packets, such as PINGREQ
// here, are recorded by their notation with empty meta.
TEST(MqttRecord, PublishPayloadAndMeta) {
  auto t = fresh();
  api_protocols::mqtt::record(t, Direction::received, Publish{false, 1, true, "a/b", 1, raw("hello"), {}});
  api_protocols::mqtt::record(t, Direction::received, Publish{false, 0, false, "", {}, Bytes{0xFF, 0xFE}, {}});
  api_protocols::mqtt::record(t, Direction::sent, PingReq{});
  const auto& text_entry = std::get<Message>(t.entries[0]);
  EXPECT_EQ(text_entry.kind, "PUBLISH");
  EXPECT_EQ(text_entry.payload, Payload::text("hello"));
  // The whole map is compared, so a further key, such as the packet identifier, would fail this
  // check.
  EXPECT_EQ(text_entry.meta, (std::map<std::string, std::string>{
                                 {"qos", "1"}, {"retain", "true"}, {"topic", "a/b"}}));
  const auto& binary_entry = std::get<Message>(t.entries[1]);
  // FF FE is not valid UTF-8, so the payload is kept as binary instead of text.
  EXPECT_EQ(binary_entry.payload, Payload::binary({0xFF, 0xFE}));
  // An empty topic still gets its key; at() throws if it is missing.
  EXPECT_EQ(binary_entry.meta.at("topic"), "");
  const auto& ping = std::get<Message>(t.entries[2]);
  EXPECT_EQ(ping.kind, "PINGREQ");
  EXPECT_EQ(ping.payload, Payload::text("PingReq"));
  EXPECT_TRUE(ping.meta.empty());
  EXPECT_EQ(ping.direction, Direction::sent);
}

}  // namespace
