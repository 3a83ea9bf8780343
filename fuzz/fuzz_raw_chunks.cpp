// Feeds arbitrary bytes, in reads of sizes the input chooses, to the chunk reader of TCP sessions
// with a small chunk limit the input chooses, and checks what must hold whatever the bytes:
// - the chunks handed out, joined, are exactly the bytes fed (none lost at a limit, none twice);
// - every chunk completed by its size holds exactly the limit.
//
// Input: one byte for the limit (1 to 256), one for the read size (1 to 256), then the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "api_protocols/raw/chunk.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

// Never read: the reader is only fed.
class NoStream final : public api_engine::transport::ByteStream {
 public:
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { co_return std::size_t{0}; }
  Result<std::size_t> write_some(std::span<const std::uint8_t> b) override { co_return b.size(); }
  Result<void> flush() override { co_return std::expected<void, api_engine::transport::IoError>{}; }
  bool quiet() override { return true; }
  void close() noexcept override {}
};

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_raw_chunks)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = std::size_t{data[0]} + 1;
  const std::size_t read = std::size_t{data[1]} + 1;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  NoStream stream;
  api_protocols::raw::ChunkReader reader(stream, limit);
  std::vector<std::uint8_t> joined;
  const api_runtime::Clock_time at{};
  for (std::size_t offset = 0; offset < bytes.size(); offset += read) {
    reader.feed(bytes.subspan(offset, std::min(read, bytes.size() - offset)), at);
    while (reader.ready()) {
      auto chunk = reader.take();
      if (chunk.bytes.size() != limit) std::abort();
      joined.insert(joined.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
  }
  auto rest = reader.take();
  if (rest.bytes.size() >= limit && !bytes.empty()) std::abort();
  joined.insert(joined.end(), rest.bytes.begin(), rest.bytes.end());
  if (joined.size() != bytes.size() || !std::equal(joined.begin(), joined.end(), bytes.begin()))
    std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
