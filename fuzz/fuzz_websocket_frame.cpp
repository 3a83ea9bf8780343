// Feeds arbitrary bytes, as a server could send them, to the WebSocket frame decoder and
// inflates every compressed payload, and checks what must hold whatever the bytes:
// - the decoder needs more, fails with 1002 or 1009, or gives a frame that took no more bytes
//   than the buffer holds, whose payload is within the limit and which encodes back to the
//   bytes it was decoded from;
// - inflating stops at the limit, and a message that inflates round-trips through compress.
//
// Input: one byte of switches (from a server, no context takeover), then the frames.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "api_protocols/websocket/deflate.hpp"
#include "api_protocols/websocket/frame.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace frame = api_protocols::websocket::frame;
namespace deflate = api_protocols::websocket::deflate;

QUENLADE_FUZZ_TARGET(fuzz_websocket_frame)(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t switches = data[0];
  const bool from_server = (switches & 1) != 0;
  const bool no_takeover = (switches & 2) != 0;
  std::string_view buffer(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::size_t limit = 1 << 16;
  deflate::Deflate receiver(no_takeover, false);
  deflate::Deflate sender(false, no_takeover);
  deflate::Deflate checker(false, false);
  while (!buffer.empty()) {
    const auto result = frame::decode(buffer, limit, from_server);
    if (std::holds_alternative<frame::NeedMore>(result)) break;
    if (const auto* failure = std::get_if<frame::Failure>(&result)) {
      if (failure->code != 1002 && failure->code != 1009) std::abort();
      break;
    }
    const auto& decoded = std::get<frame::Decoded>(result);
    if (decoded.consumed == 0 || decoded.consumed > buffer.size()) std::abort();
    if (decoded.frame.payload.size() > limit) std::abort();
    if (from_server && decoded.frame.masked) std::abort();
    // Lengths are written in their shortest form, so only canonical input re-encodes exactly.
    const std::string again = decoded.frame.encode();
    if (again.size() > decoded.consumed) std::abort();
    if (again.size() == decoded.consumed && again != buffer.substr(0, decoded.consumed)) std::abort();
    const auto round = frame::decode(again, limit, false);
    if (!std::holds_alternative<frame::Decoded>(round) ||
        !(std::get<frame::Decoded>(round).frame == decoded.frame)) {
      std::abort();
    }
    if (decoded.frame.rsv1) {
      const auto inflated = receiver.decompress(decoded.frame.payload, limit);
      if (inflated) {
        if (inflated->size() > limit) std::abort();
        const auto back = checker.decompress(sender.compress(*inflated), limit);
        if (!back || *back != *inflated) std::abort();
      }
    }
    buffer.remove_prefix(decoded.consumed);
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
