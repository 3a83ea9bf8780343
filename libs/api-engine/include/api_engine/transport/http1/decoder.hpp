#pragma once
// The incremental decoder of one HTTP/1.1 response: bytes go in as they arrive, in pieces of any
// size; out comes the complete response, or "not yet", or the reason the bytes cannot be a
// response. Interim 1xx heads (100 Continue, 103 Early Hints) are skipped; 101 is a final head.
//
// Guarantees:
// - The outcome does not depend on how the bytes were split between `append` calls.
// - Body bytes go to the sink as they arrive, whatever the framing (chunks are not gathered
//   whole, a body read until close is not held until the close), so memory stays within the
//   sink's threshold plus what one unfinished line of framing needs.
// - Framing lines are bounded: a head, a chunk-size line or a trailer section that goes past
//   `kMaxHeadBytes` without its terminator is refused.
// - Each received byte is scanned a bounded number of times, however small the pieces.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "api_engine/transport/spool.hpp"

namespace api_engine::transport::http1 {

class ResponseDecoder {
 public:
  // A response that has ended.
  struct Complete {
    // Status, reason as `status_text`, headers, body and protocol http1; nothing else is set.
    api_core::http::message::Response response;
    // The response lets the connection carry another request.
    bool keep_alive = false;
    // Bytes received beyond the end of the response (they stay in the decoder).
    std::size_t surplus = 0;
    // Data chunks of a chunked body.
    std::uint64_t chunks = 0;
  };
  // None: more bytes are needed.
  using Result = std::expected<std::optional<Complete>, api_core::error::Error>;

  // `method` is the request's, exactly as sent; `sink` collects the body.
  ResponseDecoder(std::string method, spool::Sink sink);

  // Adds received bytes; `decode` looks at them.
  void append(std::span<const std::uint8_t> bytes);
  // Advances over what has been appended. After a complete response the decoder forgets its head
  // and may decode the next one from the surplus.
  Result decode();
  // `append` then `decode`, except that body bytes of a body with a declared length, or one read
  // until close, go from `bytes` to the sink without passing through the decoder's buffer.
  Result feed(std::span<const std::uint8_t> bytes);
  // The peer has closed: a body read until close ends here. Any other state stays incomplete.
  Result finish_until_close();

  // The final head once it is parsed, until the response completes.
  const std::optional<Head>& head() const { return head_; }
  // Body bytes received for the current response.
  std::uint64_t body_bytes() const { return sink_.total(); }

 private:
  enum class ChunkStep : std::uint8_t { size_line, data, data_end, trailers };

  std::span<const std::uint8_t> pending() const;
  void consume(std::size_t n);
  Result decode_head();
  // Takes a parsed head: false for an interim one, which is skipped.
  bool accept_head(Head head);
  // Parses the heads at the start of `bytes`, which nothing buffered precedes, and returns what
  // follows the final one (or all of `bytes` from an unfinished head on).
  std::expected<std::span<const std::uint8_t>, api_core::error::Error> heads_from(
      std::span<const std::uint8_t> bytes);
  std::expected<bool, api_core::error::Error> decode_chunks();
  Result complete(bool keep_alive);

  std::string method_;
  spool::Sink sink_;
  std::optional<Head> head_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // bytes of `buffer_` already consumed
  std::size_t scanned_ = 0;  // bytes of `pending()` known to hold no terminator being sought
  ChunkStep step_ = ChunkStep::size_line;
  std::uint64_t chunk_left_ = 0;  // data bytes of the current chunk still to come
  std::uint8_t skip_left_ = 0;  // bytes after the chunk data still to skip
  std::uint64_t chunks_ = 0;
};

}  // namespace api_engine::transport::http1
