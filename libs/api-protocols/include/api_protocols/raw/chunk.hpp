#pragma once
// Gathering what a byte stream delivers into chunks, for TCP sessions: reads of at most 16384
// bytes are appended to the chunk, which is complete once 250 ms pass without new bytes or once
// it holds 16 MiB. A read that carries the chunk past the limit fills it up to the limit; the rest
// of that read starts the next chunk, so no byte is lost. At the end of the stream the chunk
// gathered so far is completed and the end noted.
//
// `fill` and `take` are split so that the reader can race other sources: `fill` only reads and
// appends, and may be cancelled at any wait without losing what it read (a cancelled read
// delivers nothing); what is complete stays in the reader until `take` hands it out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_engine/transport/stream.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::raw {

inline constexpr std::size_t chunk_read_size = 16384;
inline constexpr std::size_t chunk_limit = 16777216;
inline constexpr std::chrono::milliseconds chunk_quiet{250};

class ChunkReader {
 public:
  // What `take` hands out: a complete chunk (possibly empty at the end), whether the peer closed
  // the connection, or the read error that stopped the stream.
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    bool ended = false;
    std::optional<api_engine::transport::IoError> error;
  };

  // The stream must outlive the reader. `limit` and `quiet` are for tests of the edges.
  explicit ChunkReader(api_engine::transport::ByteStream& stream, std::size_t limit = chunk_limit,
                       std::chrono::milliseconds quiet = chunk_quiet);

  // Reads until `ready`; waits without limit while nothing is gathered. Returns at once when
  // something is ready already.
  boost::asio::awaitable<void> fill();
  // A complete chunk, the end of the stream or a read error waits to be taken.
  [[nodiscard]] bool ready() const;
  // Hands out what is ready (call only when `ready`); a chunk's overflow becomes the next chunk.
  Chunk take();

  // The scratch buffer's bytes and the gathered ones; for a caller that reads them directly.
  void feed(std::span<const std::uint8_t> bytes, api_runtime::Clock_time at);
  // Whether the quiet period after the last read has passed at `now`.
  [[nodiscard]] bool quiet_at(api_runtime::Clock_time now) const;

 private:
  api_engine::transport::ByteStream& stream_;
  std::size_t limit_;
  std::chrono::milliseconds quiet_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> overflow_;  // what the read that filled the chunk had beyond it
  api_runtime::Clock_time last_read_{};
  bool complete_ = false;
  bool ended_ = false;
  std::optional<api_engine::transport::IoError> error_;
};

}  // namespace api_protocols::raw
