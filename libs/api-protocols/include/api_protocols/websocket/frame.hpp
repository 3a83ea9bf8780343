#pragma once
// The WebSocket frame (RFC 6455, section 5) and its codec. Pure computation on byte buffers: the
// socket and the live sessions feed it what they read and write what it gives.
//
// The decoder checks only what framing itself needs (lengths, control-frame shape, masking
// direction and the size limit, from the header before the payload is waited for); reserved
// bits, reserved opcodes and fragmentation order are the socket's to judge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace api_protocols::websocket::frame {

struct Frame {
  // Unmasked application data: after decoding, and before encoding masks it.
  std::string payload;
  bool fin = true;
  bool rsv1 = false;  // a compressed message under permessage-deflate
  bool rsv2 = false;
  bool rsv3 = false;
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  std::uint8_t opcode = 1;  // low four bits only

  // The frame's bytes on the wire.
  std::string encode() const;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// "continuation", "text", "binary", "close", "ping", "pong" or "reserved".
std::string_view opcode_name(std::uint8_t opcode) noexcept;

// The buffer does not yet hold a whole frame; nothing was consumed.
struct NeedMore {
  friend bool operator==(const NeedMore&, const NeedMore&) = default;
};

struct Decoded {
  Frame frame;
  std::size_t consumed = 0;  // header, mask and payload bytes taken from the buffer's start
};

// Framing the peer got wrong: the close code to send before failing the connection, and why.
struct Failure {
  std::uint16_t code = 1002;
  std::string reason;
  friend bool operator==(const Failure&, const Failure&) = default;
};

using DecodeResult = std::variant<NeedMore, Decoded, Failure>;

// `limit` caps one frame's payload; `from_server` refuses masked frames.
DecodeResult decode(std::string_view buffer, std::uint64_t limit, bool from_server);

}  // namespace api_protocols::websocket::frame
