/*
 * Translates between WebSocket frames and their bytes, keeping no state between calls. Encoding
 * writes the shortest length form and applies the mask if one is set. Decoding looks at the front
 * of a buffer and answers with a frame and its size, a request for more bytes, or a failure with
 * the close code to send.
 */
#include "api_protocols/websocket/frame.hpp"

namespace api_protocols::websocket::frame {

std::string Frame::encode() const {
  std::string out;
  const std::uint64_t length = payload.size();
  // The longest header takes 14 bytes: two fixed, eight of length and four of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | (rsv2 ? 0x20 : 0) |
                                  (rsv3 ? 0x10 : 0) | (opcode & 0x0F)));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // Lengths up to 125 fit in the second byte; 126 and 127 announce two or eight more bytes, high
  // byte first. A length of 300 is written as 126, 01, 2C.
  if (length <= 125) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
  }
  if (!masked) {
    out += payload;
    return out;
  }
  for (std::uint8_t b : mask) out.push_back(static_cast<char>(b));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return out;
}

std::string_view opcode_name(std::uint8_t opcode) noexcept {
  switch (opcode) {
    case 0: return "continuation";
    case 1: return "text";
    case 2: return "binary";
    case 8: return "close";
    case 9: return "ping";
    case 10: return "pong";
    default: return "reserved";
  }
}

// NeedMore takes nothing from the buffer: the caller adds bytes and calls again from the same
// start.
DecodeResult decode(std::string_view buffer, std::uint64_t limit, bool from_server) {
  if (buffer.size() < 2) return NeedMore{};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
  const std::uint8_t first = byte(0);
  const std::uint8_t second = byte(1);
  const std::uint8_t opcode = first & 0x0F;
  const bool fin = (first & 0x80) != 0;
  const bool masked = (second & 0x80) != 0;
  std::uint64_t length = second & 0x7F;
  std::size_t at = 2;
  if (length == 126) {
    if (buffer.size() < 4) return NeedMore{};
    length = (std::uint64_t{byte(2)} << 8) | byte(3);
    at = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return NeedMore{};
    if ((byte(2) & 0x80) != 0) return Failure{1002, "a length with the top bit set"};
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    at = 10;
  }
  // The header alone decides this and the limit below, so a bad or oversized frame is refused
  // without waiting for its payload.
  if (opcode >= 8 && (!fin || length > 125)) {
    return Failure{1002, "a control frame longer than 125 bytes or fragmented"};
  }
  if (length > limit) return Failure{1009, "a frame larger than the limit"};
  Frame frame;
  frame.fin = fin;
  frame.rsv1 = (first & 0x40) != 0;
  frame.rsv2 = (first & 0x20) != 0;
  frame.rsv3 = (first & 0x10) != 0;
  frame.masked = masked;
  frame.opcode = opcode;
  if (masked) {
    if (from_server) return Failure{1002, "a masked frame from the server"};
    if (buffer.size() < at + 4) return NeedMore{};
    for (std::size_t i = 0; i < 4; ++i) frame.mask[i] = byte(at + i);
    at += 4;
  }
  // The checks above ensure that at is within the buffer, so the subtraction cannot wrap, whereas
  // adding a large length to at could.
  if (buffer.size() - at < length) return NeedMore{};
  frame.payload.assign(buffer.substr(at, static_cast<std::size_t>(length)));
  if (masked) {
    // Applying the same mask again restores the plain bytes.
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] =
          static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ frame.mask[i % 4]);
    }
  }
  return Decoded{std::move(frame), at + static_cast<std::size_t>(length)};
}

}  // namespace api_protocols::websocket::frame
