#pragma once
// The raw bytes of a send as they crossed the wire, kept for display when the send asks for it:
// every request written and every response byte read, one after another, each direction up to
// its limit. One capture lives for the whole send (all hops, attempts and challenge answers).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace api_engine::transport::tcp {

// One direction of the capture.
struct CaptureBuffer {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  // Some bytes did not fit under the limit.
  bool truncated = false;

  // Appends what fits under the limit; when not all of `more` fits, sets `truncated`.
  void append(std::span<const std::uint8_t> more);
  // Back to an earlier length (a request that is sent again on a new connection), with
  // `truncated` cleared.
  void cut_to(std::size_t length);
};

struct Capture {
  CaptureBuffer request;
  CaptureBuffer response;

  // Each direction limited to 65,536 bytes when `capture_wire` is set, to 0 when it is not.
  static Capture for_send(bool capture_wire);
};

}  // namespace api_engine::transport::tcp
