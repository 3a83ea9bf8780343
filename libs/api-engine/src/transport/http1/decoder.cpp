#include "api_engine/transport/http1/decoder.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_engine::transport::http1 {
namespace {

api_core::error::Error failure(std::string detail) {
  return api_core::error::Transport{std::move(detail)};
}

using api_core::text::as_chars;

// Where `needle` starts in `bytes` at or after `from`; npos when it does not.
std::size_t find(std::span<const std::uint8_t> bytes, std::string_view needle, std::size_t from) {
  return as_chars(bytes).find(needle, from);
}

// A hexadecimal chunk size after an optional "+"; none for anything else, or when it does not
// fit in 64 bits.
std::optional<std::uint64_t> chunk_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const bool hex = std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An HTTP/1.1 connection stays open unless the response says close; an HTTP/1.0 one only when
// it asks to be kept.
bool reusable(const Head& head) {
  return !connection_has(head.headers, "close") &&
         (!head.http10 || connection_has(head.headers, "keep-alive"));
}

}  // namespace

ResponseDecoder::ResponseDecoder(std::string method, spool::Sink sink)
    : method_(std::move(method)), sink_(std::move(sink)) {}

std::span<const std::uint8_t> ResponseDecoder::pending() const {
  return std::span<const std::uint8_t>(buffer_).subspan(start_);
}

void ResponseDecoder::consume(std::size_t n) {
  start_ += n;
  scanned_ = 0;
}

void ResponseDecoder::append(std::span<const std::uint8_t> bytes) {
  // Drop the consumed prefix once it is at least half the buffer, so each byte moves at most a
  // bounded number of times.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

bool ResponseDecoder::accept_head(Head head) {
  // Interim answers (100 Continue, 103 Early Hints) precede the real one; 101 is final.
  if (head.status >= 100 && head.status <= 199 && head.status != 101) return false;
  head_ = std::move(head);
  if (const auto* length = std::get_if<Framing::Length>(&head_->framing))
    sink_.expect(length->bytes);
  step_ = ChunkStep::size_line;
  chunk_left_ = 0;
  skip_left_ = 0;
  chunks_ = 0;
  return true;
}

ResponseDecoder::Result ResponseDecoder::decode_head() {
  while (!head_) {
    const auto bytes = pending();
    // Only the new bytes can complete the blank line, with at most three scanned ones before
    // them; the head is parsed once the line is there (or to refuse an overlong head).
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    const std::optional<HeadEnd> end = find_head_end(bytes, from);
    if (!end) {
      scanned_ = bytes.size();
      if (bytes.size() <= kMaxHeadBytes) return std::optional<Complete>{};
      return std::unexpected(failure("the response headers did not terminate"));
    }
    auto parsed = parse_head_at(bytes, *end, method_);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    consume(parsed->head_len);
    accept_head(std::move(*parsed));
  }
  return std::optional<Complete>{};
}

std::expected<std::span<const std::uint8_t>, api_core::error::Error> ResponseDecoder::heads_from(
    std::span<const std::uint8_t> bytes) {
  while (!head_) {
    const std::optional<HeadEnd> end = find_head_end(bytes);
    // An unfinished head waits in the buffer, where later bytes complete it.
    if (!end) return bytes;
    auto parsed = parse_head_at(bytes, *end, method_);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    bytes = bytes.subspan(parsed->head_len);
    accept_head(std::move(*parsed));
  }
  return bytes;
}

std::expected<bool, api_core::error::Error> ResponseDecoder::decode_chunks() {
  for (;;) {
    const auto bytes = pending();
    switch (step_) {
      case ChunkStep::size_line: {
        const std::size_t from = scanned_ >= 1 ? scanned_ - 1 : 0;
        const std::size_t at = find(bytes, "\r\n", from);
        if (at == std::string_view::npos) {
          scanned_ = bytes.size();
          if (bytes.size() > kMaxHeadBytes) {
            return std::unexpected(failure("a chunk size line did not terminate"));
          }
          return false;
        }
        const std::string_view line = as_chars(bytes.first(at));
        if (!api_core::text::is_valid_utf8(line)) {
          return std::unexpected(failure("a chunk size was not valid UTF-8"));
        }
        // Chunk extensions are ignored.
        const std::string_view text = api_core::text::trim_white_space(line.substr(0, line.find(';')));
        const auto size = chunk_size(text);
        if (!size) {
          return std::unexpected(
              failure(fmt::format("a chunk size {} was not hexadecimal", text)));
        }
        const std::size_t data_at = at + 2;
        if (*size == 0) {
          consume(data_at);
          step_ = ChunkStep::trailers;
          break;
        }
        if (*size > std::numeric_limits<std::size_t>::max() - data_at - 2) {
          return std::unexpected(failure(fmt::format(
              "a chunk claims {} bytes, more than this machine can address", *size)));
        }
        consume(data_at);
        chunk_left_ = *size;
        step_ = ChunkStep::data;
        break;
      }
      case ChunkStep::data: {
        if (bytes.empty()) return false;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), chunk_left_));
        if (auto pushed = sink_.push(bytes.first(take)); !pushed) {
          return std::unexpected(std::move(pushed.error()));
        }
        consume(take);
        chunk_left_ -= take;
        if (chunk_left_ == 0) {
          ++chunks_;
          // The two bytes that close the chunk data are skipped, not checked.
          skip_left_ = 2;
          step_ = ChunkStep::data_end;
        }
        break;
      }
      case ChunkStep::data_end: {
        if (bytes.empty()) return false;
        const std::size_t take = std::min<std::size_t>(bytes.size(), skip_left_);
        consume(take);
        skip_left_ = static_cast<std::uint8_t>(skip_left_ - take);
        if (skip_left_ == 0) step_ = ChunkStep::size_line;
        break;
      }
      case ChunkStep::trailers: {
        if (bytes.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
          consume(2);
          return true;
        }
        // Trailer lines are read past and dropped.
        const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
        const std::size_t at = find(bytes, "\r\n\r\n", from);
        if (at == std::string_view::npos) {
          scanned_ = bytes.size();
          if (bytes.size() > kMaxHeadBytes) {
            return std::unexpected(failure("the response trailers did not terminate"));
          }
          return false;
        }
        consume(at + 4);
        return true;
      }
    }
  }
}

ResponseDecoder::Result ResponseDecoder::decode() {
  if (auto head = decode_head(); !head || !head_) return head;

  if (std::holds_alternative<Framing::None>(head_->framing)) return complete(reusable(*head_));
  if (const auto* length = std::get_if<Framing::Length>(&head_->framing)) {
    const auto bytes = pending();
    const std::uint64_t left = length->bytes - sink_.total();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left));
    if (auto pushed = sink_.push(bytes.first(take)); !pushed) {
      return std::unexpected(std::move(pushed.error()));
    }
    consume(take);
    if (sink_.total() < length->bytes) return std::optional<Complete>{};
  } else if (std::holds_alternative<Framing::Chunked>(head_->framing)) {
    auto done = decode_chunks();
    if (!done) return std::unexpected(std::move(done.error()));
    if (!*done) return std::optional<Complete>{};
  } else {
    // Until close: the body goes to the sink as it comes, so a long one can spool like any
    // other; only the close ends it.
    const auto bytes = pending();
    if (auto pushed = sink_.push(bytes); !pushed) return std::unexpected(std::move(pushed.error()));
    consume(bytes.size());
    return std::optional<Complete>{};
  }
  return complete(reusable(*head_));
}

ResponseDecoder::Result ResponseDecoder::feed(std::span<const std::uint8_t> bytes) {
  // Only with nothing held back: bytes already buffered come first. A head that arrives whole
  // is parsed where it lies, without a copy into the buffer.
  if (!head_ && start_ == buffer_.size()) {
    auto rest = heads_from(bytes);
    if (!rest) return std::unexpected(std::move(rest.error()));
    bytes = *rest;
  }
  if (head_ && start_ == buffer_.size()) {
    if (const auto* length = std::get_if<Framing::Length>(&head_->framing)) {
      const std::uint64_t left = length->bytes - sink_.total();
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left));
      if (auto pushed = sink_.push(bytes.first(take)); !pushed)
        return std::unexpected(std::move(pushed.error()));
      // What follows the body (the surplus) is decoded as usual, and so is the completion.
      bytes = bytes.subspan(take);
    } else if (std::holds_alternative<Framing::UntilClose>(head_->framing)) {
      if (auto pushed = sink_.push(bytes); !pushed)
        return std::unexpected(std::move(pushed.error()));
      return std::optional<Complete>{};
    }
  }
  append(bytes);
  return decode();
}

ResponseDecoder::Result ResponseDecoder::finish_until_close() {
  if (!head_ || !std::holds_alternative<Framing::UntilClose>(head_->framing)) {
    return std::optional<Complete>{};
  }
  const auto bytes = pending();
  if (auto pushed = sink_.push(bytes); !pushed) return std::unexpected(std::move(pushed.error()));
  consume(bytes.size());
  return complete(false);
}

ResponseDecoder::Result ResponseDecoder::complete(bool keep_alive) {
  Complete out;
  out.response.status = head_->status;
  out.response.status_text = std::move(head_->reason);
  out.response.headers = std::move(head_->headers);
  out.response.body = sink_.take_body();
  out.response.protocol = api_core::http::message::WireProtocol::http1;
  out.keep_alive = keep_alive;
  out.surplus = pending().size();
  out.chunks = chunks_;
  head_.reset();
  step_ = ChunkStep::size_line;
  chunks_ = 0;
  return out;
}

}  // namespace api_engine::transport::http1
