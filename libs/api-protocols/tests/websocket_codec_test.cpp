/*
 * Checks the parts of the WebSocket client that work on plain strings: frame encoding and
 * decoding, handshake helpers and message compression. frame::decode answers with a decoded frame,
 * a request for more bytes or a failure with a close code, and each outcome has its own test.
 * Expected bytes are mostly written out, so a mistake shared by encoder and decoder still shows. A
 * Deflate object can carry its window from one message to the next, so messages have to be
 * inflated in the order they were compressed.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "api_protocols/websocket/deflate.hpp"
#include "api_protocols/websocket/frame.hpp"
#include "api_protocols/websocket/handshake.hpp"

namespace QUENLADE_FILE_ID {

using namespace api_protocols::websocket;
using frame::Frame;

// Appends byte by byte, so zero bytes stay in the string where a plain C literal would end at the
// first one.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string out;
  for (unsigned b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(WebSocketFrame, HeaderLengthGrowsAt126And65536Bytes) {
  struct Case {
    std::size_t size;
    std::size_t header;
    std::string length_bytes;
  };
  // 125 is the largest length that fits the second byte. There 126 announces two length bytes and
  // 127 eight, highest byte first, so 65536 ends in 01 00 00.
  const Case cases[] = {
      {0, 2, bytes({0x00})},
      {125, 2, bytes({0x7D})},
      {126, 4, bytes({0x7E, 0x00, 0x7E})},
      {65535, 4, bytes({0x7E, 0xFF, 0xFF})},
      {65536, 10, bytes({0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    Frame f;
    f.opcode = 2;
    f.payload.assign(c.size, 'x');
    const std::string wire = f.encode();
    EXPECT_EQ(wire.size(), c.header + c.size) << c.size;
    // Starts at byte 1, because byte 0 holds the final flag and the opcode.
    EXPECT_EQ(wire.substr(1, c.length_bytes.size()), c.length_bytes) << c.size;
    const auto decoded = frame::decode(wire, 1 << 20, true);
    ASSERT_TRUE(std::holds_alternative<frame::Decoded>(decoded)) << c.size;
    EXPECT_EQ(std::get<frame::Decoded>(decoded).frame, f);
    EXPECT_EQ(std::get<frame::Decoded>(decoded).consumed, wire.size());
  }
}

TEST(WebSocketFrame, MasksPayloadWithTheKeyAndUnmasksOnDecode) {
  Frame f;
  f.opcode = 1;
  f.masked = true;
  f.mask = {1, 2, 3, 4};
  f.payload = "Hi";
  const std::string wire = f.encode();
  // 0x81 is the final flag with opcode 1, and 0x82 the mask flag with length 2. Each payload byte
  // is XORed with its key byte: 'H' 0x48 ^ 1 = 0x49, 'i' 0x69 ^ 2 = 0x6B.
  EXPECT_EQ(wire, bytes({0x81, 0x82, 0x01, 0x02, 0x03, 0x04, 0x49, 0x6B}));
  // The bytes after the frame must be left alone: consumed is 2 header + 4 key + 2 payload = 8.
  // The last argument is false because a masked frame is refused when it comes from the server.
  const auto decoded = frame::decode(wire + "rest", 125, false);
  ASSERT_TRUE(std::holds_alternative<frame::Decoded>(decoded));
  EXPECT_EQ(std::get<frame::Decoded>(decoded).frame, f);
  EXPECT_EQ(std::get<frame::Decoded>(decoded).consumed, 8u);
}

TEST(WebSocketFrame, IncompleteBuffersNeedMore) {
  // Each buffer stops at a different point: before the length, inside the payload, inside the
  // two-byte length, inside the eight-byte length and inside the mask key.
  const std::string cases[] = {
      bytes({0x81}),
      bytes({0x81, 0x05, 'a', 'b', 'c'}),
      bytes({0x82, 0x7E, 0x01}),
      bytes({0x82, 0x7F, 0, 0, 0, 0}),
      bytes({0x81, 0x82, 0x01, 0x02}),
  };
  for (const std::string& c : cases) {
    EXPECT_TRUE(std::holds_alternative<frame::NeedMore>(frame::decode(c, 1 << 20, false)));
  }
}

TEST(WebSocketFrame, RefusesMalformedFramingWithItsCloseCode) {
  struct Case {
    std::string wire;
    bool from_server;
    frame::Failure failure;
  };
  const std::string control = "a control frame longer than 125 bytes or fragmented";
  // The first frame is a close without the final flag, the second a ping of 126 bytes. The last
  // length is 0x04000001, one byte over the limit of 64 MiB passed below. 1002 is the close code
  // for a protocol error, 1009 the one for a message that is too big.
  const Case cases[] = {
      {bytes({0x08, 0x00}), true, {1002, control}},
      {bytes({0x89, 0x7E, 0x00, 0x7E}), true, {1002, control}},
      {bytes({0x81, 0x81, 1, 2, 3, 4, 'x'}), true, {1002, "a masked frame from the server"}},
      {bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), true, {1002, "a length with the top bit set"}},
      // Sizes are judged from the header, before the payload arrives.
      {bytes({0x82, 0x7F, 0, 0, 0, 0, 0x04, 0, 0, 1}), true, {1009, "a frame larger than the limit"}},
  };
  for (const Case& c : cases) {
    const auto decoded = frame::decode(c.wire, 64u << 20, c.from_server);
    ASSERT_TRUE(std::holds_alternative<frame::Failure>(decoded)) << c.failure.reason;
    EXPECT_EQ(std::get<frame::Failure>(decoded), c.failure);
  }
}

TEST(WebSocketFrame, OpcodeNames) {
  EXPECT_EQ(frame::opcode_name(0), "continuation");
  EXPECT_EQ(frame::opcode_name(2), "binary");
  EXPECT_EQ(frame::opcode_name(3), "reserved");
  EXPECT_EQ(frame::opcode_name(10), "pong");
  EXPECT_EQ(frame::opcode_name(15), "reserved");
}

TEST(WebSocketHandshake, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, OfferedSubprotocolMatchesExactly) {
  const std::vector<std::string> offered{"chat", "mqtt"};
  EXPECT_TRUE(is_offered_subprotocol(offered, "mqtt"));
  EXPECT_FALSE(is_offered_subprotocol(offered, "MQTT"));
  EXPECT_FALSE(is_offered_subprotocol({}, "chat"));
}

TEST(PermessageDeflate, AgreedAnswers) {
  struct Case {
    std::string header;
    // The first flag is server_no_context_takeover, the second client_no_context_takeover. No
    // value means the answer is refused and error holds the text.
    std::optional<std::pair<bool, bool>> flags;
    std::string error;
  };
  const auto cannot = [](std::string quoted) {
    return "the server answered permessage-deflate with " + quoted +
           ", which this client cannot honour";
  };
  // A server window size is accepted, even quoted and with a plus sign, but leaves the flags
  // alone; 16 or no value is refused. A client window size is refused even at 15. A trailing
  // semicolon counts as an empty parameter.
  const Case cases[] = {
      {"permessage-deflate", std::pair{false, false}, ""},
      {" permessage-deflate ; server_no_context_takeover", std::pair{true, false}, ""},
      {"permessage-deflate; client_no_context_takeover; server_no_context_takeover",
       std::pair{true, true}, ""},
      {"permessage-deflate; server_max_window_bits=10", std::pair{false, false}, ""},
      {"permessage-deflate; server_max_window_bits=\"+8\"", std::pair{false, false}, ""},
      {"permessage-deflate; server_max_window_bits=16", std::nullopt,
       cannot("\"server_max_window_bits=16\"")},
      {"permessage-deflate; server_max_window_bits", std::nullopt,
       cannot("\"server_max_window_bits\"")},
      {"permessage-deflate; client_max_window_bits=15", std::nullopt,
       cannot("\"client_max_window_bits=15\"")},
      {"permessage-deflate; server_no_context_takeover=1", std::nullopt,
       cannot("\"server_no_context_takeover=1\"")},
      {"permessage-deflate;", std::nullopt, cannot("\"\"")},
      {"x-webkit-deflate-frame", std::nullopt,
       "the server chose an extension that was not offered: x-webkit-deflate-frame"},
  };
  for (const Case& c : cases) {
    const auto result = deflate::agreed(c.header);
    if (c.flags) {
      ASSERT_TRUE(result.has_value()) << c.header << ": " << result.error();
      EXPECT_EQ(*result, *c.flags) << c.header;
    } else {
      ASSERT_FALSE(result.has_value()) << c.header;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(PermessageDeflate, InflatesTheRfcHelloExamples) {
  // RFC 7692, section 7.2.3.1 and 7.2.3.2: one message, then the same text again sharing the
  // window of the first.
  deflate::Deflate state(false, false);
  const std::string hello = bytes({0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00});
  EXPECT_EQ(state.decompress(hello, 1024).value(), "Hello");
  // These few bytes refer back to the first "Hello", so they inflate only because state has
  // already seen that message.
  EXPECT_EQ(state.decompress(bytes({0xf2, 0x00, 0x11, 0x00, 0x00}), 1024).value(), "Hello");
  // A message with a final block ("BFINAL" set) also inflates.
  deflate::Deflate fresh(true, false);
  EXPECT_EQ(fresh.decompress(bytes({0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00}), 1024).value(),
            "Hello");
}

TEST(PermessageDeflate, EmptyMessageIsOneZeroByte) {
  deflate::Deflate state(false, false);
  // Flushing an empty message gives 00 00 00 ff ff. The last four bytes are cut from each message,
  // which leaves one zero byte.
  EXPECT_EQ(state.compress(""), std::string(1, '\0'));
  EXPECT_EQ(state.decompress(std::string(1, '\0'), 16).value(), "");
}

TEST(PermessageDeflate, RoundTripsWithAndWithoutContextTakeover) {
  for (bool no_takeover : {false, true}) {
    deflate::Deflate sender(no_takeover, no_takeover);
    deflate::Deflate receiver(no_takeover, no_takeover);
    const std::string text(5000, 'a');
    const std::string first = sender.compress(text + "Hello");
    const std::string second = sender.compress(text + "Hello");
    // With a kept window the second message can point back at the first and comes out different.
    // Without one, both start from nothing and match byte for byte.
    EXPECT_EQ(first == second, no_takeover) << no_takeover;
    // The explicit length is needed because the literal starts with zero bytes.
    EXPECT_FALSE(first.ends_with(std::string("\x00\x00\xff\xff", 4)));
    EXPECT_EQ(receiver.decompress(first, 1 << 20).value(), text + "Hello");
    EXPECT_EQ(receiver.decompress(second, 1 << 20).value(), text + "Hello");
  }
}

TEST(PermessageDeflate, LargeIncompressibleMessageRoundTrips) {
  std::string data;
  // A fixed seed gives the same data on each run. The unsigned arithmetic wraps at 2^32, and the
  // top byte is taken because the low bits of such a generator repeat quickly.
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  deflate::Deflate a(false, false), b(false, false);
  // The limit equals the size of the data, so it has to be inclusive.
  EXPECT_EQ(b.decompress(a.compress(data), data.size()).value(), data);
}

TEST(PermessageDeflate, RefusesInvalidDataAndMessagesPastTheLimit) {
  deflate::Deflate state(true, false);
  // The low bits of 0xff select block type 3, which DEFLATE reserves.
  EXPECT_EQ(state.decompress(bytes({0xff, 0xff, 0xff}), 1024).error(),
            "the message is not valid DEFLATE");
  deflate::Deflate sender(false, false);
  const std::string bomb = sender.compress(std::string(10u << 20, 'z'));
  EXPECT_LT(bomb.size(), 64u << 10);
  // 10 MiB of one letter packs into less than 64 KiB, so the limit has to apply to the output and
  // not to the received size. The same state is used after both errors, which shows that a refused
  // message does not spoil the next one.
  EXPECT_EQ(state.decompress(bomb, 1u << 20).error(), "the message inflates past the limit");
  // Exactly at the limit is still fine.
  EXPECT_EQ(state.decompress(sender.compress(std::string(1000, 'q')), 1000).value().size(), 1000u);
}

}  // namespace
