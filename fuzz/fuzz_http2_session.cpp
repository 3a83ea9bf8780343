// Feeds arbitrary bytes, as a server could send them after the client's preface, to an HTTP/2
// client connection carrying one GET, and runs the exchange over them: frame parsing, the
// header callbacks and their conversion into response headers, DATA into the sink with each
// chunk released, resets, GOAWAY and the end of the connection. Whatever the bytes:
// - the exchange ends (the input running out closes the connection), with a response or an error;
// - a response's body never holds more bytes than arrived, and its status is a three-digit code;
// - the driver ends once the exchange has let go of the connection.
//
// Input: one byte for the read size (1 to 256), then the server's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/h2/client.hpp"
#include "api_engine/transport/http2/send.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace h2 = api_engine::transport::h2;
namespace http2 = api_engine::transport::http2;
using api_engine::transport::ByteStream;
using api_engine::transport::IoError;

[[noreturn]] void broken() { __builtin_trap(); }

// The server's side: reads hand out the input a piece at a time, then the end of the stream;
// whatever the client writes is dropped.
class MemoryPeer final : public ByteStream {
 public:
  MemoryPeer(std::span<const std::uint8_t> input, std::size_t piece)
      : input_(input), piece_(piece) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (closed_) co_return std::unexpected(IoError{IoError::Kind::cancelled, "closed"});
    const std::size_t n = std::min({into.size(), piece_, input_.size()});
    std::copy_n(input_.begin(), n, into.begin());
    input_ = input_.subspan(n);
    co_return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (closed_) co_return std::unexpected(IoError{IoError::Kind::broken_pipe, "closed"});
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return false; }
  void close() noexcept override { closed_ = true; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t piece_;
  bool closed_ = false;
};

api_runtime::Future<void> one(std::span<const std::uint8_t> input, std::size_t piece) {
  std::unique_ptr<ByteStream> peer = std::make_unique<MemoryPeer>(input, piece);
  const h2::Config config{1'048'576};
  auto shaken = co_await h2::handshake(std::move(peer), config);
  if (!shaken) broken();
  const auto executor = api_runtime::base_executor(co_await boost::asio::this_coro::executor);
  auto driver = api_runtime::spawn(executor, std::move(shaken->driver));
  {
    const h2::Handle handle = std::move(shaken->handle);
    api_engine::transport::Outbound outbound;
    outbound.url = *api_core::url::Url::parse("http://fuzz.test/path?q");
    outbound.method = "GET";
    outbound.options.spool_threshold = 0;
    api_engine::timing::Stopwatch stopwatch;
    const std::optional<api_core::http::message::TlsInfo> no_tls;
    const auto response = co_await http2::exchange(outbound, handle, no_tls, stopwatch);
    if (response) {
      if (response->status < 100 || response->status > 999) broken();
      if (response->body.to_text().size() > input.size()) broken();
    }
  }
  (void)co_await driver.join();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_http2_session)(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static api_runtime::Runtime runtime(1);
  const std::size_t piece = std::size_t{data[0]} + 1;
  (void)runtime.block_on(one(std::span<const std::uint8_t>(data + 1, size - 1), piece));
  return 0;
}

}  // namespace QUENLADE_FILE_ID
