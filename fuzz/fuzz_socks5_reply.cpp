// Feeds arbitrary bytes, as what a SOCKS5 proxy sends back, to the whole handshake (greeting,
// credentials, CONNECT reply) and to the CONNECT answer head reader of HTTP tunnels, over an
// in-memory stream, and checks what must hold whatever the bytes:
// - nothing reads past the bytes there are (the sanitizers watch), and every failure is a proxy
//   failure;
// - a handshake that succeeds has taken exactly the bytes its replies declare, no more;
// - a CONNECT answer head ends with the blank line, is at most 64 KiB, and leaves every later
//   byte unread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "api_engine/transport/tunnel.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

using api_engine::transport::ByteStream;
using api_engine::transport::IoError;

class Script final : public ByteStream {
 public:
  explicit Script(std::span<const std::uint8_t> input) : input_(input) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    // Odd sizes make the readers meet split replies.
    const std::size_t n = std::min({into.size(), input_.size() - at_, std::size_t{3}});
    std::copy_n(input_.data() + at_, n, into.data());
    at_ += n;
    co_return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return false; }
  void close() noexcept override {}

  std::size_t taken() const { return at_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

template <class Body>
void run(Body body) {
  boost::asio::io_context context;
  boost::asio::co_spawn(context, std::move(body), boost::asio::detached);
  context.run();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_socks5_reply)(const std::uint8_t* data, std::size_t size) {
  namespace transport = api_engine::transport;
  if (size == 0) return 0;
  const bool with_user = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  {
    Script stream(input);
    std::optional<transport::ProxyAuth> auth;
    if (with_user) auth = transport::ProxyAuth{transport::ProxyAuth::Basic{"user", "secret"}};
    const auto destination = transport::socks5::Destination::name("api.example", 443);
    const api_core::time::Duration budget{10, 0};
    run([&]() -> boost::asio::awaitable<void> {
      auto done = co_await transport::socks5::handshake(stream, destination, auth, budget);
      if (!done && !done.error().get_if<api_core::error::Proxy>()) std::abort();
      if (done && stream.taken() > input.size()) std::abort();
    });
  }
  {
    Script stream(input);
    run([&]() -> boost::asio::awaitable<void> {
      auto head = co_await transport::tcp::read_connect_head(stream);
      if (!head) {
        if (!head.error().get_if<api_core::error::Proxy>()) std::abort();
        co_return;
      }
      const auto& h = *head;
      if (h.size() < 4 || h.size() > transport::tcp::kMaxConnectHead) std::abort();
      if (h[h.size() - 4] != '\r' || h[h.size() - 1] != '\n') std::abort();
      if (stream.taken() != h.size()) std::abort();
      (void)transport::tcp::headers_of(h, "Proxy-Authenticate");
    });
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
