/*
 * Undoes chunked framing for an event stream that arrives in arbitrary slices, and words the
 * errors the SSE code reports. decode() moves from size line to data to the line end after the
 * data and back, keeping its place and any partial size line in members, so calls must pass the
 * bytes in arrival order. A zero size or a bad size line is final: later calls repeat that
 * outcome.
 */
#include "api_protocols/sse/body.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api_core/text.hpp"

namespace api_protocols::sse {
namespace {

// One or more hex digits after an optional "+", fitting 64 bits.
std::optional<std::uint64_t> chunk_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // The test comes before the shift, while four more bits still fit: sixteen f digits pass, a
    // seventeenth is refused, and leading zeros cost nothing.
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case Kind::unreachable: return fmt::format("couldn't reach the server: {}", detail);
    case Kind::not_a_stream: return fmt::format("the server did not open an event stream: {}", detail);
    case Kind::no_content: return "the server answered 204 No Content, which ends the event stream";
    case Kind::reopen: return fmt::format("the stream could not be reopened: {}", detail);
    case Kind::framing: return fmt::format("the event stream is not framed as it claims: {}", detail);
  }
  return detail;
}

Body::Result Body::decode(std::string_view bytes) {
  // Without chunked framing the body has no end marker, so this path never yields End.
  if (!chunked_) return std::string(bytes);
  if (failed_) return *failed_;
  if (state_ == State::finished) return End{};
  std::string out;
  while (!bytes.empty()) {
    if (state_ == State::data) {
      // With 10 bytes remaining and 4 given, 4 are taken and 6 stay due for the next call.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
      out.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::after_data;
      continue;
    }
    const auto lf = bytes.find('\n');
    if (state_ == State::after_data) {
      // Its content is ignored, so none of it is kept.
      if (lf == std::string_view::npos) break;
      bytes.remove_prefix(lf + 1);
      state_ = State::size_line;
      continue;
    }
    // A size line may be split over calls: "1" and then "a" with its line end gives "1a", 26
    // bytes.
    line_.append(bytes.substr(0, lf));
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
    const std::string text = api_core::text::decode_lossy(line_);
    line_.clear();
    const std::string_view size_text =
        api_core::text::trim_white_space(std::string_view(text).substr(0, text.find(';')));
    const auto size = chunk_size(size_text);
    if (!size) {
      failed_ = Error::framing(
          fmt::format("a chunk size {} was not hexadecimal", api_core::text::quoted(size_text)));
      // Events complete before the bad size line still count; the next call reports it.
      if (out.empty()) return *failed_;
      return out;
    }
    // Data decoded ahead of the zero chunk is returned first, and End follows on the next call.
    if (*size == 0) {
      state_ = State::finished;
      if (out.empty()) return End{};
      return out;
    }
    remaining_ = *size;
    state_ = State::data;
  }
  return out;
}

}  // namespace api_protocols::sse
