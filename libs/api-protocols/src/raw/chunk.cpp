#include "api_protocols/raw/chunk.hpp"

#include <algorithm>
#include <utility>

namespace api_protocols::raw {

ChunkReader::ChunkReader(api_engine::transport::ByteStream& stream, std::size_t limit,
                         std::chrono::milliseconds quiet)
    : stream_(stream), limit_(limit == 0 ? 1 : limit), quiet_(quiet), scratch_(chunk_read_size) {}

bool ChunkReader::ready() const { return complete_ || ended_ || error_.has_value(); }

bool ChunkReader::quiet_at(api_runtime::Clock_time now) const {
  return !chunk_.empty() && now >= last_read_ + quiet_;
}

void ChunkReader::feed(std::span<const std::uint8_t> bytes, api_runtime::Clock_time at) {
  if (bytes.empty()) return;
  last_read_ = at;
  // Bytes that arrive while a chunk waits to be taken belong after its overflow.
  if (complete_) {
    overflow_.insert(overflow_.end(), bytes.begin(), bytes.end());
    return;
  }
  const std::size_t room = limit_ - chunk_.size();
  const std::size_t keep = std::min(room, bytes.size());
  chunk_.insert(chunk_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  if (chunk_.size() >= limit_) {
    complete_ = true;
    overflow_.insert(overflow_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(keep),
                     bytes.end());
  }
}

boost::asio::awaitable<void> ChunkReader::fill() {
  while (!ready()) {
    const auto clock = api_runtime::clock();
    std::expected<std::size_t, api_engine::transport::IoError> got;
    if (chunk_.empty()) {
      auto reading = stream_.read_some(scratch_);
      got = co_await std::move(reading);
    } else {
      const auto until = last_read_ + quiet_;
      if (clock->now() >= until) {
        complete_ = true;
        break;
      }
      auto reading = stream_.read_some(scratch_);
      auto raced = co_await api_runtime::deadline(until, std::move(reading));
      if (!raced) {
        complete_ = true;
        break;
      }
      got = std::move(*raced);
    }
    if (!got) {
      // Our own cancellation (the reader lost a race) is no failure of the stream.
      if (got.error().kind == api_engine::transport::IoError::Kind::cancelled) co_return;
      error_ = std::move(got.error());
      break;
    }
    if (*got == 0) {
      ended_ = true;
      break;
    }
    feed(std::span<const std::uint8_t>(scratch_.data(), *got), clock->now());
  }
}

ChunkReader::Chunk ChunkReader::take() {
  Chunk out;
  if (error_) {
    // What was gathered before a read error is not delivered.
    out.error = std::move(error_);
    error_.reset();
    chunk_.clear();
    overflow_.clear();
    complete_ = false;
    return out;
  }
  out.bytes = std::move(chunk_);
  chunk_.clear();
  if (complete_) {
    complete_ = false;
    // The overflow may itself reach the limit when reads arrived while the chunk waited.
    std::vector<std::uint8_t> rest = std::move(overflow_);
    overflow_.clear();
    feed(rest, last_read_);
    return out;
  }
  out.ended = ended_;
  return out;
}

}  // namespace api_protocols::raw
