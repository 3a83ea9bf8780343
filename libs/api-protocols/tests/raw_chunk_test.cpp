// The chunk reader of TCP sessions over a scripted stream, on the test clock.

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "api_protocols/raw/chunk.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"

namespace QUENLADE_FILE_ID {

using api_engine::transport::IoError;
using api_protocols::raw::ChunkReader;

// Gives its reads in order, each at once; then the end of the stream.
class ScriptedStream final : public api_engine::transport::ByteStream {
 public:
  explicit ScriptedStream(std::deque<std::string> reads) : reads_(std::move(reads)) {}
  // Copies as much of the front string as fits and leaves the rest for the next call, as a socket
  // would. A script should not hold empty strings: one would return 0, which means the end of the
  // stream.
  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (reads_.empty()) co_return std::size_t{0};
    std::string& next = reads_.front();
    const std::size_t n = std::min(into.size(), next.size());
    std::copy_n(next.begin(), n, into.begin());
    next.erase(0, n);
    if (next.empty()) reads_.pop_front();
    co_return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  // Reports quiet once the script is used up, so the reader can tell that no more data is waiting.
  bool quiet() override { return reads_.empty(); }
  void close() noexcept override {}

 private:
  std::deque<std::string> reads_;
};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every chunk until the end, as "text" with "|end" on the last.
std::vector<std::string> chunks(std::deque<std::string> reads, std::size_t limit) {
  // The coroutine reads its captures from the closure, so the lambda is kept in a named variable
  // that outlives block_on(). It moves the reads out and can therefore run only once.
  auto run = [reads = std::move(reads), limit]() mutable -> api_runtime::Future<std::vector<std::string>> {
    ScriptedStream stream(std::move(reads));
    ChunkReader reader(stream, limit);
    std::vector<std::string> out;
    // Bounds the loop, so a reader that never reports the end fails the comparison instead of
    // hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      auto filling = reader.fill();
      co_await std::move(filling);
      // take() follows a completed fill(), which gathers the bytes it hands over.
      auto chunk = reader.take();
      out.push_back(text(chunk.bytes) + (chunk.ended ? "|end" : ""));
      if (chunk.ended || chunk.error) break;
    }
    co_return out;
  };
  api_runtime::Runtime rt(1);
  auto result = rt.block_on(run());
  return result ? std::move(*result) : std::vector<std::string>{"no result"};
}

TEST(ChunkReader, AReadPastTheLimitStartsTheNextChunkWithTheRest) {
  struct Case {
    std::deque<std::string> reads;
    std::size_t limit;
    std::vector<std::string> chunks;
  };
  // In the first case 14 bytes meet a limit of 10, so three bytes of the second read complete the
  // first chunk and "abcd" opens the next. Exactly 10 bytes fill a chunk before the end is seen,
  // so an empty ending chunk follows.
  const Case cases[] = {
      {{"0123456", "789abcd"}, 10, {"0123456789", "abcd|end"}},
      {{"0123456789"}, 10, {"0123456789", "|end"}},
      {{"0123456789abcdefghijklmnopq"}, 10, {"0123456789", "abcdefghij", "klmnopq|end"}},
      {{"ab", "cd"}, 10, {"abcd|end"}},
      {{}, 10, {"|end"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chunks(c.reads, c.limit), c.chunks) << c.chunks.front();
}

}  // namespace QUENLADE_FILE_ID
