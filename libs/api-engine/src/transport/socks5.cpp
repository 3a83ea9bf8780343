#include "api_engine/transport/tunnel.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "api_runtime/time.hpp"

namespace api_engine::transport::socks5 {

using api_core::error::Error;

namespace {

Error socks_failure(std::string text) { return api_core::error::Proxy{std::move(text)}; }

std::string_view reason_of(std::uint8_t code) {
  switch (code) {
    case 1: return "a general failure";
    case 2: return "a connection not allowed by a ruleset";
    case 3: return "a network unreachable";
    case 4: return "a host unreachable";
    case 5: return "a connection refused";
    case 6: return "a TTL expired";
    case 7: return "a command not supported";
    case 8: return "an address type not supported";
    default: return "a reason RFC 1928 does not name";
  }
}

// The address of an IP literal host, with the port.
std::optional<SocketAddress> literal(std::string_view bare_host, std::uint16_t port) {
  if (bare_host.empty()) return std::nullopt;
  if (bare_host.find(':') != std::string_view::npos)
    return SocketAddress::parse(fmt::format("[{}]:{}", bare_host, port));
  return SocketAddress::parse(fmt::format("{}:{}", bare_host, port));
}

void push_port(std::vector<std::uint8_t>& out, std::uint16_t port) {
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

// The reply's code, checked for its version; a bound address follows only a grant (code 0), and
// is read and dropped.
tcp::Async<std::uint8_t> reply_code(ByteStream& stream, std::string_view request) {
  auto head = co_await read_exact(stream, 4, "the SOCKS5 reply could not be read");
  if (!head) co_return std::unexpected(std::move(head.error()));
  const auto& h = *head;
  if (h[0] != 5)
    co_return std::unexpected(socks_failure(
        fmt::format("the proxy answered the {} request with version {}", request, h[0])));
  if (h[1] != 0) co_return h[1];
  std::size_t rest = 0;
  if (h[3] == 1) {
    rest = 6;
  } else if (h[3] == 4) {
    rest = 18;
  } else if (h[3] == 3) {
    auto length = co_await read_exact(stream, 1, "the SOCKS5 bound name could not be read");
    if (!length) co_return std::unexpected(std::move(length.error()));
    rest = std::size_t{(*length)[0]} + 2;
  } else {
    co_return std::unexpected(socks_failure(fmt::format(
        "the proxy answered with address type {}, which is not one of the three", h[3])));
  }
  auto bound = co_await read_exact(stream, rest, "the SOCKS5 bound address could not be read");
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  co_return std::uint8_t{0};
}

Error refusal(std::string_view request, std::uint8_t code) {
  return socks_failure(fmt::format("the proxy refused to {}: {}", request, reason_of(code)));
}

// Steps from the greeting to the reply, raced against the handshake's time limit as one; the
// reply's code, 0 when the proxy granted the connect.
tcp::Async<std::uint8_t> negotiate(ByteStream& stream, const Destination& destination,
                           const std::string& username, const std::string& password) {
  const bool offered = !username.empty() || !password.empty();
  std::vector<std::uint8_t> greeting{0x05, 0x01, 0x00};
  if (offered) greeting = {0x05, 0x02, 0x00, 0x02};
  auto greeted = co_await write_all(stream, greeting, "the SOCKS5 greeting could not be written");
  if (!greeted) co_return std::unexpected(std::move(greeted.error()));

  auto choice = co_await read_exact(stream, 2, "the SOCKS5 method choice could not be read");
  if (!choice) co_return std::unexpected(std::move(choice.error()));
  if ((*choice)[0] != 5)
    co_return std::unexpected(socks_failure(
        fmt::format("the proxy answered the greeting with version {}", (*choice)[0])));
  const std::uint8_t method = (*choice)[1];
  if (method == 0xFF)
    co_return std::unexpected(
        socks_failure("the proxy refused every authentication method offered"));
  if (method != 0x00 && !(method == 0x02 && offered))
    co_return std::unexpected(socks_failure(fmt::format(
        "the proxy chose authentication method {}, which was not offered", method)));

  if (method == 0x02) {
    if (username.size() > 255 || password.size() > 255)
      co_return std::unexpected(
          socks_failure("a SOCKS5 username or password is longer than 255 bytes"));
    std::vector<std::uint8_t> request{0x01, static_cast<std::uint8_t>(username.size())};
    request.insert(request.end(), username.begin(), username.end());
    request.push_back(static_cast<std::uint8_t>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    auto sent = co_await write_all(stream, request, "the SOCKS5 credentials could not be written");
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto reply = co_await read_exact(stream, 2, "the SOCKS5 credentials reply could not be read");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if ((*reply)[1] != 0)
      co_return std::unexpected(socks_failure("the proxy rejected the SOCKS5 username or password"));
  }

  std::vector<std::uint8_t> request{0x05, 0x01, 0x00};
  if (destination.host) {
    const std::string& name = *destination.host;
    if (name.empty() || name.size() > 255)
      co_return std::unexpected(socks_failure(fmt::format(
          "a SOCKS5 host name must be 1 to 255 bytes, and this one is {}", name.size())));
    request.push_back(0x03);
    request.push_back(static_cast<std::uint8_t>(name.size()));
    request.insert(request.end(), name.begin(), name.end());
  } else {
    const SocketAddress& address = *destination.address;
    request.push_back(address.is_v6() ? 0x04 : 0x01);
    const auto octets = address.octets();
    request.insert(request.end(), octets.begin(), octets.end());
  }
  push_port(request, destination.port);
  auto asked = co_await write_all(stream, request, "the SOCKS5 connect request could not be written");
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  co_return co_await reply_code(stream, "connect");
}

}  // namespace

Destination Destination::name(std::string_view host, std::uint16_t port) {
  return Destination{std::string(host), std::nullopt, port};
}

tcp::Async<void> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes,
                           std::string_view step) {
  while (!bytes.empty()) {
    auto written = co_await stream.write_some(bytes);
    if (!written)
      co_return std::unexpected(socks_failure(fmt::format("{}: {}", step, written.error().text)));
    if (*written == 0)
      co_return std::unexpected(
          socks_failure(fmt::format("{}: {}", step, "the connection takes no more bytes")));
    bytes = bytes.subspan(*written);
  }
  auto flushed = co_await stream.flush();
  if (!flushed)
    co_return std::unexpected(socks_failure(fmt::format("{}: {}", step, flushed.error().text)));
  co_return std::expected<void, Error>{};
}

tcp::Async<std::vector<std::uint8_t>> read_exact(ByteStream& stream, std::size_t count,
                                                 std::string_view step) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t have = 0;
  while (have < count) {
    const std::span<std::uint8_t> into(bytes.data() + have, count - have);
    auto read = co_await stream.read_some(into);
    if (!read)
      co_return std::unexpected(socks_failure(fmt::format("{}: {}", step, read.error().text)));
    if (*read == 0) co_return std::unexpected(socks_failure(fmt::format("{}: early eof", step)));
    have += *read;
  }
  co_return bytes;
}

tcp::Async<void> read_reply(ByteStream& stream, std::string_view request) {
  auto code = co_await reply_code(stream, request);
  if (!code) co_return std::unexpected(std::move(code.error()));
  if (*code != 0) co_return std::unexpected(refusal(request, *code));
  co_return std::expected<void, Error>{};
}

std::optional<Destination> named_destination(std::string_view scheme, std::string_view bare_host,
                                             std::uint16_t port) {
  if (auto address = literal(bare_host, port)) return Destination{std::nullopt, *address, port};
  if (scheme == "socks5h") return Destination::name(bare_host, port);
  return std::nullopt;
}

namespace {

// One destination's handshake: the reply's code, 0 when the proxy granted the connect.
tcp::Async<std::uint8_t> shake(ByteStream& stream, const Destination& destination,
                               const std::optional<ProxyAuth>& auth,
                               api_core::time::Duration budget) {
  std::string username;
  std::string password;
  if (auth) {
    if (std::holds_alternative<ProxyAuth::Ntlm>(*auth))
      co_return std::unexpected(
          socks_failure("SOCKS5 has no NTLM method; use a username and password"));
    const auto& basic = std::get<ProxyAuth::Basic>(*auth);
    username = basic.username;
    password = basic.password;
  }

  using namespace std::chrono;
  const auto limit = budget.secs >= 30 ? nanoseconds(seconds(30))
                                       : nanoseconds(seconds(budget.secs) + nanoseconds(budget.nanos));
  const auto when = api_runtime::clock()->now() + duration_cast<steady_clock::duration>(limit);
  auto op = negotiate(stream, destination, username, password);
  auto done = co_await api_runtime::deadline(when, std::move(op));
  if (!done)
    co_return std::unexpected(
        socks_failure("the SOCKS5 proxy did not finish the handshake within the budget"));
  co_return std::move(*done);
}

}  // namespace

tcp::Async<void> handshake(ByteStream& stream, const Destination& destination,
                           const std::optional<ProxyAuth>& auth, api_core::time::Duration budget) {
  auto code = co_await shake(stream, destination, auth, budget);
  if (!code) co_return std::unexpected(std::move(code.error()));
  if (*code != 0) co_return std::unexpected(refusal("connect", *code));
  co_return std::expected<void, Error>{};
}

tcp::Async<std::unique_ptr<ByteStream>> open(std::unique_ptr<ByteStream> stream,
                                             Reconnect reconnect, std::string_view scheme,
                                             const api_core::url::Url& url,
                                             std::string_view bare_host, std::uint16_t port,
                                             const std::optional<ProxyAuth>& auth,
                                             api_core::time::Duration budget, tcp::Lookup lookup) {
  std::vector<Destination> destinations;
  if (auto named = named_destination(scheme, bare_host, port)) {
    destinations.push_back(std::move(*named));
  } else {
    auto resolved = co_await tcp::resolve(url, budget, std::move(lookup));
    if (!resolved) {
      stream->close();
      co_return std::unexpected(std::move(resolved.error()));
    }
    for (const SocketAddress& address : *resolved)
      destinations.push_back(Destination{std::nullopt, address, port});
  }

  // A refusal is the proxy's word that it could not reach that one address, which the next may
  // mend; every other failure is the proxy's own, and would only come again.
  struct Failed {
    Error error;
    bool refused = false;
  };
  using Opened = std::expected<std::unique_ptr<ByteStream>, Failed>;
  // The refusal names the address only when there were others, so that the one that failed last
  // can be told from them.
  const bool several = destinations.size() > 1;
  auto attempt = [&](const Destination& destination) -> boost::asio::awaitable<Opened> {
    std::unique_ptr<ByteStream> on = std::move(stream);
    if (!on) {
      auto again = reconnect();
      auto reached = co_await std::move(again);
      if (!reached) co_return std::unexpected(Failed{std::move(reached.error()), false});
      on = std::move(*reached);
    }
    auto code = co_await shake(*on, destination, auth, budget);
    if (code && *code == 0) co_return std::move(on);
    on->close();
    if (!code) co_return std::unexpected(Failed{std::move(code.error()), false});
    const std::string request =
        several ? fmt::format("connect to {}", destination.address->to_string()) : "connect";
    co_return std::unexpected(Failed{refusal(request, *code), true});
  };
  Failed none{socks_failure("there is no address to connect to"), false};
  auto refused = [](const Failed& failed) { return failed.refused; };
  auto tried = tcp::in_turn<std::unique_ptr<ByteStream>>(std::span<const Destination>(destinations),
                                                         std::move(none), std::move(attempt),
                                                         refused);
  auto opened = co_await std::move(tried);
  if (!opened) co_return std::unexpected(std::move(opened.error().error));
  co_return std::move(*opened);
}

}  // namespace api_engine::transport::socks5
