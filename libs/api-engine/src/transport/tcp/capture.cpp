/*
 * Keeps a bounded copy of an exchange's bytes: `for_send` gives the request and response buffers
 * one limit, and `append` fills a buffer up to it and flags what was dropped.
 */
#include "api_engine/transport/tcp/capture.hpp"

#include <algorithm>

#include "api_core/http/response.hpp"

namespace api_engine::transport::tcp {

void CaptureBuffer::append(std::span<const std::uint8_t> more) {
  const std::size_t room = bytes.size() < limit ? limit - bytes.size() : 0;
  // With a limit of 10, 8 bytes held and 5 arriving, 2 are kept.
  const std::size_t take = std::min(room, more.size());
  bytes.insert(bytes.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(take));
  if (take < more.size()) truncated = true;
}

void CaptureBuffer::cut_to(std::size_t length) {
  if (length < bytes.size()) bytes.resize(length);
  truncated = false;
}

Capture Capture::for_send(bool capture_wire) {
  const std::size_t limit = capture_wire ? api_core::http::message::WireCapture::kLimit : 0;
  Capture capture;
  capture.request.limit = limit;
  capture.response.limit = limit;
  return capture;
}

}  // namespace api_engine::transport::tcp
