#pragma once
// Tunnels through a proxy: connecting to the proxy and asking it to carry a byte stream to the
// destination, by HTTP CONNECT (with Basic or NTLM proxy authentication) or by SOCKS5. The
// stream that comes back is the connection to the proxy, positioned at the destination's first
// byte, so TLS and every exchange run over it as over a direct connection.
//
// Guarantees:
// - Every wait has a deadline: the CONNECT write (one connect budget), each answer head (30 s,
//   64 KiB at most), a skipped 407 page (30 s, 1 MiB at most), the SOCKS5 handshake
//   (min(budget, 30 s)).
// - No byte past the proxy's answer is taken from the stream.
// - A proxy is named in texts and facts by `proxy_address` only: the credentials of a proxy URL
//   never reach an error text, a timeline fact or the wire capture.
// - On failure the connection to the proxy is closed and the `proxy_connect` phase, when it was
//   opened, is marked failed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"

namespace api_engine::transport {

// The connection to the proxy, the tunnel to `host` (brackets of an IPv6 literal allowed) and
// `port` open on it. `url` is the destination's, which a "socks5" proxy resolves here.
tcp::Async<std::unique_ptr<ByteStream>> tunnel(api_core::time::Duration budget,
                                               const api_core::url::Url& url,
                                               std::string_view host, std::uint16_t port,
                                               const ProxySettings& proxy);
// The same, with the send's TLS options for the handshake with an "https" proxy, narrowed to the
// proxy's host and port as for any server (its CA certificates, those of the matching certificate
// entries, a client identity, `accept_invalid`); the options' pins and server name are the
// destination's and are not used for the proxy. The stream that comes back is then the TLS
// session to the proxy, which a TLS destination's handshake runs inside.
tcp::Async<std::unique_ptr<ByteStream>> tunnel(api_core::time::Duration budget,
                                               const api_core::url::Url& url,
                                               std::string_view host, std::uint16_t port,
                                               const ProxySettings& proxy,
                                               const TlsOptions& tls);

// The proxy failure of a CONNECT answer that ends before its head is complete.
api_core::error::Error truncated_connect_response();

// Credentials a proxy URL carries ("http://user:secret@proxy:3128"), percent-decoded, as Basic
// proxy authentication; none without a user name or password.
std::optional<ProxyAuth> url_credentials(const api_core::url::Url& proxy);

}  // namespace api_engine::transport

namespace api_engine::transport::tcp {

// The largest CONNECT answer head, its blank line included.
inline constexpr std::size_t kMaxConnectHead = 65'536;
// The largest 407 page skipped on the way to the NTLM answer.
inline constexpr std::uint64_t kMaxChallengePage = 1'048'576;

// "CONNECT {authority} HTTP/1.1", Host, Proxy-Authorization (when given), Proxy-Connection, and
// the blank line; the authority host is bracketed when it is an IPv6 literal.
std::string connect_request(std::string_view host, std::uint16_t port,
                            std::optional<std::string_view> proxy_authorization);

// Writes the whole head within `budget`.
Async<void> write_connect(ByteStream& stream, std::string_view head,
                          api_core::time::Duration budget);

// One answer head up to and including its blank line, read a byte at a time within 30 seconds
// on the task's clock.
Async<std::vector<std::uint8_t>> read_connect_head(ByteStream& stream);

// The values of the header `name` (any ASCII case) in a response head, in order, trimmed.
std::vector<std::string> headers_of(std::span<const std::uint8_t> head, std::string_view name);

}  // namespace api_engine::transport::tcp

namespace api_engine::transport::socks5 {

// How the proxy is told the destination.
struct Destination {
  std::optional<std::string> host;       // sent unresolved
  std::optional<SocketAddress> address;  // or an address
  std::uint16_t port = 0;

  static Destination name(std::string_view host, std::uint16_t port);
};

// How the proxy is told the destination when nothing is to be resolved here: an IP literal's
// address under either scheme, the name itself under "socks5h"; none when "socks5" must resolve
// the name here.
std::optional<Destination> named_destination(std::string_view scheme, std::string_view bare_host,
                                             std::uint16_t port);

// The SOCKS5 handshake for one destination on a connected stream: method choice, RFC 1929
// credentials when `auth` is Basic with a user name or password, the CONNECT command and its
// reply.
tcp::Async<void> handshake(ByteStream& stream, const Destination& destination,
                           const std::optional<ProxyAuth>& auth, api_core::time::Duration budget);

// A new connection to the proxy, or why it could not be reached.
using Reconnect = std::function<tcp::Async<std::unique_ptr<ByteStream>>()>;

// The tunnel on `stream`, a connection to the proxy. `scheme` "socks5h" hands host names to the
// proxy; "socks5" resolves them here with `lookup`, and asks for the addresses in the resolver's
// order, each on a connection of its own (`stream` first, then `reconnect`'s) and within its own
// handshake limit, as a direct connect tries them: the first the proxy grants carries the
// tunnel. Only the proxy's refusal of an address moves on to the next one; when every address is
// refused, the refusal of the last one, named, is the error. The streams of failed attempts are
// closed.
tcp::Async<std::unique_ptr<ByteStream>> open(std::unique_ptr<ByteStream> stream,
                                             Reconnect reconnect, std::string_view scheme,
                                             const api_core::url::Url& url,
                                             std::string_view bare_host, std::uint16_t port,
                                             const std::optional<ProxyAuth>& auth,
                                             api_core::time::Duration budget, tcp::Lookup lookup);

tcp::Async<void> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes,
                           std::string_view step);
tcp::Async<std::vector<std::uint8_t>> read_exact(ByteStream& stream, std::size_t count,
                                                 std::string_view step);
// Reads and checks a reply to `request` ("connect"), its bound address read and dropped.
tcp::Async<void> read_reply(ByteStream& stream, std::string_view request);

}  // namespace api_engine::transport::socks5
